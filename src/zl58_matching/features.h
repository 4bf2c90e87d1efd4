// The features of one clip: its length, mean and peak levels, loudness,
// pitch track, onsets, a 10 ms level envelope and, when a fundamental is
// known or found, the levels of its first harmonics in a long averaged
// spectrum with the sidebands a given modulation rate would put around
// each of them.
//
// Pure computation on the caller's thread; every failure is a message text
// without a final full stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "wrenfold_analysis/loudness.h"
#include "wrenfold_analysis/pitch.h"
#include "zl58_matching/clip.h"

namespace zl58_matching {

inline constexpr const char* FEATURES_WARNING =
    "Pitch assumes a predominant monophonic part. Harmonics and sidebands describe the selected window; isolate "
    "individual notes for a changing phrase or full mix. Unresolved sidebands are null, not absent modulation.";

// The most harmonics measured of one fundamental.
inline constexpr std::size_t MAX_HARMONICS = 16;
// The averaged spectrum's size bounds.
inline constexpr std::size_t MIN_SPECTRUM = 4096;
inline constexpr std::size_t MAX_SPECTRUM = 65536;

// One harmonic of the fundamental; levels in dB.
struct Harmonic {
  std::size_t number = 0;  // 1 for the fundamental
  double hz = 0.0;
  double relative_to_fundamental_db = 0.0;
  // Level at hz - modulation (hz + modulation) minus the harmonic's; none
  // when not measured.
  std::optional<double> lower_sideband_relative_db = std::nullopt;
  std::optional<double> upper_sideband_relative_db = std::nullopt;

  friend bool operator==(const Harmonic&, const Harmonic&) = default;
};

struct Features {
  std::uint32_t sample_rate = 0;
  std::size_t frames = 0;
  double seconds = 0.0;
  double rms_dbfs = 0.0;
  double peak_dbfs = 0.0;
  wrenfold_analysis::loudness::Loudness loudness;
  wrenfold_analysis::pitch::Pitch pitch;  // of the louder channel
  std::vector<double> onsets_seconds;     // of the louder channel
  // Every 10 ms: (start in seconds, level in dB).
  std::vector<std::pair<double, double>> envelope;
  std::optional<double> harmonic_fundamental_hz;
  double harmonic_bin_hz = 0.0;
  std::vector<Harmonic> harmonics;  // empty without a fundamental
  std::optional<double> modulation_hz;
  std::string warning;

  friend bool operator==(const Features&, const Features&) = default;
};

// The features of a clip at `rate`, the harmonics measured from
// `fundamental_hz` when given (else the pitch median), their sidebands at
// `modulation_hz` when given. Errors: validate's messages, then "<name>
// must be finite, positive and no higher than <rate x 0.25>" for the first
// of the two numbers that is not.
tl::expected<Features, std::string> features(Channels channels, std::uint32_t rate,
                                             std::optional<double> fundamental_hz,
                                             std::optional<double> modulation_hz);

// The channel with the largest sum of squares (the later one on a tie),
// widened to doubles.
std::vector<double> strongest(Channels channels);

// The spectrum's size for a clip of `length` samples: the smallest power of
// two not below it, clamped to MIN_SPECTRUM..MAX_SPECTRUM.
std::size_t spectrum_size(std::size_t length);

// The averaged n/2 + 1 bin power spectrum: n-point Hann frames every
// max(length / 128, n / 2) samples, starting below max(length - n, 1),
// each averaged over the channels and zero past the end.
std::vector<double> average(Channels channels, std::size_t n);

// The level in dB near `hz`: the strongest of the (at most three) bins
// around hz / bin_hz rounded; -120 when no bin lies there.
double peak_near(std::span<const double> spectrum, double hz, double bin_hz);

// Keys in field order; null for an absent or non-finite number.
void to_json(nlohmann::ordered_json& out, const Harmonic& value);
void to_json(nlohmann::ordered_json& out, const Features& value);

}  // namespace zl58_matching
