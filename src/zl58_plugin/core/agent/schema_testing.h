// For tests of the agent tools' schemas.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zl58_plugin::agent::schema::testing {

// An ordered object's keys in their order.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace zl58_plugin::agent::schema::testing
