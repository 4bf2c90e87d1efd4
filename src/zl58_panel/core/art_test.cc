/*
 * Checks the values that the face art is described with: layers, drawings, prints and lettering
 * compare field by field as plain numbers, so a NaN is unequal even to itself and -0.0 equals 0.0.
 * The equality tests start from a filled value, change a copy in one place and compare it with the
 * untouched value. The remaining tests pin the slot names of some parts and the way diagram_layer
 * turns a place in scan units into a layer in drawing pixels.
 */
#include "zl58_panel/core/art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace zl58_panel::art {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The sprite, sprites, overlays and drawings are all filled, so a case can change a member inside
// them without adding one first; opacity, bare and over keep their defaults.
Layer sample_layer() {
  Layer layer;
  layer.at = {120.0, 80.0};
  layer.bounds = {-40.0, -40.0, 40.0, 40.0};
  layer.svg = "<circle r='3'/>";
  layer.sprite = Sprite{Part::KnobSmall, {0.0, 0.0}, {70.0, 70.0}, 45.0, 1.0, 1.0};
  layer.sprites = {Sprite{Part::Actuator, {1.0, 2.0}, {10.0, 20.0}, 0.0, 1.0, 0.5}};
  layer.overlays = {Overlay{"<rect/>", Blend::ColorDodge}};
  layer.drawings = {ultra::drawn::Drawing{1.0, ultra::drawn::Kind::Shutter{0.25}}};
  return layer;
}

TEST(LayersTest, EqualityComparesEveryField) {
  struct Case {
    const char* name;
    std::function<void(Layer&)> change;
    bool equal;
  };
  // Going from 0.0 to -0.0 changes the bits of at.x but not its value, so that case expects
  // equality. An opacity of 1.0 still differs from an absent one.
  const std::vector<Case> cases = {
      {"unchanged", [](Layer&) {}, true},
      {"opacity present", [](Layer& l) { l.opacity = 1.0; }, false},
      {"bare", [](Layer& l) { l.bare = true; }, false},
      {"sprite absent", [](Layer& l) { l.sprite.reset(); }, false},
      {"sprite's angle", [](Layer& l) { l.sprite->angle = 46.0; }, false},
      {"a NaN anchor", [](Layer& l) { l.at.x = NaN; }, false},
      {"a NaN sprite opacity", [](Layer& l) { l.sprites[0].opacity = NaN; }, false},
      {"negative zero", [](Layer& l) { l.sprite->at.x = -0.0; }, true},
      {"overlay's blend", [](Layer& l) { l.overlays[0].blend = Blend::Multiply; }, false},
      {"over", [](Layer& l) { l.over = "<g/>"; }, false},
      {"shutter opening", [](Layer& l) { l.drawings[0].kind = ultra::drawn::Kind::Shutter{0.5}; }, false},
      {"drawing's scale", [](Layer& l) { l.drawings[0].scale = 1.52; }, false},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case keeps one change from carrying over into the next.
    Layer changed = sample_layer();
    c.change(changed);
    EXPECT_EQ(changed == sample_layer(), c.equal) << c.name;
    EXPECT_EQ(sample_layer() == changed, c.equal) << c.name;
  }
  // A layer holding a NaN is not even equal to itself.
  Layer with_nan = sample_layer();
  // This would fail if the comparison took a shortcut when both sides are the same object.
  with_nan.bounds.left = NaN;
  EXPECT_FALSE(with_nan == with_nan);
}

TEST(LayersTest, AbsentPartsAreEqualAndOpacityZeroIsNotAbsence) {
  Layer a, b;
  EXPECT_EQ(a, b);
  // Zero is a held value, so it differs from no value; once both sides hold a zero, its sign does
  // not matter.
  b.opacity = 0.0;
  EXPECT_NE(a, b);
  a.opacity = -0.0;
  EXPECT_EQ(a, b);
}

TEST(LayersTest, DrawingsCompareVariantThenFields) {
  using ultra::drawn::Drawing;
  using ultra::drawn::Kind;
  using ultra::drawn::lightning::Streak;
  using ultra::drawn::lightning::Streaks;
  const Streak bolt{{{0, 0}, {3, 4}}, {{{1, 1}, {2, 0}}}, {3, 4}, 0.8};
  const Drawing lightning{1.0, Kind::Lightning{Streaks{{bolt}, 1.2, 0.7}}};
  const Drawing shutter{1.0, Kind::Shutter{0.0}};
  // Both have scale 1.0, so the kind alone tells them apart.
  EXPECT_NE(lightning, shutter);
  EXPECT_EQ(lightning, lightning);

  struct Case {
    const char* name;
    std::function<void(Streaks&)> change;
  };
  for (const Case& c : std::vector<Case>{
           {"a point", [](Streaks& s) { s.streaks[0].points[1].y = 4.5; }},
           {"a branch", [](Streaks& s) { s.streaks[0].branches[0].push_back({5, 5}); }},
           {"the end", [](Streaks& s) { s.streaks[0].end.x = NaN; }},
           {"intensity", [](Streaks& s) { s.streaks[0].intensity = 0.9; }},
           {"size", [](Streaks& s) { s.size = 1.0; }},
           {"strength", [](Streaks& s) { s.strength = 0.0; }},
           {"one streak more", [](Streaks& s) { s.streaks.push_back(s.streaks[0]); }},
       }) {
    Drawing changed = lightning;
    // The streaks are copied out, changed and wrapped in a new Kind, which leaves `lightning`
    // untouched as the other side of the comparison.
    Streaks streaks = changed.kind.lightning()->streaks;
    c.change(streaks);
    changed.kind = Kind::Lightning{streaks};
    EXPECT_NE(changed, lightning) << c.name;
  }
}

TEST(LayersTest, PrintsCompareAllEightFields) {
  const Print legend{333.5, 114.5, "FREQUENCY", 9.8, false, Grow::None, false, false};
  EXPECT_EQ(legend, legend);
  for (const auto& change : std::vector<std::function<void(Print&)>>{
           [](Print& p) { p.grow = Grow::Left; },
           [](Print& p) { p.grow = Grow::Right; },
           [](Print& p) { p.text = "FREQ"; },
           [](Print& p) { p.title = true; },
           [](Print& p) { p.head = true; },
           [](Print& p) { p.breaks = true; },
           [](Print& p) { p.size = 20.0; },
           [](Print& p) { p.y = NaN; },
       }) {
    Print changed = legend;
    change(changed);
    EXPECT_NE(changed, legend);
  }
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((Lettering{1.2, 1.0}), (Lettering{1.2, 1.0}));
  EXPECT_NE((Lettering{1.2, 1.0}), (Lettering{1.2, 1.1}));
}

TEST(LayersTest, PartsNameTheirPictureSlots) {
  EXPECT_EQ(slot(Part::KnobBig), "knob-big");
  EXPECT_EQ(slot(Part::Actuator), "actuator");
  EXPECT_EQ(slot(Part::UltraFloor), "ultra-floor");
  EXPECT_EQ(slot(Part::ReactorBezelOn), "reactor-bezel-on");
  EXPECT_EQ(slot(Part::PotatoOn), "potato-on");
  // Ties the count to the last part: a part added after PotatoOn makes this fail until the line
  // names the new last one.
  EXPECT_EQ(static_cast<int>(Part::PotatoOn) + 1, static_cast<int>(PART_COUNT));
}

TEST(LayersTest, DiagramLayerScalesItsBodyFromThePlatesPlace) {
  // The place is in scan units: (209 - 199) x 3.8 = 38 across and (45 - 25) x 3.8 = 76 down. The
  // size is already in drawing pixels and becomes the bounds unscaled.
  const Layer layer = diagram_layer("<circle cx='1' cy='2' r='4'/>", {209.0, 45.0}, {235.6, 182.4});
  EXPECT_DOUBLE_EQ(layer.at.x, 38.0);
  EXPECT_DOUBLE_EQ(layer.at.y, 76.0);
  EXPECT_EQ(layer.bounds, (Box{0.0, 0.0, 235.6, 182.4}));
  EXPECT_EQ(layer.svg, "<g transform='scale(3.8)'><circle cx='1' cy='2' r='4'/></g>");
  EXPECT_TRUE(layer.bare);
  EXPECT_FALSE(layer.opacity.has_value());
  EXPECT_FALSE(layer.sprite.has_value());
  EXPECT_TRUE(layer.sprites.empty() && layer.overlays.empty() && layer.drawings.empty() && layer.over.empty());

  // An empty body stays empty instead of becoming an empty scaled group, while the bounds and
  // `bare` are set as usual. Scan point 199, 25 is where drawing pixel 0, 0 lies.
  const Layer empty = diagram_layer("", {199.0, 25.0}, {10.0, 20.0});
  EXPECT_EQ(empty.svg, "");
  EXPECT_EQ(empty.at, (Point{0.0, 0.0}));
  EXPECT_EQ(empty.bounds, (Box{0.0, 0.0, 10.0, 20.0}));
  EXPECT_TRUE(empty.bare);
}

}  // namespace
}  // namespace zl58_panel::art
