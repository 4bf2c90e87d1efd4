// Migration of a saved state before it is applied: states written by
// earlier releases carry parameters and fields this release no longer has,
// lack parameters added since, and hold older forms of the MIDI-learn map
// and the AUTO GAIN curve.
//
// The state is the framework's parsed document:
//   {"version": text, "params": {id: {kind: value}}, "fields": {name: text}}
// where a kind is "f32", "i32", "bool" or "string" and each field's text is
// itself a JSON document.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace zl58_plugin::state {

// Whether a parameter id belongs to a retired feature: it begins with
// "arp_", "macro", "velocity_", "lfo1_" .. "lfo4_", or it is "fx" followed
// by one or more ASCII digits and nothing else. Case-sensitive.
bool retired(std::string_view id);

// Rewrites the document in place, in this order: drops retired parameters
// and the fields "lfo" and "preset_effects"; rewrites "midi_map" into the
// current form (always present afterwards); adds the parameters added since
// (doubled, note_priority LAST, retrigger on, quality HI, the four
// expression amounts 0) where absent; rewrites "drive_curve" into the
// current form, or the default curve when absent or unreadable; and turns a
// "placement" choice id that names no variant into the default index.
// "params" and "fields" that are missing or not objects become empty ones.
void filter_state(nlohmann::json& state);

}  // namespace zl58_plugin::state
