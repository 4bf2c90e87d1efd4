/*
 * Tests that render small SVG bodies into pixmaps and check single pixels against values worked
 * out from the geometry. The first tests go through one helper that parses a body, draws it and
 * hands back the pixmap, so they hold only markup and expectations. Pixels read as 0xAARRGGBB with
 * colour premultiplied by alpha, and 0 means nothing was painted there. The last two tests parse
 * for themselves, because one shares a parsed drawing between threads and the other calls draw
 * with a cancel flag.
 */
#include "wrenfold_skin_pack/svg/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack::svg {
namespace {

using platform::raster::alpha_of;
using platform::raster::blue_of;
using platform::raster::green_of;
using platform::raster::Pixmap;
using platform::raster::red_of;
using testing::drawing;

// Scaling by side / 40 makes the 40-unit drawing fill the pixmap. At the default side the scale is
// 1, so pixel (x, y) covers the user-space square from (x, y) to (x + 1, y + 1), and tests can use
// SVG coordinates directly.
Pixmap drawn(const std::string& body, std::uint32_t side = 40) {
  const auto parsed = parse_at(drawing(body, "40", "40"), Limits{}, std::nullopt);
  EXPECT_TRUE(parsed) << parsed.error();
  auto pixmap = Pixmap::make(side, side);
  // A failed parse short-circuits here, so render never dereferences a missing drawing. EXPECT is
  // needed because ASSERT returns void and cannot be used in a function that returns a value.
  EXPECT_TRUE(parsed && render(**parsed, Transform::scale(side / 40.0, side / 40.0), *pixmap));
  return std::move(*pixmap);
}

TEST(Render, FillOpacityClipAndMask) {
  const Pixmap fill = drawn("<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"red\"/>");
  EXPECT_EQ(fill.at(15, 15), 0xFFFF0000u);
  EXPECT_EQ(fill.at(5, 5), 0u);

  // Half of 255 is 127.5, so either rounding passes. Blue is near 128 too, not 255, because it is
  // premultiplied.
  const Pixmap half = drawn("<g opacity=\"0.5\"><rect width=\"40\" height=\"40\" fill=\"blue\"/></g>");
  EXPECT_NEAR(alpha_of(half.at(20, 20)), 128, 1);
  EXPECT_NEAR(blue_of(half.at(20, 20)), 128, 1);

  const Pixmap clipped = drawn("<clipPath id=\"c\"><circle cx=\"20\" cy=\"20\" r=\"10\"/></clipPath>"
                               "<rect width=\"40\" height=\"40\" fill=\"lime\" clip-path=\"url(#c)\"/>");
  EXPECT_EQ(clipped.at(20, 20), 0xFF00FF00u);
  EXPECT_EQ(clipped.at(3, 3), 0u);

  const Pixmap masked = drawn("<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect width=\"20\" height=\"40\" "
                              "fill=\"white\"/></mask><rect width=\"40\" height=\"40\" fill=\"red\" mask=\"url(#m)\"/>");
  // White has luminance 1 and keeps the red for x below 20; beyond it the mask is empty and hides
  // everything.
  EXPECT_EQ(masked.at(10, 20), 0xFFFF0000u);
  EXPECT_EQ(masked.at(30, 20), 0u);
}

TEST(Render, PatternBlurAndMultiply) {
  const Pixmap tiles = drawn("<pattern id=\"p\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\"><rect "
                             "width=\"2\" height=\"2\"/></pattern><rect width=\"40\" height=\"40\" fill=\"url(#p)\"/>");
  EXPECT_EQ(tiles.at(1, 1), 0xFF000000u);
  // Tiles repeat every 4 units, so 5 falls at 1 within its tile, inside the 2-unit square, while 3
  // falls in the gap.
  EXPECT_EQ(tiles.at(5, 5), 0xFF000000u);
  EXPECT_EQ(tiles.at(3, 3), 0u);

  // The region is in fractions of the 20-unit bounding box: it runs from 10 - 20 = -10 to 50, so
  // it does not cut off the blur. The shape's edge at x = 10 should be about half covered, hence
  // the wide range there.
  const Pixmap blurred = drawn("<filter id=\"f\" x=\"-1\" y=\"-1\" width=\"3\" height=\"3\"><feGaussianBlur "
                               "stdDeviation=\"3\"/></filter><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" "
                               "filter=\"url(#f)\"/>");
  EXPECT_GT(alpha_of(blurred.at(20, 20)), 240);
  EXPECT_GT(alpha_of(blurred.at(10, 20)), 60);
  EXPECT_LT(alpha_of(blurred.at(10, 20)), 200);
  EXPECT_GT(alpha_of(blurred.at(7, 20)), 0);
  EXPECT_EQ(alpha_of(blurred.at(1, 1)), 0);

  const Pixmap multiplied = drawn("<rect width=\"40\" height=\"40\" fill=\"yellow\"/><g "
                                  "style=\"mix-blend-mode: multiply\"><rect width=\"40\" height=\"40\" "
                                  "fill=\"cyan\"/></g>");
  // Per channel, yellow (255, 255, 0) times cyan (0, 255, 255) leaves only green.
  EXPECT_EQ(multiplied.at(20, 20), 0xFF00FF00u);
}

TEST(Render, FilterPrimitivesInTheirSubregions) {
  const Pixmap flood = drawn("<filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"40\" "
                             "height=\"40\"><feFlood flood-color=\"red\" x=\"0\" y=\"0\" width=\"10\" "
                             "height=\"40\"/></filter><rect width=\"40\" height=\"40\" filter=\"url(#f)\"/>");
  EXPECT_EQ(flood.at(5, 20), 0xFFFF0000u);
  EXPECT_EQ(flood.at(20, 20), 0u);
  // The source moved right by 10 and kept only where the original was.
  const Pixmap moved = drawn("<filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"40\" "
                             "height=\"40\"><feOffset dx=\"10\" result=\"o\"/><feComposite in=\"o\" "
                             "in2=\"SourceGraphic\" operator=\"in\"/></filter><rect width=\"20\" height=\"40\" "
                             "fill=\"blue\" filter=\"url(#f)\"/>");
  // The shifted rectangle spans x 10 to 30 and the original 0 to 20, so only 10 to 20 survives.
  EXPECT_EQ(moved.at(5, 20), 0u);
  EXPECT_EQ(moved.at(15, 20), 0xFF0000FFu);
  EXPECT_EQ(moved.at(25, 20), 0u);
}

TEST(Render, GradientsAndPictures) {
  const Pixmap ramp = drawn("<linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"black\"/><stop offset=\"1\" "
                            "stop-color=\"white\"/></linearGradient><rect width=\"40\" height=\"40\" fill=\"url(#g)\"/>");
  // Pixel centres give 2.5 / 40 * 255, about 16, and 37.5 / 40 * 255, about 239; the bounds leave
  // room for rounding.
  EXPECT_LT(red_of(ramp.at(2, 20)), 30);
  EXPECT_GT(red_of(ramp.at(37, 20)), 225);
  testing::PngSpec green;
  green.width = 2;
  green.height = 2;
  green.color_type = PNG_COLOR_TYPE_RGB;
  green.value = 0xFF;
  const Pixmap picture = drawn(testing::image(testing::png(green), "x=\"10\" y=\"10\" width=\"20\" height=\"20\""));
  EXPECT_EQ(picture.at(20, 20), 0xFFFFFFFFu);
  EXPECT_EQ(picture.at(5, 5), 0u);
}

TEST(Render, TwoThreadsDrawOneTree) {
  const auto parsed = parse_at(drawing("<filter id=\"f\"><feGaussianBlur stdDeviation=\"2\"/></filter><g "
                                       "opacity=\"0.7\" filter=\"url(#f)\"><circle cx=\"20\" cy=\"20\" r=\"12\" "
                                       "fill=\"orange\"/></g>" +
                                           testing::image(testing::png(3, 3)),
                                       "40", "40"),
                               Limits{}, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto once = [&] {
    auto pixmap = Pixmap::make(80, 80);
    EXPECT_TRUE(render(**parsed, Transform::scale(2, 2), *pixmap));
    return std::move(*pixmap);
  };
  // Drawn before any thread starts, as the reference for both concurrent results. Equality is
  // exact, so any interference through the shared tree that alters a pixel fails the test.
  const Pixmap expected = once();
  std::optional<Pixmap> a, b;
  std::thread first([&] { a = once(); });
  std::thread second([&] { b = once(); });
  // Each thread writes its own optional, and the joins must come before the comparison reads them.
  first.join();
  second.join();
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      ASSERT_EQ(a->at(x, y), expected.at(x, y));
      ASSERT_EQ(b->at(x, y), expected.at(x, y));
    }
  }
}

TEST(Render, ACancelledDrawingStops) {
  const auto parsed = parse_at(drawing("<rect width=\"40\" height=\"40\"/>", "40", "40"), Limits{}, std::nullopt);
  ASSERT_TRUE(parsed);
  auto pixmap = Pixmap::make(40, 40);
  // Set before drawing begins, so the outcome does not depend on timing: draw must return false
  // and leave the rectangle unpainted.
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(draw((*parsed)->tree, Transform{}, *pixmap, &cancel));
  EXPECT_EQ(pixmap->at(20, 20), 0u);
}

}  // namespace
}  // namespace wrenfold_skin_pack::svg
