// The schemas of the named regions of a clip and of the preservation limits
// against approved audio, which zl58_analyze, zl58_compare and
// zl58_experiment share (audio::experiment offers them under its name).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace zl58_plugin::agent::audio::regions {

// A "regions" list: 1 to 32 named windows of the selected clip.
nlohmann::ordered_json regions_schema();
// A "preservation_limits" object: five optional limits, none with a default.
nlohmann::ordered_json limits_schema();

}  // namespace zl58_plugin::agent::audio::regions
