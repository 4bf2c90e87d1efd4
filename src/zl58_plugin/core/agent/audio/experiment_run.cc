// zl58_experiment: up to eight variations of one sound rendered, measured
// against the regions of a reference recording and written to listen to at
// one common level. Everything an agent can get wrong is checked before the
// output folder exists; only renders, measurements and writes fail later.
#include "zl58_plugin/core/agent/audio/experiment.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "base/io/file.h"
#include "base/function_ref.h"
#include "base/side_by_side.h"
#include "wrenfold_analysis/wav.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"
#include "zl58_matching/regions.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio/clip.h"
#include "zl58_plugin/core/agent/audio/wav.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

using nlohmann::ordered_json;
using tl::unexpected;
namespace math = wrenfold_analysis::math;
namespace matching = zl58_matching::regions;

// A gain of 1.0 gives 0 and 0.45 gives about -6.94. A gain of zero gives minus infinity, which
// JSON cannot hold, hence `number_or_null`.
ordered_json decibels_or_null(double gain) { return wrenfold_analysis::number_or_null(20.0 * math::log10(gain)); }

// The gain is applied to a scaled result, so the clip passed in keeps its level. `scaled` does not
// clip, so the caller must choose a gain that keeps the peaks in range; here that is the work of
// `listening_gain`.
base::expected<void, ApiError> write_wav(const std::filesystem::path& path, std::uint32_t rate,
                                       std::span<const std::vector<float>> channels, double gain) {
  // Named rather than passed on as a temporary, because the string view below only points into it.
  const std::vector<std::uint8_t> bytes = wav(rate, scaled(channels, gain));
  return write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// What a candidate leaves for the listening files once it is measured.
struct Heard {
  // Still at the candidate's own level; the gain is applied only when audition.wav is written.
  Clip clip;
  // Linear factor that brings the clip to the reference's level. The gain common to the whole
  // experiment is multiplied in later.
  double gain = 1.0;
};

// A candidate's render measured as the tool's steps measure it.
struct Measured {
  Clip clip;
  std::vector<matching::Measurement> regions;
  std::vector<matching::Difference> differences;
  // Empty when no approved recording was given; the metrics and the summary then carry null.
  std::optional<matching::Preservation> kept;
  Match matched;
};

// What a candidate's render and measurement gave, worked out beside the
// other candidates before any of its files is written; the first failure
// in the tool's order ends them.
struct Worked {
  // Having a value does not mean success: the `render` inside it may itself be an error.
  std::optional<Timed> rendered;  // none when its render arguments were refused
  // Starts as an error, so an early return from the work leaves the candidate failed without
  // setting anything.
  base::expected<Measured, ApiError> measured = unexpected(ApiError::refused("not measured"));
};

// Runs `work(i, helpers)` for every i below `count`, at most `threads` at
// once, this thread among them: in waves of as many candidates as there
// are threads, the threads a wave leaves over shared out among its
// candidates as voice workers (`helpers`).
void side_by_side(std::size_t count, unsigned threads, base::FunctionRef<void(std::size_t, unsigned)> work) {
  // With zero threads a wave would hold no candidates and `first` would never advance.
  threads = std::max(threads, 1u);
  for (std::size_t first = 0; first < count;) {
    // Five candidates on three threads make a wave of three, then one of two.
    const std::size_t wave = std::min<std::size_t>(count - first, threads);
    const auto spare = static_cast<unsigned>(threads - wave);
    const auto one = [&](std::size_t k) {
      // The remainder of the division goes to the first candidates of the wave. With 8 threads and
      // 3 candidates, 5 are spare: each candidate gets 1 and the first two get another, so the
      // helpers are 2, 2 and 1, and with the 3 candidate threads that is 8 again.
      return [&, k] { work(first + k, spare / static_cast<unsigned>(wave) + (k < spare % wave ? 1u : 0u)); };
    };
    std::vector<decltype(one(0))> candidates;
    candidates.reserve(wave);
    for (std::size_t k = 0; k < wave; ++k) candidates.push_back(one(k));
    // A `FunctionRef` refers to its callable without owning it, so `candidates` must neither grow
    // nor go away while these tasks exist.
    const std::vector<base::FunctionRef<void()>> tasks(candidates.begin(), candidates.end());
    base::side_by_side(tasks, "zl58-candidates");
    // The tasks read `first` by reference, so it may move on only once the wave has finished.
    first += wave;
  }
}

}  // namespace

// Works in passes: check the arguments, measure the reference and the approved recording, render
// and measure the candidates in parallel, then write on this thread alone. The listening files
// come after the last candidate because their shared gain depends on the loudest clip of the whole
// experiment. An error ends the call where it occurs, and files already written stay on disk.
base::expected<ordered_json, ApiError> run(const ordered_json& arguments, offline::Snapshot base,
                                         const std::optional<Provenance>& input_source, offline::Renderer renderer,
                                         offline::Claim claim) {
  // Steps that touch no file.
  const auto wanted = candidates(arguments);
  if (!wanted) return unexpected(wanted.error());
  // `base` is given up here; from now on the prepared snapshot is the starting point that each
  // candidate copies.
  const auto prepared = prepare(arguments, std::move(base));
  if (!prepared) return unexpected(prepared.error());
  const double seconds = prepared->request.seconds;
  const std::uint32_t rate = prepared->request.sample_rate;
  // The cost is that of the whole batch: 8 candidates of 15 seconds reach the limit of 120 seconds
  // exactly and still pass.
  if (auto fits = within_batch(wanted->size(), seconds, rate); !fits) return unexpected(fits.error());
  const auto specified = optional_regions(arguments);
  if (!specified) return unexpected(specified.error());
  // The outer result tells whether the regions could be read, the inner one whether they were
  // given. An empty list counts as given and goes on to the checks below.
  if (!*specified) return unexpected(ApiError::params(REGIONS_REQUIRED));
  const std::vector<matching::Region>& regions = **specified;
  const auto limits = experiment::limits(arguments);
  if (!limits) return unexpected(limits.error());
  if (auto valid = limits->validate_for(regions); !valid) return unexpected(ApiError::params(valid.error()));

  // Held to the end of the call: the regions of the reference and the
  // baseline are measured on them, then a thread for each candidate and,
  // where there are fewer candidates than workers, voice workers for them.
  const offline::Workers workers =
      claim != nullptr ? claim(static_cast<unsigned>(wanted->size() * (offline::VOICE_WORKERS + 1) - 1))
                       : offline::Workers();
  // This thread counts as one, which is why the claim asks for one fewer. With 4 candidates, and
  // `VOICE_WORKERS` at 3, it would ask for 4 * 4 - 1 = 15.
  const unsigned threads = workers.count() + 1;

  const auto reference = load(arguments, "reference", "reference_start");
  if (!reference) return unexpected(reference.error());
  // The frame count must equal that of a render of `seconds`, to the sample, because the same
  // regions are measured on both clips.
  if (reference->sample_rate != rate || reference->frames() != offline::sample_at(seconds, rate)) {
    return unexpected(ApiError::params(REFERENCE_MISMATCH));
  }
  // Measured once and then only read, so the candidates can compare against it from several
  // threads without a lock.
  const auto reference_measured = matching::analyze(reference->channels, reference->sample_rate, regions, threads);
  if (!reference_measured) return unexpected(ApiError::params(reference_measured.error()));
  // A silent reference is refused here, since no gain could match a clip to it.
  const auto reference_level = level(reference->channels, reference->sample_rate);
  if (!reference_level) return unexpected(reference_level.error());

  std::optional<Clip> approved;
  std::vector<matching::Measurement> approved_measured;
  if (given(arguments, "approved") != nullptr) {
    auto clip = load(arguments, "approved", "approved_start");
    if (!clip) return unexpected(clip.error());
    if (auto same = compatible(*reference, *clip); !same) return unexpected(same.error());
    auto measured = matching::analyze(clip->channels, clip->sample_rate, regions, threads);
    if (!measured) return unexpected(ApiError::params(measured.error()));
    // Moved only now, because the analysis above still read the clip.
    approved = std::move(*clip);
    approved_measured = std::move(*measured);
  }

  // Runs parallel to `wanted`: index i is the same candidate in both, and later in `worked` and
  // `heard`.
  std::vector<offline::Snapshot> sounds;
  sounds.reserve(wanted->size());
  // The views point into the ids held by `wanted`, which is const and outlives the set.
  std::set<std::string_view> ids;
  for (const Candidate& candidate : *wanted) {
    // An id becomes the name of the candidate's folder, so a repeated one would have two
    // candidates writing to the same files.
    if (!valid_id(candidate.id) || !ids.insert(candidate.id).second) return unexpected(ApiError::params(BAD_ID));
    // A fresh copy for each candidate, so the values of one never carry over to the next.
    offline::Snapshot& sound = sounds.emplace_back(prepared->snapshot);
    if (candidate.values) {
      if (auto set = sound.override_values(*candidate.values); !set) return unexpected(set.error());
    }
    // Checked after the overrides, so it is the combined sound that must be valid.
    if (auto valid = sound.validate(); !valid) return unexpected(valid.error());
  }

  // From here on the folder and files exist.
  const auto folder = directory(arguments);
  if (!folder) return unexpected(folder.error());
  Match approved_match;
  // The highest peak of the clips after level matching. The reference counts as it is, since the
  // others are matched to it.
  double loudest = experiment::peak(reference->channels);
  if (approved) {
    const auto approved_level = level(approved->channels, approved->sample_rate);
    if (!approved_level) return unexpected(approved_level.error());
    approved_match = match(*reference_level, *approved_level);
    // `fmax` returns the other operand when one is not a number. An approved clip peaking at 0.5
    // with a gain of 2 counts as 1.0.
    loudest = std::fmax(loudest, experiment::peak(approved->channels) * approved_match.gain);
  }

  const ordered_json notes = prepared->request.to_json()["notes"];
  // Called once for the parallel render and again for the writing pass, so both work from the same
  // arguments.
  const auto render_arguments = [&](std::size_t i) {
    ordered_json out = ordered_json::object();
    out["notes"] = notes;
    out["seconds"] = seconds;
    out["sample_rate"] = rate;
    out["output_dir"] = base::file::text_of(*folder / (*wanted)[i].id);
    return out;
  };

  // Every candidate rendered and measured side by side; nothing of it is
  // written yet.
  std::vector<Worked> worked(wanted->size());
  // Runs on several threads at once: it writes only to `worked[i]`, and what it shares with the
  // other candidates it only reads.
  const auto work = [&](std::size_t i, unsigned helpers) {
    Worked& out = worked[i];
    try {
      const ordered_json args = render_arguments(i);
      // The sound is not moved from here, because the writing pass still needs it.
      const auto own = prepare(args, sounds[i]);
      if (!own) return;  // refused again, and first, when the files are written
      out.rendered = timed(renderer, own->snapshot, own->request, helpers);
      // The failure travels inside `rendered`, while `measured` keeps its placeholder error.
      if (!out.rendered->render) return;
      const offline::Render& channels = *out.rendered->render;
      // The render is encoded as a WAV and decoded again in memory, so what is measured has been
      // through the file format. The path in `where` names a render.wav that is not on disk yet.
      const std::vector<std::uint8_t> bytes = wrenfold_analysis::wav::write(rate, channels.channels);
      ordered_json where = ordered_json::object();
      where["path"] = base::file::text_of(*folder / (*wanted)[i].id / "render.wav");
      where["seconds"] = seconds;
      auto clip = load_bytes(std::string(bytes.begin(), bytes.end()), where, "path", "start");
      if (!clip) {
        out.measured = unexpected(clip.error());
        return;
      }
      // Its render done, the threads it rendered on measure it.
      auto measured = matching::analyze(clip->channels, clip->sample_rate, regions, helpers + 1);
      if (!measured) {
        out.measured = unexpected(ApiError::params(measured.error()));
        return;
      }
      auto differences = matching::differences(*reference_measured, *measured);
      if (!differences) {
        out.measured = unexpected(ApiError::params(differences.error()));
        return;
      }
      std::optional<matching::Preservation> kept;
      // Preservation compares the audio itself as well as the region measurements, so it needs
      // both approved clips and numbers.
      if (approved) {
        auto checked = matching::preservation(approved->channels, clip->channels, clip->sample_rate, regions,
                                              approved_measured, *measured, *limits);
        if (!checked) {
          out.measured = unexpected(ApiError::params(checked.error()));
          return;
        }
        kept = std::move(*checked);
      }
      const auto clip_level = level(clip->channels, clip->sample_rate);
      if (!clip_level) {
        out.measured = unexpected(clip_level.error());
        return;
      }
      const Match matched = match(*reference_level, *clip_level);
      // The clip and its measurements are moved only here, after the last step that reads them.
      out.measured = Measured{.clip = std::move(*clip),
                              .regions = std::move(*measured),
                              .differences = std::move(*differences),
                              .kept = std::move(kept),
                              .matched = matched};
    } catch (const std::exception& error) {
      // Out of memory or threads: this candidate fails, the others and the
      // program go on.
      const ApiError failed(INTERNAL_ERROR, fmt::format("the candidate could not be worked out: {}", error.what()));
      // If the render itself threw, `rendered` is still empty and the writing pass would render
      // once more, so the failure is stored there too. If a later step threw, the finished render
      // is kept.
      if (!out.rendered) out.rendered = Timed{unexpected(failed), 0.0};
      out.measured = unexpected(failed);
    }
  };
  side_by_side(wanted->size(), threads, work);

  std::vector<Heard> heard;
  heard.reserve(wanted->size());
  ordered_json summaries = ordered_json::array();
  // Goes in the order of the request, so the failure returned is that of the earliest failed
  // candidate, whichever thread finished first.
  for (std::size_t i = 0; i < wanted->size(); ++i) {
    const std::string& id = (*wanted)[i].id;
    const std::filesystem::path own = *folder / id;
    Worked& done = worked[i];
    auto rendered = render_timed(render_arguments(i), std::move(sounds[i]), input_source,
                                 [&](const offline::Snapshot& snapshot, const offline::Request& request) {
                                   // Hands over the render made earlier instead of making it
                                   // again. It is moved out, so this can serve a single call.
                                   if (done.rendered) return std::move(*done.rendered);
                                   return timed(renderer, snapshot, request, 0);
                                 });
    if (!rendered) return unexpected(rendered.error());
    // Looked at only after `render_timed`, so a failed render is reported before the placeholder
    // error in `measured`.
    if (!done.measured) return unexpected(done.measured.error());
    Measured& measured = *done.measured;
    const Match& matched = measured.matched;
    ordered_json preservation = nullptr;
    ordered_json preservation_brief = nullptr;
    if (measured.kept) {
      to_json(preservation, *measured.kept);
      preservation_brief = preservation_summary(*measured.kept);
    }
    // Has to cover every candidate before `listening_gain` is called, or a later clip could exceed
    // the peak limit.
    loudest = std::fmax(loudest, experiment::peak(measured.clip.channels) * matched.gain);

    const std::filesystem::path metrics_path = own / "metrics.json";
    ordered_json metrics = ordered_json::object();
    metrics["id"] = id;
    metrics["reference"] = reference->source.to_json();
    metrics["candidate"] = *rendered;
    metrics["region_measurements"] = list_of(measured.regions);
    metrics["differences"] = list_of(measured.differences);
    metrics["preservation"] = std::move(preservation);
    metrics["candidate_gain_db"] = wrenfold_analysis::number_or_null(matched.difference_db);
    metrics["level_matching"] = matched.rule;
    if (auto wrote = json_file(metrics_path, metrics); !wrote) return unexpected(wrote.error());

    // A missing key becomes null, and `find`, unlike `operator[]`, does not add it to the object.
    const auto copied = [&](const char* key) {
      const auto found = rendered->find(key);
      return found != rendered->end() ? *found : ordered_json(nullptr);
    };
    ordered_json summary = ordered_json::object();
    summary["id"] = id;
    summary["render_path"] = copied("path");
    summary["snapshot_path"] = base::file::text_of(own / "snapshot.json");
    summary["manifest_path"] = base::file::text_of(own / "manifest.json");
    summary["metrics_path"] = base::file::text_of(metrics_path);
    summary["wav_sha256"] = copied("wav_sha256");
    summary["candidate_gain_db"] = metrics["candidate_gain_db"];
    summary["level_matching"] = matched.rule;
    summary["regions"] = difference_summary(measured.differences);
    summary["preservation"] = std::move(preservation_brief);
    summaries.push_back(std::move(summary));
    // The clip leaves `measured` last, after its peak and differences have been used.
    heard.push_back(Heard{.clip = std::move(measured.clip), .gain = matched.gain});
  }

  // One factor for all the listening files keeps them at equal level. A loudest peak of 2.0 limits
  // it to 0.45, so that peak plays at 0.9.
  const double common = listening_gain(*reference_level, loudest);
  if (auto wrote = write_wav(*folder / "reference.wav", reference->sample_rate, reference->channels, common); !wrote) {
    return unexpected(wrote.error());
  }
  // The approved clip needs its own matching gain as well as the common one; the reference above
  // needs only the common one.
  if (approved) {
    if (auto wrote = write_wav(*folder / "approved.wav", approved->sample_rate, approved->channels,
                               approved_match.gain * common);
        !wrote) {
      return unexpected(wrote.error());
    }
  }
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const std::filesystem::path path = *folder / (*wanted)[i].id / "audition.wav";
    // The reference's rate serves for the candidates too, since a reference at another rate was
    // refused earlier.
    if (auto wrote = write_wav(path, reference->sample_rate, heard[i].clip.channels, heard[i].gain * common); !wrote) {
      return unexpected(wrote.error());
    }
    heard[i].clip.channels = {};  // written: its memory is no longer needed
  }

  std::vector<std::string> names;
  names.reserve(wanted->size());
  for (const Candidate& candidate : *wanted) names.push_back(candidate.id);
  // A copy, because the summaries are still needed for the record and the result.
  const std::vector<ordered_json> briefs(summaries.begin(), summaries.end());
  const std::filesystem::path report_path = *folder / "report.html";
  if (auto wrote = write(report_path, report(names, briefs, approved.has_value())); !wrote) {
    return unexpected(wrote.error());
  }

  // Written last, so when it exists the writes before it have reported success.
  const std::filesystem::path manifest_path = *folder / "experiment.json";
  ordered_json record = ordered_json::object();
  record["format"] = 1;
  record["analysis_format"] = 1;
  record["build"] = prepared->snapshot.build;
  record["request"] = arguments;
  record["reference"] = reference->source.to_json();
  record["reference_regions"] = list_of(*reference_measured);
  record["approved"] = approved ? approved->source.to_json() : ordered_json(nullptr);
  record["approved_regions"] = approved ? list_of(approved_measured) : ordered_json(nullptr);
  record["candidates"] = summaries;
  record["report_path"] = base::file::text_of(report_path);
  record["manifest_path"] = base::file::text_of(manifest_path);
  // Fixed numbers that hold because the reference is loaded and analyzed once, outside the
  // candidate loop. Moving either step into the loop would make them wrong.
  record["reference_decodes"] = 1;
  record["reference_region_analysis_passes"] = 1;
  record["common_listening_gain_db"] = decibels_or_null(common);
  record["approved_match_gain_db"] = approved ? decibels_or_null(approved_match.gain) : ordered_json(nullptr);
  record["interpretation"] = INTERPRETATION;
  if (auto wrote = json_file(manifest_path, record); !wrote) return unexpected(wrote.error());

  ordered_json result = ordered_json::object();
  result["manifest_path"] = record["manifest_path"];
  result["report_path"] = record["report_path"];
  // Can be moved now, as the record took its own copy.
  result["candidates"] = std::move(summaries);
  result["reference_decodes"] = 1;
  result["reference_region_analysis_passes"] = 1;
  result["interpretation"] = INTERPRETATION;
  return result;
}

}  // namespace zl58_plugin::agent::audio::experiment
