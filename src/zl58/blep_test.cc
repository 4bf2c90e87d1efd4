#include "zl58/blep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zl58::blep {
namespace {

TEST(Blep, CornerAtTheStartOfAStep) {
  Blep b;
  b.blamp(0, 72.0, 0.0);
  EXPECT_DOUBLE_EQ(b.window[0], -1.0);
  EXPECT_DOUBLE_EQ(b.window[1], 8.0);  // +A/9
  EXPECT_DOUBLE_EQ(b.window[2], -1.0);
  EXPECT_EQ(b.window[3], 0.0);
}

TEST(Blep, WindowIsTheResidualAroundTheCornerAndMirrorsInTime) {
  // The four corrections are the residual at the four samples around the
  // corner; a corner at τ and one at 1 - τ are mirror images.
  for (double tau : {0.0, 0.1, 0.25, 0.5, 0.77, 0.999}) {
    Blep a;
    Blep b;
    a.blamp(3, 2.5, tau);
    b.blamp(3, 2.5, 1.0 - tau);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(a.window[k], 2.5 * residual(k - 1.0 - tau), 1e-14) << tau << " k=" << k;
      EXPECT_NEAR(a.window[k], b.window[3 - k], 1e-14) << tau << " k=" << k;
    }
  }
}

TEST(Blep, PushDelaysByTwoAndAddsTheCorrection) {
  Blep b;
  b.settle(1.0);
  b.blamp(0, 36.0, 0.0);  // window -0.5, 4, -0.5, 0
  const std::vector<double> in = {2.0, 3.0, 4.0, 5.0, 6.0};
  std::vector<double> out;
  for (double x : in) out.push_back(b.push(x));
  const std::vector<double> want = {1.0 - 0.5, 1.0 + 4.0, 2.0 - 0.5, 3.0, 4.0};
  EXPECT_EQ(out, want);
}

TEST(Blep, SettledOutputContinuesWithoutAStep) {
  Blep b;
  b.blamp(0, 5.0, 0.3);
  b.settle(-2.5);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.push(-2.5), -2.5);
  EXPECT_EQ(b.push(-2.5), -2.5);
}

TEST(Blep, ChangeOfStepAtTheSameLengthKeepsTheWindow) {
  // Re-expressing the remembered corners without a change of length must
  // rebuild the very window that was accumulated, whatever the numbering.
  // One push per step, after that step's corners.
  Blep b;
  b.blamp(10, 1.0, 0.2);
  b.push(0.0);
  b.blamp(11, -3.0, 0.9);
  b.push(0.0);
  b.blamp(12, 0.5, 0.4);
  b.push(0.0);
  const auto before = b.window;
  b.change_step(1.0, 13, 500);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(b.window[k], before[k], 1e-14) << k;
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(b.newest()->step, 500u);
  EXPECT_NEAR(b.newest()->time, -(13.0 - 12.4), 1e-14);
}

TEST(Blep, ChangeOfStepRescalesAgesAndSlopes) {
  // Steps become half as long (ratio 2): a corner 0.6 old steps back is 1.2
  // new steps back, with half the change of slope per step; one 1.6 old
  // steps back is 3.2 new steps back and forgotten.
  Blep b;
  b.blamp(0, 4.0, 0.4);
  b.blamp(1, 6.0, 0.4);
  b.change_step(2.0, 2, 0);
  ASSERT_EQ(b.count, 1u);
  EXPECT_NEAR(b.corners[0].time, -1.2, 1e-14);
  EXPECT_EQ(b.corners[0].amplitude, 3.0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(b.window[k], 3.0 * residual(k - 1.0 + 1.2), 1e-14);
}

TEST(Blep, RememberedCornersAreThinnedOldestFirst) {
  struct Case {
    int per_step;      // corners per step
    std::size_t kept;  // remembered after the 112th corner
  } cases[] = {
      {1, 6},     // only the last six steps survive
      {10, 52},   // steps 6..10 and the two of step 11
      {40, 112},  // all within three steps: none can go, the oldest makes room
  };
  for (const auto& c : cases) {
    Blep b;
    std::size_t n = 0;
    std::uint64_t step = 0;
    std::size_t after_full = 0;
    while (n < 300) {
      for (int i = 0; i < c.per_step && n < 300; ++i, ++n) {
        b.blamp(step, 1.0, 0.5);
        ASSERT_LE(b.count, Blep::CAPACITY);
        if (n == Blep::CAPACITY - 1) after_full = b.count;
      }
      ++step;
    }
    EXPECT_EQ(b.newest()->step, step - 1) << c.per_step;
    EXPECT_EQ(after_full, c.kept) << c.per_step;
  }
}

}  // namespace
}  // namespace zl58::blep
