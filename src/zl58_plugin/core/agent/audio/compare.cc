/*
 * Measures a candidate clip against a reference and writes the evidence next to the answer.
 * compare() reads the flag and loads both clips, hands any named regions to
 * experiment::compare_regions, then runs the whole-clip match, whose candidate_gain_db sets the
 * level of both the candidate's picture and its listening file. The results are gathered in the
 * JSON saved as metrics.json, and most of the answer is picked out of that same JSON, so the two
 * agree. A failing step returns its error at once, so the order of the steps decides which error a
 * caller with several mistakes sees.
 */
#include "zl58_plugin/core/agent/audio/compare.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/io/file.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"
#include "zl58_matching/compare.h"
#include "zl58_matching/regions.h"
#include "zl58_matching/spectrogram.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio/clip.h"
#include "zl58_plugin/core/agent/audio/experiment.h"
#include "zl58_plugin/core/agent/audio/wav.h"

namespace zl58_plugin::agent::audio {

using nlohmann::ordered_json;
using tl::unexpected;
namespace math = wrenfold_analysis::math;
namespace matching = zl58_matching::regions;

using experiment::list_of;

namespace {

// A view, not a copy: the bytes must outlive it, as the pictures and WAV vectors in compare() do
// until the files are written.
std::string_view bytes_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

namespace experiment {

// Gives nullopt when no regions were named. Limits are read first, so limits without an approved
// clip are refused even when the regions are malformed too.
base::expected<std::optional<ordered_json>, ApiError> compare_regions(const ordered_json& arguments,
                                                                    const Clip& reference, const Clip& candidate) {
  const auto limits = experiment::limits(arguments);
  if (!limits) return unexpected(limits.error());
  const auto specifications = optional_regions(arguments);
  if (!specifications) return unexpected(specifications.error());
  // The check above was for an error; this one looks at the optional inside. An approved clip is
  // used only region by region, so without regions it is refused rather than silently ignored.
  if (!*specifications) {
    if (given(arguments, "approved") != nullptr) return unexpected(ApiError::params(APPROVED_NEEDS_REGIONS));
    return std::nullopt;
  }
  const std::vector<matching::Region>& wanted = **specifications;
  // limits() has already checked the values on their own; this check needs the regions and so has
  // to wait until they are read.
  if (auto valid = limits->validate_for(wanted); !valid) return unexpected(ApiError::params(valid.error()));
  // One rate serves all the clips below, so this must pass first. It also makes unequal lengths
  // fail as INCOMPATIBLE when regions are given, where a call without regions gets the whole-clip
  // match's own message.
  if (auto same = compatible(reference, candidate); !same) return unexpected(same.error());
  const std::uint32_t rate = reference.sample_rate;
  const auto reference_measured = matching::analyze(reference.channels, rate, wanted);
  if (!reference_measured) return unexpected(ApiError::params(reference_measured.error()));
  const auto candidate_measured = matching::analyze(candidate.channels, rate, wanted);
  if (!candidate_measured) return unexpected(ApiError::params(candidate_measured.error()));
  const auto differences = matching::differences(*reference_measured, *candidate_measured);
  if (!differences) return unexpected(ApiError::params(differences.error()));

  // Both stay null unless an approved clip is given, so the block has the same keys either way.
  ordered_json approved = nullptr;
  ordered_json preservation = nullptr;
  if (given(arguments, "approved") != nullptr) {
    const auto clip = load(arguments, "approved", "approved_start");
    if (!clip) return unexpected(clip.error());
    // The candidate already agrees with the reference, so this one check brings all three clips to
    // the same rate and length.
    if (auto same = compatible(reference, *clip); !same) return unexpected(same.error());
    const auto measured = matching::analyze(clip->channels, rate, wanted);
    if (!measured) return unexpected(ApiError::params(measured.error()));
    // Here the candidate is held against the approved clip, not the reference; its region
    // measurements from above are used again.
    const auto kept = matching::preservation(clip->channels, candidate.channels, rate, wanted, *measured,
                                            *candidate_measured, *limits);
    if (!kept) return unexpected(ApiError::params(kept.error()));
    approved = ordered_json::object();
    approved["source"] = clip->source.to_json();
    approved["regions"] = list_of(*measured);
    to_json(preservation, *kept);
  }

  ordered_json block = ordered_json::object();
  block["specifications"] = list_of(wanted);
  block["reference"] = list_of(*reference_measured);
  block["candidate"] = list_of(*candidate_measured);
  block["differences"] = list_of(*differences);
  block["approved"] = std::move(approved);
  block["preservation"] = std::move(preservation);
  block["interpretation"] = REGIONS_INTERPRETATION;
  return block;
}

}  // namespace experiment

base::expected<ordered_json, ApiError> compare(const ordered_json& arguments) {
  // Read before any clip is loaded, so a mistyped flag is reported even if the reference path does
  // not exist.
  const auto include_image = flag_arg(arguments, "include_image", true);
  if (!include_image) return unexpected(include_image.error());
  const auto reference = load(arguments, "reference", "reference_start");
  if (!reference) return unexpected(reference.error());
  const auto candidate = load(arguments, "candidate", "candidate_start");
  if (!candidate) return unexpected(candidate.error());
  // compare_regions would refuse this as well, but only when regions are given and with a message
  // that does not say how to put it right.
  if (reference->sample_rate != candidate->sample_rate) return unexpected(ApiError::params(RATES_DIFFER));
  const std::uint32_t rate = reference->sample_rate;

  auto block = experiment::compare_regions(arguments, *reference, *candidate);
  if (!block) return unexpected(block.error());
  const auto fundamental = optional_number(arguments, "fundamental_hz");
  if (!fundamental) return unexpected(fundamental.error());
  const auto modulation = optional_number(arguments, "modulation_hz");
  if (!modulation) return unexpected(modulation.error());
  const auto match = zl58_matching::compare(reference->channels, candidate->channels, rate, *fundamental, *modulation);
  if (!match) return unexpected(ApiError::params(match.error()));

  // Both pictures on the reference's colour scale, the candidate level-matched.
  const auto reference_picture = zl58_matching::spectrogram(reference->channels, rate, 0.0, std::nullopt);
  if (!reference_picture) return unexpected(io_error(reference_picture.error()));
  // The reference has to be drawn first: its call passes nullopt, and the top it comes back with
  // fixes the scale here.
  const auto candidate_picture =
      zl58_matching::spectrogram(candidate->channels, rate, match->candidate_gain_db, reference_picture->top);
  if (!candidate_picture) return unexpected(io_error(candidate_picture.error()));

  // The A/B pair: the louder clip after level matching peaks at 0.9 of full
  // scale, and nothing is ever made louder than level matching asks.
  const double candidate_gain = math::pow(10.0, match->candidate_gain_db / 20.0);
  const double louder = std::fmax(experiment::peak(reference->channels),
                                  experiment::peak(candidate->channels) * candidate_gain);
  // One factor for both files keeps the level match between them. A louder peak of 1.2 gives 0.75,
  // while 0.45 would give 2 and is held at 1.
  const double common = std::fmin(0.9 / louder, 1.0);
  const auto reference_ab = wav(rate, experiment::scaled(reference->channels, common));
  const auto candidate_ab = wav(rate, experiment::scaled(candidate->channels, candidate_gain * common));

  // A folder that already exists is refused here, even an empty one.
  const auto folder = directory(arguments);
  if (!folder) return unexpected(folder.error());
  const auto path_of = [&](const char* name) { return *folder / name; };
  const std::pair<const char*, std::string_view> files[] = {
      {"reference.png", bytes_of(reference_picture->png)},
      {"candidate.png", bytes_of(candidate_picture->png)},
      {"reference_ab.wav", bytes_of(reference_ab)},
      {"candidate_ab.wav", bytes_of(candidate_ab)},
  };
  for (const auto& [name, bytes] : files) {
    if (auto written = write(path_of(name), bytes); !written) return unexpected(written.error());
  }

  ordered_json metrics = ordered_json::object();
  metrics["reference_source"] = reference->source.to_json();
  metrics["candidate_source"] = candidate->source.to_json();
  to_json(metrics["comparison"], *match);
  // No regions becomes an explicit null. The block is moved out, so from here on it is read back
  // through metrics.
  metrics["regions"] = *block ? std::move(**block) : ordered_json(nullptr);
  metrics["ab_common_gain_db"] = wrenfold_analysis::number_or_null(20.0 * math::log10(common));
  metrics["spectrogram_axes"] = axes(rate, reference->frames(), reference_picture->top);
  metrics["processing"] = COMPARE_PROCESSING;
  if (auto written = json_file(path_of("metrics.json"), metrics); !written) return unexpected(written.error());

  // A reference into metrics, whose members an ordered_json object keeps in a vector: adding a key
  // to metrics below this line could leave it dangling. The lookups that follow name keys already
  // set.
  const ordered_json& comparison = metrics["comparison"];
  ordered_json result = ordered_json::object();
  result["metrics_path"] = base::file::text_of(path_of("metrics.json"));
  result["reference_spectrogram"] = base::file::text_of(path_of("reference.png"));
  result["candidate_spectrogram"] = base::file::text_of(path_of("candidate.png"));
  result["reference_ab"] = base::file::text_of(path_of("reference_ab.wav"));
  result["candidate_ab"] = base::file::text_of(path_of("candidate_ab.wav"));
  // at() throws on a missing key, so these names must stay in step with the comparison's own JSON.
  for (const char* key : {"candidate_gain_db", "level_matching", "resolutions", "envelope_mae_db",
                          "median_pitch_difference_cents", "harmonic_differences_db"})
    result[key] = comparison.at(key);
  result["reference"] = summary(match->reference);
  result["candidate"] = summary(match->candidate);
  result["interpretation"] = comparison.at("interpretation");
  result["spectrogram_axes"] = metrics["spectrogram_axes"];
  result["ab_common_gain_db"] = metrics["ab_common_gain_db"];
  // The answer carries only the differences and the preservation; the measurements of each clip
  // stay in metrics.json. Without regions both keys are absent here, while metrics.json has a
  // null.
  if (metrics["regions"].is_object()) {
    result["regions"] = metrics["regions"]["differences"];
    result["preservation"] = metrics["regions"]["preservation"];
  }
  if (*include_image) {
    result["__mcp_images"] = ordered_json::array({image(reference_picture->png), image(candidate_picture->png)});
  }
  return result;
}

}  // namespace zl58_plugin::agent::audio
