/*
 * Checks that the experiment tool's argument schema is the render tool's schema with more
 * properties added. Both tests build it from a fresh Zl58Params and compare it with the parts it
 * is made of, so a change to the render schema passes as long as the experiment schema follows it.
 * Key lists are compared as sequences, so the order of the properties is fixed along with their
 * names.
 */
#include "zl58_plugin/agent/audio/experiment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "zl58_plugin/agent/audio.h"
#include "zl58_plugin/agent/schema_testing.h"
#include "zl58_plugin/params/params.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

using nlohmann::ordered_json;
using ::zl58_plugin::agent::schema::testing::keys_of;

TEST(ExperimentSchema, WidensTheRenderSchema) {
  params::Zl58Params params;
  const ordered_json s = schema(params);
  const ordered_json render = render_schema(params);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(s["required"].dump(), R"(["notes","reference","regions","candidates","output_dir"])");
  EXPECT_EQ(s["additionalProperties"], false);

  std::vector<std::string> expected = keys_of(render["properties"]);
  expected.insert(expected.end(), {"reference", "reference_start", "approved", "approved_start", "regions",
                                   "preservation_limits", "candidates"});
  EXPECT_EQ(keys_of(s["properties"]), expected);
  // A property shared by both tools must be equal in both, so a change on one side only fails here
  // under its name.
  for (const auto& item : render["properties"].items()) {
    EXPECT_EQ(s["properties"][item.key()], item.value()) << item.key();
  }
  EXPECT_EQ(s["properties"]["regions"], regions_schema());
  EXPECT_EQ(s["properties"]["preservation_limits"], limits_schema());
  // `expected` grows with the render schema, so if one of these names were added there, the
  // comparison of keys above could still pass and this loop would fail.
  for (const char* absent : {"candidate", "fundamental_hz", "modulation_hz", "include_image"}) {
    EXPECT_FALSE(s["properties"].contains(absent)) << absent;
  }
}

TEST(ExperimentSchema, CandidatesCarryTheCommonValuesSchema) {
  params::Zl58Params params;
  const ordered_json s = schema(params);
  const ordered_json& candidates = s["properties"]["candidates"];
  EXPECT_EQ(keys_of(candidates), (std::vector<std::string>{"type", "minItems", "maxItems", "description", "items"}));
  // The text is compared, so a limit of 1.0 fails here although it equals 1 as a JSON number.
  EXPECT_EQ(candidates["minItems"].dump(), "1");
  EXPECT_EQ(candidates["maxItems"].dump(), "8");
  const ordered_json& items = candidates["items"];
  EXPECT_EQ(keys_of(items), (std::vector<std::string>{"type", "required", "additionalProperties", "properties"}));
  EXPECT_EQ(items["required"].dump(), R"(["id"])");
  EXPECT_EQ(items["properties"]["values"], s["properties"]["values"]);

  const std::regex id(items["properties"]["id"]["pattern"].get<std::string>());
  // The longest good id has 40 characters; the bad list holds the same digits with one more, 41.
  for (const char* good : {"a", "base_2", "Take-1", "0123456789012345678901234567890123456789"}) {
    EXPECT_TRUE(std::regex_match(good, id)) << good;
  }
  for (const char* bad : {"", "a b", "ü", "01234567890123456789012345678901234567890", "x.y"}) {
    EXPECT_FALSE(std::regex_match(bad, id)) << bad;
  }
}

}  // namespace
}  // namespace zl58_plugin::agent::audio::experiment
