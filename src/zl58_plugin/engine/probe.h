// The AUTO GAIN probe: three voices of one sound played through the
// engine's per-voice path, measured for K-weighted energy at a DRIVE; and
// the helper thread's measuring with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/poison_mutex.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/core/engine/drive.h"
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

// One measurement in progress; the helper thread keeps one across steps.
using ProbeJob = wrenfold_stereo::auto_gain::Job<Probe>;

// The helper thread's side: the calibration attached last and the
// measurement in progress for it. Shared by the engine (which attaches) and
// its helper thread (which steps).
class Measurer {
 public:
  // Any thread: measure for `calibration` from the next step on.
  void attach(const drive::Calibration& calibration);
  // Helper thread: one unit of measuring work; a measurement for a
  // calibration no longer attached is dropped. True while work remains.
  bool step();

 private:
  base::PoisonMutex mutex_;
  std::optional<drive::Calibration> attached_;
  // The helper's own.
  std::optional<ProbeJob> job_;
  std::shared_ptr<drive::Shared> job_for_;
};

}  // namespace zl58_plugin::engine
