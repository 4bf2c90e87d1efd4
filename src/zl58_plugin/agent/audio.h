// The input schemas of the offline audio tools that the agent server program
// carries out itself: rendering, preset export, analysis and comparison
// (zl58_experiment's is audio::experiment::schema). The descriptions inside
// are the client's manual for each argument. The tools check their arguments
// again when they are called.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::audio {

// zl58_render's: the sources of the sound, the notes, the render's
// conditions and its "values" (the 50 parameter ids, nothing else).
nlohmann::ordered_json render_schema(const params::Zl58Params& params);
// zl58_preset_export's (the parameter set is not read).
nlohmann::ordered_json export_schema(const params::Zl58Params& params);
// zl58_analyze's: the measurement properties, then "path" and "start".
nlohmann::ordered_json analyze_schema(const params::Zl58Params& params);
// zl58_compare's: the measurement properties, then the two clips, the
// approved baseline and the preservation limits.
nlohmann::ordered_json compare_schema(const params::Zl58Params& params);
// The six properties zl58_analyze and zl58_compare share (an object of
// properties, not a whole schema).
nlohmann::ordered_json measurement_properties();
// Where a clip's selection starts, in seconds: a number from 0, default 0.
nlohmann::ordered_json crop_start();

}  // namespace zl58_plugin::agent::audio
