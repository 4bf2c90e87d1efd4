// The constants of the filter's step worked out from its coefficients, in
// any lane arithmetic (a double, two lanes side by side): what the step's
// Newton iteration reads and what a voice keeps between steps.
#pragma once

#include <array>

#include "zl58/vcf.h"

namespace zl58::vcf {

// Two lanes of doubles with lane-wise arithmetic, computed side by side in
// one vector register where the target has one: the two voices of a paired
// step, or the two integrator sides of one filter's step.
struct F2 {
  using V = double __attribute__((vector_size(16)));
  V v;

  F2() : v{0.0, 0.0} {}
  F2(double x) : v{x, x} {}  // NOLINT: a scalar broadcasts to both lanes
  F2(double a, double b) : v{a, b} {}
  static F2 of(V v) {
    F2 f;
    f.v = v;
    return f;
  }
  double operator[](int lane) const { return v[lane]; }
};

inline F2 operator+(F2 a, F2 b) { return F2::of(a.v + b.v); }
inline F2 operator-(F2 a, F2 b) { return F2::of(a.v - b.v); }
inline F2 operator*(F2 a, F2 b) { return F2::of(a.v * b.v); }
inline F2 operator/(F2 a, F2 b) { return F2::of(a.v / b.v); }
inline F2 operator-(F2 a) { return F2::of(-a.v); }
inline F2& operator+=(F2& a, F2 b) { return a = a + b; }

// What a step's Newton iterations read of the coefficients, in the form they
// use it: products and reciprocals worked out once per coefficient record.
template <class T>
struct Consts {
  T g;              // integrator gain
  T gk;             // g·k
  T k, off1, off2;  // OTA input divider and offsets
  T inv_vt2;        // 1 / the OTAs' input scale
  T a0, a2;         // iabc·o0, iabc·o2: an OTA's current at tanh ...
  T a3, a4, a5;     // ... and its polynomial in the output voltage, times iabc
  T b4, b5;         // 2·iabc·o4, 3·iabc·o5: that polynomial's slope
  T slope_gain;     // iabc·o0 / vt2: the current's slope with the input at tanh 0
  T one_p;          // 1 - resonance position
  T inv_rq;         // 1 / resonance resistance
  T one_p_rq_bp;    // (1 - p) / Rq · (1 - delay_bp)
  T divider_bp;     // the diode tap's ratio · (1 - delay_bp)
  T g_feed, g_couple;
  T ds, one_ds;    // the summing stage's delay fraction and 1 minus it
  T inv_one_ds;    // 1 / one_ds
  T feed_third;    // -g_feed / 3: the feedback capacitor's history weight
  T dbp, one_dbp;  // the band-pass follower's delay fraction and 1 minus it
  T dvb_dx1;       // dVb/dx1 per unit of the low-pass follower's slope
  T dvb_de;        // dVb/dE through the coupling capacitor
  T tolerance;
};

// The constants that depend on the bias part of the coefficients
// (Coeffs::set_bias), as a list for records of Consts.
#define ZL58_BIAS_CONSTS(X) X(g) X(gk) X(k) X(inv_vt2) X(a0) X(a2) X(a3) X(a4) X(a5) X(b4) X(b5) X(slope_gain)

// Those constants alone: of one filter, or of filters side by side.
template <class T>
struct BiasConsts {
#define ZL58_FIELD(field) T field;
  ZL58_BIAS_CONSTS(ZL58_FIELD)
#undef ZL58_FIELD
};

// The constants that depend on the bias into `out` (a Consts or BiasConsts
// of T), from the coefficients' bias part: T a double, or a vector of them
// whose lanes round as the double does (the control lanes work them out
// beside the bias itself).
template <class T, class Out>
[[gnu::always_inline]] inline void bias_consts_from(const T& iabc, const T& ota_gain, const T& vt2,
                                                    const T& ota_offset, const std::array<T, 3>& ota_out,
                                                    const T& k, const T& integrator_gain, Out& out) {
  const T inv_vt2 = 1.0 / vt2;
  out.g = integrator_gain;
  out.gk = integrator_gain * k;
  out.k = k;
  out.inv_vt2 = inv_vt2;
  out.a0 = iabc * ota_gain;
  out.a2 = iabc * ota_offset;
  out.a3 = iabc * ota_out[0];
  out.a4 = iabc * ota_out[1];
  out.a5 = iabc * ota_out[2];
  out.b4 = 2.0 * iabc * ota_out[1];
  out.b5 = 3.0 * iabc * ota_out[2];
  out.slope_gain = iabc * ota_gain * inv_vt2;
}

// The constants of one filter's step, alone and broadcast to both lanes
// for the step's two integrator sides. A plain value: valid for the
// coefficients it was prepared from until they change.
struct Prepared {
  Consts<double> one;
  Consts<F2> both;
  F2 offsets;  // the two OTAs' offsets, OTA 1 in lane 0
};

}  // namespace zl58::vcf
