// A voice's own imperfections, reproducible from a seed: fixed tolerances of
// its oscillators, level and knobs, a slow drift of oscillators and level, and
// a fast jitter of the oscillators. The same seed and voice index always give
// the same character, so offline renders repeat exactly.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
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

// The most characters drawn together, and the longest run they draw.
inline constexpr std::size_t TOGETHER = 8;
inline constexpr std::size_t TOGETHER_RUN = 32;

// What Character::together draws: for frame i of the run and character k,
// the noise and the offsets of two oscillators.
struct Drawn {
  using Frames = std::array<std::array<double, TOGETHER>, TOGETHER_RUN>;
  Frames noise, pitch0, pitch1, level;
};

struct Together;

class Character {
 public:
  // `seed` with its lowest bit ignored; the engine passes 2 oscillators and
  // 10 knobs (counts beyond 3 and 10 are cut).
  Character(std::uint64_t seed, std::uint64_t voice, std::size_t oscillators, std::size_t knobs);

  // The offsets at depth `depth`, for a voice that calls this `rate` times a
  // second (the drift then has a time constant of 4 s, the jitter a corner
  // near 30 Hz).
  Offsets offsets(double depth, double rate) {
    Offsets out;
    offsets(depth, rate, 1, [&](std::size_t, const Offsets& o) { out = o; });
    return out;
  }
  // The same for `count` calls in a row, take(i, offsets) for the i-th.
  // Called for every sample, so the generator and the jitter stay in
  // locals over the run and the rare steps are out of line.
  template <class Take>
  void offsets(double depth, double rate, std::size_t count, Take&& take) {
    if (!base::same_bits(rate, rate_)) set_rate(rate);
    // The engine's two oscillators with the count known to the compiler.
    if (oscillator_count_ == 2) {
      offsets_run(std::integral_constant<std::size_t, 2>{}, depth, count, take);
    } else {
      offsets_run(static_cast<std::size_t>(oscillator_count_), depth, count, take);
    }
  }

  // For every k, `count` (at most TOGETHER_RUN) calls of
  // characters[k]->offsets(depth, rate) and as many draws of the noise
  // generator *noise[k] (noise(), below) into `out`, side by side in the
  // processor's lanes, bit for bit as one by one. At most TOGETHER
  // characters, each of two oscillators (two_oscillators), none twice.
  static void together(std::span<Character* const> characters, std::span<std::uint64_t* const> noise, double depth,
                       double rate, std::size_t count, Drawn& out);
  bool two_oscillators() const { return oscillator_count_ == 2; }

  // A white noise generator's next value (xorshift64* on `state`), -8 .. 8.
  static double noise(std::uint64_t& state) { return (next(state) - 0.5) * 16.0; }

  // The k-th knob tolerance; the last one for k at or beyond the count (0
  // when there are none).
  double knob(std::size_t k) const;

  // Where this voice's two lanes sit as a pair among n voices.
  wrenfold_stereo::place::Ranked pair(wrenfold_stereo::place::Placement placement, std::size_t n) const;
  // This voice's gains as a single voice among n.
  wrenfold_stereo::place::Gains gains(bool scatter, std::size_t n, double width, double inner) const;

  // The next number of the generator (xorshift64*): uniform in [0, 1), or
  // normal (Box-Muller over two uniform draws).
  double uniform() { return next(state_); }
  double normal();

 private:
  static constexpr std::uint32_t SLOW_EVERY = 64;  // control steps between drift steps

  // offsets' run for `oscillators` oscillators, at the rate of the last
  // set_rate.
  template <class Count, class Take>
  void offsets_run(Count oscillators, double depth, std::size_t count, Take& take) {
    const double jitter = jitter_, scale = jitter_scale_, rest = 1.0 - jitter;
    std::uint64_t state = state_;
    std::array<double, MAX_OSCILLATORS> held = jitter_state_;
    std::uint32_t countdown = countdown_;
    Offsets fixed = settled(oscillators, depth);
    for (std::size_t i = 0; i < count;) {
      if (countdown == 0) {
        state_ = state;
        drift();
        state = state_;
        countdown = countdown_;
        fixed = settled(oscillators, depth);
      }
      // The frames up to the next drift step, with the generator, the
      // jitters and the count in registers (a member's count was loaded
      // and stored at every frame).
      const std::size_t end = i + std::min<std::size_t>(countdown, count - i);
      countdown -= static_cast<std::uint32_t>(end - i);
      for (; i < end; ++i) {
        // Each oscillator's offset as soon as its jitter moves: read back
        // whole after the loop, the jitters' two stores stalled the load.
        Offsets o;
        each(oscillators, [&](std::size_t k) {
          held[k] = (next(state) - 0.5) * scale * rest + jitter * held[k];
          o.pitch[k] = (fixed.pitch[k] + held[k]) * depth;
        });
        o.level = fixed.level;
        take(i, o);
      }
    }
    countdown_ = countdown;
    state_ = state;
    jitter_state_ = held;
  }
  // 3 slow + 4 tolerance per oscillator, and the level, as of the last
  // drift step.
  template <class Count>
  Offsets settled(Count oscillators, double depth) const {
    Offsets fixed;
    for (std::size_t k = 0; k < oscillators; ++k) fixed.pitch[k] = 3.0 * slow_[k] + 4.0 * tolerance_[k];
    fixed.level = depth * (0.015 * slow_[oscillators] + 0.04 * level_tolerance_);
    return fixed;
  }
  friend struct Together;

  // step(k) for each oscillator k in order, written out when the count is
  // known to the compiler so that the offsets and jitters stay in
  // registers.
  template <class Count, class Step>
  static void each(Count oscillators, Step&& step) {
    if constexpr (std::is_same_v<Count, std::size_t>) {
      for (std::size_t k = 0; k < oscillators; ++k) step(k);
    } else {
      [&]<std::size_t... K>(std::index_sequence<K...>) { (step(K), ...); }(std::make_index_sequence<Count::value>{});
    }
  }
  // uniform() on a generator state held elsewhere.
  static double next(std::uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
  }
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
