/*
 * Checks the geometry behind the layout rules and the value behaviour of Arrangement. Controls and
 * fixtures are turned into an Area, a disc or a rectangle, and two areas conflict when they truly
 * overlap. The expected numbers here are the sizes that decide whether a layout is accepted, so
 * changing one changes which layouts can be read. sample() supplies a small, filled Arrangement
 * that the later tests copy and alter.
 */
#include "zl58_panel/core/arrangement.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "zl58_panel/core/interact.h"

namespace zl58_panel::arrangement {
namespace {

using Disc = Area::Disc;
using Rectangle = Area::Rectangle;

TEST(ArrangementTest, AreasMeetOnlyWithAPositiveOverlap) {
  struct Case {
    const char* name;
    Area a;
    Area b;
    bool meets;
  };
  // Touching does not count, so parts may stand edge to edge. The corner cases rule out a test by
  // bounding boxes: a disc of radius 4 at -3, -3 is about 4.24 from the corner and misses it,
  // though its box overlaps the rectangle. At -2, -2 the distance is about 2.83, within the radius
  // of 3.
  const std::vector<Case> cases = {
      {"discs 20 apart", Disc{0, 0, 10}, Disc{20, 0, 10}, false},
      {"discs 19.9 apart", Disc{0, 0, 10}, Disc{19.9, 0, 10}, true},
      {"touching rectangles", Rectangle{0, 0, 10, 10}, Rectangle{10, 0, 20, 10}, false},
      {"rectangles touching below", Rectangle{0, 0, 10, 10}, Rectangle{0, 10, 10, 20}, false},
      {"overlapping rectangles", Rectangle{0, 0, 10, 10}, Rectangle{9.9, 9.9, 20, 20}, true},
      {"rectangle inside another", Rectangle{0, 0, 10, 10}, Rectangle{2, 2, 3, 3}, true},
      {"disc 5 left of a rectangle", Disc{-5, 5, 5}, Rectangle{0, 0, 10, 10}, false},
      {"disc 4.9 left of a rectangle", Disc{-4.9, 5, 5}, Rectangle{0, 0, 10, 10}, true},
      {"disc off a corner", Disc{-3, -3, 4}, Rectangle{0, 0, 10, 10}, false},
      {"disc over a corner", Disc{-2, -2, 3}, Rectangle{0, 0, 10, 10}, true},
      {"disc inside a rectangle", Disc{5, 5, 1}, Rectangle{0, 0, 10, 10}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.meets(c.b), c.meets) << c.name;
    // The disc and rectangle cases are listed in one order only, so the swapped call covers the
    // other.
    EXPECT_EQ(c.b.meets(c.a), c.meets) << c.name << ", the other way round";
  }
}

TEST(ArrangementTest, BoundsOfDiscsAndRectangles) {
  EXPECT_EQ(Area(Disc{10, 20, 5}).bounds(), (Box{5, 15, 15, 25}));
  EXPECT_EQ(Area(Rectangle{1, 2, 3, 4}).bounds(), (Box{1, 2, 3, 4}));
}

TEST(ArrangementTest, ControlAreasFollowTheirKinds) {
  using controls::TABLE;
  // vco1_frequency: big; vco1_fine: cap 13; vcf_mode: the plain knob;
  // env1_attack: the ordinary cap; vca: a slide 44 x 19.5.
  EXPECT_EQ(interact::area(TABLE[0]), Area(Disc{333.5, 171, 49}));
  // A knob's radius grows with its cap: 18.5 gives 29, so 13 gives about 20.4.
  EXPECT_EQ(interact::area(TABLE[1]), Area(Disc{402.5, 119, 13.0 * 29.0 / 18.5}));
  EXPECT_EQ(interact::area(TABLE[14]), Area(Disc{859.25, 278, 29}));
  EXPECT_EQ(interact::area(TABLE[20]), Area(Disc{333.25, 571, 29}));
  // A slide's area is 3 wider than its size on every side: half of 44 is 22, plus 3 is 25, and
  // 9.75 plus 3 is 12.75.
  EXPECT_EQ(interact::area(TABLE[27]), Area(Rectangle{594 - 25, 604.75 - 12.75, 594 + 25, 604.75 + 12.75}));
  EXPECT_EQ(interact::area(TABLE[3]), Area(Rectangle{333 - 33, 350.5 - 13, 333 + 33, 350.5 + 13}));
}

TEST(ArrangementTest, FixtureAreas) {
  // The gate, the quality opening and the screw are given by their centres, the MIDI and velocity
  // plates by their top left corners. Mixing up the two would shift a fixture by half its size.
  EXPECT_EQ(gate_area({398, 650}), Area(Rectangle{391, 643, 405, 657}));
  EXPECT_EQ(quality_area({100, 100}), Area(Rectangle{100 - 21.44, 100 - 21.44, 100 + 21.44, 100 + 21.44}));
  EXPECT_EQ(midi_area({914, 490}), Area(Rectangle{914, 490, 976, 614.5}));
  EXPECT_EQ(velocity_area({914, 420}), Area(Rectangle{914, 420, 976, 468}));
  EXPECT_EQ(screw_area({278.5, 41}), Area(Disc{278.5, 41, 6}));
}

Arrangement sample() {
  Arrangement a;
  a.controls.assign(controls::TABLE.begin(), controls::TABLE.end());
  a.sections = {{263.5, 73, 402.5, 472}};
  // One plate with a group and one without, so that comparisons meet both states.
  a.plates = {{{722, 624, 164, 52}, "foot"}, {{302, 624, 164, 52}, std::nullopt}};
  a.prints = {{596, 52, "BRACKMOOR", 20, true, art::Grow::None, false, false}};
  a.gate = {398, 650};
  a.quality = {850.5, 650};
  a.midi = {914, 490};
  a.screws = {{278.5, 41}};
  return a;
}

TEST(ArrangementTest, WithMacrosOnThenOffGivesTheOriginalBack) {
  const Arrangement original = sample();
  const Arrangement on = original.with_macros(true);
  EXPECT_TRUE(on.macros);
  EXPECT_NE(on, original);
  // Clearing the flag by hand gives the original back, so switching macros on changes nothing else
  // in this sample.
  Arrangement on_cleared = on;
  on_cleared.macros = false;
  EXPECT_EQ(on_cleared, original);
  EXPECT_EQ(on.with_macros(false), original);
}

TEST(ArrangementTest, PlatesOfTheFixtures) {
  Arrangement a = sample();
  EXPECT_EQ(a.midi_plate(), (Rect{914, 490, 62, 124.5}));
  // The velocity fixture is optional, and without its point there is no plate.
  EXPECT_EQ(a.velocity_plate(), std::nullopt);
  a.velocity = Point{914, 420};
  EXPECT_EQ(a.velocity_plate(), (Rect{914, 420, 62, 48}));
}

TEST(ArrangementTest, EqualityIsDeepAndNumeric) {
  const Arrangement a = sample();
  Arrangement b = a;
  b.plates[1].group = "foot";
  EXPECT_NE(a, b);
  b = a;
  // Equality goes by number: -0.0 equals 0.0, and a NaN makes a record unequal even to itself. A
  // comparison of bytes would get both wrong.
  b.screws[0].x = -0.0;
  Arrangement c = a;
  c.screws[0].x = 0.0;
  EXPECT_EQ(b, c);
  b.controls[3].centre.y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(b, b);
  // Starts again from a clean copy, as the NaN would make the next check pass by itself.
  b = a;
  b.controls.pop_back();
  EXPECT_NE(a, b);
  b = a;
  // A point at 0, 0 is still a point and differs from having none.
  b.velocity = Point{};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zl58_panel::arrangement
