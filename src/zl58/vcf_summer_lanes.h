// The filter's control-voltage summer and its converter's table lane by
// lane, for the lane code of the voices' control steps (built into each
// width's function: everything here is inlined).
#pragma once

#include <array>
#include <cstddef>

#include "zl58/lanes.h"
#include "zl58/tables_vcf.h"
#include "zl58/vcf.h"

namespace zl58::vcf::lanes_of {

using lanes::D;
using lanes::Mask;

using lanes::column_at;

// a > b ? a : b (GREATER) or a < b ? a : b lane by lane (x86's max and
// min: b where either is NaN or they are equal), one instruction where the
// width has it (eight lanes run in code built for AVX-512, four in code
// for AVX2), where a comparison into a mask and a blend took three or two.
template <bool GREATER, std::size_t N>
[[gnu::always_inline]] inline D<N> extreme_of(const D<N>& a, const D<N>& b) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (N == 8 || N == 4) {
    typename D<N>::V r;
    if constexpr (GREATER) {
      asm("vmaxpd %2, %1, %0" : "=v"(r) : "v"(a.v), "v"(b.v));
    } else {
      asm("vminpd %2, %1, %0" : "=v"(r) : "v"(a.v), "v"(b.v));
    }
    return D<N>(r);
  }
#endif
  return lanes::select(GREATER ? b < a : a < b, a, b);
}
template <std::size_t N>
[[gnu::always_inline]] inline D<N> greater_of(const D<N>& a, const D<N>& b) {
  return extreme_of<true>(a, b);
}
template <std::size_t N>
[[gnu::always_inline]] inline D<N> lesser_of(const D<N>& a, const D<N>& b) {
  return extreme_of<false>(a, b);
}

// lanes::positions(x, top, last_row) for last_row > 0, its clamps as max
// and min: clamp(x, 0, top) is max(0, min(top, x)) (x where NaN), and
// the row's bound min(last_row, clamped) (clamped where NaN).
template <std::size_t N>
[[gnu::always_inline]] inline lanes::Positions<N> bounded_positions(const D<N>& x, double top,
                                                                    std::size_t last_row) {
  const D<N> clamped = greater_of(D<N>(0.0), lesser_of(D<N>(top), x));
  const std::array<std::int32_t, N> row =
      lanes::whole(lesser_of(D<N>(static_cast<double>(last_row)), clamped));
  return {row, clamped - D<N>::from([&](std::size_t n) { return static_cast<double>(row[n]); })};
}

// converter_node(u, column) lane by lane.
template <std::size_t N>
[[gnu::always_inline]] inline D<N> converter_at(const D<N>& u, std::size_t column) {
  constexpr std::size_t last = tables_vcf::VCONV.size() - 1;
  return column_at(tables_vcf::VCONV, bounded_positions((u + 6.0) / 0.01, last, last - 1), column);
}

// Summer::cv_equivalent_from lane by lane: `most` passes, lane n taking
// the first `iterations[n]` of them (or, where EVERY, all of them); the
// summer's fields a lane each.
template <std::size_t N>
struct SummerLanes {
  D<N> frequency, modulation, in1, in2, modulation_r;
};
template <std::size_t N>
struct SummedLanes {
  D<N> cv, node;
};
template <std::size_t N, bool EVERY>
[[gnu::always_inline]] inline SummedLanes<N> summer_passes(const SummerLanes<N>& s, const D<N>& node,
                                                           const D<N>& iterations, std::size_t most) {
  const D<N> f = greater_of(D<N>(0.0), lesser_of(D<N>(1.0), s.frequency));
  const D<N> pot = 15.0 * f;
  const D<N> pot_r = 150000.0 + 50000.0 * f * (1.0 - f);
  const D<N> mod_r = 150000.0 + s.modulation_r;
  D<N> e = node;
  D<N> r = 0.0;
  for (std::size_t i = 0; i < most; ++i) {
    const D<N> u = e + 100000.0 * ((s.modulation - e) / mod_r + (s.in1 - e) / 100000.0 + (s.in2 - e) / 100000.0 +
                                   (pot - e) / pot_r + e / 100000.0 + 2.0 * e / 150000.0);
    if constexpr (EVERY) {
      r = u;
      e = converter_at(u, VCONV_NODE);
    } else {
      const Mask<N> going = D<N>(static_cast<double>(i)) < iterations;
      r = lanes::select(going, u, r);
      e = lanes::select(going, converter_at(u, VCONV_NODE), e);
    }
  }
  return {r, e};
}
template <std::size_t N>
[[gnu::always_inline]] inline SummedLanes<N> cv_equivalent_from(const SummerLanes<N>& s, const D<N>& node,
                                                                const D<N>& iterations, std::size_t most) {
  return summer_passes<N, false>(s, node, iterations, most);
}
// The same where every lane takes all `passes`.
template <std::size_t N>
[[gnu::always_inline]] inline SummedLanes<N> cv_equivalent_from(const SummerLanes<N>& s, const D<N>& node,
                                                                std::size_t passes) {
  return summer_passes<N, true>(s, node, D<N>(), passes);
}

}  // namespace zl58::vcf::lanes_of
