#include "zl58_panel/core/render/put.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/raster/pixmap_testing.h"

namespace zl58_panel::render {
namespace {

using platform::raster::pixel;
using platform::raster::Pixmap;
using platform::raster::testing::filled;

std::vector<std::uint32_t> pixels(const Pixmap& pm) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t y = 0; y < pm.height(); ++y) out.insert(out.end(), pm.row(y), pm.row(y) + pm.width());
  return out;
}

// A source with every kind of premultiplied pixel: opaque, empty, translucent.
Pixmap mixed(std::uint32_t w, std::uint32_t h) {
  Pixmap pm = *Pixmap::make(w, h);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint32_t a = (seed >> 24) % 3 == 0 ? 255 : (seed >> 24) % 3 == 1 ? 0 : (seed >> 16) & 0xFF;
      const auto c = [&](unsigned shift) { return static_cast<std::uint8_t>(a == 0 ? 0 : ((seed >> shift) & 0xFF) % (a + 1)); };
      pm.set(x, y, pixel(c(2), c(7), c(11), static_cast<std::uint8_t>(a)));
    }
  }
  return pm;
}

// The blend of one pixel as written out by hand, for comparison.
std::uint32_t reference_over(std::uint32_t s, std::uint32_t d, std::uint32_t k) {
  std::uint32_t sb[4], db[4], out = 0;
  for (int i = 0; i < 4; ++i) sb[i] = (s >> (8 * i)) & 0xFF, db[i] = (d >> (8 * i)) & 0xFF;
  if (k != 255)
    for (auto& b : sb) b = platform::raster::mul255(b * k);
  for (int i = 0; i < 4; ++i) out |= (sb[i] + platform::raster::mul255(db[i] * (255 - sb[3]))) << (8 * i);
  return out;
}

TEST(Put, OpacityTable) {
  const std::uint32_t black = pixel(0, 0, 0, 255), white = pixel(255, 255, 255, 255);
  const struct {
    float opacity;
    std::uint32_t source, expected;
  } cases[] = {
      {0.0f, white, black},
      {-1.0f, white, black},
      {std::numeric_limits<float>::quiet_NaN(), white, black},
      {0.001f, white, black},  // rounds to k = 0
      {1.0f, white, white},
      {7.5f, white, white},
      {0.5f, white, pixel(128, 128, 128, 255)},
      {1.0f, pixel(0, 0, 0, 0), black},
      {1.0f, pixel(10, 20, 30, 40), pixel(10, 20, 30, 255)},  // inv = 215: 0 * 215 + s
  };
  for (const auto& c : cases) {
    Pixmap dst = filled(3, 2, black);
    put(dst, filled(3, 2, c.source), 0, 0, c.opacity);
    for (std::uint32_t p : pixels(dst)) EXPECT_EQ(p, c.expected) << "opacity " << c.opacity;
  }
}

TEST(Put, OpaqueSourceAtFullOpacityIsCopiedExactly) {
  const Pixmap src = filled(7, 5, pixel(1, 2, 3, 255));
  Pixmap dst = mixed(7, 5);
  put(dst, src, 0, 0, 1.0f);
  EXPECT_EQ(pixels(dst), pixels(src));
}

TEST(Put, EveryPixelFollowsTheByteFormulaAtAnyOpacity) {
  // Widths around the eight- and four-pixel steps test the vector bodies and their tails.
  for (std::uint32_t w : {1u, 3u, 4u, 5u, 8u, 13u, 17u, 33u}) {
    for (float opacity : {1.0f, 0.5f, 0.2f, 0.999f}) {
      const Pixmap src = mixed(w, 3);
      const Pixmap before = mixed(w + 2, 4);
      Pixmap dst = *before.clone();
      put(dst, src, 1, 1, opacity);
      const auto k = static_cast<std::uint32_t>(std::lround(opacity * 255));
      for (std::uint32_t y = 0; y < dst.height(); ++y) {
        for (std::uint32_t x = 0; x < dst.width(); ++x) {
          const bool covered = x >= 1 && x < w + 1 && y >= 1 && y < 4;
          const std::uint32_t want = covered ? reference_over(src.at(x - 1, y - 1), before.at(x, y), k) : before.at(x, y);
          ASSERT_EQ(dst.at(x, y), want) << "w " << w << " opacity " << opacity << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Put, ClipsAtEveryPlaceWithoutOverflow) {
  constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
  const std::uint32_t red = pixel(255, 0, 0, 255), clear = pixel(0, 0, 0, 0);
  const struct {
    std::int32_t x, y;
    int covered;  // destination pixels that turn red
  } cases[] = {
      {-2, -1, 2 * 2},      // top left corner cut
      {3, 2, 1 * 2},        // bottom right corner cut
      {5, 0, 0},            // just beyond the right edge
      {0, 4, 0},            // just beyond the bottom
      {-4, 0, 0},           // just beyond the left
      {MAX, MAX, 0},        // x + width passes the 32-bit range
      {MAX - 2, 0, 0},
      {MIN, MIN, 0},
      {MIN, 0, 0},
      {0, MAX - 1, 0},
  };
  for (const auto& c : cases) {
    Pixmap dst = filled(4, 4, clear);
    Pixmap src = filled(4, 3, red);
    put(dst, src, c.x, c.y, 1.0f);
    int red_count = 0;
    for (std::uint32_t p : pixels(dst)) red_count += p == red;
    EXPECT_EQ(red_count, c.covered) << c.x << "," << c.y;

    Pixmap dodge_dst = filled(4, 4, pixel(0, 0, 0, 0));
    put_color_dodge(dodge_dst, src, c.x, c.y);
    int touched = 0;
    for (std::uint32_t p : pixels(dodge_dst)) touched += p != clear;
    EXPECT_EQ(touched, c.covered) << "dodge " << c.x << "," << c.y;
  }
}

TEST(Put, CoveredPixelsComeFromTheMatchingSourcePixel) {
  Pixmap src = *Pixmap::make(3, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) src.set(x, y, pixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255));
  Pixmap dst = filled(3, 3, pixel(0, 0, 0, 0));
  put(dst, src, -1, 1, 1.0f);
  EXPECT_EQ(dst.at(0, 1), pixel(1, 0, 0, 255));
  EXPECT_EQ(dst.at(1, 2), pixel(2, 1, 0, 255));
  EXPECT_EQ(dst.at(2, 1), pixel(0, 0, 0, 0));
  EXPECT_EQ(dst.at(0, 0), pixel(0, 0, 0, 0));
}

TEST(PutColorDodge, ChannelBranches) {
  const struct {
    std::uint32_t s, sa, d, da, expected;
  } cases[] = {
      {100, 200, 0, 255, 0},       // black destination, opaque: s * 0
      {100, 200, 0, 0, 100},       // d = 0 over transparent: s
      {100, 200, 0, 128, 50},      // (100 * 127 + 127) / 255 = 50.3
      {255, 255, 40, 255, 255},    // saturated source over a lit channel
      {255, 255, 0, 255, 0},       // saturated source over 0
      {0, 0, 77, 255, 77},         // transparent source keeps the channel
      {128, 255, 64, 255, 129},    // d * sa / (sa - s) = 128.50... rounds up
      {50, 100, 100, 200, 150},    // both terms of the min equal; 150.5 rounds down in integers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dodge_channel(c.s, c.sa, c.d, c.da), c.expected) << c.s << " " << c.sa << " " << c.d << " " << c.da;
  }
}

TEST(PutColorDodge, PixelsAndAlpha) {
  // Over opaque black: colours stay 0 and alpha 255.
  Pixmap dst = filled(2, 1, pixel(0, 0, 0, 255));
  put_color_dodge(dst, filled(2, 1, pixel(90, 60, 30, 128)), 0, 0);
  EXPECT_EQ(dst.at(0, 0), pixel(0, 0, 0, 255));
  // A transparent source leaves an opaque destination as it was.
  Pixmap lit = filled(2, 1, pixel(200, 100, 50, 255));
  put_color_dodge(lit, filled(2, 1, pixel(0, 0, 0, 0)), 0, 0);
  EXPECT_EQ(lit.at(1, 0), pixel(200, 100, 50, 255));
  // Alpha: sa + da * (255 - sa) / 255.
  Pixmap half = filled(1, 1, pixel(0, 0, 0, 100));
  put_color_dodge(half, filled(1, 1, pixel(0, 0, 0, 100)), 0, 0);
  EXPECT_EQ(platform::raster::alpha_of(half.at(0, 0)), 100 + platform::raster::mul255(100 * 155));
}

// Every source alpha against every destination alpha, each colour pair
// (s, d) with s from 0 to sa drawn from a seeded generator, in rows of 67
// pixels (eight-pixel groups and a tail), a few not premultiplied: each
// pixel equals the channel formula's.
TEST(PutColorDodge, EveryAlphaPairMatchesTheChannelFormula) {
  std::uint32_t seed = 2024;
  const auto next = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  constexpr std::uint32_t W = 67;
  Pixmap src = *Pixmap::make(W, 256 * 16);
  Pixmap dst = *Pixmap::make(W, 256 * 16);
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    const std::uint32_t sa = y / 16;
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint32_t da = (x * 4 + y) % 256;
      // One source pixel in 500 has a colour byte above its alpha.
      const std::uint32_t top = next(500) == 0 ? 256 : sa + 1;
      const auto s = [&] { return static_cast<std::uint8_t>(next(4) == 0 ? sa : next(top)); };
      const auto d = [&] { return static_cast<std::uint8_t>(next(3) == 0 ? 0 : next(256)); };
      src.set(x, y, next(10) == 0 ? 0 : pixel(s(), s(), s(), static_cast<std::uint8_t>(sa)));
      dst.set(x, y, pixel(d(), d(), d(), static_cast<std::uint8_t>(da)));
    }
  }
  const Pixmap before = *dst.clone();
  put_color_dodge(dst, src, 0, 0);
  int wrong = 0;
  for (std::uint32_t y = 0; y < src.height() && wrong < 5; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint32_t sp = src.at(x, y), dp = before.at(x, y);
      const std::uint32_t sa = platform::raster::alpha_of(sp), da = platform::raster::alpha_of(dp);
      std::uint32_t expected = dp;
      if (sp != 0) {
        expected = (sa + platform::raster::mul255(da * (255 - sa))) << 24;
        for (unsigned shift : {0u, 8u, 16u}) {
          expected |= std::uint32_t{dodge_channel((sp >> shift) & 0xFF, sa, (dp >> shift) & 0xFF, da)} << shift;
        }
      }
      if (dst.at(x, y) != expected) {
        ADD_FAILURE() << std::hex << "source " << sp << " destination " << dp << ": " << dst.at(x, y)
                      << " instead of " << expected;
        ++wrong;
      }
    }
  }
}

}  // namespace
}  // namespace zl58_panel::render
