// The AUTO GAIN probe: three voices of one sound played through the
// engine's per-voice path, measured for K-weighted energy at a DRIVE.
#pragma once

#include <cstdint>
#include <vector>

#include "zl58_plugin/engine/controls.h"
#include "zl58_plugin/engine/playing.h"

namespace zl58_plugin::engine {

// Every probe's voices come from this seed, so that a sound measures the
// same in every instance.
inline constexpr std::uint64_t PROBE_SEED = 0xb5e19a3c4d20f07;

class Probe {
 public:
  using Controls = engine::Controls;

  // Settles voices 0, 1 and 2 of the probe seed for the knob panel of
  // `controls` (with their character's tolerances when ENTROPY asks for
  // them) at `sample_rate`, playing the controls' quality (ULTRA is
  // measured at HI). Slow: a helper thread's work.
  Probe(const Controls& controls, double sample_rate);

  // The K-weighted energy (a sum of squares, not normalised) of the left
  // channel of the three voices playing keys 36, 55 and 72 together at
  // DRIVE `drive_db`: 0.45 s, the keys held for the first 0.3 s.
  double energy(double drive_db) const;

 private:
  std::vector<Playing> voices_;
  Controls controls_;
  double sample_rate_;
};

}  // namespace zl58_plugin::engine
