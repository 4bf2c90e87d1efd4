/*
 * Drives StripRenderer through its public calls and checks whether a frame is redrawn, which
 * pixels it reports as damaged, and what ends up in the pixmap. The drawn look is tested mostly on
 * the SVG elements that drawn_body gives, found by their text and by their neighbours in drawing
 * order. The worn look is tested through its stepped liquid and by comparing pixmaps. Renderers
 * are made inside the tests that use them, so no renderer state passes from one test to the next.
 */
#include "zl58_panel/strip/renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/svg_testing.h"

namespace zl58_panel::strip {
namespace {

using platform::raster::Pixmap;
using svg::testing::Element;
using namespace std::chrono_literals;

// Scale of most renderers here; near() converts units to pixels with it, so near() fits only
// pixmaps rendered at this scale.
constexpr double S = 0.25;

// The last two numbers are the right and bottom edges, as in worn::pixels; they equal the width
// and height because the rectangle starts at 0.
worn::PixelRect whole(const Pixmap& p) {
  return {0, 0, static_cast<std::int32_t>(p.width()), static_cast<std::int32_t>(p.height())};
}

TEST(StripRenderer, TheDrawnLookRedrawsOnlyAChangedScene) {
  StripRenderer r(S);
  // The strip is 3002 by 624 units, so a scale of 0.25 gives 750.5 by 156, and the width is
  // rounded up.
  EXPECT_EQ(r.pixmap().width(), 751u);
  EXPECT_EQ(r.pixmap().height(), 156u);
  EXPECT_FALSE(r.worn());
  StripScene scene;
  EXPECT_TRUE(r.render_at(scene, {}));
  EXPECT_EQ(r.damage(), whole(r.pixmap()));
  EXPECT_FALSE(r.render_at(scene, {}));
  EXPECT_FALSE(r.damage());
  scene.entropy = 0.5;
  EXPECT_TRUE(r.render_at(scene, {}));
  EXPECT_EQ(r.damage(), whole(r.pixmap()));
}

TEST(StripRenderer, EachNewSettingRedrawsTheWholeFrame) {
  // Differs from the drawn look in nothing but its id, which must be enough to count as a new
  // look. The cases hold it by reference, so it has to outlive them.
  look::Look other = look::Look::drawn();
  other.id = "maker.other";
  // The set call moves a setting away from its starting value, while same writes the starting
  // value again. A null same skips the unchanged check.
  struct Case {
    const char* what;
    std::function<void(StripRenderer&)> set, same;
  };
  const Case cases[] = {
      {"compact", [](StripRenderer& r) { r.set_compact(true); }, [](StripRenderer& r) { r.set_compact(false); }},
      {"print factor", [](StripRenderer& r) { r.set_print(1.3); }, nullptr},
      {"skin", [](StripRenderer& r) { r.set_skin(true); }, [](StripRenderer& r) { r.set_skin(false); }},
      {"look", [&other](StripRenderer& r) { r.set_look(other); },
       [](StripRenderer& r) { r.set_look(look::Look::drawn()); }},
      {"scale", [](StripRenderer& r) { r.rescale(0.3); }, [](StripRenderer& r) { r.rescale(S); }},
  };
  const StripScene scene;
  for (const Case& c : cases) {
    // A new renderer for each case keeps an earlier setting from causing the redraw, and the first
    // render uses up the full draw that a new renderer owes.
    StripRenderer r(S);
    ASSERT_TRUE(r.render_at(scene, {}));
    if (c.same) {
      c.same(r);
      EXPECT_FALSE(r.render_at(scene, {})) << c.what << ": unchanged";
    }
    c.set(r);
    EXPECT_TRUE(r.render_at(scene, {})) << c.what;
    EXPECT_EQ(r.damage(), whole(r.pixmap())) << c.what;
  }
  StripRenderer r(S);
  r.rescale(0.3);
  // 900.6 by 187.2 before rounding, so both sides round up; rounding to the nearest would give a
  // height of 187.
  EXPECT_EQ(r.pixmap().width(), 901u);
  EXPECT_EQ(r.pixmap().height(), 188u);
}

TEST(StripRenderer, LayoutFollowsTheLookAndPrintFactor) {
  StripRenderer r(S);
  // The factor is stored while the drawn look is on and shows in the layout once the skin is set.
  r.set_print(1.4);
  EXPECT_EQ(r.layout(), Layout::standard()) << "the drawn look keeps the standard places";
  r.set_skin(true);
  EXPECT_EQ(r.layout(), Layout::at(1.4));
  ASSERT_TRUE(r.worn_strip());
  EXPECT_EQ(r.worn_strip()->layout, Layout::at(1.4));
  r.set_skin(false);
  EXPECT_EQ(r.layout(), Layout::standard());
  EXPECT_TRUE(r.worn_strip()) << "kept for the next time";
  // The worn look can come from set_skin or from the look itself, and the earlier factor of 1.4
  // holds either way.
  r.set_look(look::Look::worn());
  EXPECT_TRUE(r.worn());
  EXPECT_EQ(r.layout(), Layout::at(1.4));
}

// The elements of the drawn body.
std::vector<Element> body_of(const StripScene& scene, bool background = true) {
  // If the elements can't be read, the expectation fails and the caller gets an empty list.
  auto e = svg::testing::elements(drawn_body(art::fonts(), scene, 1, background));
  EXPECT_TRUE(e);
  return e ? *e : std::vector<Element>{};
}

// The index of the first text element with this content, or -1.
int text_at(const std::vector<Element>& body, const std::string& content, std::size_t from = 0) {
  for (std::size_t i = from; i < body.size(); ++i) {
    if (body[i].name == "text" && body[i].text == content) return static_cast<int>(i);
  }
  return -1;
}

// The readout box drawn right before the text at index i.
const Element& box_before(const std::vector<Element>& body, int i) { return body[static_cast<std::size_t>(i) - 1]; }

TEST(StripRenderer, ReadoutsOfTheDrawnLook) {
  StripScene scene;
  auto body = body_of(scene);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body[0].name, "rect");
  EXPECT_EQ(body[0].at("fill"), "#1d1b1a");
  EXPECT_NE(body_of(scene, false)[0].at("fill"), "#1d1b1a") << "strip art shows through";

  // ENTROPY at 0: "OFF" in an unlit box (the first readout drawn).
  int i = text_at(body, "OFF");
  // Above 0 rather than at least 0, because box_before reads the element at i - 1. The -1 of a
  // missing text fails here too.
  ASSERT_GT(i, 0);
  EXPECT_EQ(box_before(body, i).at("stroke"), "#4a4640");
  EXPECT_EQ(box_before(body, i).at("x"), "452");
  EXPECT_EQ(body[static_cast<std::size_t>(i)].at("fill"), "#8a909c");

  // 0.504 must show as 50 %, so the readout is in whole percent, and a value above 0 lights the
  // box.
  scene.entropy = 0.504;
  body = body_of(scene);
  i = text_at(body, "50 %");
  ASSERT_GT(i, 0);
  EXPECT_EQ(box_before(body, i).at("stroke"), "#f0a030");
  EXPECT_EQ(body[static_cast<std::size_t>(i)].at("fill"), "#ebe6d8");
  EXPECT_EQ(body[static_cast<std::size_t>(i)].at("x"), "512");

  scene.entropy = 0;
  // The typed text takes the place of OFF, but the box stays unlit because the value itself is
  // still 0.
  scene.typing = {{Slider::ENTROPY, "4"}};
  body = body_of(scene);
  i = text_at(body, "4");
  ASSERT_GT(i, 0);
  EXPECT_EQ(box_before(body, i).at("x"), "452");
  EXPECT_EQ(box_before(body, i).at("stroke"), "#4a4640");

  // The hovered value doubles its box's stroke.
  scene.typing.reset();
  scene.hover = StripTarget::on(StripTarget::Kind::VALUE, Slider::ENTROPY);
  body = body_of(scene);
  EXPECT_EQ(box_before(body, text_at(body, "OFF")).at("stroke-width"), "6");
}

TEST(StripRenderer, VoicesOfTheDrawnLook) {
  StripScene scene;
  scene.voicing = 1;
  // Eight voices put the knob at (8 - 2) * 0.125 = 0.75 of the track.
  scene.voices = 8;
  scene.typing = {{Slider::VOICES, "5"}};
  auto body = body_of(scene);
  // Starting at element 20 passes over a VOICES text earlier in the body.
  const int name = text_at(body, "VOICES", 20);
  ASSERT_GT(name, 0);
  // Name, track, filled track, knob at 0.75 of the track, typed text.
  const Element& knob = body[static_cast<std::size_t>(name) + 3];
  EXPECT_EQ(knob.name, "circle");
  EXPECT_EQ(knob.at("cx"), "382");
  EXPECT_EQ(knob.at("cy"), "404");
  EXPECT_EQ(body[static_cast<std::size_t>(name) + 4].text, "5");
  EXPECT_NE(body[static_cast<std::size_t>(name) - 1].at("opacity"), "0.45");

  // Inert: faded, and the typed text is not shown.
  scene.voicing = 0;
  scene.double_ = true;
  body = body_of(scene);
  const int faded = text_at(body, "VOICES", 20);
  ASSERT_GT(faded, 0);
  EXPECT_EQ(body[static_cast<std::size_t>(faded) - 1].name, "g");
  EXPECT_EQ(body[static_cast<std::size_t>(faded) - 1].at("opacity"), "0.45");
  EXPECT_EQ(body[static_cast<std::size_t>(faded) + 4].text, "8");
}

TEST(StripRenderer, TheStereoFieldAndTheLearnRing) {
  StripScene scene;
  scene.field = Field{Field::Kind::DOUBLE, {{0.5, false}, {0.9, false}}};
  scene.learning = StripControl::AUTO_GAIN;
  const auto body = body_of(scene);
  const int r = text_at(body, "R");
  ASSERT_GT(r, 0);
  // One pair, the first voice's, as rings on the centre line.
  std::vector<const Element*> after;
  for (std::size_t i = static_cast<std::size_t>(r) + 1; i < body.size(); ++i) after.push_back(&body[i]);
  // Everything after the R label counts: one line, two rings and the learn rectangle. A pair for
  // the second voice would make the list longer.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0]->name, "line");
  // A double voice is mirrored about the centre at 1417, with 685 units to a place of 1: 1417 -
  // 685 * 0.5 = 1074.5 and 1417 + 685 * 0.5 = 1759.5.
  EXPECT_EQ(after[0]->at("x1"), "1074.5");
  EXPECT_EQ(after[0]->at("x2"), "1759.5");
  for (int k : {1, 2}) {
    EXPECT_EQ(after[k]->name, "circle");
    EXPECT_EQ(after[k]->at("r"), "9");
    EXPECT_EQ(after[k]->at("fill"), "none");
    EXPECT_EQ(after[k]->at("cy"), "516");
  }
  EXPECT_EQ(after[3]->name, "rect");
  EXPECT_EQ((std::vector<std::string>{after[3]->at("x"), after[3]->at("y"), after[3]->at("width"),
                                      after[3]->at("height"), after[3]->at("stroke-dasharray")}),
            (std::vector<std::string>{"2246", "357", "710", "94", "23 13"}));

  // Lit pairs: at most three, on rows 20 apart.
  scene.field = Field{Field::Kind::DOUBLE, {{0.1, true}, {0.2, true}, {0.3, true}, {0.4, true}}};
  scene.learning.reset();
  std::vector<std::string> rows;
  for (const Element& e : body_of(scene)) {
    // Radius and opacity together pick one circle per row, so four lit voices must leave three
    // entries, centred on the row at 516.
    if (e.name == "circle" && e.at("r") == "10" && e.at("fill-opacity") == "0.75") rows.push_back(e.at("cy"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"496", "516", "536"}));
}

// Whether the pixel at the unit place is within `tolerance` of the colour.
bool near(const Pixmap& pm, double x, double y, int r, int g, int b, int tolerance) {
  // The casts cut down to the pixel holding the place: y 620 gives 155, the last of the 156 rows.
  // The place must lie inside the strip.
  const std::uint32_t p = pm.at(static_cast<std::uint32_t>(x * S), static_cast<std::uint32_t>(y * S));
  using namespace platform::raster;
  return std::abs(red_of(p) - r) <= tolerance && std::abs(green_of(p) - g) <= tolerance &&
         std::abs(blue_of(p) - b) <= tolerance;
}

TEST(StripRenderer, DrawnPixels) {
  StripRenderer r(S);
  StripScene scene;
  // Half drive leaves x 2500 on the filled part of the track and x 2680 on the empty part.
  scene.drive = 0.5;
  r.render_at(scene, {});
  EXPECT_TRUE(near(r.pixmap(), 1500, 620, 0x1d, 0x1b, 0x1a, 2));
  // DRIVE's filled track is amber; its empty end the edge colour.
  EXPECT_TRUE(near(r.pixmap(), 2500, 292, 0xf0, 0xa0, 0x30, 12));
  EXPECT_TRUE(near(r.pixmap(), 2680, 292, 0x4a, 0x46, 0x40, 12));
}

TEST(StripRenderer, TheWornLookStepsItsLiquidAFrameAtATime) {
  StripRenderer r(S);
  r.set_skin(true);
  StripScene scene;
  scene.field = Field{Field::Kind::SCATTER, {{-0.5, true}}};
  const worn::Instant t0{};
  EXPECT_TRUE(r.render_at(scene, t0));
  EXPECT_EQ(r.damage(), whole(r.pixmap()));
  ASSERT_TRUE(r.worn_strip());
  EXPECT_EQ(r.worn_strip()->liquid.drops.at(0), (worn::Drop{-0.5, 1, 1})) << "settled at once";
  EXPECT_FALSE(r.render_at(scene, t0 + 16ms));
  EXPECT_FALSE(r.damage());

  scene.field.voices[0].place = 0.5;
  // Copied before the render, which moves the renderer's own liquid.
  worn::Liquid expected = r.worn_strip()->liquid;
  // The gap is nearly 3 s, but Worn::step clamps it to 0.05 s, so a single step of that length
  // must give the same drops.
  expected.step(scene, 0.05);
  EXPECT_TRUE(r.render_at(scene, t0 + 3s));
  EXPECT_EQ(r.worn_strip()->liquid.drops, expected.drops);
  ASSERT_TRUE(r.damage());
  // The damage need not be the whole frame here, but it has to touch the glass window where the
  // drops move.
  EXPECT_TRUE(r.damage()->meets(worn::window_px(S)));
}

TEST(StripRenderer, TheCompactGripSurvivesRedrawing) {
  StripRenderer r(S);
  r.set_skin(true);
  r.set_compact(true);
  StripScene scene;
  r.render_at(scene, {});
  // A copy is needed because pixmap() refers to the buffer that later renders draw into.
  const Pixmap first = *r.pixmap().clone();
  // A change under the grip: the gear button's hover.
  scene.bar.hover = presets::BarTarget::GEAR;
  ASSERT_TRUE(r.render_at(scene, {}));
  scene.bar.hover.reset();
  ASSERT_TRUE(r.render_at(scene, {}));
  // The scene is back in its first state, so the pixels must be too. A grip painted a second time
  // over its own old pixels would show up here.
  for (std::uint32_t y = 0; y < first.height(); ++y) {
    for (std::uint32_t x = 0; x < first.width(); ++x) ASSERT_EQ(first.at(x, y), r.pixmap().at(x, y)) << x << ", " << y;
  }
}

// A worn strip drawn ahead, on another thread, then moved to the one that
// draws its frames: its first frame is the very frame of a strip that drew
// everything then, at each lettering and with the grip or without.
TEST(StripRenderer, AStripPreparedAheadDrawsTheSameFirstFrame) {
  StripScene scene;
  scene.field = Field{Field::Kind::SCATTER, {{-0.5, true}, {0.25, true}}};
  scene.bar.hover = presets::BarTarget::GEAR;
  const auto made = [](double print, bool compact) {
    StripRenderer r(S);
    r.set_skin(true);
    r.set_print(print);
    r.set_compact(compact);
    return r;
  };
  for (const double print : {1.0, 1.3}) {
    for (const bool compact : {false, true}) {
      std::optional<StripRenderer> ahead;
      // The optional lets the renderer be built inside the thread. Joining at once means the two
      // threads never use it at the same time, so this covers the handover and not concurrent use.
      std::thread([&] {
        ahead.emplace(made(print, compact));
        ahead->prepare();
      }).join();
      StripRenderer plain = made(print, compact);
      ASSERT_TRUE(ahead->render_at(scene, {}));
      ASSERT_TRUE(plain.render_at(scene, {}));
      EXPECT_EQ(ahead->damage(), plain.damage());
      const Pixmap& a = ahead->pixmap();
      const Pixmap& b = plain.pixmap();
      ASSERT_EQ(a.width(), b.width());
      ASSERT_EQ(a.height(), b.height());
      // Counted rather than asserted pixel by pixel, so a failure tells how much of the frame
      // differs.
      std::size_t differing = 0;
      for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) differing += a.at(x, y) != b.at(x, y);
      }
      EXPECT_EQ(differing, 0u) << "print " << print << (compact ? ", compact" : "");
    }
  }
}

}  // namespace
}  // namespace zl58_panel::strip
