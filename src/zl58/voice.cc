#include "zl58/voice.h"

#include <cmath>

#include "base/check.h"

namespace zl58::voice {

Numerics numerics(Quality quality) {
  switch (quality) {
    case Quality::HI: return Numerics{};
    case Quality::ULTRA:
      return Numerics{
          .oversample = 8,
          .summer_iterations = 1,
          .newton_step = 1e-9,
          .filter_rate = 700000.0,
          .newton_iterations = 32,
          .control_every_step = false,
          .accurate_ramp = true,
          .exact = true,
          .exact_filter = true,
          .derive_every_step = false,
      };
  }
  return Numerics{};
}

void check_invariants(const Numerics& numerics) {
  const std::size_t os = numerics.oversample;
  BASE_CHECK(os == 4 || os == 8 || os == 16 || os == 32 || os == 64,
             "assertion failed: matches!(numerics.oversample, 4 | 8 | 16 | 32 | 64)");
  BASE_CHECK(numerics.summer_iterations > 0, "assertion failed: numerics.summer_iterations > 0");
  BASE_CHECK(numerics.newton_iterations > 0, "assertion failed: numerics.newton_iterations > 0");
  BASE_CHECK(std::isfinite(numerics.newton_step) && numerics.newton_step > 0.0,
             "assertion failed: numerics.newton_step.is_finite() && numerics.newton_step > 0.0");
}

}  // namespace zl58::voice
