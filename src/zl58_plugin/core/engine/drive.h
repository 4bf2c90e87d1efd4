// The instrument's AUTO GAIN: which sound is playing (its key), the shared
// calibration that measures each sound's loudness curve over DRIVE, and the
// stamp that tells a freshly measured curve from a loaded one.
//
// Threads: the editor asks once a frame (`ask`), the helper thread measures
// (`step`, with the probe's job: see engine/probe.h), the audio thread reads
// the curve (`read`, `measured`), the host's main thread loads and saves it
// (`load`, `saved`); `load_preset` is called wherever a preset is chosen.
// The curve does not know the renderer that measures it, so that the
// parameters that hold it stay apart from the voices.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/engine/controls.h"

namespace zl58_plugin::engine::drive {

using Points = wrenfold_stereo::auto_gain::Points;
using Saved = wrenfold_stereo::auto_gain::Saved;
using Shared = wrenfold_stereo::auto_gain::Calibration<engine::Controls>;

// The text a sound key hashes: every field of the knob panel, LOCK and
// ENTROPY, each number at round-trip precision, and "LO" at LO quality.
std::string sound_text(const engine::Controls& controls);
// The sound's key: 64-bit FNV-1a of sound_text, lowest bit set (never 0).
// DRIVE, LEVEL, the voices and the rest of the strip do not enter it.
std::uint64_t sound(const engine::Controls& controls);
// The stamp of a curve: FNV-1a over the points' bit patterns, lowest bit set.
std::uint64_t mark(const Points& points);

// A handle to the shared calibration and the stamp of the curve the last
// finished measurement stored. Copies share both.
class Calibration {
 public:
  // The default curve, no key, no stamp, no sample rate, no helper.
  Calibration();

  // Editor thread, once a frame while the editor is open: queues a
  // measurement when the sound changed and its curve is not in force.
  void ask(const engine::Controls& controls) const;
  // Helper thread: one unit of measuring work on the helper's job (see
  // auto_gain::Calibration::step); a finished measurement's curve is
  // stamped as measured before it is published, as the audio thread may
  // read it the moment it is. True while work remains.
  template <class M>
  bool step(std::optional<wrenfold_stereo::auto_gain::Job<M>>& job) const {
    return shared_->step(job, [&](const Points& points) { refined_->store(mark(points)); });
  }
  // Audio thread: whether `points` are the curve a finished measurement
  // stored (they glide in), rather than a loaded one (applied at once).
  bool measured(const Points& points) const;

  // A saved curve (state restore): wanted at once, any measurement dropped.
  void load(const Saved& saved) const { shared_->load(saved); }
  // A preset's curve, which belongs to no measured sound.
  void load_preset(const Points& points) const { shared_->load(Saved{points, 0}); }
  Saved saved() const { return shared_->saved(); }
  // Audio thread: the points when they changed since generation `last`.
  std::optional<Points> read(std::uint64_t& last) const { return shared_->read(last); }

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  std::uint64_t refined() const { return refined_->load(); }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<std::uint64_t>> refined_;
};

}  // namespace zl58_plugin::engine::drive
