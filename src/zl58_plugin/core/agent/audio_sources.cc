// Where the offline tools take a sound from: snapshot files, user preset
// files, and the one source of a render or an experiment.
#include "zl58_plugin/core/agent/audio.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/io/file.h"
#include "base/io/toml_file.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/presets/library.h"

namespace zl58_plugin::agent::audio {
namespace {

using nlohmann::ordered_json;
using tl::unexpected;

// Where `bytes` stop being UTF-8, or none when they are UTF-8 throughout.
std::optional<std::size_t> not_utf8_at(std::string_view bytes) {
  // Text that is UTF-8 throughout leaves here, so the walk below runs only when some byte is known
  // to be wrong.
  if (base::unicode::valid(bytes)) return std::nullopt;
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    // The decoder moves `at` past what it read and gives U+FFFD for bytes it cannot decode. A file
    // may also hold a real U+FFFD, spelled EF BF BD, so the bytes consumed are compared with that
    // spelling before the place is reported.
    if (base::unicode::next(bytes, at) == U'\uFFFD' && bytes.substr(start, at - start) != REPLACEMENT) return start;
  }
  return std::nullopt;
}

// The TOML reader's message with every quoted piece of the text it read
// left out ("saw 'x'" becomes "saw '…'"): its place and description stay.
std::string without_quotes(std::string_view message) {
  std::string out;
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t open = message.find('\'', at);
    // The second search runs only after an opening quote was found: with `open` at npos, `open +
    // 1` would wrap to 0 and search again from the front.
    const std::size_t close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos) {
      out += message.substr(at);
      break;
    }
    out += message.substr(at, open - at);
    // The text copied above stops before the opening quote and the scan resumes after the closing
    // one, so both quotes are put back here around the ellipsis.
    out += "'\u2026'";
    at = close + 1;
  }
  return out;
}

// The hash is taken over the bytes the caller parsed, not over a second read of the path, so it
// describes the sound in use even if the file changes meanwhile. The name stays empty here;
// preset_file() fills it in.
Provenance provenance_of(std::string_view kind, const std::filesystem::path& path, std::string_view bytes) {
  return Provenance{.kind = std::string(kind), .path = base::file::text_of(path), .sha256 = sha(bytes), .name = std::nullopt};
}

// The source keys in the order they are looked at.
constexpr std::array<std::string_view, 5> SOURCE_KEYS = {"snapshot", "snapshot_file", "preset", "preset_file", "init"};

// The QUALITY value inside the argument `values`, when it is given.
const ordered_json* quality_of(const ordered_json& arguments) {
  const ordered_json* values = given(arguments, "values");
  return values == nullptr ? nullptr : offline::quality_in(*values);
}

}  // namespace

// `name` is left out, not written as null, when there is none, so a snapshot file gives three keys
// and a preset file four.
nlohmann::ordered_json Provenance::to_json() const {
  ordered_json out = ordered_json::object();
  out["kind"] = kind;
  out["path"] = path;
  out["sha256"] = sha256;
  if (name) out["name"] = *name;
  return out;
}

base::expected<FileSound, ApiError> snapshot_file(const nlohmann::ordered_json& arguments) {
  constexpr std::string_view KEY = "snapshot_file";
  const auto file = path(arguments, KEY);
  if (!file) return unexpected(file.error());
  const auto bytes = small_file(*file, KEY);
  if (!bytes) return unexpected(bytes.error());
  auto snapshot = offline::Snapshot::deserialize_text(*bytes);
  // Text that does not parse counts as a bad argument and gets the key as a prefix; an error from
  // validate() on the next line passes through with its own code and words.
  if (!snapshot) return unexpected(ApiError::params(fmt::format("snapshot_file: {}", snapshot.error())));
  if (auto valid = snapshot->validate(); !valid) return unexpected(std::move(valid.error()));
  return FileSound{.snapshot = std::move(*snapshot), .provenance = provenance_of(KEY, *file, *bytes)};
}

// Runs from path to bytes, UTF-8 check, TOML table, sound and then snapshot, returning the first
// error met. The quality and conditions come from the arguments, not from the file.
base::expected<FileSound, ApiError> preset_file(const nlohmann::ordered_json& arguments) {
  namespace library = presets::library;
  constexpr std::string_view KEY = "preset_file";
  const auto file = path(arguments, KEY);
  if (!file) return unexpected(file.error());
  const auto bytes = small_file(*file, KEY);
  if (!bytes) return unexpected(bytes.error());
  // Checked ahead of the TOML parser, so bad bytes are reported by their offset in the file,
  // counted from 0.
  if (const auto at = not_utf8_at(*bytes)) {
    return unexpected(io_error(fmt::format("the file is not UTF-8 text: byte {} starts no character", *at)));
  }
  const auto table = base::toml_file::parse(*bytes);
  if (!table) return unexpected(ApiError::params(without_quotes(table.error())));
  // Only an integer other than 1 is refused. A missing `format`, the text "1" or the float 2.0
  // gives a null pointer here and the file is read on.
  if (const auto* format = table->get_as<std::int64_t>("format"); format != nullptr && format->get() != 1) {
    return unexpected(ApiError::params(fmt::format("a preset of format {}, which this does not read", format->get())));
  }
  const auto sound = library::sound_of(*table, library::Law::ANALOG);
  if (!sound) return unexpected(ApiError::params(sound.error()));
  if (auto named = library::check_name(sound->name); !named) {
    return unexpected(ApiError::params(fmt::format("{}: {}", library::in_quotes(sound->name), named.error())));
  }
  // The quality has to be known while the sound is built, because it decides which of the preset's
  // two drive curves the snapshot holds: without one it is the LO curve, with "hi" or "ultra" the
  // HI curve.
  const ordered_json* quality = quality_of(arguments);
  const auto conditions = loaded_on(arguments);
  if (!conditions) return unexpected(conditions.error());
  auto snapshot = offline::Snapshot::sound(*sound, quality, *conditions);
  if (!snapshot) return unexpected(std::move(snapshot.error()));
  Provenance provenance = provenance_of(KEY, *file, *bytes);
  provenance.name = sound->name;
  return FileSound{.snapshot = std::move(*snapshot), .provenance = std::move(provenance)};
}

base::expected<Source, ApiError> source(const nlohmann::ordered_json& arguments, LiveSound live) {
  std::vector<std::string_view> named;
  for (std::string_view key : SOURCE_KEYS) {
    if (given(arguments, key) != nullptr) named.push_back(key);
  }
  // The keys are counted before their values are looked at, so {"preset": 5, "init": "x"} gets
  // this message and not one about a wrong type.
  if (named.size() > 1) {
    return unexpected(ApiError::params(
        "choose only one of init, snapshot, snapshot_file, preset or preset_file (none: the live sound)"));
  }
  // Sounds that come from no local file end here, with an empty `input_source`; from_file below
  // passes the file's provenance on instead.
  const auto built = [](base::expected<offline::Snapshot, ApiError> snapshot) -> base::expected<Source, ApiError> {
    if (!snapshot) return unexpected(std::move(snapshot.error()));
    return Source{.snapshot = std::move(*snapshot), .input_source = std::nullopt};
  };
  const auto from_file = [](base::expected<FileSound, ApiError> sound) -> base::expected<Source, ApiError> {
    if (!sound) return unexpected(std::move(sound.error()));
    return Source{.snapshot = std::move(sound->snapshot), .input_source = std::move(sound->provenance)};
  };
  // With no source named the key is empty, matches none of the branches below and falls through to
  // live(), which is called nowhere else.
  const std::string_view key = named.empty() ? std::string_view() : named.front();

  if (key == "init") {
    const ordered_json& init = arguments.at(std::string(key));
    // The type is tested first because get<bool>() throws on anything but a boolean. A false is
    // refused too, as the key alone already counts as choosing a source.
    if (!(init.is_boolean() && init.get<bool>())) return unexpected(ApiError::params("`init` must be true"));
    const auto conditions = loaded_on(arguments);
    if (!conditions) return unexpected(conditions.error());
    return built(offline::Snapshot::initial_on(*conditions));
  }
  if (key == "snapshot") {
    auto snapshot = offline::Snapshot::deserialize(arguments.at(std::string(key)));
    if (!snapshot) return unexpected(ApiError::params(fmt::format("snapshot: {}", snapshot.error())));
    return built(std::move(*snapshot));
  }
  if (key == "snapshot_file") return from_file(snapshot_file(arguments));
  if (key == "preset") {
    const auto name = text_arg(arguments, key);
    if (!name) return unexpected(name.error());
    const ordered_json* quality = quality_of(arguments);
    // Conditions are checked before the preset is looked up, so a bad condition is reported even
    // when the name is unknown too.
    const auto conditions = loaded_on(arguments);
    if (!conditions) return unexpected(conditions.error());
    return built(offline::Snapshot::preset(*name, quality, *conditions));
  }
  if (key == "preset_file") return from_file(preset_file(arguments));

  // None given: the sound the instance plays now.
  const auto answer = live();
  // A failure to reach the instance keeps its own code, such as GONE, so the caller can tell it
  // from a bad argument.
  if (!answer) return unexpected(answer.error());
  auto snapshot = offline::Snapshot::deserialize(*answer);
  // The caller's arguments are not at fault here, so this is refused instead of being reported as
  // a parameter error, unlike the same failure under `snapshot`.
  if (!snapshot) {
    return unexpected(
        ApiError::refused(fmt::format("the instance returned a snapshot this bridge cannot read: {}", snapshot.error())));
  }
  return built(std::move(*snapshot));
}

}  // namespace zl58_plugin::agent::audio
