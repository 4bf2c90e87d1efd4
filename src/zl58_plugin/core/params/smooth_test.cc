#include "zl58_plugin/core/params/smooth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zl58_plugin::params::smooth {
namespace {

using plugin_framework::FloatParam;

constexpr double RATE = 48000.0;

// The 32 smoothed parameters (0..1, but "level" in dB) and one that is not.
class SmoothTest : public ::testing::Test {
 protected:
  SmoothTest() {
    storage.reserve(COUNT + 1);
    for (std::string_view id : IDS) {
      const plugin_framework::FloatRange range = id == "level" ? plugin_framework::FloatRange{-30, 12}
                                                               : plugin_framework::FloatRange{0, 1};
      storage.emplace_back(std::string(id), 0.0f, range);
    }
    storage.emplace_back("MIDI Bend Range", 2.0f, plugin_framework::FloatRange{0, 12});
    for (std::size_t i = 0; i < COUNT; ++i) map.push_back({IDS[i], &storage[i], ""});
    map.push_back({"midi_bend_range", &storage[COUNT], ""});
    params = params_of(map).value();
  }

  FloatParam& param(std::string_view id) { return storage[*index_of(id)]; }
  const Glide& glide(std::string_view id) const { return smooth.glide(*index_of(id)); }

  std::vector<FloatParam> storage;
  std::vector<plugin_framework::ParamEntry> map;
  Params params{};
  Lands lands;
  Smooth smooth;
};

TEST_F(SmoothTest, ParamsAreFoundByIdAndMustBeFloats) {
  for (std::size_t i = 0; i < COUNT; ++i) EXPECT_EQ(params[i], &storage[i]);
  EXPECT_EQ(index_of("timbre_filter"), 31u);
  EXPECT_EQ(index_of("voices"), std::nullopt);

  auto missing = map;
  missing.erase(missing.begin() + 5);
  EXPECT_EQ(params_of(missing).error(), "The smoothed parameter \"vco2_modulation\" is missing.");
  plugin_framework::BoolParam toggle("Drive", false);
  auto wrong = map;
  wrong[26].param = &toggle;
  EXPECT_EQ(params_of(wrong).error(), "The smoothed parameter \"drive\" is not a float parameter.");
}

// A parameter changed every `interval` samples, three times: the last glide's
// length.
TEST_F(SmoothTest, GlidesFollowThePaceOfChanges) {
  struct Case {
    std::uint32_t largest_block, interval, length;
  };
  const Case cases[] = {
      {4096, 2400, 2400},  // automation every 50 ms: over the interval
      {4096, 240, 1440},   // every 5 ms: the 30 ms floor
      {4096, 4096, 4096},  // the longest paced glide is the largest block
      {4096, 4097, 1440},  // after a pause: 30 ms
      {16384, 9600, 9600},  // paced glides reach 200 ms at most
      {16384, 9601, 1440},
      {512, 1000, 1440},   // small blocks: every change over 30 ms
      {512, 2400, 1440},
  };
  for (const Case& c : cases) {
    smooth = Smooth{};
    param("vcf_frequency").set_value(0.0f);
    smooth.prepare(c.largest_block, params, lands, RATE);
    for (int change = 1; change <= 3; ++change) {
      smooth.advance(c.interval);
      param("vcf_frequency").set_value(0.25f * static_cast<float>(change));
      smooth.follow();
    }
    EXPECT_EQ(glide("vcf_frequency").length, c.length) << c.largest_block << " / " << c.interval;
    EXPECT_EQ(glide("vcf_frequency").to, 0.75f);
  }
}

TEST_F(SmoothTest, GlidesMoveLinearlyAndCountWhileMoving) {
  smooth.prepare(512, params, lands, RATE);
  EXPECT_FALSE(smooth.moving());
  EXPECT_EQ(smooth.value(param("env1_attack")), 0.0f);

  param("env1_attack").set_value(1.0f);
  param("env2_attack").set_value(0.5f);
  smooth.follow();
  EXPECT_TRUE(smooth.moving());
  smooth.advance(720);
  EXPECT_FLOAT_EQ(smooth.value(param("env1_attack")), 0.5f);
  EXPECT_FLOAT_EQ(smooth.value(param("env2_attack")), 0.25f);

  // Set again to where it is heading: nothing new starts.
  smooth.follow();
  EXPECT_EQ(glide("env1_attack").position, 720u);
  // Set to where it is now: it stops, and the count follows.
  param("env2_attack").set_value(0.25f);
  smooth.follow();
  EXPECT_FALSE(glide("env2_attack").moving());
  EXPECT_TRUE(smooth.moving());
  smooth.advance(719);
  EXPECT_TRUE(smooth.moving());
  smooth.advance(1000000);  // a glide stops at its end
  EXPECT_FALSE(smooth.moving());
  EXPECT_EQ(smooth.value(param("env1_attack")), 1.0f);
  EXPECT_EQ(glide("env1_attack").position, 1440u);

  // A parameter that is not smoothed gives its own value.
  storage[COUNT].set_value(7.5f);
  EXPECT_EQ(smooth.value(storage[COUNT]), 7.5f);

  // Landing puts every glide at its value.
  param("lfo_rate").set_value(0.9f);
  smooth.follow();
  EXPECT_TRUE(smooth.moving());
  smooth.land();
  EXPECT_FALSE(smooth.moving());
  EXPECT_EQ(smooth.value(param("lfo_rate")), 0.9f);
}

TEST_F(SmoothTest, LearnedChangesGlideOverTenMilliseconds) {
  smooth.prepare(4096, params, lands, RATE);
  param("drive").set_value(1.0f);
  smooth.learned(*index_of("drive"));
  EXPECT_EQ(glide("drive").length, 480u);
  smooth.follow();  // the target is already taken
  EXPECT_EQ(glide("drive").length, 480u);
  smooth.learned(32);  // no such slot
  smooth.advance(480);
  EXPECT_FALSE(smooth.moving());
}

TEST_F(SmoothTest, MarkedParametersLandWithinHalfASecond) {
  smooth.prepare(512, params, lands, RATE);
  const std::uint32_t old = lands.begin();
  lands.mark(old, params, "vco1_fine", 0.5f);  // left from an earlier preset

  struct Case {
    std::string_view name;
    std::uint32_t wait;       // samples between the landing's start and the value's arrival
    float normalized;         // marked
    float arrives;            // the plain value the parameter gets
    bool lands;
  };
  const Case cases[] = {
      {"arrives at once", 0, 0.25f, 0.25f, true},
      {"arrives at the end of the half second", 24000, 0.75f, 0.75f, true},
      {"arrives too late", 24001, 0.5f, 0.5f, false},
      {"arrives at another value", 0, 0.5f, 0.6f, false},
  };
  float now = 0.0f;
  for (const Case& c : cases) {
    smooth.land();
    const std::uint32_t generation = lands.begin();
    EXPECT_NE(generation, old);
    lands.mark(generation, params, "vcf_resonance", c.normalized);
    lands.mark(generation, params, "level", c.normalized);
    lands.mark(generation, params, "voices", c.normalized);  // not smoothed: ignored
    smooth.follow();
    smooth.advance(c.wait);
    param("vcf_resonance").set_value(c.arrives);
    param("level").set_value(-30.0f + 42.0f * c.arrives);
    param("vco1_fine").set_value(0.5f);
    smooth.follow();
    EXPECT_EQ(!glide("vcf_resonance").moving(), c.lands) << c.name;
    EXPECT_EQ(!glide("level").moving(), c.lands) << c.name;
    EXPECT_EQ(smooth.value(param("vcf_resonance")), c.lands ? c.arrives : now) << c.name;
    EXPECT_TRUE(glide("vco1_fine").moving()) << c.name;  // a stale mark lands nothing
    param("vco1_fine").set_value(0.0f);
    now = c.arrives;
  }
}

TEST(Lands, MarksAreConsumedOnce) {
  FloatParam level("Level", 0.0f, {-30, 12});
  Params params{};
  params[*index_of("level")] = &level;
  Lands lands;
  EXPECT_EQ(lands.generation(), 0u);
  const std::uint32_t generation = lands.begin();
  EXPECT_EQ(generation, 1u);
  lands.mark(generation, params, "level", 0.5f);
  lands.mark(generation, params, "vcf_mode", 0.5f);  // no parameter bound: ignored
  EXPECT_FALSE(lands.take(*index_of("level"), -9.0f, generation + 1));
  EXPECT_FALSE(lands.take(*index_of("level"), -9.5f, generation));
  EXPECT_TRUE(lands.take(*index_of("level"), -9.0f, generation));
  EXPECT_FALSE(lands.take(*index_of("level"), -9.0f, generation));
  EXPECT_FALSE(lands.take(*index_of("vcf_mode"), 0.5f, generation));
  EXPECT_FALSE(lands.take(0, 0.0f, 0));  // the empty word is no mark
}

}  // namespace
}  // namespace zl58_plugin::params::smooth
