/*
 * Turns one tool call into two files and a compact JSON answer. The arguments are read and the
 * excerpt loaded, then features, any named regions and the spectrogram are computed from that same
 * clip. Once all of them have succeeded, the output folder is made and the picture and the metrics
 * are written to it. The answer is built last, partly by moving pieces out of the metrics object.
 * Each step returns its error at once, so the order of the steps decides which refusal a caller
 * sees.
 */
#include "zl58_plugin/core/agent/audio/analyze.h"

#include <nlohmann/json.hpp>

#include "base/io/file.h"
#include "zl58_matching/features.h"
#include "zl58_matching/regions.h"
#include "zl58_matching/spectrogram.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio/clip.h"
#include "zl58_plugin/core/agent/audio/experiment.h"

namespace zl58_plugin::agent::audio {

using nlohmann::ordered_json;
using tl::unexpected;

base::expected<ordered_json, ApiError> analyze(const ordered_json& arguments) {
  const auto include_image = flag_arg(arguments, "include_image", true);
  // This tests whether the argument could be read, not its value; a false flag passes here and is
  // looked at near the end.
  if (!include_image) return unexpected(include_image.error());
  const auto clip = load(arguments, "path", "start");
  if (!clip) return unexpected(clip.error());
  const auto fundamental = optional_number(arguments, "fundamental_hz");
  if (!fundamental) return unexpected(fundamental.error());
  const auto modulation = optional_number(arguments, "modulation_hz");
  if (!modulation) return unexpected(modulation.error());

  const auto features = zl58_matching::features(clip->channels, clip->sample_rate, *fundamental, *modulation);
  if (!features) return unexpected(ApiError::params(features.error()));
  const auto regions = experiment::optional_regions(arguments);
  if (!regions) return unexpected(regions.error());
  std::optional<std::vector<zl58_matching::regions::Measurement>> measurements;
  // The outer value is the parse result and the inner one says whether regions were given, hence
  // the two dereferences below.
  if (*regions) {
    auto measured = zl58_matching::regions::analyze(clip->channels, clip->sample_rate, **regions);
    if (!measured) return unexpected(ApiError::params(measured.error()));
    measurements = std::move(*measured);
  }
  const auto picture = zl58_matching::spectrogram(clip->channels, clip->sample_rate, 0.0, std::nullopt);
  if (!picture) return unexpected(io_error(picture.error()));

  // Only now, with every measurement done, is anything made on disk.
  const auto folder = directory(arguments);
  if (!folder) return unexpected(folder.error());
  const auto spectrogram_path = *folder / "spectrogram.png";
  const auto metrics_path = *folder / "metrics.json";
  if (auto written = write(spectrogram_path, {reinterpret_cast<const char*>(picture->png.data()), picture->png.size()});
      !written)
    return unexpected(written.error());

  ordered_json metrics = ordered_json::object();
  metrics["source"] = clip->source.to_json();
  to_json(metrics["features"], *features);
  if (measurements) {
    // The reference points into the metrics object, whose ordered storage may move when a key is
    // added, so it is used up before the next key.
    ordered_json& list = metrics["regions"] = ordered_json::array();
    for (const auto& measurement : *measurements) to_json(list.emplace_back(), measurement);
  } else {
    metrics["regions"] = nullptr;
  }
  metrics["spectrogram_axes"] = axes(clip->sample_rate, clip->frames(), picture->top);
  metrics["processing"] = ANALYZE_PROCESSING;
  if (auto written = json_file(metrics_path, metrics); !written) return unexpected(written.error());

  ordered_json result = ordered_json::object();
  result["metrics_path"] = base::file::text_of(metrics_path);
  result["spectrogram_path"] = base::file::text_of(spectrogram_path);
  // Moving is possible only because the metrics file has already been written; these entries are
  // hollow afterwards.
  result["source"] = std::move(metrics["source"]);
  result["features"] = summary(*features);
  result["spectrogram_axes"] = std::move(metrics["spectrogram_axes"]);
  if (measurements) result["regions"] = experiment::measurement_summary(*measurements);
  if (*include_image) result["__mcp_images"] = ordered_json::array({image(picture->png)});
  return result;
}

}  // namespace zl58_plugin::agent::audio
