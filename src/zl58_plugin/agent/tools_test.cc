/*
 * Holds the schema builders to their exact JSON, key order included: the small ones by their whole
 * text, the larger ones at chosen members, and set_schema against a golden file as well.
 * ordered_json keeps insertion order, so reordering a builder's keys fails these tests even when
 * its content is unchanged. Each test that needs parameters makes its own, and the last one drives
 * them to other values to show that set_schema does not follow them.
 */
#include "zl58_plugin/agent/tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zl58_plugin/agent/golden_testing.h"
#include "zl58_plugin/agent/values.h"
#include "zl58_plugin/params/params.h"

namespace zl58_plugin::agent::tools {
namespace {

using nlohmann::ordered_json;

TEST(ToolSchemas, SmallBuildersKeepTheirKeyOrder) {
  EXPECT_EQ(none().dump(), R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
  EXPECT_EQ(name_only().dump(),
            R"({"type":"object","properties":{"name":{"type":"string","description":"The preset's name (any case)."}},)"
            R"("required":["name"],"additionalProperties":false})");
  EXPECT_EQ(notes_schema().dump(),
            R"({"type":"array","items":{"type":["integer","string"],"minimum":0,"maximum":127},)"
            R"("description":"MIDI note numbers 0 to 127 (60 = C4, middle C) or note names such as \"C4\", \"F#2\", \"Bb3\"."})");
  // "b" goes in before "a", so a builder that sorted its keys would give {"a":2,"b":1} and fail.
  EXPECT_EQ(obj(ordered_json::object({{"b", 1}, {"a", 2}}), {"b", "a"}).dump(),
            R"({"type":"object","properties":{"b":1,"a":2},"required":["b","a"],"additionalProperties":false})");
}

TEST(ToolSchemas, ParamKeyListsTheIdsAsExamples) {
  params::Zl58Params params;
  const ordered_json key = param_key(params);
  EXPECT_EQ(key["type"], "string");
  EXPECT_EQ(key["description"], "A parameter's id (see zl58_describe), its panel label or its host name.");
  const ordered_json& examples = key["examples"];
  ASSERT_EQ(examples.size(), 50u);
  EXPECT_EQ(examples.front(), "vco1_frequency");
  EXPECT_EQ(examples.back(), "timbre_filter");
  // Closes the list: type, description and examples are the only members.
  EXPECT_EQ(key.size(), 3u);
}

TEST(ToolSchemas, PlayTakesFloatAndIntegerBoundsForItsSeconds) {
  params::Zl58Params params;
  const ordered_json play = play_schema(params);
  // Compared as text because == takes 30 and 30.0 as equal, while the dump tells an integer bound
  // from a floating one.
  EXPECT_EQ(play["properties"]["seconds"].dump(), R"({"type":"number","minimum":0.01,"maximum":30})");
  EXPECT_EQ(play["required"].dump(), R"(["notes","seconds"])");
  EXPECT_EQ(play["properties"]["notes"], notes_schema());
}

TEST(ToolSchemas, RequiredNamesFollowThePropertyOrder) {
  params::Zl58Params params;
  EXPECT_EQ(preset_rename_schema(params)["required"].dump(), R"(["name","to"])");
  EXPECT_EQ(preset_save_schema(params)["properties"]["replace"].dump(), R"({"type":"boolean","default":false})");
  EXPECT_EQ(preset_step_schema(params)["properties"]["by"].dump(), R"({"type":"integer","enum":[-1,1]})");
  // The enum offers false alone, so the schema does not admit true.
  EXPECT_EQ(settings_set_schema(params)["properties"]["agents"].dump(), R"({"type":"boolean","enum":[false]})");
  EXPECT_EQ(settings_set_schema(params)["required"].dump(), "[]");
  EXPECT_EQ(reset_schema(params)["properties"]["ids"]["minItems"], 1);
  EXPECT_EQ(midi_forget_schema(params)["properties"]["control"], param_key(params));
}

TEST(ToolSchemas, GoldenSetSchema) {
  params::Zl58Params params;
  const ordered_json schema = set_schema(params);
  const ordered_json& properties = schema["properties"]["values"]["properties"];
  // The 50 parameter ids and "mode", which stands last.
  ASSERT_EQ(properties.size(), 51u);
  EXPECT_EQ(properties.items().begin().key(), "vco1_frequency");
  EXPECT_EQ((--properties.end()).key(), "mode");
  EXPECT_EQ(properties["double"]["description"], "DETUNE (DOUBLE): 0 to 100 (cents)");
  testing::expect_golden("set_schema.json", schema.dump(2) + "\n");
}

TEST(ToolSchemas, SetSchemaDependsOnlyOnTheParametersKinds) {
  params::Zl58Params fresh;
  params::Zl58Params moved;
  for (const values::Entry& entry : values::table(moved)) {
    // Sends each parameter to its farther end: 0.7 goes to 0, while 0.5 or less goes to 1, so each
    // is asked to move by at least half its range.
    moved.param(entry.id)->set_normalized(entry.param->normalized() > 0.5f ? 0.0f : 1.0f);
  }
  EXPECT_EQ(set_schema(fresh), set_schema(moved));
}

}  // namespace
}  // namespace zl58_plugin::agent::tools
