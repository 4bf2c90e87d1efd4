/*
 * Pins down the opening animation, from its timing curves to the layers and SVG text made from
 * them. Hand-built Opening states go into source_layers, which works in opening units, and
 * scaled_layers, which gives the same twelve layers 1.52 times larger. The worn flag picks between
 * two looks that carry the shutter and the lightning differently: as SVG text when false, as
 * Drawing values when true. The last group checks the SVG builders directly, by exact text, by
 * counting pieces or by parsing. The tests share no state and can run in any order.
 */
#include "zl58_panel/ultra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "platform/svg/document.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::ultra {
namespace {

using art::Layer;
using art::Part;
using art::Sprite;

constexpr double PI = std::numbers::pi;

// Overlapping matches count too, because the search resumes one character after each hit: "aa" in
// "aaa" gives 2.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Whether the body parses as an SVG document.
bool parses(const std::string& body) {
  // The builders return bare fragments centred on the origin, so the wrapper supplies the
  // namespace and a view box from -65 to 65.
  const std::string text =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='-65 -65 130 130' width='130' height='130'>" + body + "</svg>";
  return platform::svg::Document::parse(text, {}).has_value();
}

// A default Opening is the fully opened coil in silence, not the closed start; hi_at(0) gives the
// start.
Opening at_rest() { return {}; }

Opening hi_at(double t) {
  Opening o;
  o.hi = t;
  return o;
}

// Sounding is derived from the level here. A test that needs the two to disagree has to set the
// fields itself afterwards.
Opening ultra_at(double t, double level, double clock) {
  Opening o;
  o.hi = 0;
  o.ultra = t;
  o.level = level;
  o.clock = clock;
  o.sounding = level > 0;
  return o;
}

// The bounds are in opening units, so this equals an unused layer of source_layers only. In
// scaled_layers the same layer reaches to 98.8.
Layer plain_layer() {
  Layer layer;
  layer.at = window_at();
  layer.bounds = {-65, -65, 65, 65};
  layer.bare = true;
  return layer;
}

// --- curves

TEST(UltraLook, StartsClosedAndEndsAtRest) {
  EXPECT_EQ(look(0), (Curves{0, 0, 0, 0}));
  EXPECT_EQ(look(1), (Curves{1, 1, 1, 1}));
  EXPECT_EQ(look(-3), look(0));
  EXPECT_EQ(look(7), look(1));
  // Opening runs between these two times, and settle is still zero when it ends. The tolerance
  // there only absorbs rounding.
  EXPECT_EQ(look(0.04).open, 0);
  EXPECT_EQ(look(0.44).open, 1);
  EXPECT_NEAR(look(0.44).settle, 0, 1e-15);
}

// Samples the curve in steps of 0.00001 and keeps the highest value and the first time above one
// half. The -1 marks "not crossed yet", so later crossings cannot replace the first.
TEST(UltraLook, SettleOvershootsOnceAndPassesHalfEarly) {
  double peak = 0, peak_t = 0, half_t = -1;
  for (int i = 0; i <= 100000; ++i) {
    const double t = i / 100000.0, settle = look(t).settle;
    if (settle > peak) peak = settle, peak_t = t;
    if (half_t < 0 && settle > 0.5) half_t = t;
  }
  EXPECT_NEAR(peak, 1.0998, 1e-4);
  EXPECT_NEAR(peak_t, 0.765, 1e-3);
  EXPECT_NEAR(half_t, 0.511, 1e-3);
}

TEST(UltraLook, WarmDipsTwiceOnTheWayUp) {
  // The light falters as it warms: it falls back at least twice.
  int falls = 0;
  double before = 0;
  bool falling = false;
  for (int i = 0; i <= 1000; ++i) {
    const double warm = look(i / 1000.0).warm;
    // A fall is counted only where a descent begins. The samples 0, 0.2, 0.1, 0.05, 0.3 count as
    // one fall, since the flag stays set through the run.
    if (warm < before && !falling) ++falls;
    falling = warm < before;
    before = warm;
  }
  EXPECT_EQ(falls, 2);
  EXPECT_EQ(look(0.5072).warm, 0);
}

TEST(UltraLook, LightningWaitsUntilSixtyPercent) {
  // The ramp starts at 0.608 and its length of 0.392 ends it at 1. The start itself still gives
  // exactly 0, so layer 8 stays plain there even at full level.
  EXPECT_EQ(smooth(0.608, 0.608, 0.392), 0);
  EXPECT_GT(smooth(0.61, 0.608, 0.392), 0);
  for (double t : {0.3, 0.6, 0.608}) EXPECT_TRUE(source_layers(ultra_at(t, 1, 2.0), true)[8] == plain_layer()) << t;
}

// --- the opening's state

TEST(UltraOpening, ComparesNumbersNumerically) {
  Opening a, b;
  EXPECT_EQ(a, b);
  // Negative zero equals zero and a NaN differs even from itself, so equality has to compare the
  // fields as doubles. Comparing their bytes would fail both checks.
  b.clock = -0.0;
  EXPECT_EQ(a, b);
  b.level = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(b, b);
  Opening c;
  c.sounding = true;
  EXPECT_NE(a, c);
}

TEST(UltraOpening, ShowsLoThenUltraThenHi) {
  // A value above zero claims the display, with lo tried first, then ultra. Hi is the fallback: in
  // the third row ultra is 0, so hi's 0.2 is shown, and with nothing started the answer is Hi at
  // 0.
  const struct {
    double lo, hi, ultra;
    Quality quality;
    double t;
  } cases[] = {
      {0.3, 1, 0.5, Quality::Lo, 0.3},
      {0, 0.2, 0.5, Quality::Ultra, 0.5},
      {0, 0.2, 0, Quality::Hi, 0.2},
      {0, 0, 0, Quality::Hi, 0},
  };
  for (const auto& c : cases) {
    Opening o;
    o.lo = c.lo, o.hi = c.hi, o.ultra = c.ultra;
    EXPECT_EQ(shown(o), c.quality);
    EXPECT_EQ(progress(o), c.t);
  }
}

// --- layers

TEST(UltraLayers, HiddenGivesTwelvePlainLayers) {
  // The state is sounding and well advanced on purpose, to show that hidden overrides the rest.
  Opening o = ultra_at(0.8, 0.9, 3.0);
  o.hidden = true;
  for (bool worn : {false, true}) {
    for (const Layer& layer : scaled_layers(o, worn)) {
      EXPECT_EQ(layer.at, (Point{2475.7, 2375}));
      // 65 opening units times 1.52 is 98.8. The layer's position is not multiplied.
      EXPECT_NEAR(layer.bounds.left, -98.8, 1e-12);
      EXPECT_NEAR(layer.bounds.top, -98.8, 1e-12);
      EXPECT_NEAR(layer.bounds.right, 98.8, 1e-12);
      EXPECT_NEAR(layer.bounds.bottom, 98.8, 1e-12);
      EXPECT_TRUE(layer.bare);
      EXPECT_FALSE(layer.opacity);
      EXPECT_FALSE(layer.sprite);
      EXPECT_TRUE(layer.svg.empty() && layer.over.empty() && layer.sprites.empty() && layer.overlays.empty() &&
                  layer.drawings.empty());
    }
  }
}

// Fixes the layer indexes that the other tests rely on: 0 wall, 1 shade, 2 floor and ring, 3 and 4
// lens unlit and lit, 5 and 6 bezel unlit and lit, 7 flare, 8 lightning, 9 shutter, 10 halo, 11
// spill.
TEST(UltraLayers, AtRestShowsTheLitCoilWithoutShutter) {
  for (bool worn : {false, true}) {
    const auto layers = source_layers(at_rest(), worn);
    EXPECT_NE(layers[0].svg.find("id='u-wall'"), std::string::npos);
    EXPECT_NE(layers[1].svg.find("id='u-shade'"), std::string::npos);
    EXPECT_NE(layers[1].svg.find("stop-opacity='0.55'"), std::string::npos);
    EXPECT_NE(layers[2].svg.find("id='u-ring-shade'"), std::string::npos);
    EXPECT_EQ(layers[2].sprites, (std::vector<Sprite>{{Part::UltraFloor, {0, 0}, {86, 86}, 0, 1, 1}}));
    EXPECT_NE(layers[2].over.find("id='u-bevel'"), std::string::npos);
    EXPECT_EQ(layers[3].sprites, (std::vector<Sprite>{{Part::CoilLensOff, {0, 0}, {92, 92}, 0, 1, 1}}));
    EXPECT_EQ(layers[4].sprites, (std::vector<Sprite>{{Part::CoilLensOn, {0, 0}, {92, 92}, 0, 1, 1}}));
    EXPECT_EQ(layers[5].sprites, (std::vector<Sprite>{{Part::CoilBezelOff, {0, 0}, {92, 92}, 0, 1, 1}}));
    EXPECT_EQ(layers[6].sprites, (std::vector<Sprite>{{Part::CoilBezelOn, {0, 0}, {92, 92}, 0, 1, 1}}));
    // 0.28 is the glow that a fully warmed lamp keeps in silence.
    EXPECT_EQ(layers[4].opacity, 0.28);
    EXPECT_EQ(layers[6].opacity, 0.28);
    // The flare stays in the layer at opacity 0 instead of being left out, so that a change of
    // level alters opacity and nothing else.
    EXPECT_EQ(layers[7].opacity, 0.0);
    EXPECT_NE(layers[7].over.find("id='u-flare'"), std::string::npos);
    EXPECT_EQ(layers[8], plain_layer());
    EXPECT_EQ(layers[9], plain_layer());
    EXPECT_EQ(layers[10].opacity, 0.28);
    EXPECT_NE(layers[10].over.find("id='u-halo'"), std::string::npos);
    EXPECT_EQ(layers[11].opacity, 0.0);
    EXPECT_NE(layers[11].over.find("id='u-spill'"), std::string::npos);
  }
}

TEST(UltraLayers, JustStartedIsClosedSmallAndTurned) {
  const auto drawn = source_layers(hi_at(0), false), worn = source_layers(hi_at(0), true);
  for (const auto* layers : {&drawn, &worn}) {
    EXPECT_TRUE((*layers)[0].svg.empty());
    EXPECT_TRUE((*layers)[1].svg.empty());  // no swell yet, no shade
    EXPECT_TRUE((*layers)[2].sprites.empty());
    EXPECT_EQ((*layers)[3].sprites.at(0).scale, 0.9);
    EXPECT_EQ((*layers)[5].sprites.at(0).angle, -40);
    EXPECT_TRUE((*layers)[4].sprites.empty());  // not warm yet: dark
    EXPECT_EQ((*layers)[4].opacity, 0.0);
  }
  // The closed shutter is SVG text in one look and a Drawing in the other, and neither look may
  // carry both.
  EXPECT_NE(drawn[9].over.find("id='u-aperture'"), std::string::npos);
  EXPECT_TRUE(drawn[9].drawings.empty());
  EXPECT_TRUE(worn[9].over.empty());
  ASSERT_EQ(worn[9].drawings.size(), 1u);
  EXPECT_EQ(worn[9].drawings[0], (drawn::Drawing{1.0, drawn::Kind::Shutter{0.0}}));

  Opening lo;
  // Zero would not select Lo at all and would fall through to hi, so a tiny positive value stands
  // for the start of the lo opening.
  lo.lo = 1e-12;
  EXPECT_NEAR(source_layers(lo, true)[3].sprites.at(0).scale, 0.72, 1e-12);
  EXPECT_EQ(source_layers(lo, true)[3].sprites.at(0).part, Part::PotatoOff);
}

TEST(UltraLayers, TheLampSwellsAtTheSettlesPeak) {
  Opening lo;
  lo.lo = 0.765;
  // The scale runs from its starting value to 1 along settle and follows it past 1. With the peak
  // of 1.0998 the coil reaches 0.9 + 0.1 * 1.0998 = 1.00998, and the lo lamp 0.72 + 0.28 * 1.0998,
  // about 1.028.
  EXPECT_NEAR(source_layers(hi_at(0.765), true)[3].sprites.at(0).scale, 1.00998, 1e-4);
  EXPECT_NEAR(source_layers(lo, true)[3].sprites.at(0).scale, 1.028, 1e-3);
  // The shade has the same opacity as at rest, so the overshoot does not deepen it.
  EXPECT_NE(source_layers(hi_at(0.765), true)[1].svg.find("stop-opacity='0.55'"), std::string::npos);
}

TEST(UltraLayers, LoUsesTheFlickerAndLeavesTheRingPlain) {
  Opening o;
  o.lo = 1;
  o.flicker = 0.6;
  // Level and sounding are set to show that they have no effect here: the lit sprite and the glow
  // take their opacity from the flicker, 0.6, not from 0.9.
  o.level = 0.9;
  o.sounding = true;
  const auto layers = source_layers(o, true);
  EXPECT_EQ(layers[3].sprites, (std::vector<Sprite>{{Part::PotatoOff, {0, 0}, {92, 92}, 0, 1, 1}}));
  EXPECT_EQ(layers[4].sprites, (std::vector<Sprite>{{Part::PotatoOn, {0, 0}, {92, 92}, 0, 1, 1}}));
  EXPECT_EQ(layers[4].opacity, 0.6);
  EXPECT_TRUE(layers[5].sprites.empty() && layers[6].sprites.empty());
  EXPECT_NE(layers[7].over.find("id='p-glow'"), std::string::npos);
  EXPECT_EQ(layers[7].opacity, 0.6);
  EXPECT_TRUE(layers[1].svg.empty());
  EXPECT_EQ(layers[10], plain_layer());
  EXPECT_EQ(layers[11], plain_layer());

  // With no flicker the lit sprite and the glow are dropped altogether, not merely faded to 0.
  o.flicker = 0;
  const auto dark = source_layers(o, true);
  EXPECT_TRUE(dark[4].sprites.empty());
  EXPECT_TRUE(dark[7].over.empty());
  EXPECT_EQ(dark[7].opacity, 0.0);
}

TEST(UltraLayers, UltraShowsTheReactor) {
  const auto layers = source_layers(ultra_at(1, 0.5, 0), true);
  EXPECT_EQ(layers[3].sprites.at(0).part, Part::ReactorLensOff);
  EXPECT_EQ(layers[4].sprites.at(0).part, Part::ReactorLensOn);
  EXPECT_EQ(layers[5].sprites.at(0).part, Part::ReactorBezelOff);
  EXPECT_EQ(layers[6].sprites.at(0).part, Part::ReactorBezelOn);
  // The level fills the gap between the silent glow and full light: 0.28 + 0.72 * 0.5 = 0.64. The
  // flare has no such floor and equals the level.
  EXPECT_NEAR(*layers[4].opacity, 0.28 + 0.72 * 0.5, 1e-12);
  EXPECT_EQ(layers[7].opacity, 0.5);
  EXPECT_NE(layers[10].over.find("#3cdc50"), std::string::npos);
  EXPECT_EQ(parts(Lamp::Coil)[0], Part::CoilLensOff);
  EXPECT_EQ(light(Lamp::Coil), "#ff9628");
  EXPECT_EQ(light(Lamp::Reactor), "#3cdc50");
}

// A clock at which ULTRA's lightning at this level strikes no streak.
double quiet_clock(double strength) {
  // Tries clock values 1/30 apart from 0 to just under 100. If none is quiet the failure is
  // recorded and the caller still runs on, with 0.
  for (int frame = 0; frame < 3000; ++frame) {
    if (struck(frame / 30.0, strength, 1.0).empty()) return frame / 30.0;
  }
  ADD_FAILURE() << "no quiet clock";
  return 0;
}

TEST(UltraLayers, LightningWhileSoundingInBothLooks) {
  const Opening o = ultra_at(1, 1, 2.0);
  const auto drawn = scaled_layers(o, false), worn = scaled_layers(o, true);
  const auto streaks = struck(2.0, 1, 1);
  // Guards the choice of clock: with no streaks at 2.0 the comparisons below would prove nothing.
  ASSERT_FALSE(streaks.empty());
  EXPECT_EQ(drawn[8].over, "<g transform='scale(1.52)'>" + lightning({streaks, 1, 1}) + "</g>");
  EXPECT_TRUE(drawn[8].drawings.empty());
  ASSERT_EQ(worn[8].drawings.size(), 1u);
  EXPECT_EQ(worn[8].drawings[0].scale, 1.52);
  ASSERT_NE(worn[8].drawings[0].kind.lightning(), nullptr);
  // The streaks stay in opening units, since the Drawing's own scale carries the 1.52.
  EXPECT_EQ(worn[8].drawings[0].kind.lightning()->streaks, (drawn::lightning::Streaks{streaks, 1, 1}));
  EXPECT_TRUE(worn[8].over.empty());
  EXPECT_TRUE(parses(lightning({streaks, 1, 1})));

  // Not sounding, or silent: no lightning.
  Opening quiet = o;
  // Either condition alone is enough to stop the lightning: first full level without sounding,
  // then sounding at level 0.
  quiet.sounding = false;
  EXPECT_EQ(source_layers(quiet, true)[8], plain_layer());
  quiet = o;
  quiet.level = 0;
  EXPECT_EQ(source_layers(quiet, false)[8], plain_layer());
}

TEST(UltraLayers, NoStreakLeavesTheLightningLayerPlain) {
  // The level is low but above zero, so the state still counts as sounding and the layer is plain
  // only because no streak is struck.
  const double clock = quiet_clock(0.01);
  const Opening o = ultra_at(1, 0.01, clock);
  EXPECT_FALSE(drawn::Drawing::lightning(clock, 0.01, 1.0));
  EXPECT_EQ(lightning({{}, 1, 0.01}), "");
  EXPECT_EQ(source_layers(o, false)[8], plain_layer());
  EXPECT_EQ(source_layers(o, true)[8], plain_layer());
}

TEST(UltraLayers, EqualStatesGiveEqualLayersAndLightOnlyFades) {
  for (bool worn : {false, true}) {
    const Opening o = ultra_at(0.9, 0.7, 4.2);
    EXPECT_EQ(scaled_layers(o, worn), scaled_layers(o, worn));
    Opening brighter = hi_at(1);
    brighter.level = 0.8;
    brighter.sounding = true;
    const auto a = scaled_layers(hi_at(1), worn), b = scaled_layers(brighter, worn);
    for (std::size_t i = 0; i < 12; ++i) {
      // Copying the other state's opacity across leaves any remaining difference to fail the
      // comparison.
      Layer faded = a[i];
      faded.opacity = b[i].opacity;
      EXPECT_EQ(faded, b[i]) << i;
    }
    // Without this the loop would also pass if the level changed nothing.
    EXPECT_NE(a[4].opacity, b[4].opacity);
  }
}

TEST(UltraLayers, ScalingTurnsOpeningUnitsIntoDrawingPixels) {
  const Opening o = hi_at(0.3);
  const auto source = source_layers(o, true), scaled = scaled_layers(o, true);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(scaled[i].at, source[i].at);
    EXPECT_EQ(scaled[i].bounds.right, source[i].bounds.right * 1.52);
    ASSERT_EQ(scaled[i].sprites.size(), source[i].sprites.size());
    for (std::size_t k = 0; k < source[i].sprites.size(); ++k) {
      const Sprite &s = source[i].sprites[k], &t = scaled[i].sprites[k];
      // Only the size is multiplied. Multiplying the sprite's own scale as well would enlarge it
      // twice.
      EXPECT_EQ(t.size, (Size{s.size.width * 1.52, s.size.height * 1.52}));
      EXPECT_EQ(t.at, (Point{0, 0}));
      EXPECT_EQ(t.angle, s.angle);
      EXPECT_EQ(t.scale, s.scale);
    }
    // An empty body stays empty, so a layer without SVG gains no bare group.
    const auto wrapped = [](const std::string& body) {
      return body.empty() ? body : "<g transform='scale(1.52)'>" + body + "</g>";
    };
    EXPECT_EQ(scaled[i].svg, wrapped(source[i].svg));
    EXPECT_EQ(scaled[i].over, wrapped(source[i].over));
  }
  EXPECT_EQ(scaled[9].drawings.at(0).scale, 1.52);
}

// --- SVG pieces

TEST(UltraSvg, ArcTable) {
  // The last two flags before the end point are the large-arc and sweep flags. From PI / 2 to 0 in
  // the positive direction the turn is -PI / 2 + 2 PI = 3 PI / 2, more than half, so the large
  // flag is 1. At exactly PI it stays 0, and the last row, 0.1 beyond, sets it.
  const struct {
    bool positive;
    double cx, cy, r, a1, a2;
    const char* text;
  } cases[] = {
      {true, 0, 0, 10, 0, PI / 2, "M10 0 A10 10 0 0 1 0 10"},          // a quarter turn clockwise
      {false, 0, 0, 10, 0, -PI / 2, "M10 0 A10 10 0 0 0 0 -10"},       // a quarter turn back
      {true, 0, 0, 10, PI / 2, 0, "M0 10 A10 10 0 1 1 10 0"},          // three quarters the long way
      {false, 1, 2, 5, 0, PI / 2, "M6 2 A5 5 0 1 0 1 7"},              // the long way back
      {true, 0, 0, 2.5, 0, PI, "M2.5 0 A2.5 2.5 0 0 1 -2.5 0"},        // exactly half: not large
      {true, 0, 0, 1, -PI / 4, 3 * PI / 4 + 0.1, "M0.707 -0.707 A1 1 0 1 1 -0.774 0.633"},
  };
  for (const auto& c : cases) EXPECT_EQ(arc(c.positive, c.cx, c.cy, c.r, c.a1, c.a2), c.text) << c.text;
}

TEST(UltraSvg, PathAndAnnulus) {
  EXPECT_EQ(path({{1, 2}, {3.5, -4}, {0.0004, 1.0 / 3}}), "M1 2 L3.5 -4 L0 0.333");
  EXPECT_EQ(path({}), "");
  // Each circle is two half arcs, because an SVG arc whose ends coincide draws nothing. The inner
  // circle runs the opposite way to the outer.
  EXPECT_EQ(annulus(63, 53.1),
            "M63 0A63 63 0 1 0 -63 0A63 63 0 1 0 63 0ZM53.1 0A53.1 53.1 0 1 1 -53.1 0A53.1 53.1 0 1 1 53.1 0Z");
}

TEST(UltraSvg, HaloAndSpillRings) {
  const std::string h = halo(Lamp::Coil);
  EXPECT_NE(h.find("r='59.8'"), std::string::npos);
  // The path keeps the unrounded double, while the gradient's radius above is rounded.
  EXPECT_NE(h.find("d='M59.800000000000004 0A59.800000000000004 59.800000000000004 0 1 0 -59.800000000000004 0"),
            std::string::npos);
  EXPECT_NE(h.find("offset='0.88'"), std::string::npos);
  EXPECT_NE(h.find("offset='0.913'"), std::string::npos);

  std::string text = "<g/>";
  // The text is appended, so the group already there must survive. The first stop sits at the
  // annulus's inner edge: 53.1 / 63 = 0.843.
  spill_named(text, "#3cdc50", "u-flash", 0.5);
  EXPECT_EQ(text,
            "<g/><defs><radialGradient id='u-flash' gradientUnits='userSpaceOnUse' cx='0' cy='0' r='63'>"
            "<stop offset='0.843' stop-color='#3cdc50' stop-opacity='0'/>"
            "<stop offset='0.851' stop-color='#3cdc50' stop-opacity='0.08'/>"
            "<stop offset='1' stop-color='#3cdc50' stop-opacity='0'/></radialGradient></defs>"
            "<path d='" + annulus(63, 53.1) + "' fill='url(#u-flash)' fill-rule='evenodd'/>");
  EXPECT_NE(ring_shadow().find("offset='0.792'"), std::string::npos);
  EXPECT_NE(ring_shadow().find("offset='0.896'"), std::string::npos);
}

TEST(UltraSvg, ShutterHasEightBladesAndItsDefinitions) {
  const std::string half = shutter(0.5);
  EXPECT_TRUE(parses(half));
  EXPECT_EQ(count(half, "fill='#d9d1b6'"), 8u);
  EXPECT_EQ(count(half, "fill='url(#u-sheen)'"), 8u);
  // The blades refer to these definitions by id, so each must occur once however many blades use
  // it.
  for (const char* id : {"id='u-aperture'", "id='u-sheen'", "id='u-rim'"}) EXPECT_EQ(count(half, id), 1u) << id;
  EXPECT_EQ(count(half, "stroke-opacity='0.45'"), 8u);  // shadows
  EXPECT_EQ(count(half, "stroke-opacity='0.22'"), 8u);  // highlights
  EXPECT_EQ(count(half, "stroke-opacity='0.85'"), 8u);  // edges
  // Nearly shut, the blades lose their shadows and highlights but keep their edges.
  const std::string shut = shutter(0.01);
  EXPECT_EQ(count(shut, "stroke-opacity='0.45'"), 0u);
  EXPECT_EQ(count(shut, "stroke-opacity='0.22'"), 0u);
  EXPECT_EQ(count(shut, "stroke-opacity='0.85'"), 8u);
  // A blade: the glass's circle and the blade's own circle.
  const Edge e = blade_edges(0.5)[0];
  // Glass and blade circles share one path. The blade's circle starts at its rightmost point, cx +
  // 62.5, formatted through svg::N so that the rounding matches.
  EXPECT_NE(half.find("d='M52 0A52 52 0 1 0 -52 0A52 52 0 1 0 52 0Z M" + fmt::format("{}", svg::N{e.cx + 62.5}) +
                      " " + fmt::format("{}", svg::N{e.cy}) + "A62.5 62.5 0 1 0 "),
            std::string::npos);
}

TEST(UltraSvg, EveryPieceParses) {
  const std::string pieces[] = {well(),          shade(1, 1),     ring_shadow(),      ring(),
                                bulb_glow(1),    flare(Lamp::Coil, 1), flare(Lamp::Reactor, 0.9), halo(Lamp::Reactor),
                                spill(Lamp::Coil), shutter(0),    shutter(1)};
  for (const std::string& piece : pieces) EXPECT_TRUE(parses(piece)) << piece.substr(0, 80);
  EXPECT_EQ(count(well(), "<circle cx="), 4u);
  // Equal coordinates put this circle on the diagonal, about 46.4 from the centre. The line
  // checked next reaches 1.4 to either side of it.
  EXPECT_NE(well().find("cx='32.81' cy='32.81'"), std::string::npos);
  EXPECT_NE(well().find("x1='31.41' y1='32.81' x2='34.21'"), std::string::npos);
}

}  // namespace
}  // namespace zl58_panel::ultra
