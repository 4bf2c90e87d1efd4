/*
 * Pins down the JSON schemas that describe the arguments of the offline tools: render, analyze,
 * compare, export and experiment. Each test builds schemas from a default parameter set and
 * compares key lists, limits and required fields with what is written out here or with the part
 * they should share. Key lists are compared as vectors, so the order of the keys counts as well as
 * their names. Many values are compared as dumped text, which also fixes how a number is written.
 */
#include "zl58_plugin/core/agent/audio.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_plugin/core/agent/audio/experiment.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/agent/schema_testing.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::audio {
namespace {

using nlohmann::ordered_json;
using schema::testing::keys_of;

TEST(OfflineSchemas, RenderValuesAreTheFiftyIdsAndNothingElse) {
  params::Zl58Params params;
  const ordered_json render = render_schema(params);
  EXPECT_EQ(keys_of(render), (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(render["required"].dump(), R"(["output_dir","notes"])");
  EXPECT_EQ(keys_of(render["properties"]),
            (std::vector<std::string>{"output_dir", "init", "preset", "preset_file", "snapshot", "snapshot_file", "notes",
                                      "seconds", "sample_rate", "seed", "calibration", "vco_frequency_law",
                                      "lfo_range", "values"}));

  const ordered_json& values = render["properties"]["values"];
  EXPECT_EQ(keys_of(values), (std::vector<std::string>{"type", "properties", "additionalProperties", "description"}));
  // With this false, an id outside the list is rejected by the schema itself instead of being
  // silently ignored.
  EXPECT_EQ(values["additionalProperties"], false);
  std::vector<std::string> ids;
  // The expected ids are taken from the parameters at run time, so a new parameter needs no edit
  // here, but the schema must list them in the same order.
  for (const auto id : values::ids(params)) ids.emplace_back(id);
  EXPECT_EQ(keys_of(values["properties"]), ids);
  for (const values::Entry& entry : values::table(params)) {
    EXPECT_EQ(values["properties"][std::string(entry.id)], entry.schema()) << entry.id;
  }
}

TEST(OfflineSchemas, BoundsAreIntegersButTheFractions) {
  params::Zl58Params params;
  const ordered_json render = render_schema(params);
  // dump() is what makes this test work: as JSON values 60 and 60.0 compare equal, but as text
  // they differ, so a bound that turned into a float would be caught here.
  EXPECT_EQ(render["properties"]["seconds"]["minimum"].dump(), "0.05");
  EXPECT_EQ(render["properties"]["seconds"]["maximum"].dump(), "60");
  EXPECT_EQ(render["properties"]["seconds"]["default"].dump(), "3");
  EXPECT_EQ(render["properties"]["sample_rate"].dump(),
            R"({"type":"integer","minimum":8000,"maximum":192000,"default":48000})");
  // Matches source(), which refuses any `init` but true and counts it as a chosen source whenever
  // it is given. A default would suggest a value for a key that has to be left out when another
  // source is used.
  EXPECT_EQ(render["properties"]["init"]["const"], true);
  EXPECT_FALSE(render["properties"]["init"].contains("default"));
  // A render's note lists its keys as every tool schema does, a region
  // with "properties" last.
  const ordered_json& note = render["properties"]["notes"]["items"];
  EXPECT_EQ(keys_of(note), (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  // The bound is exclusive, so a note of length 0 is outside the schema while any positive length
  // is allowed.
  EXPECT_EQ(note["properties"]["duration"].dump(), R"({"type":"number","exclusiveMinimum":0})");
  const ordered_json regions = experiment::regions_schema();
  EXPECT_EQ(keys_of(regions["items"]), (std::vector<std::string>{"type", "additionalProperties", "required", "properties"}));
  EXPECT_EQ(regions["items"]["properties"]["modulation_hz"]["minimum"].dump(), "0.1");
  EXPECT_EQ(regions["maxItems"].dump(), "32");
}

TEST(OfflineSchemas, AnalyzeAndCompareExtendTheMeasurementProperties) {
  params::Zl58Params params;
  // The keys both measuring tools begin with, in order. Each tool's own keys are expected after
  // them, so `expected` is set back to this list before the compare schema is checked.
  const std::vector<std::string> shared = {"output_dir", "seconds", "fundamental_hz", "modulation_hz", "regions",
                                           "include_image"};
  EXPECT_EQ(keys_of(measurement_properties()), shared);

  const ordered_json analyze = analyze_schema(params);
  std::vector<std::string> expected = shared;
  expected.insert(expected.end(), {"path", "start"});
  EXPECT_EQ(keys_of(analyze["properties"]), expected);
  EXPECT_EQ(analyze["required"].dump(), R"(["path","output_dir"])");
  EXPECT_EQ(analyze["properties"]["start"].dump(), R"({"type":"number","minimum":0,"default":0})");
  // Compared with the builder's own result, so the region schema can change in one place without
  // an edit here.
  EXPECT_EQ(analyze["properties"]["regions"], experiment::regions_schema());

  const ordered_json compare = compare_schema(params);
  expected = shared;
  expected.insert(expected.end(), {"reference", "candidate", "reference_start", "candidate_start", "approved",
                                   "approved_start", "preservation_limits"});
  EXPECT_EQ(keys_of(compare["properties"]), expected);
  EXPECT_EQ(compare["required"].dump(), R"(["reference","candidate","output_dir"])");
  EXPECT_EQ(compare["properties"]["reference"], compare["properties"]["candidate"]);
  EXPECT_EQ(compare["properties"]["preservation_limits"], experiment::limits_schema());
  // No `required` list means a caller may give some of the limits and leave out the rest.
  EXPECT_FALSE(compare["properties"]["preservation_limits"].contains("required"));

  const ordered_json exported = export_schema(params);
  EXPECT_EQ(exported["required"].dump(), R"(["name","output_dir"])");
  EXPECT_FALSE(exported["properties"]["tags"].contains("description"));
  // Three different texts for the three kinds of output folder.
  EXPECT_NE(exported["properties"]["output_dir"], compare["properties"]["output_dir"]);
  EXPECT_NE(render_schema(params)["properties"]["output_dir"], compare["properties"]["output_dir"]);
}

// Guards against a builder that keeps state between calls, for example one that adds to a shared
// object and so returns a longer schema the second time.
TEST(OfflineSchemas, EachBuilderGivesTheSameValueTwice) {
  params::Zl58Params params;
  EXPECT_EQ(render_schema(params), render_schema(params));
  EXPECT_EQ(compare_schema(params), compare_schema(params));
  EXPECT_EQ(experiment::schema(params), experiment::schema(params));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
