/*
 * Builds JSON Schema objects that describe the arguments of the agent's tools. Small helpers make
 * the pieces that recur, such as a bounded integer, a preset name or a list of notes; each tool's
 * builder gathers its pieces in a `properties` object and passes it to obj() with a list of
 * property names. Builders that accept parameter ids read the parameter set they are given, while
 * others take it unnamed and do not use it. The functions keep no state: each call builds a fresh
 * value, and finished pieces are moved into their parent.
 */
#include "zl58_plugin/core/agent/tools.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "zl58_plugin/core/agent/values.h"

namespace zl58_plugin::agent::tools {

using nlohmann::ordered_json;
using schema::array_of;
using schema::described;
using schema::of_type;
using schema::one_of;

namespace {

// Both ends are inclusive in JSON Schema, so bounded("integer", 1, 16) accepts 1 and 16 and
// refuses 0 and 17.
ordered_json bounded(std::string_view type, int minimum, int maximum) {
  ordered_json out = of_type(type);
  out["minimum"] = minimum;
  out["maximum"] = maximum;
  return out;
}

// Used for names about to be stored, so the empty string is refused. JSON Schema counts maxLength
// in characters, not bytes, so a name with accents can take more bytes than `max_length`.
ordered_json name_text(int max_length) {
  ordered_json out = of_type("string");
  out["minLength"] = 1;
  out["maxLength"] = max_length;
  return out;
}

// A preset's tags as SAVE AS and TAGS take them.
ordered_json tag_list() {
  // The 32 limits the characters of one tag, the 16 below the number of tags. No minItems is set,
  // so an empty list is valid.
  ordered_json tag = of_type("string");
  tag["maxLength"] = 32;
  ordered_json out = array_of(std::move(tag));
  out["maxItems"] = 16;
  return out;
}

ordered_json preset_name() { return described("string", "The preset's name (any case)."); }

}  // namespace

// The properties start as an explicit empty object because a default-made ordered_json is null,
// which is not a valid value for "properties".
ordered_json none() { return obj(ordered_json::object(), {}); }

ordered_json name_only() {
  ordered_json properties = ordered_json::object();
  properties["name"] = preset_name();
  return obj(std::move(properties), {"name"});
}

ordered_json param_key(const params::Zl58Params& params) {
  ordered_json out = described("string", "A parameter's id (see zl58_describe), its panel label or its host name.");
  // "examples" only informs and restricts nothing: an "enum" of the ids would refuse the panel
  // labels and host names that the description allows.
  out["examples"] = values::ids(params);
  return out;
}

// A note is a number or a name in one list, so [60, "F#2"] is valid.
ordered_json notes_schema() {
  ordered_json note = ordered_json::object();
  note["type"] = ordered_json::array({"integer", "string"});
  // JSON Schema applies minimum and maximum to numbers only. 128 is refused here, but a string
  // passes whatever note it names, so the range of note names is not checked by this schema.
  note["minimum"] = 0;
  note["maximum"] = 127;
  ordered_json out = array_of(std::move(note));
  out["description"] = "MIDI note numbers 0 to 127 (60 = C4, middle C) or note names such as \"C4\", \"F#2\", \"Bb3\".";
  return out;
}

ordered_json set_schema(const params::Zl58Params& params) {
  // The ids come from the parameter set, so the schema follows it without a change here. "mode" is
  // put in afterwards and would replace an entry with the same key.
  ordered_json parameters = parameter_properties(params);
  parameters["mode"] = one_of({"MONO", "POLY", "UNISON"}, "The strip's MODE, as its tabs set POLY and UNISON.");

  ordered_json values = described("object", "Parameter ids (or labels) and their values.");
  values["properties"] = std::move(parameters);
  // Keys that are not listed under "properties", such as panel labels, are still accepted, with a
  // plain number, string or boolean as the value. The tighter schema of a parameter therefore
  // applies only when its id is the key.
  values["additionalProperties"] = ordered_json::object();
  values["additionalProperties"]["type"] = ordered_json::array({"number", "string", "boolean", "integer"});
  // An empty `values` object is refused: a call has to name at least one setting.
  values["minProperties"] = 1;

  ordered_json properties = ordered_json::object();
  properties["values"] = std::move(values);
  return obj(std::move(properties), {"values"});
}

ordered_json select_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["instance"] = described("string", "Its id from zl58_instances.");
  return obj(std::move(properties), {"instance"});
}

ordered_json get_schema(const params::Zl58Params& params) {
  ordered_json properties = ordered_json::object();
  // Unlike reset_schema(), this sets no minItems, so an empty list is valid, and the list given to
  // obj() is empty.
  properties["ids"] = array_of(param_key(params));
  return obj(std::move(properties), {});
}

ordered_json reset_schema(const params::Zl58Params& params) {
  ordered_json ids = array_of(param_key(params));
  // An empty list is refused, so a reset has to say which parameters it means.
  ids["minItems"] = 1;
  ordered_json properties = ordered_json::object();
  properties["ids"] = std::move(ids);
  return obj(std::move(properties), {"ids"});
}

ordered_json presets_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["search"] = of_type("string");
  properties["tags"] = array_of(of_type("string"));
  properties["favorites"] = of_type("boolean");
  properties["mine"] = of_type("boolean");
  properties["factory"] = of_type("boolean");
  return obj(std::move(properties), {});
}

ordered_json preset_step_schema(const params::Zl58Params&) {
  // The enum narrows the integer to a single step either way: 0 and 2 are both refused.
  ordered_json by = of_type("integer");
  by["enum"] = ordered_json::array({-1, 1});
  ordered_json properties = ordered_json::object();
  properties["by"] = std::move(by);
  return obj(std::move(properties), {"by"});
}

ordered_json preset_save_schema(const params::Zl58Params&) {
  ordered_json replace = of_type("boolean");
  // A "default" tells the reader what leaving the property out means; JSON Schema validation does
  // not fill it in, so the code that handles the call has to.
  replace["default"] = false;
  ordered_json properties = ordered_json::object();
  properties["name"] = name_text(64);
  properties["tags"] = tag_list();
  properties["replace"] = std::move(replace);
  return obj(std::move(properties), {"name"});
}

ordered_json preset_rename_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  // The name of the existing preset carries no length limits, while the new name in `to` must have
  // 1 to 64 characters, the same as in preset_save_schema().
  properties["name"] = of_type("string");
  properties["to"] = name_text(64);
  return obj(std::move(properties), {"name", "to"});
}

ordered_json preset_tags_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["name"] = of_type("string");
  properties["tags"] = tag_list();
  return obj(std::move(properties), {"name", "tags"});
}

ordered_json preset_favorite_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["name"] = of_type("string");
  properties["favorite"] = of_type("boolean");
  return obj(std::move(properties), {"name", "favorite"});
}

ordered_json settings_set_schema(const params::Zl58Params&) {
  // The allowed widths stand in the description and not in an enum, so the schema accepts any
  // integer or string here and the value still needs a check when it is used.
  ordered_json size = ordered_json::object();
  size["type"] = ordered_json::array({"integer", "string"});
  size["description"] = "A width in logical pixels from the SIZE menu (zl58_settings lists them), or \"FIT\".";
  ordered_json agents = of_type("boolean");
  // A boolean whose only permitted value is false: this setting can be switched off through the
  // schema but not on.
  agents["enum"] = ordered_json::array({false});

  ordered_json properties = ordered_json::object();
  properties["quality_indicator"] = of_type("boolean");
  properties["lettering"] = one_of({"STANDARD", "LARGE", "LARGER", "LARGEST"});
  // The choices come from shared constants of the schema code, so a change to those lists shows up
  // here without an edit.
  properties["calibration"] = one_of(schema::CALIBRATIONS);
  properties["vco_frequency_law"] = one_of(schema::VCO_FREQUENCY_LAWS);
  properties["lfo_range"] = one_of(schema::LFO_RANGES);
  properties["mod_wheel_source"] = described(
      "string", "CC 1 (the default) or another CC by number (\"CC 11\"), CHANNEL AFTERTOUCH or POLYPHONIC AFTERTOUCH.");
  properties["size"] = std::move(size);
  properties["agents"] = std::move(agents);
  return obj(std::move(properties), {});
}

ordered_json view_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["presets"] = of_type("boolean");
  properties["panel"] = of_type("boolean");
  properties["keyboard"] = of_type("boolean");
  // A direction relative to the present octave, unlike the booleans around it, which each give a
  // state.
  properties["keyboard_octave"] = one_of({"up", "down"});
  properties["midi_list"] = of_type("boolean");
  return obj(std::move(properties), {});
}

ordered_json note_on_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["notes"] = notes_schema();
  return obj(std::move(properties), {"notes"});
}

// Takes the same notes as note_on_schema(), but hands obj() an empty list where that one names
// "notes".
ordered_json note_off_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["notes"] = notes_schema();
  return obj(std::move(properties), {});
}

ordered_json play_schema(const params::Zl58Params&) {
  ordered_json seconds = of_type("number");
  // Both bounds are inclusive, and as the type is "number", fractions such as 0.25 are valid.
  seconds["minimum"] = 0.01;
  seconds["maximum"] = 30;
  ordered_json properties = ordered_json::object();
  properties["notes"] = notes_schema();
  properties["seconds"] = std::move(seconds);
  return obj(std::move(properties), {"notes", "seconds"});
}

ordered_json midi_learn_schema(const params::Zl58Params& params) {
  ordered_json properties = ordered_json::object();
  properties["control"] = param_key(params);
  properties["cancel"] = of_type("boolean");
  // Channels count from 1 to 16 here, whereas the MIDI bytes carry them as 0 to 15; controller and
  // note numbers keep their MIDI range of 0 to 127.
  properties["channel"] = bounded("integer", 1, 16);
  properties["cc"] = bounded("integer", 0, 127);
  properties["note"] = bounded("integer", 0, 127);
  // The schema does not state which of these properties belong together, so even an empty object
  // gets no complaint from the property rules above.
  return obj(std::move(properties), {});
}

ordered_json midi_forget_schema(const params::Zl58Params& params) {
  ordered_json properties = ordered_json::object();
  properties["control"] = param_key(params);
  return obj(std::move(properties), {"control"});
}

ordered_json version_schema(const params::Zl58Params&) {
  ordered_json properties = ordered_json::object();
  properties["check"] = of_type("boolean");
  return obj(std::move(properties), {});
}

}  // namespace zl58_plugin::agent::tools
