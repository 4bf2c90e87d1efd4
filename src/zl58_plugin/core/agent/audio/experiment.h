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

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "zl58_matching/regions.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio/clip.h"
#include "zl58_plugin/core/agent/audio/regions.h"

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
base::expected<std::optional<std::vector<zl58_matching::regions::Region>>, ApiError> optional_regions(
    const nlohmann::ordered_json& arguments);

// `preservation_limits`: all five none when not given, else an object of
// the five optional keys or an array of five numbers or nulls; each set
// limit finite and not negative. Refused first: the limits or
// `approved_start` without `approved` (APPROVED_REQUIRED).
base::expected<zl58_matching::regions::Limits, ApiError> limits(const nlohmann::ordered_json& arguments);

// Nothing when the clips share their sample rate and frame count (their
// channel counts may differ), else INVALID_PARAMS INCOMPATIBLE.
base::expected<void, ApiError> compatible(const Clip& reference, const Clip& other);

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
base::expected<Level, ApiError> level(std::span<const std::vector<float>> channels, std::uint32_t sample_rate);

inline constexpr const char* BY_LOUDNESS = "LUFS, mono duplicated to stereo";
inline constexpr const char* BY_POWER = "RMS, integrated LUFS unavailable for one or both clips";

// How a clip is brought to the reference's level: the difference in dB
// (loudness when both have one, else mean power), its linear gain and which
// of the two rules made it (BY_LOUDNESS or BY_POWER).
struct Match {
  double difference_db = 0.0;
  double gain = 1.0;
  const char* rule = BY_POWER;
};
Match match(const Level& target, const Level& clip);

// The linear gain that brings a clip at `clip` to `target` (match's gain).
double match_gain(const Level& target, const Level& clip);

// The one gain every listening file of a batch plays at: the reference at
// -18 LUFS (or -18 dB mean power without a loudness), lowered so that the
// loudest level-matched clip, `loudest_peak`, peaks at 0.9 of full scale
// at most. A side that is not a number gives way to the other.
double listening_gain(const Level& reference, double loudest_peak);

// ---- zl58_experiment ("audio.experiment")

inline constexpr std::size_t MAX_CANDIDATES = 8;
inline constexpr double MAX_BATCH_SECONDS = 120.0;
inline constexpr double MAX_BATCH_FRAMES = 12000000.0;
inline constexpr std::size_t MAX_ID_BYTES = 40;

inline constexpr const char* CANDIDATES_REQUIRED = "candidates are required";
inline constexpr const char* CANDIDATE_COUNT = "give 1 to 8 candidates";
inline constexpr const char* BATCH_TOO_LARGE = "the batch is over 120 rendered seconds or 12 million frames";
inline constexpr const char* REGIONS_REQUIRED = "regions are required";
inline constexpr const char* REFERENCE_MISMATCH = "render rate/duration must match the selected reference exactly";
inline constexpr const char* BAD_ID =
    "candidate ids are unique, 1 to 40 ASCII letters, digits, underscores or hyphens";
inline constexpr const char* INTERPRETATION =
    "Independent dry offline candidates. Region diagnostics normalize independently of listening LUFS. No automatic "
    "winner. experiment.json is the completion marker. snapshot_path can be passed directly as snapshot_file to "
    "zl58_preset_export or zl58_render; export and replay before delivery.";

// One variation of the common base: its id names its sub-folder, its
// values (any JSON; none when not given or null) are laid over the base.
struct Candidate {
  std::string id;
  std::optional<nlohmann::ordered_json> values;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// `candidates`: an array of objects of exactly `id` (text) and optional
// `values`, or of two-element arrays [id, values]. Refusals:
// CANDIDATES_REQUIRED when not given, "candidates: " and the reader's
// description of the first problem, CANDIDATE_COUNT outside 1 to 8. The
// ids' rule is checked by valid_id, later.
base::expected<std::vector<Candidate>, ApiError> candidates(const nlohmann::ordered_json& arguments);

// Whether `id` is 1 to 40 ASCII letters, digits, underscores or hyphens,
// which makes it safe as a folder name and inside the report's links.
bool valid_id(std::string_view id);

// Nothing when `count` renders of `seconds` at `sample_rate` stay within
// 120 rendered seconds and 12,000,000 rendered frames (equality passes),
// else INVALID_PARAMS BATCH_TOO_LARGE.
base::expected<void, ApiError> within_batch(std::size_t count, double seconds, std::uint32_t sample_rate);

// The whole tool: every argument, the reference and baseline excerpts, the
// ids and every candidate's sound are checked before the new output folder
// is made; then the candidates are rendered through `renderer` and
// measured side by side, on this thread and the workers `claim` gives
// (none without it), and their files written into their sub-folders in
// request order, then the listening files, "report.html" and, last,
// "experiment.json"; the result object. The files, their order and their
// bytes do not depend on the workers. A failure after the folder exists
// leaves what was written before it in that order, never "experiment.json".
base::expected<nlohmann::ordered_json, ApiError> run(const nlohmann::ordered_json& arguments, offline::Snapshot base,
                                                   const std::optional<Provenance>& input_source,
                                                   offline::Renderer renderer, offline::Claim claim = nullptr);

// The report page to listen to the batch: the reference, the baseline
// when `approved`, and each candidate (`ids` and `summaries` in request
// order) with its preservation verdict and its region differences.
std::string report(std::span<const std::string> ids, std::span<const nlohmann::ordered_json> summaries,
                   bool approved);

// `text` escaped for HTML: & < > " and ' as entities.
std::string html(std::string_view text);

// Records as a JSON array, each by its to_json.
template <typename Records>
nlohmann::ordered_json list_of(const Records& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& record : records) to_json(out.emplace_back(), record);
  return out;
}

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
base::expected<std::optional<nlohmann::ordered_json>, ApiError> compare_regions(const nlohmann::ordered_json& arguments,
                                                                              const Clip& reference,
                                                                              const Clip& candidate);

}  // namespace zl58_plugin::agent::audio::experiment
