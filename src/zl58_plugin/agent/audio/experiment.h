// zl58_experiment's input schema: zl58_render's widened by the reference,
// the approved baseline, the regions, the limits and up to eight candidate
// variations of the common base.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "zl58_plugin/agent/audio/regions.h"

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::audio::experiment {

using regions::limits_schema;
using regions::regions_schema;

nlohmann::ordered_json schema(const params::Zl58Params& params);

}  // namespace zl58_plugin::agent::audio::experiment
