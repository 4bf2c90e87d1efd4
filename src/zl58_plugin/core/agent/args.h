// Readers of an agent call's arguments (a JSON object of named values),
// shared by the agent server program's tools and an instance's methods. A
// member given as JSON null counts as not given, as does every member of
// arguments that are not an object.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"

#include "zl58_plugin/core/agent/agent.h"

namespace zl58_plugin::agent {

// The member `key` of `arguments`, or nullptr when it is not given.
const nlohmann::ordered_json* given(const nlohmann::ordered_json& arguments, std::string_view key);

// The member `key` of `arguments` as a value, or none when it is not given.
std::optional<nlohmann::ordered_json> arg(const nlohmann::ordered_json& arguments, std::string_view key);

// A required text argument, exactly as sent (not trimmed). Not given:
// INVALID_PARAMS "`key` is required"; not a string: "`key` must be a string".
base::expected<std::string, ApiError> text_arg(const nlohmann::ordered_json& arguments, std::string_view key);

// An optional true/false argument: `fallback` when not given, else the
// JSON boolean's value; anything else is INVALID_PARAMS "`key` must be true
// or false".
base::expected<bool, ApiError> flag_arg(const nlohmann::ordered_json& arguments, std::string_view key,
                                      bool fallback = false);

}  // namespace zl58_plugin::agent
