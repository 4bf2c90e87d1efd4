#include "zl58/lfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/death_message.h"
#include "zl58/curve_checks.h"

namespace zl58::lfo {
namespace {

using ::testing::IsEmpty;

TEST(Settings, EndsOfTheKnobReadTheEndRows) {
  struct Case {
    double knob;
    std::size_t row;
  } cases[] = {{0.0, 0}, {-2.0, 0}, {0.5, 20}, {1.0, 40}, {3.0, 40}};
  for (const auto& c : cases) {
    const Settings s = Settings::make(c.knob);
    const auto& row = LFO[c.row];
    EXPECT_NEAR(s.rising / std::exp(row[0]), 1.0, 1e-12) << c.knob;
    EXPECT_NEAR(s.falling / std::exp(row[1]), 1.0, 1e-12) << c.knob;
    EXPECT_NEAR(s.upper, row[2] + row[3] / 2.0, 1e-12) << c.knob;
    EXPECT_NEAR(s.lower, row[2] - row[3] / 2.0, 1e-12) << c.knob;
  }
  EXPECT_NEAR(Settings::make(0.0).rising, 1.16, 0.01);
  EXPECT_NEAR(Settings::make(1.0).rising, 249.7, 0.1);
}

TEST(Settings, RatesRiseSmoothlyWithTheKnob) {
  // Between rows the rates follow the network's own law, so a sweep must rise
  // steadily and never jump at a row boundary.
  Settings previous = Settings::make(0.0);
  for (int n = 1; n <= 800; ++n) {
    const Settings s = Settings::make(n / 800.0);
    EXPECT_GT(s.rising, previous.rising) << n;
    EXPECT_GT(s.falling, previous.falling) << n;
    EXPECT_LT(s.rising / previous.rising, 1.03) << n;
    previous = s;
  }
}

TEST(Settings, NetworkResistorsScaleTheRatesOnly) {
  const panel::Parts standard;
  panel::Parts reference;  // the network of the reference LFO range
  reference.r201 = 100000.0;
  reference.r504 = 1000.0;
  for (double knob : {0.0, 0.3, 0.61, 1.0}) {
    EXPECT_EQ(Settings::with_parts(knob, standard), Settings::make(knob)) << knob;
    const Settings s = Settings::with_parts(knob, reference);
    const Settings std_s = Settings::make(knob);
    EXPECT_NEAR(s.rising / std_s.rising, s.falling / std_s.falling, 1e-12) << knob;
    EXPECT_EQ(s.upper, std_s.upper);
    EXPECT_EQ(s.lower, std_s.lower);
  }
  // Fully clockwise the pot's whole track lies on the capacitor's side, so
  // the rate goes with 1 / (end resistor + series resistor).
  const double ratio = Settings::with_parts(1.0, reference).rising / Settings::make(1.0).rising;
  EXPECT_NEAR(ratio, (4700.0 + 390000.0) / (1000.0 + 100000.0), 0.01);
}

TEST(Shaper, TableAndLookup) {
  EXPECT_EQ(SHAPER.front(), 4.6314);
  EXPECT_EQ(SHAPER.back(), -4.6375);
  EXPECT_LT(std::abs(SHAPER[750]), 0.01);
  std::vector<double> rising(SHAPER.rbegin(), SHAPER.rend());  // the curve inverts
  EXPECT_THAT(curve_checks::not_rising(rising, true), IsEmpty());
  EXPECT_THAT(curve_checks::kinks(SHAPER), IsEmpty());

  EXPECT_EQ(shaper(0.0), SHAPER[750]);
  EXPECT_EQ(shaper(-15.0), SHAPER.front());
  EXPECT_EQ(shaper(-40.0), SHAPER.front());
  EXPECT_NEAR(shaper(40.0), SHAPER.back(), 1e-9);
  EXPECT_NEAR(shaper(-14.99), (SHAPER[0] + SHAPER[1]) / 2.0, 1e-12);
  EXPECT_TRUE(std::isnan(shaper(std::nan(""))));
  Lfo lfo;
  lfo.v = 0.0;
  EXPECT_EQ(lfo.out(), SHAPER[750]);
}

TEST(Triangle, RunsBetweenTheThresholdsWithItsTwoRates) {
  const Settings s = Settings::make(0.5);
  const double dt = 1e-4;
  Lfo lfo;
  std::vector<double> bottoms;
  for (int n = 1; n <= 25000; ++n) {
    const bool was_rising = lfo.rising;
    lfo.step(s, 0.0, dt);
    ASSERT_GE(lfo.v, s.lower - 1e-12);
    ASSERT_LE(lfo.v, s.upper + 1e-12);
    if (lfo.rising && !was_rising) bottoms.push_back(n * dt);
  }
  const double swing = s.upper - s.lower;
  const double period = swing / s.rising + swing / s.falling;
  ASSERT_GE(bottoms.size(), 2u);
  for (std::size_t i = 1; i < bottoms.size(); ++i) EXPECT_NEAR(bottoms[i] - bottoms[i - 1], period, 2 * dt);
}

TEST(Triangle, ShortStepMovesAtTheRateOfItsDirection) {
  const Settings s = Settings::make(0.25);
  Lfo up;
  up.step(s, 0.0, 0.01);
  EXPECT_EQ(up.v, s.rising * 0.01);
  Lfo down;
  down.rising = false;
  down.step(s, 0.0, 0.01);
  EXPECT_EQ(down.v, -s.falling * 0.01);
}

TEST(Triangle, StepLongerThanFourHalfPeriodsStopsAtAThresholdReversed) {
  const Settings s = Settings::make(0.0);
  Lfo up;
  up.step(s, 0.0, 1000.0);
  EXPECT_EQ(up.v, s.lower);
  EXPECT_TRUE(up.rising);
  Lfo down;
  down.rising = false;
  down.step(s, 0.0, 1000.0);
  EXPECT_EQ(down.v, s.upper);
  EXPECT_FALSE(down.rising);
}

TEST(Triangle, VoltageBeyondItsThresholdTurnsWhereItIs) {
  // After a change to a smaller swing the voltage may lie outside the new
  // thresholds: it turns at once instead of jumping to the threshold.
  const Settings s = Settings::make(0.5);
  Lfo lfo;
  lfo.v = s.upper + 1.0;
  lfo.step(s, 0.0, 0.001);
  EXPECT_FALSE(lfo.rising);
  EXPECT_DOUBLE_EQ(lfo.v, s.upper + 1.0 - s.falling * 0.001);
}

TEST(Triangle, NoTimeLeavesAVoltageBeyondItsThresholdAndItsDirection) {
  // A run of no time (a pull's free part once used up) does not turn the
  // triangle, even where a step of any length would, either way.
  const Settings s = Settings::make(0.5);
  for (const bool rising : {true, false}) {
    for (const double beyond : {0.0, 1.0}) {
      Lfo lfo;
      lfo.rising = rising;
      lfo.v = rising ? s.upper + beyond : s.lower - beyond;
      const Lfo before = lfo;
      lfo.run(s, 0.0);
      EXPECT_TRUE(lfo == before) << rising << " " << beyond;
    }
  }
}

TEST(Trigger, PullsOnceForEachRiseThroughOneVolt) {
  const Settings s = Settings::make(0.5);
  const double dt = 1e-5;
  struct Step {
    double trigger;
    bool pull_starts;
  } steps[] = {{0.0, false}, {1.0, false}, {1.5, true}, {5.0, false}, {1.0001, false},
               {1.0, false}, {2.0, true},  {0.0, false}, {3.0, true}};
  Lfo lfo;
  for (const auto& step : steps) {
    const double before = lfo.pull_left;
    lfo.step(s, step.trigger, dt);
    if (step.pull_starts) {
      EXPECT_DOUBLE_EQ(lfo.pull_left, PULL_TIME - dt) << step.trigger;
    } else {
      EXPECT_LE(lfo.pull_left, before) << step.trigger;
    }
  }
}

TEST(Trigger, PullDrawsTheTriangleTowardsItsBottom) {
  const Settings s = Settings::make(0.5);
  Lfo lfo;  // rising from 0 V
  // During the first microseconds the triangle runs on unchanged.
  lfo.step(s, 2.0, 2e-6);
  EXPECT_NEAR(lfo.v, s.rising * 2e-6, 1e-15);
  for (int n = 0; n < 200; ++n) lfo.step(s, 2.0, 1e-5);
  EXPECT_EQ(lfo.pull_left, 0.0);
  EXPECT_LT(lfo.v, -3.5);
  EXPECT_TRUE(lfo.rising);
  // Afterwards it rises freely again.
  const double v = lfo.v;
  lfo.step(s, 2.0, 0.01);
  EXPECT_DOUBLE_EQ(lfo.v, v + s.rising * 0.01);
}

TEST(Trigger, FallingPullTurnsAtTheLowerThreshold) {
  const Settings s = Settings::make(0.9);
  Lfo lfo;
  lfo.v = s.lower + 0.05;
  lfo.rising = false;
  lfo.step(s, 2.0, 0.002);
  EXPECT_TRUE(lfo.rising);
  EXPECT_LT(lfo.v, s.lower);  // the rising target lies below the threshold too
}

TEST(Trigger, OneLongStepEqualsManyShortOnes) {
  // The delay, the pull (with its turn at the lower threshold) and the free
  // run after it must split a step without losing or adding time.
  struct Case {
    double knob, v;
    bool rising;
  } cases[] = {{0.5, 0.0, true}, {0.9, -4.3, false}, {1.0, 4.0, false}, {0.0, -4.0, true}};
  for (const auto& c : cases) {
    const Settings s = Settings::make(c.knob);
    Lfo whole;
    whole.v = c.v;
    whole.rising = c.rising;
    Lfo parts = whole;
    whole.step(s, 2.0, 0.003);
    for (int n = 0; n < 3000; ++n) parts.step(s, 2.0, 1e-6);
    EXPECT_NEAR(parts.v, whole.v, 1e-9) << c.knob;
    EXPECT_EQ(parts.rising, whole.rising) << c.knob;
    EXPECT_NEAR(parts.pull_left, whole.pull_left, 1e-15) << c.knob;
  }
}

TEST(Lfo, StepIsAdvanceThenTheOutputBitForBit) {
  // A step within its segment runs inline; every other step (a crossing, a
  // voltage beyond its threshold, a trigger, a pull, no time) goes the long
  // way: both give what advance and out give, state and output.
  const Settings s = Settings::make(0.5);
  struct Case {
    const char* name;
    Lfo lfo;
    double trigger;
    double dt;
  } cases[] = {
      {"rising within its segment", {.v = 0.3}, 0.0, 1e-4},
      {"falling within its segment", {.v = 0.3, .rising = false}, 0.0, 1e-4},
      {"the trigger falls back below 1 V", {.v = 0.3, .triggered = true}, 0.5, 1e-4},
      {"the trigger held above 1 V", {.v = 0.3, .triggered = true}, 2.0, 1e-4},
      {"rising through the upper threshold", {.v = s.upper - 1e-6}, 0.0, 1e-4},
      {"falling through the lower threshold", {.v = s.lower + 1e-6, .rising = false}, 0.0, 1e-4},
      {"exactly to the threshold", {.v = s.upper - s.rising * 0.25}, 0.0, 0.25},
      {"beyond its threshold", {.v = s.upper + 1.0}, 0.0, 1e-4},
      {"longer than four segments", {.v = 0.3}, 0.0, 1000.0},
      {"a trigger's edge", {.v = 0.3}, 2.0, 1e-4},
      {"a pull under way", {.v = 0.3, .pull_left = 1e-3}, 0.0, 1e-4},
      {"no time", {.v = 0.3}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    Lfo stepped = c.lfo;
    Lfo advanced = c.lfo;
    const double out = stepped.step(s, c.trigger, c.dt);
    advanced.advance(s, c.trigger, c.dt);
    EXPECT_EQ(stepped, advanced) << c.name;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(out), std::bit_cast<std::uint64_t>(advanced.out())) << c.name;
  }
}

TEST(LfoDeathTest, NegativeOrNaNStepStops) {
  const std::string message = "assertion failed: LFO time step must be >= 0, not negative or NaN";
  const Settings s = Settings::make(0.5);
  for (double dt : {-1e-9, -1.0, std::nan("")}) {
    Lfo lfo;
    EXPECT_DEATH(lfo.step(s, 0.0, dt), base::death_message(message)) << dt;
  }
}

}  // namespace
}  // namespace zl58::lfo
