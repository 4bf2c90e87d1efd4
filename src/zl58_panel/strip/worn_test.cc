/*
 * Pins the worn strip's geometry, picture sources and still background to fixed numbers. Places
 * are in strip units and follow from the standard layout, so a change to a cell, row or track
 * there shows up here too. The drawing is checked by single pixels, with a one-colour PNG put in
 * as the face so that the expected colour is known. Nothing here steps the liquid or draws a whole
 * frame.
 */
#include "zl58_panel/strip/worn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/skin.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;
using Kind = StripTarget::Kind;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();

TEST(Worn, PixelRectangles) {
  struct Case {
    const char* what;
    double x, y, w, h, px, py, s;
    PixelRect want;
  };
  // x and y are the top left corner, not a centre. The pads are in units and scale with the rest;
  // then the edges round outwards and one more pixel is added on each side. At scale 0.5 the left
  // edge is (100 - 4) × 0.5 = 48, less 1 is 47, and the right is (110 + 4) × 0.5 = 57, plus 1 is
  // 58.
  const Case cases[] = {
      {"pads 1 at scale 1", 100, 100, 10, 10, 1, 1, 1, {98, 98, 112, 112}},
      {"fractions floor and ceil", 10.2, 20.7, 5.1, 5.1, 0, 0, 1, {9, 19, 17, 27}},
      {"scale 0.5", 100, 100, 10, 10, 4, 0, 0.5, {47, 49, 58, 56}},
      {"not a number is 0 before the pixel", NaN, 100, 10, 10, 1, 1, 1, {-1, 98, 1, 112}},
      {"beyond 32 bits", -1e12, -1e12, 3e12, 3e12, 0, 0, 1, {MIN, MIN, MAX, MAX}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixels(c.x, c.y, c.w, c.h, c.px, c.py, c.s), c.want) << c.what;

  // Right and bottom edges are exclusive, so rectangles that only touch at 10 do not meet.
  const PixelRect a{0, 0, 10, 10};
  EXPECT_TRUE(a.meets({9, 9, 20, 20}));
  EXPECT_FALSE(a.meets({10, 0, 20, 10}));
  EXPECT_FALSE(a.meets({0, 10, 10, 20}));
  EXPECT_EQ(a.united({5, -3, 12, 4}), (PixelRect{0, -3, 12, 10}));
}

TEST(Worn, CapsAndBarButtons) {
  const Layout l = Layout::standard();
  // A centre is the row's start plus whole cells plus half a cell: voicing starts at 61 with cells
  // of 170, so 61 + 85 = 146, then 316 and 486. Stereo cells are 190 wide: 839.5 + 95 = 934.5.
  const std::array<Cap, 7> want = {{
      {146, 292, "MONO", StripTarget::voicing(0)},
      {316, 292, "POLY", StripTarget::voicing(1)},
      {486, 292, "UNISON", StripTarget::voicing(2)},
      {934.5, 292, "SCATTER", StripTarget::stereo(0)},
      {1124.5, 292, "DOUBLE", StripTarget::stereo(1)},
      {1719.5, 292, "EVEN", StripTarget::placement(0)},
      {1889.5, 292, "CENTER", StripTarget::placement(1)},
  }};
  EXPECT_EQ(caps(l), want);
  EXPECT_EQ(auto_cap(l), (Point{2576, 404}));
  // The grown layout's caps keep their rows' centres.
  const Layout big = Layout::at(1.6);
  // POLY is the middle one of three, so cells growing about the row's centre leave it at 316,
  // while AUTO GAIN's cap is pushed right by its grown name.
  EXPECT_EQ(caps(big)[1].x, 316);
  EXPECT_GT(auto_cap(big).x, 2576);

  std::vector<double> xs;
  for (const BarCap& b : bar_caps()) {
    xs.push_back(b.x);
    EXPECT_EQ(b.y, 88);
    EXPECT_EQ(b.height, 88);
    EXPECT_EQ(b.width, b.target == presets::BarTarget::SAVE ? 192 : 88);
    EXPECT_NE(b.target, presets::BarTarget::NAME);
    // Each sits in the middle of the bar's button of the same target.
    const auto [left, right] = presets::bar_span(b.target);
    EXPECT_EQ(b.x, (left + right) / 2);
  }
  EXPECT_EQ(xs, (std::vector<double>{86, 213, 2173, 2354, 2535, 2662, 2789, 2916}));
}

TEST(Worn, KnobPlaces) {
  const Layout l = Layout::standard();
  struct Case {
    std::uint32_t voices;
    double x;
  };
  // Counts 2 to 10 map to 0..1 on a track from 295 to 411: 6 voices give (6 - 2) / 8 = 0.5, so 295
  // + 58 = 353. Counts outside stop at the track's ends.
  for (const Case c : {Case{1, 295}, Case{2, 295}, Case{6, 353}, Case{10, 411}, Case{14, 411}}) {
    StripScene s;
    s.voices = c.voices;
    const std::vector<Tab> t = tabs(l, s);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[6], (Tab{Slider::VOICES, c.x, 404})) << c.voices;
  }
  StripScene s;
  s.voices = 1;
  EXPECT_EQ(slider_position(s, Slider::VOICES), 0);
  s.drive = 0.5;
  s.level = -3;
  EXPECT_EQ(tabs(l, s)[4], (Tab{Slider::DRIVE, 2446 + 0.5 * 254, 292}));
  EXPECT_EQ(tabs(l, s)[5], (Tab{Slider::LEVEL, 2446, 516})) << "clamped";
  // Only the knob's place is clamped; a caller of slider_position must cope with values outside
  // 0..1.
  EXPECT_EQ(slider_position(s, Slider::LEVEL), -3) << "as the scene holds it";

  const Worn w = Worn::built_in();
  // The 140-unit square round DRIVE's knob at (2573, 292), pad 1 and a pixel.
  EXPECT_EQ(tab_part(w, s, Slider::DRIVE, 1), (PixelRect{2501, 220, 2645, 364}));
  // The top edge with its pad is 221 × 0.5 = 110.5, which rounds down to 110 and loses one more
  // pixel to give 109.
  EXPECT_EQ(tab_part(w, s, Slider::DRIVE, 0.5), (PixelRect{1250, 109, 1323, 183}));
}

TEST(Worn, HoveredParts) {
  const Worn w = Worn::built_in();
  struct Case {
    const char* what;
    std::optional<StripTarget> hover;
    std::optional<presets::BarTarget> bar;
    std::vector<Lit> want;
  };
  StripScene scene;
  scene.entropy = 0.5;
  // A readout lights 10 units wider and taller than its box: ENTROPY's is 120 × 66 from 452, so
  // the light is 130 × 76 about 512. The knob case relies on entropy being 0.5: 295 + 0.5 × 116 =
  // 353.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, {}},
      {"ENTROPY's value", StripTarget::on(Kind::VALUE, Slider::ENTROPY), std::nullopt, {{512, 516, 130, 76}}},
      {"DRIVE's readout", StripTarget::on(Kind::READOUT, Slider::DRIVE), std::nullopt, {{2827, 292, 160, 76}}},
      {"a word cap", StripTarget::voicing(1), std::nullopt, {{316, 292, 100, 64}}},
      {"AUTO GAIN", StripTarget::auto_gain(), std::nullopt, {{2576, 404, 100, 64}}},
      {"ENTROPY's knob", StripTarget::on(Kind::SLIDER, Slider::ENTROPY), std::nullopt, {{353, 516, 46, 82}}},
      {"SAVE", std::nullopt, presets::BarTarget::SAVE, {{2354, 88, 192, 88}}},
      {"the name field", std::nullopt, presets::BarTarget::NAME, {}},
      {"both, the strip's first", StripTarget::stereo(0), presets::BarTarget::GEAR,
       {{934.5, 292, 100, 64}, {2916, 88, 88, 88}}},
  };
  for (const Case& c : cases) {
    scene.hover = c.hover;
    scene.bar.hover = c.bar;
    EXPECT_EQ(hovered_parts(w, scene), c.want) << c.what;
  }
}

TEST(Worn, NameCellsAndPrintFactor) {
  // A cell is 36p units wide: 1652 / 36 = 45.9 gives 45 and 1652 / 72 = 22.9 gives 22. At 100 not
  // even one cell fits, yet the result stays at 1.
  EXPECT_EQ(name_places(1), 45u);
  EXPECT_EQ(name_places(2), 22u);
  EXPECT_EQ(name_places(100), 1u);

  Worn w = Worn::built_in();
  EXPECT_EQ(w.layout, Layout::standard());
  EXPECT_EQ(w.print, 1);
  // A stand-in cache, to see whether it is dropped.
  const auto px = [] { return platform::raster::testing::filled(1, 1, 0); };
  // The values follow the order of the fields in Scaled, so moving a field there means changing
  // this line.
  w.scaled = Scaled{px(), px(), px(), px(), px(), {}, {}, 1, 1, false, {}};
  w.set_print(1.0);
  EXPECT_TRUE(w.scaled);
  EXPECT_EQ(w.layout, Layout::standard());
  w.set_print(1.25);
  EXPECT_FALSE(w.scaled);
  EXPECT_EQ(w.print, 1.25);
  EXPECT_EQ(w.layout, Layout::at(1.25));
  EXPECT_NE(w.layout, Layout::standard());
}

// A PNG of one colour.
std::shared_ptr<const std::vector<std::uint8_t>> solid_png(std::uint32_t w, std::uint32_t h, std::uint32_t p) {
  const auto png = platform::raster::testing::filled(w, h, p).encode_png();
  return std::make_shared<const std::vector<std::uint8_t>>(*png);
}

TEST(Worn, PicturesComeFromTheLookOrAreBuiltIn) {
  const Worn built = Worn::built_in();
  EXPECT_EQ(built.face.width(), 1254u);
  EXPECT_EQ(built.actuator.height(), 384u);
  EXPECT_EQ(built.button.width(), 256u);
  EXPECT_EQ(built.glass.width(), 900u);
  // Caps are the button widened by 100 / 64.
  EXPECT_EQ(built.lighting.lit.width(), 400u);
  EXPECT_EQ(built.lighting.unlit.height(), 255u);
  EXPECT_FALSE(built.art);
  EXPECT_FALSE(built.pack_fonts);

  // Only the face is supplied, so the glass must still be the built-in one, 900 wide. An empty
  // FontBytes is enough to count as bringing fonts.
  look::Look blue = look::Look::worn();
  blue.pictures = std::make_shared<const skin::Slots>(
      skin::Slots{{"strip-face", skin::Source{skin::Source::Png{solid_png(40, 30, 0xFF0000FF)}}}});
  blue.fonts = look::FontBytes{};
  const Worn w = Worn::with_look(blue);
  EXPECT_EQ(w.face.width(), 40u);
  EXPECT_EQ(w.face.at(3, 3), 0xFF0000FFu);
  EXPECT_EQ(w.glass.width(), 900u);
  EXPECT_TRUE(w.pack_fonts);
}

struct Rgb {
  int r, g, b;
};

// Whether the pixel at the unit place is within `tolerance` of the colour.
::testing::AssertionResult near(const Pixmap& pm, double s, double x, double y, Rgb want, int tolerance) {
  // The casts cut the fraction off, so this reads the pixel that holds the place: at scale 0.5 the
  // unit (1500, 1) reads pixel (750, 0).
  const std::uint32_t p = pm.at(static_cast<std::uint32_t>(x * s), static_cast<std::uint32_t>(y * s));
  using namespace platform::raster;
  const Rgb got{red_of(p), green_of(p), blue_of(p)};
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance && alpha_of(p) == 255) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") x " << s << ": " << got.r << ", " << got.g
                                       << ", " << got.b << ", alpha " << int{alpha_of(p)};
}

TEST(Worn, BackgroundAtThreeScales) {
  look::Look blue = look::Look::worn();
  blue.pictures = std::make_shared<const skin::Slots>(
      skin::Slots{{"strip-face", skin::Source{skin::Source::Png{solid_png(40, 30, 0xFF3050E0)}}}});
  const Worn w = Worn::with_look(blue);
  const fonts::Fonts& f = art::fonts();
  for (const double s : {0.5, 1.0, 1.5}) {
    const auto width = static_cast<std::uint32_t>(std::ceil(3002 * s)), height = static_cast<std::uint32_t>(std::ceil(624 * s));
    const Pixmap bg = background(w, f, f.options(), width, height, s, 1);
    EXPECT_EQ(bg.width(), width);
    EXPECT_EQ(bg.height(), height);
    // The seam under the face.
    EXPECT_TRUE(near(bg, s, 1500, 1, {0x6e, 0x65, 0x53}, 3));
    // The face shows through between the bar and the sections, a little
    // darkened by the shading.
    EXPECT_TRUE(near(bg, s, 1500, 186, {0x2d, 0x4b, 0xd5}, 16));
    // ENTROPY's readout: dark red glass.
    EXPECT_TRUE(near(bg, s, 512, 516, {0x14, 0x05, 0x04}, 8));
    // The glass window: the glass picture under a dark tint.
    const std::uint32_t glass = bg.at(static_cast<std::uint32_t>(1000 * s), static_cast<std::uint32_t>(530 * s));
    // The exact colour depends on the glass picture, so only bounds are checked: dark, and with
    // red at most 9 above green.
    EXPECT_LT(platform::raster::red_of(glass), 60);
    EXPECT_LT(platform::raster::red_of(glass), platform::raster::green_of(glass) + 10);
    // The name field's unlit dots are faint teal over the glass.
    EXPECT_EQ(platform::raster::alpha_of(bg.at(width - 1, height - 1)), 255);
  }
}

}  // namespace
}  // namespace zl58_panel::strip::worn
