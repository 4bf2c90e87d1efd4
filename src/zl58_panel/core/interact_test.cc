/*
 * Checks hit testing and gesture arithmetic against rows of the real control table, so the
 * expectations depend on the table's order and places as well as on the code under test. Hit cases
 * are written in table units and converted to panel pixels on the way in. Many of them come in
 * pairs, one point just inside an edge and one just outside. Gesture cases feed values straight to
 * the functions, with a tolerance of 1e-12 where sums of decimal fractions may round.
 */
#include "zl58_panel/core/interact.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zl58_panel::interact {
namespace {

using controls::TABLE;

// Panel pixels (scale 1) of a place in table units.
double px(double u) { return (u - 199.0) * 3.8; }
// The shift and scale are written out here and not taken from geometry.h, so changing them there
// makes the hit cases fail.
double py(double v) { return (v - 25.0) * 3.8; }

std::optional<Target> hit_table(double u, double v) { return hit_among(TABLE, px(u), py(v)); }

TEST(HitAmong, ControlsLegendsAndNothing) {
  struct Case {
    const char* what;
    double u, v;
    std::optional<Target> want;
  };
  // The legend cases follow from each slide's legend line. For vco1_source it is at 329, so 337.2
  // is past the 7 units below legend 1, while 347.9 is still within the 19 below legend 0. The
  // quality slide prints in one line and reaches only 3 units up, so a point 5 above misses.
  const Case cases[] = {
      {"env1_attack's centre", 333.25, 571, Target::control(20)},
      {"inside a big knob's grip", 333.5 + 48.9, 171, Target::control(0)},
      {"beyond a big knob's grip", 333.5 + 49.1, 171, std::nullopt},
      {"inside a small cap's grip", 402.5, 119 + 20.3, Target::control(1)},
      {"beyond a small cap's grip", 402.5, 119 + 20.5, std::nullopt},
      {"the plain knob's grip", 859.25 + 28.9, 278, Target::control(14)},
      {"a slide with its margin", 418.25 + 24.6, 226 + 12.9, Target::control(10)},
      {"beyond a slide's margin", 418.25, 226 + 13.1, std::nullopt},
      {"5 above legend 0 of vco1_source", 289, 324, Target::legend_of(3, 0)},
      {"19 below legend 0 of vco1_source", 289, 347.9, Target::legend_of(3, 0)},
      {"legend 2 of vco1_source", 372 + 10.4, 329, Target::legend_of(3, 2)},
      {"beyond legend 2 across", 372 + 10.6, 329, std::nullopt},
      {"8 below legend 1 of vco1_source", 333, 337.2, std::nullopt},
      {"5 above legend 0 of quality", 742, 636, std::nullopt},
      {"2.9 above legend 0 of quality", 742, 638.1, Target::legend_of(30, 0)},
      {"1.4 below legend 2 of note_priority", 364.5, 642.4, Target::legend_of(28, 2)},
      {"quality's box", 766.5, 656, Target::control(30)},
      {"bare panel", 460, 440, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hit_table(c.u, c.v), c.want) << c.what;
  EXPECT_EQ(hit_among({}, 0, 0), std::nullopt);
}

TEST(HitAmong, TheLaterRowWinsWhereAreasOverlap) {
  // Works on a copy so that centres can be moved while the row numbers stay those of the table.
  std::vector<controls::Control> laid(TABLE.begin(), TABLE.end());
  laid[21].centre = {340, 571};  // ENV 1 DECAY moved onto ENV 1 ATTACK
  EXPECT_EQ(hit_among(laid, px(336), py(571)), Target::control(21));
  // 310 is 23.25 from row 20's centre but 30 from the moved row 21's, so only the earlier row's
  // grip reaches it.
  EXPECT_EQ(hit_among(laid, px(310), py(571)), Target::control(20));
  // The same rule across kinds: the slide's rectangle is met before the knob's disc beneath it.
  laid[3].centre = {333.5, 171};  // a slide over VCO 1 FREQUENCY's knob
  EXPECT_EQ(hit_among(laid, px(333.5), py(171)), Target::control(3));
}

TEST(Gestures, Drag) {
  struct Case {
    const char* param;
    bool fine;
    double start, dy, want;
  };
  // The detent rows can be traced through the along-position. From 0.6 the knob starts at 0.625;
  // 24 pixels down take off 0.1 and land on the dead zone's edge, giving 0.5, while 48 pixels
  // reach 0.425, which stands for 0.45. When fine, 7 pixels up add 0.7 / 240 and the hold takes
  // back 0.6 / 240.
  const Case cases[] = {
      {"env1_attack", false, 0.0, -240, 1.0},
      {"env1_attack", false, 0.0, -480, 1.0},  // clamped
      {"env1_attack", false, 0.5, 120, 0.0},
      {"env1_attack", false, 0.5, 60, 0.25},
      {"vco1_modulation", false, 0.5, -6, 0.5},  // held by the detent
      {"vco1_modulation", false, 0.5, 6, 0.5},
      {"vco1_modulation", false, 0.5, -7, 0.5 + 1.0 / 240},
      {"vco1_modulation", false, 0.6, 24, 0.5},    // back into the dead zone
      {"vco1_modulation", false, 0.6, 48, 0.45},  // and through it
      {"vco1_modulation", true, 0.5, -6, 0.5},  // fine: the same 6 pixels
      {"vco1_modulation", true, 0.5, -7, 0.5 + 0.1 / 240},
      {"lfo_rate", true, 0.2, -60, 0.225},
      {"vcf_mode", false, 0.5, -24, 0.6},
  };
  for (const Case& c : cases) {
    const auto row = controls::index(c.param);
    // Stops the test if a name is no longer in the table, before the row is dereferenced.
    ASSERT_TRUE(row);
    const auto v = drag(TABLE[*row], c.fine, c.start, c.dy);
    ASSERT_TRUE(v) << c.param;
    EXPECT_NEAR(*v, c.want, 1e-12) << c.param << " " << c.start << " " << c.dy;
  }
  EXPECT_GT(*drag(TABLE[2], false, 0.5, -7), 0.5);
  // Rows 10 and 30 are slides, a two-way and a three-way one, and neither answers to a drag.
  EXPECT_EQ(drag(TABLE[10], false, 0.5, -24), std::nullopt);
  EXPECT_EQ(drag(TABLE[30], false, 0.5, -24), std::nullopt);
}

TEST(Gestures, WheelAlongPositions) {
  const controls::Control& decay = TABLE[21];
  const controls::Control& modulation = TABLE[2];
  EXPECT_EQ(notch(false), 0.01);
  EXPECT_EQ(notch(true), 0.001);
  // A line at 0.99 clamps to 1.
  const double hold = notch(false);
  auto a = scroll_along(decay, false, along(decay, 0.99, hold), 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(value_along(decay, *a, hold), 1.0);
  // Off a detent the along-position is the value.
  EXPECT_EQ(along(decay, 0.3, hold), 0.3);
  // This knob has no detent, so the hold passed in changes nothing: two lines add 0.04.
  EXPECT_NEAR(value_along(decay, *scroll_along(decay, false, 0.3, 2), hold), 0.34, 1e-12);
  EXPECT_NEAR(value_along(decay, *scroll_along(decay, true, 0.3, -1), notch(true)), 0.298, 1e-12);
  // On a detent knob the first line from 0.5 goes to 0.52: the value 0.51.
  EXPECT_EQ(along(modulation, 0.5, hold), 0.5);
  a = scroll_along(modulation, false, 0.5, 1);
  EXPECT_NEAR(*a, 0.52, 1e-12);
  EXPECT_NEAR(value_along(modulation, *a, hold), 0.51, 1e-12);
  // Half a line stays in the dead zone; the bounds take the hold in.
  EXPECT_EQ(value_along(modulation, *scroll_along(modulation, false, 0.5, 0.5), hold), 0.5);
  // The value 1 already stands at 1.01, the upper bound, so five more lines leave it there; the
  // next case mirrors this at -0.01.
  EXPECT_NEAR(*scroll_along(modulation, false, along(modulation, 1.0, hold), 5), 1.01, 1e-12);
  EXPECT_NEAR(*scroll_along(modulation, false, along(modulation, 0.0, hold), -5), -0.01, 1e-12);
  EXPECT_EQ(value_along(modulation, -0.01, hold), 0.0);
  // This and the next line are a round trip: the hold moves 0.3 down to 0.29 and the same hold
  // brings it back.
  EXPECT_NEAR(along(modulation, 0.3, hold), 0.29, 1e-12);
  EXPECT_NEAR(value_along(modulation, 0.29, hold), 0.3, 1e-12);
  EXPECT_EQ(scroll_along(TABLE[19], false, 0.5, 1), std::nullopt);
}

TEST(Gestures, ClicksAndLegends) {
  struct Case {
    std::size_t row;
    double value, dx;
    std::optional<double> want;
  };
  // The three-way rows give the third clicked whatever the value was, and clicks far outside take
  // the end position. Row 10 shows the toggle's threshold: 0.3 turns on, 0.5 turns off. Rows 0 and
  // 14 are knobs, which a click leaves alone.
  const Case cases[] = {
      {3, 0.5, -25, 0.0},  {3, 0.0, 0, 0.5},    {3, 0.0, 25, 1.0},   {3, 1.0, -9.9, 0.5},
      {3, 0.5, -500, 0.0}, {3, 0.0, 500, 1.0},  {30, 0.0, -10.2, 0.0}, {30, 0.0, 10.2, 1.0},
      {10, 0.3, 0, 1.0},   {10, 0.5, 0, 0.0},   {10, 1.0, 20, 0.0},  {27, 0.0, -20, 1.0},
      {0, 0.5, 0, std::nullopt}, {14, 0.5, 0, std::nullopt},
  };
  // Exact comparison is fine here, as 0, 0.5 and 1 have exact binary forms.
  for (const Case& c : cases) EXPECT_EQ(click(TABLE[c.row], c.value, c.dx), c.want) << c.row << " " << c.dx;
  EXPECT_EQ(legend_value(0), 0.0);
  EXPECT_EQ(legend_value(1), 0.5);
  EXPECT_EQ(legend_value(2), 1.0);
  EXPECT_EQ(legend_value(5), 1.0);
}

}  // namespace
}  // namespace zl58_panel::interact
