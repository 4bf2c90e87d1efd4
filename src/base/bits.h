// A number's bits, for caches and skips that must hold only when a value is
// exactly the same: signed zeros differ and a NaN equals itself.
#pragma once

#include <bit>
#include <cstdint>

namespace base {

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

template <class T>
bool same_bits(T a, T b) {
  return bits(a) == bits(b);
}

}  // namespace base
