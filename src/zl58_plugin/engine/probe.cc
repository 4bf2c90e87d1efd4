/*
 * Measures how loud a sound is at a given DRIVE by playing a short chord on voices settled
 * beforehand. The slow settling happens once, in the constructor; each energy() call then plays
 * copies of those voices. Measurer carries this work across threads: attach() leaves a calibration
 * under the mutex, and step() picks it up and advances its job.
 */
#include "zl58_plugin/engine/probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "base/index.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58/calibration.h"

namespace zl58_plugin::engine {

Probe::Probe(const Controls& controls, double sample_rate) : controls_(controls), sample_rate_(sample_rate) {
  const QualityMode kind = controls.quality == QualityMode::LO ? QualityMode::LO : QualityMode::HI;
  const double depth = entropy_depth(controls.entropy);
  const auto idle = static_cast<std::uint8_t>(zl58::calibration::zero_key(controls.calibration));
  voices_.reserve(3);
  for (std::size_t i = 0; i < 3; ++i) {
    const character::Character character(voice_seed(PROBE_SEED, i), i, 2, 10);
    const zl58::panel::Panel panel = depth > 0.0 ? entropy_panel(controls.panel, character, depth) : controls.panel;
    Lane lane = made_lane(PROBE_SEED, i, panel, sample_rate);
    // Copying the settled lane saves settling a second one.
    Lane twin = lane;
    Playing& playing = voices_.emplace_back(i, PROBE_SEED, kind, std::array{std::move(lane), std::move(twin)});
    playing.note = idle;
  }
}

double Probe::energy(double drive_db) const {
  Controls c = controls_;
  c.drive = drive_db;
  const Mix mix = mix_of(c, 0.0f);

  // Each call starts from the same settled state, so a result does not depend on the drives
  // measured before it.
  std::vector<Playing> voices = voices_;
  const std::array<std::uint8_t, 3> keys = {36, 55, 72};
  for (std::size_t i = 0; i < voices.size(); ++i) {
    voices[i].note = keys[i];
    voices[i].gate = voices[i].active = true;
  }

  wrenfold_stereo::auto_gain::KWeighted weighted(sample_rate_);
  const std::size_t total = base::saturating_index(std::floor(0.45 * sample_rate_), 1u << 30);
  const std::size_t gate_end = base::saturating_index(std::floor(0.3 * sample_rate_), 1u << 30);
  const std::array<double, CHUNK> silence{};
  for (std::size_t done = 0; done < total;) {
    if (done == gate_end) {
      for (Playing& p : voices) p.gate = false;
    }
    // Chunks are cut at the release so that `done` lands exactly on gate_end: at 48000 Hz the keys
    // go up at frame 14400 of 21600.
    const std::size_t limit = done < gate_end ? gate_end : total;
    const std::size_t n = std::min(limit - done, CHUNK);
    for (Playing& p : voices) p.play(n, std::span(silence).first(n), sample_rate_, mix);
    for (std::size_t f = 0; f < n; ++f) {
      double sum = 0.0;
      for (const Playing& p : voices) sum += p.left[f];
      weighted.push(sum);
    }
    done += n;
  }
  return weighted.total;
}

void Measurer::attach(const drive::Calibration& calibration) {
  const auto guard = mutex_.lock();
  attached_ = calibration;
}

bool Measurer::step() {
  std::optional<drive::Calibration> calibration;
  {
    // Held only for the copy, so attach() does not wait while a measurement runs.
    const auto guard = mutex_.lock();
    if (!guard.poisoned()) calibration = attached_;
  }
  if (!calibration) return false;
  // job_for_ shares ownership, so a new calibration cannot reuse the old address and pass for it.
  if (calibration->shared() != job_for_) {
    job_.reset();
    job_for_ = calibration->shared();
  }
  return calibration->step(job_);
}

}  // namespace zl58_plugin::engine
