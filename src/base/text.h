// Small text helpers for reading system files and lists.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace base {

// `text` without leading and trailing ASCII white space (space, tab, line
// feed, carriage return, vertical tab, form feed).
constexpr std::string_view trim(std::string_view text) noexcept {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// The unsigned decimal number that makes up the whole of `text` (one leading
// plus sign allowed, nothing else around the digits), or none when `text` is
// not such a number or does not fit in T.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) noexcept {
  static_assert(std::is_unsigned_v<T>);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace base
