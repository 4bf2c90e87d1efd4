/*
 * Tests the buffer account on parsed drawings, through check and check_at, and on a Buffers object
 * directly. Drawings that the default limits would refuse while parsing are first parsed by loose
 * under wide limits, then checked against the limits under test.
 */
#include "wrenfold_skin_pack/svg/memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "wrenfold_skin_pack/svg/render.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack::svg::memory {
namespace {

using testing::drawing;

// The tree of a drawing that passes every rule but the buffers' and the cost's.
std::shared_ptr<const Drawing> loose(const std::string& text) {
  Limits limits = render_limits();
  limits.max_buffer_pixels = UINT64_MAX;
  limits.max_buffer_bytes = UINT64_MAX;
  limits.max_cost = 1e300;
  auto parsed = parse_at(text, limits, std::nullopt);
  EXPECT_TRUE(parsed) << parsed.error();
  // An empty drawing instead of a null pointer lets the callers dereference the result even after
  // a failed parse.
  return parsed ? *parsed : std::make_shared<const Drawing>();
}

// Half opacity makes each group need its own layer, and the layers of siblings add up.
std::string layers(int count) {
  std::string body;
  for (int i = 0; i < count; ++i) body += "<g opacity=\"0.5\"><rect width=\"3000\" height=\"3000\"/></g>";
  return drawing(body, "3000", "3000");
}

TEST(Memory, LayersAgainstTheLimits) {
  // Six layers of 3004 by 3004 pixels and the drawing's own buffer fit.
  EXPECT_EQ(check(loose(layers(6))->tree, 3000, Limits{}), 36'000'000u + 6u * 3004 * 3004 * 4);
  // Six layers come to 252 576 384 bytes with the surface, under the limit of 268 435 456; a
  // seventh of 36 096 064 brings 288 672 448.
  EXPECT_EQ(check(loose(layers(7))->tree, 3000, Limits{}).error(),
            "a group's layer takes the drawing's buffers past 256 MB together");
  EXPECT_EQ(parse_at(layers(7), Limits{}, std::nullopt).error(),
            "a group's layer takes the drawing's buffers past 256 MB together");

  // The margin of 4 makes 4996 into 5000, well below the cap of 15 000, so the pixel limit is what
  // refuses it.
  const auto big = loose(drawing("<g opacity=\"0.5\"><rect width=\"4996\" height=\"4996\"/></g>", "3000", "3000"));
  EXPECT_EQ(check(big->tree, 3000, Limits{}).error(),
            "a group's layer needs a drawing buffer of 5000 by 5000 pixels, more than 16000000 pixels");
  EXPECT_TRUE(check(big->tree, 3000, render_limits()));
  auto pixmap = platform::raster::Pixmap::make(3000, 3000);
  ASSERT_TRUE(pixmap);
  EXPECT_TRUE(render(*big, Transform{}, *pixmap));
  // Half of 255 is 127.5, hence the tolerance of 1.
  EXPECT_NEAR(platform::raster::alpha_of(pixmap->at(10, 10)), 128, 1);
}

TEST(Memory, ALayerIsCappedAtFiveTimesTheSurface) {
  const auto huge = loose(drawing("<g opacity=\"0.5\"><rect width=\"10000\" height=\"10000\"/></g>"));
  // The layer would be 10 004 pixels a side but is cut to 5 * 100, giving 40 000 + 1 000 000
  // bytes.
  EXPECT_EQ(check_at(huge->tree, Transform{}, 100, 100, Limits{}), 100u * 100 * 4 + 500u * 500 * 4);
}

TEST(Memory, PlacesAndSizes) {
  Limits limits;
  Buffers b(limits, 10, 10);
  EXPECT_EQ(b.size("x", -1, 2).error(), "x has no size to draw at");
  EXPECT_EQ(b.size("x", 0.2f, 2.5f), (std::pair<std::uint32_t, std::uint32_t>{1, 3}));
  EXPECT_EQ(b.placed("y", Rect{0, 0, 0, 5}, Transform{}).error(), "y has no size to draw at");
  EXPECT_EQ(b.placed("y", Rect{0, 0, 1e9f, 5}, Transform{}).error(), "y lies outside the drawing's integer range");
  // Exactly the limit still fits and fills the account, so a single byte more is refused next.
  EXPECT_FALSE(b.add("z", 268'435'456));
  EXPECT_EQ(b.add("z", 1).value_or(""), "z takes the drawing's buffers past 256 MB together");
  EXPECT_EQ(b.add("z", UINT64_MAX).value_or(""), "z takes the drawing's buffers past 256 MB together");
}

}  // namespace
}  // namespace wrenfold_skin_pack::svg::memory
