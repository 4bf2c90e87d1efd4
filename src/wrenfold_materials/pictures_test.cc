/*
 * Checks widening, resampling and drawing on small pixmaps whose right answers can be worked out
 * by hand. Widening is read through two helpers: one writes column numbers into the red bytes and
 * the other reads them back, so a result shows which source column each output column came from.
 * Resampling is checked for its chain of halvings, then for exact size, flat colour, edge position
 * and valid pixels. A size that comes to no pixels stops the program and needs a death test, while
 * one too large comes back as an error.
 */
#include "wrenfold_materials/pictures.h"

#include <gtest/gtest.h>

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

// A picture one row high whose column k has red byte k + 1.
Pixmap numbered(std::uint32_t width) {
  // Both rows hold the same numbers, so a test may read either. The byte wraps past 255 columns,
  // so widths must stay small.
  Pixmap pm = *Pixmap::make(width, 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t k = 0; k < width; ++k) pm.set(k, y, pixel(static_cast<std::uint8_t>(k + 1), 0, 0, 255));
  }
  return pm;
}

// Undoes the plus one of numbered(); an empty pixel, with red 0, would read as -1 and not pass for
// column 0.
std::vector<int> columns(const Pixmap& pm, std::uint32_t y) {
  std::vector<int> out;
  for (std::uint32_t x = 0; x < pm.width(); ++x) out.push_back(red_of(pm.at(x, y)) - 1);
  return out;
}

TEST(Widened, RepeatsTheMiddleColumn) {
  // 5 × 9/5 is 9 columns: 0 and 1, column 2 five times, then 3 and 4.
  const auto nine = widened(numbered(5), 9.0 / 5.0);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->height(), 2u);
  EXPECT_EQ(columns(*nine, 1), (std::vector<int>{0, 1, 2, 2, 2, 2, 2, 3, 4}));
  // An even width has no single middle: of columns 0 to 3, number 2 is the one repeated.
  const auto six = widened(numbered(4), 1.5);
  ASSERT_TRUE(six);
  EXPECT_EQ(columns(*six, 0), (std::vector<int>{0, 1, 2, 2, 2, 3}));
  const auto same = widened(numbered(7), 1.0);
  EXPECT_EQ(columns(*same, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(widened(numbered(4), 1e9));  // too wide for a pixmap
}

TEST(WidenedDeathTest, NothingLeft) {
  // 4 × 0.1 rounds to 0 columns.
  EXPECT_DEATH(widened(numbered(4), 0.1), base::death_message("a cap"));
}

TEST(Resample, HalvesLargeReductionsFirst) {
  std::vector<Size> steps;
  // Each result is the next start. 125 is under twice 100, so the loop ends there.
  Size at{1000, 1000};
  while (const auto next = halved(at, {100, 100})) steps.push_back(at = *next);
  EXPECT_EQ(steps, (std::vector<Size>{{500, 500}, {250, 250}, {125, 125}}));
  EXPECT_FALSE(halved({150, 150}, {100, 100}));
  EXPECT_FALSE(halved({100, 100}, {300, 300}));
  // Both sides must be twice the target; odd sides round up.
  EXPECT_FALSE(halved({1000, 150}, {100, 100}));
  // 201 ≥ 2 × 100 and 3 ≥ 2 × 1, so both sides halve: 100.5 becomes 101 and 1.5 becomes 2.
  EXPECT_EQ(halved({201, 3}, {100, 1}), (Size{101, 2}));
  EXPECT_FALSE(halved({1, 1}, {1, 1}));
}

TEST(Resample, GivesExactlyTheSizeAndKeepsFlatColour) {
  for (const auto& [from, to] : {std::pair{1000u, 100u}, {150u, 100u}, {3u, 10u}, {1u, 7u}, {7u, 1u}}) {
    Pixmap picture = *Pixmap::make(from, from / 2 + 1);
    // Half-transparent, so that mixing in empty pixels at the borders or rounding drift between
    // steps would show.
    picture.fill(platform::raster::Color::from_rgba8(200, 100, 50, 128));
    const auto out = resample(picture, to, to / 3 + 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), to);
    EXPECT_EQ(out->height(), to / 3 + 1);
    for (std::uint32_t y = 0; y < out->height(); ++y) {
      for (std::uint32_t x = 0; x < out->width(); ++x) {
        ASSERT_EQ(out->at(x, y), picture.at(0, 0)) << from << "→" << to << " at " << x << "," << y;
      }
    }
  }
}

TEST(Resample, KeepsEdgesInPlaceAndPixelsPremultiplied) {
  // Black on the left, transparent on the right, enlarged and reduced: the
  // edge stays in the middle, and no colour exceeds its alpha.
  Pixmap picture = *Pixmap::make(40, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) picture.set(x, y, pixel(0, 0, 0, 255));
  }
  // The height, 4 to 3, is never a twofold reduction, so even 40 to 13 goes through the bicubic
  // step alone.
  for (std::uint32_t to : {100u, 30u, 13u}) {
    const auto out = resample(picture, to, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(alpha_of(out->at(0, 1)), 255);
    EXPECT_EQ(alpha_of(out->at(to - 1, 1)), 0);
    int opaque_half = 0;
    for (std::uint32_t x = 0; x < to; ++x) opaque_half += alpha_of(out->at(x, 1)) > 127;
    EXPECT_NEAR(opaque_half, to / 2.0, 1) << to;
  }
  Pixmap checker = *Pixmap::make(9, 9);
  for (std::uint32_t y = 0; y < 9; ++y) {
    for (std::uint32_t x = 0; x < 9; ++x) checker.set(x, y, (x + y) % 2 ? pixel(255, 255, 255, 255) : 0);
  }
  // Bicubic weights can overshoot at sharp edges, and white against transparent is the hardest
  // contrast for keeping colour within alpha.
  const auto big = resample(checker, 31, 31);
  ASSERT_TRUE(big);
  for (std::uint32_t y = 0; y < 31; ++y) {
    for (std::uint32_t x = 0; x < 31; ++x) {
      const std::uint32_t p = big->at(x, y);
      ASSERT_LE(red_of(p), alpha_of(p));
      ASSERT_LE(green_of(p), alpha_of(p));
      ASSERT_LE(blue_of(p), alpha_of(p));
    }
  }
}

TEST(ResampleDeathTest, NoPixels) {
  const Pixmap picture = numbered(3);
  // One side of zero is enough to stop the program.
  EXPECT_DEATH((void)resample(picture, 0, 4), base::death_message("a picture of at least a pixel"));
}

TEST(Sprite, DrawsResizedAndCentred) {
  Pixmap picture = *Pixmap::make(8, 8);
  picture.fill(platform::raster::WHITE);
  Pixmap pm = *Pixmap::make(20, 20);
  sprite(pm, picture, 2.0, 5, 5, 2, 3);  // 4 × 6 pixels centred on (10, 10)
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 8 && x < 12 && y >= 7 && y < 13;
      EXPECT_EQ(pm.at(x, y), inside ? pixel(255, 255, 255, 255) : 0u) << x << "," << y;
    }
  }
  // Under half a pixel wide it still draws one column.
  Pixmap thin = *Pixmap::make(20, 20);
  sprite(thin, picture, 1.0, 10, 10, 0.3, 4);
  // Columns with at least one drawn pixel; the break keeps a column from being counted twice.
  std::vector<std::uint32_t> drawn;
  for (std::uint32_t x = 0; x < 20; ++x) {
    for (std::uint32_t y = 0; y < 20; ++y) {
      if (thin.at(x, y) != 0) {
        drawn.push_back(x);
        break;
      }
    }
  }
  EXPECT_EQ(drawn.size(), 1u);
}

TEST(Place, AtItsOwnSizeCentredOnTheScaledPoint) {
  Pixmap picture = *Pixmap::make(2, 2);
  picture.fill(platform::raster::Color::from_rgba8(0, 255, 0));
  Pixmap pm = *Pixmap::make(16, 16);
  // The scale moves the centre to (10, 10) but does not enlarge the picture, which covers pixels 9
  // and 10 each way.
  place(pm, picture, {}, 2.0, 5, 5);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const bool inside = (x == 9 || x == 10) && (y == 9 || y == 10);
      EXPECT_EQ(pm.at(x, y), inside ? pixel(0, 255, 0, 255) : 0u) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace wrenfold_materials
