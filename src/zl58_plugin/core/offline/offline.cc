/*
 * Captures the instrument's settings as a snapshot, carries it through JSON and builds a parameter
 * set from it again. Reading has two stages: `deserialize` checks the shape and types, and
 * `validate` then checks that the content fits this build. `restore_params` runs `validate` itself
 * before it fills a new set, so a caller gets a whole set or an error. `voice_workers` restores a
 * set in the same way just to read its controls.
 */
#include "zl58_plugin/core/offline/offline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/io/json.h"
#include "plugin_framework/core/offline_context.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/plugin_info.h"

namespace zl58_plugin::offline {
namespace {

using Json = nlohmann::ordered_json;
using agent::ApiError;
using tl::unexpected;

// The JSON form's keys, in its order.
constexpr std::array<std::string_view, 5> KEYS = {"format", "build", "parameters", "fields", "seed"};

// `capture` drops the fields outside this list, because `validate` accepts exactly these keys.
bool kept(std::string_view key) { return std::find(FIELD_KEYS.begin(), FIELD_KEYS.end(), key) != FIELD_KEYS.end(); }

// ---- Reading

using Refusal = unexpected<std::string>;

Refusal wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  return Refusal(fmt::format("`{}`: invalid type: {}, expected {}", key, base::json::kind(value.type()), expected));
}

// Tells two failures apart. An integer that is negative or above `max` has the right type and a
// wrong value: 4294967296 for a u32, or -1. A fraction, even 1.0, or anything that is not a number
// has the wrong type.
base::expected<std::uint64_t, std::string> whole(std::string_view key, const Json& value, std::uint64_t max,
                                               std::string_view expected) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return Refusal(fmt::format("`{}`: invalid value: integer, expected {}", key, expected));
  return wrong_type(key, value, expected);
}

base::expected<std::string, std::string> text(std::string_view key, const Json& value) {
  if (!value.is_string()) return wrong_type(key, value, "a string");
  return value.get<std::string>();
}

// A map of `read` values; the message names each value by key and member.
template <typename T, typename Read>
base::expected<std::map<std::string, T>, std::string> map_of(std::string_view key, const Json& value, Read read) {
  // Stops at the first member that cannot be read, and names it as key, dot, member, such as
  // `fields.drive_curve`.
  if (!value.is_object()) return wrong_type(key, value, "a map");
  std::map<std::string, T> out;
  for (const auto& [member, item] : value.items()) {
    auto read_one = read(fmt::format("{}.{}", key, member), item);
    if (!read_one) return Refusal(std::move(read_one.error()));
    out.insert_or_assign(member, std::move(*read_one));
  }
  return out;
}

// Takes whole numbers as well as fractions, so 1 reads like 1.0. The range is not looked at here;
// `validate` does that.
base::expected<float, std::string> normalized_of(const std::string& key, const Json& value) {
  if (!value.is_number()) return wrong_type(key, value, "f32");
  return base::json::to_float(value.get<double>());
}

base::expected<std::string, std::string> field_text(const std::string& key, const Json& value) { return text(key, value); }

// The five values in the form's order.
base::expected<Snapshot, std::string> from_values(const std::array<const Json*, 5>& values) {
  // The pointers must not be null and are matched to `KEYS` by position, so the two orders have to
  // change together. With several bad values the first in this order is reported, wherever it
  // stood in the JSON.
  Snapshot snapshot;
  auto format = whole(KEYS[0], *values[0], std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!format) return Refusal(std::move(format.error()));
  // The cast cannot cut anything off, as `whole` was given the largest u32 as its limit.
  snapshot.format = static_cast<std::uint32_t>(*format);
  auto build = text(KEYS[1], *values[1]);
  if (!build) return Refusal(std::move(build.error()));
  snapshot.build = std::move(*build);
  auto parameters = map_of<float>(KEYS[2], *values[2], normalized_of);
  if (!parameters) return Refusal(std::move(parameters.error()));
  snapshot.parameters = std::move(*parameters);
  auto fields = map_of<std::string>(KEYS[3], *values[3], field_text);
  if (!fields) return Refusal(std::move(fields.error()));
  snapshot.fields = std::move(*fields);
  auto seed = whole(KEYS[4], *values[4], std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!seed) return Refusal(std::move(seed.error()));
  snapshot.seed = *seed;
  return snapshot;
}

// ---- Validation and restore

ApiError build_refused(std::string_view build) {
  return ApiError::refused(fmt::format(
      "the snapshot was made by build {} and this bridge is {}: capture it again with the bridge built with the "
      "application",
      build, BUILD));
}

// A text read as JSON, or none when it is not JSON.
std::optional<nlohmann::json> json_of(std::string_view text) {
  auto value = base::json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

Snapshot Snapshot::capture(const params::Zl58Params& params) {
  Snapshot snapshot;
  snapshot.build = BUILD;
  // Sorted by id; of two equal ids the later would stay (the table has none).
  for (const agent::values::Entry& row : agent::values::table(params)) {
    // Stored normalized, which is the scale `validate` checks and `set_normalized` takes back.
    snapshot.parameters.insert_or_assign(std::string(row.id), row.param->normalized());
  }
  for (auto& [key, text] : params.serialize_fields()) {
    if (kept(key)) snapshot.fields.emplace(key, std::move(text));
  }
  snapshot.seed = params.seed->load();
  return snapshot;
}

// The ordered JSON type keeps the keys as they are inserted, so this order has to stay that of
// `KEYS`.
nlohmann::ordered_json Snapshot::serialize() const {
  Json parameter_values = Json::object();
  // The float widened as it is (0.1f as 0.10000000149011612): narrowing the
  // number read back gives the stored float exactly.
  for (const auto& [id, value] : parameters) parameter_values[id] = static_cast<double>(value);
  Json field_texts = Json::object();
  for (const auto& [key, text] : fields) field_texts[key] = text;
  Json out = Json::object();
  out["format"] = format;
  out["build"] = build;
  out["parameters"] = std::move(parameter_values);
  out["fields"] = std::move(field_texts);
  out["seed"] = seed;
  return out;
}

// Takes two forms: an array of the five values by position, or an object with the five keys in
// free order. Both end in `from_values`, so a bad value is reported alike for either.
base::expected<Snapshot, std::string> Snapshot::deserialize(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    if (value.size() != KEYS.size()) {
      return Refusal(fmt::format("invalid length {}, expected struct Snapshot with 5 elements", value.size()));
    }
    return from_values({&value[0], &value[1], &value[2], &value[3], &value[4]});
  }
  if (!value.is_object()) {
    return Refusal(fmt::format("invalid type: {}, expected struct Snapshot", base::json::kind(value.type())));
  }
  // Unknown keys are looked for before missing ones, so a misspelt `sede` is reported as unknown
  // and not as a missing `seed`.
  for (const auto& [key, item] : value.items()) {
    if (std::find(KEYS.begin(), KEYS.end(), key) == KEYS.end()) {
      return Refusal(fmt::format("unknown field `{}`, expected one of `format`, `build`, `parameters`, `fields`, `seed`",
                                 key));
    }
  }
  // These point into `value`, which stays unchanged for the whole call.
  std::array<const Json*, 5> values{};
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    const auto found = value.find(std::string(KEYS[i]));
    if (found == value.end()) return Refusal(fmt::format("missing field `{}`", KEYS[i]));
    values[i] = &*found;
  }
  return from_values(values);
}

// Text that is not JSON fails here, and JSON of the wrong shape fails in `deserialize`; both come
// back as one message.
base::expected<Snapshot, std::string> Snapshot::deserialize_text(std::string_view bytes) {
  auto value = base::json::parse_ordered(bytes, {.unique_keys = true});
  if (!value) return Refusal(base::json::without_input(value.error()));
  return deserialize(*value);
}

base::expected<void, agent::ApiError> Snapshot::validate() const {
  // Comes first, since the parameter ids and the fields checked below are those of this build and
  // say little about a snapshot from another.
  if (format != FORMAT || build != BUILD) return unexpected(build_refused(build));

  // Made only for its table of ids; its values are not compared with the snapshot's.
  const params::Zl58Params defaults;
  const std::vector<agent::values::Entry> rows = agent::values::table(defaults);
  // An equal count and every id present together leave no room for an extra one. The count alone
  // would let an unknown id stand in for a missing one, and the ids alone would let extras
  // through.
  const bool every_row = parameters.size() == rows.size() &&
                         std::all_of(rows.begin(), rows.end(), [&](const agent::values::Entry& row) {
                           return parameters.contains(std::string(row.id));
                         });
  if (!every_row) return unexpected(ApiError::params("a snapshot holds exactly every parameter, as zl58_snapshot returns it"));

  for (const auto& [id, value] : parameters) {
    // Written as a negated condition so that NaN, which fails each comparison, is refused as well;
    // both ends, 0 and 1, are allowed.
    if (!(std::isfinite(value) && value >= 0.0f && value <= 1.0f)) {
      return unexpected(ApiError::params("a snapshot's parameters are normalized, finite, 0 to 1"));
    }
  }

  // The same pairing of count and presence as for the parameters.
  if (fields.size() != FIELD_KEYS.size() ||
      !std::all_of(FIELD_KEYS.begin(), FIELD_KEYS.end(), [&](std::string_view key) { return fields.contains(std::string(key)); })) {
    return unexpected(ApiError::params(fmt::format("a snapshot holds the fields {} and no others", fmt::join(FIELD_KEYS, ", "))));
  }

  // `at` throws on a missing key, so this has to stay after the field check, and it relies on
  // `FIELD_KEYS` listing `drive_curve`.
  const auto curve = wrenfold_stereo::auto_gain::Saved::from_json(fields.at("drive_curve"));
  if (!curve) return unexpected(ApiError::params("AUTO GAIN's curve: " + base::json::without_input(curve.error())));
  for (float point : curve->points) {
    // Refused instead of pulled into range, as a changed curve would not render what was captured.
    if (!(std::isfinite(point) && point >= -120.0f && point <= 60.0f)) {
      return unexpected(ApiError::params("AUTO GAIN's corrections are finite, -120 to 60 dB"));
    }
  }
  return {};
}

// Fills a new set on each call, so the caller may change it without touching another restore. The
// order is fields, parameters, seed, and an error at one step ends the work and gives no set.
base::expected<std::shared_ptr<params::Zl58Params>, agent::ApiError> Snapshot::restore_params() const {
  if (auto valid = validate(); !valid) return unexpected(std::move(valid.error()));
  auto params = std::make_shared<params::Zl58Params>();
  params->deserialize_fields(plugin_framework::Fields(fields.begin(), fields.end()));
  // A text the set did not take as written (one it cannot read, a curve
  // point it holds within its range) would render another sound.
  const plugin_framework::Fields written = params->serialize_fields();
  for (const auto& [key, text] : fields) {
    const auto back = written.find(key);
    const std::optional<nlohmann::json> kept_value = back == written.end() ? std::nullopt : json_of(back->second);
    const std::optional<nlohmann::json> given = json_of(text);
    // Compared as JSON values and not as text, so spacing and the order of keys make no
    // difference, while a changed number does.
    if (kept_value != given) {
      return unexpected(ApiError::params(fmt::format("the snapshot's `{}` is not one this build reads", key)));
    }
  }
  for (const auto& [id, value] : parameters) {
    // `validate` has already matched the ids and ranges, but the set may still turn a value down,
    // and that error is passed on.
    if (auto set = set_normalized(params, id, value); !set) return unexpected(std::move(set.error()));
  }
  params->seed->store(seed);
  return params;
}

unsigned voice_workers(const Snapshot& snapshot) {
  const auto params = snapshot.restore_params();
  // A snapshot that cannot be restored gives 0 and its error is dropped; callers who need the
  // reason call `restore_params`.
  if (!params) return 0;
  // The engine's own figure for these controls, held to `VOICE_WORKERS` at most.
  return std::min(engine::offline_workers((*params)->controls()), VOICE_WORKERS);
}

// Sets the value through an offline context made for this one call, so restoring a snapshot makes
// one for each parameter. The range is not checked here: `normalized` is handed on as given.
base::expected<void, agent::ApiError> set_normalized(const std::shared_ptr<params::Zl58Params>& params,
                                                   std::string_view id, float normalized) {
  plugin_framework::OfflineProcessContext context(params, CONTEXT_RATE);
  const auto& map = context.params();
  const auto found = std::find_if(map.begin(), map.end(), [&](const plugin_framework::ParamEntry& entry) { return entry.id == id; });
  // An id that does not exist is an error in the request, whereas a value the context turns down
  // is reported as a refusal.
  if (found == map.end()) return unexpected(ApiError::params(fmt::format("no parameter `{}`", id)));
  if (!context.set_parameter(*found->param, normalized)) {
    return unexpected(ApiError::refused(fmt::format("{} could not be set", id)));
  }
  return {};
}

}  // namespace zl58_plugin::offline
