// zl58_analyze: one local WAV file measured without any running
// instrument. Its features, optionally named regions of it, and its
// spectrogram picture go into a new output folder ("spectrogram.png",
// "metrics.json"); the answer is a compact summary with, unless told
// otherwise, the picture as an image item.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include "base/expected.h"

#include "zl58_plugin/core/agent/agent.h"

namespace zl58_plugin::agent::audio {

inline constexpr const char* ANALYZE_PROCESSING = "local; no upload or source separation";

// Checks every argument and measures before the output folder is made, so
// a refused call leaves nothing on disk; a failed write leaves what was
// written. The result: "metrics_path", "spectrogram_path", "source",
// "features" (the clip summary), "spectrogram_axes", then "regions" (their
// measurement summary) when regions were given and "__mcp_images" when
// `include_image` is true (the default).
base::expected<nlohmann::ordered_json, ApiError> analyze(const nlohmann::ordered_json& arguments);

}  // namespace zl58_plugin::agent::audio
