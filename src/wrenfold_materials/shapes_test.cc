/*
 * Checks the shapes both as geometry and as pixels. Rounded rectangles are compared through the
 * end points of their segments, fills, discs and glass through single pixels of small pixmaps, and
 * the SVG shapes as exact text. The disc tests share a fixture holding a pixmap and a mask of
 * matching size; the mask must be all zero before each drawing call, so these tests also check
 * that it is left that way.
 */
#include "wrenfold_materials/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace wrenfold_materials {
namespace {

using platform::raster::alpha_of;
using platform::raster::blue_of;
using platform::raster::green_of;
using platform::raster::pixel;
using platform::raster::Pixmap;
using platform::raster::Point;
using platform::raster::red_of;
using platform::raster::Verb;

// The end points of a path's segments, in order.
std::vector<Point> ends(const platform::raster::Path& path) {
  // Walks the verbs with a running index into the flat list of points: a cubic takes three, a quad
  // two, a close none and the others one. The last point a verb takes is its end point.
  std::vector<Point> out;
  std::size_t i = 0;
  for (Verb v : path.verbs()) {
    const std::size_t n = v == Verb::Cubic ? 3 : v == Verb::Quad ? 2 : v == Verb::Close ? 0 : 1;
    i += n;
    // A close takes no points; without this check it would add the previous end point again.
    if (n > 0) out.push_back(path.points()[i - 1]);
  }
  return out;
}

TEST(RoundedRect, ClockwiseFromTheTopEdgeWithQuarterCircleCorners) {
  const auto path = rounded_rect(10, 20, 100, 50, 8);
  ASSERT_TRUE(path);
  const std::vector<Verb> verbs{Verb::Move, Verb::Line,  Verb::Cubic, Verb::Line, Verb::Cubic,
                                Verb::Line, Verb::Cubic, Verb::Line,  Verb::Cubic, Verb::Close};
  EXPECT_EQ(path->verbs(), verbs);
  // The rectangle spans 10 to 110 and 20 to 70, so a radius of 8 leaves straight sides from 18 to
  // 102 and from 28 to 62.
  const std::vector<Point> expected{{18, 20}, {102, 20}, {110, 28}, {110, 62}, {102, 70},
                                    {18, 70}, {10, 62},  {10, 28},  {18, 20}};
  EXPECT_EQ(ends(*path), expected);
  // The first corner's control points lie k × r along its edges.
  EXPECT_FLOAT_EQ(path->points()[2].x, 102 + 0.5522848f * 8);
  // Points 0 and 1 belong to the move and the first line, so 2 and 3 are the control points of the
  // first corner.
  EXPECT_FLOAT_EQ(path->points()[2].y, 20);
  EXPECT_FLOAT_EQ(path->points()[3].x, 110);
  EXPECT_FLOAT_EQ(path->points()[3].y, 28 - 0.5522848f * 8);
}

TEST(RoundedRect, StadiumCircleAndRefusal) {
  // A radius of half the height or more: straight sides shrink to nothing.
  const auto stadium = rounded_rect(0, 0, 100, 20, 50);
  ASSERT_TRUE(stadium);
  // The radius is cut from 50 to 10, half the height. The upright sides keep their line segments
  // at zero length, hence the doubled points.
  const std::vector<Point> stadium_ends{{10, 0}, {90, 0}, {100, 10}, {100, 10}, {90, 20},
                                        {10, 20}, {0, 10}, {0, 10},   {10, 0}};
  EXPECT_EQ(ends(*stadium), stadium_ends);
  // Square with a large radius: every end lies on the circle.
  const auto circle = rounded_rect(0, 0, 20, 20, 1e6);
  ASSERT_TRUE(circle);
  for (Point p : ends(*circle)) EXPECT_FLOAT_EQ(std::hypot(p.x - 10, p.y - 10), 10) << p.x << " " << p.y;
  // A radius that is not a number gives way to the sides.
  const auto nan_radius = rounded_rect(0, 0, 40, 20, std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(nan_radius);
  EXPECT_EQ(ends(*nan_radius)[0], (Point{10, 0}));
  EXPECT_FALSE(rounded_rect(std::numeric_limits<double>::infinity(), 0, 10, 10, 2));
}

TEST(Fill, FlatColourAtTheOpacity) {
  Pixmap pm = *Pixmap::make(20, 20);
  platform::raster::PathBuilder b;
  b.push_rect({5, 5, 10, 10});
  // 0.5 × 255 = 127.5 rounds to an alpha of 128, and the stored red is premultiplied by it.
  fill(pm, std::move(b), {255, 0, 0}, 0.5);
  EXPECT_EQ(pm.at(10, 10), pixel(128, 0, 0, 128));
  EXPECT_EQ(pm.at(2, 2), 0u);
  fill(pm, {}, {0, 255, 0}, 1.0);  // an empty path draws nothing
  EXPECT_EQ(pm.at(10, 10), pixel(128, 0, 0, 128));
}

// The mask holds one byte per pixel of `pm`; changing one size without the other makes discs()
// draw nothing.
struct DiscsTest : ::testing::Test {
  Pixmap pm = *Pixmap::make(16, 12);
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(16 * 12);

  bool mask_clear() const {
    for (std::uint8_t m : mask) {
      if (m != 0) return false;
    }
    return true;
  }
  // Counts pixels that are not fully zero, so it tells what was drawn only if the pixmap started
  // out empty.
  int changed() const {
    int n = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
      for (std::uint32_t x = 0; x < pm.width(); ++x) n += pm.at(x, y) != 0;
    }
    return n;
  }
};

TEST_F(DiscsTest, TinyDiscOnAPixelCentreKeepsItsArea) {
  const Disc d{4.5f, 3.5f, 0.3f};
  discs(pm, mask, {&d, 1}, {255, 255, 255}, 1.0f);
  // Raw coverage at the centre is 0.3 + 0.5 = 0.8 and the neighbours get none. The gain scales
  // this down to the true area, 0.283, and 0.283 × 255 gives 72.
  EXPECT_EQ(pm.at(4, 3), pixel(72, 72, 72, 72));  // π × 0.09 of a pixel
  EXPECT_EQ(changed(), 1);
  EXPECT_TRUE(mask_clear());
}

TEST_F(DiscsTest, LargeDiscFillsItsInsideAndFadesAtTheRim) {
  const Disc d{8, 6, 5};
  discs(pm, mask, {&d, 1}, {10, 200, 30}, 1.0f);
  // The farthest pixel centre in this block is about 3.54 from the disc's centre, within the 4.5
  // where coverage is whole.
  for (std::uint32_t y = 3; y < 9; ++y) {
    for (std::uint32_t x = 5; x < 11; ++x) EXPECT_EQ(pm.at(x, y), pixel(10, 200, 30, 255)) << x << "," << y;
  }
  // This pixel's centre is about 5.15 from the disc's centre, so coverage is 5 − 5.15 + 0.5, about
  // 0.35.
  const std::uint8_t rim = alpha_of(pm.at(12, 3));  // about 0.5 px outside at its centre
  EXPECT_GT(rim, 0);
  EXPECT_LT(rim, 255);
  EXPECT_EQ(pm.at(0, 0), 0u);
  EXPECT_TRUE(mask_clear());
}

TEST_F(DiscsTest, OverlappingDiscsBlendOnceAtTheLargestCoverage) {
  Pixmap one = *Pixmap::make(16, 12);
  const Disc a{6, 6, 3.2f}, b{9, 6, 3.2f};
  const Disc pair[] = {a, b};
  pm.fill(platform::raster::Color::from_rgba8(40, 40, 40));
  one.fill(platform::raster::Color::from_rgba8(40, 40, 40));
  // Column 7 has its centre 1.5 from both disc centres, so the two coverages are equal. Row 8 is
  // only partly covered, about 0.79, and would come out stronger if the discs were blended one
  // after the other.
  discs(pm, mask, pair, {250, 120, 0}, 1.0f);
  discs(one, mask, {&a, 1}, {250, 120, 0}, 1.0f);
  // In the overlap, where b covers no more than a, the pair looks like a alone.
  for (std::uint32_t y = 4; y < 9; ++y) {
    EXPECT_EQ(pm.at(7, y), one.at(7, y)) << y;
  }
  EXPECT_TRUE(mask_clear());
}

TEST_F(DiscsTest, WrongMaskOrNoDiscsDrawNothing) {
  const Disc d{8, 6, 4};
  mask.pop_back();
  discs(pm, mask, {&d, 1}, {255, 255, 255}, 1.0f);
  EXPECT_EQ(changed(), 0);
  EXPECT_TRUE(mask_clear());
  // Restores the right length, so that the next call gets past the size check and returns because
  // the list is empty.
  mask.push_back(0);
  discs(pm, mask, {}, {255, 255, 255}, 1.0f);
  EXPECT_EQ(changed(), 0);
}

TEST_F(DiscsTest, HalfOpacityOverOpaquePixels) {
  pm.fill(platform::raster::Color::from_rgba8(0, 0, 0));
  const Disc d{8, 6, 4};
  discs(pm, mask, {&d, 1}, {200, 100, 0}, 0.5f);
  // Each colour channel is half of the disc's over black, while alpha adds up to 255 again: opaque
  // pixels stay opaque.
  EXPECT_EQ(pm.at(8, 6), pixel(100, 50, 0, 255));
  // Discs cut by the pixmap's edges draw their inside part.
  const Disc edge{-1, -1, 3};
  discs(pm, mask, {&edge, 1}, {200, 100, 0}, 1.0f);
  // The pixel's centre is about 2.12 from (-1, -1), within the 2.5 of whole coverage.
  EXPECT_EQ(pm.at(0, 0), pixel(200, 100, 0, 255));
  EXPECT_TRUE(mask_clear());
}

TEST(Glass, PictureCoversTheRectangleCentred) {
  // Left half red, right half blue; scaled to cover a 20 × 20 pixel box it
  // is 40 wide, centred: the box shows red fading to blue across its middle.
  Pixmap picture = *Pixmap::make(2, 1);
  picture.set(0, 0, pixel(255, 0, 0, 255));
  picture.set(1, 0, pixel(0, 0, 255, 255));
  Pixmap pm = *Pixmap::make(40, 40);
  // The scale factor is max(20/2, 20/1) = 20, so the picture spans 0 to 40 across and its colours
  // meet at x = 20; the box shows 10 to 30 of it.
  glass(pm, picture, {5, 5, 10, 10}, 2.0, 0);
  for (std::uint32_t x = 10; x < 30; ++x) {
    for (std::uint32_t y = 10; y < 30; ++y) ASSERT_EQ(alpha_of(pm.at(x, y)), 255) << x << "," << y;
    // Mirror images: the picture sits in the middle.
    EXPECT_NEAR(red_of(pm.at(x, 20)), blue_of(pm.at(39 - x, 20)), 1) << x;
  }
  EXPECT_GT(red_of(pm.at(12, 20)), 180);
  EXPECT_GT(blue_of(pm.at(27, 20)), 180);
  EXPECT_EQ(pm.at(9, 20), 0u);
  EXPECT_EQ(pm.at(20, 30), 0u);
  // Round corners leave the corner pixels out.
  Pixmap rounded = *Pixmap::make(40, 40);
  // A radius of 5 units is 10 pixels, half the side, so the shape becomes a circle about (20, 20).
  glass(rounded, picture, {5, 5, 10, 10}, 2.0, 5);
  EXPECT_EQ(rounded.at(10, 10), 0u);
  EXPECT_EQ(alpha_of(rounded.at(12, 20)), 255);
}

TEST(SvgText, GearAndStarPaths) {
  // The first point is the root of a tooth at angle -0.21 and distance 7: 7 × cos 0.21 = 6.846.
  // Exact text also pins the number format, at most three decimals with no trailing zeros.
  EXPECT_EQ(gear_path(0, 0, 10),
            "M6.846 -1.459 L9.928 -1.197 L9.928 1.197 L6.846 1.459 L5.873 3.809 L7.867 6.174 L6.174 7.867 L3.809 "
            "5.873 L1.459 6.846 L1.197 9.928 L-1.197 9.928 L-1.459 6.846 L-3.809 5.873 L-6.174 7.867 L-7.867 6.174 "
            "L-5.873 3.809 L-6.846 1.459 L-9.928 1.197 L-9.928 -1.197 L-6.846 -1.459 L-5.873 -3.809 L-7.867 -6.174 "
            "L-6.174 -7.867 L-3.809 -5.873 L-1.459 -6.846 L-1.197 -9.928 L1.197 -9.928 L1.459 -6.846 L3.809 -5.873 "
            "L6.174 -7.867 L7.867 -6.174 L5.873 -3.809 Z M -3.4 0 a 3.4 3.4 0 1 0 6.8 0 a 3.4 3.4 0 1 0 -6.8 0 Z");
  EXPECT_EQ(star_path(0, 0, 10),
            "M0 -10 L2.469 -3.398 L9.511 -3.09 L3.994 1.298 L5.878 8.09 L0 4.2 L-5.878 8.09 L-3.994 1.298 L-9.511 "
            "-3.09 L-2.469 -3.398 Z");
  // The cut falls after the first digit of the second y, so this checks the offset by the centre
  // and the scaling by the radius.
  EXPECT_EQ(star_path(100, 50, 1).substr(0, 18), "M100 49 L100.247 4");
}

TEST(SvgText, LitCaps) {
  EXPECT_EQ(lit_caps({}, 120, 88), "");
  const std::pair<double, double> centres[] = {{100, 50}, {300.5, 50}};
  const std::string text = lit_caps(centres, 120, 88);
  // 310 is the length of the gradient block, and its closing tag takes the last 7 characters; a
  // change to that text has to change these numbers too.
  const std::string defs = text.substr(0, 310);
  EXPECT_EQ(defs.substr(0, 6), "<defs>");
  EXPECT_EQ(defs.substr(303), "</defs>");
  // For the first cap x = 100 − 60 + 3 = 43 and y = 50 − 44 + 3 = 9; the size loses 3 on each
  // side, 120 to 114 and 88 to 82.
  EXPECT_EQ(text.substr(310),
            "<rect x='43' y='9' width='114' height='82' rx='10' fill='url(#litcap)'/>"
            "<rect x='243.5' y='9' width='114' height='82' rx='10' fill='url(#litcap)'/>");
}

}  // namespace
}  // namespace wrenfold_materials
