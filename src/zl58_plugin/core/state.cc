/*
 * Brings a saved JSON document up to the current parameter set, in place. The two containers are
 * made objects first, because each later step edits them through shared references. Added
 * parameters are filled in only where absent, so stored choices survive, while the two rewritten
 * fields are written back every time.
 */
#include "zl58_plugin/core/state.h"

#include <algorithm>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin_framework/core/params.h"
#include "wrenfold_learn/midi_map.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::state {
namespace {

using nlohmann::json;

// The object under `key`, made an empty object when missing or not one.
json& object_at(json& state, const char* key) {
  // Indexing a missing key inserts null, so missing and wrongly typed entries take the same path.
  // A string key throws on an array or number, so `state` must already be an object.
  json& value = state[key];
  if (!value.is_object()) value = json::object();
  return value;
}

void add_if_absent(json& params, const char* id, json value) {
  if (!params.contains(id)) params[id] = std::move(value);
}

}  // namespace

bool retired(std::string_view id) {
  for (std::string_view prefix : {"arp_", "macro", "velocity_", "lfo1_", "lfo2_", "lfo3_", "lfo4_"}) {
    if (id.starts_with(prefix)) return true;
  }
  // all_of is true for an empty range, so a bare "fx" must be turned away first.
  if (!id.starts_with("fx") || id.size() == 2) return false;
  return std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void filter_state(json& state) {
  if (!state.is_object()) state = json::object();
  json& params = object_at(state, "params");
  json& fields = object_at(state, "fields");

  for (auto it = params.begin(); it != params.end();) {
    // erase returns the next entry's iterator; advancing an erased one would be undefined.
    it = retired(it.key()) ? params.erase(it) : std::next(it);
  }
  fields.erase("lfo");
  fields.erase("preset_effects");

  plugin_framework::Fields map;
  if (const auto it = fields.find("midi_map"); it != fields.end() && it->is_string())
    map["midi_map"] = it->get<std::string>();
  wrenfold_learn::filter_state(map, midi::learn::LEARNABLE);
  fields["midi_map"] = map["midi_map"];

  if (!params.contains("doubled")) {
    // DOUBLE used to be on whenever its detune was above zero.
    const auto detune = params.find("double");
    // An f32 of 12.5 gives true; a missing, malformed or non-f32 detune leaves false.
    bool doubled = false;
    if (detune != params.end() && detune->is_object()) {
      const auto f32 = detune->find("f32");
      doubled = f32 != detune->end() && f32->is_number() && f32->get<double>() > 0.0;
    }
    params["doubled"] = {{"bool", doubled}};
  }
  add_if_absent(params, "note_priority", {{"i32", 1}});  // LAST
  add_if_absent(params, "retrigger", {{"bool", true}});
  add_if_absent(params, "quality", {{"i32", 1}});  // HI
  for (const char* id : {"pressure_mod", "pressure_filter", "timbre_mod", "timbre_filter"}) {
    add_if_absent(params, id, {{"f32", 0.0}});
  }

  wrenfold_stereo::auto_gain::Saved curve;  // the default curve
  if (const auto it = fields.find("drive_curve"); it != fields.end() && it->is_string()) {
    if (const auto saved = wrenfold_stereo::auto_gain::Saved::from_json(it->get_ref<const std::string&>()))
      curve = *saved;
  }
  fields["drive_curve"] = curve.to_json();

  // A placement saved under an id no variant has (say "center") falls back
  // to the parameter's default.
  if (const auto placement = params.find("placement"); placement != params.end() && placement->is_object()) {
    const auto id = placement->find("string");
    // A number stored under "string" differs from both names too, so it also becomes the default.
    // Placements without a "string" entry, such as an i32, are left alone.
    if (id != placement->end() && *id != "even" && *id != "centre") {
      const params::Zl58Params defaults;
      *placement = {{"i32", defaults.placement.default_index()}};
    }
  }
}

}  // namespace zl58_plugin::state
