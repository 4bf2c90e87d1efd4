// A voice's own imperfections, reproducible from a seed: fixed tolerances of
// its oscillators, level and knobs, a slow drift of oscillators and level, and
// a fast jitter of the oscillators. The same seed and voice index always give
// the same character, so offline renders repeat exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "wrenfold_stereo/place.h"

namespace zl58_plugin::character {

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
  // near 30 Hz).
  Offsets offsets(double depth, double rate);

  // The k-th knob tolerance; the last one for k at or beyond the count (0
  // when there are none).
  double knob(std::size_t k) const;

  // Where this voice's two lanes sit as a pair among n voices.
  wrenfold_stereo::place::Ranked pair(wrenfold_stereo::place::Placement placement, std::size_t n) const;
  // This voice's gains as a single voice among n.
  wrenfold_stereo::place::Gains gains(bool scatter, std::size_t n, double width, double inner) const;

  // The next number of the generator (xorshift64*): uniform in [0, 1), or
  // normal (Box-Muller over two uniform draws).
  double uniform();
  double normal();

 private:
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

}  // namespace zl58_plugin::character
