// zl58_experiment's input schema, and what the tools that measure named
// regions (zl58_analyze, zl58_compare, zl58_experiment) share: the readers
// of `regions` and `preservation_limits`, and the operations on clips of
// level matching.
//
// The readers check only the form of their arguments; what the values
// mean (counts, ids, windows, ranges, which limits need which regions) is
// checked by the region measurement and the limit check, with their
// messages.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "zl58_matching/regions.h"
#include "zl58_plugin/agent.h"
#include "zl58_plugin/agent/audio/clip.h"
#include "zl58_plugin/agent/audio/regions.h"

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::audio::experiment {

using regions::limits_schema;
using regions::regions_schema;

// zl58_render's schema widened by the reference, the approved baseline,
// the regions, the limits and up to eight candidate variations of the
// common base.
nlohmann::ordered_json schema(const params::Zl58Params& params);

inline constexpr const char* APPROVED_REQUIRED = "approved audio is required for preservation_limits/approved_start";
inline constexpr const char* INCOMPATIBLE =
    "reference, candidate and approved selections need identical sample rates and frame counts";
inline constexpr const char* SILENT = "cannot level-match silent audition audio";

// `regions`: none when not given (or null), else its regions in order,
// each an object of the five keys (`id`, `start` and `seconds` required)
// or an array of the five values. An empty array is an empty list.
// Refusals: INVALID_PARAMS "regions: " and the reader's description.
tl::expected<std::optional<std::vector<zl58_matching::regions::Region>>, ApiError> optional_regions(
    const nlohmann::ordered_json& arguments);

// `preservation_limits`: all five none when not given, else an object of
// the five optional keys or an array of five numbers or nulls; each set
// limit finite and not negative. Refused first: the limits or
// `approved_start` without `approved` (APPROVED_REQUIRED).
tl::expected<zl58_matching::regions::Limits, ApiError> limits(const nlohmann::ordered_json& arguments);

// Nothing when the clips share their sample rate and frame count (their
// channel counts may differ), else INVALID_PARAMS INCOMPATIBLE.
tl::expected<void, ApiError> compatible(const Clip& reference, const Clip& other);

// The largest absolute sample of any channel; 0 without samples; a sample
// that is not a number is passed over.
double peak(std::span<const std::vector<float>> channels);

// The channels with every sample times `gain`, rounded to float; no clipping.
std::vector<std::vector<float>> scaled(std::span<const std::vector<float>> channels, double gain);

// A clip's level for level matching.
struct Level {
  std::optional<double> loudness;  // integrated LUFS, a mono clip counted on both stereo channels
  double power = 0.0;              // mean power of all samples, dB

  friend bool operator==(const Level&, const Level&) = default;
};

// The level of the channels; a mean power of 1e-12 or less (or none) is
// INVALID_PARAMS SILENT.
tl::expected<Level, ApiError> level(std::span<const std::vector<float>> channels, std::uint32_t sample_rate);

// The linear gain that brings a clip at `clip` to `target`: by loudness
// when both have one, else by mean power.
double match_gain(const Level& target, const Level& clip);

// ---- Compact answers: the numbers an agent decides on, without spectra
// and peak lists (the tools' files keep the whole records)

// Per measurement: "id", "start", "seconds", "fundamentals_hz",
// "harmonic_anchors_hz", "fundamental_peak_support_db", "fft_bin_hz",
// "physical_resolution_hz", "normalization", "harmonic_levels_db" (each
// harmonic's relative_db in order), "upper_band_db", "modulation",
// "warnings".
nlohmann::ordered_json measurement_summary(std::span<const zl58_matching::regions::Measurement> measurements);

// Per difference: its numbers, "unexplained_peak_count" and the first three
// of its unexplained peaks as "strongest_unexplained_peaks".
nlohmann::ordered_json difference_summary(std::span<const zl58_matching::regions::Difference> differences);

// "within_limits", "candidate_gain_db", "limits", the largest envelope
// RMSE, envelope p95, AM and FM depth changes over the entries (null when
// none is present or the largest is not finite), and the ids of the
// entries outside their limits and of those with a requested check left
// unresolved.
nlohmann::ordered_json preservation_summary(const zl58_matching::regions::Preservation& preservation);

// zl58_compare's regions step, for its loaded reference and candidate:
// none without `regions` (then `approved` is refused), else the regions
// block: "specifications", "reference", "candidate", "differences",
// "approved" (null, or its "source" and "regions"), "preservation" (null
// without `approved`) and "interpretation". The limits, the regions and
// the approved clip are read and checked here, in that order.
tl::expected<std::optional<nlohmann::ordered_json>, ApiError> compare_regions(const nlohmann::ordered_json& arguments,
                                                                              const Clip& reference,
                                                                              const Clip& candidate);

}  // namespace zl58_plugin::agent::audio::experiment
