/*
 * Compares the SVG text, boxes and anchors that the control art functions build with literal
 * strings and hand-derived numbers. Lower-level builders such as `knurl` and `knob_body` are
 * tested first on a bare `svg::Svg`, then whole layers are built from rows of `controls::TABLE`
 * found by name. Most layer texts open with the scale-3.8 group, so lengths inside the text are in
 * units, while the layer's own bounds, anchor and sprite are in drawing pixels. The expected
 * literals depend on the table's caps, slide sizes and centres, so a change there changes the
 * numbers here.
 */
#include "zl58_panel/art/controls.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/controls.h"

namespace zl58_panel::art {
namespace {

using controls::Control;
using controls::Kind;
using svg::N;

// Finds a row by linear search. An unknown name records a failure without stopping the test and
// falls back to the first row, so the reference stays valid but later expectations then describe
// the wrong control. The reference points into the shared table; a test that needs a changed
// control has to copy it first.
const Control& row(std::string_view param) {
  for (const Control& c : controls::TABLE) {
    if (c.param == param) return c;
  }
  ADD_FAILURE() << param;
  return controls::TABLE[0];
}

// Absorbs rounding where the expected value is computed by a different sequence of operations than
// in the art code; values that come out bit for bit equal are compared with EXPECT_EQ instead.
constexpr double NEAR = 1e-9;

// Compares edge by edge with non-fatal checks, so a mismatch names the edge and the remaining
// edges are still reported.
void expect_box_near(const Box& got, const Box& want, double tolerance = NEAR) {
  EXPECT_NEAR(got.left, want.left, tolerance);
  EXPECT_NEAR(got.top, want.top, tolerance);
  EXPECT_NEAR(got.right, want.right, tolerance);
  EXPECT_NEAR(got.bottom, want.bottom, tolerance);
}

// Within the last of three decimals.
constexpr double TO_3_DECIMALS = 5e-4;

// One ridge gives 8 points, 45° apart, with radius 10 - 0.9 * (1 - cos a): 10 at 0°, 9.1 at 90°
// and 8.2 at 180°. The "-0.00" at 90° arises because the cosine there is a tiny positive number
// that gets negated; at 270° it is tiny and negative, so the text reads "0.00".
TEST(ControlArt, KnurlPointsWithTwoDecimalsKeepingTheirSign) {
  svg::Svg out;
  knurl(out, 1, 10, 0);
  EXPECT_EQ(out.text(),
            "<path d='M 0.00 -10.00 L 6.88 -6.88 L 9.10 -0.00 L 5.98 5.98 L 0.00 8.20 L -5.98 5.98 L -9.10 0.00 "
            "L -6.88 -6.88 Z' fill='url(#skirt)' stroke='#57534c' stroke-width='0.6'/>");
  // Turned a quarter, the first point lies to the right.
  svg::Svg turned;
  // The turn is added after the ridge radius is worked out, so the first point keeps radius 10 and
  // merely moves to 90°.
  knurl(turned, 1, 10, 90);
  EXPECT_TRUE(turned.text().starts_with("<path d='M 10.00 -0.00 L ")) << turned.text();
}

// The ring's text is spliced in from a separate `knurl` call, so this pins the ridge count, the
// radius and the ring's place between skirt index and top, not the ring's points. For cap 18 the
// top index runs from 0.35 * 18 = 6.3 to 18 - 1.5 = 16.5, and the gloss sits at -0.55 * 18 / √2 =
// -7.0004, written as -7.
TEST(ControlArt, BigKnobBody) {
  svg::Svg ring;
  knurl(ring, 18, 24.5, 0);
  svg::Svg out;
  knob_body(out, true, 18, 0);
  EXPECT_EQ(out.text(),
            "<circle cx='2' cy='3' r='44.5' fill='#000000' fill-opacity='0.3'/>"
            "<circle r='44' fill='url(#skirt)' stroke='#57534c' stroke-width='0.8'/>"
            "<line x1='0' y1='-29' x2='0' y2='-41' stroke='#f4f0e2' stroke-width='2.6' stroke-linecap='round'/>" +
                ring.text() +
                "<circle r='18' fill='url(#top)' stroke='#57534c' stroke-width='0.6'/>"
                "<line x1='0' y1='-6.3' x2='0' y2='-16.5' stroke='#f4f0e2' stroke-width='2.4' stroke-linecap='round'/>"
                "<ellipse cx='-7' cy='-7' rx='9.9' ry='5.4' transform='rotate(-45 -7 -7)' fill='url(#gloss)'/>");
  // Of the 8 * 18 = 144 points the first is written with M, which leaves 143 L commands.
  EXPECT_EQ(std::count(ring.text().begin(), ring.text().end(), 'L'), 8 * 18 - 1);
}

// With cap 18.5 the index runs from 6.475 to 17 and the gloss centre is -10.175 / √2 = -7.195. The
// ring here has 20 ridges at radius 24.
TEST(ControlArt, SmallKnobBodyHasNoSkirt) {
  svg::Svg ring;
  knurl(ring, 20, 24, 0);
  svg::Svg out;
  knob_body(out, false, 18.5, 0);
  EXPECT_EQ(out.text(),
            "<circle cx='2' cy='3' r='24.5' fill='#000000' fill-opacity='0.3'/>" + ring.text() +
                "<circle r='18.5' fill='url(#top)' stroke='#57534c' stroke-width='0.6'/>"
                "<line x1='0' y1='-6.475' x2='0' y2='-17' stroke='#f4f0e2' stroke-width='2.2' "
                "stroke-linecap='round'/>"
                "<ellipse cx='-7.195' cy='-7.195' rx='10.175' ry='5.55' transform='rotate(-45 -7.195 -7.195)' "
                "fill='url(#gloss)'/>");
}

// Two cells across 40 are 20 wide, so cell 0 has its middle at 0.5 * 20 - 20 = -10. The body is 20
// - 4 = 16 by 20 - 5 = 15, from x = 2 - 10 = -8 and y = 2.5 - 10 = -7.5, and the shadow is the
// same rectangle moved by 1 both ways.
TEST(ControlArt, ActuatorInItsCell) {
  svg::Svg out;
  actuator(out, 2, 0, {40, 20});
  EXPECT_EQ(out.text(),
            "<g transform='translate(-10 0)'>"
            "<rect x='-7' y='-6.5' width='16' height='15' rx='2' fill='#000000' fill-opacity='0.3'/>"
            "<rect x='-8' y='-7.5' width='16' height='15' rx='2' fill='url(#actuator)' stroke='#57534c' "
            "stroke-width='0.6'/>"
            "<line x1='-2.2' y1='-5' x2='-2.2' y2='5' stroke='#57534c' stroke-width='1' stroke-linecap='round'/>"
            "<line x1='2.2' y1='-5' x2='2.2' y2='5' stroke='#57534c' stroke-width='1' stroke-linecap='round'/>"
            "</g>");
}

// The angle is 300 * value - 150 after clamping, which is exact for these inputs, hence EXPECT_EQ
// on doubles. The worn layer exposes the angle as a sprite field; the drawn one has it worked into
// its coordinates, so there whole layers are compared.
TEST(ControlArt, KnobAnglesFollowTheClampedValue) {
  const Control& knob = row("vco1_modulation");
  const struct {
    double value;
    double angle;
  } cases[] = {{0, -150}, {0.5, 0}, {1, 150}, {1.7, 150}, {-0.2, -150}};
  for (const auto& c : cases) {
    EXPECT_EQ(control_worn(knob, c.value).sprite->angle, c.angle) << c.value;
  }
  EXPECT_EQ(control(knob, 1.7), control(knob, 1));
  EXPECT_EQ(control(knob, -0.2), control(knob, 0));
  EXPECT_NE(control(knob, 0), control(knob, 1));
  EXPECT_NE(control(knob, 0.5).svg.find(
                "<line x1='0' y1='-6.475' x2='0' y2='-17' stroke='#f4f0e2' stroke-width='2.2' stroke-linecap='round'/>"),
            std::string::npos);
}

TEST(ControlArt, SlidesStandInTheCellOfTheirPosition) {
  const struct {
    std::string_view param;
    double value;
    const char* at;  // the actuator's middle from the slide's centre, units
  } cases[] = {
      {"sync", 0.49, "-10.875"},   {"sync", 0.5, "10.875"},     {"quality", 0.2499, "-20.333"},
      {"quality", 0.25, "0"},      {"quality", 0.7499, "0"},    {"quality", 0.75, "20.333"},
      {"quality", 1.0, "20.333"},  {"quality", -3.0, "-20.333"},
  };
  for (const auto& c : cases) {
    const Control& slide = row(c.param);
    const Layer drawn = control(slide, c.value);
    EXPECT_TRUE(drawn.svg.starts_with(fmt::format("<g transform='scale(3.8)'><g transform='translate({} 0)'>", c.at)))
        << c.param << " " << c.value << ": " << drawn.svg;
    const Layer worn = control_worn(slide, c.value);
    // The sprite's offset is in pixels, so it is divided back to units and written through `N`,
    // which rounds it the same way as the drawn text and lets one string serve both looks.
    EXPECT_EQ(fmt::format("{}", N{worn.sprite->at.x / 3.8}), c.at) << c.param << " " << c.value;
    // For slides both looks take their box from `bounds`; a worn knob instead derives its box from
    // its picture size.
    EXPECT_EQ(drawn.bounds, worn.bounds);
    EXPECT_EQ(drawn.at, worn.at);
  }
}

TEST(ControlArt, ArtBoxesAndScaleGroups) {
  const Control& plain = row("vco1_modulation");  // cap 18.5
  EXPECT_TRUE(control(plain, 0.5).svg.starts_with("<g transform='scale(3.8)'><circle cx='2' cy='3' r='24.5'"));
  expect_box_near(extent(plain), {-25.5, -25.5, 27.5, 28.5});

  // The inner scale is 13 / 18.5 = 0.703, and the radius shrinks with it to 24 * 13 / 18.5 =
  // 16.865, which puts the left edge at -18.365.
  const Control& fine = row("vco1_fine");  // cap 13
  EXPECT_TRUE(
      control(fine, 0.5).svg.starts_with("<g transform='scale(3.8)'><g transform='scale(0.703)'><circle cx='2'"));
  EXPECT_TRUE(control(fine, 0.5).svg.ends_with("</g></g>"));
  expect_box_near(extent(fine), {-18.365, -18.365, 20.365, 21.365}, TO_3_DECIMALS);
  const Box e = extent(fine);
  // Exact equality holds because the expected edges repeat the very multiplications `bounds`
  // performs.
  EXPECT_EQ(bounds(fine), (Box{e.left * 3.8, e.top * 3.8, e.right * 3.8, e.bottom * 3.8}));
  EXPECT_NEAR(e.left, -(24 * 13 / 18.5 + 1.5), NEAR);

  const Control& big = row("vcf_frequency");
  EXPECT_TRUE(control(big, 0.5).svg.starts_with("<g transform='scale(3.8)'><circle cx='2' cy='3' r='44.5'"));
  EXPECT_EQ(extent(big), (Box{-45.5, -45.5, 47.5, 48.5}));

  // Half of 61 is 30.5, so the box runs from -1 - 30.5 = -31.5 to 30.5 + 2 = 32.5 across, and from
  // -11 to 12 down.
  const Control& slide = row("vcf_source");  // 61 × 20
  EXPECT_EQ(extent(slide), (Box{-31.5, -11, 32.5, 12}));

  // The switch: a small knob of cap 18.5, its box the same at any value.
  const Control& notch = row("vcf_mode");
  // The switch matches neither the knob branch nor the slide branch of `control`, so it is drawn
  // by the last one.
  for (const double v : {0.0, 0.3, 1.0}) {
    const Layer layer = control(notch, v);
    EXPECT_EQ(layer.bounds, (Box{-25.5 * 3.8, -25.5 * 3.8, 27.5 * 3.8, 28.5 * 3.8})) << v;
    EXPECT_TRUE(layer.svg.starts_with("<g transform='scale(3.8)'><circle cx='2' cy='3' r='24.5'")) << v;
    EXPECT_NE(layer.svg.find("<circle r='18.5' fill='url(#top)'"), std::string::npos);
  }
  EXPECT_EQ(extent(notch), (Box{-25.5, -25.5, 27.5, 28.5}));

  // A control's layer is a plain one anchored at its centre.
  const Layer layer = control(fine, 0.2);
  // The anchor is the centre less the origin (199, 25), times 3.8.
  EXPECT_NEAR(layer.at.x, (402.5 - 199) * 3.8, NEAR);
  EXPECT_NEAR(layer.at.y, (119 - 25) * 3.8, NEAR);
  EXPECT_FALSE(layer.bare || layer.opacity || layer.sprite);
  EXPECT_TRUE(layer.overlays.empty() && layer.sprites.empty() && layer.over.empty() && layer.drawings.empty());
}

TEST(ControlArt, GateLamp) {
  const std::string lamp =
      "<circle cx='1' cy='1.5' r='6.2' fill='#000000' fill-opacity='0.3'/>"
      "<circle r='6' fill='#bdbbb2' stroke='#57534c' stroke-width='0.8'/><circle r='4.3' fill='#5c2219'/>";
  const std::string glint = "<circle cx='-1.4' cy='-1.6' r='1.1' fill='#f4f0e2' fill-opacity='0.8'/>";
  const std::string lit =
      "<filter id='lit' x='-1' y='-1' width='3' height='3'><feDropShadow dx='0' dy='0' stdDeviation='1.6' "
      "flood-color='#ff4a2a'/></filter>";
  const struct {
    double value;
    std::string glow;
  } cases[] = {
      {0.04, ""},
      {0.05, lit + "<circle r='4.3' fill='url(#lens)' fill-opacity='0.05' filter='url(#lit)'/>"},
      {0.555, lit + "<circle r='4.3' fill='url(#lens)' fill-opacity='0.56' filter='url(#lit)'/>"},
      {3.0, lit + "<circle r='4.3' fill='url(#lens)' fill-opacity='1' filter='url(#lit)'/>"},
  };
  for (const auto& c : cases) {
    const Layer layer = gate_at({398, 665}, c.value);
    EXPECT_EQ(layer.svg, "<g transform='scale(3.8)'>" + lamp + c.glow + glint + "</g>") << c.value;
    // The box is 12 units each way, 12 * 3.8 = 45.6, whether or not the lamp is lit.
    EXPECT_EQ(layer.bounds, (Box{-45.6, -45.6, 45.6, 45.6}));
    EXPECT_NEAR(layer.at.x, 756.2, NEAR);
    EXPECT_NEAR(layer.at.y, 2432, NEAR);
  }
}

// The box offsets scale with the text size: at 40 the top is -1.8 * 40 = -72 and the height 1.5 *
// 40 = 60. The angle brackets in the text exercise the escaping. A tip too wide for the face takes
// the middle, 1501, because `std::clamp` needs a lower bound no greater than its upper one.
TEST(ControlArt, TipStaysOnTheFace) {
  const fonts::Fonts& f = fonts();
  const double s = 40;
  const std::string text = "VCF FREQUENCY <2 kHz>";
  // The raw text is measured, as in `tip`, so an escape such as "&lt;" counts as the one character
  // it shows.
  const double w = f.advance(text, fonts::Weight::Regular, s, 0) + 0.8 * s;
  const Layer centred = tip(f, text, {1200, 500}, s);
  EXPECT_EQ(centred.at, (Point{1200, 500}));
  EXPECT_EQ(centred.svg,
            fmt::format("<rect x='{}' y='-72' width='{}' height='60' rx='10' fill='#1f2228' stroke='#30343c' "
                        "stroke-width='3.333'/>"
                        "<text x='0' y='-27.6' text-anchor='middle' font-size='40' fill='#d7dae0'>"
                        "VCF FREQUENCY &lt;2 kHz&gt;</text>",
                        N{-w / 2}, N{w}));
  expect_box_near(centred.bounds, {-w / 2 - s / 6, -72 - s / 6, w / 2 + s / 6, s / 6});

  // At the left edge it moves right until its half reach fits.
  EXPECT_NEAR(tip(f, text, {0, 500}, s).at.x, w / 2 + s / 6 + 8, NEAR);
  // The right edge mirrors the left: x is held at 3002 less the half reach, which is half the
  // width plus s / 6 plus 8.
  EXPECT_NEAR(tip(f, text, {3002, 500}, s).at.x, 3002 - (w / 2 + s / 6 + 8), NEAR);
  // Wider than the face: centred.
  EXPECT_EQ(tip(f, std::string(300, 'W'), {100, 500}, s).at.x, 1501);
}

TEST(ControlArt, WornSlideActuatorFitsItsCell) {
  // The picture keeps its proportions while it fits its cell less 3.
  const Layer sync = control_worn(row("sync"), 0);
  // The height is 20 - 4 = 16 and the width the smaller of 0.5573 * 16 = 8.917 and 43.5 / 2 - 3 =
  // 18.75. The shadow starts at -10.875 - 4.458 + 1.2 = -14.133, and at 2 - 8 = -6 from the top.
  EXPECT_EQ(sync.svg,
            "<g transform='scale(3.8)'><filter id='soft' x='-0.5' y='-0.5' width='2' height='2'>"
            "<feGaussianBlur stdDeviation='1.2'/></filter><g filter='url(#soft)' fill='#000000' fill-opacity='0.42'>"
            "<rect x='-14.133' y='-6' width='8.917' height='16' rx='2'/></g></g>");
  // Fatal, because the lines below dereference the optional sprite.
  ASSERT_TRUE(sync.sprite);
  EXPECT_EQ(sync.sprite->part, Part::Actuator);
  EXPECT_NEAR(sync.sprite->at.x, -10.875 * 3.8, NEAR);
  EXPECT_EQ(sync.sprite->at.y, 0);
  EXPECT_NEAR(sync.sprite->size.width, 16 * 0.5572916666666666 * 3.8, NEAR);
  EXPECT_NEAR(sync.sprite->size.height, 16 * 3.8, NEAR);
  EXPECT_EQ(sync.sprite->angle, 0);
  EXPECT_EQ(sync.sprite->scale, 1);
  EXPECT_EQ(sync.sprite->opacity, 1);
  EXPECT_TRUE(sync.overlays.empty());

  // A tall narrow three-position slide: cells of 10 take a picture 7 wide.
  Control narrow = row("quality");
  // Resizes the local copy, so the shared table keeps its own size for the other tests.
  narrow.kind.get<Kind::ThreeWaySlide>()->size = {30, 40};
  // Here the cell limit wins: 30 / 3 - 3 = 7 is less than 0.5573 * 36 = 20.06. The height stays at
  // 40 - 4 = 36, so the picture is squeezed rather than scaled down.
  for (const double v : {0.0, 0.5, 1.0}) {
    const Layer layer = control_worn(narrow, v);
    EXPECT_NEAR(layer.sprite->size.width, 7 * 3.8, NEAR) << v;
    EXPECT_NEAR(layer.sprite->size.height, 36 * 3.8, NEAR) << v;
    EXPECT_NE(layer.svg.find("width='7' height='36' rx='2'/>"), std::string::npos) << v;
  }
}

TEST(ControlArt, WornKnobTurnsItsPictureUnderAFixedLight) {
  const Control& big = row("vcf_frequency");
  Layer low = control_worn(big, 0.2);
  const Layer high = control_worn(big, 0.7);
  ASSERT_TRUE(low.sprite && high.sprite);
  EXPECT_NE(low, high);
  // Once the angle is copied across, the layers must be equal, which shows that the value reaches
  // a worn knob through the sprite's angle alone and that the light does not turn.
  low.sprite->angle = high.sprite->angle;
  EXPECT_EQ(low, high);

  EXPECT_TRUE(high.svg.empty());
  EXPECT_EQ(high.sprite->part, Part::KnobBig);
  EXPECT_EQ(high.sprite->at, (Point{0, 0}));
  // Half the picture's side in units, about 44.36; the layer's box adds 3 units to it on each
  // side.
  const double q = 1.008189262966333 * 44;
  EXPECT_NEAR(high.sprite->size.width, 2 * q * 3.8, NEAR);
  EXPECT_EQ(high.sprite->size.width, high.sprite->size.height);
  expect_box_near(high.bounds, {-(3 + q) * 3.8, -(3 + q) * 3.8, (3 + q) * 3.8, (3 + q) * 3.8});

  // The two greys are levels 115 and 89 in hexadecimal, 73 and 59. Each overlay repeats these
  // definitions because it is a separate piece of SVG whose fills refer to them by id.
  const std::string defs =
      "<defs><radialGradient id='glint'><stop offset='0' stop-color='#fff' stop-opacity='0.42'/>"
      "<stop offset='1' stop-color='#fff' stop-opacity='0'/></radialGradient><radialGradient id='sheen-disc'>"
      "<stop offset='0' stop-color='#fff' stop-opacity='0.2'/><stop offset='1' stop-color='#fff' stop-opacity='0'/>"
      "</radialGradient><linearGradient id='near' x2='1' y2='1'><stop offset='0.146' stop-color='#737373'/>"
      "<stop offset='0.5' stop-color='#000'/></linearGradient><linearGradient id='far' x2='1' y2='1'>"
      "<stop offset='0.5' stop-color='#fff'/><stop offset='0.854' stop-color='#595959'/></linearGradient></defs>";
  // The circles carry no mix-blend-mode style, since `light_overlays` strips it and hands the
  // blend over as the enum. The glint centre is -0.45 * 19.8 / √2 = -6.3.
  const std::vector<Overlay> want = {
      {"<g transform='scale(3.8)'>" + defs + "<circle r='25.52' fill='url(#near)'/></g>", Blend::ColorDodge},
      {"<g transform='scale(3.8)'>" + defs + "<circle r='25.52' fill='url(#far)'/></g>", Blend::Multiply},
      {"<g transform='scale(3.8)'>" + defs +
           "<ellipse cx='-21.779' cy='-21.779' rx='13.2' ry='4.84' transform='rotate(-45 -21.779 -21.779)' "
           "fill='url(#sheen-disc)'/>"
           "<ellipse cx='-6.3' cy='-6.3' rx='9.9' ry='5.148' transform='rotate(-45 -6.3 -6.3)' fill='url(#glint)'/>"
           "</g>",
       Blend::Normal},
  };
  EXPECT_EQ(high.overlays, want);

  // A small knob of cap 13: its picture and light scaled with it, no sheen.
  const Layer fine = control_worn(row("vco1_fine"), 0.5);
  EXPECT_EQ(fine.sprite->part, Part::KnobSmall);
  EXPECT_NEAR(fine.sprite->size.width, 2 * 1.3261105092091008 * 24 * 13 / 18.5 * 3.8, NEAR);
  // Fatal, because the overlays are indexed next. The big knob's light was made earlier on this
  // thread, so this also shows that the kept overlays are told apart by kind and scale.
  ASSERT_EQ(fine.overlays.size(), 3u);
  // The knob's scale is multiplied into the pixel scale, 3.8 * 13 / 18.5 = 2.67, while the circle
  // keeps its unscaled radius of 24.
  EXPECT_EQ(fine.overlays[0].svg, "<g transform='scale(2.67)'>" + defs + "<circle r='24' fill='url(#near)'/></g>");
  EXPECT_EQ(fine.overlays[2].svg,
            "<g transform='scale(2.67)'>" + defs +
                "<ellipse cx='-5.498' cy='-5.498' rx='8.64' ry='4.493' transform='rotate(-45 -5.498 -5.498)' "
                "fill='url(#glint)'/></g>");

  // The switch is a small knob at scale 1.
  const Layer notch = control_worn(row("vcf_mode"), 0.5);
  EXPECT_EQ(notch.sprite->part, Part::KnobSmall);
  EXPECT_NEAR(notch.sprite->size.width, 2 * 1.3261105092091008 * 24 * 3.8, NEAR);
  EXPECT_TRUE(notch.overlays[1].svg.starts_with("<g transform='scale(3.8)'>"));
}

}  // namespace
}  // namespace zl58_panel::art
