// The level-matched comparison of a rendered candidate with a reference
// recording at one rate: both clips' features, the candidate's gain, the
// mean spectral error at three resolutions, the envelope error, the median
// pitch difference and the per-harmonic differences. Nothing is shifted,
// stretched or aligned.
//
// Pure computation on the caller's thread; every failure is a message text
// without a final full stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "zl58_matching/clip.h"
#include "zl58_matching/features.h"

namespace zl58_matching {

inline constexpr const char* BY_LOUDNESS = "integrated LUFS, mono duplicated to stereo for matching";
inline constexpr const char* BY_POWER = "RMS (integrated LUFS unavailable for this clip)";
inline constexpr const char* MATCH_INTERPRETATION =
    "Errors are measurements, not a percentage of perceptual similarity or an automatic pass. Windows start at the "
    "supplied crop positions; no hidden time or pitch alignment is applied. Listen to the level-matched pair and "
    "inspect note-specific harmonics, envelopes and sidebands.";

inline constexpr const char* UNEQUAL_DURATIONS = "select equal durations; comparison never truncates a longer input";
inline constexpr const char* SILENT_CLIP = "cannot compare a silent reference or candidate";
inline constexpr const char* NO_AUDIBLE_BINS = "no audible reference bins to compare";

// 10 log10 2: what a mono clip gains in loudness when played on two channels.
inline constexpr double MONO_TO_STEREO_DB = 3.010299956639812;

// The spectral error at one frame size.
struct Resolution {
  std::size_t window_samples = 0;
  std::size_t hop_samples = 0;
  double spectral_mae_db = 0.0;
  std::size_t compared_bins = 0;

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

struct Match {
  double candidate_gain_db = 0.0;  // added to the candidate's levels below
  std::string level_matching;      // BY_LOUDNESS or BY_POWER
  std::vector<Resolution> resolutions;  // windows of 512, 2048 and 8192
  double envelope_mae_db = 0.0;
  std::optional<double> median_pitch_difference_cents;
  // (the reference harmonic's number, candidate minus reference dB).
  std::vector<std::pair<std::size_t, double>> harmonic_differences_db;
  Features reference;
  Features candidate;
  std::string interpretation;

  friend bool operator==(const Match&, const Match&) = default;
};

// The candidate against the reference at `rate`, both measured by features
// with the two optional numbers. Errors, in order: the reference's feature
// errors, the candidate's, UNEQUAL_DURATIONS, SILENT_CLIP, NO_AUDIBLE_BINS.
base::expected<Match, std::string> compare(Channels reference, Channels candidate, std::uint32_t rate,
                                         std::optional<double> fundamental_hz,
                                         std::optional<double> modulation_hz);

// Keys in field order; null for an absent or non-finite number.
void to_json(nlohmann::ordered_json& out, const Resolution& value);
void to_json(nlohmann::ordered_json& out, const Match& value);

}  // namespace zl58_matching
