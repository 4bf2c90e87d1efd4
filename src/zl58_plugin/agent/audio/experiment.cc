/*
 * Builds the schema by editing the render schema in place: new properties are added, the base's
 * "values" is copied into the candidate items, and the required list is overwritten last.
 */
#include "zl58_plugin/agent/audio/experiment.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "zl58_plugin/agent/audio.h"
#include "zl58_plugin/agent/schema.h"

namespace zl58_plugin::agent::audio::experiment {

using nlohmann::ordered_json;

ordered_json schema(const params::Zl58Params& params) {
  ordered_json s = render_schema(params);
  ordered_json& p = s["properties"];
  p["reference"] = {{"type", "string"}, {"description", "Original local WAV, decoded/analyzed once for this batch."}};
  p["reference_start"] = crop_start();
  p["approved"] = {{"type", "string"},
                   {"description", "Optional approved baseline WAV, same selected duration and rate."}};
  p["approved_start"] = crop_start();
  p["regions"] = regions_schema();
  p["preservation_limits"] = limits_schema();

  // Each candidate's values are the common base's, description included.
  const auto base = p.find("values");
  // A copy, because the base keeps its own "values". Should the render schema have none, this is
  // null.
  ordered_json values = base != p.end() ? *base : ordered_json();

  // One to 40 letters, digits, underscores or hyphens: "take-2" matches, "a.b" does not.
  ordered_json id = {{"type", "string"}, {"pattern", "^[a-zA-Z0-9_-]{1,40}$"}};
  ordered_json items = ordered_json::object();
  items["type"] = "object";
  // A candidate may leave out its values, but keys other than these two are refused.
  items["required"] = ordered_json::array({"id"});
  items["additionalProperties"] = false;
  items["properties"] = {{"id", std::move(id)}, {"values", std::move(values)}};

  p["candidates"] = schema::list_of(
      1, 8,
      "Independent variations of the common base (after its common values). At most 120 rendered seconds and 12 "
      "million frames in all. Every candidate is checked before any file is made.",
      std::move(items));

  // Replaced in place: "required" keeps its place before "additionalProperties".
  s["required"] = ordered_json::array({"notes", "reference", "regions", "candidates", "output_dir"});
  return s;
}

}  // namespace zl58_plugin::agent::audio::experiment
