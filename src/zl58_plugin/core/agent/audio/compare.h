// zl58_compare: how far a candidate recording lies from a reference, on
// this machine alone. Both excerpts are measured and compared level-matched
// (optionally region by region, with an approved baseline's expression
// checked against the candidate), both spectrograms drawn on the
// reference's colour scale, and a loudness-matched A/B listening pair
// written; nothing is uploaded, aligned, pitch-shifted or separated.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include "base/expected.h"

#include "zl58_plugin/core/agent/agent.h"

namespace zl58_plugin::agent::audio {

inline constexpr const char* COMPARE_PROCESSING = "local; no upload, time alignment, pitch shift or source separation";
inline constexpr const char* RATES_DIFFER = "the sample rates differ: render the candidate at the reference's sample_rate";
inline constexpr const char* REGIONS_INTERPRETATION =
    "H1 to H8, an RMS error of equal weights with a -60 dB floor; full-spectrum bands with a -80 dB floor. Each "
    "window is normalized to its fundamentals' bands' power, or 50 to 1000 Hz when none are given. A chord's "
    "overlaps are counted together. Peak flags are diagnostics, not automatic rejection or perceptual scores.";
inline constexpr const char* APPROVED_NEEDS_REGIONS = "approved comparison requires named regions";

// Every measurement runs before the output folder is made ("reference.png",
// "candidate.png", "reference_ab.wav", "candidate_ab.wav", "metrics.json",
// in that order), so a refused call leaves nothing on disk.
base::expected<nlohmann::ordered_json, ApiError> compare(const nlohmann::ordered_json& arguments);

}  // namespace zl58_plugin::agent::audio
