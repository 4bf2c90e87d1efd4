/*
 * Checks the modulation measurement against synthetic tones with known tremolo and vibrato depths.
 * Most tests generate a moving tone and pass it to modulation(), then compare the recovered depths
 * or expect none at a limit of window, cycle count or level range. One goes through analyze() to
 * see the same measurement made inside a region. The last two exercise ac_strongest() and
 * periodic() alone, with inputs small or regular enough to solve by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zl58_matching/regions.h"
#include "zl58_matching/regions_testing.h"

namespace zl58_matching::regions {
namespace {

using testing::Moving;
using testing::moving;
using Clip = std::vector<std::vector<float>>;

using testing::RATE;

TEST(RegionModulation, RecoversTremoloAndVibratoDepths) {
  struct Case {
    double am_db, fm_cents;
  } cases[] = {{3.0, 0.0}, {0.0, 20.0}, {3.0, 20.0}, {6.0, 50.0}};
  for (const Case& c : cases) {
    const Clip clip{moving(RATE, 2 * RATE, {.fc = 440.0, .rate_hz = 5.0, .am_db = c.am_db, .fm_cents = c.fm_cents})};
    const auto m = modulation(clip, RATE, 440.0, 5.0);
    ASSERT_TRUE(m) << c.am_db << " " << c.fm_cents;
    EXPECT_EQ(m->rate_hz, 5.0);
    // 2400 and 480 samples are the 50 ms window and the 10 ms hop, so two seconds give 196 frames.
    EXPECT_EQ(m->frames, (2 * RATE - 2400) / 480 + 1);
    // The fixed part of the tolerance keeps the cases with zero depth testable: 3 dB may be off by
    // 0.35 dB, 0 dB by 0.05 dB.
    EXPECT_NEAR(m->am_depth_db, c.am_db, 0.1 * c.am_db + 0.05) << c.am_db << " " << c.fm_cents;
    EXPECT_NEAR(m->fm_depth_cents, c.fm_cents, 0.1 * c.fm_cents + 0.3) << c.am_db << " " << c.fm_cents;
  }
}

TEST(RegionModulation, MeasuredInsideARegionWithOneResolvedFundamental) {
  const Clip clip{moving(RATE, 3 * RATE, {.fc = 330.0, .rate_hz = 5.0, .am_db = 3.0, .fm_cents = 20.0})};
  const auto out = analyze(clip, RATE, std::vector<Region>{{"held", 0.5, 2.0, {330.0}, 5.0}});
  ASSERT_TRUE(out) << out.error();
  const Measurement& m = (*out)[0];
  ASSERT_TRUE(m.modulation);
  EXPECT_NEAR(m.modulation->am_depth_db, 3.0, 0.3);
  EXPECT_NEAR(m.modulation->fm_depth_cents, 20.0, 2.0);
  // The count is that of the two-second region, not of the three-second clip.
  EXPECT_EQ(m.modulation->frames, (2 * RATE - 2400) / 480 + 1);
  EXPECT_TRUE(m.warnings.empty());
}

TEST(RegionModulation, TheWindowResponseCutsOffBetweenElevenAndTwelveHertz) {
  // The window lasts 50 ms at each rate, 400, 2400 or 4800 samples, so the cut-off must not move
  // with the rate.
  for (std::uint32_t rate : {8000u, 48000u, 96000u}) {
    const Clip clip{moving(rate, rate, {.fc = 440.0, .rate_hz = 11.0, .am_db = 2.0})};
    const auto eleven = modulation(clip, rate, 440.0, 11.0);
    ASSERT_TRUE(eleven) << rate;
    // The 50 ms window keeps about 0.82 of an 11 Hz swing; the result is corrected.
    EXPECT_NEAR(eleven->am_depth_db, 2.0, 0.2) << rate;
    // The tone still moves at 11 Hz; the requested 12 Hz alone causes the refusal, before a frame
    // is demodulated.
    EXPECT_FALSE(modulation(clip, rate, 440.0, 12.0)) << rate;
  }
}

TEST(RegionModulation, NeedsThreeCyclesOnBothTracks) {
  // At 3 Hz both the level track and the (one shorter) pitch track must
  // span a second: 101 frames are too few, 103 enough.
  const auto frames = [](std::size_t f) { return 2400 + (f - 1) * 480; };
  const Moving tone{.fc = 440.0, .rate_hz = 3.0, .am_db = 2.0};
  // The levels span 100 hops, a full second, but the pitch track only 99, which is 0.99 s.
  EXPECT_FALSE(modulation(Clip{moving(RATE, frames(101), tone)}, RATE, 440.0, 3.0));
  const auto m = modulation(Clip{moving(RATE, frames(103), tone)}, RATE, 440.0, 3.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->frames, 103u);
}

TEST(RegionModulation, TooFewFramesOrAShortRegionGiveNothing) {
  const Moving tone{.fc = 440.0, .rate_hz = 10.0};
  EXPECT_FALSE(modulation(Clip{moving(RATE, 2399, tone)}, RATE, 440.0, 10.0));  // shorter than the window
  // Twelve frames satisfy the count for the levels but leave eleven pitch points; the 0.11 s span
  // is also short of the 0.3 s needed at 10 Hz.
  EXPECT_FALSE(modulation(Clip{moving(RATE, 2400 + 11 * 480, tone)}, RATE, 440.0, 10.0));  // 12 frames
  EXPECT_FALSE(modulation(Clip{moving(RATE, 2400 + 12 * 480, tone)}, RATE, 440.0, 10.0));  // 13: under 3 cycles
}

TEST(RegionModulation, AFadeOfMoreThanFortyDecibelsGivesNothing) {
  const auto faded = [](double db) {
    return modulation(Clip{moving(RATE, RATE, {.fc = 440.0, .rate_hz = 5.0, .am_db = 1.0, .fade_db = db})}, RATE,
                      440.0, 5.0);
  };
  const auto thirty = faded(30.0);
  ASSERT_TRUE(thirty);
  EXPECT_NEAR(thirty->am_depth_db, 1.0, 0.1);  // the steady fall is fitted apart
  // The first and last frame centres lie 25 ms inside the clip, so the fade has to go well past 40
  // dB for the levels to do so.
  EXPECT_FALSE(faded(45.0));
}

TEST(RegionModulation, AStereoClipIsMeasuredOnItsStrongerChannel) {
  // The channels differ in depth, 2 dB against 6 dB, so the result shows which one was measured;
  // both orders are tried to rule out position.
  const auto strong = moving(RATE, RATE, {.fc = 440.0, .rate_hz = 5.0, .am_db = 2.0, .amplitude = 0.5});
  const auto weak = moving(RATE, RATE, {.fc = 440.0, .rate_hz = 5.0, .am_db = 6.0, .amplitude = 0.1});
  for (const Clip& clip : {Clip{strong, weak}, Clip{weak, strong}}) {
    const auto m = modulation(clip, RATE, 440.0, 5.0);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->am_depth_db, 2.0, 0.2);
  }
}

TEST(RegionModulation, StrongestChannelWithoutItsMeanTheLaterOnEqualPower) {
  // Without their means both channels have the power 4 + 1 + 0 + 9 = 14, a true tie.
  const std::vector<float> up{1.0f, 2.0f, 3.0f, 6.0f};  // mean 3
  const std::vector<float> down{5.0f, 4.0f, 3.0f, 0.0f};
  EXPECT_EQ(ac_strongest(Clip{up}), (std::vector<double>{-2.0, -1.0, 0.0, 3.0}));
  EXPECT_EQ(ac_strongest(Clip{up, down}), (std::vector<double>{2.0, 1.0, 0.0, -3.0}));
  EXPECT_EQ(ac_strongest(Clip{down, up}), (std::vector<double>{-2.0, -1.0, 0.0, 3.0}));
  // A silent channel loses in either position, so the later one wins only on a tie.
  EXPECT_EQ(ac_strongest(Clip{std::vector<float>{0, 0, 0, 0}, up}), (std::vector<double>{-2.0, -1.0, 0.0, 3.0}));
  EXPECT_EQ(ac_strongest(Clip{up, std::vector<float>{0, 0, 0, 0}}), (std::vector<double>{-2.0, -1.0, 0.0, 3.0}));
}

TEST(RegionPeriodic, FitsASinusoidOverALineAndRefusesTooLittle) {
  // Samples a line plus a sinusoid at evenly spaced times. Starting at 0.3 makes sure the fit does
  // not rely on time zero.
  const auto fit = [](std::size_t points, double span, double f) {
    std::vector<double> t, y;
    for (std::size_t i = 0; i < points; ++i) {
      const double ti = 0.3 + span * static_cast<double>(i) / static_cast<double>(points - 1);
      t.push_back(ti);
      y.push_back(4.0 - 2.0 * ti + 1.5 * std::cos(2 * M_PI * f * ti) - 2.0 * std::sin(2 * M_PI * f * ti));
    }
    return periodic(t, y, f);
  };
  // Twelve points are the fewest allowed, and 1.2 s at 3 Hz hold 3.6 cycles.
  const auto a = fit(12, 1.2, 3.0);
  ASSERT_TRUE(a);
  EXPECT_NEAR(*a, 2.5, 1e-9);  // sqrt(1.5^2 + 2^2)
  EXPECT_FALSE(fit(11, 1.2, 3.0));   // fewer than 12 points
  // Three cycles at 3 Hz take one second, so 0.99 s and 1.01 s lie on either side of the limit.
  EXPECT_FALSE(fit(40, 0.99, 3.0));  // under three cycles
  EXPECT_TRUE(fit(40, 1.01, 3.0));

  // Values beyond the times are ignored; a constant time makes the system singular.
  std::vector<double> t(20), y(30, 1.0);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i);
  const auto flat = periodic(t, y, 0.5);
  EXPECT_FALSE(flat);  // t = 0, 1, 2 ... at 0.5 Hz: the sine column is all zeros
  // At 0.25 Hz the cosine runs 1, 0, -1, 0 and the sine 0, 1, 0, -1, so the columns are
  // independent and the constant goes wholly into the offset.
  const auto flat_quarter = periodic(t, y, 0.25);
  ASSERT_TRUE(flat_quarter);
  EXPECT_NEAR(*flat_quarter, 0.0, 1e-9);
}

}  // namespace
}  // namespace zl58_matching::regions
