// Half-band stages of several voices side by side, one voice a lane: the
// windows of a stage kept in rows of lanes, and the pushes of Halfband and
// HalfbandUp for a block of lanes, with the same operations in the same
// order, so that each lane gives what its voice's own stage gives, bit for
// bit. For the callers' lane code (inlined into functions built for the
// width's instruction set).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "zl58/lanes.h"

namespace zl58::resample {

// Rows of lanes: row r, lane l at [r][l].
template <std::size_t ROWS>
using LaneRows = std::array<std::array<double, lanes::MAX>, ROWS>;

// Lanes at .. at+W-1 of a row.
template <std::size_t W>
[[gnu::always_inline]] inline lanes::D<W> lanes_of(const std::array<double, lanes::MAX>& row, std::size_t at) {
  lanes::D<W> d;
  std::memcpy(&d.v, row.data() + at, sizeof d.v);
  return d;
}

template <std::size_t W>
[[gnu::always_inline]] inline void set_lanes(std::array<double, lanes::MAX>& row, std::size_t at,
                                             const lanes::D<W>& d) {
  // A store of doubles, not of bytes: it leaves the ring's positions where
  // they are in registers.
  *reinterpret_cast<typename lanes::Vectors<W>::Loose*>(row.data() + at) = d.v;
}

// One stage's windows of N samples in lanes (mirrored, as in the stage),
// and where each block of lanes is in them.
template <std::size_t N>
struct LaneRing {
  LaneRows<2 * N> rows;
  std::array<std::size_t, lanes::MAX> position{};  // per block
  std::array<bool, lanes::MAX> phase{};            // per block (Halfband only)

  // Silence in every lane.
  LaneRing() : rows{} {}
  // Rows left undefined, for an owner that takes or silences every lane it
  // reads before reading it: clearing them all where a group is made for a
  // few pushes costs more than the pushes.
  struct Undefined {};
  explicit LaneRing(Undefined) {}

  // Lane `lane` continues from `window` (oldest first), its block at
  // position 0. Only the first N rows: a push at position i writes row
  // i + N before any window reads it (the window after it is rows i + 1 ..
  // i + N), so the mirror is the pushes' own.
  void take(std::size_t lane, const std::array<double, N>& window) {
    for (std::size_t i = 0; i < N; ++i) rows[i][lane] = window[i];
  }
  // Silence in lanes `from` .. `to` - 1 (before pushes from position 0, as
  // take).
  void silence(std::size_t from, std::size_t to) {
    if (from >= to) return;
    for (std::size_t i = 0; i < N; ++i) std::fill(rows[i].data() + from, rows[i].data() + to, 0.0);
  }
  // Lane `lane`'s window, oldest first, its block at `block`.
  std::array<double, N> window(std::size_t lane, std::size_t block) const {
    std::array<double, N> w;
    for (std::size_t i = 0; i < N; ++i) w[i] = rows[position[block] + i][lane];
    return w;
  }
};

// Tap k of `c` in every lane: a value broadcast, or a row of lanes that
// holds it (read straight into the product).
template <std::size_t W, std::size_t N>
[[gnu::always_inline]] inline lanes::D<W> tap(const std::array<double, N>& c, std::size_t k) {
  return lanes::D<W>(c[k]);
}
template <std::size_t W, std::size_t N>
[[gnu::always_inline]] inline lanes::D<W> tap(const LaneRows<N>& c, std::size_t k) {
  return lanes_of<W>(c[k], 0);
}

// The push of `x` into the W lanes from `at` of a stage's rows at position
// `p`, which moves on.
template <std::size_t W, std::size_t N>
[[gnu::always_inline]] inline void push_window_at(LaneRing<N>& r, std::size_t& p, std::size_t at,
                                                  const lanes::D<W>& x) {
  set_lanes<W>(r.rows[p], at, x);
  set_lanes<W>(r.rows[p + N], at, x);
  p = p == N - 1 ? 0 : p + 1;
}

namespace detail {
// Halfband<N>'s output for the W lanes from `at` of the window at position
// `p`, taps `c` (either form of tap); with NEWEST, the window's newest
// sample is `newest`, not read back from its row.
template <bool NEWEST, std::size_t W, std::size_t N, class C>
[[gnu::always_inline]] inline lanes::D<W> filtered(const LaneRing<N>& r, std::size_t p, std::size_t at,
                                                   const C& c, const lanes::D<W>& newest) {
  constexpr std::size_t M = (N - 1) / 2;
  // (Window sample k at a constant distance from its first.)
  const double* w = r.rows[p].data() + at;
  lanes::D<W> y = tap<W>(c, M) * lanes::segment<W>(w + M * lanes::MAX);
#pragma GCC unroll 21
  for (std::size_t k = 0; k < M; k += 2) {
    const lanes::D<W> late = NEWEST && k == 0 ? newest : lanes::segment<W>(w + (N - 1 - k) * lanes::MAX);
    y += tap<W>(c, k) * (lanes::segment<W>(w + k * lanes::MAX) + late);
  }
  return y;
}

// HalfbandUp<2L - 1>::push (see push_up_at); with NEWEST, the window's
// newest sample, `x`, is taken as given rather than read back.
template <bool NEWEST, std::size_t W, std::size_t L, class C>
[[gnu::always_inline]] inline void push_up(LaneRing<L>& r, std::size_t& p, std::size_t at,
                                           const lanes::D<W>& x, const C& c, lanes::D<W>& y0,
                                           lanes::D<W>& middle) {
  push_window_at<W>(r, p, at, x);
  // (Window sample k at a constant distance from its first, as in
  // push_down_at.)
  const double* w = r.rows[p].data() + at;
  y0 = lanes::D<W>(0.0);
#pragma GCC unroll 20
  for (std::size_t k = 0; k < L / 2; ++k) {
    const lanes::D<W> late = NEWEST && k == 0 ? x : lanes::segment<W>(w + (L - 1 - k) * lanes::MAX);
    y0 += tap<W>(c, k) * (lanes::segment<W>(w + k * lanes::MAX) + late);
  }
  middle = lanes::segment<W>(w + L / 2 * lanes::MAX);
}

// Halfband<N>::push (see push_down_at), NEWEST as for filtered.
template <bool NEWEST, std::size_t W, std::size_t N, class C>
[[gnu::always_inline]] inline bool push_down(LaneRing<N>& r, std::size_t& p, bool& phase, std::size_t at,
                                             const lanes::D<W>& x, const C& c, lanes::D<W>& y) {
  push_window_at<W>(r, p, at, x);
  phase = !phase;
  if (phase) return false;
  y = filtered<NEWEST, W>(r, p, at, c, x);
  return true;
}
}  // namespace detail

// Halfband<N>'s output for the W lanes from `at` of the window at position
// `p`, taps `c` (either form of tap).
template <std::size_t W, std::size_t N, class C>
[[gnu::always_inline]] inline lanes::D<W> filtered_at(const LaneRing<N>& r, std::size_t p, std::size_t at,
                                                      const C& c) {
  return detail::filtered<false, W>(r, p, at, c, lanes::D<W>());
}

// HalfbandUp<2L - 1>::push for the W lanes from `at`, their block's
// position `p` (the ring's, or a caller's copy kept in registers over
// several pushes), taps `c` (either form of tap): the filtered sample into
// `y0`, the passed-through one into `middle`.
template <std::size_t W, std::size_t L, class C>
[[gnu::always_inline]] inline void push_up_at(LaneRing<L>& r, std::size_t& p, std::size_t at,
                                              const lanes::D<W>& x, const C& c, lanes::D<W>& y0,
                                              lanes::D<W>& middle) {
  detail::push_up<false, W>(r, p, at, x, c, y0, middle);
}

// The same with the newest sample taken from `x` where the sums read it:
// read back from the row just written, it waited on the store, a delay on
// the chain of each sample (the same values, so the same bits).
template <std::size_t W, std::size_t L, class C>
[[gnu::always_inline]] inline void push_up_kept_at(LaneRing<L>& r, std::size_t& p, std::size_t at,
                                                   const lanes::D<W>& x, const C& c, lanes::D<W>& y0,
                                                   lanes::D<W>& middle) {
  detail::push_up<true, W>(r, p, at, x, c, y0, middle);
}

// The same for block `block` of W lanes.
template <std::size_t W, std::size_t L, class C>
[[gnu::always_inline]] inline void push_up(LaneRing<L>& r, std::size_t block, const lanes::D<W>& x, const C& c,
                                           lanes::D<W>& y0, lanes::D<W>& middle) {
  push_up_at<W>(r, r.position[block], block * W, x, c, y0, middle);
}

// Halfband<N>::push for the W lanes from `at`, their block's position `p`
// and phase `phase` (the ring's, or a caller's copies kept in registers over
// several pushes), taps `c` (either form of tap): false where the stage
// gives no output.
template <std::size_t W, std::size_t N, class C>
[[gnu::always_inline]] inline bool push_down_at(LaneRing<N>& r, std::size_t& p, bool& phase, std::size_t at,
                                                const lanes::D<W>& x, const C& c, lanes::D<W>& y) {
  return detail::push_down<false, W>(r, p, phase, at, x, c, y);
}

// The same with the newest sample taken from `x` (as push_up_kept_at).
template <std::size_t W, std::size_t N, class C>
[[gnu::always_inline]] inline bool push_down_kept_at(LaneRing<N>& r, std::size_t& p, bool& phase,
                                                     std::size_t at, const lanes::D<W>& x, const C& c,
                                                     lanes::D<W>& y) {
  return detail::push_down<true, W>(r, p, phase, at, x, c, y);
}

// Halfband<N>::push for block `block` of W lanes: false where the stage
// gives no output (every lane of a block shares the phase).
template <std::size_t W, std::size_t N>
[[gnu::always_inline]] inline bool push_down(LaneRing<N>& r, std::size_t block, const lanes::D<W>& x,
                                             const std::array<double, N>& c, lanes::D<W>& y) {
  return push_down_at<W>(r, r.position[block], r.phase[block], block * W, x, c, y);
}

}  // namespace zl58::resample
