/*
 * Checks the blur, the relit lamp and the glow by their effect on small inputs. Several blur tests
 * send a lone 1 through `blurred`, so the output is the filter's own response and its reach and
 * sum can be read off directly. The lamp and glow tests look at pixels chosen from the geometry of
 * their sizes, and check that what must stay untouched does so exactly.
 */
#include "wrenfold_materials/light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "base/death_message.h"

namespace wrenfold_materials {
namespace {

using platform::raster::alpha_of;
using platform::raster::blue_of;
using platform::raster::green_of;
using platform::raster::pixel;
using platform::raster::Pixmap;
using platform::raster::red_of;

// One row of `length` zeros with a single 1 at `at`, blurred.
std::vector<float> impulse(std::size_t length, std::size_t at, float sigma) {
  // `at` must be below `length`. With a single row the transposed output has the same layout as
  // the input, so out[j] is simply sample j.
  std::vector<float> row(length), out(length);
  row[at] = 1;
  blurred(row, out, length, 1, sigma);
  return out;
}

// Samples that received anything (running sums leave rounding crumbs far
// below this).
std::size_t nonzero(const std::vector<float>& v) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](float x) { return std::fabs(x) > 1e-6f; }));
}

TEST(Blurred, SmallOrNonFiniteSigmaOnlyTransposes) {
  const std::size_t length = 5, rows = 3;
  std::vector<float> in(length * rows);
  std::iota(in.begin(), in.end(), 1.0f);
  // Negative σ falls under the 0.3 limit, while NaN and positive infinity are caught only by the
  // test for finite values.
  for (float sigma : {0.2f, 0.0f, -4.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    // Filled with -1, which the input never holds, so a sample left unwritten fails the
    // comparison.
    std::vector<float> out(in.size(), -1.0f);
    blurred(in, out, length, rows, sigma);
    for (std::size_t k = 0; k < rows; ++k) {
      for (std::size_t j = 0; j < length; ++j) ASSERT_EQ(out[j * rows + k], in[k * length + j]) << sigma;
    }
  }
}

TEST(Blurred, GaussianBelowThreeSamplesSigma) {
  const std::vector<float> one = impulse(41, 20, 1.0f);
  // The radius is ceil(3σ), here 3, giving 2 × 3 + 1 = 7 weights.
  EXPECT_EQ(nonzero(one), 7u);  // radius 3
  EXPECT_NEAR(std::accumulate(one.begin(), one.end(), 0.0f), 1.0f, 1e-6f);
  EXPECT_GT(one[20], one[19]);
  EXPECT_EQ(one[19], one[21]);
  // ceil(3 × 2.9) = 9 gives 19 weights, as many as the fixed weight array holds.
  EXPECT_EQ(nonzero(impulse(41, 20, 2.9f)), 19u);  // radius 9
}

TEST(Blurred, BoxesStandInFromThreeSamples) {
  // For σ 3, sqrt(4 × 9 + 1) is about 6.08; its floor 6 is even, so the lower width is 5 and the
  // upper 7. The count of lower boxes is round(-36 / -24) = round(1.5) = 2, hence 5, 5, 7.
  EXPECT_EQ(boxes(3.0f).sizes[0], 5u);
  EXPECT_EQ(boxes(3.0f).sizes[1], 5u);
  EXPECT_EQ(boxes(3.0f).sizes[2], 7u);
  EXPECT_EQ(boxes(8.0f).sizes[0], 15u);
  EXPECT_EQ(boxes(8.0f).sizes[1], 15u);
  EXPECT_EQ(boxes(8.0f).sizes[2], 17u);
  // Boxes of 5, 5 and 7 spread a lone sample over 5 + 5 + 7 - 2 samples.
  EXPECT_EQ(nonzero(impulse(61, 30, 3.0f)), 15u);
}

TEST(Blurred, KeepsItsSumAwayFromTheEndsAndLosesSomeNearOne) {
  // At σ 24 the boxes are 47 or 49 wide and reach at most 72 samples, well short of the ends from
  // sample 200. At sample 0 even σ 0.5 loses about a tenth of its sum, the two weights beyond the
  // end.
  for (float sigma : {0.5f, 1.0f, 3.0f, 8.0f, 24.0f}) {
    const std::vector<float> middle = impulse(401, 200, sigma);
    EXPECT_NEAR(std::accumulate(middle.begin(), middle.end(), 0.0f), 1.0f, 1e-5f) << sigma;
    const std::vector<float> edge = impulse(401, 0, sigma);
    EXPECT_LT(std::accumulate(edge.begin(), edge.end(), 0.0f), 0.99f) << sigma;
  }
}

TEST(Blurred, TwiceBlursBothWaysAndRestoresTheLayout) {
  // Neither side is a multiple of the 16 rows blurred together, so both passes also end in a
  // partly filled block.
  const std::size_t width = 23, height = 17;
  std::vector<float> picture(width * height), across(picture.size()), back(picture.size());
  picture[5 * width + 7] = 1;
  blurred(picture, across, width, height, 1.5f);
  blurred(across, back, height, width, 1.5f);
  const auto peak = std::max_element(back.begin(), back.end()) - back.begin();
  EXPECT_EQ(peak, static_cast<std::ptrdiff_t>(5 * width + 7));
  EXPECT_GT(back[4 * width + 7], 0.0f);  // spread down as well as across
  // Exactly equal, since both are the product of the centre weight and its neighbour, taken in
  // either order.
  EXPECT_EQ(back[4 * width + 7], back[5 * width + 6]);
  EXPECT_NEAR(std::accumulate(back.begin(), back.end(), 0.0f), 1.0f, 1e-5f);
  // Many rows (more than are blurred at once) land in their columns too.
  const std::size_t rows = 70, length = 41;
  std::vector<float> tall(rows * length), out(tall.size());
  // Row k carries the value k, so a row written to the wrong column shows up as a wrong height,
  // not just a shifted one.
  for (std::size_t k = 0; k < rows; ++k) tall[k * length + 20] = static_cast<float>(k);
  blurred(tall, out, length, rows, 3.0f);
  const std::vector<float> one = impulse(length, 20, 3.0f);
  for (std::size_t k = 0; k < rows; ++k) {
    for (std::size_t j = 0; j < length; ++j) ASSERT_NEAR(out[j * rows + k], one[j] * k, 1e-4f) << k << "," << j;
  }
}

TEST(Blurred, HugeSigmaOnAShortRowStaysInsideIt) {
  std::vector<float> row(5, 1.0f), out(5, -1.0f);
  // σ is finite, so the boxes are used, but 4σ² overflows a float to infinity and the widths
  // saturate near 2^40. Sums of at most five samples divided by that are almost zero, yet must not
  // turn into NaN.
  blurred(row, out, 5, 1, 1e30f);
  for (float v : out) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1e-6f);
  }
}

TEST(BlurredDeathTest, ShortBuffer) {
  // The source holds exactly 5 × 2 samples, so only the destination is one short.
  std::vector<float> in(10), out(9);
  EXPECT_DEATH(blurred(in, out, 5, 2, 1.0f), base::death_message("a blur's buffers hold its samples"));
}

TEST(Lighting, KeepsAlphaAndLightsTheMiddle) {
  // A grey cap 20 × 10 with one transparent and one half-transparent pixel.
  Pixmap picture = *Pixmap::make(20, 10);
  picture.fill(platform::raster::Color::from_rgba8(90, 90, 90));
  picture.set(0, 0, 0);
  // Premultiplied: 45 at alpha 128 is the same grey of 90 as its neighbours, at half coverage.
  picture.set(19, 9, pixel(45, 45, 45, 128));
  const auto lamp = lighting(picture, RED.lit, RED.unlit, 1.5);
  ASSERT_TRUE(lamp);
  ASSERT_EQ(lamp->lit.width(), 30u);
  ASSERT_EQ(lamp->unlit.width(), 30u);
  ASSERT_EQ(lamp->lit.height(), 10u);
  EXPECT_EQ(lamp->lit.at(0, 0), 0u);
  EXPECT_EQ(lamp->unlit.at(0, 0), 0u);
  // Widening from 20 to 30 columns moves the right half by 10, so source pixel (19, 9) is now at
  // (29, 9).
  EXPECT_EQ(alpha_of(lamp->lit.at(29, 9)), 128);
  EXPECT_EQ(alpha_of(lamp->unlit.at(29, 9)), 128);
  // A premultiplied colour may not exceed its alpha.
  EXPECT_LE(red_of(lamp->lit.at(29, 9)), 128);
  EXPECT_EQ(alpha_of(lamp->lit.at(15, 5)), 255);
  // Lit: bright red-orange in the middle, dimmer toward the edge (before the
  // rim); unlit: a dim red, never brighter than lit in the middle.
  const std::uint32_t middle = lamp->lit.at(15, 5), toward_edge = lamp->lit.at(15, 8);
  // Rows 5 and 8 lie 0.1 and 0.7 of the half height from the middle, where the lit level's edge
  // factor is about 0.98 and 0.59.
  EXPECT_GT(red_of(middle), red_of(toward_edge));
  EXPECT_GT(red_of(middle), green_of(middle));
  EXPECT_GT(green_of(middle), blue_of(middle));
  const std::uint32_t dim = lamp->unlit.at(15, 5);
  EXPECT_LT(red_of(dim), red_of(middle));
  EXPECT_GT(red_of(dim), green_of(dim));
  // The widened middle columns all light alike.
  EXPECT_EQ(lamp->lit.at(12, 3), lamp->lit.at(17, 3));
}

TEST(Glow, NoneAtScaleZero) {
  EXPECT_FALSE(Glow::make({1, 0, 0}, {0.5f, 0, 0}, 0.0, 50, 50, 20, 10));
  EXPECT_FALSE(Glow::make({1, 0, 0}, {0.5f, 0, 0}, std::numeric_limits<double>::quiet_NaN(), 50, 50, 20, 10));
}

TEST(Glow, AreaAndCells) {
  const auto glow = Glow::make({1, 0.5f, 0}, {0.2f, 0, 0}, 0.5, 100, 60, 40, 20);
  ASSERT_TRUE(glow);
  // The box with a margin of 38 units: x from (100 - 20 - 38) / 2, y from (60 - 10 - 38) / 2.
  EXPECT_EQ(glow->x, 21);
  EXPECT_EQ(glow->y, 6);
  EXPECT_EQ(glow->width, 58u);
  EXPECT_EQ(glow->height, 48u);
  ASSERT_EQ(glow->cells.size(), 58u * 48u * 3u);
  // Row 24, column 29 is the middle of the 58 × 48 area, three values to a cell.
  const std::uint16_t* centre = &glow->cells[(24 * 58 + 29) * 3];
  EXPECT_GT(centre[0], centre[1]);
  EXPECT_GT(centre[1], 0);
  EXPECT_EQ(centre[2], 0);
  // The widest pass grows the box by 6 units a side, which leaves 32 units, four times its blur of
  // 8, before the area's border.
  const std::uint16_t* corner = &glow->cells[0];
  EXPECT_LT(corner[0], centre[0] / 100);
}

TEST(Glow, LightsOnlyTheOverlapAndLeavesZeroCellsExact) {
  // A glow half outside the left edge of the pixmap.
  auto glow = Glow::make({1, 0.8f, 0.2f}, {0.6f, 0.2f, 0}, 1.0, 0, 40, 20, 20);
  ASSERT_TRUE(glow);
  // The area starts at -48 and is 96 wide, so columns 0 to 47 of the pixmap are lit.
  ASSERT_LT(glow->x, 0);
  // Cells zeroed along one row inside the pixmap must leave their pixels be.
  const std::uint32_t zero_row = 40 - static_cast<std::uint32_t>(glow->y);
  // `glow->y` is -8. The unsigned cast and the subtraction both wrap and cancel out, so `zero_row`
  // is 48, which falls on pixmap row 40.
  for (std::uint32_t i = 0; i < glow->width * 3; ++i) glow->cells[zero_row * glow->width * 3 + i] = 0;
  Pixmap pm = *Pixmap::make(120, 80);
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) pm.set(x, y, pixel(static_cast<std::uint8_t>(x), 30, static_cast<std::uint8_t>(y), 255));
  }
  const Pixmap before = *pm.clone();
  glow->light(pm);
  const std::int64_t right = std::int64_t{glow->x} + glow->width, bottom = std::int64_t{glow->y} + glow->height;
  int brightened = 0;
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      const bool inside = x < right && std::int64_t{y} >= glow->y && y < bottom;
      if (!inside || y == 40) {
        // Pixels under zero cells are skipped, not decoded and encoded again, so they must match
        // bit for bit.
        ASSERT_EQ(pm.at(x, y), before.at(x, y)) << x << "," << y;
      } else {
        ASSERT_EQ(alpha_of(pm.at(x, y)), 255);
        ASSERT_GE(red_of(pm.at(x, y)), red_of(before.at(x, y)));
        brightened += pm.at(x, y) != before.at(x, y);
      }
    }
  }
  EXPECT_GT(brightened, 1000);
  // A glow wholly outside changes nothing.
  Glow away = *glow;
  away.x = 500;
  away.light(pm);
  Glow above = *glow;
  above.y = -1000;
  // Cloned after the earlier glows, so the comparison sees only what `above` does.
  Pixmap again = *pm.clone();
  above.light(again);
  EXPECT_EQ(std::memcmp(again.row(0), pm.row(0), pm.stride() * 4 * pm.height()), 0);
}

}  // namespace
}  // namespace wrenfold_materials
