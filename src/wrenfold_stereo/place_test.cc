/*
 * Checks the placement and gain maths against hand-worked values, from voice ranks and pans to
 * pair gains, the unison trim and the glide share. The functions under test are pure, so the tests
 * share no state and can run in any order. Expected even positions come from 1 - 2 * rank / (n -
 * 1), and a lane at a hard edge has a gain of the square root of two.
 */
#include "wrenfold_stereo/place.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace wrenfold_stereo::place {
namespace {

constexpr double SQRT2 = std::numbers::sqrt2;

TEST(Place, EvenPairsStartAtTheEdgesAndFillTheGaps) {
  struct Case {
    std::size_t n;
    std::vector<double> positions;  // voice k's pair position
  };
  const Case cases[] = {
      {2, {1, 1}},
      {3, {1, 1, 0}},
      {8, {1, 1, 3 / 7.0, 3 / 7.0, 5 / 7.0, 5 / 7.0, 1 / 7.0, 1 / 7.0}},
      {9, {1, 1, 0.5, 0.5, 0.75, 0.75, 0.25, 0.25, 0}},
      {10, {1, 1, 5 / 9.0, 5 / 9.0, 7 / 9.0, 7 / 9.0, 3 / 9.0, 3 / 9.0, 1 / 9.0, 1 / 9.0}},
  };
  for (const Case& c : cases) {
    // For n = 8 the pairs take ranks 0, 2, 1 and 3, so voice 4 sits at 1 - 2 * 1 / 7 = 5/7 and
    // voice 6 at 1 - 2 * 3 / 7 = 1/7.
    for (std::size_t k = 0; k < c.n; ++k) {
      EXPECT_NEAR(pair(Placement::EVEN, k, c.n).value, c.positions[k], 1e-15) << "n " << c.n << " k " << k;
    }
  }
  EXPECT_EQ(pair(Placement::EVEN, 8, 9).rank, 8u);  // the odd one out
  // Here k / 2 = 3 exceeds n / 4 = 2, so the rank is 3; voice 4 would step back to rank 1, since
  // the second pair already holds rank 2.
  EXPECT_EQ(pair(Placement::EVEN, 6, 10).rank, 3u);
}

TEST(Place, VoicePansFollowPlacementWidthAndInner) {
  const double width = 0.8, inner = 0.25;
  // Squeezes the distance from 0..1 into inner..1 before scaling: w = 0 gives 0.25 * 0.8 = 0.2,
  // and w = 1 gives the full 0.8.
  const auto lifted = [&](double w) { return ((1 - inner) * std::abs(w) + inner) * width * (w < 0 ? -1 : 1); };
  // Scatter of voices 1 to 4. For voice 1, 0.618 + 0.5 = 1.118 keeps the fraction 0.118, and 0.118
  // * 2 - 1 is about -0.764.
  const double u1 = -0.7639320225002103, u2 = 0.4721359549995794, u3 = -0.2917960675006306, u4 = 0.9442719099991592;
  struct Case {
    bool scatter;
    std::size_t k, n;
    double pan;
  };
  const Case cases[] = {
      {false, 0, 3, -width},          // EVEN: the pair at the edges, even voices left
      {false, 1, 3, width},
      {false, 2, 3, -inner * width},  // the odd one out at the lifted centre
      {false, 2, 8, lifted(-3 / 7.0)},
      {false, 5, 8, lifted(5 / 7.0)},
      {false, 4, 5, inner * -width},
      {true, 0, 10, -inner * width},  // CENTER: voice 0 at the centre, lifted left
      {true, 1, 10, lifted(u1)},
      {true, 2, 10, lifted(u2)},
      {true, 3, 10, lifted(u3)},
      {true, 4, 10, lifted(u4)},
      {true, 2, 3, -lifted(u2)},      // the odd one out takes its side by parity
      {true, 1, 1, lifted(u1)},       // n = 1 places as 2
      {false, 1, 1, width},
      {false, 9, 12, lifted(1 / 9.0)},  // n = 12 places as 10
      {true, 13, 10, lifted(u3)},     // k = 13 of 10 places as 3
      {false, 13, 10, lifted(5 / 9.0)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(voice_at(c.scatter, c.k, c.n, width, inner).value, c.pan, 1e-12)
        << (c.scatter ? "CENTER" : "EVEN") << " k " << c.k << " n " << c.n;
  }
  // Width scales after the inner lift, so zero width wins over it. Voice 0 goes left, giving -0.0,
  // which still compares equal.
  EXPECT_EQ(voice_at(false, 0, 3, 0.0, inner).value, 0.0);
}

TEST(Place, VoiceGainsFollowTheConstantPowerLaw) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(voice_gains(false, 0, 8, 0.0, 0.5), (Gains{1, 1}));
  EXPECT_EQ(voice_gains(true, 3, 8, -1.0, 0.5), (Gains{1, 1}));
  // NaN fails every comparison, so only a guard written as "not above 0" catches it.
  EXPECT_EQ(voice_gains(true, 3, 8, nan, 0.5), (Gains{1, 1}));

  const Gains left = voice_gains(false, 0, 2, 1.0, 0.0);
  EXPECT_FLOAT_EQ(left.left, SQRT2);
  EXPECT_NEAR(left.right, 0.0, 1e-7);
  const Gains right = voice_gains(false, 1, 2, 1.0, 0.0);
  // The cosine of a rounded pi / 2 is tiny but not zero, hence a tolerance.
  EXPECT_NEAR(right.left, 0.0, 1e-7);
  EXPECT_FLOAT_EQ(right.right, SQRT2);
  for (std::size_t k = 0; k < 10; ++k) {
    const Gains g = voice_gains(true, k, 10, 0.7, 0.2);
    const double pan = voice_at(true, k, 10, 0.7, 0.2).value;
    EXPECT_NEAR(g.left * g.left + g.right * g.right, 2.0, 1e-6) << k;
    EXPECT_EQ(g.right > g.left, pan > 0) << k;
  }
  // Pans beyond the edges stay at the edges.
  EXPECT_EQ(voice_gains(false, 1, 2, 3.0, 0.0), voice_gains(false, 1, 2, 1.0, 0.0));
}

TEST(Place, PairLanesSitMirroredAroundTheCentre) {
  auto [first, second] = pair_gains(1.0, 0.0, 1.0);
  EXPECT_NEAR(first.left, 0.0, 1e-7);
  EXPECT_FLOAT_EQ(first.right, SQRT2);
  EXPECT_FLOAT_EQ(second.left, SQRT2);
  EXPECT_NEAR(second.right, 0.0, 1e-7);

  EXPECT_EQ(pair_gains(0.0, 0.3, 1.0), (std::pair<Gains, Gains>{{1, 1}, {1, 1}}));
  EXPECT_EQ(pair_gains(4.0, 0.0, 1.0), pair_gains(1.0, 0.0, 1.0));  // beyond the edges: the edges

  // Position 0.5 at width 0.8 and inner 0.5: lanes at 0.5 +- 0.3.
  std::tie(first, second) = pair_gains(0.8, 0.5, 0.5);
  EXPECT_FLOAT_EQ(first.left, std::cos(0.8 * std::numbers::pi / 2) * SQRT2);
  EXPECT_FLOAT_EQ(first.right, std::sin(0.8 * std::numbers::pi / 2) * SQRT2);
  // Lanes at 0.8 and 0.2 mirror each other, since cos(0.2 * pi / 2) equals sin(0.8 * pi / 2).
  EXPECT_FLOAT_EQ(second.left, first.right);
  EXPECT_FLOAT_EQ(second.right, first.left);
}

TEST(Place, TrimAndGlideShare) {
  EXPECT_DOUBLE_EQ(unison_trim(1), 1.0);
  EXPECT_DOUBLE_EQ(unison_trim(4), 0.5);
  EXPECT_DOUBLE_EQ(glide_share(0.01, 48000.0), 1.0 - std::exp(-1.0 / 480.0));
  // 0.000692 s is about 33.2 samples, and 1 - exp(-1 / 33.2) is about 0.02966.
  EXPECT_NEAR(glide_share(0.000692, 48000.0), 0.0296, 1e-4);
}

}  // namespace
}  // namespace wrenfold_stereo::place
