/*
 * Builds JSON Schema fragments as ordered JSON values. Apart from the table of parameters, each
 * builder starts from the one-key object of `of_type` and adds to it, so "type" comes first;
 * results nest by being moved into a parent.
 */
#include "zl58_plugin/core/agent/schema.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "zl58_plugin/core/agent/values.h"

namespace zl58_plugin::agent::schema {

using nlohmann::ordered_json;

ordered_json obj(ordered_json properties, const std::vector<std::string_view>& required) {
  ordered_json out = of_type("object");
  out["properties"] = std::move(properties);
  // Set before the loop, which with no names would never create the key.
  out["required"] = ordered_json::array();
  // Each name must also be in `properties`: with other keys refused below, no input could satisfy
  // it otherwise.
  for (const std::string_view name : required) out["required"].push_back(name);
  out["additionalProperties"] = false;
  return out;
}

ordered_json parameter_properties(const params::Zl58Params& params) {
  ordered_json out = ordered_json::object();
  // A repeated id would overwrite the earlier schema but keep its place.
  for (const values::Entry& entry : values::table(params)) out[std::string(entry.id)] = entry.schema();
  return out;
}

ordered_json of_type(std::string_view type) {
  ordered_json out = ordered_json::object();
  out["type"] = type;
  return out;
}

ordered_json described(std::string_view type, std::string_view description) {
  ordered_json out = of_type(type);
  out["description"] = description;
  return out;
}

ordered_json one_of(const std::vector<std::string_view>& words, std::string_view description) {
  ordered_json out = of_type("string");
  out["enum"] = words;
  if (!description.empty()) out["description"] = description;
  return out;
}

ordered_json array_of(ordered_json items) {
  ordered_json out = of_type("array");
  out["items"] = std::move(items);
  return out;
}

ordered_json list_of(int min_items, int max_items, std::string_view description, ordered_json items) {
  ordered_json out = of_type("array");
  // Equal bounds fix the length: 2 and 2 admit only pairs.
  out["minItems"] = min_items;
  out["maxItems"] = max_items;
  out["description"] = description;
  out["items"] = std::move(items);
  return out;
}

}  // namespace zl58_plugin::agent::schema
