// The oscillator's ramp step written once for any number type with
// lane-wise arithmetic: a double (Osc::tick_at) or one oscillator in each
// lane of a vector (zl58/vco_lanes.h). Each value is rounded as in the
// one-oscillator step, so both forms give the same bits.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

#include "zl58/elementary.h"
#include "zl58/lanes.h"
#include "zl58/lookup.h"
#include "zl58/tables_vco.h"

namespace zl58::vco::ramp {

// Pulse comparator: after a rising edge its offset jumps up, after a falling
// edge down, and it decays back with OFFSET_TAU; after OFFSET_FORGET without
// an edge it is taken as gone.
inline constexpr double RISE_OFFSET = 8.03400286741423;
inline constexpr double FALL_OFFSET = -21.691807742018423;
inline constexpr double OFFSET_TAU = 9.9e-6;
inline constexpr double OFFSET_FORGET = 1.98e-4;

// A comparator offset `offset` set at time `last_edge` (steps), decayed
// until time `t`, with steps of `dt` seconds.
[[gnu::always_inline]] inline double decayed(double offset, double t, double last_edge, double dt) {
  const double elapsed = std::max(t - last_edge, 0.0) * dt;
  return offset * elementary::exp(-elapsed / OFFSET_TAU);
}

// The falling edge: how far below the pulse-width level the comparator
// starts to look for it.
inline constexpr double FALL_MARGIN = 0.06;

// The fast path reuses its last exponential while the exponent moved less.
inline constexpr double CACHE_REACH = 0.02;

// The capacitor's own correction to ln I: a polynomial in v - 9, held
// beyond ±SHAPE_REACH.
inline constexpr double SHAPE[] = {2.5808701433852944e-4, -6.57231680697785e-5,  -2.0663478138408185e-5,
                                   8.031482475185689e-7,  1.2546938101581625e-7, -7.025393160543699e-8,
                                   -1.5872621516482976e-8};
inline constexpr double SHAPE_REACH = 6.5;

// The constants of the lanes' step, and SHAPE's coefficients, as whole
// rows of lanes read in place as operands, all from one base address. The
// rows are not const, so that the compiler cannot fold them back into
// constants it broadcasts once, spills and reloads, or broadcasts again at
// every step; constinit, so that they hold before any code runs.
// (Named by index: not every compiler takes a double as a template
// argument.)
enum Splat : std::size_t { ONE, EIGHT, NINE, ONE_TWENTY, REACH, MINUS_REACH, CACHE, FALL, FORGET, NOT_A_NUMBER };
inline constexpr double SPLATS[] = {1.0,         8.0,         9.0,           120.0, SHAPE_REACH, -SHAPE_REACH,
                                    CACHE_REACH, FALL_MARGIN, OFFSET_FORGET, std::numeric_limits<double>::quiet_NaN()};
static_assert(std::size(SPLATS) == NOT_A_NUMBER + 1);
struct SplatRows {
  alignas(64) double c[std::size(SPLATS) + std::size(SHAPE)][lanes::MAX];
};
constinit inline SplatRows SPLAT_ROWS = [] {
  SplatRows rows{};
  for (std::size_t i = 0; i < std::size(rows.c); ++i) {
    for (double& c : rows.c[i]) c = i < std::size(SPLATS) ? SPLATS[i] : SHAPE[i - std::size(SPLATS)];
  }
  return rows;
}();
// Constant SPLATS[C] as T: a double, or a vector of lanes.
template <Splat C>
[[gnu::always_inline]] inline double splat(double) {
  return SPLATS[C];
}
template <Splat C, std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> splat(const lanes::D<N>&) {
  return lanes::first_of<lanes::D<N>>(SPLAT_ROWS.c[C]);
}
// SHAPE[i] as T, alike.
[[gnu::always_inline]] inline double shape_coefficient(std::size_t i, double) { return SHAPE[i]; }
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> shape_coefficient(std::size_t i, const lanes::D<N>&) {
  return lanes::first_of<lanes::D<N>>(SPLAT_ROWS.c[std::size(SPLATS) + i]);
}

// `yes` where `m` holds, else `no`; |a|; std::clamp(a, -SHAPE_REACH, SHAPE_REACH) with its
// comparisons in its order (a NaN stays NaN). For a double and for lanes.
[[gnu::always_inline]] inline double pick(bool m, double yes, double no) { return m ? yes : no; }
[[gnu::always_inline]] inline double magnitude(double a) { return std::abs(a); }
[[gnu::always_inline]] inline double clamp_within_reach(double a) { return std::clamp(a, -SHAPE_REACH, SHAPE_REACH); }
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> pick(const lanes::Mask<N>& m, const lanes::D<N>& yes,
                                               const lanes::D<N>& no) {
  return lanes::select(m, yes, no);
}
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> magnitude(const lanes::D<N>& a) {
  return lanes::abs(a);
}
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> clamp_within_reach(const lanes::D<N>& a) {
  const lanes::D<N> low = splat<MINUS_REACH>(a);
  const lanes::D<N> high = splat<REACH>(a);
  return lanes::select(a < low, low, lanes::select(high < a, high, a));
}

// ln I + s at a capacitor voltage, and its first two derivatives in it.
template <class T>
struct Exponent {
  T e, de, dde;
};

// The exponent at capacitor voltage `v` for the converter's law
// ln I ≈ x + y·(v - 9) + z·(v - 9)².
template <class T>
[[gnu::always_inline]] inline Exponent<T> exponent_at(const T& x, const T& y, const T& z, const T& v) {
  const T d = v - splat<NINE>(v);
  Exponent<T> out{x + d * (y + d * z), y + 2.0 * d * z, 2.0 * z};
  // Held beyond its reach, with no slope there.
  const auto inside = magnitude(d) < splat<REACH>(d);
  const T ds = pick(inside, d, clamp_within_reach(d));
  // Horner with the first two derivatives. Its first two rounds are written
  // out: from zero derivatives they give s1 = SHAPE[6] and s2 = 2·SHAPE[6]
  // exactly (a NaN ds still reaches all three through s).
  const T c6 = shape_coefficient(6, ds);
  T s = c6 * ds + shape_coefficient(5, ds);
  T s1 = c6 * ds + s;
  T s2 = T(2.0 * SHAPE[6]);
  s = s * ds + shape_coefficient(4, ds);
#pragma GCC unroll 4
  for (int i = 3; i >= 0; --i) {
    s2 = s2 * ds + 2.0 * s1;
    s1 = s1 * ds + s;
    s = s * ds + shape_coefficient(static_cast<std::size_t>(i), ds);
  }
  out.e = out.e + s;
  out.de = pick(inside, out.de + s1, out.de);
  out.dde = pick(inside, out.dde + s2, out.dde);
  return out;
}

// The capacitor's correction alone, without derivatives (ramp_shape).
// (The coefficients are read in place, as in exponent_at: in lanes they
// are operands in memory, not scalars broadcast again after each call out.)
template <class T>
[[gnu::always_inline]] inline T shape_at(const T& v) {
  const T d = clamp_within_reach(v - splat<NINE>(v));
  T s = shape_coefficient(6, d);
#pragma GCC unroll 6
  for (int i = 5; i >= 0; --i) s = s * d + shape_coefficient(static_cast<std::size_t>(i), d);
  return s;
}

// exponent_at(...).e without the derivatives, rounded alike: for the
// Runge-Kutta rates and the saw's slope.
template <class T>
[[gnu::always_inline]] inline T exponent_value(const T& x, const T& y, const T& z, const T& v) {
  const T d = v - splat<NINE>(v);
  return x + d * (y + d * z) + shape_at(v);
}

// One classical Runge-Kutta step of length `s` (steps) of dV/dstep =
// rate(V) from `v0`.
template <class T, class Rate>
[[gnu::always_inline]] inline T runge_kutta(const T& v0, double s, const Rate& rate) {
  const T r1 = rate(v0);
  const T r2 = rate(v0 + s / 2.0 * r1);
  const T r3 = rate(v0 + s / 2.0 * r2);
  const T r4 = rate(v0 + s * r3);
  return v0 + s / 6.0 * (r1 + 2.0 * r2 + 2.0 * r3 + r4);
}

// exp(cached + d) from exp(cached) = `value`, for |d| < CACHE_REACH.
template <class T>
[[gnu::always_inline]] inline T series(const T& value, const T& d) {
  return value * (1.0 + d * (1.0 + d / 2.0 * (1.0 + d / 3.0 * (1.0 + d / 4.0))));
}

// The cubic Taylor step of the capacitor's motion dV/dstep = a1 at `x`,
// where a1 = -k·exp(x.e) and `exp_e` = exp(x.e).
template <class T>
struct Taylor {
  T a1, a2, a3;

  [[gnu::always_inline]] Taylor(const T& k, const T& exp_e, const Exponent<T>& x)
      : a1(-k * exp_e), a2(a1 * a1 * x.de / 2.0), a3(a1 * a1 * a1 * (x.dde + 2.0 * x.de * x.de) / 6.0) {}

  // The voltage after a whole step from `v0`, without its multiplications
  // by 1, which change nothing.
  [[gnu::always_inline]] T whole_step(const T& v0) const { return v0 + (a1 + (a2 + a3)); }
};

// SAW_OUT at capacitor voltage `v`.
[[gnu::always_inline]] inline double saw_at(double v) {
  return lookup::linear(tables_vco::SAW_OUT, (v - 1.0) * 8.0, 120.0);
}

}  // namespace zl58::vco::ramp
