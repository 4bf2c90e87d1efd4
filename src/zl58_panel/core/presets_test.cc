/*
 * Checks the preset bar's geometry, its drawing and the text field's editing. The drawing tests
 * render a scene or single glyphs to SVG, parse that back into elements and look these up by
 * position, path start or order, so they pin exact coordinates and colours. Within a test the
 * scene is changed step by step, and later checks build on the state left by earlier ones.
 */
#include "zl58_panel/core/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/svg.h"
#include "zl58_panel/core/svg_testing.h"

namespace zl58_panel::presets {
namespace {

using svg::testing::Element;

// Horizontal spans are half-open, so 30 is on the star and 142 is not, while vertically both ends
// count: 30 and 146 hit, 29.9 and 146.1 miss.
TEST(Bar, HitSpansAndCentres) {
  struct Case {
    double x, y;
    std::optional<BarTarget> want;
  };
  const Case cases[] = {
      {30, 88, BarTarget::STAR},         {141.9, 88, BarTarget::STAR},    {142, 88, std::nullopt},
      {157, 30, BarTarget::PREVIOUS},    {157, 29.9, std::nullopt},      {157, 146, BarTarget::PREVIOUS},
      {157, 146.1, std::nullopt},        {1193, 88, BarTarget::NAME},     {2116.9, 88, std::nullopt},
      {2117, 88, BarTarget::NEXT},       {2300, 88, BarTarget::SAVE},     {2500, 88, BarTarget::SETTINGS},
      {2610, 88, BarTarget::KEYBOARD},   {2800, 88, BarTarget::PANEL},    {2971.9, 88, BarTarget::GEAR},
      {2972, 88, std::nullopt},          {29.9, 88, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_hit(c.x, c.y), c.want) << c.x << "," << c.y;
  // 88 is the middle of the hit height, (30 + 146) / 2.
  EXPECT_EQ(bar_centre(BarTarget::NAME), (Point{1193, 88}));
  EXPECT_EQ(bar_centre(BarTarget::SAVE), (Point{2354, 88}));
  // The order on screen differs from the enum's: SETTINGS lies left of KEYBOARD though its number
  // is higher.
  EXPECT_EQ(bar_span(BarTarget::SETTINGS), (std::pair{2479.0, 2591.0}));
  EXPECT_EQ(bar_span(BarTarget::KEYBOARD), (std::pair{2606.0, 2718.0}));
}

// A failed parse is recorded as a test failure and gives an empty list.
std::vector<Element> bar(const BarScene& scene, double factor = 1.0) {
  auto parsed = svg::testing::elements(bar_svg_at(art::fonts(), scene, factor));
  EXPECT_TRUE(parsed);
  return parsed.value_or(std::vector<Element>{});
}

// The name: the one text element that starts at the name box's left.
const Element& name_of(const std::vector<Element>& all) {
  const auto it = std::find_if(all.begin(), all.end(), [](const Element& e) { return e.name == "text" && e.at("x") == "314"; });
  EXPECT_NE(it, all.end());
  return *it;
}

// Returns the first match in drawing order. The reference points into `all`, so a call on a
// temporary `bar(scene)` holds only until the end of that full expression.
const Element& rect_at(const std::vector<Element>& all, std::string_view x) {
  const auto it = std::find_if(all.begin(), all.end(), [&](const Element& e) { return e.name == "rect" && e.at("x") == x; });
  EXPECT_NE(it, all.end());
  return *it;
}

// Must measure with the weight and size the bar draws the name in, or the limit of 1683 would be
// compared with another width.
double name_width(const std::string& text, double factor) {
  return art::fonts().advance(text, fonts::Weight::Regular, 39 * factor, 1);
}

TEST(Bar, NameFitsItsBox) {
  BarScene scene;
  scene.name = "Warm Pad";
  scene.loaded = true;
  auto all = bar(scene);
  EXPECT_EQ(name_of(all).text, "Warm Pad");
  EXPECT_EQ(name_of(all).at("fill"), "#ebe6d8");
  EXPECT_EQ(name_of(all).at("font-size"), "39");
  // The baseline lies 0.36 of the font size below the middle: 88 + 0.36 × 39 = 102.04.
  EXPECT_EQ(name_of(all).at("y"), "102.04");

  scene.edited = true;
  EXPECT_EQ(name_of(bar(scene)).text, "Warm Pad •");

  // Too long: characters go from the end until the rest and "…" fit.
  scene.edited = false;
  scene.name.clear();
  // Two-byte letters catch a cut inside a character, and the markup characters must come back
  // unchanged from the parser.
  for (int i = 0; i < 30; ++i) scene.name += "Ölgemälde <&> ";
  for (const double factor : {1.0, 1.4}) {
    const std::string shown = name_of(bar(scene, factor)).text;
    ASSERT_GT(shown.size(), 3u);
    // "…" takes three bytes in UTF-8.
    EXPECT_EQ(shown.substr(shown.size() - 3), "…");
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(scene.name.substr(0, kept.size()), kept);
    EXPECT_LE(name_width(shown, factor), 1683);
    // One character more would not fit.
    std::size_t next = kept.size() + 1;
    while (next < scene.name.size() && (static_cast<unsigned char>(scene.name[next]) & 0xC0) == 0x80) ++next;
    // `next` has passed any continuation bytes, so the longer prefix ends on a whole character.
    EXPECT_GT(name_width(scene.name.substr(0, next) + "…", factor), 1683);
  }

  // No name: NO PRESET in the dim colour, loaded or not.
  scene.name.clear();
  scene.loaded = true;
  all = bar(scene);
  EXPECT_EQ(name_of(all).text, "NO PRESET");
  EXPECT_EQ(name_of(all).at("fill"), "#8a909c");
  scene.name = "Bass";
  scene.loaded = false;
  EXPECT_EQ(name_of(bar(scene)).at("fill"), "#8a909c");
}

TEST(Bar, DrawerStarAndButtons) {
  BarScene scene;
  scene.name = "Bass";
  scene.loaded = true;
  auto all = bar(scene);
  EXPECT_EQ(rect_at(all, "284").at("stroke"), "#4a4640");
  // Both directions start at x 2037.35, so this finds the triangle either way; only the y values,
  // 88 ± 11.7, swap.
  const auto triangle = std::find_if(all.begin(), all.end(), [](const Element& e) { return e.at("d").starts_with("M2037.35"); });
  ASSERT_NE(triangle, all.end());
  EXPECT_EQ(triangle->at("d"), "M2037.35 99.7 L2051 76.3 L2064.65 99.7 Z");  // up while closed

  scene.drawer_open = true;
  scene.hover = BarTarget::NAME;
  all = bar(scene);
  // Open drawer and hover are set together, so this pins the combination, not which of them gives
  // the colour or the width.
  EXPECT_EQ(rect_at(all, "284").at("stroke"), "#f0a030");
  EXPECT_EQ(rect_at(all, "284").at("stroke-width"), "6");
  const auto down = std::find_if(all.begin(), all.end(), [](const Element& e) { return e.at("d").starts_with("M2037.35"); });
  EXPECT_EQ(down->at("d"), "M2037.35 76.3 L2051 99.7 L2064.65 76.3 Z");
  EXPECT_EQ(rect_at(all, "2479").at("stroke"), "#4a4640");  // settings inactive with the drawer open

  // The star: first point straight up, outlined unless favourite.
  const auto star = [](const std::vector<Element>& els) {
    // The lambda returns a copy, so its result does not depend on a temporary list. The star's top
    // is at 88 − 25.5 = 62.5, above the middle of its span, (30 + 142) / 2 = 86.
    return *std::find_if(els.begin(), els.end(), [](const Element& e) { return e.at("d").starts_with("M86 62.5 "); });
  };
  EXPECT_EQ(star(all).at("fill"), "none");
  EXPECT_EQ(star(all).at("stroke"), "#8a909c");
  EXPECT_EQ(star(all).at("stroke-linejoin"), "round");
  scene.favourite = true;
  EXPECT_EQ(star(bar(scene)).at("fill"), "#f0a030");
  // The scene is still a favourite here, yet without a loaded preset the star loses its amber
  // fill.
  scene.loaded = false;
  EXPECT_EQ(star(bar(scene)).at("fill"), "#4a4640");

  // The settings button lights with the panel open, keyboard hidden, drawer closed.
  scene.drawer_open = false;
  scene.panel = true;
  all = bar(scene);
  EXPECT_EQ(rect_at(all, "2479").at("stroke"), "#f0a030");
  EXPECT_EQ(rect_at(all, "2766").at("fill"), "none");  // the panel glyph's frame
  // Frame and bar share x 2766 and `rect_at` stops at the frame, so the bar is told apart by its
  // fill.
  const auto bars = std::count_if(all.begin(), all.end(), [](const Element& e) {
    return e.name == "rect" && e.at("x") == "2766" && e.at("fill") == "#ebe6d8";
  });
  EXPECT_EQ(bars, 1);  // its lower bar filled
  scene.keyboard = true;
  EXPECT_EQ(rect_at(bar(scene), "2479").at("stroke"), "#4a4640");

  // Labels and the gear.
  const auto texts = [&](const std::vector<Element>& els) {
    std::vector<std::string> out;
    for (const Element& e : els) {
      if (e.name == "text") out.push_back(e.text);
    }
    return out;
  };
  // `all` is still the drawing made before the keyboard was switched on. The texts come in drawing
  // order, both arrows ahead of the name.
  EXPECT_EQ(texts(all), (std::vector<std::string>{"‹", "›", "Bass", "SAVE…"}));
  const auto gear = std::find_if(all.begin(), all.end(), [](const Element& e) { return e.at("fill-rule") == "evenodd" && e.name == "path" && e.at("d").starts_with("M2933"); });
  ASSERT_NE(gear, all.end());
  EXPECT_TRUE(gear->at("d").ends_with(" Z"));
}

TEST(Bar, GlyphPieces) {
  svg::Svg out;
  button(out, {10, 20, 100, 50}, "A<B", true, false, 20, "#123");
  global_glyph(out, {100, 50}, "#abc", 0.85);
  keyboard_glyph(out, {0, 0}, "#abc", 1);
  panel_glyph(out, {50, 60}, "#abc", 0.5, false);
  const auto all = svg::testing::elements(out.text());
  ASSERT_TRUE(all);
  // Elements follow the order of the calls: button 0 to 1, global glyph 2 to 7, keyboard 8 to 9,
  // panel 10 to 11. The indices below shift if a piece gains or loses an element.
  ASSERT_EQ(all->size(), 2u + 6u + 2u + 2u);
  const auto& e = *all;
  EXPECT_EQ(e[0].at("stroke"), "#f0a030");
  EXPECT_EQ(e[0].at("stroke-width"), "3");
  EXPECT_EQ(e[1].text, "A<B");
  EXPECT_EQ(e[1].at("x"), "60");
  // The same baseline rule as the name's: the box's middle is 20 + 25 = 45, and 45 + 0.36 × 20 =
  // 52.2.
  EXPECT_EQ(e[1].at("y"), "52.2");
  // Three slider lines with their knobs, at the opacity in shortest form.
  EXPECT_EQ(e[2].at("y1"), "33");
  EXPECT_EQ(e[2].at("x1"), "76");
  EXPECT_EQ(e[2].at("x2"), "124");
  EXPECT_EQ(e[2].at("opacity"), "0.85");
  // A knob starts 4 left of its centre: 100 − 10 − 4 = 86.
  EXPECT_EQ(e[3].at("x"), "86");  // knob centred on cx - 10
  EXPECT_EQ(e[3].at("y"), "27");
  EXPECT_EQ(e[5].at("x"), "107");  // cx + 11
  EXPECT_EQ(e[7].at("x"), "93");   // cx - 3
  EXPECT_EQ(e[8].at("transform"), "translate(0 0) scale(1.2)");
  EXPECT_EQ(e[8].at("opacity"), "1");
  EXPECT_EQ(e[9].at("d"),
            "M-24.5 -17h49v34h-49z M-19.5 -17h4v19h-4z M-12.5 -17h4v19h-4z M1.5 -17h4v19h-4z M8.5 -17h4v19h-4z "
            "M15.5 -17h4v19h-4z M-18.1 2h1.2V17h-1.2z M-11.1 2h1.2V17h-1.2z M-4.1 -17h1.2V17h-1.2z "
            "M2.9 2h1.2V17h-1.2z M9.9 2h1.2V17h-1.2z M16.9 2h1.2V17h-1.2z");
  // Offsets from the centre (50, 60): the frame starts 23 left and 22 up, the lower bar 10 down.
  EXPECT_EQ(e[10].at("x"), "27");
  EXPECT_EQ(e[10].at("y"), "38");
  EXPECT_EQ(e[11].at("y"), "70");
  EXPECT_EQ(e[11].at("fill"), "none");
  EXPECT_EQ(e[11].at("opacity"), "0.5");
}

TEST(TextField, EditsCountCharacters) {
  Field f("Bäss");
  EXPECT_EQ(f.caret, 4u);
  // Only "é" survives the filter, so the caret moves by one, not by the number of characters
  // typed.
  f.insert("\t\n\x7f\u0085é");
  EXPECT_EQ(f.text, "Bässé");
  EXPECT_EQ(f.caret, 5u);
  f.backspace();
  f.backspace();
  EXPECT_EQ(f.text, "Bäs");
  f.home();
  f.backspace();  // nothing before the start
  EXPECT_EQ(f.text, "Bäs");
  f.right();
  // With the caret at 1 this removes "ä", two bytes but one character.
  f.delete_();
  EXPECT_EQ(f.text, "Bs");
  f.insert("→€");
  EXPECT_EQ(f.text, "B→€s");
  // Two characters of three bytes each move the caret from 1 to 3.
  EXPECT_EQ(f.caret, 3u);
  f.end();
  f.delete_();  // nothing at the end
  f.right();
  EXPECT_EQ(f.text, "B→€s");
  EXPECT_EQ(f.caret, 4u);
  // U+00A0 is 160, the first code point after the dropped range 127 to 159.
  f.insert("\u00a0x");  // no-break space is printable
  EXPECT_EQ(f.text, "B→€s\u00a0x");
}

}  // namespace
}  // namespace zl58_panel::presets
