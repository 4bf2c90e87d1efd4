// The one way a floating-point value becomes an index.
#pragma once

#include <cstddef>

namespace base {

// Saturating conversion of `x` to an index in 0..=last: NaN and negative
// values give 0, values beyond `last` (including +inf) give `last`; in range,
// the fraction is dropped.
constexpr std::size_t saturating_index(double x, std::size_t last) noexcept {
  if (!(x > 0.0)) return 0;  // also catches NaN
  if (x >= static_cast<double>(last)) return last;
  // Here 0 < x < last: for the usual small `last` the signed conversion is
  // exact and one instruction, without the unsigned one's range test.
  if (last <= (std::size_t{1} << 53)) return static_cast<std::size_t>(static_cast<long long>(x));
  return static_cast<std::size_t>(x);
}

}  // namespace base
