/*
 * Checks how a 7-bit controller value is spread over enum, switch, integer and continuous
 * parameters, and how a target compares a normalized value with the parameter's current one.
 * Controller values run through normalized_for() and back through the parameter's own preview, so
 * the expectations are in plain units.
 */
#include "wrenfold_learn/targets.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace wrenfold_learn {
namespace {

using plugin_framework::BoolParam;
using plugin_framework::EnumParam;
using plugin_framework::FloatParam;
using plugin_framework::IntParam;
using plugin_framework::Variant;

// The position in the array is the plain value: ENV 0, EXT 1, LFO 2.
constexpr std::array<Variant, 3> THREE = {{{"ENV", "env"}, {"EXT", "ext"}, {"LFO", "lfo"}}};
constexpr std::array<Variant, 2> TWO = {{{"ENV", "env"}, {"ON", "on"}}};

// The plain value a controller value gives, through the target.
double plain_for(const ParamTarget& t, unsigned v) { return t.ptr().preview_plain(t.normalized_for(v)); }

TEST(ParamTarget, ControllerBandsPerKind) {
  EnumParam three("Source", THREE, 0);
  EnumParam two("VCA", TWO, 0);
  BoolParam sync("Sync", false);
  IntParam voices("Voices", 8, {2, 10});
  FloatParam knob("Knob", 0.5f, {0.0f, 1.0f});
  // Each target keeps a pointer to its parameter, so the parameters are declared first and outlive
  // the targets.
  const ParamTarget t_three(three), t_two(two), t_sync(sync), t_voices(voices), t_knob(knob);

  // Each row is one band, with its edges following value × (s + 1) / 128. For three variants 42 ×
  // 3 / 128 gives 0 and 43 × 3 / 128 gives 1; for voices 14 × 9 / 128 gives 0 and 15 × 9 / 128
  // gives 1, which is plain 3.
  struct Case {
    const ParamTarget* target;
    unsigned from, to;  // controller values, inclusive
    double plain;
  } cases[] = {
      {&t_three, 0, 42, 0},   {&t_three, 43, 85, 1},   {&t_three, 86, 127, 2}, {&t_three, 128, 1000, 2},
      {&t_two, 0, 63, 0},     {&t_two, 64, 127, 1},    {&t_sync, 0, 63, 0},    {&t_sync, 64, 127, 1},
      {&t_voices, 0, 14, 2},  {&t_voices, 15, 28, 3},  {&t_voices, 114, 127, 10},
  };
  for (const auto& c : cases) {
    for (unsigned v = c.from; v <= c.to; ++v) EXPECT_EQ(plain_for(*c.target, v), c.plain) << c.target->ptr().name() << " v=" << v;
  }
  // Nine equal bands for nine voice counts.
  for (int count = 2; count <= 10; ++count) {
    // 128 values over 9 counts is 14.2 each, so a band holds 14 or 15.
    int width = 0;
    for (unsigned v = 0; v < 128; ++v) width += plain_for(t_voices, v) == count;
    EXPECT_GE(width, 14) << count;
    EXPECT_LE(width, 15) << count;
  }
  // A stepped target lands exactly on a position's normalized value.
  EXPECT_EQ(t_three.normalized_for(50), 0.5f);
  EXPECT_EQ(t_voices.normalized_for(127), 1.0f);

  EXPECT_EQ(t_knob.normalized_for(0), 0.0f);
  EXPECT_EQ(t_knob.normalized_for(127), 1.0f);
  EXPECT_FLOAT_EQ(t_knob.normalized_for(64), 64.0f / 127.0f);
  // Values over 127 count as 127.
  EXPECT_EQ(t_knob.normalized_for(300), 1.0f);
}

TEST(ParamTarget, PositionsAndAt) {
  EnumParam three("Source", THREE, 1);
  BoolParam sync("Sync", true);
  IntParam voices("Voices", 8, {2, 10});
  FloatParam knob("Knob", 0.5f, {0.0f, 1.0f});
  const ParamTarget t_three(three), t_sync(sync), t_voices(voices), t_knob(knob);

  EXPECT_EQ(t_three.positions(), 3u);
  EXPECT_EQ(t_sync.positions(), 2u);
  EXPECT_EQ(t_voices.positions(), 9u);
  EXPECT_EQ(t_knob.positions(), std::nullopt);

  EXPECT_TRUE(t_three.at(0.5f));
  // 0.6 × 2 steps = 1.2, which rounds to position 1.
  EXPECT_TRUE(t_three.at(0.6f));  // still the middle variant
  EXPECT_FALSE(t_three.at(1.0f));
  EXPECT_TRUE(t_sync.at(0.7f));
  EXPECT_FALSE(t_sync.at(0.5f));
  // Eight voices in 2..10 is (8 − 2) / 8 = 0.75; 0.875 would be nine.
  EXPECT_TRUE(t_voices.at(0.75f));
  EXPECT_FALSE(t_voices.at(0.875f));
  EXPECT_TRUE(t_knob.at(0.5f));
  // 64/127 is about 0.504: a continuous parameter has no band that would absorb the difference.
  EXPECT_FALSE(t_knob.at(64.0f / 127.0f));

  EXPECT_EQ(&t_knob.ptr(), &knob);
}

}  // namespace
}  // namespace wrenfold_learn
