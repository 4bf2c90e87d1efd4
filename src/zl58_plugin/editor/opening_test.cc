/*
 * Checks the editor's lamp, level and clock animation by calling it directly, with no window or
 * renderer. The tests build a state, either settled or with chosen lamp values, advance it in
 * steps of fixed length, and compare the fields or the rounded record made from them. Each test
 * owns its state, so their order does not matter. Exact comparisons rely on the code snapping
 * values to their end points; the others allow for rounding.
 */
#include "zl58_plugin/editor/opening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zl58_plugin::opening {
namespace {

constexpr std::uint8_t LO = 0;
constexpr std::uint8_t HI = 1;
constexpr std::uint8_t ULTRA = 2;

// Sets up mixes that a settled state never has, such as two lamps lit at once. Level, quiet time
// and both clocks stay 0.
Motion with_lamps(double lo, double hi, double ultra) {
  Motion m;
  m.lamps = {lo, hi, ultra};
  return m;
}

TEST(LevelOf, MapsTheLast42DbOntoZeroToOne) {
  struct Case {
    float peak;
    double level;
  };
  // A peak of 0.1 is -20 dB, so (-20 + 42) / 42 = 22 / 42. 4.0 lies above 0 dB and 0.001 at -60
  // dB, so both are clamped.
  const Case cases[] = {
      {1.0f, 1.0}, {4.0f, 1.0}, {0.1f, 22.0 / 42.0}, {0.001f, 0.0}, {0.0f, 0.0}, {-0.5f, 0.0},
      {std::numeric_limits<float>::quiet_NaN(), 0.0}, {std::numeric_limits<float>::infinity(), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    EXPECT_NEAR(level_of(c.peak), c.level, 1e-6);
  }
}

TEST(MotionTest, ASettledMotionLightsOneLamp) {
  // 0.01 is below QUIET_LEVEL yet above 0, so the state is both quiet and sounding.
  const Motion m = Motion::at(ULTRA, 0.01);
  EXPECT_EQ(m.lamps, (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(m.level, 0.01);
  EXPECT_EQ(m.quiet, 1.0);
  EXPECT_TRUE(m.sounding);
  EXPECT_EQ(m.flicker_time, 0.0);
  EXPECT_EQ(m.flash_time, 0.0);
  const Motion loud = Motion::at(LO, 0.5);
  EXPECT_EQ(loud.lamps, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(loud.quiet, 0.0);
  EXPECT_FALSE(Motion::at(HI, 0.0).sounding);
}

TEST(MotionTest, OneLampFadesBeforeTheChosenOneRises) {
  struct Case {
    Motion from;
    std::uint8_t quality;
    double dt;
    std::array<double, 3> lamps;
  };
  // A step of 0.05 s takes 0.05 / 1.25 = 0.04 off a fading lamp. Quality 3 matches no index, so
  // every lit lamp counts as one to fade, lowest index first.
  const Case cases[] = {
      {with_lamps(1, 0, 0), ULTRA, 0.05, {0.96, 0, 0}},
      // The fade ends after 0.025 s and the rest of the step lights ULTRA.
      {with_lamps(0.02, 0, 0), ULTRA, 0.05, {0, 0, 0.025 / 1.75}},
      // Only the first lit lamp fades in a step.
      {with_lamps(0.5, 0.5, 0), ULTRA, 0.05, {0.46, 0.5, 0}},
      {with_lamps(0, 0, 0.999), ULTRA, 0.05, {0, 0, 1}},
      // A long frame counts as 0.05 s, a negative or unknown one as none.
      {with_lamps(1, 0, 0), HI, 0.2, {0.96, 0, 0}},
      {with_lamps(0, 0.5, 0), HI, -1.0, {0, 0.5, 0}},
      {with_lamps(0, 0.5, 0), HI, std::numeric_limits<double>::quiet_NaN(), {0, 0.5, 0}},
      // No such quality: every lamp goes dark in turn.
      {with_lamps(0, 0.5, 1), 3, 0.05, {0, 0.46, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from.lamps[0] << " " << c.from.lamps[1] << " " << c.from.lamps[2]
                                    << " to " << int(c.quality) << " by " << c.dt);
    Motion m = c.from;
    m.step(c.quality, c.dt, 0.0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(m.lamps[i], c.lamps[i], 1e-12) << i;
  }
}

TEST(MotionTest, AHandOverTakesTheFadeThenTheRise) {
  Motion m = Motion::at(LO, 0.0);
  int dark_after = -1;
  int lit_after = -1;
  // The hand-over needs about 60 steps; the bound ends the loop if HI never lights, and lit_after
  // then stays -1.
  for (int step = 1; step <= 100 && lit_after < 0; ++step) {
    m.step(HI, 0.05, 0.0);
    if (m.lamps[LO] > 0.0) {
      ASSERT_EQ(m.lamps[HI], 0.0) << step;
    } else if (dark_after < 0) {
      dark_after = step;
    }
    if (m.lamps[HI] == 1.0) lit_after = step;
  }
  // The tolerance is just over one step, since the change is only seen at step ends.
  EXPECT_NEAR(dark_after * 0.05, 1.25, 0.051);
  EXPECT_NEAR((lit_after - dark_after) * 0.05, 1.75, 0.051);
  EXPECT_EQ(m.lamps[ULTRA], 0.0);
}

TEST(MotionTest, TheLevelRisesFastAndFallsSlowly) {
  Motion m = Motion::at(HI, 0.0);
  m.step(HI, 0.05, 1.0);
  // Rising uses a time constant of 0.05 s, so one step gives exp(-1); falling uses 0.3 s, hence
  // exp(-1 / 6) below.
  EXPECT_NEAR(m.level, 1.0 - std::exp(-1.0), 1e-12);
  EXPECT_TRUE(m.sounding);

  m = Motion::at(HI, 1.0);
  m.step(HI, 0.05, 0.0);
  EXPECT_NEAR(m.level, std::exp(-1.0 / 6.0), 1e-12);
  EXPECT_FALSE(m.sounding);

  m = Motion::at(HI, 0.5);
  m.step(HI, 0.05, 0.5009);  // within 0.001: taken as reached
  EXPECT_EQ(m.level, 0.5009);
}

TEST(MotionTest, TheFlickerStopsAfterAQuietSecond) {
  Motion m = Motion::at(LO, 0.5);
  for (int i = 0; i < 10; ++i) m.step(LO, 0.05, 0.01);
  EXPECT_NEAR(m.quiet, 0.5, 1e-12);
  EXPECT_NEAR(m.flicker_time, 0.5, 1e-12);
  EXPECT_GT(m.opening().flicker, 0.0);
  for (int i = 0; i < 10; ++i) m.step(LO, 0.05, 0.01);
  // Exact although twenty additions of 0.05 may round: step() snaps a value within TINY of 1.
  EXPECT_EQ(m.quiet, 1.0);
  EXPECT_EQ(m.opening().flicker, 0.0);
  const double flickered = m.flicker_time;
  m.step(LO, 0.05, 0.01);
  EXPECT_EQ(m.flicker_time, flickered);  // quiet: the flicker clock stands
  // One target above QUIET_LEVEL clears the quiet time before the flicker clock is tested, so the
  // clock runs again in this same step.
  m.step(LO, 0.05, 0.2);
  EXPECT_EQ(m.quiet, 0.0);
  EXPECT_GT(m.flicker_time, flickered);
  EXPECT_EQ(m.flash_time, 0.0);  // the ULTRA lamp is dark
}

TEST(MotionTest, TheUltraLampFlashesWhileSoundIsHeard) {
  Motion m = Motion::at(ULTRA, 0.0);
  m.step(ULTRA, 0.05, 0.0);
  EXPECT_EQ(m.flash_time, 0.0);
  // The flash clock depends on the target, not the smoothed level, so it gains the full 0.05 s at
  // once.
  m.step(ULTRA, 0.05, 0.3);
  m.step(ULTRA, 0.05, 0.3);
  EXPECT_NEAR(m.flash_time, 0.1, 1e-12);
  EXPECT_EQ(m.flicker_time, 0.0);
}

TEST(MotionTest, TheOpeningRecordRoundsForTheFace) {
  // Quiet stays 0 here, so the flicker comes from the formula instead of being forced to 0.
  Motion m = with_lamps(0.25, 0.75, 0);
  m.level = 0.5;
  m.flicker_time = 0.1;
  m.flash_time = 0.123;
  m.sounding = true;
  zl58_panel::ultra::Opening o = m.opening();
  EXPECT_EQ(o.lo, 0.25);
  EXPECT_EQ(o.hi, 0.75);
  EXPECT_EQ(o.ultra, 0.0);
  EXPECT_FALSE(o.hidden);
  EXPECT_EQ(o.level, 0.5);
  EXPECT_DOUBLE_EQ(o.flicker, 0.73);  // 0.725 by the formula
  EXPECT_DOUBLE_EQ(o.clock, 4.0 / 30.0);
  EXPECT_TRUE(o.sounding);
  m.level = 0.12345;
  EXPECT_DOUBLE_EQ(m.opening().level, 0.12);
  // 0.125 is exact in binary, so 12.5 is a true half; rounding to even would give 0.12.
  m.level = 0.125;
  EXPECT_DOUBLE_EQ(m.opening().level, 0.13);  // halves away from zero
}

}  // namespace
}  // namespace zl58_plugin::opening
