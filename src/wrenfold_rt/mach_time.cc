/*
 * Converts nanoseconds to timebase ticks in integer arithmetic, rounding down, and clamps where a
 * result would overflow. The 32-bit and deadline forms both build on ticks.
 */
#include "wrenfold_rt/mach_time.h"

#include <limits>

namespace wrenfold_rt::mach_time {

std::uint64_t ticks(std::chrono::nanoseconds duration, std::uint32_t numer, std::uint32_t denom) {
  if (duration.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(duration.count());
  // ns = whole × numer + rest, so ns × denom ÷ numer = whole × denom +
  // rest × denom ÷ numer exactly; rest × denom fits in 64 bits.
  const std::uint64_t whole = ns / numer;
  // At 125/3, 42 ns gives whole 0 and rest 42, so 126 / 125 is 1 tick; 41 ns gives 0.
  const std::uint64_t rest = ns % numer;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // Dividing MAX tests the product before it can wrap, and the zero check protects that division.
  if (denom != 0 && whole > MAX / denom) return MAX;
  const std::uint64_t high = whole * denom;
  const std::uint64_t low = rest * denom / numer;
  return high > MAX - low ? MAX : high + low;
}

std::uint32_t ticks32(std::chrono::nanoseconds duration, std::uint32_t numer, std::uint32_t denom) {
  const std::uint64_t t = ticks(duration, numer, denom);
  return t > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(t);
}

std::uint64_t deadline(std::uint64_t start, std::chrono::nanoseconds duration, std::uint32_t numer,
                       std::uint32_t denom) {
  const std::uint64_t t = ticks(duration, numer, denom);
  // Comparing against MAX - t avoids forming a sum that could already have wrapped.
  return start > std::numeric_limits<std::uint64_t>::max() - t ? std::numeric_limits<std::uint64_t>::max()
                                                               : start + t;
}

}  // namespace wrenfold_rt::mach_time
