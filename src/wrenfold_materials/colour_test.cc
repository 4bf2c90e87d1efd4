/*
 * Pins the byte values of the colour conversions: the encoding curve, its table, premultiplied
 * pixels, the red ramps and the number form. Expected bytes are literal, so a change to a curve
 * constant, the roll-off or the rounding shows up here.
 */
#include "wrenfold_materials/colour.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wrenfold_materials {
namespace {

using platform::raster::alpha_of;
using platform::raster::blue_of;
using platform::raster::Color;
using platform::raster::green_of;
using platform::raster::red_of;

// Linear 1.0 gives 247, not 255, because the roll-off starts at 0.8 and leaves room for brighter
// light. Negative values and NaN give 0, and infinity ends on the last entry.
TEST(Colour, EncodedBytesAlongTheCurve) {
  const struct {
    float linear;
    int byte;
  } cases[] = {
      {0.0f, 0},    {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {-std::numeric_limits<float>::infinity(), 0},
      {0.18f, 118}, {0.8f, 231}, {1.0f, 247},   {4.5f, 255}, {1000.0f, 255}, {std::numeric_limits<float>::infinity(), 255},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.linear), c.byte) << c.linear;
}

TEST(Colour, TablesHoldTheirPinnedEntries) {
  const Tables& t = tables();
  EXPECT_EQ(&t, &tables());
  EXPECT_EQ(t.encoding.size(), 8690u);
  EXPECT_EQ(t.encoding[0], 0);
  // Index 4096 stands for (4096 / 4096)² = 1.0, and 8689 for about 4.5.
  EXPECT_EQ(t.encoding[4096], 247);
  EXPECT_EQ(t.encoding[8689], 255);
  EXPECT_EQ(t.linear[0], 0.0f);
  EXPECT_EQ(t.linear[255], 1.0f);
  EXPECT_NEAR(t.linear[128], 0.2159f, 1e-4f);
  // The table is the exact curve, and below the roll-off (linear 0.8, byte
  // 231) decoding then encoding gives a byte back.
  for (std::size_t i = 0; i < t.encoding.size(); i += 97) {
    const float root = static_cast<float>(i) * (1.0f / 4096.0f);
    EXPECT_EQ(t.encoding[i], level(root * root)) << i;
  }
  // One byte of difference is allowed, since the lookup rounds to the nearest table entry.
  for (int b = 0; b <= 231; ++b) EXPECT_NEAR(encoded(t.linear[b]), b, 1) << b;
}

TEST(Colour, TranslucentPremultipliesByTheColoursAlpha) {
  const Rgb light{1.0f, 0.18f, 0.0f};
  // The colour's own 9, 9, 9 must not appear in the result; only its alpha counts.
  const std::uint32_t opaque = translucent(Color::from_rgba8(9, 9, 9, 255))(light);
  EXPECT_EQ(red_of(opaque), 247);
  EXPECT_EQ(green_of(opaque), 118);
  EXPECT_EQ(blue_of(opaque), 0);
  EXPECT_EQ(alpha_of(opaque), 255);

  const std::uint32_t half = translucent(Color::from_rgba8(0, 0, 0, 128))({10.0f, 1.0f, 0.0f});
  EXPECT_EQ(red_of(half), 128);                 // 255 × 128 / 255
  // 247 is the encoded byte of 1.0; it is multiplied by alpha after encoding, not in linear light.
  EXPECT_EQ(green_of(half), (247 * 128 + 127) / 255);  // 124, rounded
  EXPECT_EQ(blue_of(half), 0);
  EXPECT_EQ(alpha_of(half), 128);

  // Zero alpha clears every channel, however bright the light.
  EXPECT_EQ(translucent(Color::from_rgba8(255, 255, 255, 0))({3.0f, 3.0f, 3.0f}), 0u);
}

TEST(Colour, RedRampsInBytes) {
  const struct {
    Ramp ramp;
    float level;
    int r, g, b;
  } cases[] = {
      {RED.lit, 1.0f, 253, 158, 105},   {RED.unlit, 1.0f, 121, 35, 30}, {RED.lit, 0.25f, 152, 9, 2},
      {RED.unlit, 0.25f, 62, 14, 11},   {RED.lit, 1.2f, 254, 210, 147}, {RED.lit, 0.0f, 0, 0, 0},
  };
  // With alpha 255 the encoded bytes reach the pixel unscaled.
  const Translucent opaque(255);
  for (const auto& c : cases) {
    const std::uint32_t p = opaque(c.ramp(c.level));
    EXPECT_EQ(red_of(p), c.r) << c.level;
    EXPECT_EQ(green_of(p), c.g) << c.level;
    EXPECT_EQ(blue_of(p), c.b) << c.level;
  }
}

// At most three decimals, no trailing zeros, and no minus sign on a value that rounds to zero. The
// width in the last case has no effect.
TEST(Colour, NumberForm) {
  EXPECT_EQ(fmt::format("{}", N{1.0}), "1");
  EXPECT_EQ(fmt::format("{}", N{-0.0004}), "0");
  EXPECT_EQ(fmt::format("{}", N{12.3456}), "12.346");
  EXPECT_EQ(fmt::format("{:>8}", N{-2.5}), "-2.5");
}

}  // namespace
}  // namespace wrenfold_materials
