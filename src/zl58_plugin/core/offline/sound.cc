// The sounds the agent server program builds itself (from a preset, the
// library, the initial sound) and the changes a tool's `values` make.
#include "zl58_plugin/core/offline/offline.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "zl58/calibration.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/presets/presets.h"

namespace zl58_plugin::offline {
namespace {

using agent::ApiError;
using tl::unexpected;

}  // namespace

// Builds the sound on a new parameter set and captures that. The order matters: conditions, the
// sound's targets, the caller's QUALITY, the curve for that QUALITY, then the seed. A null
// `quality` keeps the one the sound's targets leave.
base::expected<Snapshot, agent::ApiError> Snapshot::sound(const presets::library::Sound& sound,
                                                        const nlohmann::ordered_json* quality,
                                                        const LoadConditions& conditions) {
  auto params = std::make_shared<params::Zl58Params>();
  // First: the sound's targets depend on both.
  if (conditions.calibration) {
    params->set_calibration(static_cast<zl58::calibration::Calibration>(*conditions.calibration));
  }
  if (conditions.vco_frequency_law) {
    params->set_vco_law(static_cast<zl58::calibration::Law>(*conditions.vco_frequency_law));
  }
  for (const auto& [id, value] : presets::targets_of_sound(*params, sound)) {
    if (auto set = set_normalized(params, id, value); !set) return unexpected(std::move(set.error()));
  }
  // Applied after the sound's own targets so that the caller's choice wins. The value goes through
  // the table's parser, whose error is passed on as it is.
  if (quality != nullptr) {
    const std::vector<agent::values::Entry> rows = agent::values::table(*params);
    const agent::values::Entry* row = agent::values::find(rows, "quality");
    if (row == nullptr) return unexpected(ApiError::refused("no QUALITY"));
    const auto value = row->parse(*quality);
    if (!value) return unexpected(value.error());
    if (auto set = set_normalized(params, row->id, *value); !set) return unexpected(std::move(set.error()));
  }
  // The curve measured at the QUALITY the sound now renders at.
  if (const auto curve = sound.curve(params::choice<params::QualityMode>(params->quality))) {
    params->drive_curve.load_preset(*curve);
  }
  // A new parameter set draws a random seed; replacing it with a fixed one keeps that randomness
  // out of the snapshot.
  params->seed->store(BUILT_SEED);
  return capture(*params);
}

base::expected<Snapshot, agent::ApiError> Snapshot::initial_on(const LoadConditions& conditions) {
  // With no conditions the constructor's defaults are captured as they stand. Otherwise a default
  // Sound goes through sound(), which sets the conditions before it works out the targets.
  if (!conditions.calibration && !conditions.vco_frequency_law) {
    params::Zl58Params params;
    params.seed->store(BUILT_SEED);
    return capture(params);
  }
  return sound(presets::library::Sound{}, nullptr, conditions);
}

base::expected<Snapshot, agent::ApiError> Snapshot::preset(std::string_view name, const nlohmann::ordered_json* quality,
                                                         const LoadConditions& conditions) {
  const auto entry = presets::library::Library::shared().find(name);
  if (!entry) return unexpected(ApiError::params(fmt::format("no preset is named `{}`", name)));
  return sound(entry->sound, quality, conditions);
}

// All or nothing: every value is looked up and parsed into `changes` first, so an unknown id or a
// bad value returns with the snapshot untouched.
base::expected<void, agent::ApiError> Snapshot::override_values(const nlohmann::ordered_json& values) {
  if (!values.is_object()) {
    return unexpected(ApiError::params("`values` is an object of parameter ids and values, in zl58_set's units"));
  }
  // Only lends its table for looking up ids and parsing values; its own settings do not enter the
  // snapshot.
  const params::Zl58Params defaults;
  const std::vector<agent::values::Entry> rows = agent::values::table(defaults);
  std::vector<std::pair<std::string, float>> changes;
  for (const auto& [key, value] : values.items()) {
    const agent::values::Entry* row = agent::values::find(rows, key);
    if (row == nullptr) return unexpected(ApiError::params(fmt::format("no parameter `{}`; zl58_describe lists them", key)));
    const auto normalized = row->parse(value);
    if (!normalized) return unexpected(normalized.error());
    changes.emplace_back(row->id, *normalized);
  }
  // Replaces a value the snapshot already holds or adds one it lacks. If two keys lead to the same
  // row, the later one stands.
  for (auto& [id, normalized] : changes) parameters.insert_or_assign(std::move(id), normalized);
  return {};
}

// The result points into `values`, so it is good only as long as that object lives and is
// unchanged. It is null for a non-object or when QUALITY is not given, which sound() takes as no
// override. The value is not parsed here.
const nlohmann::ordered_json* quality_in(const nlohmann::ordered_json& values) {
  if (!values.is_object()) return nullptr;
  const params::Zl58Params defaults;
  const std::vector<agent::values::Entry> rows = agent::values::table(defaults);
  const nlohmann::ordered_json* found = nullptr;
  for (const auto& [key, value] : values.items()) {
    const agent::values::Entry* row = agent::values::find(rows, key);
    // Matching the row's id, not the key, accepts whatever spelling the lookup accepts.
    if (row != nullptr && row->id == "quality") found = &value;
  }
  return found;
}

}  // namespace zl58_plugin::offline
