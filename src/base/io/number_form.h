// The number form of drawing text: three decimals at most, never an exponent.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace base {

// A number written for SVG text: rounded to three decimals (halves away from
// zero), then the shortest fixed-point text that reads back as that value.
// Zero of either sign is "0"; there is no exponent, no trailing zero and no
// trailing point. NaN is written "NaN", the infinities "inf" and "-inf".
struct N {
  double value;
};

// Room for the longest text of any double.
inline constexpr std::size_t N_MAX_CHARS = 330;

// Writes the text of `n` at `out` (room for N_MAX_CHARS) and returns its end.
char* write(char* out, N n) noexcept;

std::string to_string(N n);

// A number written exactly: the shortest fixed-point text that reads back as
// the same double, with every digit it needs and never an exponent
// (0.1 + 0.2 is "0.30000000000000004", 2 is "2"). NaN and the infinities as
// for N.
struct Exact {
  double value;
};

char* write(char* out, Exact n) noexcept;

std::string to_string(Exact n);

}  // namespace base

// Written through fmt, a format's width, precision and other options are
// ignored: the number form is the only form.
template <>
struct fmt::formatter<base::N> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename Context>
  auto format(base::N n, Context& ctx) const {
    char text[base::N_MAX_CHARS];
    return std::copy(text, base::write(text, n), ctx.out());
  }
};

template <>
struct fmt::formatter<base::Exact> : fmt::formatter<base::N> {
  template <typename Context>
  auto format(base::Exact n, Context& ctx) const {
    char text[base::N_MAX_CHARS];
    return std::copy(text, base::write(text, n), ctx.out());
  }
};
