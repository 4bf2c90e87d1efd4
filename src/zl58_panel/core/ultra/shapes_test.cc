/*
 * Holds the lightning and blade geometry to known numbers and to properties that must survive a
 * change of constants. The generator is checked first, since bolts and streaks are built on its
 * exact sequence. Streaks of two different moments are paired by with_start() and compared by
 * same_shape(), which ignores where they are aimed. The blade tests work out the corners again and
 * compare the circles with them.
 */
#include "zl58_panel/core/ultra/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zl58_panel::ultra::shapes {
namespace {

using drawn::lightning::Streak;

constexpr double PI = std::numbers::pi;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Exact equality is justified here: a 32-bit integer divided by 2^32 has an exact double. The seed
// 0xffffffff also makes the very first addition wrap.
TEST(Seeded, FirstNumbersOfSeveralSeeds) {
  // Worked out from the generator's definition by a separate program.
  const struct {
    std::uint32_t seed;
    double first[3];
  } cases[] = {
      {0, {0.26642920868471265, 0.0003297457005828619, 0.2232720274478197}},
      {1, {0.6270739405881613, 0.002735721180215478, 0.5274470399599522}},
      {5, {0.6897749109193683, 0.7727432732935995, 0.21976301027461886}},
      {0xffffffffu, {0.8964226141106337, 0.189478256739676, 0.7156526781618595}},
  };
  for (const auto& c : cases) {
    Seeded g(c.seed);
    for (double want : c.first) EXPECT_EQ(g.next(), want) << c.seed;
  }
}

TEST(Bolt, DepthFiveAddsThirtyTwoPointsEndingAtTheTarget) {
  for (std::uint32_t seed : {1u, 2u, 77u, 1000u}) {
    Seeded g(seed);
    std::vector<Point> points{{0, 0}};
    std::vector<std::vector<Point>> branches;
    bolt(g, 5, points, &branches, {0, 0}, {30, 10});
    ASSERT_EQ(points.size(), 33u) << seed;
    // The target is handed down the recursion unchanged and appended at depth 0, so it can be
    // compared exactly rather than within a tolerance.
    EXPECT_EQ(points.back(), (Point{30, 10}));
    // Branches may start at splits of depth 5, 4 and 3, of which there are 1 + 2 + 4 = 7. Each
    // branch runs two levels shallower than its split, hence the three sizes below.
    EXPECT_LE(branches.size(), 7u);
    for (const auto& branch : branches) {
      // A branch starts on the main bolt and has 8, 4 or 2 segments.
      EXPECT_TRUE(branch.size() == 9 || branch.size() == 5 || branch.size() == 3) << branch.size();
      EXPECT_NE(std::find(points.begin(), points.end(), branch.front()), points.end());
    }
  }
}

// Eight segments come from 4 + 2 + 1 = 7 splits with one draw each. Since the state advances by a
// fixed step, equal states after equal seeds prove an equal number of draws. The list begins
// empty, so it holds 8 points and not 9.
TEST(Bolt, WithoutABranchListDrawsOneNumberASegment) {
  Seeded g(9), h(9);
  std::vector<Point> points;
  bolt(g, 3, points, nullptr, {0, 0}, {8, 0});
  EXPECT_EQ(points.size(), 8u);
  for (int i = 0; i < 7; ++i) h.next();
  EXPECT_EQ(g.state, h.state);
}

// One seed may well grow nothing: seven chances of 35 % all fail about 5 % of the time (0.65^7 ≈
// 0.049). So several seeds are tried until one succeeds.
TEST(Bolt, SomeSeedGrowsBranches) {
  bool grew = false;
  for (std::uint32_t seed = 0; seed < 20 && !grew; ++seed) {
    Seeded g(seed);
    std::vector<Point> points;
    std::vector<std::vector<Point>> branches;
    bolt(g, 5, points, &branches, {0, 0}, {30, 0});
    grew = !branches.empty();
  }
  EXPECT_TRUE(grew);
}

TEST(RayTo, MeetsTheCircle) {
  // The start is 5 from the origin, well inside the radius of 20, so every direction has exactly
  // one crossing ahead of it.
  const Point from{3, -4};
  for (double angle : {0.0, 1.0, 2.5, -2.0}) {
    const Point hit = ray_to(from, angle, 20);
    EXPECT_NEAR(std::hypot(hit.x, hit.y), 20, 1e-9);
    // Ahead of the start, along the direction.
    EXPECT_GT((hit.x - from.x) * std::cos(angle) + (hit.y - from.y) * std::sin(angle), 0);
  }
}

// The bolt's points in the frame of its start and aimed end: the jagged
// shape regardless of where it is aimed.
std::vector<Point> normalised(const Streak& s) {
  const Point p = s.points.front();
  const double dx = s.end.x - p.x, dy = s.end.y - p.y, len2 = dx * dx + dy * dy;
  std::vector<Point> out;
  for (const Point& q : s.points) {
    const double x = q.x - p.x, y = q.y - p.y;
    // Dividing by the squared length removes both turn and scale: the start becomes (0, 0) and the
    // aimed end (1, 0). A middle pushed sideways by 15 % of the length becomes (0.5, 0.15)
    // whatever the aim.
    out.push_back({(x * dx + y * dy) / len2, (y * dx - x * dy) / len2});
  }
  return out;
}

// Branches are compared by number only, the main line point by point. The tolerance absorbs the
// rounding of two different aims.
bool same_shape(const Streak& a, const Streak& b) {
  const auto na = normalised(a), nb = normalised(b);
  if (na.size() != nb.size() || a.branches.size() != b.branches.size()) return false;
  for (std::size_t i = 0; i < na.size(); ++i) {
    if (distance(na[i], nb[i]) > 1e-9) return false;
  }
  return true;
}

// A start depends on the slot and its period but not on the aim, so exact equality finds the same
// streak in another frame. The pointer leads into the given vector and is valid only as long as
// that vector is.
const Streak* with_start(const std::vector<Streak>& streaks, Point start) {
  for (const Streak& s : streaks) {
    if (s.points.front() == start) return &s;
  }
  return nullptr;
}

TEST(Struck, SameClockSameStreaks) {
  EXPECT_EQ(struck(1.3, 0.8, 1.0), struck(1.3, 0.8, 1.0));
  EXPECT_FALSE(struck(1.3, 1.0, 1.0).empty());
}

TEST(Struck, AThirtiethMovesTheAimsButNotTheShapesWithinOneJagStep) {
  // 0.9 / 0.045 = 20 and (0.9 + 1/30) / 0.045 = 20.7: the same jag step.
  const auto before = struck(0.9, 1.0, 1.0), after = struck(0.9 + 1.0 / 30, 1.0, 1.0);
  // Counts the pairs actually compared, so that the test cannot pass merely because no streak was
  // present in both frames.
  int matched = 0;
  for (const Streak& a : before) {
    const Streak* b = with_start(after, a.points.front());
    if (b == nullptr) continue;  // this streak's period ended
    ++matched;
    // The aim sways with the clock itself, not with a step: in a thirtieth of a second its phase
    // moves by 2.3 / 30 ≈ 0.077 radians.
    EXPECT_NE(a.end, b->end);
    EXPECT_TRUE(same_shape(a, *b));
  }
  EXPECT_GT(matched, 0);
}

// The jag step enters the shape's seed times 7, so going from step 20 to 21 starts a different
// sequence. The streak's start has another seed and can still be used for pairing.
TEST(Struck, ANewJagStepChangesTheShapes) {
  // 0.93 / 0.045 = 20.7 and 0.96 / 0.045 = 21.3.
  const auto before = struck(0.93, 1.0, 1.0), after = struck(0.96, 1.0, 1.0);
  int matched = 0;
  for (const Streak& a : before) {
    const Streak* b = with_start(after, a.points.front());
    if (b == nullptr) continue;
    ++matched;
    EXPECT_FALSE(same_shape(a, *b));
  }
  EXPECT_GT(matched, 0);
}

TEST(Struck, EveryPointStaysInsideTheRim) {
  for (double size : {0.9, 1.0, 1.1}) {
    const double rim = 0.74 * 46 * size;
    // Ten seconds at 30 frames a second, long enough for each slot to pass through many periods of
    // at most 0.25 seconds.
    for (int frame = 0; frame < 300; ++frame) {
      for (const Streak& s : struck(frame / 30.0, 1.0, size)) {
        for (const Point& p : s.points) EXPECT_LE(std::hypot(p.x, p.y), rim + 1e-9);
        for (const auto& branch : s.branches) {
          for (const Point& p : branch) EXPECT_LE(std::hypot(p.x, p.y), rim + 1e-9);
        }
        // Points outside the rim are moved and not dropped, so the count remains 32 plus the
        // start.
        EXPECT_EQ(s.points.size(), 33u);
        EXPECT_GE(s.intensity, 0);  // 0 just as a period begins
        EXPECT_LE(s.intensity, 1);
      }
    }
  }
}

// Strength does not enter the seeds, so both runs draw the same numbers against limits of 0.2 and
// 0.8. What shows in the weak run therefore also shows in the strong one, and of 720 slots roughly
// 144 and 576 are to be expected.
TEST(Struck, WeakLightningSkipsMoreStreaks) {
  std::size_t weak = 0, strong = 0;
  for (int frame = 0; frame < 120; ++frame) {
    weak += struck(frame / 30.0, 0.0, 1.0).size();
    strong += struck(frame / 30.0, 1.0, 1.0).size();
    EXPECT_LE(struck(frame / 30.0, 1.0, 1.0).size(), 6u);
  }
  EXPECT_LT(weak, strong);
}

// Turning NaN or an enormous double directly into an integer is undefined, so the clock has to
// pass through the saturating floor. Only the number of streaks is checked, as their coordinates
// carry no meaning here.
TEST(Struck, ANonNumberClockDoesNotFail) {
  EXPECT_LE(struck(std::nan(""), 1.0, 1.0).size(), 6u);
  EXPECT_LE(struck(1e300, 1.0, 1.0).size(), 6u);
}

// When closed, the corners are just 0.02 from the origin, so each centre is almost a full radius
// away: about 62.48, which the tolerance of 0.02 on 62.5 allows. When open, the centre is 58.76 −
// 51.39 ≈ 7.38 away.
TEST(BladeEdges, EachCirclePassesThroughItsCorners) {
  const struct {
    double open, centre;
  } cases[] = {{0.0, 62.5}, {1.0, 7.38}};
  for (const auto& c : cases) {
    const double rho = std::max(55.6196100146197 * c.open, 0.02);
    const double base = (72 * c.open - 90) * PI / 180;
    const auto edges = blade_edges(c.open);
    for (int i = 0; i < 8; ++i) {
      const Edge& e = edges[i];
      const Point a{rho * std::cos(base + i * PI / 4), rho * std::sin(base + i * PI / 4)};
      const Point b{rho * std::cos(base + (i + 1) * PI / 4), rho * std::sin(base + (i + 1) * PI / 4)};
      const Point c_{e.cx, e.cy};
      EXPECT_NEAR(distance(c_, a), 62.5, 1e-9);
      EXPECT_NEAR(distance(c_, b), 62.5, 1e-9);
      EXPECT_NEAR(std::hypot(e.cx, e.cy), c.centre, 0.02) << c.open;
      EXPECT_NEAR(e.cx + 62.5 * std::cos(e.a1), a.x, 1e-9);
      EXPECT_NEAR(e.cy + 62.5 * std::sin(e.a1), a.y, 1e-9);
      EXPECT_NEAR(e.cx + 62.5 * std::cos(e.a2), b.x, 1e-9);
      EXPECT_NEAR(e.cy + 62.5 * std::sin(e.a2), b.y, 1e-9);
      // The same wrap to the shorter way round as in the code under test; without it, a blade
      // whose angles straddle ±π would seem to run backwards.
      double delta = e.a2 - e.a1;
      if (delta > PI) delta -= 2 * PI;
      if (delta < -PI) delta += 2 * PI;
      EXPECT_EQ(e.positive, delta >= 0);
    }
  }
}

TEST(BladeEdges, TurnTogetherAroundTheCentre) {
  // The eight blades are one blade turned by eighths.
  const auto edges = blade_edges(0.5);
  for (int i = 1; i < 8; ++i) {
    const double turn = i * PI / 4;
    // The plain rotation of blade 0's centre by i times 45 degrees.
    EXPECT_NEAR(edges[i].cx, edges[0].cx * std::cos(turn) - edges[0].cy * std::sin(turn), 1e-9);
    EXPECT_NEAR(edges[i].cy, edges[0].cx * std::sin(turn) + edges[0].cy * std::cos(turn), 1e-9);
    // The direction has to survive the rotation too, although the raw angles of some blades jump
    // by 2π.
    EXPECT_EQ(edges[i].positive, edges[0].positive);
  }
}

}  // namespace
}  // namespace zl58_panel::ultra::shapes
