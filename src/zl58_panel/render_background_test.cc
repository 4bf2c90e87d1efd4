#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/raster/pixmap_testing.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/render.h"
#include "zl58_panel/render_testing.h"

namespace zl58_panel::render {
namespace {

using platform::raster::pixel;
using platform::raster::testing::filled;

TEST(FaceWear, ThePrintFadesWithTheFacesDistanceFromItsMean) {
  const std::array<float, 3> mean{100, 100, 100};
  struct Case {
    std::uint8_t red_under;  // the background's red; green and blue sit on the mean
    float factor;            // what the print keeps
  };
  // d = |red - 100| / 765: up to 0.04 the print keeps 94 %, from
  // 0.04 + 0.4 / 3 on 56.4 %, linear between.
  const Case cases[] = {
      {100, 0.94f},                                             // d = 0
      {130, 0.94f},                                             // d = 0.0392
      {70, 0.94f},                                              // below the mean alike
      {176, (1.0f - 3.0f * (76.0f / 765.0f - 0.04f)) * 0.94f},  // d = 0.0993
      {233, 0.564f},                                            // d = 0.1739
      {255, 0.564f},
  };
  for (const Case& c : cases) {
    Pixmap print = filled(2, 1, pixel(200, 100, 40, 255));
    print.set(1, 0, 0);  // transparent pixels stay as they are
    const Pixmap background = filled(2, 1, pixel(c.red_under, 100, 100, 255));
    wear(print, background, mean);
    const auto kept = [&](int byte) { return static_cast<std::uint8_t>(std::round(byte * c.factor)); };
    EXPECT_EQ(print.at(0, 0), pixel(kept(200), kept(100), kept(40), kept(255))) << int{c.red_under};
    EXPECT_EQ(print.at(1, 0), 0u);
  }
}

TEST(FaceWear, APixelThatWouldOutgrowItsAlphaIsKept) {
  // Far from the mean the print keeps 56.4 %: colour 3 over alpha 3 gives 2
  // over 2 and is stored; 5 over 4 would give 3 over 2 and is left alone.
  Pixmap print = filled(1, 1, pixel(3, 0, 0, 3));
  wear(print, filled(1, 1, pixel(255, 255, 255, 255)), {0, 0, 0});
  EXPECT_EQ(print.at(0, 0), pixel(2, 0, 0, 2));
  Pixmap odd = filled(1, 1, pixel(5, 0, 0, 4));  // not premultiplied: left alone
  wear(odd, filled(1, 1, pixel(255, 255, 255, 255)), {0, 0, 0});
  EXPECT_EQ(odd.at(0, 0), pixel(5, 0, 0, 4));
}

TEST(FaceTint, ColoursScaleButNeverPassAlpha) {
  Pixmap picture = filled(1, 1, pixel(100, 50, 21, 120));
  tint(picture, {2.0f, 0.5f, 1.5f});
  EXPECT_EQ(picture.at(0, 0), pixel(120, 25, 32, 120));  // 200 capped; 31.5 rounds up
}

TEST(FaceTint, MeanColourOfEveryPixel) {
  Pixmap picture = filled(2, 1, pixel(10, 20, 30, 255));
  picture.set(1, 0, pixel(11, 0, 255, 255));
  const std::array<float, 3> mean = mean_colour(picture);
  EXPECT_FLOAT_EQ(mean[0], 10.5f);
  EXPECT_FLOAT_EQ(mean[1], 10.0f);
  EXPECT_FLOAT_EQ(mean[2], 142.5f);
}

// A look over the official layout with other screws.
look::Look with_screws(std::string id, std::vector<Point> screws) {
  look::Look look = look::Look::built_in(std::move(id), "SCREWS", skin::Skin::Worn);
  arrangement::Arrangement layout = *look.arrangement;
  layout.screws = std::move(screws);
  look.arrangement = std::make_shared<const arrangement::Arrangement>(std::move(layout));
  return look;
}

// The background's pixels around a place (scan units).
Pixmap around(const Renderer& r, Point scan_place) {
  const Point at = drawing_pixel(scan_place);
  const auto x = static_cast<std::int32_t>(at.x * r.scale()) - 10;
  const auto y = static_cast<std::int32_t>(at.y * r.scale()) - 10;
  return *r.background().cut(x, y, 20, 20);
}

TEST(FaceBackground, TheFifthScrewTurnsLikeTheFirst) {
  const std::vector<Point> official = arrangement::Arrangement::official()->screws;
  ASSERT_EQ(official.size(), 4u);
  const Point p = official[0], q = official[1], u = official[2], v = official[3];
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  r.set_look(with_screws("test.one", {p}));
  const Pixmap alone = around(r, p);
  r.set_look(with_screws("test.fifth", {q, u, v, q, p}));
  EXPECT_TRUE(testing::same_pixels(around(r, p), alone));
  r.set_look(with_screws("test.second", {q, p}));
  EXPECT_FALSE(testing::same_pixels(around(r, p), alone));
}

std::shared_ptr<const wrenfold_skin_pack::svg::Drawing> red_drawing() {
  auto drawing = wrenfold_skin_pack::svg::parse_at(
      wrenfold_skin_pack::testing::drawing("<rect width=\"100\" height=\"100\" fill=\"#ff0000\"/>"),
      wrenfold_skin_pack::Limits{}, std::nullopt);
  EXPECT_TRUE(drawing.has_value()) << drawing.error();
  return *drawing;
}

TEST(FaceBackground, APacksFaceDrawingLiesBetweenTheDrawnHalves) {
  look::Look look = look::Look::built_in("test.red", "RED", skin::Skin::Drawn);
  look.art = red_drawing();
  Renderer plain = Renderer::with_skin(skin::Skin::Drawn, 0.25, 1.0);
  Renderer red = Renderer::with_skin(skin::Skin::Drawn, 0.25, 1.0);
  red.set_look(look);
  // Over the panel and even the margin beneath it, the drawing shows.
  const std::uint32_t pure_red = pixel(255, 0, 0, 255);
  EXPECT_EQ(red.background().at(0, 0), pure_red);
  EXPECT_EQ(red.background().at(200, 620), pure_red);
  EXPECT_NE(plain.background().at(200, 620), pure_red);
  // The printed parts go over it: a screw's middle is the screw's.
  const Point screw = drawing_pixel(arrangement::Arrangement::official()->screws[0]);
  const auto sx = static_cast<std::uint32_t>(screw.x * 0.25), sy = static_cast<std::uint32_t>(screw.y * 0.25);
  EXPECT_EQ(red.background().at(sx, sy), plain.background().at(sx, sy));
  EXPECT_NE(red.background().at(sx, sy), pure_red);
  EXPECT_TRUE(testing::same_pixels(red.frame(), red.background()));
}

TEST(FaceBackground, AWornPacksFaceDrawingGoesUnderThePrint) {
  look::Look look = look::Look::built_in("test.red", "RED", skin::Skin::Worn);
  look.art = red_drawing();
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  r.set_look(look);
  // Multiplied by grime and print, then shaded: still reddish, never pure.
  const std::uint32_t p = r.background().at(200, 300);
  EXPECT_GT(platform::raster::red_of(p), 150);
  EXPECT_LT(platform::raster::green_of(p), 30);
}

TEST(FaceBackground, AFaceTintColoursTheWornFace) {
  look::Look look = look::Look::built_in("test.tint", "TINT", skin::Skin::Worn);
  look.face_tint = std::array{1.0f, 0.2f, 0.2f};
  Renderer plain = Renderer::with_skin(skin::Skin::Worn, 0.1, 1.0);
  Renderer tinted = Renderer::with_skin(skin::Skin::Worn, 0.1, 1.0);
  tinted.set_look(look);
  const std::uint32_t a = plain.background().at(30, 100), b = tinted.background().at(30, 100);
  EXPECT_LT(platform::raster::green_of(b), platform::raster::green_of(a) / 2);
  EXPECT_NEAR(platform::raster::red_of(b), platform::raster::red_of(a), 3);
}

// The print drawn in pieces is its one document drawn, byte for byte, at
// the editor's scales: with the official face's masked sections, a masked
// section cut by the canvas's left and top edges, one past its right and
// bottom edges and one wholly outside it.
TEST(FacePrint, PiecesDrawTheOneDocumentsPixels) {
  arrangement::Arrangement layout = *arrangement::Arrangement::official();
  const auto fine_at = [](Point at) {
    controls::Control c = controls::TABLE[1];  // VCO 1's FINE knob
    c.centre = at;
    return c;
  };
  const double bottom = 25.0 + layout.height / PIXELS_PER_UNIT;
  layout.controls.push_back(fine_at({260.0, 60.0}));
  layout.sections.push_back({190.0, 20.0, 260.0, 120.0});
  layout.controls.push_back(fine_at({960.0, bottom - 30.0}));
  layout.sections.push_back({960.0, bottom - 60.0, 1010.0, bottom + 10.0});
  layout.controls.push_back(fine_at({-300.0, -250.0}));
  layout.sections.push_back({-400.0, -300.0, -300.0, -200.0});
  const platform::svg::Options options = art::fonts().options();
  for (const double s : {0.25, 0.5, 0.75, 1.0, 1.37}) {
    SCOPED_TRACE(s);
    const auto w = static_cast<std::uint32_t>(std::ceil(3002 * s));
    const auto h = static_cast<std::uint32_t>(std::ceil(layout.height * s));
    for (const art::Lettering lettering : {art::Lettering{1.0, 1.0}, art::Lettering{1.3, 1.25}}) {
      const std::vector<art::PrintPiece> pieces = art::printed_pieces(layout, lettering);
      ASSERT_GE(std::count_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.masked.has_value(); }),
                5);
      Pixmap whole = *Pixmap::make(w, h), pieced = *Pixmap::make(w, h);
      materials::svg_over(options, whole, art::printed_in(layout, lettering), s);
      print_over(options, pieced, pieces, s);
      std::size_t differ = 0, inked = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          differ += whole.at(x, y) != pieced.at(x, y);
          inked += whole.at(x, y) != 0;
        }
      }
      EXPECT_EQ(differ, 0u);
      EXPECT_GT(inked, 0u);
      // The sections at the canvas's edges are drawn.
      EXPECT_NE(whole.at(static_cast<std::uint32_t>(std::round((260.0 - 199.0) * PIXELS_PER_UNIT * s)),
                         static_cast<std::uint32_t>(std::round((100.0 - 25.0) * PIXELS_PER_UNIT * s))),
                0u);
    }
  }
}

// A lettering change draws only the print and what lies over it again, on
// the face kept from before: back at the first lettering, and through a
// change of scale and of the macros, every byte is as first drawn.
TEST(FaceBackground, ALetteringChangeRedrawsTheWornFaceExactly) {
  const auto same = [](const Pixmap& a, const Pixmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
      if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
    }
    return true;
  };
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  auto first = r.background().clone();
  ASSERT_TRUE(first);
  r.set_lettering({1.3, 1.25});
  auto grown = r.background().clone();
  ASSERT_TRUE(grown);
  EXPECT_FALSE(same(*first, *grown)) << "the print grew";
  r.set_lettering({1.0, 1.0});
  EXPECT_TRUE(same(*first, r.background()));
  EXPECT_TRUE(same(*first, r.frame()));

  r.rescale(0.3, 1.0);
  r.set_lettering({1.3, 1.25});
  r.rescale(0.25, 1.0);
  EXPECT_TRUE(same(*grown, r.background())) << "the kept face goes with its scale";

  Scene with_macros;
  with_macros.macros = std::array{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  r.render(with_macros);
  r.set_lettering({1.0, 1.0});
  Renderer fresh = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  fresh.render(with_macros);
  EXPECT_TRUE(same(fresh.background(), r.background())) << "the kept face goes with its layout";
}

}  // namespace
}  // namespace zl58_panel::render
