/*
 * Checks the parameter kinds and their text helpers through the public interface. Table tests
 * compare exact results, with an empty optional standing for text that must be refused. The
 * parameter tests drive one object through a sequence of sets, so a later expectation often
 * depends on the value an earlier line left behind, above all where NaN must change nothing.
 */
#include "plugin_framework/core/param.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace plugin_framework {
namespace {

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Underflow and overflow differ: 1e-400 is too small for a double and reads as 0, while 1e400 has
// no finite value and is refused. Surrounding spaces are refused too, so callers have to trim
// first.
TEST(ParseNumber, Table) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"5", 5.0},       {"-2.5", -2.5},        {"+3", 3.0},           {".5", 0.5},          {"5.", 5.0},
      {"1e3", 1000.0},  {"1e-400", 0.0},       {"1e400", std::nullopt}, {"nan", std::nullopt}, {"NaN", std::nullopt},
      {"inf", std::nullopt}, {"-infinity", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
      {"++1", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5x", std::nullopt}, {"0x10", std::nullopt},
      {"twelve", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.want) << '"' << c.text << '"';
}

TEST(Fixed, RoundsAndDropsTheSignOfZero) {
  struct Case {
    double value;
    int decimals;
    const char* want;
  } cases[] = {
      {0.0, 1, "0.0"},     {-0.0004, 3, "0.000"}, {-0.0006, 3, "-0.001"}, {-0.0, 0, "0"},   {69.444, 0, "69"},
      {1.5, 2, "1.50"},    {-30.0, 1, "-30.0"},   {0.25151, 3, "0.252"},  {99.6, 0, "100"}, {-0.4, 0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.value, c.decimals), c.want) << c.value << " @" << c.decimals;
}

TEST(Trim, AsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t 12 cent\r\n "), "12 cent");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

// The range spans 42, so the default of 0 sits at (0 + 30) / 42, about 0.714, and not at either
// end.
FloatParam level() { return FloatParam("Level", 0.0f, {-30.0f, 12.0f}).with_unit(" dB").with_value_to_string(rounded(1)); }

TEST(FloatParam, NormalizedAndPlainFollowEachOther) {
  FloatParam p = level();
  EXPECT_EQ(p.kind(), ParamKind::Float);
  EXPECT_EQ(p.value(), 0.0f);
  EXPECT_FLOAT_EQ(p.normalized(), 30.0f / 42.0f);
  EXPECT_FLOAT_EQ(p.default_normalized(), 30.0f / 42.0f);
  EXPECT_EQ(p.step_count(), std::nullopt);

  p.set_normalized(1.0f);
  EXPECT_EQ(p.value(), 12.0f);
  p.set_normalized(-3.0f);  // clamped
  EXPECT_EQ(p.value(), -30.0f);
  EXPECT_EQ(p.normalized(), 0.0f);
  p.set_normalized(QUIET_NAN);  // ignored
  EXPECT_EQ(p.value(), -30.0f);

  p.set_value(6.0f);
  EXPECT_EQ(p.value(), 6.0f);
  EXPECT_FLOAT_EQ(p.normalized(), 36.0f / 42.0f);
  p.set_value(100.0f);
  EXPECT_EQ(p.value(), 12.0f);
  p.set_value(QUIET_NAN);
  EXPECT_EQ(p.value(), 12.0f);
  EXPECT_EQ(p.default_value(), 0.0f);
}

TEST(FloatParam, TextUsesTheUnitExactly) {
  FloatParam p = FloatParam("Entropy", 5.0f, {0.0f, 100.0f}).with_unit(" %").with_value_to_string(rounded(0));
  EXPECT_EQ(p.normalized_to_string(p.preview_normalized(69.444), true), "69 %");
  EXPECT_EQ(p.normalized_to_string(p.preview_normalized(69.444), false), "69");

  // The unit is cut off only as the exact text with its leading space, and only once: "5 %" leaves
  // 5, but "5%" and "5 % %" leave something that is no number. Readable numbers outside the range
  // are clamped, 150 to 100 and -3 to 0.
  struct Case {
    const char* text;
    std::optional<float> plain;
  } cases[] = {
      {"5 %", 5.0f},   {"  5 %  ", 5.0f}, {"5", 5.0f},          {"150 %", 100.0f},     {"-3", 0.0f},
      {"1e9", 100.0f}, {"5%", std::nullopt}, {"5 % %", std::nullopt}, {"nan", std::nullopt}, {"inf %", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto n = p.string_to_normalized(c.text);
    ASSERT_EQ(n.has_value(), c.plain.has_value()) << '"' << c.text << '"';
    if (n) {
      EXPECT_FLOAT_EQ(static_cast<float>(p.preview_plain(*n)), *c.plain) << c.text;
    }
  }
}

TEST(FloatParam, OwnTextToValueIsClampedAndNeverNonFinite) {
  // The reader matches "big" although the typed text has spaces, because it is handed the trimmed
  // text. Its 50 is clamped to 10, the top of the range, hence 1.0; infinity is refused rather
  // than taken as the top.
  FloatParam p = FloatParam("x", 0.0f, {0.0f, 10.0f}).with_string_to_value([](std::string_view t) -> std::optional<float> {
    if (t == "big") return 50.0f;
    if (t == "nan") return QUIET_NAN;
    if (t == "inf") return std::numeric_limits<float>::infinity();
    return std::nullopt;
  });
  EXPECT_EQ(p.string_to_normalized("  big "), 1.0f);
  EXPECT_EQ(p.string_to_normalized("nan"), std::nullopt);
  EXPECT_EQ(p.string_to_normalized("inf"), std::nullopt);
  EXPECT_EQ(p.string_to_normalized("3"), std::nullopt);  // its own reader does not know numbers
}

TEST(FloatParam, DefaultTextWithoutConversion) {
  FloatParam p("x", 0.25f, {0.0f, 1.0f});
  EXPECT_EQ(p.normalized_to_string(0.25f, true), "0.25");
}

TEST(FloatParam, BuildingKeepsTheValue) {
  FloatParam a("x", 0.0f, {0.0f, 4.0f});
  // 3 differs from the default 0, so a move that rebuilt the value from the default would fail
  // here. Both atomics have to be carried over by hand, since std::atomic itself cannot be moved.
  a.set_value(3.0f);
  FloatParam b = std::move(a).with_unit(" V");
  EXPECT_EQ(b.value(), 3.0f);
  EXPECT_FLOAT_EQ(b.normalized(), 0.75f);
  EXPECT_EQ(b.unit(), " V");
  EXPECT_EQ(b.name(), "x");
}

TEST(IntParam, StepsTextAndClamping) {
  // 2 to 10 holds nine integers and thus eight steps. Further down, 0.07 * 8 is 0.56, which rounds
  // to step 1, so the value becomes 2 + 1 = 3.
  IntParam p("Voices", 8, {2, 10});
  EXPECT_EQ(p.kind(), ParamKind::Int);
  EXPECT_EQ(p.step_count(), 8u);
  EXPECT_FLOAT_EQ(p.normalized(), 6.0f / 8.0f);
  EXPECT_EQ(p.normalized_to_string(p.normalized(), true), "8");

  p.set_normalized(0.0f);
  EXPECT_EQ(p.value(), 2);
  p.set_normalized(0.07f);  // nearest step
  EXPECT_EQ(p.value(), 3);
  p.set_normalized(2.0f);
  EXPECT_EQ(p.value(), 10);
  EXPECT_EQ(p.normalized(), 1.0f);
  p.set_value(-5);
  EXPECT_EQ(p.value(), 2);
  p.set_normalized(QUIET_NAN);
  EXPECT_EQ(p.value(), 2);

  // Whole numbers too long for 32 bits still count as numbers and go to the end their sign points
  // to, while "4.0" is refused because of its point.
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"4", 4}, {" +7 ", 7}, {"0", 2}, {"99999999999999999999", 10}, {"-99999999999999999999", 2},
               {"4.0", std::nullopt}, {"four", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    const auto n = p.string_to_normalized(c.text);
    ASSERT_EQ(n.has_value(), c.value.has_value()) << c.text;
    if (n) {
      EXPECT_EQ(p.preview_plain(*n), *c.value) << c.text;
    }
  }
}

TEST(BoolParam, TextAndThreshold) {
  BoolParam p("Sync", false);
  EXPECT_FALSE(p.is_bypass());
  EXPECT_TRUE(BoolParam("Bypass", false).make_bypass().is_bypass());
  EXPECT_EQ(p.step_count(), 1u);
  // The threshold is strict: exactly 0.5 is off. The stored normalized value snaps as well, so
  // setting 0.6 reads back as 1.0.
  EXPECT_EQ(p.normalized_to_string(0.5f, true), "Off");
  EXPECT_EQ(p.normalized_to_string(0.51f, true), "On");
  for (const char* on : {"on", " ON ", "True", "tRUE"}) EXPECT_EQ(p.string_to_normalized(on), 1.0f) << on;
  for (const char* off : {"off", "yes", "1", "", "onn"}) EXPECT_EQ(p.string_to_normalized(off), 0.0f) << off;
  p.set_normalized(0.6f);
  EXPECT_TRUE(p.value());
  EXPECT_EQ(p.normalized(), 1.0f);
  p.set_normalized(QUIET_NAN);
  EXPECT_TRUE(p.value());
  p.set_normalized(0.5f);
  EXPECT_FALSE(p.value());
}

constexpr std::array<Variant, 3> SELECTOR = {{{"ENV", "env"}, {"EXT", "ext"}, {"LFO", "lfo"}}};

TEST(EnumParam, IndexWordsAndNormalizedPositions) {
  EnumParam p("Source", SELECTOR, 2);
  EXPECT_EQ(p.kind(), ParamKind::Enum);
  EXPECT_EQ(p.index(), 2u);
  EXPECT_EQ(p.variant().id, "lfo");
  EXPECT_EQ(p.step_count(), 2u);
  EXPECT_EQ(p.normalized(), 1.0f);
  EXPECT_EQ(p.normalized_to_string(0.5f, true), "EXT");
  // Three variants lie at 0, 0.5 and 1; 0.24 * 2 is 0.48, which rounds to index 0.
  EXPECT_EQ(p.normalized_to_string(0.24f, true), "ENV");

  p.set_normalized(0.5f);
  EXPECT_EQ(p.index(), 1u);
  p.set_index(9);
  EXPECT_EQ(p.index(), 2u);
  p.set_normalized(QUIET_NAN);
  EXPECT_EQ(p.index(), 2u);

  EXPECT_EQ(p.string_to_normalized(" ext "), 0.5f);
  EXPECT_EQ(p.string_to_normalized("LFO"), 1.0f);
  EXPECT_EQ(p.string_to_normalized("noise"), std::nullopt);
  EXPECT_EQ(EnumParam("x", SELECTOR, 7).default_index(), 2u);
}

}  // namespace
}  // namespace plugin_framework
