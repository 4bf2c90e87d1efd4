// The transistor amplifier (OTA) shared by the voice's filter and its
// amplifier: the thermal voltage, the OTA's tanh (a rational form inside
// ±1, the model's own tanh elsewhere), its row of fitted parameters at a
// bias and its input divider.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "zl58/elementary.h"

namespace zl58::vcf {

// Thermal voltage used by the filter, the amplifier and the offsets (V).
inline constexpr double VT = 0.025693;

// x·(2027025 + 270270x² + 6930x⁴ + 36x⁶) / (2027025 + 945945x² + 51975x⁴ +
// 630x⁶ + x⁸): close to tanh for |x| < 1.
// Written for any number type with arithmetic (the paired filter step runs
// it on two and four lanes at once); the form by reference serves vector
// types that must not pass by value between code built for different
// instruction sets.
template <class T>
[[gnu::always_inline]] inline void rational_tanh_into(const T& x, T& out) {
  const T x2 = x * x;
  const T x4 = x2 * x2;
  const T x6 = x4 * x2;
  const T x8 = x4 * x4;
  out = x * (2027025.0 + 270270.0 * x2 + 6930.0 * x4 + 36.0 * x6) /
        (2027025.0 + 945945.0 * x2 + 51975.0 * x4 + 630.0 * x6 + x8);
}
template <class T>
[[gnu::always_inline]] inline T rational_tanh(T x) {
  T out;
  rational_tanh_into(x, out);
  return out;
}
[[gnu::always_inline]] inline double tanh_fraction(double x) { return rational_tanh(x); }

// tanh_fraction for |x| < 1 unless `exact`, the model's own tanh otherwise
// (zl58/elementary.h, the same in every lane of a voice group).
[[gnu::always_inline]] inline double tanh(double x, bool exact) {
  if (!exact && std::fabs(x) < 1.0) return tanh_fraction(x);
  return elementary::tanh(x);
}

// One row of the OTA table: o0..o5.
using OtaRow = std::array<double, 6>;

// The OTA row at ln(bias current) `l`, interpolated linearly between the
// table's rows (four a decade); outside 1e-10 A .. 1e-3 A the end rows hold.
OtaRow ota_params_ln(double l);

// The OTA row at bias current `iabc` (at least 1e-12 A).
OtaRow ota_params(double iabc);

// The OTA input divider's ratio at bias `iabc` for gain factor `o0`.
double k_in(double iabc, double o0);

}  // namespace zl58::vcf
