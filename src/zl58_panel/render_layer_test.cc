/*
 * Draws single hand-built layers through render_layer and checks the returned raster: its place,
 * size and chosen pixels. The renderer keeps its picture cache, overlay cache and clock from one
 * call to the next, so each test makes its own renderer, and the order of the calls within a test
 * matters. Counting cache entries and clock steps shows whether something was drawn anew or found.
 * place_picture is also called directly, to check the footprint of a turned picture without a
 * renderer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "zl58_panel/art/controls.h"
#include "zl58_panel/render.h"
#include "zl58_panel/render_testing.h"

namespace zl58_panel::render {
namespace {

using platform::raster::alpha_of;
using platform::raster::pixel;

// Holds nothing to draw yet; render_layer gives no pixmap for it until a test adds a body, sprite
// or overlay.
art::Layer layer_at(Point at, Box bounds) {
  art::Layer layer;
  layer.at = at;
  layer.bounds = bounds;
  return layer;
}

// Centred on the layer's anchor, unscaled and opaque. The size is in face pixels, so the picture
// is size times the renderer's scale.
art::Sprite knob(double angle, double size) {
  return art::Sprite{art::Part::KnobSmall, {0, 0}, {size, size}, angle, 1.0, 1.0};
}

TEST(FaceLayer, TheDeviceRectangleCoversTheBoundsInWholePixels) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 0.5, 1.0);
  art::Layer layer = layer_at({100, 50}, {-10.3, -5, 20, 7.1});
  layer.svg = "<rect x='-10.3' y='-5' width='30.3' height='12.1' fill='#ffffff'/>";
  const Renderer::Raster raster = r.render_layer(layer);
  ASSERT_TRUE(raster.pixmap);
  EXPECT_EQ(raster.x, 44);  // floor(89.7 × 0.5)
  EXPECT_EQ(raster.y, 22);  // floor(45 × 0.5)
  EXPECT_EQ(raster.pixmap->width(), 16u);  // ceil(60) - 44
  EXPECT_EQ(raster.pixmap->height(), 7u);  // ceil(28.55) - 22
  // The body is drawn in face pixels relative to the anchor: the pixmap's
  // inner pixels are white, the left column half covered.
  EXPECT_EQ(raster.pixmap->at(5, 3), pixel(255, 255, 255, 255));
  // The left edge lies at 89.7 × 0.5 = 44.85, so pixel 44 is covered for 0.15 of its width, and
  // 255 × 0.15 is about 38.
  EXPECT_NEAR(alpha_of(raster.pixmap->at(0, 3)), 38, 2);  // 0.15 of the pixel
}

TEST(FaceLayer, EmptyPartsGiveNoPixmapAndABareSpriteOne) {
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  const std::uint64_t clock = r.clock();
  EXPECT_FALSE(r.render_layer(layer_at({500, 500}, {-50, -50, 50, 50})).pixmap);
  // An empty layer returns before the clock moves, so the clock counts layers that were really
  // drawn.
  EXPECT_EQ(r.clock(), clock);

  art::Layer sprite = layer_at({500, 500}, {-50, -50, 50, 50});
  sprite.sprite = knob(0, 80);
  const Renderer::Raster raster = r.render_layer(sprite);
  ASSERT_TRUE(raster.pixmap);
  EXPECT_EQ(raster.pixmap->width(), 26u);  // 112 to 138
  EXPECT_EQ(r.clock(), clock + 1);
  // The anchor falls at 500 × 0.25 = 125, which is column 13 of a pixmap starting at 112: the
  // middle of the knob.
  EXPECT_GT(alpha_of(raster.pixmap->at(13, 13)), 200);
}

TEST(FaceLayer, TextThatDoesNotParseGivesNoPixmap) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 0.25, 1.0);
  art::Layer layer = layer_at({500, 500}, {-50, -50, 50, 50});
  layer.svg = "<rect width='10' height='10'/>";
  // Shows that the body is good by itself, so the failure that follows comes from the unclosed
  // group in the closing body.
  EXPECT_TRUE(r.render_layer(layer).pixmap);
  layer.over = "<g>";
  EXPECT_FALSE(r.render_layer(layer).pixmap);
  // Cleared so that the next failure can come from the main body alone.
  layer.over.clear();
  layer.svg = "<rect";
  EXPECT_FALSE(r.render_layer(layer).pixmap);
}

TEST(FaceLayer, BareLayersGoWithoutTheSharedGradients) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 0.5, 1.0);
  art::Layer layer = layer_at({500, 500}, {-20, -20, 20, 20});
  layer.svg = "<rect x='-20' y='-20' width='40' height='40' fill='url(#top)'/>";
  const Renderer::Raster dressed = r.render_layer(layer);
  ASSERT_TRUE(dressed.pixmap);
  // The fill names a gradient that the body does not define, so an opaque pixel proves that the
  // surrounding document supplied it.
  EXPECT_EQ(alpha_of(dressed.pixmap->at(10, 10)), 255);
  layer.bare = true;
  const Renderer::Raster bare = r.render_layer(layer);
  ASSERT_TRUE(bare.pixmap);
  EXPECT_EQ(alpha_of(bare.pixmap->at(10, 10)), 0);  // an unknown paint server paints nothing
}

TEST(FaceLayer, PlacedPicturesAreFoundByExactGeometry) {
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  art::Layer layer = layer_at({600, 600}, {-60, -60, 60, 60});
  layer.sprite = knob(30, 100);
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  ASSERT_EQ(r.placed().size(), 1u);
  const PlacedKey key = r.placed()[0].key;
  // 100 × 0.25 gives a picture of 25 pixels. The layer starts at 540 × 0.25 = 135 and the anchor
  // lies at 150, hence 15; the canvas is 120 × 0.25 = 30 wide.
  EXPECT_EQ(key.size, (std::array<std::uint32_t, 2>{25, 25}));
  EXPECT_EQ(key.at, (std::array{15.0, 15.0}));
  EXPECT_EQ(key.canvas, (std::array<std::uint32_t, 2>{30, 30}));

  // The same value again: found, and stamped with the new clock.
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  ASSERT_EQ(r.placed().size(), 1u);
  EXPECT_EQ(r.placed()[0].stamp, r.clock());

  // A new angle adds an entry; so does the same angle a hair away.
  layer.sprite->angle = 31;
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  // The step is taken in float because the key stores a float; a neighbouring double would round
  // back to 31 and find the old entry.
  layer.sprite->angle = std::nextafter(31.0f, 32.0f);
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  EXPECT_EQ(r.placed().size(), 3u);
}

TEST(FaceLayer, ThePlacedCacheDropsTheLeastRecentlyUsedPast32MiB) {
  // Each picture is 2000 pixels square (about 16 MB): two fit, a third does not.
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.5, 1.0);
  const auto at_angle = [](double angle) {
    art::Layer layer = layer_at({2000, 2000}, {-2010, -2010, 2010, 2010});
    layer.sprite = knob(angle, 4000);
    return layer;
  };
  ASSERT_TRUE(r.render_layer(at_angle(0)).pixmap);
  ASSERT_TRUE(r.render_layer(at_angle(90)).pixmap);
  // Drawing it again renews its stamp, which leaves the 90 degree picture as the oldest when the
  // third one needs room.
  ASSERT_TRUE(r.render_layer(at_angle(0)).pixmap);  // the first is used again
  ASSERT_EQ(r.placed().size(), 2u);
  ASSERT_TRUE(r.render_layer(at_angle(180)).pixmap);
  std::vector<float> angles;
  std::uint64_t bytes = 0;
  for (const Placed& p : r.placed()) {
    angles.push_back(p.key.angle);
    bytes += std::uint64_t{p.pixmap.width()} * p.pixmap.height() * 4;
  }
  // Dropping an entry moves the last one into its place, so the cache's order is not part of the
  // check.
  std::sort(angles.begin(), angles.end());
  EXPECT_EQ(angles, (std::vector{0.0f, 180.0f}));
  EXPECT_LE(bytes, PLACED_BYTES);
}

TEST(FaceLayer, ATurnedPictureCoversItsCornersWithAPixelToSpare) {
  auto picture = Pixmap::make(10, 10);
  ASSERT_TRUE(picture);
  picture->fill(platform::raster::WHITE);
  // Turned by 45 degrees its corners reach 5√2 = 7.07 from the centre.
  auto placed = place_picture(*picture, 45, 1, {50, 50}, 100, 100);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->second, (std::array<std::int32_t, 2>{41, 41}));  // floor(42.93) - 1
  EXPECT_EQ(placed->first.width(), 18u);                             // ceil(57.07) + 1 - 41
  EXPECT_EQ(placed->first.height(), 18u);
  // The centre at 50 lies at 50 - 41 = 9 in the cut pixmap. The diamond leaves the corner pixel
  // clear.
  EXPECT_EQ(placed->first.at(9, 9), pixel(255, 255, 255, 255));
  EXPECT_EQ(placed->first.at(0, 0), 0u);
  // Cut at the canvas on every side.
  auto edge = place_picture(*picture, 45, 1, {2, 97}, 100, 100);
  ASSERT_TRUE(edge);
  // Across, 2 - 7.07 is below zero and is cut to 0. Down, floor(89.93) - 1 = 88, and the canvas
  // ends at 100, which leaves 12 rows.
  EXPECT_EQ(edge->second, (std::array<std::int32_t, 2>{0, 88}));
  EXPECT_EQ(edge->first.width(), 11u);  // to ceil(9.07) + 1
  EXPECT_EQ(edge->first.height(), 12u);
  // The sprite's own scale widens the footprint too.
  auto doubled = place_picture(*picture, 0, 2, {50, 50}, 100, 100);
  ASSERT_TRUE(doubled);
  // Doubled, the picture reaches 10 from its centre: 40 - 1 = 39 to 60 + 1 = 61, which is 22 wide.
  EXPECT_EQ(doubled->second, (std::array<std::int32_t, 2>{39, 39}));
  EXPECT_EQ(doubled->first.width(), 22u);
  // Wholly outside: nothing.
  EXPECT_FALSE(place_picture(*picture, 45, 1, {-30, 50}, 100, 100));
}

TEST(FaceLayer, OverlaysAreCachedCutToTheirPixels) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 0.5, 1.0);
  art::Layer layer = layer_at({400, 400}, {-40, -40, 40, 40});
  layer.overlays = {{"<rect x='-10' y='-6' width='20' height='12' fill='#808080'/>", art::Blend::Normal},
                    {"<g/>", art::Blend::Normal}};
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  ASSERT_EQ(r.fixed().size(), 2u);
  const FixedOverlay& cut = r.fixed()[0];
  // The anchor is at pixel 20 of the 40 pixel canvas. The rectangle starts 10 × 0.5 = 5 to its
  // left and 6 × 0.5 = 3 above, so at 15 and 17.
  EXPECT_EQ(cut.offset, (std::array<std::int32_t, 2>{15, 17}));
  EXPECT_EQ(cut.pixmap.width(), 10u);
  EXPECT_EQ(cut.pixmap.height(), 6u);
  // A fully transparent drawing is kept whole at (0, 0).
  const FixedOverlay& clear = r.fixed()[1];
  EXPECT_EQ(clear.offset, (std::array<std::int32_t, 2>{0, 0}));
  EXPECT_EQ(clear.pixmap.width(), 40u);
  EXPECT_EQ(clear.pixmap.height(), 40u);

  // Drawn again in the same place: found.
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  EXPECT_EQ(r.fixed().size(), 2u);
  // Moved by one device pixel: both drawn and cached again.
  layer.at.x += 2;
  ASSERT_TRUE(r.render_layer(layer).pixmap);
  EXPECT_EQ(r.fixed().size(), 4u);
}

TEST(FaceLayer, OverlaysBlendByTheirMode) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 1.0, 1.0);
  // Blend is not part of the overlay's key, so the later calls reuse the pixmap cached by the
  // first and differ just in how it is put down.
  const auto blended = [&](art::Blend blend) {
    art::Layer layer = layer_at({100, 100}, {-4, -4, 4, 4});
    layer.svg = "<rect x='-4' y='-4' width='8' height='8' fill='#c04000'/>";
    layer.overlays = {{"<rect x='-4' y='-4' width='8' height='8' fill='#808080'/>", blend}};
    return r.render_layer(layer).pixmap->at(4, 4);
  };
  EXPECT_EQ(blended(art::Blend::Normal), pixel(128, 128, 128, 255));
  // 192 × 128 / 255 is 96 and 64 × 128 / 255 is 32, both rounded.
  EXPECT_EQ(blended(art::Blend::Multiply), pixel(96, 32, 0, 255));
  // Colour dodge: the dark channel 0 stays 0, the others brighten.
  const std::uint32_t dodged = blended(art::Blend::ColorDodge);
  EXPECT_EQ(platform::raster::blue_of(dodged), 0);
  // 192 × 255 / 127 is about 385, which is held at 255.
  EXPECT_EQ(platform::raster::red_of(dodged), 255);
  EXPECT_EQ(platform::raster::green_of(dodged), 129);  // 64 × 255 / 127, rounded
}

TEST(FaceLayer, AnOverlayThatDoesNotParseLosesTheLayer) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 0.5, 1.0);
  art::Layer layer = layer_at({100, 100}, {-4, -4, 4, 4});
  layer.svg = "<rect width='4' height='4'/>";
  layer.overlays = {{"<rect", art::Blend::Normal}};
  EXPECT_FALSE(r.render_layer(layer).pixmap);
  // The failed overlay is not cached, so no blank entry could be found in its place later.
  EXPECT_TRUE(r.fixed().empty());
}

}  // namespace
}  // namespace zl58_panel::render
