// The Newton iteration of the filter's step written once for any number
// type with lane-wise arithmetic: a double, two voices side by side, or a
// voice in each lane of a wider vector. Each value is rounded as in the
// one-voice step, so every form gives the same bits.
#pragma once

#include <cstdint>
#include <utility>

#include "zl58/vcf_consts.h"

namespace zl58::vcf::newton {

inline constexpr double DIVIDER = 0.17543859649122806;  // 10 kΩ / 57 kΩ, the diode path's tap
inline constexpr double FEEDBACK_R = 100000.0;          // the summing stage's feedback resistor

// What a step's beginning worked out for its Newton iterations.
template <class T>
struct Frame {
  T x00, x10;  // the previous step's capacitor voltages
  T i1p, i2p, vap, f0p;
  T iin;  // summed input current, times the drive
  T hf;   // the feedback capacitor's history term
  T he;   // the coupling capacitor's history term
};

// The unknowns of a step.
template <class T>
struct Point {
  T x0, x1, e;
};

// The values at one iteration's point and the corrections it found.
template <class T>
struct Iterate {
  T f0, df0, f1, df1;  // the followers and their slopes
  T ien;               // the coupling capacitor's current
  T va, vb;            // the summing stage's output, undelayed and delayed
  T i1, s1, i2, s2;    // the OTAs' currents and their slopes with their inputs
  T gout0, gout1;      // the OTAs' currents' slopes with their outputs
  T dx0, dx1, de;
};


// look.follower(x, side) where the look keeps something for each
// integrator's voltage (side 0 or 1), look.follower(x) otherwise.
template <class Look, class T>
[[gnu::always_inline]] inline auto follower_of(const Look& look, const T& x, int side) {
  if constexpr (requires { look.follower(x, side); }) {
    return look.follower(x, side);
  } else {
    return look.follower(x);
  }
}

// look.followers(x0, x1) where the look reads both integrators' voltages
// at once, follower_of for each otherwise.
template <class Look, class T>
[[gnu::always_inline]] inline auto followers_of(const Look& look, const T& x0, const T& x1) {
  if constexpr (requires { look.followers(x0, x1); }) {
    return look.followers(x0, x1);
  } else {
    return std::pair{follower_of(look, x0, 0), follower_of(look, x1, 1)};
  }
}

// One Newton iteration at `p`: the residuals of the two integrators and the
// resonance node, and the corrections from the arrow-shaped Jacobian by
// elimination. `look` reads the curves for T: look.follower(x) and
// look.diode(v) give a value and a slope, look.tanh(x) the OTA's tanh (or
// look.tanh_both(x1, x2, t1, t2) two of them).
template <class T, class Look>
[[gnu::always_inline]] inline void iterate(const Consts<T>& c, const Frame<T>& f, const Point<T>& p,
                                           Iterate<T>& it, const Look& look) {
  // The coupling capacitor's current first: its history term need not
  // outlive the curves' look-ups.
  it.ien = c.g_couple * p.e + f.he;
  const auto [f0, f1] = followers_of(look, p.x0, p.x1);
  it.f0 = f0.value;
  it.df0 = f0.slope;
  it.f1 = f1.value;
  it.df1 = f1.slope;
  it.va = -FEEDBACK_R * (it.f1 * 1e-5 + f.iin + (c.g_feed * it.f1 + f.hf) + it.ien);
  it.vb = c.one_ds * it.va + c.ds * f.vap;
  const T f0d = c.one_dbp * it.f0 + c.dbp * f.f0p;

  // The diode path's residual first: f0d then need not outlive the tanh,
  // which takes the most registers of a lane's step.
  const auto diode = look.diode(f0d * DIVIDER - p.e);
  const T r2 = (f0d * c.one_p - p.e) * c.inv_rq + diode.value - it.ien;

  // The two OTAs' tanh, both in one call where the look takes them so.
  const T u1 = (c.k * it.vb - c.off1) * c.inv_vt2;
  const T u2 = (c.k * it.f0 - c.off2) * c.inv_vt2;
  T th1, th2;
  if constexpr (requires { look.tanh_both(u1, u2, th1, th2); }) {
    look.tanh_both(u1, u2, th1, th2);
  } else {
    th1 = look.tanh(u1);
    th2 = look.tanh(u2);
  }
  // Each residual as soon as its current is known, the OTAs' slopes where
  // the Jacobian takes them: fewer values live at once in a lane's step.
  it.i1 = c.a0 * th1 + c.a2 + p.x0 * (c.a3 + p.x0 * (c.a4 + p.x0 * c.a5));
  const T r0 = p.x0 - f.x00 - c.g * (f.i1p + it.i1);
  it.i2 = c.a0 * th2 + c.a2 + p.x1 * (c.a3 + p.x1 * (c.a4 + p.x1 * c.a5));
  const T r1 = p.x1 - f.x10 - c.g * (f.i2p + it.i2);
  it.gout0 = c.a3 + p.x0 * (c.b4 + c.b5 * p.x0);
  it.gout1 = c.a3 + p.x1 * (c.b4 + c.b5 * p.x1);

  it.s1 = (1.0 - th1 * th1) * c.slope_gain;
  it.s2 = (1.0 - th2 * th2) * c.slope_gain;
  const T gs1k = c.gk * it.s1;
  const T j00 = 1.0 - c.g * it.gout0;
  const T j01 = -gs1k * (c.dvb_dx1 * it.df1);
  const T j02 = -gs1k * c.dvb_de;
  const T j10 = -(c.gk * it.s2 * it.df0);
  const T j11 = 1.0 - c.g * it.gout1;
  const T j20 = (diode.slope * c.divider_bp + c.one_p_rq_bp) * it.df0;
  const T j22 = -c.inv_rq - diode.slope - c.g_couple;
  const T inv_j11 = 1.0 / j11;
  const T inv_j22 = 1.0 / j22;
  it.dx0 = (j01 * r1 * inv_j11 + j02 * r2 * inv_j22 - r0) / (j00 - j01 * j10 * inv_j11 - j02 * j20 * inv_j22);
  it.dx1 = (-r1 - j10 * it.dx0) * inv_j11;
  it.de = (-r2 - j20 * it.dx0) * inv_j22;
}

// A step's Newton iterations for one filter alone, going on from `p` after
// `done` iterations made beside other voices (`last` the latest, which
// neither converged nor reached the limit): as the one-voice step would go
// on from there, bit for bit. Leaves `p`, `last`, `done` and `converged` as
// the solve ends.
void go_on_alone(const Coeffs& c, const Prepared& k, const Frame<double>& f, Point<double>& p,
                 Iterate<double>& last, std::uint32_t& done, bool& converged);

}  // namespace zl58::vcf::newton
