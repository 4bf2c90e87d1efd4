/*
 * Follows a saved state through its whole path: parameters and fields are written to text, the
 * text is parsed, and the parsed document is applied to a second set of parameters. Parsing and
 * applying are held to different duties: parsing refuses a document as a whole, while applying
 * passes over or limits single entries and keeps the rest. Fields handed over are observed through
 * the fake's `applied` member.
 */
#include "plugin_framework/core/state.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin_framework/core/fake_params.h"

namespace plugin_framework {
namespace {

using testing::FakeParams;

TEST(StateTest, WritesCompactSortedDocumentWithShortestFloats) {
  FakeParams params;
  // 0.25151 has no exact float, so a writer that merely widened the value to double would print a
  // longer tail of digits and fail the comparison.
  params.gain.set_value(0.25151f);
  params.shape.set_index(2);
  EXPECT_EQ(write_state(params, "0.1.2"),
            R"({"fields":{"preset":"\"Init\"","seed":"42"},)"
            R"("params":{"bypass":{"bool":false},"gain":{"f32":0.25151},"shape":{"string":"square"},)"
            R"("sync":{"bool":false},"voices":{"i32":8}},"version":"0.1.2"})");
}

TEST(StateTest, RoundTripRestoresEveryKindAndHandsFieldsOver) {
  FakeParams saved;
  saved.bypass.set_value(true);
  saved.gain.set_value(-0.7f);
  saved.voices.set_value(3);
  saved.sync.set_value(true);
  saved.shape.set_index(0);
  saved.fields["preset"] = "\"Bass \\u00e9\"";
  const std::string text = write_state(saved, "0.1.2");

  FakeParams restored;
  auto document = parse_state(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  apply_state(*document, restored);
  EXPECT_TRUE(restored.bypass.value());
  EXPECT_EQ(restored.gain.value(), -0.7f);
  EXPECT_EQ(restored.voices.value(), 3);
  EXPECT_TRUE(restored.sync.value());
  EXPECT_EQ(restored.shape.index(), 0u);
  EXPECT_EQ(restored.applied, saved.fields);
  const std::string again = write_state(restored, "0.1.2");
  // The comparison starts at "params" and so leaves out "fields", which sorts before it; the
  // fields were checked through `applied` above.
  EXPECT_EQ(again.substr(again.find("\"params\"")), text.substr(text.find("\"params\"")));
}

TEST(StateTest, WrongKindsUnknownIdsAndOutOfRangeValuesAreSkippedOrLimited) {
  FakeParams params;
  auto document = parse_state(R"({"params":{
      "gain":{"i32":1},
      "voices":{"f32":4.5},
      "sync":{"string":"on"},
      "bypass":{"bool":true},
      "shape":{"string":"triangle"},
      "nonsense":{"f32":1},
      "fx7":7},
    "fields":{"seed":"7","junk":3}})");
  ASSERT_TRUE(document.has_value());
  apply_state(*document, params);
  // An "i32" entry does not reach a float parameter, so gain keeps 0.25.
  EXPECT_EQ(params.gain.value(), 0.25f);
  EXPECT_EQ(params.voices.value(), 8);
  EXPECT_FALSE(params.sync.value());
  EXPECT_TRUE(params.bypass.value());
  EXPECT_EQ(params.shape.index(), 1u);
  // "junk" holds a number instead of text, so only "seed" is handed over.
  EXPECT_EQ(params.applied, (Fields{{"seed", "7"}}));

  const struct {
    const char* json;
    float gain;
    int voices;
    std::size_t shape;
  } limits[] = {
      {R"({"params":{"gain":{"f32":1e300},"voices":{"i32":99999999999},"shape":{"i32":9}}})", 1.0f, 10, 2},
      {R"({"params":{"gain":{"f32":-1e300},"voices":{"i32":-5},"shape":{"i32":-1}}})", -1.0f, 2, 0},
      {R"({"params":{"shape":{"i32":2}}})", 0.25f, 8, 2},
  };
  for (const auto& c : limits) {
    FakeParams limited;
    apply_state(*parse_state(c.json), limited);
    EXPECT_EQ(limited.gain.value(), c.gain) << c.json;
    EXPECT_EQ(limited.voices.value(), c.voices) << c.json;
    EXPECT_EQ(limited.shape.index(), c.shape) << c.json;
  }
}

TEST(StateTest, BrokenDocumentsAreRefused) {
  // The 33 arrays sit inside an object, 34 levels in all, so the root passes the object check and
  // only the depth can cause the refusal.
  std::string deep(MAX_STATE_DEPTH + 1, '[');
  deep += std::string(MAX_STATE_DEPTH + 1, ']');
  std::string deep_object = "{\"a\":" + deep + "}";
  for (const std::string& text : {std::string("{\"params\":"), std::string("[1,2]"), std::string("\"text\""),
                                  std::string(""), deep_object}) {
    EXPECT_FALSE(parse_state(text).has_value()) << text;
  }
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_state("{\"fields\":{\"preset\":\"" + deep + "\\\"\"}}").has_value());
}

}  // namespace
}  // namespace plugin_framework
