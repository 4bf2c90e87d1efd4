/*
 * Pixel tests of drawing SVG bodies over a pixmap: how units map to pixels, how colours blend with
 * what is there, that unparsable text leaves the target alone, and that text finds a face to print
 * in. Expected colours are exact, except for text, where inked pixels are merely counted.
 */
#include "zl58_panel/materials.h"

#include <gtest/gtest.h>

#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::materials {
namespace {

using platform::raster::alpha_of;
using platform::raster::pixel;
using platform::raster::Pixmap;

platform::svg::Options options() { return art::fonts().options(); }

TEST(SvgOver, BodyUnitsScaleToThePixmap) {
  Pixmap pm = *Pixmap::make(300, 200);
  // The view box is 200 by 133.333 units: a rectangle of that size fills it.
  svg_over(options(), pm, "<rect width='200' height='133.333' fill='#fff'/><rect x='100' y='50' width='2' height='2' fill='#000'/>", 1.5);
  EXPECT_EQ(pm.at(0, 0), pixel(255, 255, 255, 255));
  EXPECT_EQ(pm.at(299, 199), pixel(255, 255, 255, 255));
  EXPECT_EQ(pm.at(150, 75), pixel(0, 0, 0, 255));  // (100, 50) units
  // Two units at 1.5 are three pixels, columns 150 to 152 and rows 75 to 77, so (153, 78) is the
  // first white one on the diagonal.
  EXPECT_EQ(pm.at(152, 77), pixel(0, 0, 0, 255));
  EXPECT_EQ(pm.at(153, 78), pixel(255, 255, 255, 255));
}

TEST(SvgOver, DrawsOverWhatThePixmapHolds) {
  Pixmap pm = *Pixmap::make(10, 10);
  pm.fill(platform::raster::Color::from_rgba8(0, 0, 255));
  svg_over(options(), pm, "<rect width='5' height='10' fill='#f00' fill-opacity='0.5'/>", 1);
  // Half opacity rounds to 128 of 255, which leaves 127 for the blue beneath.
  EXPECT_EQ(pm.at(0, 0), pixel(128, 0, 127, 255));
  EXPECT_EQ(pm.at(9, 0), pixel(0, 0, 255, 255));
}

TEST(SvgOver, MalformedBodyChangesNothing) {
  Pixmap pm = *Pixmap::make(20, 20);
  // A translucent colour with unequal channels lets a change in alpha or in a single channel show.
  pm.fill(platform::raster::Color::from_rgba8(10, 20, 30, 200));
  const Pixmap before = *pm.clone();
  // In turn: a tag left open, an element left open, an attribute given twice, and a body that
  // closes the root itself and puts another element after it.
  for (const char* body : {"<rect width='20' height='20'", "<g><rect width='20' height='20'/>", "<rect width='1' a='1' a='2'/>",
                           "<rect width='20' height='20'/></svg><x/>"}) {
    svg_over(options(), pm, body, 1);
    for (std::uint32_t y = 0; y < 20; ++y)
      for (std::uint32_t x = 0; x < 20; ++x) ASSERT_EQ(pm.at(x, y), before.at(x, y)) << body;
  }
}

TEST(SvgOver, TextPrintsInTheSharedFaces) {
  Pixmap pm = *Pixmap::make(200, 60);
  svg_over(options(), pm, "<text x='10' y='40' font-size='30'>LFO</text>", 1);
  int inked = 0;
  // The pixmap starts transparent, so a pixel with alpha was inked by the text; with no usable
  // face the count would stay at 0.
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) inked += alpha_of(pm.at(x, y)) > 0;
  EXPECT_GT(inked, 200);
}

}  // namespace
}  // namespace zl58_panel::materials
