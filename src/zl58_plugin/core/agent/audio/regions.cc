/*
 * Builds two JSON Schema fragments as ordered JSON, so keys come out in the order they are
 * inserted. Each call makes a fresh value and shares no state with the other. One function
 * describes a single window and hands it to schema::list_of, which makes the list; the other
 * returns a plain object.
 */
#include "zl58_plugin/core/agent/audio/regions.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "zl58_plugin/core/agent/schema.h"

namespace zl58_plugin::agent::audio::regions {

using nlohmann::ordered_json;

ordered_json regions_schema() {
  ordered_json properties = ordered_json::object();
  properties["id"] = {{"type", "string"}, {"minLength", 1}, {"maxLength", 64}};
  // A window may start at 0, but its length must be above 0, hence the exclusive bound on seconds.
  properties["start"] = {{"type", "number"}, {"minimum", 0}};
  properties["seconds"] = {{"type", "number"}, {"exclusiveMinimum", 0}};
  properties["fundamentals_hz"] = {
      {"type", "array"}, {"maxItems", 10}, {"items", {{"type", "number"}, {"minimum", 20}}}};
  properties["modulation_hz"] = {
      {"type", "number"},
      {"minimum", 0.1},
      {"maximum", 30},
      {"description",
       "A known rate of periodic motion (the LFO's), for approximate AM and FM depths. Needs one isolated fundamental "
       "and 3 resolved cycles; a window that cannot measure it returns null."}};

  ordered_json items = ordered_json::object();
  items["type"] = "object";
  items["additionalProperties"] = false;
  // The two frequency fields are left out here, so a window with no known pitch or modulation is
  // still valid.
  items["required"] = ordered_json::array({"id", "start", "seconds"});
  items["properties"] = std::move(properties);

  // Schema keywords can't bound a sum over the items, so the 120-second total is told to the
  // caller in words.
  return schema::list_of(
      1, 32,
      "Named windows of the selected clip (a note, a chord, an attack or a release): at most 120 seconds in all, "
      "overlaps counted, and at least 1024 samples each. Nothing is aligned for you. Fundamentals are your "
      "estimates of the note or chord, each refined within 4 percent; a chord's bands may overlap.",
      std::move(items));
}

ordered_json limits_schema() {
  ordered_json limits = ordered_json::object();
  for (const char* name : {"envelope_rmse_db", "envelope_p95_db", "am_depth_db", "fm_depth_cents", "pitch_cents"}) {
    // A limit of 0 is allowed. With no "required" list, an empty object is valid too.
    limits[name] = {{"type", "number"}, {"minimum", 0}};
  }
  ordered_json out = ordered_json::object();
  out["type"] = "object";
  out["additionalProperties"] = false;
  out["description"] =
      "Optional explicit engineering limits against approved audio. No default perceptual pass mark. Unresolved "
      "requested measurements remain null. AM/FM limits apply to regions requesting modulation_hz.";
  out["properties"] = std::move(limits);
  return out;
}

}  // namespace zl58_plugin::agent::audio::regions
