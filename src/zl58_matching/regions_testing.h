// Signals with known answers for the region measurement tests: sums of
// sines at set levels, tremolo and vibrato at a set depth.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace zl58_matching::regions::testing {

// The sample rate of the signals the region tests measure.
inline constexpr std::uint32_t RATE = 48000;

struct Sine {
  double hz;
  double amplitude;
};

// A sum of sines, `seconds` long at `rate` (rounded to whole samples).
inline std::vector<float> sines(std::uint32_t rate, double seconds, std::initializer_list<Sine> parts) {
  const auto n = static_cast<std::size_t>(std::lround(seconds * rate));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (const Sine& s : parts) v += s.amplitude * std::sin(2.0 * std::numbers::pi * s.hz * t);
    out[i] = static_cast<float>(v);
  }
  return out;
}

// The amplitude of a level in dB (a sine of this amplitude has power level - 3.01 dB).
inline double amplitude(double db) { return std::pow(10.0, db / 20.0); }

// A carrier `fc` whose level swings `am_db` dB and whose pitch swings
// `fm_cents` cents either way, both as sines at `rate_hz`; `fade_db` is a
// steady fall of the level over the whole signal.
struct Moving {
  double fc = 440.0;
  double rate_hz = 5.0;
  double am_db = 0.0;
  double fm_cents = 0.0;
  double amplitude = 0.5;
  double fade_db = 0.0;
};

inline std::vector<float> moving(std::uint32_t rate, std::size_t n, const Moving& m) {
  std::vector<float> out(n);
  double phase = 0.0;
  const double two_pi = 2.0 * std::numbers::pi;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swing = std::sin(two_pi * m.rate_hz * t);
    const double level = m.am_db * swing - m.fade_db * static_cast<double>(i) / static_cast<double>(n);
    out[i] = static_cast<float>(m.amplitude * std::pow(10.0, level / 20.0) * std::sin(phase));
    const double f = m.fc * std::pow(2.0, m.fm_cents * swing / 1200.0);
    phase += two_pi * f / rate;
  }
  return out;
}

}  // namespace zl58_matching::regions::testing
