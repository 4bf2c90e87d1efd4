/*
 * Checks the two corner keys, TYPING and PANIC, from their geometry through their SVG marks to
 * finished pixels. The geometry tests compare caps, reach and pixel rectangles with numbers
 * derived from X and Y, and the drawing tests use that same pixel rectangle to tell where a frame
 * may change. They draw on clones of one shared face, which has to stay unpainted for the
 * comparisons to mean anything; the test of the renderer's own repaint path makes its own
 * renderer.
 */
#include "zl58_panel/corner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "zl58_panel/render.h"
#include "zl58_panel/render_testing.h"

namespace zl58_panel::corner {
namespace {

using arrangement::Arrangement;
using platform::raster::Pixmap;
using render::Damage;

const Arrangement& official() { return *Arrangement::official(); }

// Moves the tempo point in a copy, so the shared official arrangement stays as it is for the other
// tests.
Arrangement at(Point tempo) {
  Arrangement layout = official();
  layout.tempo = tempo;
  return layout;
}

// The official place's fixture in face pixels, by the same expressions.
const double X = (295.0 - 199.0) * 3.8;
// The tempo point (295, 52) lands near (364.8, 102.6). The expressions stay unsimplified because
// the geometry tests compare doubles exactly, and a rounded literal could differ in the last bit.
const double Y = (52.0 - 25.0) * 3.8;

// One worn face at scale 0.5, drawn once for every test that draws on it.
render::Renderer& face() {
  // Built on the first call and not deleted, so no destructor runs at exit. The empty scene is
  // rendered to fill the frame that the tests clone.
  static render::Renderer* renderer = [] {
    auto* r = new render::Renderer(render::Renderer::with_skin(skin::Skin::Worn, 0.5, 1.0));
    r->render(render::Scene{});
    return r;
  }();
  return *renderer;
}

const Corner& corner() {
  static const Corner* made = new Corner();
  return *made;
}

// A scene spelt out (designated initializers that skip fields warn).
Scene scene(std::optional<Key> hover, bool typing, bool panic, double lettering = 1.0) {
  return Scene{lettering, hover, typing, panic};
}

Pixmap copy(const Pixmap& pixmap) { return *pixmap.clone(); }

// Half-open: left and top belong to the rectangle, right and bottom do not. The signed type lets a
// negative side compare correctly.
bool inside(const Damage& r, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::int64_t>(x) >= r.left && static_cast<std::int64_t>(x) < r.right &&
         static_cast<std::int64_t>(y) >= r.top && static_cast<std::int64_t>(y) < r.bottom;
}

int brightness(std::uint32_t p) {
  return platform::raster::red_of(p) + platform::raster::green_of(p) + platform::raster::blue_of(p);
}

TEST(CornerGeometry, OfficialPlace) {
  ASSERT_EQ(official().tempo, (Point{295.0, 52.0}));
  EXPECT_EQ(X, 364.79999999999995);
  EXPECT_EQ(cap(official(), Key::Typing), (Rect{X, Y - 44, 120, 88}));
  EXPECT_EQ(cap(official(), Key::Panic), (Rect{X + 135, Y - 44, 120, 88}));
  // The caps are 120 wide and start 135 apart. The reach adds 12 at the left, top and right, but
  // 16 below.
  EXPECT_EQ(reach(official()), (Box{X - 12, Y - 44 - 12, X + 135 + 120 + 12, Y - 44 + 88 + 16}));
  EXPECT_NEAR(cap(official(), Key::Panic).x, 499.8, 1e-9);
  EXPECT_NEAR(reach(official()).bottom, 162.6, 1e-9);

  // Sides round outwards: 352.8, 46.6, 631.8 and 162.6 become 352, 46, 632 and 163. At scale 0.5
  // they are 176.4, 23.3, 315.9 and 81.3, hence 176, 23, 316 and 82.
  EXPECT_EQ(pixels(official(), 3002, 2550, 1.0), (Damage{352, 46, 632, 163}));
  EXPECT_EQ(pixels(official(), 1501, 1275, 0.5), (Damage{176, 23, 316, 82}));
}

TEST(CornerGeometry, CappedAtTheFrame) {
  // Far right: X = 2850, so the reach ends at 3117, beyond the 3002 pixels.
  EXPECT_EQ(pixels(at({199.0 + 750.0, 52.0}), 3002, 2550, 1.0), (Damage{2838, 46, 3002, 163}));
  // Wholly outside, right and below: empty.
  const Damage right = pixels(at({199.0 + 900.0, 52.0}), 3002, 2550, 1.0);
  // X is 900 × 3.8 = 3420 here, so the reach starts at 3408, past the 3002 pixels.
  EXPECT_GE(right.left, right.right);
  const Damage below = pixels(at({295.0, 800.0}), 3002, 2550, 1.0);
  EXPECT_GE(below.top, below.bottom);
  // Above and left of the face, clamped to 0.
  EXPECT_EQ(pixels(at({0.0, 0.0}), 3002, 2550, 1.0), (Damage{0, 0, 0, 0}));
  // A scale that is not a number draws nowhere.
  const Damage nan = pixels(official(), 3002, 2550, std::nan(""));
  EXPECT_EQ(nan, (Damage{0, 0, 0, 0}));
}

TEST(CornerGeometry, Hit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The caps leave a gap from X + 120 to X + 135, so a slack of 7.5 on both sides meets at X +
  // 127.5, where TYPING wins the shared edge. Vertically the slack is 6 beyond the half height of
  // 44, which gives 50. The limits themselves still hit.
  const struct {
    Point point;
    std::optional<Key> key;
  } cases[] = {
      {{X + 127.5, Y}, Key::Typing},  // the slack zones meet here
      {{X + 127.6, Y}, Key::Panic},
      {{X - 7.5, Y}, Key::Typing},
      {{X - 7.6, Y}, std::nullopt},
      {{X + 262.5, Y}, Key::Panic},
      {{X + 262.6, Y}, std::nullopt},
      {{X + 60, Y - 50}, Key::Typing},
      {{X + 60, Y - 50.1}, std::nullopt},
      {{X + 200, Y + 50}, Key::Panic},
      {{X + 200, Y + 50.1}, std::nullopt},
      {{nan, Y}, std::nullopt},
      {{X + 60, nan}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point.x - X << ", " << c.point.y - Y);
    EXPECT_EQ(hit(official(), c.point), c.key);
  }
}

TEST(CornerMark, TypingKeyboard) {
  svg::Svg out;
  mark(out, Key::Typing, "#abc", 60, 44, 0.85, 1.3);
  // The whole string is compared, so element order and number formatting count too. The outer
  // rectangle spans 29 to 91 and 25 to 63, centred on (60, 44).
  std::string want =
      "<rect x='29' y='25' width='62' height='38' rx='5' fill='none' stroke='#abc' stroke-opacity='0.85' "
      "stroke-width='3.4'/>";
  for (const char* y : {"33", "41"}) {
    for (const char* x : {"37.7", "45.7", "53.7", "61.7", "69.7", "77.7"}) {
      want += std::string("<rect x='") + x + "' y='" + y +
              "' width='4.6' height='4.6' fill='#abc' fill-opacity='0.85'/>";
    }
  }
  want += "<rect x='45' y='49' width='30' height='4.6' fill='#abc' fill-opacity='0.85'/>";
  EXPECT_EQ(out.text(), want);
}

TEST(CornerMark, PanicSizeFollowsLettering) {
  // The size is 56 times the lettering, and the baseline lies 0.36 sizes below the centre: at 1.1
  // that is 61.6 and 44 + 22.176 = 66.176.
  for (const auto& [lettering, size, y] : {std::tuple{1.0, "56", "64.16"}, {1.1, "61.6", "66.176"},
                                           {1.3, "72.8", "70.208"}}) {
    svg::Svg out;
    mark(out, Key::Panic, "#b4ffe8", 60, 44, 1.0, lettering);
    EXPECT_EQ(out.text(), std::string("<text x='60' y='") + y + "' font-size='" + size +
                              "' font-weight='bold' fill='#b4ffe8' fill-opacity='1' text-anchor='middle'>!</text>");
  }
}

TEST(CornerScene, EveryFieldCounts) {
  const Scene plain{};
  EXPECT_EQ(plain, Scene{});
  EXPECT_NE(plain, scene(Key::Typing, false, false));
  EXPECT_NE(scene(Key::Typing, false, false), scene(Key::Panic, false, false));
  EXPECT_NE(plain, scene(std::nullopt, true, false));
  EXPECT_NE(plain, scene(std::nullopt, false, true));
  EXPECT_NE(plain, scene(std::nullopt, false, false, 1.1));
  // NaN is unequal to itself, so a scene with such a lettering differs even from its twin.
  EXPECT_NE(scene(std::nullopt, false, false, std::nan("")), scene(std::nullopt, false, false, std::nan("")));
}

TEST(CornerDraw, TouchesOnlyItsRectangle) {
  const Pixmap& before = face().frame();
  Pixmap drawn = copy(before);
  const Damage r = pixels(official(), drawn.width(), drawn.height(), 0.5);
  corner().draw(drawn, official(), scene(Key::Typing, true, false), 0.5);
  std::uint64_t changed = 0;
  for (std::uint32_t y = 0; y < drawn.height(); ++y) {
    for (std::uint32_t x = 0; x < drawn.width(); ++x) {
      if (inside(r, x, y)) {
        changed += drawn.at(x, y) != before.at(x, y);
      } else if (drawn.at(x, y) != before.at(x, y)) {
        // Ends the test at the first stray pixel, which keeps the log short.
        FAIL() << "pixel (" << x << ", " << y << ") outside the corner changed";
      }
    }
  }
  // The rectangle has 140 × 59 = 8260 pixels, so more than 4130 of them must differ.
  EXPECT_GT(changed, 140u * 59u / 2);
}

TEST(CornerDraw, NothingOutsideTheFrame) {
  const Pixmap& before = face().frame();
  Pixmap drawn = copy(before);
  // Three ways to have nothing to draw: a place past the right edge, a scale that is not a number
  // and a scale of zero.
  corner().draw(drawn, at({199.0 + 900.0, 52.0}), scene(std::nullopt, true, false), 0.5);
  corner().draw(drawn, official(), scene(std::nullopt, true, false), std::nan(""));
  corner().draw(drawn, official(), scene(std::nullopt, true, false), 0.0);
  EXPECT_TRUE(render::testing::same_pixels(drawn, before));
}

TEST(CornerDraw, TwiceWithoutRestoringDarkensTheShadows) {
  Pixmap once = copy(face().frame());
  corner().draw(once, official(), Scene{}, 0.5);
  Pixmap twice = copy(once);
  corner().draw(twice, official(), Scene{}, 0.5);
  // The band below the TYPING key holds its shadow and nothing else.
  const Rect key = cap(official(), Key::Typing);
  // At scale 0.5 the cap ends at 73.3, so the band starts at row 75, clear of the cap's blended
  // edge, and its last row is 79.
  const auto top = static_cast<std::uint32_t>(std::ceil((key.y + key.height) * 0.5)) + 1;
  const auto bottom = static_cast<std::uint32_t>(std::floor((key.y + key.height + 14) * 0.5));
  int darker = 0;
  for (std::uint32_t y = top; y < bottom; ++y) {
    for (auto x = static_cast<std::uint32_t>(key.x * 0.5); x < (key.x + key.width) * 0.5; ++x) {
      // An unchanged band would pass this check too, which is why the darker pixels are counted as
      // well.
      ASSERT_LE(brightness(twice.at(x, y)), brightness(once.at(x, y)));
      darker += brightness(twice.at(x, y)) < brightness(once.at(x, y));
    }
  }
  EXPECT_GT(darker, 0);
}

TEST(CornerDraw, InTheEditorsOrder) {
  // A renderer of its own, because paint_over changes the renderer's frame and its list of
  // damages.
  render::Renderer r = render::Renderer::with_skin(skin::Skin::Worn, 0.5, 1.0);
  ASSERT_TRUE(r.render(render::Scene{}));
  const Damage rect = pixels(*r.arrangement(), r.width(), r.height(), r.scale());
  const Scene lit = scene(std::nullopt, true, false);
  r.paint_over(rect, [&](Pixmap& frame) { corner().draw(frame, *r.arrangement(), lit, r.scale()); });
  ASSERT_FALSE(r.damages().empty());
  EXPECT_EQ(r.damages().back(), rect);
  const Pixmap first = copy(r.frame());
  // A second pass over restored pixels gives the same picture: nothing builds up.
  r.paint_over(rect, [&](Pixmap& frame) { corner().draw(frame, *r.arrangement(), lit, r.scale()); });
  EXPECT_TRUE(render::testing::same_pixels(r.frame(), first));
  EXPECT_EQ(r.damages().back(), rect);
}

// The corner's rectangle cut from a worn face at scale 0.5.
Pixmap corner_picture(const Scene& shown) {
  Pixmap frame = copy(face().frame());
  const Damage r = pixels(official(), frame.width(), frame.height(), 0.5);
  corner().draw(frame, official(), shown, 0.5);
  return *frame.cut(r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                    static_cast<std::uint32_t>(r.bottom - r.top));
}

TEST(CornerGolden, TypingLitAndHovered) {
  const Pixmap made = corner_picture(scene(Key::Typing, true, false));
  // Asserted first, so that a changed rectangle shows as a wrong size (316 - 176 by 82 - 23) and
  // not as a picture mismatch.
  ASSERT_EQ(made.width(), 140u);
  ASSERT_EQ(made.height(), 59u);
  render::testing::expect_golden_near("corner-typing.png", made);
}

TEST(CornerGolden, PanicLit) {
  render::testing::expect_golden_near("corner-panic.png", corner_picture(scene(std::nullopt, false, true)));
}

}  // namespace
}  // namespace zl58_panel::corner
