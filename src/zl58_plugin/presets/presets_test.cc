/*
 * Tests how presets and parameters are converted into each other, then how the factory presets
 * sound. The SoundParamsTest cases build a parameter set, ask for targets or current values and
 * compare them by id, without rendering audio. The FactoryPresets cases turn library sounds into
 * engine controls, then render them or measure their drive curve.
 */
#include "zl58_plugin/core/presets/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zl58_plugin/engine/engine_testing.h"
#include "zl58_plugin/engine/probe.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::presets {
namespace {

// Gives none when the id has no target at all, so that a missing entry can be told from a target
// of 0.
std::optional<float> target_of(const Targets& targets, std::string_view id) {
  for (const auto& [name, value] : targets) {
    if (name == id) return value;
  }
  return std::nullopt;
}

// Sets only the name and the values; every other field keeps its default.
library::Sound sound_with(library::Values values) {
  library::Sound sound;
  sound.name = "Test";
  sound.values = std::move(values);
  return sound;
}

TEST(SoundParamsTest, ListsTheFortyEightPresetParametersByKind) {
  const params::Zl58Params params;
  const SoundParams list = sound_params(params);
  ASSERT_EQ(list.size(), 48u);
  int floats = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Compares addresses, not values: an id wired to the wrong parameter fails even when both hold
    // the same number.
    EXPECT_EQ(&list.param(i).handle(), params.param(list.id(i))) << list.id(i);
    floats += list.param(i).handle().kind() == plugin_framework::ParamKind::Float;
  }
  EXPECT_EQ(floats, 33);
  EXPECT_EQ(list.find("quality"), nullptr);
  EXPECT_EQ(list.find("bypass"), nullptr);
  EXPECT_EQ(&list.find("voices")->handle(), &params.voices);
}

TEST(SoundParamsTest, NormalizedOfByKind) {
  const params::Zl58Params params;
  const SoundParams list(params);
  struct Case {
    std::string_view id;
    double plain;
    float normalized;
  };
  // The voices rows show the order of steps over a range of 2 to 10: 2.5 rounds to 3, and (3 - 2)
  // / 8 = 0.125; 12.7 rounds to 13, is held at 10 and gives 1. For the three variants of
  // note_priority the result is index / 2, so 1.4 becomes 1 and gives 0.5.
  const Case cases[] = {
      {"note_priority", 2.6, 1.0f},    {"note_priority", -1.0, 0.0f}, {"note_priority", 1.4, 0.5f},
      {"note_priority", 0.5, 0.5f},    {"placement", 0.4, 0.0f},      {"placement", 0.6, 1.0f},
      {"placement", 7.0, 1.0f},        {"vca", -3.0, 0.0f},           {"sync", 0.5, 1.0f},
      {"sync", 0.49, 0.0f},            {"voices", 12.7, 1.0f},        {"voices", 2.5, 0.125f},
      {"voices", 9.4, 0.875f},         {"voices", 1e300, 1.0f},       {"voices", std::nan(""), 0.0f},
      {"level", -9.0, 0.5f},           {"level", 100.0, 1.0f},        {"vco1_source", 1.0, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(list.find(c.id)->normalized_of(c.plain), c.normalized) << c.id << " " << c.plain;
  }
}

TEST(SoundParamsTest, AnEmptySoundGivesEveryDefault) {
  params::Zl58Params params;
  // The level is set before the targets are asked for: they must come from the default, whatever
  // the parameter holds now.
  params.level.set_value(6.0f);
  const Targets targets = targets_of_sound(params, sound_with({}));
  // One target for each of the 48 listed parameters except the bend range.
  ASSERT_EQ(targets.size(), 47u);
  const SoundParams list(params);
  for (const auto& [id, value] : targets) {
    EXPECT_NE(id, "midi_bend_range");
    EXPECT_EQ(value, list.find(id)->default_normalized()) << id;
  }
  EXPECT_EQ(target_of(targets, "level"), params.level.default_normalized());
}

TEST(SoundParamsTest, DoubleDetuneSwitchesDoubledWhenUnnamed) {
  const params::Zl58Params params;
  struct Case {
    library::Values values;
    float doubled;
  };
  // Even a small detune of 0.3 turns the switch on, but a switch the sound names wins: 30.0 with
  // doubled at 0.0 stays off.
  const Case cases[] = {
      {{{"double", 0.3}}, 1.0f},
      {{{"double", 0.0}}, 0.0f},
      {{}, 0.0f},
      {{{"double", 30.0}, {"doubled", 0.0}}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_of(targets_of_sound(params, sound_with(c.values)), "doubled"), c.doubled);
  }
}

TEST(SoundParamsTest, BendRangeAndUnknownIdsAreLeftOut) {
  params::Zl58Params params;
  params.midi_bend_range.set_value(7.0f);
  // Ids outside the list add no entry, so the count stays at 47: the targets follow the parameter
  // list, not the values in the sound.
  const Targets targets =
      targets_of_sound(params, sound_with({{"midi_bend_range", 12.0}, {"quality", 2.0}, {"no_such", 1.0}}));
  EXPECT_EQ(target_of(targets, "midi_bend_range"), std::nullopt);
  EXPECT_EQ(target_of(targets, "quality"), std::nullopt);
  EXPECT_EQ(targets.size(), 47u);

  const Values now = values_now(params);
  ASSERT_EQ(now.size(), 47u);
  for (const auto& [id, value] : now) EXPECT_NE(id, "midi_bend_range");
  EXPECT_EQ(now.front().first, "vco1_frequency");
  EXPECT_EQ(now.back().first, "timbre_filter");
}

// Saving and loading again must leave the sound as it was. One float, one integer, one choice and
// one switch are set first, so each kind of SoundParam makes the trip from plain value to
// normalized target.
TEST(SoundParamsTest, ValuesNowAreWhatTargetsGiveBack) {
  params::Zl58Params params;
  params.level.set_value(-3.5f);
  params.voices.set_value(5);
  params.note_priority.set_index(2);
  params.sync.set_value(true);
  const Targets targets = targets_of_sound(params, sound_with(values_now(params)));
  const SoundParams list(params);
  for (const auto& [id, value] : targets) {
    EXPECT_FLOAT_EQ(value, list.find(id)->normalized()) << id;
  }
  const Values now = values_now(params);
}

TEST(SoundParamsTest, SetOnceIsOneCompleteGesture) {
  const params::Zl58Params params;
  testing::GestureRecorder gui;
  // The temporary list lives until the end of this statement, which keeps the pointer from find
  // valid during set_once.
  sound_params(params).find("drive")->set_once(gui, 0.25f);
  ASSERT_EQ(gui.calls.size(), 3u);
  const testing::GestureRecorder::Call expected[] = {
      {testing::GestureRecorder::BEGIN, &params.drive, 0.0f},
      {testing::GestureRecorder::SET, &params.drive, 0.25f},
      {testing::GestureRecorder::END, &params.drive, 0.0f},
  };
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(gui.calls[i], expected[i]);
  // The value must also have reached the parameter itself, not just the recorded calls.
  EXPECT_FLOAT_EQ(params.drive.normalized(), 0.25f);
}

// Every factory preset, played as a three-note chord and let go, gives
// finite audio that is heard and stays below full scale: at LO at length,
// and briefly through the full model.
TEST(FactoryPresets, EachRendersFiniteAudioBelowFullScale) {
  // A fixed count, so that a preset lost from the library fails here instead of quietly shortening
  // the loop.
  ASSERT_EQ(library::factory().size(), 29u);
  for (const library::Sound& sound : library::factory()) {
    // Times are in seconds at 48 kHz: LO holds the chord for 0.4 s, or 19200 samples, and listens
    // for 4800 more after the release.
    for (const auto& [quality, held, after] : {std::tuple{engine::QualityMode::LO, 0.4, 0.1},
                                              std::tuple{engine::QualityMode::HI, 0.06, 0.01}}) {
      // A new engine for each preset and quality, so no voice or tail carries over into the next
      // peak.
      engine::testing::Prepared engine(controls_of_sound(sound, quality));
      const std::uint8_t keys[] = {48, 60, 67};
      for (const std::uint8_t key : keys) engine.on(key);
      std::vector<float> left = engine::testing::render(engine, static_cast<std::size_t>(held * 48000.0));
      for (const std::uint8_t key : keys) engine.off(key);
      const std::vector<float> tail = engine::testing::render(engine, static_cast<std::size_t>(after * 48000.0));
      // The release joins the held part, so both go through the same checks.
      left.insert(left.end(), tail.begin(), tail.end());
      float peak = 0.0f;
      for (const float x : left) {
        // This has to come before the peak: std::max(peak, NaN) returns peak, so a NaN would
        // vanish and both limits below could still pass.
        ASSERT_TRUE(std::isfinite(x)) << sound.name;
        peak = std::max(peak, std::abs(x));
      }
      EXPECT_LT(peak, 1.0f) << sound.name << " at quality " << static_cast<int>(quality);
      // 1e-3 is 60 dB below full scale; a silent preset would pass the upper limit alone.
      EXPECT_GT(peak, 1e-3f) << sound.name << " at quality " << static_cast<int>(quality);
    }
  }
}

// The factory curves are measurements of the presets' sounds
// (tools/measure_preset_curves); one at LO, measured again, still agrees.
TEST(FactoryPresets, CarryTheCurvesTheirSoundsMeasure) {
  const auto factory = library::factory();
  // The factory list is held in a local so that begin, end and the iterator found all belong to
  // one sequence.
  const auto plain = std::find_if(factory.begin(), factory.end(),
                                  [](const library::Sound& s) { return s.name == "Plain Sawtooth"; });
  ASSERT_NE(plain, factory.end());
  // Checked before the loop below dereferences the curve, which is optional.
  ASSERT_TRUE(plain->drive_curve_lo.has_value());
  const engine::drive::Calibration calibration;
  calibration.shared()->set_sample_rate(48000.0);
  calibration.ask(controls_of_sound(*plain, engine::QualityMode::LO));
  std::optional<engine::ProbeJob> job;
  // Runs the measurement to its end on this thread; the job is declared outside the loop so that
  // it is kept from one step to the next. The saved points are read only once step returns false.
  while (calibration.step(job)) {
  }
  for (std::size_t i = 0; i < 4; ++i) {
    // The tolerance is absolute, 0.25 either way at each of the four points, so small numeric
    // differences pass while a real change of the voices' sound calls for new curves.
    EXPECT_NEAR(calibration.saved().points[i], (*plain->drive_curve_lo)[i], 0.25)
        << "point " << i << "; rerun tools/measure_preset_curves after changing the voices";
  }
}

}  // namespace
}  // namespace zl58_plugin::presets
