/*
 * Checks the outlines that circle() and arc_path() build, the turn arithmetic behind arcs, colour
 * conversion and stroked pixels. Curved paths are not compared control point by control point:
 * samples() flattens them into points lying on the curve, and the tests measure how far those
 * points stand from the ideal circle. Straight-line fallbacks are recognised by their verbs, and
 * strokes by reading back single pixels of a small pixmap.
 */
#include "zl58_panel/core/ultra/drawn/paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zl58_panel::ultra::drawn::paint {
namespace {

using platform::raster::Path;
using platform::raster::PathBuilder;
using platform::raster::Pixmap;
using platform::raster::Point;
using platform::raster::Transform;
using platform::raster::Verb;

constexpr double PI = std::numbers::pi;

// Points along the path's segments (each cubic sampled), with the path's
// own first and last points.
std::vector<Point> samples(const Path& path) {
  // The verbs and the points are walked side by side: Move and Line use up one point, Cubic three,
  // and Close none. The index must advance by exactly that much, or later segments would read the
  // wrong points.
  std::vector<Point> out;
  const auto& pts = path.points();
  std::size_t i = 0;
  Point last;
  for (Verb v : path.verbs()) {
    if (v == Verb::Move || v == Verb::Line) {
      last = pts[i++];
      out.push_back(last);
    } else if (v == Verb::Cubic) {
      const Point a = last, b = pts[i], c = pts[i + 1], d = pts[i + 2];
      // k starts at 1 because the segment's start is already in the list. At k = 8, u is 0 and t
      // is 1, so the last sample is exactly the cubic's end point.
      for (int k = 1; k <= 8; ++k) {
        const float t = k / 8.0f, u = 1 - t;
        out.push_back({u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
                       u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y});
      }
      last = d;
      i += 3;
    }
  }
  return out;
}

TEST(Circle, FourQuartersFromTheRightClosed) {
  const auto path = circle(3, 4, 10);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->verbs(), (std::vector<Verb>{Verb::Move, Verb::Cubic, Verb::Cubic, Verb::Cubic, Verb::Cubic,
                                              Verb::Close}));
  EXPECT_EQ(path->points().front(), (Point{13, 4}));
  for (const Point& p : samples(*path)) EXPECT_NEAR(std::hypot(p.x - 3, p.y - 4), 10, 0.01);
  // The first quarter turns clockwise on the y-down face: towards +y.
  EXPECT_NEAR(path->points()[3].x, 3, 1e-5);
  // Index 3 is the end of the first cubic: index 0 is the move, and 1 and 2 are its control
  // points.
  EXPECT_NEAR(path->points()[3].y, 14, 1e-5);
  EXPECT_FALSE(circle(0, 0, std::nan("")));
}

TEST(ArcPath, FollowsTheCircleTheAskedWay) {
  const struct {
    bool positive;
    double a1, a2;
    Point through;  // a point the arc passes near
    Point missed;   // one it must not
  } cases[] = {
      {true, 0, PI / 2, {7.071f, 7.071f}, {-10, 0}},     // a quarter turn clockwise
      {false, 0, PI / 2, {-10, 0}, {7.071f, 7.071f}},    // three quarters the other way
      {false, 0, -PI / 2, {7.071f, -7.071f}, {-10, 0}},  // a quarter turn back
      {true, PI, 0.2, {0, -10}, {0, 10}},                // more than half a turn, over the top
  };
  // The points in the table are relative to the centre, while the arcs are centred on (1, 2), so
  // that a mix-up of x and y or a forgotten centre shows.
  for (const auto& c : cases) {
    const auto path = arc_path(c.positive, 1, 2, 10, c.a1, c.a2);
    ASSERT_TRUE(path);
    const auto pts = samples(*path);
    EXPECT_NEAR(pts.front().x, 1 + 10 * std::cos(c.a1), 1e-3);
    EXPECT_NEAR(pts.front().y, 2 + 10 * std::sin(c.a1), 1e-3);
    EXPECT_NEAR(pts.back().x, 1 + 10 * std::cos(c.a2), 2e-3);
    EXPECT_NEAR(pts.back().y, 2 + 10 * std::sin(c.a2), 2e-3);
    double nearest = 1e9, to_missed = 1e9;
    for (const Point& p : pts) {
      EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2), 10, 0.1);  // within the arc's tolerance
      nearest = std::min<double>(nearest, std::hypot(p.x - 1 - c.through.x, p.y - 2 - c.through.y));
      to_missed = std::min<double>(to_missed, std::hypot(p.x - 1 - c.missed.x, p.y - 2 - c.missed.y));
    }
    // A quarter turn of radius 10 is about 15.7 long, so eight samples on it lie about 2 apart and
    // one falls within about 1 of any point passed.
    EXPECT_LT(nearest, 1.0) << c.a1 << " " << c.a2;
    // An arc's own ends may be fairly near the missed point: in the second case (10, 0) is about
    // 7.65 from (7.071, 7.071). The limit of 5 stays below that and still catches an arc going the
    // wrong way.
    EXPECT_GT(to_missed, 5.0) << c.a1 << " " << c.a2;
  }
}

// The finished coordinates are rounded, not the inputs: 0.00049 + 20.0004 = 20.00089 becomes
// 20.001, whereas rounding centre and radius first would give 20. At the end, x = 0.00049 becomes
// 0 and y = 20.0004 becomes 20, and the tolerance of 1e-4 is tight enough to notice if they did
// not.
TEST(ArcPath, EndsAreRoundedToThousandths) {
  const auto path = arc_path(true, 0.00049, 0, 20.0004, 0, PI / 2);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->points().front(), (Point{20.001f, 0}));
  EXPECT_NEAR(path->points().back().x, 0, 1e-4);
  EXPECT_NEAR(path->points().back().y, 20, 1e-4);
}

TEST(ArcPath, NoArcIsAStraightLineAndNonNumbersNothing) {
  const auto dot = arc_path(true, 0, 0, 0, 0, 1);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line}));
  const auto full = arc_path(true, 0, 0, 5, 1, 1 + 2 * PI);  // the same end: no arc
  ASSERT_TRUE(full);
  EXPECT_EQ(full->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line}));
  // No path at all is a different answer from the bare line above. It is given for a NaN radius
  // and an infinite angle, while 1e300 is finite and must still produce a path.
  EXPECT_FALSE(arc_path(true, 0, 0, std::nan(""), 0, 1));
  EXPECT_FALSE(arc_path(false, 0, 0, 5, 0, INFINITY));
  EXPECT_TRUE(arc_path(false, 0, 0, 5, 0, 1e300));  // huge turns end
}

// The turn is signed and follows the asked direction, so going from 1 to 0 the positive way is
// nearly a full turn, 2π − 1, and not −1. Equal angles give 0 rather than a whole turn.
TEST(ArcTurn, Table) {
  const struct {
    bool positive;
    double a1, a2, turn;
  } cases[] = {
      {true, 0, 1, 1}, {true, 1, 0, 2 * PI - 1}, {false, 0, 1, 1 - 2 * PI}, {false, 1, 0, -1}, {true, 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(arc_turn(c.positive, c.a1, c.a2), c.turn, 1e-12);
}

// Opacity is clamped to 0 to 1 while the colour's channels stay as they are, even at opacity 0.
// NaN is the exception and yields the transparent constant.
TEST(Colour, BytesAndClampedOpacity) {
  const struct {
    double opacity;
    platform::raster::Color want;
  } cases[] = {
      {0.5, {0x3c / 255.0f, 0xdc / 255.0f, 0x50 / 255.0f, 0.5f}},
      {3, {0x3c / 255.0f, 0xdc / 255.0f, 0x50 / 255.0f, 1}},
      {-1, {0x3c / 255.0f, 0xdc / 255.0f, 0x50 / 255.0f, 0}},
      {std::nan(""), platform::raster::TRANSPARENT},
  };
  for (const auto& c : cases) EXPECT_EQ(colour({0x3c, 0xdc, 0x50}, c.opacity), c.want) << c.opacity;
}

// The line is shifted to y = 20.5 and is 6 wide, so it covers y from 17.5 to 23.5 and pixel row 18
// is completely filled. A round cap adds 3 before x = 10 and so covers pixel 8, which a butt end
// leaves empty.
TEST(Stroke, RoundOrButtEndsAndNothingWithoutAPath) {
  PathBuilder b;
  b.move_to(10, 20);
  b.line_to(30, 20);
  const auto line = std::move(b).finish();
  const auto drawn = [&](const std::optional<Path>& path, bool round) {
    Pixmap pm = *Pixmap::make(40, 40);
    stroke(pm, path, round, {255, 255, 255}, Transform::translate(0, 0.5), 6, 1);
    return pm;
  };
  EXPECT_EQ(drawn(line, true).at(8, 20) >> 24, 255u);  // a round cap reaches past the end
  EXPECT_EQ(drawn(line, false).at(8, 20), 0u);
  EXPECT_EQ(drawn(line, false).at(20, 18) >> 24, 255u);
  const Pixmap none = drawn(std::nullopt, true);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) ASSERT_EQ(none.at(x, y), 0u);
}

}  // namespace
}  // namespace zl58_panel::ultra::drawn::paint
