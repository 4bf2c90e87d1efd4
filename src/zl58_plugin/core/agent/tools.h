// The agent tools' JSON input schemas: what an MCP client is told each tool
// takes. Every schema is built afresh as an ordered JSON object whose keys
// stand in a fixed order; bounds are JSON integers unless written with a
// fraction. The methods check their arguments again themselves: a schema
// guides the client, it is not the only guard.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zl58_plugin/core/agent/schema.h"

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::tools {

// ---- the table

// Builds a tool's input schema; schemas that list parameters take them from
// the given set (its kinds, ranges and position names, not its values).
using SchemaBuilder = nlohmann::ordered_json (*)(const params::Zl58Params& params);

// One agent tool.
struct AgentTool {
  std::string_view name;         // the MCP tool name the client calls
  std::string_view method;       // the JSON-RPC method that carries it out
  std::string_view description;  // what the AI client is told
  SchemaBuilder schema = nullptr;
  bool read_only = false;           // changes nothing of the instrument or the user's data
  bool destructive = false;         // may delete or overwrite presets or assignments
  bool served_by_instance = false;  // else the agent server program carries it out
  bool open_world = false;          // may reach beyond this computer (the releases service)
};

// The 35 tools in listing order.
std::span<const AgentTool> tools();
// The tool of exactly this name (no trimming, letter case counts).
std::optional<AgentTool> find(std::string_view name);
// The MCP tools/list array: per tool "name", "description", "inputSchema"
// and "annotations" (readOnlyHint, destructiveHint, openWorldHint).
nlohmann::ordered_json list(const params::Zl58Params& params);
// The methods an instance's endpoint serves, in table order; it refuses
// every other method.
std::vector<std::string_view> instance_methods();

// ---- building blocks

using schema::obj;
using schema::parameter_properties;
// A tool that takes no arguments.
nlohmann::ordered_json none();
// A tool that takes one preset's "name".
nlohmann::ordered_json name_only();
// One parameter key: an id, label or host name, with the 50 ids as examples.
nlohmann::ordered_json param_key(const params::Zl58Params& params);
// A list of MIDI note numbers or names.
nlohmann::ordered_json notes_schema();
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
