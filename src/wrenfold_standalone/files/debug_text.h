// Debug renderings of the runtime's records for diagnostics: the record's
// name and each field in declaration order, as in
// `DeviceId { name: "USB Audio", input_channels: 2, output_channels: 2 }`.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace wrenfold_standalone::debug_text {

// Declared together so that each may render the others inside it.
template <typename T>
void value(std::string& out, const std::optional<T>& maybe);
template <typename T>
void value(std::string& out, const std::vector<T>& items);
template <typename T, std::size_t N>
void value(std::string& out, const std::array<T, N>& items);

inline void value(std::string& out, std::string_view text) {
  fmt::format_to(std::back_inserter(out), "{:?}", text);
}
inline void value(std::string& out, const std::string& text) { value(out, std::string_view(text)); }
inline void value(std::string& out, bool flag) { out += flag ? "true" : "false"; }

template <typename T>
  requires(std::integral<T> || std::floating_point<T>) && (!std::same_as<T, bool>)
void value(std::string& out, T number) {
  fmt::format_to(std::back_inserter(out), "{}", +number);  // + shows 8-bit numbers as numbers
}

// Records and enumerations with a formatter of their own.
template <typename T>
  requires std::is_class_v<T> || std::is_enum_v<T>
void value(std::string& out, const T& record) {
  fmt::format_to(std::back_inserter(out), "{}", record);
}

template <typename T>
void value(std::string& out, const std::optional<T>& maybe) {
  if (!maybe) {
    out += "None";
    return;
  }
  out += "Some(";
  value(out, *maybe);
  out += ')';
}

template <typename Range>
void list(std::string& out, const Range& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    value(out, item);
  }
  out += ']';
}

template <typename T>
void value(std::string& out, const std::vector<T>& items) {
  list(out, items);
}
template <typename T, std::size_t N>
void value(std::string& out, const std::array<T, N>& items) {
  list(out, items);
}

// Writes `Name { a: …, b: … }` one field at a time.
class Fields {
 public:
  Fields(std::string& out, std::string_view record) : out_(out) { out_.append(record); }
  template <typename T>
  Fields& operator()(std::string_view field, const T& v) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_.append(field);
    out_ += ": ";
    value(out_, v);
    return *this;
  }
  ~Fields() { out_ += first_ ? "" : " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Base of the formatters of records that have a `debug_append(out, record)`.
template <typename T>
struct RecordFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const T& record, fmt::format_context& ctx) const {
    std::string text;
    debug_append(text, record);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

}  // namespace wrenfold_standalone::debug_text
