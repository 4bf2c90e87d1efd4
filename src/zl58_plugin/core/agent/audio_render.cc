// zl58_render: the request prepared from the arguments, the offline render,
// and its three files in a new folder.
#include "zl58_plugin/core/agent/audio.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <limits>
#include <utility>

#include "base/io/file.h"
#include "wrenfold_analysis/wav.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::audio {
namespace {

using Json = nlohmann::ordered_json;
using tl::unexpected;

// The smallest amplitude the peak is reported for: 20 * log10(1e-12) is -240 dBFS. Without it
// silence would take the logarithm of zero, which is minus infinity and would be written as null.
constexpr double PEAK_FLOOR = 1e-12;

// A JSON integer from 0 up to `max`.
std::optional<std::uint64_t> whole(const Json& value, std::uint64_t max) {
  // Judges the JSON kind, not just the value: 5.0 is stored as a float and "5" as a string, so
  // both give nullopt, as does a negative integer.
  std::uint64_t number = 0;
  // Unsigned is tested first because is_number_integer holds for unsigned values too, and one
  // above the signed maximum would turn negative when read as int64_t. The second branch serves
  // non-negative numbers stored as signed, such as those built from an int.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // Checked before a caller narrows the number: 4294967296 against a 32-bit limit is refused here
  // instead of wrapping to 0.
  if (number > max) return std::nullopt;
  return number;
}

// A number, or null when it is not finite.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

// Reads the arguments in a fixed order and returns at the first error, so a call with several bad
// ones reports only the earliest. The snapshot is taken by value and edited, which leaves the
// caller's copy as it was. It runs before the output folder is made, so a refusal here leaves
// nothing on disk.
base::expected<Prepared, ApiError> prepare(const nlohmann::ordered_json& arguments, offline::Snapshot snapshot) {
  const auto calibration = either(arguments, "calibration", CALIBRATION_WORDS);
  if (!calibration) return unexpected(calibration.error());
  const auto law = either(arguments, "vco_frequency_law", LAW_WORDS);
  if (!law) return unexpected(law.error());
  const auto lfo_range = either(arguments, "lfo_range", LFO_RANGE_WORDS);
  if (!lfo_range) return unexpected(lfo_range.error());

  // Each of the three is wrapped twice: the outer layer holds an error, the inner is empty when
  // the argument was not given. With none given, the restore and capture are skipped and the
  // stored fields stay exactly as they came.
  if (*calibration || *law || *lfo_range) {
    // The stored conditions change; the parameter values stay exactly as
    // they were, whatever the new conditions would make of them.
    auto params = snapshot.restore_params();
    if (!params) return unexpected(std::move(params.error()));
    // The casts need the numbers from the word tables to agree with the enums: "DRAWN" must yield
    // 0 and "MEASURED" 1. Reordering one side alone would silently pick another condition.
    if (*calibration) (*params)->set_calibration(static_cast<zl58::calibration::Calibration>(**calibration));
    if (*law) (*params)->set_vco_law(static_cast<zl58::calibration::Law>(**law));
    if (*lfo_range) (*params)->set_lfo_range(static_cast<params::LfoRange>(**lfo_range));
    // Everything but `parameters` comes from the fresh capture; the old values are moved in before
    // `snapshot` is overwritten.
    offline::Snapshot conditioned = offline::Snapshot::capture(**params);
    conditioned.parameters = std::move(snapshot.parameters);
    snapshot = std::move(conditioned);
  }
  if (const Json* values = given(arguments, "values")) {
    if (auto set = snapshot.override_values(*values); !set) return unexpected(std::move(set.error()));
  }
  // Set after the block above, which replaces the snapshot and with it any seed written earlier.
  if (const Json* seed = given(arguments, "seed")) {
    const auto number = whole(*seed, std::numeric_limits<std::uint64_t>::max());
    if (!number) return unexpected(ApiError::params("`seed` is a whole number, 0 or more"));
    snapshot.seed = *number;
  }

  Prepared prepared{.snapshot = std::move(snapshot), .request = {}};
  const Json* notes = given(arguments, "notes");
  if (notes == nullptr) return unexpected(ApiError::params("`notes` is required"));
  // The reader's error names the faulty note, and the prefix adds which argument it was in.
  auto read = offline::notes_of(*notes);
  if (!read) return unexpected(ApiError::params(fmt::format("notes: {}", read.error())));
  prepared.request.notes = std::move(*read);
  const auto seconds = number(arguments, "seconds", offline::DEFAULT_SECONDS);
  if (!seconds) return unexpected(seconds.error());
  prepared.request.seconds = *seconds;
  // The 32-bit limit only makes the cast exact. Whether the rate can be rendered is for the
  // request's own validation: 4294967295 passes here and fails there.
  if (const Json* rate = given(arguments, "sample_rate")) {
    const auto number = whole(*rate, std::numeric_limits<std::uint32_t>::max());
    if (!number) return unexpected(ApiError::params("`sample_rate` is a whole number"));
    prepared.request.sample_rate = static_cast<std::uint32_t>(*number);
  }
  // Validated last, so the checks see the overridden values and hold the notes against the final
  // length in seconds.
  if (auto valid = prepared.snapshot.validate(); !valid) return unexpected(std::move(valid.error()));
  if (auto valid = prepared.request.validate(); !valid) return unexpected(std::move(valid.error()));
  return prepared;
}

// A steady clock is used because the system time may be changed during a render. Equal readings
// give 0.0. A failed render comes back in the same struct, so the caller must look at `render`
// before using it.
Timed timed(offline::Renderer renderer, const offline::Snapshot& snapshot, const offline::Request& request,
            unsigned workers) {
  const auto started = std::chrono::steady_clock::now();
  auto rendered = renderer(snapshot, request, workers);
  const auto ended = std::chrono::steady_clock::now();
  return Timed{std::move(rendered), ended > started ? std::chrono::duration<double>(ended - started).count() : 0.0};
}

base::expected<nlohmann::ordered_json, ApiError> render(const nlohmann::ordered_json& arguments,
                                                      offline::Snapshot snapshot,
                                                      const std::optional<Provenance>& input_source,
                                                      offline::Renderer renderer, offline::Claim claim) {
  // The lambda runs inside render_timed, after the arguments are read and the folder is made, so a
  // refused call claims no workers. Capturing by reference holds because the loop is called before
  // render_timed returns.
  return render_timed(arguments, std::move(snapshot), input_source,
                      [&](const offline::Snapshot& prepared, const offline::Request& request) {
                        // Claimed once the arguments are known good, no more
                        // than the sound's voices can use, and held for the
                        // render only.
                        const offline::Workers workers =
                            claim != nullptr ? claim(offline::voice_workers(prepared)) : offline::Workers();
                        return timed(renderer, prepared, request, workers.count());
                      });
}

// The order of steps decides what a failure leaves behind. Bad arguments leave no folder, an
// existing folder costs no render, and a failed render leaves an empty folder. The manifest is
// written last, so where it exists, the two files it describes were written before it.
base::expected<nlohmann::ordered_json, ApiError> render_timed(
    const nlohmann::ordered_json& arguments, offline::Snapshot snapshot, const std::optional<Provenance>& input_source,
    base::FunctionRef<Timed(const offline::Snapshot& snapshot, const offline::Request& request)> loop) {
  auto prepared = prepare(arguments, std::move(snapshot));
  if (!prepared) return unexpected(std::move(prepared.error()));
  const auto folder = directory(arguments);
  if (!folder) return unexpected(folder.error());

  Timed outcome = loop(prepared->snapshot, prepared->request);
  auto& rendered = outcome.render;
  if (!rendered) return unexpected(std::move(rendered.error()));
  const double taken = outcome.seconds;

  const std::vector<std::uint8_t> wav = wrenfold_analysis::wav::write(prepared->request.sample_rate, rendered->channels);
  // A view into `wav`, not a copy, so the vector has to live until the file is written.
  const std::string_view wav_bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  const std::string wav_sha = sha(wav_bytes);
  const Json snapshot_json = prepared->snapshot.serialize();
  // Turned into text before the first write, so a snapshot that cannot be dumped leaves no WAV
  // behind. The hash is taken over this same text and therefore matches the bytes of
  // snapshot.json.
  const auto snapshot_text = pretty(snapshot_json);
  if (!snapshot_text) return unexpected(snapshot_text.error());
  const std::string snapshot_sha = sha(*snapshot_text);

  const std::filesystem::path wav_path = *folder / "render.wav";
  const std::filesystem::path snapshot_path = *folder / "snapshot.json";
  const std::filesystem::path manifest_path = *folder / "manifest.json";
  if (auto wrote = write(wav_path, wav_bytes); !wrote) return unexpected(wrote.error());
  if (auto wrote = write(snapshot_path, *snapshot_text); !wrote) return unexpected(wrote.error());

  // The largest magnitude over both channels, negative swings included: a peak of 0.5 gives about
  // -6.02 dBFS. An infinite sample would make the figure infinite, which is given as null.
  float peak = 0.0f;
  for (const auto& channel : rendered->channels) {
    for (const float sample : channel) peak = std::max(peak, std::fabs(sample));
  }
  const Json peak_dbfs = finite_or_null(20.0 * std::log10(std::max(static_cast<double>(peak), PEAK_FLOOR)));
  // The first channel's length stands for both, so a renderer has to fill its channels equally.
  const std::size_t frames = rendered->channels[0].size();

  Json manifest = Json::object();
  manifest["format"] = 1;
  manifest["build"] = prepared->snapshot.build;
  manifest["snapshot_sha256"] = snapshot_sha;
  // Null when the caller passed no provenance for the sound.
  manifest["input_source"] = input_source ? input_source->to_json() : Json(nullptr);
  manifest["request"] = prepared->request.to_json();
  manifest["wav_sha256"] = wav_sha;
  manifest["frames"] = frames;
  manifest["peak_dbfs"] = peak_dbfs;
  manifest["latency_compensated_samples"] = rendered->latency;
  manifest["block_frames"] = offline::BLOCK_FRAMES;
  // Wall-clock time differs between runs, so two manifests of the same render need not be
  // identical. It is left out of the result.
  manifest["seconds_taken"] = finite_or_null(taken);
  manifest["external_input"] = "silence";
  manifest["initial_state"] = "fresh voices seeded from the seed; no held notes or oscillator phase copied";
  manifest["processing"] =
      "the plug-in's own process(), offline as a host's export: no device, real-time workers or live instrument "
      "touched";
  if (auto wrote = json_file(manifest_path, manifest); !wrote) return unexpected(wrote.error());

  // Built from the same variables as the manifest, so the shared figures agree. The whole snapshot
  // is given here, while the manifest holds only its hash.
  Json result = Json::object();
  result["path"] = base::file::text_of(wav_path);
  result["manifest_path"] = base::file::text_of(manifest_path);
  result["snapshot_path"] = base::file::text_of(snapshot_path);
  result["wav_sha256"] = wav_sha;
  result["snapshot_sha256"] = snapshot_sha;
  result["sample_rate"] = prepared->request.sample_rate;
  result["frames"] = frames;
  result["peak_dbfs"] = peak_dbfs;
  result["latency_compensated_samples"] = rendered->latency;
  result["snapshot"] = snapshot_json;
  return result;
}

}  // namespace zl58_plugin::agent::audio
