// The full voice model's numerical settings, which its filter, oscillators
// and envelopes read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zl58::voice {

// Numerical settings of the full model. Default-constructed it equals HI.
struct Numerics {
  std::size_t oversample = 4;         // 4, 8, 16, 32 or 64
  std::size_t summer_iterations = 1;  // VCO summing-amplifier fixed-point iterations per control step
  double newton_step = 0.1;           // step parameter of the filter's Newton solver
  double filter_rate = 700000.0;      // lowest filter solve rate (Hz); sub-steps are a power of two, 1..64
  std::uint32_t newton_iterations = 6;
  bool control_every_step = false;  // controls at every oversampled step, not once per output sample
  bool accurate_ramp = false;
  bool exact = false;
  bool exact_filter = false;
  bool derive_every_step = false;

  bool operator==(const Numerics&) const = default;

  static Numerics defaults() { return Numerics{}; }
};

}  // namespace zl58::voice
