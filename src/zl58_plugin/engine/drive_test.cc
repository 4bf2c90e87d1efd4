#include "zl58_plugin/core/engine/drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "base/wait_testing.h"
#include "zl58_plugin/engine/engine_testing.h"
#include "zl58_plugin/engine/probe.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::engine::drive {
namespace {

using engine::Controls;
using engine::QualityMode;
using wrenfold_stereo::auto_gain::DEFAULT_POINTS;

Controls defaults() { return params::Zl58Params().controls(); }

TEST(DriveSound, KeyFollowsThePanelLockEntropyAndLoOnly) {
  Controls base = defaults();
  base.quality = QualityMode::HI;
  const std::uint64_t key = sound(base);
  EXPECT_EQ(key & 1, 1u);

  const std::function<void(Controls&)> same[] = {
      [](Controls& c) { c.drive = 18.0; },
      [](Controls& c) { c.level = -6.0; },
      [](Controls& c) { c.voices = 3; },
      [](Controls& c) { c.poly = !c.poly; },
      [](Controls& c) { c.spread = 0.7; },
      [](Controls& c) { c.auto_gain = !c.auto_gain; },
      [](Controls& c) { c.quality = QualityMode::ULTRA; },
      [](Controls& c) { c.panel.vcf.frequency = -0.0 + c.panel.vcf.frequency; },
  };
  for (std::size_t i = 0; i < std::size(same); ++i) {
    Controls c = base;
    same[i](c);
    EXPECT_EQ(sound(c), key) << i;
  }
  const std::function<void(Controls&)> other[] = {
      [](Controls& c) { c.quality = QualityMode::LO; },
      [](Controls& c) { c.lock = !c.lock; },
      [](Controls& c) { c.entropy += 0.01; },
      [](Controls& c) { c.panel.vco2.fine = std::nextafter(c.panel.vco2.fine, 1.0); },
      [](Controls& c) { c.panel.vcf.bandpass = !c.panel.vcf.bandpass; },
      [](Controls& c) { c.panel.env2.sustain += 0.1; },
      [](Controls& c) { c.panel.parts.r178 += 1.0; },
      [](Controls& c) { c.panel.vco1.source = zl58::panel::Source::Lfo; },
  };
  for (std::size_t i = 0; i < std::size(other); ++i) {
    Controls c = base;
    other[i](c);
    EXPECT_NE(sound(c), key) << i;
  }
}

TEST(DriveMark, TellsEveryPointApart) {
  const std::uint64_t stamp = mark(DEFAULT_POINTS);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(stamp & 1, 1u);
  for (std::size_t i = 0; i < DEFAULT_POINTS.size(); ++i) {
    Points p = DEFAULT_POINTS;
    p[i] = std::nextafter(p[i], 0.0f);
    EXPECT_NE(mark(p), stamp) << i;
  }
}

// One real measurement, at LO to keep it cheap: the probe's voices, five
// renders, the curve stored under the sound's key and stamped as measured.
TEST(DriveCalibration, MeasuresTheSoundPlayedAndStampsTheCurve) {
  Calibration calibration;
  engine::testing::Prepared engine;
  engine.calibrate_with(calibration);  // gives it the engine's rate
  EXPECT_EQ(calibration.shared()->sample_rate(), engine::testing::RATE);
  EXPECT_FALSE(calibration.measured(DEFAULT_POINTS));

  Controls c = defaults();
  c.quality = QualityMode::LO;
  calibration.ask(c);
  std::optional<ProbeJob> job;
  int steps = 1;
  while (calibration.step(job)) ++steps;
  EXPECT_EQ(steps, 6);

  const Saved saved = calibration.saved();
  EXPECT_EQ(saved.key, sound(c));
  // DRIVE makes this sound louder, more so the higher it goes.
  EXPECT_LT(saved.points[0], -1.0f);
  for (std::size_t i = 1; i < saved.points.size(); ++i) EXPECT_LT(saved.points[i], saved.points[i - 1]);
  EXPECT_GT(saved.points[3], -30.0f);
  EXPECT_TRUE(calibration.measured(saved.points));

  // A copy of the handle shares the curve; the same sound asked again
  // queues nothing.
  const Calibration copy = calibration;
  copy.ask(c);
  EXPECT_FALSE(copy.shared()->waiting());

  // A preset's curve is loaded, not measured; the same sound asked next is
  // measured again, since the curve in force is no longer its own.
  calibration.load_preset(DEFAULT_POINTS);
  EXPECT_EQ(calibration.saved(), Saved{});
  EXPECT_FALSE(calibration.measured(DEFAULT_POINTS));
  calibration.ask(c);
  EXPECT_TRUE(calibration.shared()->waiting());
}

TEST(DriveProbe, MeasuresTheSameSoundAlikeAndSilenceAsNothing) {
  Controls c = defaults();
  c.quality = QualityMode::LO;
  const engine::Probe probe(c, 24000.0);
  const double e = probe.energy(6.0);
  EXPECT_GT(e, 0.0);
  EXPECT_EQ(probe.energy(6.0), e);  // every render starts from the same voices
  c.panel.mixer = {};
  c.panel.vcf.resonance = 0.0;
  EXPECT_LT(engine::Probe(c, 24000.0).energy(6.0), e * 1e-6);
}

// The engine's helper thread measures what the editor asks for, woken by
// the asking (it would otherwise sleep for an hour); the audio side then
// takes the curve as a measured one.
TEST(DriveHelper, MeasuresWhenAskedAndLetsGoWithTheEngine) {
  using namespace std::chrono_literals;
  Calibration calibration;
  Controls c = defaults();
  c.quality = QualityMode::LO;
  {
    // A low rate keeps the renders short.
    engine::testing::Prepared engine({}, 1234, &engine::testing::alike_voice, 16000.0);
    engine.set_helper_pacing({.busy = 1h, .idle = 1h});
    engine.calibrate_with(calibration);
    engine.start_helper();
    ASSERT_TRUE(engine.has_helper());
    calibration.ask(c);
    ASSERT_TRUE(base::testing::wait_until(60s, [&] { return calibration.saved().key == sound(c); }));

    std::uint64_t seen = 0;
    const std::optional<Points> points = calibration.read(seen);
    ASSERT_TRUE(points.has_value());
    EXPECT_TRUE(calibration.measured(*points));
    engine.refine_curve(*points);
    EXPECT_EQ(engine.curve(), *points);
  }
  // The engine and its helper are gone; asking still queues, and nothing
  // measures it.
  c.panel.vcf.resonance += 0.1;
  calibration.ask(c);
  EXPECT_TRUE(calibration.shared()->waiting());
}

// --- The engine's curve ------------------------------------------------------------

struct EngineCurve : ::testing::Test {
  EngineCurve() {
    Controls c = defaults();
    c.drive = 15.0;
    engine.set(c);
    engine.on(60);
    engine::testing::render(engine, 4800);  // the level has settled
  }
  void render_ms(double ms) {
    engine::testing::render(engine, static_cast<std::size_t>(ms * engine::testing::RATE / 1000.0));
  }

  engine::testing::Prepared engine;
  static constexpr Points OTHER = {-2.0f, -4.0f, -8.0f, -10.0f};
};

TEST_F(EngineCurve, StartsWithTheDefaultCurveAndSetsANewOneAtOnce) {
  EXPECT_EQ(engine.curve(), DEFAULT_POINTS);
  const double before_db = engine.auto_trim();
  EXPECT_NEAR(before_db, (-11.3 + -15.86) / 2.0, 1e-6);  // DRIVE 15: between the second and third points
  const double before = engine.level_target();
  engine.set_curve(OTHER);
  EXPECT_DOUBLE_EQ(engine.auto_trim(), -6.0);
  EXPECT_NEAR(engine.level_target() / before, std::pow(10.0, (-6.0 - before_db) / 20.0), 1e-12);
  EXPECT_EQ(engine.trim(), 1.0);
}

TEST_F(EngineCurve, ARefinedCurveKeepsTheOutputLevelAndGlidesSlowly) {
  const double level = engine.level() * engine.trim();
  engine.refine_curve(OTHER);
  // The level is at its new value at once; the trim holds the product.
  EXPECT_DOUBLE_EQ(engine.level(), engine.level_target());
  EXPECT_NEAR(engine.level() * engine.trim(), level, 1e-12 * level);
  const double away = std::abs(engine.trim() - 1.0);
  ASSERT_GT(away, 0.1);
  render_ms(10.0);
  EXPECT_GT(std::abs(engine.trim() - 1.0), 0.9 * away);  // about 300 ms to go
  render_ms(1500.0);
  EXPECT_LT(std::abs(engine.trim() - 1.0), 0.01 * away);

  // The same curve again changes nothing.
  const double target = engine.level_target(), trim = engine.trim();
  engine.refine_curve(OTHER);
  EXPECT_EQ(engine.level_target(), target);
  EXPECT_EQ(engine.trim(), trim);
}

TEST_F(EngineCurve, ALoadedCurveEndsATrimAtTheLevelsPace) {
  engine.refine_curve(OTHER);
  const double away = std::abs(engine.trim() - 1.0);
  engine.set_curve(DEFAULT_POINTS);
  render_ms(60.0);
  EXPECT_LT(std::abs(engine.trim() - 1.0), 0.01 * away);
}

TEST_F(EngineCurve, WithoutAutoGainOrDriveACurveMovesNoLevel) {
  for (const auto change : {+[](Controls& c) { c.auto_gain = false; }, +[](Controls& c) { c.drive = 0.0; },
                            +[](Controls& c) { c.drive = std::numeric_limits<double>::quiet_NaN(); }}) {
    Controls c = engine.controls();
    change(c);
    engine.set(c);
    const double target = engine.level_target();
    EXPECT_EQ(engine.auto_trim(), 0.0);
    engine.refine_curve(engine.curve() == OTHER ? DEFAULT_POINTS : OTHER);
    EXPECT_EQ(engine.level_target(), target);
    EXPECT_EQ(engine.trim(), 1.0);
    engine.set(defaults());
  }
}

}  // namespace
}  // namespace zl58_plugin::engine::drive
