// A voice's own imperfections, reproducible from a seed: fixed tolerances of
// its oscillators, level and knobs, a slow drift of oscillators and level, and
// a fast jitter of the oscillators. The same seed and voice index always give
// the same character, so offline renders repeat exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/bits.h"
#include "wrenfold_stereo/place.h"

namespace zl58_plugin::engine::character {

inline constexpr std::size_t MAX_OSCILLATORS = 3;
inline constexpr std::size_t MAX_KNOBS = 10;

// What one control step of the voice gets: a pitch offset per oscillator
// (0 beyond the character's count) and a level factor.
struct Offsets {
  std::array<double, MAX_OSCILLATORS> pitch{};
  double level = 0.0;
};

class Character {
 public:
  // `seed` with its lowest bit ignored; the engine passes 2 oscillators and
  // 10 knobs (counts beyond 3 and 10 are cut).
  Character(std::uint64_t seed, std::uint64_t voice, std::size_t oscillators, std::size_t knobs);

  // The offsets at depth `depth`, for a voice that calls this `rate` times a
  // second (the drift then has a time constant of 4 s, the jitter a corner
  // near 30 Hz). Called once per voice and sample, so the rare steps are
  // out of line.
  Offsets offsets(double depth, double rate) {
    if (!base::same_bits(rate, rate_)) set_rate(rate);
    if (countdown_ == 0) drift();
    --countdown_;
    for (std::size_t k = 0; k < oscillator_count_; ++k) {
      jitter_state_[k] = (uniform() - 0.5) * jitter_scale_ * (1.0 - jitter_) + jitter_ * jitter_state_[k];
    }
    Offsets out;
    for (std::size_t k = 0; k < oscillator_count_; ++k) {
      out.pitch[k] = (3.0 * slow_[k] + 4.0 * tolerance_[k] + jitter_state_[k]) * depth;
    }
    out.level = depth * (0.015 * slow_[oscillator_count_] + 0.04 * level_tolerance_);
    return out;
  }

  // The k-th knob tolerance; the last one for k at or beyond the count (0
  // when there are none).
  double knob(std::size_t k) const;

  // Where this voice's two lanes sit as a pair among n voices.
  wrenfold_stereo::place::Ranked pair(wrenfold_stereo::place::Placement placement, std::size_t n) const;
  // This voice's gains as a single voice among n.
  wrenfold_stereo::place::Gains gains(bool scatter, std::size_t n, double width, double inner) const;

  // The next number of the generator (xorshift64*): uniform in [0, 1), or
  // normal (Box-Muller over two uniform draws).
  double uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
  }
  double normal();

 private:
  static constexpr std::uint32_t SLOW_EVERY = 64;  // control steps between drift steps

  void set_rate(double rate);  // the drift and jitter poles for `rate`
  void drift();                // one step of the slow drift

  std::array<double, MAX_OSCILLATORS + 1> slow_{};  // the oscillators', then the level's
  std::array<double, MAX_KNOBS> knobs_{};
  double drift_ = 0.0, drift_rest_ = 0.0;      // f and sqrt(1 - f^2)
  double jitter_ = 0.0, jitter_scale_ = 0.0;   // g and h
  std::uint64_t oscillator_count_ = 0;
  std::uint64_t knob_count_ = 0;
  std::array<double, MAX_OSCILLATORS> tolerance_{};
  double level_tolerance_ = 0.0;
  std::array<double, MAX_OSCILLATORS> jitter_state_{};
  std::uint64_t state_ = 0;
  std::uint64_t voice_ = 0;
  double rate_;  // NaN until the first offsets
  std::uint32_t countdown_ = 0;  // control steps to the next drift step
};

}  // namespace zl58_plugin::engine::character
