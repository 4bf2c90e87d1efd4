/*
 * Draws small pictures and compares the resulting pixels with values worked out by hand: exactly
 * where the arithmetic or edges leave no doubt, within a small tolerance where anti-aliasing or
 * gradients may round differently. Most tests make their own pixmaps, draw once or twice through a
 * path, paint and transform, then read single pixels back, so they share no state and can run in
 * any order. Expected pixels are premultiplied, while the colours given to paints are straight, so
 * many expectations also check that conversion. Later tests compare two routes to the same
 * picture: PNG encoding followed by decoding, and a whole draw against one limited to boxes.
 */
#include "platform/raster/pixmap.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cmath>
#include <limits>
#include <vector>

namespace platform::raster {
namespace {

// The third and fourth numbers are a width and height, not a far corner. The result is
// dereferenced without a check, so callers must pass a rectangle that finish() accepts.
Path rect_path(float x, float y, float w, float h) {
  PathBuilder b;
  b.push_rect({x, y, w, h});
  return *std::move(b).finish();
}

// The blend stays source-over and anti-aliasing stays on, as Paint defaults them.
Paint solid(Color c) { return Paint{c}; }

// The loop's expected value is v / 255 + 1/2 rounded down, kept in whole numbers: v = 127 gives
// 509 / 510 = 0 and v = 128 gives 511 / 510 = 1. No product can fall on a tie, since 255 is odd.
TEST(Pixel, ChannelsHaveNamedPlaces) {
  // Four different bytes, so two swapped channels would show.
  const std::uint32_t p = pixel(1, 2, 3, 4);
  EXPECT_EQ(p, 0x04010203u);
  EXPECT_EQ(red_of(p), 1);
  EXPECT_EQ(green_of(p), 2);
  EXPECT_EQ(blue_of(p), 3);
  EXPECT_EQ(alpha_of(p), 4);
  // mul255 is v / 255 rounded for every product of two bytes.
  for (std::uint32_t v = 0; v <= 255 * 255; ++v) ASSERT_EQ(mul255(v), (v * 2 + 255) / 510) << v;
}

TEST(Pixmap, SizesThatCannotBeMade) {
  EXPECT_TRUE(Pixmap::make(1, 1));
  EXPECT_TRUE(Pixmap::make(MAX_SIDE, 1));
  // Each pair has one bad side and one good side, so a check that looks at width or height alone
  // fails here. The limit itself is allowed, as the MAX_SIDE by 1 pixmap above shows.
  for (auto [w, h] : {std::pair{0u, 1u}, {1u, 0u}, {MAX_SIDE + 1, 1u}, {1u, MAX_SIDE + 1}}) {
    const auto made = Pixmap::make(w, h);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("cannot be made"), std::string::npos) << made.error();
    EXPECT_FALSE(Mask::make(w, h));
  }
}

TEST(Pixmap, StartsTransparentAndPresentsItsPixels) {
  Pixmap pm = *Pixmap::make(5, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) ASSERT_EQ(pm.at(x, y), 0u);
  // The last pixel of the last row, which is found wrongly if rows are stepped by width whenever
  // the stride is larger.
  pm.set(4, 2, 0xFF102030u);
  const PixelView v = pm.view();
  EXPECT_EQ(v.width, 5u);
  EXPECT_EQ(v.height, 3u);
  EXPECT_GE(v.stride, 5u);
  EXPECT_EQ(v.pixels[2 * v.stride + 4], 0xFF102030u);
}

#if defined(__linux__)
// A new pixmap is backed by memory of its own on every page, still
// transparent: one fresh from the kernel and not yet written would map the
// shared zero page at a first read (a blend onto it) and then copy every
// page again, flushing each thread's TLB, at the first draw.
TEST(Pixmap, NewOnesAreBackedOnEveryPageAndTransparent) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (auto [w, h] : {std::pair{3001u, 1103u}, {2048u, 2048u}, {1031u, 977u}}) {
    const Pixmap pm = *Pixmap::make(w, h);
    const PixelView v = pm.view();
    // Rounded down to a page start, because mincore refuses an address that is not page aligned.
    const auto first = reinterpret_cast<std::uintptr_t>(v.pixels) / page * page;
    // Just past the last pixel of the last row, leaving out any padding after it, so the range
    // stays within the picture's own pixels.
    const auto end = reinterpret_cast<std::uintptr_t>(v.pixels + v.stride * (h - 1) + w);
    // One byte per page, rounded up: with pages of 4096 bytes, a range of 4097 bytes needs two.
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    // This must come before the loop that reads pixels: a read would itself bring pages in and
    // hide a page that was not backed.
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0) << w << "x" << h;
    // Bit 0 alone tells whether the page is resident; the other bits carry no promise.
    for (std::size_t i = 0; i < resident.size(); ++i) ASSERT_TRUE(resident[i] & 1) << w << "x" << h << " page " << i;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(pm.at(x, y), 0u) << w << "x" << h;
  }
}
#endif

TEST(Pixmap, FillPremultipliesTheColour) {
  Pixmap pm = *Pixmap::make(2, 2);
  // Alpha 0.5 becomes 127.5, rounded to 128; red is 1 × 0.5, also 128; green is 0.5 × 0.5 = 0.25,
  // which is 63.75 and rounds to 64.
  pm.fill(Color{1.0f, 0.5f, 0.0f, 0.5f});
  EXPECT_EQ(pm.at(1, 1), pixel(128, 64, 0, 128));
  // An alpha that is not a number must give a transparent pixel, even though the colours are full.
  pm.fill(Color{1, 1, 1, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(pm.at(0, 0), 0u);
}

TEST(Pixmap, CutCopiesTheOverlap) {
  Pixmap pm = *Pixmap::make(4, 4);
  pm.set(1, 1, pixel(9, 9, 9, 9));
  pm.set(3, 3, pixel(7, 7, 7, 7));
  // Columns and rows 1 to 10 are clipped to 1 to 3, so the part is 3 by 3 and source pixel (3, 3)
  // lands at (2, 2).
  const Pixmap part = *pm.cut(1, 1, 10, 10);
  EXPECT_EQ(part.width(), 3u);
  EXPECT_EQ(part.height(), 3u);
  EXPECT_EQ(part.at(0, 0), pixel(9, 9, 9, 9));
  EXPECT_EQ(part.at(2, 2), pixel(7, 7, 7, 7));
  // From -2 to 2 leaves 0 to 2. The copy starts at the clipped corner, not at -2, so source pixel
  // (1, 1) keeps its place.
  const Pixmap corner = *pm.cut(-2, -2, 4, 4);
  EXPECT_EQ(corner.width(), 2u);
  EXPECT_EQ(corner.at(1, 1), pixel(9, 9, 9, 9));
  // Column 4 is one past the last, and touching the edge does not count as meeting.
  EXPECT_FALSE(pm.cut(4, 0, 2, 2));
  // The right edge, x + 100, does not fit in an int32_t; it must be refused and not wrap round to
  // a column inside the picture.
  EXPECT_FALSE(pm.cut(std::numeric_limits<std::int32_t>::max(), 0, 100, 2));
}

TEST(Path, RefusesEmptyAndNonFinitePaths) {
  EXPECT_FALSE(PathBuilder{}.finish());
  PathBuilder lone;
  // A move alone draws no segment, so the path still counts as empty.
  lone.move_to(1, 1);
  EXPECT_FALSE(std::move(lone).finish());
  // One bad coordinate spoils the whole path, even when the other points are finite.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    PathBuilder b;
    b.move_to(0, 0);
    b.line_to(bad, 1);
    EXPECT_FALSE(std::move(b).finish());
  }
  PathBuilder line;
  line.move_to(0, 0);
  line.line_to(3, 4);
  const auto path = std::move(line).finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->bounds(), (Rect{0, 0, 3, 4}));
}

TEST(Transform, ComposesInOrder) {
  // The receiver applies first: (1, 1) scales to (2, 3), then moves to (12, 23). The other order
  // would give (22, 63).
  const Transform t = Transform::scale(2, 3).then(Transform::translate(10, 20));
  EXPECT_EQ(t.apply({1, 1}), (Point{12, 23}));
  EXPECT_FALSE(Transform::scale(0, 1).invertible());
  EXPECT_FALSE(Transform::translate(std::nan(""), 0).invertible());
}

TEST(Transform, TurnsClockwiseOnAFaceWithYDown) {
  const Point p = Transform::rotate(90).apply({10, 0});
  EXPECT_NEAR(p.x, 0, 1e-5);
  EXPECT_NEAR(p.y, 10, 1e-5);
  const Point q = Transform::rotate(-45).apply({1, 0});
  EXPECT_NEAR(q.x, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(q.y, -std::sqrt(0.5), 1e-6);
}

TEST(Fill, PixelAlignedRectangleIsExact) {
  Pixmap pm = *Pixmap::make(6, 6);
  // The edges lie on pixel borders, so even with anti-aliasing coverage is all or nothing and
  // exact equality holds.
  pm.fill_path(rect_path(1, 2, 3, 2), solid(Color::from_rgba8(255, 0, 0)), FillRule::NonZero, Transform{});
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
      EXPECT_EQ(pm.at(x, y), inside ? pixel(255, 0, 0, 255) : 0u) << x << "," << y;
    }
  }
}

TEST(Fill, HalfCoveredPixelIsHalfOpaqueAndTransformApplies) {
  Pixmap pm = *Pixmap::make(4, 4);
  // The unit square scaled by 2 and moved by (0.5, 0): columns 0 and 2 half covered.
  pm.fill_path(rect_path(0, 0, 1, 1), solid(WHITE), FillRule::NonZero,
               Transform::scale(2, 2).then(Transform::translate(0.5, 0)));
  EXPECT_NEAR(alpha_of(pm.at(0, 0)), 128, 1);
  EXPECT_EQ(alpha_of(pm.at(1, 1)), 255);
  EXPECT_NEAR(alpha_of(pm.at(2, 1)), 128, 1);
  EXPECT_EQ(pm.at(3, 0), 0u);
}

TEST(Fill, EvenOddLeavesTheInnerSquareEmpty) {
  // Both rectangles run the same way round, so the inner square is wound twice: not zero, hence
  // filled, but even, hence left empty by EvenOdd.
  PathBuilder b;
  b.push_rect({0, 0, 6, 6});
  b.push_rect({2, 2, 2, 2});
  const Path path = *std::move(b).finish();
  Pixmap nonzero = *Pixmap::make(6, 6), evenodd = *Pixmap::make(6, 6);
  nonzero.fill_path(path, solid(BLACK), FillRule::NonZero, Transform{});
  evenodd.fill_path(path, solid(BLACK), FillRule::EvenOdd, Transform{});
  EXPECT_EQ(alpha_of(nonzero.at(3, 3)), 255);
  EXPECT_EQ(alpha_of(evenodd.at(3, 3)), 0);
  EXPECT_EQ(alpha_of(evenodd.at(0, 0)), 255);
}

TEST(Fill, QuadraticCurvesAreDrawn) {
  PathBuilder b;
  b.move_to(0, 10);
  // The curve peaks halfway to its control point: at its middle y is 10/4 - 10/2 + 10/4 = 0, so
  // the arch touches the top at x = 5.
  b.quad_to(5, -10, 10, 10);
  b.close();
  Pixmap pm = *Pixmap::make(10, 10);
  pm.fill_path(*std::move(b).finish(), solid(BLACK), FillRule::NonZero, Transform{});
  EXPECT_EQ(alpha_of(pm.at(5, 8)), 255);  // under the arch
  EXPECT_EQ(alpha_of(pm.at(0, 0)), 0);    // outside it
}

TEST(Gradient, LinearPadsBeyondItsEnds) {
  Pixmap pm = *Pixmap::make(10, 1);
  // Pixels are sampled at their centres: 0.5 lies before the start at 2 and 9.5 beyond the end at
  // 8, so both take the end stops' colours unchanged.
  LinearGradient g{{2, 0}, {8, 0}, {{0, BLACK}, {1, WHITE}}, {}};
  pm.fill_rect({0, 0, 10, 1}, Paint{g}, Transform{});
  EXPECT_EQ(pm.at(0, 0), pixel(0, 0, 0, 255));
  EXPECT_EQ(pm.at(9, 0), pixel(255, 255, 255, 255));
  EXPECT_NEAR(red_of(pm.at(5, 0)), 149, 2);  // centre 5.5: 3.5 / 6 of the way
  EXPECT_LT(red_of(pm.at(4, 0)), red_of(pm.at(6, 0)));
}

TEST(Gradient, TwoPointRadialAndRefusedGradients) {
  Pixmap pm = *Pixmap::make(21, 21);
  // Focus and centre may coincide here, since the radius still gives the gradient an extent. Alpha
  // falls outwards: at 0.71 of 10 from the focus it is 255 × 0.93, about 237.
  RadialGradient g{{10, 10}, {10, 10}, 10, {{0, WHITE}, {1, Color{1, 1, 1, 0}}}, {}};
  pm.fill_rect({0, 0, 21, 21}, Paint{g}, Transform{});
  EXPECT_NEAR(alpha_of(pm.at(10, 10)), 237, 2);  // centre 0.71 from the focus
  EXPECT_EQ(alpha_of(pm.at(0, 0)), 0);  // beyond the radius: the last stop, padded
  EXPECT_LT(alpha_of(pm.at(15, 10)), alpha_of(pm.at(12, 10)));

  EXPECT_FALSE(usable(RadialGradient{{0, 0}, {0, 0}, 0, {{0, WHITE}, {1, BLACK}}, {}}));
  EXPECT_FALSE(usable(RadialGradient{{0, 0}, {0, 0}, -1, {{0, WHITE}, {1, BLACK}}, {}}));
  EXPECT_FALSE(usable(RadialGradient{{0, 0}, {0, 0}, std::nanf(""), {{0, WHITE}, {1, BLACK}}, {}}));
  // With two stops, equal ends leave a linear gradient no direction to run in.
  EXPECT_FALSE(usable(LinearGradient{{1, 1}, {1, 1}, {{0, WHITE}, {1, BLACK}}, {}}));
  EXPECT_FALSE(usable(LinearGradient{{0, 0}, {1, 1}, {}, {}}));
  EXPECT_TRUE(usable(LinearGradient{{1, 1}, {1, 1}, {{0, WHITE}}, {}}));  // one stop paints its colour
  Pixmap untouched = *Pixmap::make(3, 3);
  // Both stops are white, so a gradient painted in spite of its zero radius would show.
  untouched.fill_rect({0, 0, 3, 3}, Paint{RadialGradient{{1, 1}, {1, 1}, 0, {{0, WHITE}, {1, WHITE}}, {}}}, Transform{});
  EXPECT_EQ(untouched.at(1, 1), 0u);
}

TEST(Pattern, NearestPictureFillsAndPads) {
  Pixmap picture = *Pixmap::make(2, 1);
  picture.set(0, 0, pixel(255, 0, 0, 255));
  picture.set(1, 0, pixel(0, 0, 255, 255));
  Pixmap pm = *Pixmap::make(6, 2);
  // The pattern's own transform doubles the picture: red covers columns 0 and 1, blue 2 and 3, and
  // columns 4 and 5 repeat the blue edge.
  const Pattern pattern{&picture, FilterQuality::Nearest, 1.0f, Transform::scale(2, 2)};
  pm.fill_rect({0, 0, 6, 2}, Paint{pattern}, Transform{});
  EXPECT_EQ(pm.at(0, 0), pixel(255, 0, 0, 255));
  EXPECT_EQ(pm.at(1, 1), pixel(255, 0, 0, 255));
  EXPECT_EQ(pm.at(2, 0), pixel(0, 0, 255, 255));
  EXPECT_EQ(pm.at(5, 1), pixel(0, 0, 255, 255));  // padded beyond the picture
  Pixmap faint = *Pixmap::make(2, 1);
  faint.fill_rect({0, 0, 2, 1}, Paint{Pattern{&picture, FilterQuality::Nearest, 0.5f, {}}}, Transform{});
  // Opacity scales colour and alpha together, 255 × 0.5 rounded to 128, so the pixel stays
  // premultiplied.
  EXPECT_EQ(faint.at(0, 0), pixel(128, 0, 0, 128));
}

TEST(Pattern, FiltersBlendBetweenPixelsOnlyWhenAsked) {
  Pixmap picture = *Pixmap::make(2, 1);
  picture.set(0, 0, pixel(0, 0, 0, 255));
  picture.set(1, 0, pixel(255, 255, 255, 255));
  for (FilterQuality q : {FilterQuality::Nearest, FilterQuality::Bilinear, FilterQuality::Bicubic}) {
    Pixmap pm = *Pixmap::make(8, 1);
    // Stretched four times, the two source centres land at x = 2 and x = 6. Columns 3 and 4, with
    // centres 3.5 and 4.5, lie between them and show whether the filter blends.
    pm.draw_pixmap(picture, PixmapPaint{1, BlendMode::SourceOver, q}, Transform::scale(4, 1));
    // The outer columns lie beyond the source centres, so a filter must repeat the edge pixel
    // there; mixing in transparency would lower alpha below 255.
    EXPECT_EQ(pm.at(0, 0), pixel(0, 0, 0, 255));
    EXPECT_EQ(pm.at(7, 0), pixel(255, 255, 255, 255));
    const std::uint8_t middle = red_of(pm.at(3, 0));
    if (q == FilterQuality::Nearest) {
      EXPECT_EQ(middle, 0);
    } else {
      EXPECT_GT(middle, 0);
      EXPECT_LT(middle, 255);
      EXPECT_LT(red_of(pm.at(3, 0)), red_of(pm.at(4, 0)));
    }
  }
}

TEST(Stroke, WidthCapsAndNothingForZeroWidth) {
  PathBuilder b;
  b.move_to(2, 5);
  b.line_to(8, 5);
  const Path line = *std::move(b).finish();
  Pixmap butt = *Pixmap::make(10, 10), round = *Pixmap::make(10, 10), none = *Pixmap::make(10, 10);
  // A width of 2 around y = 5 covers y from 4 to 6, which is exactly rows 4 and 5.
  butt.stroke_path(line, solid(BLACK), Stroke{2}, Transform{});
  round.stroke_path(line, solid(BLACK), Stroke{2, 4, LineCap::Round, LineJoin::Round}, Transform{});
  none.stroke_path(line, solid(BLACK), Stroke{0}, Transform{});
  EXPECT_EQ(alpha_of(butt.at(4, 4)), 255);
  EXPECT_EQ(alpha_of(butt.at(4, 5)), 255);
  EXPECT_EQ(alpha_of(butt.at(4, 6)), 0);
  EXPECT_EQ(alpha_of(butt.at(1, 4)), 0);   // butt ends at x = 2
  EXPECT_GT(alpha_of(round.at(1, 4)), 0);  // the round cap reaches beyond it
  EXPECT_EQ(none.at(4, 4), 0u);

  // Through a mask covering the left half only.
  Mask left = *Mask::make(10, 10);
  // Coverage is 255 in columns 0 to 4 and 0 from column 5 on. The line runs from x = 2 to 8, so
  // the blank at column 6 comes from the mask alone.
  left.fill_path(rect_path(0, 0, 5, 10), FillRule::NonZero, false, Transform{});
  Pixmap masked = *Pixmap::make(10, 10);
  masked.stroke_path(line, solid(BLACK), Stroke{2}, Transform{}, &left);
  EXPECT_EQ(alpha_of(masked.at(4, 5)), 255);
  EXPECT_EQ(alpha_of(masked.at(6, 5)), 0);
}

TEST(Mask, CoverageScalesFillsAndPixels) {
  Mask mask = *Mask::make(4, 1);
  mask.fill_path(rect_path(0, 0, 2, 1), FillRule::NonZero, true, Transform{});
  EXPECT_EQ(mask.at(0, 0), 255);
  EXPECT_EQ(mask.at(2, 0), 0);

  Pixmap pm = *Pixmap::make(4, 1);
  pm.fill_rect({0, 0, 4, 1}, solid(WHITE), Transform{}, &mask);
  EXPECT_EQ(pm.at(1, 0), pixel(255, 255, 255, 255));
  EXPECT_EQ(pm.at(3, 0), 0u);

  Pixmap full = *Pixmap::make(4, 1);
  full.fill(WHITE);
  // A half value written straight into the mask, to show that coverage scales all four channels:
  // 255 × 128 / 255 = 128.
  mask.row(0)[1] = 128;
  full.apply_mask(mask);
  EXPECT_EQ(full.at(0, 0), pixel(255, 255, 255, 255));
  EXPECT_EQ(full.at(1, 0), pixel(128, 128, 128, 128));
  EXPECT_EQ(full.at(2, 0), 0u);

  Mask other = *Mask::make(3, 1);
  Pixmap kept = *Pixmap::make(4, 1);
  kept.fill(WHITE);
  kept.apply_mask(other);  // a mask of another size changes nothing
  // A fill with a mask of the wrong size draws nothing at all, rather than ignoring the mask and
  // painting black.
  kept.fill_rect({0, 0, 4, 1}, solid(BLACK), Transform{}, &other);
  EXPECT_EQ(kept.at(0, 0), pixel(255, 255, 255, 255));
}

TEST(DrawPixmap, PlacesScalesAndBlends) {
  Pixmap src = *Pixmap::make(2, 2);
  src.fill(Color::from_rgba8(0, 0, 255));
  Pixmap dst = *Pixmap::make(6, 6);
  // The 2 by 2 source covers columns 1 and 2 and rows 2 and 3; the pixels beside it must stay
  // clear.
  dst.draw_pixmap(src, PixmapPaint{}, Transform::translate(1, 2));
  EXPECT_EQ(dst.at(1, 2), pixel(0, 0, 255, 255));
  EXPECT_EQ(dst.at(2, 3), pixel(0, 0, 255, 255));
  EXPECT_EQ(dst.at(3, 3), 0u);
  EXPECT_EQ(dst.at(0, 2), 0u);

  Pixmap big = *Pixmap::make(6, 6);
  big.draw_pixmap(src, PixmapPaint{0.5f, BlendMode::SourceOver, FilterQuality::Bilinear}, Transform::scale(3, 3));
  // The far corner has the full half opacity, so smooth filtering does not fade the picture's
  // outer edge.
  EXPECT_EQ(big.at(5, 5), pixel(0, 0, 128, 128));

  // Multiply: white under the source turns to the source's colour; black stays black.
  Pixmap page = *Pixmap::make(2, 1);
  page.set(0, 0, pixel(255, 255, 255, 255));
  page.set(1, 0, pixel(0, 0, 0, 255));
  Pixmap tint = *Pixmap::make(2, 1);
  tint.fill(Color::from_rgba8(255, 128, 0));
  page.draw_pixmap(tint, PixmapPaint{1, BlendMode::Multiply, FilterQuality::Nearest}, Transform{});
  EXPECT_EQ(page.at(0, 0), pixel(255, 128, 0, 255));
  EXPECT_EQ(page.at(1, 0), pixel(0, 0, 0, 255));
}

TEST(Png, RoundTripKeepsOpaqueAndTranslucentPixels) {
  Pixmap pm = *Pixmap::make(256, 2);
  for (std::uint32_t a = 0; a < 256; ++a) {
    // Row 0: every alpha with colours up to it; row 1: opaque colours.
    const auto c = static_cast<std::uint8_t>(a / 3);
    // No colour exceeds alpha, as premultiplied pixels require. Dividing by alpha and multiplying
    // back then loses nothing: alpha 100 with colour 33 is stored as 84, and 84 × 100 / 255 = 32.9
    // rounds to 33. At alpha 0 the colours are 0 as well.
    pm.set(a, 0, pixel(static_cast<std::uint8_t>(a), c, static_cast<std::uint8_t>(a / 2), static_cast<std::uint8_t>(a)));
    pm.set(a, 1, pixel(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(255 - a), 7, 255));
  }
  const auto png = pm.encode_png();
  ASSERT_TRUE(png) << png.error();
  const auto back = Pixmap::decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->width(), 256u);
  ASSERT_EQ(back->height(), 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) ASSERT_EQ(back->at(x, y), pm.at(x, y)) << x << "," << y;
}

TEST(Png, BrokenBytesAreAnError) {
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const auto decoded = Pixmap::decode_png(garbage);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("cannot be read"), std::string::npos);
  EXPECT_FALSE(Pixmap::decode_png({}));
  // A whole PNG cut short.
  Pixmap pm = *Pixmap::make(8, 8);
  pm.fill(WHITE);
  auto png = *pm.encode_png();
  // The remaining half still begins like a PNG, but decoding must fail rather than return a partly
  // filled picture.
  png.resize(png.size() / 2);
  EXPECT_FALSE(Pixmap::decode_png(png));
}

// A sparse picture drawn only inside the boxes where it has pixels, at a
// whole-pixel place with nearest sampling, gives every byte of the whole
// draw, for a multiply as for source-over.
TEST(DrawWithin, AtWholePixelsItIsTheWholeDraw) {
  auto under = Pixmap::make(200, 150);
  auto body = Pixmap::make(200, 150);
  ASSERT_TRUE(under && body);
  for (std::uint32_t y = 0; y < 150; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      // Alpha runs from 128 to 255, and the colours below are fractions of it, so the backdrop is
      // valid premultiplied data with varied translucency.
      const auto a = static_cast<std::uint8_t>(128 + (x * 7 + y * 3) % 128);
      under->set(x, y, pixel(static_cast<std::uint8_t>(a * ((x + y) % 5) / 4), static_cast<std::uint8_t>(a / 2),
                             static_cast<std::uint8_t>(a * (x % 3) / 2), a));
    }
  }
  // Two patches of ink, the rest transparent.
  const std::vector<PixelBox> inked = {{10, 20, 74, 40}, {120, 90, 184, 150}};
  for (const PixelBox& box : inked) {
    for (std::int32_t y = box.top; y < box.bottom; ++y) {
      for (std::int32_t x = box.left; x < box.right; ++x) {
        // The ink's alpha varies between 0 and 255, so blending is tried at many strengths; blue
        // equals alpha, the highest value a premultiplied channel may have.
        const auto a = static_cast<std::uint8_t>((x * 13 + y * 5) % 256);
        body->set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                  pixel(static_cast<std::uint8_t>(a / 3), static_cast<std::uint8_t>(a / 2), a, a));
      }
    }
  }
  for (const BlendMode blend : {BlendMode::Multiply, BlendMode::SourceOver}) {
    // Each route draws on its own copy, so both start from the same backdrop in both rounds.
    auto whole = under->clone();
    auto within = under->clone();
    ASSERT_TRUE(whole && within);
    const PixmapPaint paint{1.0f, blend, FilterQuality::Nearest};
    whole->draw_pixmap(*body, paint, {});
    within->draw_pixmap_within(*body, paint, {}, inked);
    for (std::uint32_t y = 0; y < 150; ++y) {
      // Pixels outside the boxes are compared too. They match because a transparent source changes
      // nothing under either blend mode; ink left outside the boxes would break the equality.
      for (std::uint32_t x = 0; x < 200; ++x) ASSERT_EQ(within->at(x, y), whole->at(x, y)) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace platform::raster
