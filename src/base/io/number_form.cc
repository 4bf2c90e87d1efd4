#include "base/io/number_form.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace base {

char* write(char* out, N n) noexcept {
  const double v = n.value;
  if (std::isnan(v)) return std::copy_n("NaN", 3, out);
  if (std::isinf(v)) return v > 0 ? std::copy_n("inf", 3, out) : std::copy_n("-inf", 4, out);
  double scaled = v * 1000.0;
  // A value so large that the product overflows has no fraction left to round.
  double rounded = std::isfinite(scaled) ? std::round(scaled) / 1000.0 : v;
  if (rounded == 0.0) {
    *out = '0';
    return out + 1;
  }
  // Fixed-point shortest round trip: for a multiple of 1/1000 it never needs
  // more than three decimals.
  return std::to_chars(out, out + N_MAX_CHARS, rounded, std::chars_format::fixed).ptr;
}

std::string to_string(N n) {
  char text[N_MAX_CHARS];
  return std::string(text, write(text, n));
}

char* write(char* out, Exact n) noexcept {
  const double v = n.value;
  if (std::isnan(v)) return std::copy_n("NaN", 3, out);
  if (std::isinf(v)) return v > 0 ? std::copy_n("inf", 3, out) : std::copy_n("-inf", 4, out);
  // The largest finite double takes 309 digits in fixed form: within N_MAX_CHARS.
  return std::to_chars(out, out + N_MAX_CHARS, v, std::chars_format::fixed).ptr;
}

std::string to_string(Exact n) {
  char text[N_MAX_CHARS];
  return std::string(text, write(text, n));
}

}  // namespace base
