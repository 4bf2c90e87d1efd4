// The agent tools' JSON input schemas: what an MCP client is told each tool
// takes. Every schema is built afresh as an ordered JSON object whose keys
// stand in a fixed order; bounds are JSON integers unless written with a
// fraction. The methods check their arguments again themselves: a schema
// guides the client, it is not the only guard.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::tools {

// ---- building blocks

// {"type": "object", "properties", "required" (even when empty),
// "additionalProperties": false}.
nlohmann::ordered_json obj(nlohmann::ordered_json properties, const std::vector<std::string_view>& required);
// A tool that takes no arguments.
nlohmann::ordered_json none();
// A tool that takes one preset's "name".
nlohmann::ordered_json name_only();
// One parameter key: an id, label or host name, with the 50 ids as examples.
nlohmann::ordered_json param_key(const params::Zl58Params& params);
// A list of MIDI note numbers or names.
nlohmann::ordered_json notes_schema();
// The 50 parameter ids in table order, each with the schema of its value
// (values::Entry::schema).
nlohmann::ordered_json parameter_properties(const params::Zl58Params& params);
// zl58_set's: "values" maps ids (or labels) to values, "mode" among them.
nlohmann::ordered_json set_schema(const params::Zl58Params& params);

// ---- the other instance tools (and zl58_select), one builder each, all of
// the table's builder signature

nlohmann::ordered_json select_schema(const params::Zl58Params& params);
nlohmann::ordered_json get_schema(const params::Zl58Params& params);
nlohmann::ordered_json reset_schema(const params::Zl58Params& params);
nlohmann::ordered_json presets_schema(const params::Zl58Params& params);
nlohmann::ordered_json preset_step_schema(const params::Zl58Params& params);
nlohmann::ordered_json preset_save_schema(const params::Zl58Params& params);
nlohmann::ordered_json preset_rename_schema(const params::Zl58Params& params);
nlohmann::ordered_json preset_tags_schema(const params::Zl58Params& params);
nlohmann::ordered_json preset_favorite_schema(const params::Zl58Params& params);
nlohmann::ordered_json settings_set_schema(const params::Zl58Params& params);
nlohmann::ordered_json view_schema(const params::Zl58Params& params);
nlohmann::ordered_json note_on_schema(const params::Zl58Params& params);
nlohmann::ordered_json note_off_schema(const params::Zl58Params& params);
nlohmann::ordered_json play_schema(const params::Zl58Params& params);
nlohmann::ordered_json midi_learn_schema(const params::Zl58Params& params);
nlohmann::ordered_json midi_forget_schema(const params::Zl58Params& params);
nlohmann::ordered_json version_schema(const params::Zl58Params& params);

}  // namespace zl58_plugin::agent::tools
