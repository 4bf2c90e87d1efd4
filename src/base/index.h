// The one way a floating-point value becomes an index.
#pragma once

#include <cstddef>
#include <cstdint>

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

// `first` moved `steps` places towards 0 (away from it for a negative
// count), held within 0..=last: a list's first shown row after the wheel.
constexpr std::size_t shifted_back(std::size_t first, std::int64_t steps, std::size_t last) noexcept {
  first = first < last ? first : last;
  if (steps >= 0) {
    const auto up = static_cast<std::uint64_t>(steps);
    return up >= first ? 0 : first - static_cast<std::size_t>(up);
  }
  // Negated in unsigned arithmetic, so that the most negative count is one too.
  const std::uint64_t down = std::uint64_t{0} - static_cast<std::uint64_t>(steps);
  return down >= last - first ? last : first + static_cast<std::size_t>(down);
}

}  // namespace base
