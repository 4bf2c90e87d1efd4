#include "zl58_panel/strip/liquid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/strip/worn.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;
using namespace std::chrono_literals;

StripScene field_of(Field::Kind kind, std::vector<Field::Voice> voices) {
  StripScene s;
  s.field = Field{kind, std::move(voices)};
  return s;
}

std::vector<std::uint32_t> keys(const Liquid& l) {
  std::vector<std::uint32_t> out;
  for (const auto& [key, drop] : l.drops) out.push_back(key);
  return out;
}

// Steps until every drop rests.
void rest(Liquid& l, const StripScene& scene) {
  for (int i = 0; i < 2000 && !l.step(scene, 0.05).settled; ++i) {
  }
}

TEST(Liquid, ScatterToDoubleAndBack) {
  const StripScene scatter = field_of(Field::Kind::SCATTER, {{-0.5, true}, {0.0, false}, {0.5, true}});
  const StripScene pairs = field_of(Field::Kind::DOUBLE, {{0.2, true}, {0.4, true}, {0.6, false}});
  Liquid l;
  EXPECT_TRUE(l.step(scatter, 0.02).changed);
  EXPECT_EQ(keys(l), (std::vector<std::uint32_t>{0, 1, 2}));
  rest(l, scatter);
  EXPECT_EQ(l.drops.at(0), (Drop{-0.5, 1, 1}));
  EXPECT_EQ(l.drops.at(1), (Drop{0.0, 1, 0}));

  // Into pairs: 0 to 2 stay and move to +v; 1000 to 1002 grow out of them.
  const std::map<std::uint32_t, Drop> before = l.drops;
  const Liquid::Stepped first = l.step(pairs, 0.0);
  EXPECT_TRUE(first.changed);
  EXPECT_FALSE(first.settled);
  EXPECT_EQ(keys(l), (std::vector<std::uint32_t>{0, 1, 2, 1000, 1001, 1002}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(l.drops.at(i), before.at(i)) << "dt 0 moves nothing";
    EXPECT_EQ(l.drops.at(i + LEFT_TWIN).place, before.at(i).place) << i;
    EXPECT_EQ(l.drops.at(i + LEFT_TWIN).presence, 0.0) << i;
  }
  EXPECT_EQ(l.drops.at(1002).lit, 0.0);
  EXPECT_EQ(l.drops.at(1000).lit, 1.0);
  l.step(pairs, 0.03);
  const double a = 1 - std::exp(-7 * 0.03);
  EXPECT_DOUBLE_EQ(l.drops.at(0).place, -0.5 + a * (0.2 + 0.5));
  EXPECT_DOUBLE_EQ(l.drops.at(1000).place, -0.5 + a * (-0.2 + 0.5));
  rest(l, pairs);
  EXPECT_EQ(l.drops.at(1001), (Drop{-0.4, 1, 1}));
  EXPECT_EQ(l.drops.at(2), (Drop{0.6, 1, 0}));

  // Back to single voices: the left-hand drops slide into their twins and go.
  const StripScene single = field_of(Field::Kind::SCATTER, {{0.1, true}, {0.2, true}, {0.3, true}});
  l.step(single, 0.05);
  EXPECT_GT(l.drops.at(1000).place, -0.2);
  EXPECT_LT(l.drops.at(1000).presence, 1.0);
  int steps = 0;
  while (l.drops.size() > 3 && steps < 2000) {
    l.step(single, 0.05);
    ++steps;
  }
  EXPECT_EQ(keys(l), (std::vector<std::uint32_t>{0, 1, 2}));
  rest(l, single);
  EXPECT_EQ(l.drops.at(2), (Drop{0.3, 1, 1}));
}

TEST(Liquid, NothingMovesInNoTime) {
  const StripScene scene = field_of(Field::Kind::SCATTER, {{0.5, true}});
  Liquid l;
  l.drops[0] = {0.0, 0.5, 0.0};
  l.drops[7] = {0.3, 0.5, 1.0};  // no target: it would fade
  const auto before = l.drops;
  EXPECT_EQ(l.step(scene, 0.0), (Liquid::Stepped{false, false}));
  EXPECT_EQ(l.drops, before);
}

TEST(Liquid, DropsSnapOntoTheirAims) {
  const StripScene scene = field_of(Field::Kind::SCATTER, {{0.5, true}});
  struct Case {
    const char* what;
    Drop drop;
    bool snaps;
  };
  const Case cases[] = {
      {"all close", {0.5005, 1 - 0.0009, 1 - 0.0002}, true},
      {"place 0.001 away", {0.501, 1, 1}, false},
      {"presence 0.001 away", {0.5, 0.999, 1}, false},
  };
  for (const Case& c : cases) {
    Liquid l;
    l.drops[0] = c.drop;
    const Liquid::Stepped st = l.step(scene, 0.0);
    EXPECT_EQ(st.settled, c.snaps) << c.what;
    EXPECT_EQ(st.changed, c.snaps) << c.what;
    EXPECT_EQ(l.drops.at(0) == (Drop{0.5, 1, 1}), c.snaps) << c.what;
  }
}

TEST(Liquid, PlacesAreClamped) {
  Liquid l;
  rest(l, field_of(Field::Kind::SCATTER, {{1.7, true}, {-4, false}}));
  EXPECT_EQ(l.drops.at(0).place, 1.0);
  EXPECT_EQ(l.drops.at(1).place, -1.0);
  Liquid pairs;
  rest(pairs, field_of(Field::Kind::DOUBLE, {{-0.3, true}}));
  EXPECT_EQ(pairs.drops.at(0).place, 0.0);
  EXPECT_EQ(pairs.drops.at(1000).place, 0.0);
}

TEST(Liquid, TheFirstFrameSettlesAndLaterOnesStepAtMostAFrame) {
  Worn w = Worn::built_in();
  const StripScene scene = field_of(Field::Kind::SCATTER, {{-0.25, true}, {0.75, false}});
  const Instant t0{};
  w.step(scene, t0);
  EXPECT_EQ(w.liquid.drops.at(0), (Drop{-0.25, 1, 1}));
  EXPECT_EQ(w.liquid.drops.at(1), (Drop{0.75, 1, 0}));
  EXPECT_FALSE(w.changed);

  // Ten seconds later the liquid moves as after 0.05 s.
  const StripScene moved = field_of(Field::Kind::SCATTER, {{0.25, true}, {0.75, false}});
  Liquid expected = w.liquid;
  expected.step(moved, 0.05);
  w.step(moved, t0 + 10s);
  EXPECT_EQ(w.liquid.drops, expected.drops);
  EXPECT_TRUE(w.changed);
  // An instant before the last one steps by nothing.
  w.step(moved, t0);
  EXPECT_EQ(w.liquid.drops, expected.drops);
  EXPECT_FALSE(w.changed);
}

constexpr std::uint32_t GREY = 0xC8202020;  // alpha 200: the painting must keep it

// Where the liquid may paint at scale s.
bool painted_area(std::uint32_t x, std::uint32_t y, double s) {
  return x >= std::floor(706 * s) && x < std::ceil(2128 * s) && y >= std::floor(480 * s) && y < std::ceil(552 * s);
}

TEST(Liquid, PaintingAddsLightInsideTheGlassOnly) {
  const double s = 0.25;
  Pixmap pm = platform::raster::testing::filled(751, 156, GREY);
  Liquid l;
  l.drops[0] = {0.0, 1, 1};
  l.drops[1] = {-0.8, 1, 0};
  l.draw(pm, s);
  std::uint32_t brightest = 0, bx = 0, by = 0;
  for (std::uint32_t y = 0; y < pm.height(); ++y) {
    for (std::uint32_t x = 0; x < pm.width(); ++x) {
      const std::uint32_t p = pm.at(x, y);
      ASSERT_EQ(platform::raster::alpha_of(p), 200) << x << ", " << y;
      if (!painted_area(x, y, s)) {
        ASSERT_EQ(p, GREY) << x << ", " << y;
      }
      if (platform::raster::red_of(p) > platform::raster::red_of(brightest)) brightest = p, bx = x, by = y;
    }
  }
  // The lit drop's centre: (1417 s, 516 s) = (354.25, 129).
  EXPECT_TRUE(bx == 354 && (by == 128 || by == 129)) << bx << ", " << by;
  EXPECT_GT(platform::raster::red_of(brightest), 150);
  EXPECT_EQ(platform::raster::green_of(brightest), 255);
}

// The red a drop added along row y, column by column.
std::vector<int> added_red(const Pixmap& pm, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  std::vector<int> out;
  for (std::uint32_t x = x0; x < x1; ++x) out.push_back(platform::raster::red_of(pm.at(x, y)) - 0x20);
  return out;
}

TEST(Liquid, TheMeshDarkensLinesAtLargeScalesOnly) {
  Liquid l;
  l.drops[0] = {0.0, 1, 0};  // a silent drop: faint light that does not clip
  // At scale 1 the mesh lines are the columns 4m (1416 and 1420 near the
  // centre); the haze is even from 1413 to 1421.
  Pixmap one = platform::raster::testing::filled(3002, 624, GREY);
  l.draw(one, 1);
  const std::vector<int> row = added_red(one, 518, 1413, 1422);  // row 518 is no mesh line
  for (std::size_t i = 0; i < row.size(); ++i) {
    const bool line = (1413 + i) % 4 == 0;
    EXPECT_EQ(row[i], line ? 30 : 44) << 1413 + i;
  }
  EXPECT_LT(added_red(one, 516, 1415, 1416)[0], added_red(one, 517, 1415, 1416)[0]) << "row 516 is a mesh line";
  // At scale 0.5 one factor for every pixel: the light only falls off from
  // the centre (column 708), the same on both sides.
  Pixmap half = platform::raster::testing::filled(1501, 312, GREY);
  l.draw(half, 0.5);
  const std::vector<int> left = added_red(half, 258, 690, 709), right = added_red(half, 258, 708, 727);
  for (std::size_t i = 1; i < left.size(); ++i) EXPECT_GE(left[i], left[i - 1]) << 690 + i;
  for (std::size_t i = 1; i < right.size(); ++i) EXPECT_LE(right[i], right[i - 1]) << 708 + i;
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[left.size() - 1 - i], right[i]) << i;
}

TEST(Liquid, GoldenDrops) {
  // A dark glass at scale 0.5 with lit and silent drops, two melting together.
  const double s = 0.5;
  Pixmap pm = platform::raster::testing::filled(1501, 312, 0xFF0A0F0E);
  Liquid l;
  l.drops[0] = {-0.7, 1, 1};
  l.drops[1] = {-0.1, 1, 0};
  l.drops[2] = {0.3, 1, 1};
  l.drops[3] = {0.33, 0.8, 1};
  l.drops[1003] = {0.8, 0.4, 0.5};
  l.draw(pm, s);
  const auto window = pm.cut(351, 238, 715, 40);
  ASSERT_TRUE(window);
  platform::raster::testing::expect_golden_png(base::testing::testdata_beside(__FILE__) / "liquid.png", *window);
}

}  // namespace
}  // namespace zl58_panel::strip::worn
