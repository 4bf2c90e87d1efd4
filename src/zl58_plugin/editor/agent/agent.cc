/*
 * Handles names that agents send: it builds the error for an unknown parameter and reads the text
 * that chooses what moves the MOD wheel, with no state kept between calls.
 */
#include "zl58_plugin/editor/agent/agent.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/values.h"

namespace zl58_plugin::editor::agent {

using nlohmann::ordered_json;

ApiError unknown(std::string_view name, const std::vector<zl58_plugin::agent::values::Entry>& entries) {
  ordered_json ids = ordered_json::array();
  for (const zl58_plugin::agent::values::Entry& entry : entries) ids.push_back(entry.id);
  return ApiError::params(fmt::format("no parameter `{}`", name)).with_data(ordered_json{{"ids", std::move(ids)}});
}

base::expected<midi::mod_wheel::Source, ApiError> wheel_source(std::string_view text) {
  std::string words(text);
  // Works on a copy, since the error below quotes the text as it was given. With underscores
  // turned into spaces, one spelling of each name covers both forms. The view w points into this
  // copy, which must therefore outlive it.
  std::replace(words.begin(), words.end(), '_', ' ');
  std::string_view w = base::unicode::trim(words);
  if (w == "CHANNEL PRESSURE" || w == "CHANNEL AFTERTOUCH") return midi::mod_wheel::Source::channel_aftertouch();
  if (w == "POLYPHONIC PRESSURE" || w == "POLY AFTERTOUCH" || w == "POLYPHONIC AFTERTOUCH")
    return midi::mod_wheel::Source::poly_aftertouch();
  // The prefix is optional: "CC_64" has become "CC 64" and leaves "64", while a bare "74" passes
  // through unchanged.
  if (w.size() >= 2 && w.starts_with("CC")) w = base::unicode::trim(w.substr(2));

  const auto unreadable = [&] {
    return tl::unexpected(ApiError::params(fmt::format(
        "`mod_wheel_source` is CC 0 to 127, CHANNEL AFTERTOUCH or POLYPHONIC AFTERTOUCH, not {}", text)));
  };
  // Leading zeros are fine; a number too long for any integer is as
  // unreadable as one past 127.
  const std::optional<unsigned long long> number = base::parse_decimal<unsigned long long>(w);
  // The range is checked before the number is narrowed to eight bits; otherwise 300 would become
  // controller 44.
  if (!number || *number > 127) return unreadable();
  const auto controller = static_cast<unsigned>(*number);
  if (const auto why = midi::mod_wheel::Source::refused(controller))
    return tl::unexpected(
        ApiError::refused(fmt::format("CC {} is {}, which cannot move the MOD wheel", controller, *why)));
  return midi::mod_wheel::Source::controller(static_cast<std::uint8_t>(controller));
}

}  // namespace zl58_plugin::editor::agent
