// zl58_preset_export: a snapshot saved as a user preset in a library of its
// own on the new output folder, with the render conditions no preset keeps.
#include "zl58_plugin/core/agent/audio.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/io/file.h"
#include "base/io/json.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/presets/presets.h"

namespace zl58_plugin::agent::audio {
namespace {

using Json = nlohmann::ordered_json;
using tl::unexpected;
namespace library = presets::library;

// The parameters whose agent-visible values a render needs beside a preset.
constexpr std::string_view CONDITION_IDS[] = {"bypass", "quality", "midi_bend_range"};

// An unsigned decimal text (a leading "+" allowed) as a number, none when
// it is not one or does not fit.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches both an empty text and a lone "+".
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With
    // 1844674407370955161 so far, a next digit of 5 just fits, while for 6 the bound drops to
    // 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The view points into the snapshot's own text, so it must not outlive the snapshot. An absent
// field and an empty one look the same to the caller.
std::string_view field(const offline::Snapshot& snapshot, const std::string& key) {
  const auto found = snapshot.fields.find(key);
  return found == snapshot.fields.end() ? std::string_view() : std::string_view(found->second);
}

// Stops at the first entry that is not a string. An empty array gives an empty list, which the
// export keeps apart from tags not given.
base::expected<library::Tags, std::string> tags_of(const Json& value) {
  if (!value.is_array()) return unexpected(fmt::format("invalid type: {}, expected a sequence", base::json::kind(value.type())));
  library::Tags tags;
  for (const Json& tag : value) {
    if (!tag.is_string()) return unexpected(fmt::format("invalid type: {}, expected a string", base::json::kind(tag.type())));
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

base::expected<offline::Snapshot, ApiError> source_of(const Json& arguments) {
  const Json* given_snapshot = given(arguments, "snapshot");
  const bool from_file = given(arguments, "snapshot_file") != nullptr;
  // The two sides are equal when both sources are given or when neither is, so one test refuses
  // both cases.
  if ((given_snapshot != nullptr) == from_file) {
    return unexpected(ApiError::params("give exactly one of snapshot or snapshot_file"));
  }
  if (from_file) {
    auto sound = snapshot_file(arguments);
    if (!sound) return unexpected(std::move(sound.error()));
    return std::move(sound->snapshot);
  }
  auto snapshot = offline::Snapshot::deserialize(Json(*given_snapshot));
  if (!snapshot) return unexpected(ApiError::params(fmt::format("snapshot: {}", snapshot.error())));
  return std::move(*snapshot);
}

}  // namespace

// Combines two sources: the listed parameters are read from the restored instrument, while the
// seed and the load settings come from the snapshot's fields. The restored parameters should
// therefore belong to the same snapshot.
base::expected<nlohmann::ordered_json, ApiError> render_conditions(const offline::Snapshot& snapshot,
                                                                 const params::Zl58Params& restored) {
  const std::vector<values::Entry> rows = values::table(restored);
  Json conditions_values = Json::object();
  for (const std::string_view id : CONDITION_IDS) {
    const values::Entry* row = values::find(rows, id);
    if (row == nullptr) return unexpected(ApiError::refused(fmt::format("no parameter {}", id)));
    const Json described = row->read();
    // A row whose description is not an object, or has no "value", is reported as null rather than
    // failing the export.
    const auto value = described.is_object() ? described.find("value") : described.end();
    conditions_values[std::string(id)] = value == described.end() ? Json(nullptr) : *value;
  }
  const std::optional<std::uint64_t> calibration = decimal(field(snapshot, "calibration"));
  Json out = Json::object();
  out["values"] = std::move(conditions_values);
  out["seed"] = snapshot.seed;
  // An absent, unreadable or too large number falls back to the first word. With the three
  // calibration words, "2" gives the last one, while "3" and "x" both give DRAWN.
  out["calibration"] = calibration && *calibration < std::size(CALIBRATION_WORDS)
                           ? CALIBRATION_WORDS[*calibration]
                           : CALIBRATION_WORDS[0];
  // The two defaults differ in direction: only "0" selects the first law, so an absent law reads
  // as the second word, while only "1" selects the second LFO range.
  out["vco_frequency_law"] = field(snapshot, "vco_law") == "0" ? LAW_WORDS[0] : LAW_WORDS[1];
  out["lfo_range"] = field(snapshot, "lfo_range") == "1" ? LFO_RANGE_WORDS[1] : LFO_RANGE_WORDS[0];
  return out;
}

// Restores the sound and checks tags and name before directory() creates the output folder, so a
// refusal of any of these leaves nothing on disk. The preset is then saved, read back for its
// digest and described in a manifest.
base::expected<nlohmann::ordered_json, ApiError> export_preset(const nlohmann::ordered_json& arguments) {
  auto snapshot = source_of(arguments);
  if (!snapshot) return unexpected(std::move(snapshot.error()));
  auto restored = snapshot->restore_params();
  if (!restored) return unexpected(std::move(restored.error()));
  // A reference into what `restored` owns, which has to stay alive until the end of the function.
  const params::Zl58Params& params = **restored;

  std::optional<library::Tags> tags;
  if (const Json* given_tags = given(arguments, "tags")) {
    auto read = tags_of(*given_tags);
    if (!read) return unexpected(ApiError::params(fmt::format("tags: {}", read.error())));
    tags = std::move(*read);
  }
  const auto name = text_arg(arguments, "name");
  if (!name) return unexpected(name.error());
  // The trimmed name is both the one checked and the one saved.
  const std::string trimmed(base::unicode::trim(*name));
  if (auto checked = library::check_name(trimmed); !checked) return unexpected(ApiError::params(checked.error()));

  const auto folder = directory(arguments);
  if (!folder) return unexpected(folder.error());

  // A library of its own on the new folder: the user's is never opened.
  const library::Library out = library::Library::at(*folder);
  const bool lo = params.quality.index() == 0;
  const library::MeasuredCurve curve{.db = params.drive_curve.saved().points, .lo = lo};
  const auto saved = out.save_on(trimmed, presets::values_now(params), presets::law_of(params), std::move(tags), curve);
  // The save's lock file is no part of the export; the folder is new, so
  // no one else holds it.
  std::error_code ignored;
  // Done before the save's result is looked at, so the lock file goes even when saving failed. A
  // failed removal does not fail the export.
  std::filesystem::remove(*folder / library::LOCK_FILE, ignored);
  if (!saved) return unexpected(io_error(saved.error()));
  if (!saved->file) return unexpected(ApiError::refused("the exported preset has no file"));

  auto conditions = render_conditions(*snapshot, params);
  if (!conditions) return unexpected(std::move(conditions.error()));

  // The digest is taken from the file as it stands on disk, not from the values in memory.
  const auto bytes = base::file::read_capped(*saved->file, SMALL_FILE_LIMIT);
  if (!bytes) return unexpected(io_error(bytes.error().message));
  const std::filesystem::path manifest_path = *folder / "manifest.json";

  Json result = Json::object();
  result["preset_file"] = base::file::text_of(*saved->file);
  result["preset_sha256"] = sha(*bytes);
  // The name comes from the saved sound, so the answer reports what the library stored.
  result["name"] = saved->sound.name;
  result["render_conditions"] = std::move(*conditions);
  result["manifest_path"] = base::file::text_of(manifest_path);
  result["processing"] = "export only: the player's library and the live instrument are unchanged";
  result["serialization"] = "the library's own preset format; values rounded to four decimal places";

  Json manifest = Json::object();
  manifest["format"] = 1;
  manifest["build"] = snapshot->build;
  manifest["snapshot"] = snapshot->serialize();
  // A copy, because the same result is also returned to the caller.
  manifest["export"] = result;
  // Written last, so a manifest is found only beside a preset that was saved and hashed.
  if (auto wrote = json_file(manifest_path, manifest); !wrote) return unexpected(wrote.error());
  return result;
}

}  // namespace zl58_plugin::agent::audio
