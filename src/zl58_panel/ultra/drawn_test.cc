/*
 * Checks the vector drawings of the shutter and the lightning by painting them into small pixmaps
 * and reading pixels back. The tests climb from the blending of ready-made blade masks, through
 * the blades and the whole shutter, to the parts of the lightning, and end with images of complete
 * drawings taken from `scaled_layers`. Expected colours come from arithmetic written out here or
 * from a second drawing that must match, and many checks pair a pixel that must change with one
 * that must not.
 */
#include "zl58_panel/core/ultra/drawn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/ultra.h"
#include "zl58_panel/core/ultra/drawn_testing.h"

namespace zl58_panel::ultra::drawn {
namespace {

using platform::raster::alpha_of;
using platform::raster::blue_of;
using platform::raster::green_of;
using platform::raster::Mask;
using platform::raster::pixel;
using platform::raster::Pixmap;
using platform::raster::red_of;
using platform::raster::Transform;
using platform::raster::testing::filled;

// Counts the pixels that differ. Both pixmaps must have the same size, since `b` is read at the
// positions of `a`.
std::size_t differing(const Pixmap& a, const Pixmap& b) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < a.height(); ++y)
    for (std::uint32_t x = 0; x < a.width(); ++x) n += a.at(x, y) != b.at(x, y);
  return n;
}

Transform zoomed(double zoom, double tx, double ty) { return Transform::from_row(zoom, 0, 0, zoom, tx, ty); }

// Eight blades over a row of pixels, each covering what `cover` says.
std::vector<Blade> row_blades(std::uint32_t width, const std::vector<std::vector<std::uint8_t>>& cover,
                              const std::vector<std::array<double, 3>>& shades) {
  // `cover` and `shades` need eight entries each, and each row of `cover` at least `width` values;
  // nothing here checks that.
  std::vector<Blade> out;
  for (std::size_t i = 0; i < 8; ++i) {
    Mask mask = *Mask::make(width, 1);
    for (std::uint32_t x = 0; x < width; ++x) mask.row(0)[x] = cover[i][x];
    out.push_back(Blade{std::move(mask), shades[i]});
  }
  return out;
}

// The pass's blend of one pixel written out step by step.
std::uint32_t reference(std::uint32_t start, const std::vector<std::pair<double, double>>& blades) {
  // Works in doubles and rounds once at the end, so a match also shows that the pass loses nothing
  // to rounding between blades. The blade and sheen colours and the 0.16 repeat those of `shutter`
  // in ultra.cc and have to change with them.
  double c[4] = {red_of(start) / 255.0, green_of(start) / 255.0, blue_of(start) / 255.0, alpha_of(start) / 255.0};
  const double blade[3] = {0xd9 / 255.0, 0xd1 / 255.0, 0xb6 / 255.0};
  for (const auto& [cover, t] : blades) {
    for (int k = 0; k < 3; ++k) c[k] = blade[k] * cover + c[k] * (1 - cover);
    c[3] = cover + c[3] * (1 - cover);
    EXPECT_EQ(t, 0.0);  // the reference knows the light end of the sheen only
    const double sheen[3] = {0xdc / 255.0, 0xe2 / 255.0, 0xec / 255.0}, a = 0.16 * cover;
    for (int k = 0; k < 3; ++k) c[k] = sheen[k] * a + c[k] * (1 - a);
    c[3] = a + c[3] * (1 - a);
  }
  const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(255 * v)); };
  return pixel(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
}

TEST(BladePass, BlendsCoveringBladesInOrderFromTheLastFullOne) {
  const std::uint32_t blue = pixel(0, 0, 255, 255);
  // Blade 2 alone gets the dark end, so pixel 2 tells which sheen was used: 217 × 0.75 = 162.75,
  // which rounds to the 163 expected in red.
  const std::array<double, 3> light{0, 0, 0}, dark{0, 0, 1};  // sheen parameter 0 or 1 everywhere
  // Pixels: 0 blades 2 and 5 full; 1 blade 5 alone; 2 blade 2 alone; 3 blades 1 and 3 in part;
  // 4 nothing; 5 blade 0 full under blade 7 in part.
  std::vector<std::vector<std::uint8_t>> cover(8, std::vector<std::uint8_t>(6, 0));
  cover[2][0] = cover[5][0] = 255;
  cover[5][1] = 255;
  cover[2][2] = 255;
  cover[1][3] = 128, cover[3][3] = 64;
  cover[0][5] = 255, cover[7][5] = 100;
  Pixmap work = filled(6, 1, blue);
  blend_blades(work, row_blades(6, cover, {light, light, dark, light, light, light, light, light}), 1, 0, 0.5);

  EXPECT_EQ(work.at(0, 0), work.at(1, 0));  // only blade 5 shows, with its own sheen
  EXPECT_NE(work.at(0, 0), work.at(2, 0));
  // A full blade hides whatever was there before, so the reference may start from 0 instead of
  // blue. Pixel 3 has only partial cover and must start from blue.
  EXPECT_EQ(work.at(1, 0), reference(0, {{1.0, 0}}));
  // The two covers are about 0.50 and 0.25. Blending them in the other order would give another
  // colour, so this pins the order from blade 1 to blade 3.
  EXPECT_EQ(work.at(3, 0), reference(blue, {{128 / 255.0, 0}, {64 / 255.0, 0}}));
  EXPECT_EQ(work.at(4, 0), blue);
  EXPECT_EQ(work.at(5, 0), reference(0, {{1.0, 0}, {100 / 255.0, 0}}));
  // The dark end of the sheen: black at 0.25 over the blade colour.
  EXPECT_EQ(work.at(2, 0), pixel(163, 157, 137, 255));
}

TEST(BladePass, StaysInsideTheGlassesSquare) {
  // At a zoom of 0.01 the glass's square reaches 2.5 pixels from x = 0.5.
  std::vector<std::vector<std::uint8_t>> cover(8, std::vector<std::uint8_t>(8, 0));
  // The blade covers the whole row, so only the square's limit can keep a pixel grey. It ends at
  // 0.5 + 2.5 = 3, which leaves pixels 0 to 2 inside.
  for (auto& x : cover[4]) x = 255;
  const std::uint32_t grey = pixel(90, 90, 90, 255);
  Pixmap work = filled(8, 1, grey);
  blend_blades(work, row_blades(8, cover, std::vector<std::array<double, 3>>(8, {0, 0, 0})), 0.01, 0.5, 0.5);
  for (std::uint32_t x = 0; x < 3; ++x) EXPECT_NE(work.at(x, 0), grey) << x;
  for (std::uint32_t x = 3; x < 8; ++x) EXPECT_EQ(work.at(x, 0), grey) << x;
}

TEST(BladePass, MasksOfAnotherSizeChangeNothing) {
  // Full cover everywhere, so a single blended pixel would show. The masks are 4 wide and the
  // pixmap 5.
  std::vector<std::vector<std::uint8_t>> cover(8, std::vector<std::uint8_t>(4, 255));
  const std::uint32_t grey = pixel(90, 90, 90, 255);
  Pixmap work = filled(5, 1, grey);
  blend_blades(work, row_blades(4, cover, std::vector<std::array<double, 3>>(8, {0, 0, 0})), 1, 0, 0);
  for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(work.at(x, 0), grey);
}

TEST(Blades, OpenWideTheyLeaveTheGlass) {
  const Transform t = zoomed(1.5, 100, 100);
  const auto made = blades(shapes::blade_edges(1), t, 200, 200);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->size(), 8u);
  for (const Blade& blade : *made) {
    for (std::uint32_t y = 0; y < 200; ++y)
      for (std::uint32_t x = 0; x < 200; ++x) {
        // Pixels are measured at their centres, hence the 0.5. The check goes to radius 51, one
        // unit past the glass, so a blade may not even touch the glass's edge.
        if (std::hypot(x + 0.5 - 100, y + 0.5 - 100) < 51 * 1.5) {
          ASSERT_EQ(blade.mask.at(x, y), 0) << x << "," << y;
        }
      }
  }
  // Closed, they cover the glass's centre fully.
  const auto closed = blades(shapes::blade_edges(0), t, 200, 200);
  ASSERT_TRUE(closed);
  int full = 0;
  // Which blade covers the centre does not matter, so the test only asks for at least one with
  // full cover.
  for (const Blade& blade : *closed) full += blade.mask.at(100, 100) == 255;
  EXPECT_GE(full, 1);
  // A width of 0 allows no mask, and the result is then empty.
  EXPECT_FALSE(blades(shapes::blade_edges(0), t, 0, 200));
}

TEST(Shutter, OpenWideOnlyTheRimShadesTheGlass) {
  const std::uint32_t grey = pixel(128, 128, 128, 255);
  Pixmap layer = filled(200, 200, grey);
  // `source_layers` drops the shutter at 1, but `draw_shutter` can still be called with it and
  // must then leave only the rim.
  draw_shutter(layer, zoomed(1.5, 100, 100), 1);
  int darkened = 0;
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      const std::uint32_t p = layer.at(x, y);
      const double r = std::hypot(x + 0.5 - 100, y + 0.5 - 100) / 1.5;
      if (r > 51) {
        ASSERT_EQ(p, grey) << x << "," << y;  // nothing outside the glass
        continue;
      }
      // Only black laid over: the grey darkens evenly and stays opaque.
      ASSERT_EQ(alpha_of(p), 255);
      ASSERT_LE(red_of(p), 128);
      ASSERT_EQ(red_of(p), green_of(p));
      ASSERT_EQ(red_of(p), blue_of(p));
      // The checks above would also pass if nothing were drawn. Counting pixels at least 21 levels
      // darker than the grey, which takes about 0.16 of black, proves that the rim was painted.
      darkened += red_of(p) < 108;
    }
  EXPECT_EQ(layer.at(100, 100), grey);
  EXPECT_GT(darkened, 0);
}

TEST(Shutter, ShadowsAndHighlightsOnlyAboveOneHundredth) {
  const auto at = [](double open) {
    Pixmap layer = filled(200, 200, pixel(40, 60, 90, 255));
    draw_shutter(layer, zoomed(1.5, 100, 100), open);
    return layer;
  };
  // Nearly closed, the blades hide most of both; what shows at their edges
  // appears only past the threshold.
  const Pixmap threshold = at(0.01);
  EXPECT_GT(differing(threshold, at(0.01 + 1e-7)), 0u);
  EXPECT_EQ(differing(threshold, at(0.01 - 1e-7)), 0u);
}

TEST(Shutter, WorkBoxLargerThanTheLayerIsClipped) {
  // The window's layer at renderer scale 1: its anchor 99.7 pixels into a
  // 199-pixel pixmap.
  EXPECT_EQ(work_box(zoomed(1.52f, 99.7, 99.7)), (WorkBox{-97, -97, 296, 296}));
  // The layer's box is 2 × 65 × 1.52 = 197.6 pixels wide, which fits into 199. The work box starts
  // at -97, outside the pixmap, so copying it back has to be clipped.
  Pixmap layer = *Pixmap::make(199, 199);
  Drawing{1.52, Kind::Shutter{0}}.draw(layer, 1, {99.7, 99.7});
  // The corners lie about 140 pixels from the anchor and the glass only reaches 76, so they must
  // stay transparent.
  EXPECT_EQ(layer.at(0, 0), 0u);
  EXPECT_EQ(layer.at(198, 198), 0u);
  EXPECT_EQ(alpha_of(layer.at(99, 99)), 255);
}

TEST(Shutter, UnusableTransformsDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(work_box(zoomed(nan, nan, nan)), (WorkBox{0, 0, 0, 0}));
  // An offset too large for a 32-bit integer has to stop at the largest value, as converting it
  // directly would be undefined.
  EXPECT_EQ(work_box(zoomed(1, 1e12, 0)).x0, std::numeric_limits<std::int32_t>::max());
  // In turn: a zoom that is not a number, an offset far outside, a zoom of 0 and a zoom too large
  // to work with. Each must leave the layer blank.
  for (const Transform& t : {zoomed(nan, 10, 10), zoomed(1, 1e12, 10), zoomed(0, 10, 10), zoomed(1000, 10, 10)}) {
    Pixmap layer = *Pixmap::make(20, 20);
    draw_shutter(layer, t, 0.5);
    EXPECT_EQ(differing(layer, *Pixmap::make(20, 20)), 0u);
  }
}

// Makes `n` equal short bolts low in the glass, between 40 and 45 units below the centre, so they
// stay clear of the core's glow and of the ring.
lightning::Streaks far_streaks(std::size_t n, double intensity) {
  lightning::Streaks s;
  s.size = 1;
  s.strength = 1;
  for (std::size_t i = 0; i < n; ++i) s.streaks.push_back({{{0, 40}, {0, 45}}, {}, {0, 45}, intensity});
  return s;
}

TEST(Lightning, TheCoresGlowGrowsWithTheStreaksUpToThree) {
  const struct {
    std::size_t streaks;
    // One streak gives 255 × 0.12 / 3 = 10.2 and three give 30.6; six give no more than three.
    int alpha;  // 255 × 0.12 × min(n / 3, 1)
  } cases[] = {{1, 10}, {2, 20}, {3, 31}, {6, 31}};
  for (const auto& c : cases) {
    Pixmap pm = *Pixmap::make(200, 200);
    far_streaks(c.streaks, 1).glow(pm, zoomed(1, 100, 100));
    // The glow's centre is 0.35 × 46 above the window's.
    EXPECT_NEAR(alpha_of(pm.at(100, 83)), c.alpha, 1) << c.streaks;
    // The glow's radius is 0.3 × 46 × 1.3 = 17.94, and this pixel's centre lies about 18.6 below
    // the glow's.
    EXPECT_EQ(pm.at(100, 83 + 19), 0u);
  }
}

TEST(Lightning, TheFlashStartsAtTheRingsEdge) {
  Pixmap pm = *Pixmap::make(260, 260);
  far_streaks(6, 1).flash(pm, zoomed(1, 130, 130));  // strength 0.5: 0.08 at the ring's edge
  // The pixel's centre is at 52.5, short of the 53.1 where the flash begins. The last check, at
  // 63.5, lies just past its end at 63.
  EXPECT_EQ(pm.at(130 + 52, 130), 0u);
  // At 55.5 the flash has run 1.9 of its 9.4 units of fade, which leaves about 0.80 of the peak,
  // an alpha near 16.
  EXPECT_NEAR(alpha_of(pm.at(130 + 55, 130)), 255 * 0.08 * (1 - (55.5 / 63 - 53.6 / 63) / (1 - 53.6 / 63)), 1.5);
  EXPECT_EQ(pm.at(130 + 63, 130), 0u);
}

TEST(Lightning, OneStreakPaintsItsBoltAndEndSpot) {
  Pixmap pm = *Pixmap::make(200, 200);
  lightning::Streaks s = far_streaks(1, 1);
  s.streaks[0].points = {{-30, 0}, {30, 0}};
  s.streaks[0].end = {30, 0};
  // The extra half pixel puts the bolt on the centre line of pixel row 100, so the thin core is
  // not split between two rows.
  s.draw(pm, zoomed(1, 100, 100.5));
  // The white-hot core along the bolt, the end spot at its end.
  EXPECT_GT(alpha_of(pm.at(100, 100)), 200);
  EXPECT_GT(green_of(pm.at(100, 100)), red_of(pm.at(100, 100)));
  // Ten pixels below the bolt is beyond the widest stroke, which reaches 3.5 to each side, and
  // below the core's glow.
  EXPECT_EQ(pm.at(100, 110), 0u);
  EXPECT_GT(alpha_of(pm.at(133, 100)), 0);
}

TEST(Lightning, DrawingZoomsByItsScaleTimesTheRenderersScale) {
  const auto drawing = Drawing::lightning(2.0, 1, 1);
  ASSERT_TRUE(drawing);
  Pixmap a = *Pixmap::make(150, 150), b = *Pixmap::make(150, 150);
  // A scale of 2 times the renderer's 0.5 is a zoom of 1, so this must match the streaks drawn
  // directly at 1. The last check rules out that both came out blank.
  Drawing{2, drawing->kind}.draw(a, 0.5, {75, 75});
  drawing->kind.lightning()->streaks.draw(b, zoomed(1, 75, 75));
  EXPECT_EQ(differing(a, b), 0u);
  EXPECT_GT(differing(a, *Pixmap::make(150, 150)), 0u);
}

TEST(Spot, OpacityIsClampedAndNothingIsDrawnAtZero) {
  const auto spot_at = [](double opacity, double r) {
    Pixmap pm = *Pixmap::make(40, 40);
    lightning::spot(pm, zoomed(1, 20, 20), 0, 0, r, opacity);
    return pm;
  };
  const Pixmap empty = *Pixmap::make(40, 40);
  EXPECT_EQ(differing(spot_at(3, 10), spot_at(1, 10)), 0u);
  EXPECT_GT(differing(spot_at(1, 10), empty), 0u);
  // The pixel's centre lies 0.707 pixels from the spot's.
  EXPECT_NEAR(alpha_of(spot_at(1, 10).at(20, 20)), 255 * (1 - 0.0707), 1.5);
  // NaN belongs with the values that draw nothing, so a bad opacity cannot reach the pixels.
  for (double opacity : {0.0, -1.0, std::nan("")}) EXPECT_EQ(differing(spot_at(opacity, 10), empty), 0u);
  for (double r : {0.0, -4.0}) EXPECT_EQ(differing(spot_at(1, r), empty), 0u);
}

// The window's worn drawings at renderer scale 0.5, as the face renderer
// gives them a layer of their own.
TEST(WornDrawingsGolden, ShutterAndLightning) {
  // Progress 0.25 gives x = 0.525 and an `open` of about 0.54, so the blades stand half way and
  // their shadows and highlights are drawn.
  const Opening closing{0, 0.25, 0, false, 0, 0, 0, false};
  // ULTRA fully open at level 1 gives strength 1 and size 1. Without sound or level, layer 8 would
  // stay empty and the size check below would stop the test.
  const Opening striking{0, 0, 1, false, 1, 0, 2.0, true};
  const struct {
    const char* name;
    Opening opening;
    std::size_t layer;
  } cases[] = {{"shutter.png", closing, 9}, {"lightning.png", striking, 8}};
  for (const auto& c : cases) {
    const art::Layer layer = scaled_layers(c.opening, true)[c.layer];
    ASSERT_EQ(layer.drawings.size(), 1u) << c.name;
    const double s = 0.5;
    // The box is widened outward to whole pixels, and the fraction cut off returns in the anchor
    // passed to `draw`. At half scale it is 98.8 pixels wide, so the pixmap gets 99 or 100
    // depending on that fraction.
    const double left = std::floor((layer.at.x + layer.bounds.left) * s);
    const double top = std::floor((layer.at.y + layer.bounds.top) * s);
    const auto w = static_cast<std::uint32_t>(std::ceil((layer.at.x + layer.bounds.right) * s) - left);
    const auto h = static_cast<std::uint32_t>(std::ceil((layer.at.y + layer.bounds.bottom) * s) - top);
    Pixmap pm = *Pixmap::make(w, h);
    layer.drawings[0].draw(pm, s, {layer.at.x * s - left, layer.at.y * s - top});
    testing::expect_golden_png(c.name, pm);
  }
}

}  // namespace
}  // namespace zl58_panel::ultra::drawn
