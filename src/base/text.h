// Small text helpers for reading system files and lists.
#pragma once

#include <charconv>
#include <cstddef>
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

// Whether `a` and `b` are equal once ASCII letters are folded to one case.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
