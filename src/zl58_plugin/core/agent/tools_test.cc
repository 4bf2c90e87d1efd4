/*
 * Holds the tool table and its JSON schemas to exact texts, key orders, counts and marks, so that
 * a change in what a client is told shows up as a failure. The schema tests call the builders
 * directly with a fresh parameter set; the table tests go through tools(), list(), find() and
 * instance_methods(). Small schemas are compared as dumped text in place, while the set schema and
 * the full listing are compared with golden files. The last test moves the parameters and checks
 * that the listing stays the same.
 */
#include "zl58_plugin/core/agent/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "zl58_plugin/core/agent/golden_testing.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/agent/schema_testing.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::tools {
namespace {

using nlohmann::ordered_json;
using schema::testing::keys_of;

TEST(ToolSchemas, SmallBuildersKeepTheirKeyOrder) {
  EXPECT_EQ(none().dump(), R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
  EXPECT_EQ(name_only().dump(),
            R"({"type":"object","properties":{"name":{"type":"string","description":"The preset's name (any case)."}},)"
            R"("required":["name"],"additionalProperties":false})");
  EXPECT_EQ(notes_schema().dump(),
            R"({"type":"array","items":{"type":["integer","string"],"minimum":0,"maximum":127},)"
            R"("description":"MIDI note numbers 0 to 127 (60 = C4, middle C) or note names such as \"C4\", \"F#2\", \"Bb3\"."})");
  // "b" stands before "a", so an object type that sorts its keys would fail here.
  EXPECT_EQ(obj(ordered_json::object({{"b", 1}, {"a", 2}}), {"b", "a"}).dump(),
            R"({"type":"object","properties":{"b":1,"a":2},"required":["b","a"],"additionalProperties":false})");
}

TEST(ToolSchemas, ParamKeyListsTheIdsAsExamples) {
  params::Zl58Params params;
  const ordered_json key = param_key(params);
  EXPECT_EQ(key["type"], "string");
  EXPECT_EQ(key["description"], "A parameter's id (see zl58_describe), its panel label or its host name.");
  const ordered_json& examples = key["examples"];
  // An ASSERT, since front() and back() below need an array that is not empty.
  ASSERT_EQ(examples.size(), 50u);
  EXPECT_EQ(examples.front(), "vco1_frequency");
  EXPECT_EQ(examples.back(), "timbre_filter");
  EXPECT_EQ(key.size(), 3u);
}

TEST(ToolSchemas, PlayTakesFloatAndIntegerBoundsForItsSeconds) {
  params::Zl58Params params;
  const ordered_json play = play_schema(params);
  // Compared as text, so that the bounds' number types count: 30.0 equals 30 as a value but is
  // dumped differently.
  EXPECT_EQ(play["properties"]["seconds"].dump(), R"({"type":"number","minimum":0.01,"maximum":30})");
  EXPECT_EQ(play["required"].dump(), R"(["notes","seconds"])");
  EXPECT_EQ(play["properties"]["notes"], notes_schema());
}

TEST(ToolSchemas, RequiredNamesFollowThePropertyOrder) {
  params::Zl58Params params;
  EXPECT_EQ(preset_rename_schema(params)["required"].dump(), R"(["name","to"])");
  EXPECT_EQ(preset_save_schema(params)["properties"]["replace"].dump(), R"({"type":"boolean","default":false})");
  // 0 is left out: a step goes one preset back or one forward.
  EXPECT_EQ(preset_step_schema(params)["properties"]["by"].dump(), R"({"type":"integer","enum":[-1,1]})");
  EXPECT_EQ(settings_set_schema(params)["properties"]["agents"].dump(), R"({"type":"boolean","enum":[false]})");
  EXPECT_EQ(settings_set_schema(params)["required"].dump(), "[]");
  EXPECT_EQ(reset_schema(params)["properties"]["ids"]["minItems"], 1);
  EXPECT_EQ(midi_forget_schema(params)["properties"]["control"], param_key(params));
}

TEST(ToolSchemas, GoldenSetSchema) {
  params::Zl58Params params;
  const ordered_json schema = set_schema(params);
  const ordered_json& properties = schema["properties"]["values"]["properties"];
  // The 50 parameters and "mode", which has no row in the values table and comes last.
  ASSERT_EQ(properties.size(), 51u);
  EXPECT_EQ(properties.items().begin().key(), "vco1_frequency");
  EXPECT_EQ((--properties.end()).key(), "mode");
  EXPECT_EQ(properties["double"]["description"], "DETUNE (DOUBLE): 0 to 100 (cents)");
  testing::expect_golden("set_schema.json", schema.dump(2) + "\n");
}

TEST(ToolTable, GoldenListing) {
  params::Zl58Params params;
  // Covers every description and schema at once, so an edit to a tool's text needs the stored
  // listing changed with it.
  testing::expect_golden("tools_list.json", list(params).dump(2) + "\n");
}

TEST(ToolTable, RowsAndTheirMarks) {
  const auto rows = tools();
  ASSERT_EQ(rows.size(), 35u);
  EXPECT_EQ(rows.front().name, "zl58_instances");
  EXPECT_EQ(rows.back().name, "zl58_version");

  std::vector<std::string_view> destructive, by_server;
  std::set<std::string_view> names;
  for (const AgentTool& tool : rows) {
    SCOPED_TRACE(tool.name);
    names.insert(tool.name);
    // The two marks exclude each other: a tool that changes nothing cannot delete or overwrite.
    EXPECT_FALSE(tool.read_only && tool.destructive);
    EXPECT_NE(tool.schema, nullptr);
    if (tool.destructive) destructive.push_back(tool.name);
    if (!tool.served_by_instance) by_server.push_back(tool.name);
  }
  // The set drops duplicates, so 35 here means that no two rows share a name.
  EXPECT_EQ(names.size(), 35u);
  // Compared as a vector, so the rows' order counts as well as which of them are marked.
  EXPECT_EQ(destructive, (std::vector<std::string_view>{"zl58_preset_save", "zl58_preset_delete",
                                                        "zl58_preset_revert", "zl58_midi_forget"}));
  EXPECT_EQ(by_server, (std::vector<std::string_view>{"zl58_instances", "zl58_select", "zl58_render",
                                                      "zl58_preset_export", "zl58_analyze", "zl58_compare",
                                                      "zl58_experiment"}));

  const std::vector<std::string_view> methods = instance_methods();
  // The 35 rows less the seven that the server carries out.
  EXPECT_EQ(methods.size(), 28u);
  const auto serves = [&](std::string_view method) {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
  };
  EXPECT_TRUE(serves("parameters.set"));
  EXPECT_TRUE(serves("version"));
  EXPECT_FALSE(serves("audio.render"));
  EXPECT_FALSE(serves("select"));
  EXPECT_FALSE(serves("instances"));
}

TEST(ToolTable, ListingAnnotatesEveryTool) {
  params::Zl58Params params;
  const ordered_json listing = list(params);
  ASSERT_EQ(listing.size(), 35u);
  for (const ordered_json& tool : listing) {
    SCOPED_TRACE(tool["name"].get<std::string>());
    EXPECT_EQ(keys_of(tool), (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
    EXPECT_EQ(keys_of(tool["annotations"]),
              (std::vector<std::string>{"readOnlyHint", "destructiveHint", "openWorldHint"}));
    // Only the version's update check reaches the network.
    EXPECT_EQ(tool["annotations"]["openWorldHint"], tool["name"] == "zl58_version");
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
  }
  // Counted from 0, so this is the eleventh row; the size asserted above makes the index valid.
  const ordered_json& save = listing[10];
  EXPECT_EQ(save["name"], "zl58_preset_save");
  EXPECT_EQ(save["annotations"]["destructiveHint"], true);
  EXPECT_EQ(save["annotations"]["readOnlyHint"], false);
}

TEST(ToolTable, FindTakesTheExactName) {
  const auto set = find("zl58_set");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->method, "parameters.set");
  EXPECT_EQ(set->name, tools()[4].name);
  EXPECT_FALSE(find("ZL58_SET").has_value());
  EXPECT_FALSE(find(" zl58_set").has_value());
  EXPECT_FALSE(find("zl58_set ").has_value());
  EXPECT_FALSE(find("").has_value());
}

TEST(ToolTable, ListingDoesNotDependOnTheCurrentValues) {
  params::Zl58Params fresh;
  params::Zl58Params moved;
  for (const values::Entry& entry : values::table(moved)) {
    // Each value goes to the end farther from it: above 0.5 to 0, otherwise to 1, so a default of
    // exactly 0.5 moves too.
    moved.param(entry.id)->set_normalized(entry.param->normalized() > 0.5f ? 0.0f : 1.0f);
  }
  for (const values::Entry& entry : values::table(moved)) {
    // If a parameter still stood at its default, equal listings would prove nothing about it, so
    // the test stops.
    ASSERT_NE(entry.param->normalized(), entry.param->default_normalized()) << entry.id;
  }
  EXPECT_EQ(list(fresh), list(moved));
  // Two builds from the same set must give the same text, key order included.
  EXPECT_EQ(list(fresh).dump(), list(fresh).dump());
}

}  // namespace
}  // namespace zl58_plugin::agent::tools
