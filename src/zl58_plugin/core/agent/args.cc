/*
 * Reads single members out of a call's arguments and turns bad ones into INVALID_PARAMS errors
 * that name the key. The other readers go through given, so the rule for missing and null members
 * lives in one place. They then check the JSON type strictly, without converting.
 */
#include "zl58_plugin/core/agent/args.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace zl58_plugin::agent {

using nlohmann::ordered_json;

const ordered_json* given(const ordered_json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  if (found == arguments.end() || found->is_null()) return nullptr;
  // Points into `arguments`, so it is valid only while that object lives unchanged; arg returns a
  // copy instead.
  return &*found;
}

std::optional<ordered_json> arg(const ordered_json& arguments, std::string_view key) {
  const ordered_json* value = given(arguments, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

base::expected<std::string, ApiError> text_arg(const ordered_json& arguments, std::string_view key) {
  const ordered_json* value = given(arguments, key);
  if (value == nullptr) return tl::unexpected(ApiError::params(fmt::format("`{}` is required", key)));
  if (!value->is_string()) return tl::unexpected(ApiError::params(fmt::format("`{}` must be a string", key)));
  return value->get<std::string>();
}

base::expected<bool, ApiError> flag_arg(const ordered_json& arguments, std::string_view key, bool fallback) {
  const ordered_json* value = given(arguments, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return tl::unexpected(ApiError::params(fmt::format("`{}` must be true or false", key)));
  return value->get<bool>();
}

}  // namespace zl58_plugin::agent
