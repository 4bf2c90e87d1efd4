/*
 * Pins down the numbers and the SVG text that the macro and velocity plates are drawn from. Places
 * come first, checked as points and prints with the plate's origin added; then the layers, by
 * searching or comparing their SVG strings; and last two pictures held against stored PNG files.
 * The string checks are exact, so a change of attribute order, number format or colour in the
 * drawing code fails them even where the picture looks the same.
 */
#include "zl58_panel/core/sources.h"

#include "zl58_panel/layer_testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zl58_panel::sources {
namespace {

// The MIDI plate of the official layout: face (715, 465).
constexpr Point PLATE{914.0, 490.0};

TEST(SourcesTest, MacroKnobsStandOnTheirGrid) {
  struct Row {
    Point knob;  // within the plate
    Point jack;
  };
  // Each jack stands 5.5 right of and 17.5 below its knob, and the columns are 29 and the rows
  // 35.5 apart: macro 4's knob at (45.5, 63) gives its jack at (51, 80.5).
  const std::vector<Row> table = {{{16.5, 27.5}, {22, 45}},  {{45.5, 27.5}, {51, 45}},
                                  {{16.5, 63}, {22, 80.5}},  {{45.5, 63}, {51, 80.5}},
                                  {{16.5, 98.5}, {22, 116}}, {{45.5, 98.5}, {51, 116}}};
  for (std::size_t i = 0; i < MACROS; ++i) {
    SCOPED_TRACE(i);
    const controls::Control c = macro_control(i, PLATE);
    EXPECT_EQ(c.param, "macro" + std::to_string(i + 1));
    EXPECT_EQ(c.label, "MACRO " + std::to_string(i + 1));
    EXPECT_EQ(c.centre, (Point{PLATE.x + table[i].knob.x, PLATE.y + table[i].knob.y}));
    EXPECT_EQ(c.centre, macro_knob_at(i, PLATE));
    EXPECT_EQ(c.kind, (controls::Kind::Knob{.big = false, .cap = 629.0 / 96.0, .detent = false, .arrows = false}));
    EXPECT_EQ(macro_jack_at(i), table[i].jack);
  }
  EXPECT_DOUBLE_EQ(MACRO_CAP, 6.552083333333333);
  // Past the last macro the sixth's place is used.
  EXPECT_EQ(macro_jack_at(9), (Point{51, 116}));
  EXPECT_EQ(macro_control(9, PLATE), macro_control(5, PLATE));
}

TEST(SourcesTest, MacroPrintsAtAPlatePlace) {
  const std::vector<art::Print> prints = macro_prints(PLATE);
  const std::vector<std::pair<std::string, Point>> want = {{"MACRO", {31, 9}},   {"1", {10.5, 45}}, {"2", {39.5, 45}},
                                                           {"3", {10.5, 80.5}}, {"4", {39.5, 80.5}},
                                                           {"5", {10.5, 116}},  {"6", {39.5, 116}}};
  ASSERT_EQ(prints.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const art::Print expected{PLATE.x + want[k].second.x, PLATE.y + want[k].second.y, want[k].first, 7.5, false,
                              art::Grow::None, false, false};
    EXPECT_EQ(prints[k], expected) << k;
  }
  EXPECT_EQ(velocity_print({914, 420}), (art::Print{945, 428.5, "VELOCITY", 7.5, false, art::Grow::None, false, false}));
  EXPECT_EQ(small("BEND", {1, 2}), (art::Print{1, 2, "BEND", 7.5, false, art::Grow::None, false, false}));
}

// Counts matches that don't overlap, resuming after each one. The piece must not be empty: the
// search would then find the same place for ever.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST(SourcesTest, VelocityLightsLampsLeftToRight) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected count is one lamp for each tenth, rounded up: 0.1 lights one lamp and 0.11 two.
  // Values outside 0 to 1 are held to the ends. NaN has a row of its own because it fails every
  // ordered comparison, so a plain clamp would let it through.
  const std::vector<std::pair<double, std::size_t>> table = {
      {-1, 0}, {0, 0}, {0.01, 1}, {0.1, 1}, {0.11, 2}, {0.95, 10}, {1, 10}, {2, 10}, {nan, 0},
      {std::numeric_limits<double>::infinity(), 10}, {-std::numeric_limits<double>::infinity(), 0}};
  for (const auto& [velocity, lit] : table) {
    SCOPED_TRACE(velocity);
    EXPECT_EQ(lamps_lit(velocity), lit);
    const art::Layer layer = velocity_layer({209, 45}, velocity);
    EXPECT_EQ(count(layer.svg, "fill='#ff4a2a'"), lit);
    // Together the two counts must make LAMPS, so a missing lamp or one in a third colour fails.
    EXPECT_EQ(count(layer.svg, "fill='#5c2219'"), LAMPS - lit);
  }
  // The lit lamps are the leftmost ones.
  const std::string three = velocity_layer({209, 45}, 0.3).svg;
  // The match runs across two neighbouring rects, the last lit one at x 16.8 and the first dim one
  // at 21.8, so lighting from the right would fail it.
  EXPECT_NE(three.find("<rect x='16.8' y='16.7' width='3.4' height='4.6' rx='0.9' fill='#ff4a2a' stroke='#57534c' "
                       "stroke-width='0.4'/><rect x='21.8' y='16.7' width='3.4' height='4.6' rx='0.9' "
                       "fill='#5c2219'"),
            std::string::npos)
      << three;
}

TEST(SourcesTest, JacksAreDrawnWithAndWithoutARing) {
  std::string plain;
  // The highlight and the hole scale with the radius: at 7 the hole is 3.5, at 4 it is 2. The
  // shadow's offset of (1, 1.4) is the same for both.
  jack(plain, std::nullopt, 31, 35.5, 7);
  EXPECT_EQ(plain,
            "<circle cx='32' cy='36.9' r='7' fill='#000000' fill-opacity='0.3'/>"
            "<circle cx='31' cy='35.5' r='7' fill='#bdbbb2' stroke='#57534c' stroke-width='0.7'/>"
            "<circle cx='29.25' cy='33.4' r='2.45' fill='#d8d6cf' fill-opacity='0.7'/>"
            "<circle cx='31' cy='35.5' r='3.5' fill='#0b0a09'/><circle cx='31' cy='35.5' r='1.82' fill='#2a2826'/>");
  // jack appends to the string, so the text already there must stay in front.
  std::string ringed = "<g>";
  jack(ringed, Rgb{0, 10, 255}, 22, 45, 4);
  EXPECT_EQ(ringed,
            "<g><circle cx='23' cy='46.4' r='4' fill='#000000' fill-opacity='0.3'/>"
            "<circle cx='22' cy='45' r='4' fill='#bdbbb2' stroke='#57534c' stroke-width='0.7'/>"
            "<circle cx='21' cy='43.8' r='1.4' fill='#d8d6cf' fill-opacity='0.7'/>"
            "<circle cx='22' cy='45' r='2.64' fill='none' stroke='#000aff' stroke-width='0.88'/>"
            "<circle cx='22' cy='45' r='2' fill='#0b0a09'/><circle cx='22' cy='45' r='1.04' fill='#2a2826'/>");
}

TEST(SourcesTest, PlateLayersArePlacedAtThePlate) {
  std::array<Rgb, MACROS> colours;
  colours.fill(Rgb{255, 176, 32});
  colours[3] = Rgb{0, 10, 255};
  const art::Layer jacks = macro_jacks_layer(colours, {209, 45});
  EXPECT_EQ(jacks.at, (Point{38, 76}));
  // Bounds are plate units times the scale of 3.8: 62 by 124.5 gives 235.6 by 473.1.
  EXPECT_EQ(jacks.bounds, (Box{0, 0, 235.6, 473.1}));
  EXPECT_TRUE(jacks.bare);
  EXPECT_FALSE(jacks.opacity);
  EXPECT_TRUE(jacks.over.empty() && jacks.overlays.empty() && jacks.drawings.empty() && !jacks.sprite);
  EXPECT_EQ(count(jacks.svg, "stroke='#ffb020'"), 5u);
  EXPECT_EQ(count(jacks.svg, "stroke='#000aff'"), 1u);
  // With a start position of 0, rfind can match only at the front, so this tests a prefix.
  EXPECT_EQ(jacks.svg.rfind("<g transform='scale(3.8)'>", 0), 0u);
  // Each jack at its macro's place, in macro order.
  std::size_t from = 0;
  for (std::size_t i = 0; i < MACROS; ++i) {
    const Point at = macro_jack_at(i);
    // Searching on from the last match makes the order count: a jack drawn before its predecessor
    // is not found.
    const std::size_t found = jacks.svg.find(fmt::format("<circle cx='{}' cy='{}' r='4' fill='#bdbbb2'", at.x, at.y), from);
    ASSERT_NE(found, std::string::npos) << i;
    from = found;
  }

  const art::Layer velocity = velocity_layer({209, 45}, 0.5);
  EXPECT_EQ(velocity.at, (Point{38, 76}));
  EXPECT_EQ(velocity.bounds, (Box{0, 0, 235.6, 182.4}));
  EXPECT_TRUE(velocity.bare);
  EXPECT_NE(velocity.svg.find("<circle cx='31' cy='35.5' r='7' fill='#bdbbb2'"), std::string::npos);
  EXPECT_EQ(velocity.svg.find("fill='none'"), std::string::npos);  // the plate's jack has no ring
}

// A layer must depend on the velocity only through its lamp count: 0.41 and 0.5 both light five,
// 0.51 lights six.
TEST(SourcesTest, VelocitiesLightingTheSameLampsGiveEqualLayers) {
  EXPECT_EQ(velocity_layer({209, 45}, 0.41), velocity_layer({209, 45}, 0.5));
  EXPECT_EQ(velocity_layer({209, 45}, 0), velocity_layer({209, 45}, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_NE(velocity_layer({209, 45}, 0.5), velocity_layer({209, 45}, 0.51));
}

TEST(SourcesTest, Golden) {
  std::array<Rgb, MACROS> colours;
  colours.fill(Rgb{255, 176, 32});
  colours[1] = Rgb{0, 10, 255};
  colours[4] = Rgb{111, 245, 212};
  zl58_panel::testing::expect_golden_png("macro_jacks.png",
                                         zl58_panel::testing::drawn_layer(macro_jacks_layer(colours, {914, 490}), 0.5));
  zl58_panel::testing::expect_golden_png("velocity.png",
                                         zl58_panel::testing::drawn_layer(velocity_layer({914, 420}, 0.43), 0.5));
}

}  // namespace
}  // namespace zl58_panel::sources
