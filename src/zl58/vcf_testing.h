// Filter coefficients for tests, from a few settings.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "zl58/vcf.h"

namespace zl58::vcf::testing {

// 768000 / 48000 = 16 filter steps per sample, each about 1.302 µs.
inline constexpr double DT = 1.0 / 768000.0;  // HI's filter step at 48 kHz
inline constexpr std::array<double, 3> INPUT_R = {12500.0, 12500.0, 25000.0};

struct Setting {
  double iabc = 1e-4;
  double resonance = 0.3;
  double mode = 0.0;
  bool bandpass = false;
  double tolerance = 1e-9;
  std::uint32_t iterations = 32;
  double dt = DT;
  bool exact_filter = false;
  bool exact = false;
};

// The offsets and INPUT_R are the same for every setting, so two results differ only through the
// fields of `s`.
inline Coeffs coeffs_for(const Setting& s) {
  // The argument of model_offsets is a fixed number, exp(-10.2571) ≈ 3.51e-5, and does not follow
  // `s.iabc`.
  Coeffs c = Coeffs::make({.iabc = s.iabc,
                           .resonance = s.resonance,
                           .mode = s.mode,
                           .offsets = model_offsets(std::exp(-10.25709075202845)),
                           .bandpass = s.bandpass},
                          INPUT_R, s.dt);
  // These four are not arguments of make, so they are written over its result and cannot affect
  // what it computed.
  c.newton_tolerance = s.tolerance;
  c.iterations = s.iterations;
  c.exact_filter = s.exact_filter;
  c.exact = s.exact;
  return c;
}

}  // namespace zl58::vcf::testing
