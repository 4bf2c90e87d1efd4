/*
 * Checks which ids count as retired, then runs the migration on whole documents and on small ones
 * that isolate a single rule. Most cases are table rows of input and expected result, and each
 * failure prints the input or the resulting state. Curve and map fields are compared as exact
 * text, so key order and number format matter as well as the values.
 */
#include "zl58_plugin/core/state.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace zl58_plugin::state {
namespace {

using nlohmann::json;

// Expected whenever a curve is absent or rejected; a change to the default curve or to its
// serialized form must be matched here.
constexpr std::string_view DEFAULT_CURVE = R"({"sound":0,"db":[-5.82,-11.3,-15.86,-18.7]})";
constexpr std::string_view NO_BINDINGS = R"({"version":1,"assignments":[]})";

TEST(State, RetiredIds) {
  // "arp_" and "lfo4_" show that a prefix alone is enough, and "fx0099" that leading zeros and any
  // number of digits are accepted.
  for (std::string_view id : {"arp_rate", "arp_", "macro", "macro2", "velocity_curve", "lfo1_rate",
                              "lfo3_shape", "lfo4_", "fx1", "fx7", "fx12", "fx0099"}) {
    EXPECT_TRUE(retired(id)) << id;
  }
  // Near misses: no digits after "fx", a stray character among them, other letter case, an LFO
  // number outside 1 to 4, and prefixes lacking their underscore.
  for (std::string_view id : {"", "fx", "fxa", "fx1a", "fx-1", "FX1", "Arp_rate", "lfo5_rate", "lfo_rate",
                              "lfo1", "velocity", "vco1_frequency", "double", "mixer_ext"}) {
    EXPECT_FALSE(retired(id)) << id;
  }
}

// A state from an older release: retired parameters and fields, no
// `doubled`, `note_priority`, `retrigger`, `quality` or expression amounts,
// a learn map naming a retired id, and no AUTO GAIN curve.
TEST(State, MigratesAStateOfAnOlderRelease) {
  json state = json::parse(R"({
    "version": "0.0.9",
    "params": {
      "arp_rate": {"f32": 4.0}, "macro2": {"f32": 0.5}, "velocity_curve": {"i32": 2}, "lfo3_shape": {"string": "sine"},
      "fx7": {"bool": true}, "fx12": {"f32": 1.0}, "fx": {"f32": 1.0}, "fxa": {"f32": 2.0}, "lfo5_rate": {"f32": 3.0},
      "double": {"f32": 12.5}, "vcf_frequency": {"f32": 0.4}, "placement": {"string": "center"}, "voices": {"i32": 6}
    },
    "fields": {
      "seed": "77", "lfo": "{\"rate\":1}", "preset_effects": "[]", "preset": "\"Old Pad\"",
      "midi_map": "{\"version\":1,\"assignments\":[{\"param\":\"arp_rate\",\"channel\":1,\"cc\":20},{\"param\":\"drive\",\"channel\":16,\"cc\":7}]}"
    }
  })");
  filter_state(state);

  // The whole document is compared, so a leftover retired entry fails as surely as a missing new
  // one. The detune of 12.5 yields `doubled` true, "center" becomes index 0, and only the "drive"
  // assignment remains in the map.
  const json expected = {
      {"version", "0.0.9"},
      {"params",
       {
           {"fx", {{"f32", 1.0}}},
           {"fxa", {{"f32", 2.0}}},
           {"lfo5_rate", {{"f32", 3.0}}},
           {"double", {{"f32", 12.5}}},
           {"vcf_frequency", {{"f32", 0.4}}},
           {"placement", {{"i32", 0}}},
           {"voices", {{"i32", 6}}},
           {"doubled", {{"bool", true}}},
           {"note_priority", {{"i32", 1}}},
           {"retrigger", {{"bool", true}}},
           {"quality", {{"i32", 1}}},
           {"pressure_mod", {{"f32", 0.0}}},
           {"pressure_filter", {{"f32", 0.0}}},
           {"timbre_mod", {{"f32", 0.0}}},
           {"timbre_filter", {{"f32", 0.0}}},
       }},
      {"fields",
       {
           {"seed", "77"},
           {"preset", "\"Old Pad\""},
           {"midi_map", R"({"version":1,"assignments":[{"param":"drive","channel":16,"cc":7}]})"},
           {"drive_curve", DEFAULT_CURVE},
       }},
  };
  EXPECT_EQ(state, expected) << state.dump(1);
}

// The stored `doubled` is false although the detune is 30.0, which proves that a present value
// wins over the derived one. Choices stored as strings also stay, since only the presence of the
// id is tested.
TEST(State, PresentValuesOfKnownParametersStay) {
  const json current = json::parse(R"({
    "version": "0.1.2",
    "params": {
      "double": {"f32": 30.0}, "doubled": {"bool": false}, "note_priority": {"string": "high"}, "retrigger": {"bool": false},
      "quality": {"string": "ultra"}, "pressure_mod": {"f32": -40.0}, "pressure_filter": {"f32": 1.5},
      "timbre_mod": {"f32": 25.0}, "timbre_filter": {"f32": -2.0}, "placement": {"string": "centre"}
    },
    "fields": {
      "midi_map": "{\"version\":1,\"assignments\":[{\"param\":\"vcf_frequency\",\"channel\":1,\"cc\":74}]}",
      "drive_curve": "{\"sound\":99,\"db\":[-1.5,-3.0,-4.5,-6.0]}"
    }
  })");
  // Migration edits its argument, so a copy is passed and `current` stays available for both
  // comparisons.
  json state = current;
  filter_state(state);
  EXPECT_EQ(state, current) << "a current state passes unchanged";
  filter_state(state);
  EXPECT_EQ(state, current) << "migrating twice changes nothing more";
}

TEST(State, DoubledFollowsTheOldDetune) {
  struct Case {
    json params;
    bool doubled;
  };
  // Zero and negative detunes give false because the comparison is strictly above zero. An integer
  // 3 under "f32" still counts, as any JSON number is accepted there, while a bare 5.0 is not an
  // object and is ignored.
  const Case cases[] = {
      {json::object(), false},
      {{{"double", {{"f32", 0.0}}}}, false},
      {{{"double", {{"f32", -1.0}}}}, false},
      {{{"double", {{"f32", 0.1}}}}, true},
      {{{"double", {{"f32", 3}}}}, true},
      {{{"double", {{"i32", 3}}}}, false},  // only an f32 counts
      {{{"double", 5.0}}, false},
  };
  for (const Case& c : cases) {
    json state = {{"params", c.params}};
    filter_state(state);
    EXPECT_EQ(state["params"]["doubled"], (json{{"bool", c.doubled}})) << c.params.dump();
  }
}

TEST(State, PlacementWithAnUnknownIdTakesTheDefault) {
  struct Case {
    json before;
    json after;
  };
  // Only a "string" entry is examined: "EVEN" fails the case-sensitive match and the number 1
  // matches no name, so both become index 0. An i32 of 9 passes through because indexes are not
  // range-checked here.
  const Case cases[] = {
      {{{"string", "center"}}, {{"i32", 0}}},
      {{{"string", "EVEN"}}, {{"i32", 0}}},
      {{{"string", 1}}, {{"i32", 0}}},
      {{{"string", "centre"}}, {{"string", "centre"}}},
      {{{"string", "even"}}, {{"string", "even"}}},
      {{{"i32", 1}}, {{"i32", 1}}},
      {{{"i32", 9}}, {{"i32", 9}}},
      {{{"bool", true}}, {{"bool", true}}},
  };
  for (const Case& c : cases) {
    json state = {{"params", {{"placement", c.before}}}};
    filter_state(state);
    EXPECT_EQ(state["params"]["placement"], c.after) << c.before.dump();
  }
  // Unlike the added parameters, placement is not filled in when missing.
  json state = {{"params", json::object()}};
  filter_state(state);
  EXPECT_FALSE(state["params"].contains("placement")) << "an absent placement stays absent";
}

TEST(State, DriveCurveIsRewrittenOrReplacedByTheDefault) {
  struct Case {
    json field;  // null: absent
    std::string_view after;
  };
  // The second row shows reordered keys, integers and an extra key normalized into the current
  // form; the third shows an array form being accepted. Three values instead of four, or a
  // repeated key, reject the whole curve.
  const Case cases[] = {
      {nullptr, DEFAULT_CURVE},
      {" {\"db\":[-1,-2,-3,-4.25], \"sound\":5, \"extra\":0} ", R"({"sound":5,"db":[-1.0,-2.0,-3.0,-4.25]})"},
      {"[7,[0,0,0,0]]", R"({"sound":7,"db":[0.0,0.0,0.0,0.0]})"},
      {"{\"sound\":5,\"db\":[-1,-2,-3]}", DEFAULT_CURVE},
      {"{\"sound\":5,\"sound\":6,\"db\":[-1,-2,-3,-4]}", DEFAULT_CURVE},
      {"not json", DEFAULT_CURVE},
      {json::object(), DEFAULT_CURVE},  // a field that is not a text
  };
  for (const Case& c : cases) {
    json state = {{"fields", json::object()}};
    // A null row leaves the key out entirely, which differs from storing a null value.
    if (!c.field.is_null()) state["fields"]["drive_curve"] = c.field;
    filter_state(state);
    EXPECT_EQ(state["fields"]["drive_curve"], c.after) << c.field.dump();
  }
}

TEST(State, MissingOrBrokenPartsBecomeEmptyAndAreFilledIn) {
  // The three inputs cover absent containers, containers of the wrong type, and a document that is
  // itself not an object.
  for (json state : {json::object(), json{{"params", 3}, {"fields", "x"}}, json::array()}) {
    filter_state(state);
    EXPECT_EQ(state["fields"], (json{{"midi_map", NO_BINDINGS}, {"drive_curve", DEFAULT_CURVE}}))
        << state.dump();
    // Eight is `doubled`, `note_priority`, `retrigger`, `quality` and the four expression amounts;
    // adding another default parameter changes this count.
    EXPECT_EQ(state["params"].size(), 8u) << state.dump();
    EXPECT_EQ(state["params"]["quality"], (json{{"i32", 1}}));
  }
  json state = {{"fields", {{"midi_map", 12}}}};
  filter_state(state);
  EXPECT_EQ(state["fields"]["midi_map"], NO_BINDINGS) << "a map that is not a text";
}

}  // namespace
}  // namespace zl58_plugin::state
