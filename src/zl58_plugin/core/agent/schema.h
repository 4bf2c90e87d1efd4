// Building blocks of the agent tools' JSON input schemas, shared by the
// instance tools' schemas and the offline tools' schemas. Objects are
// ordered JSON: keys stand in the order they are set, which is the order an
// MCP client reads.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::schema {

// A tool's schema: {"type": "object", "properties", "required" (present
// even when empty), "additionalProperties": false}.
nlohmann::ordered_json obj(nlohmann::ordered_json properties, const std::vector<std::string_view>& required);

// The 50 agent-visible parameter ids in table order, each with the schema
// of its value (values::Entry::schema).
nlohmann::ordered_json parameter_properties(const params::Zl58Params& params);

// {"type": type}.
nlohmann::ordered_json of_type(std::string_view type);
// {"type": type, "description": description}.
nlohmann::ordered_json described(std::string_view type, std::string_view description);
// {"type": "string", "enum": words} with the description when there is one.
nlohmann::ordered_json one_of(const std::vector<std::string_view>& words, std::string_view description = {});
// {"type": "array", "items": items}.
nlohmann::ordered_json array_of(nlohmann::ordered_json items);
// {"type": "array", "minItems", "maxItems", "description", "items"}.
nlohmann::ordered_json list_of(int min_items, int max_items, std::string_view description, nlohmann::ordered_json items);

// The words of the instance's settings that the settings and render tools
// take.
inline const std::vector<std::string_view> CALIBRATIONS = {"DRAWN", "MEASURED", "MEASURED, PERFECT TUNING"};
inline const std::vector<std::string_view> VCO_FREQUENCY_LAWS = {"EVEN", "ANALOG"};
inline const std::vector<std::string_view> LFO_RANGES = {"DRAWN", "REFERENCE"};

}  // namespace zl58_plugin::agent::schema
