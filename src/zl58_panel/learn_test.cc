/*
 * Checks the menu, note and ring geometry against numbers worked out by hand, and the drawn SVG
 * against whole strings or telling fragments. Text widths are not written down: the tests measure
 * them with the same fonts they hand to the code, so the expectations hold whatever the glyph
 * widths are. Colours, factors and element order are spelled out, so a change to the drawing in
 * learn.cc has to be repeated here. The cases use sizes 10 and 20 for easy arithmetic, making a
 * row 20 or 40 tall.
 */
#include "zl58_panel/learn.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/io/number_form.h"
#include "zl58_panel/art/controls.h"
#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::learn {
namespace {

using base::Exact;
using fonts::Weight;

const fonts::Fonts& F() { return art::fonts(); }

// Every row is active and the corner stays at (0, 0). The size of 20 makes the title bar and each
// row 40 tall, and the long title is often the widest text, so a test about row widths has to
// replace it.
Menu with_rows(std::vector<std::string> texts, std::vector<std::size_t> headings = {}) {
  Menu m;
  m.size = 20;
  m.title = "VCO 1 FINE · NO MIDI CONTROLLER";
  for (auto& t : texts) m.rows.push_back({std::move(t), true});
  m.headings = std::move(headings);
  return m;
}

TEST(LearnMenu, ExtentMeasuresTitleRowsAndIndents) {
  Menu empty;
  empty.size = 10;
  empty.title = "SETTINGS";
  const Size title_only = empty.extent(F());
  // No rows leaves the title bar and the margin: 1 × 20 + 4 = 24.
  EXPECT_DOUBLE_EQ(title_only.height, 24.0);  // 2.4 s
  EXPECT_DOUBLE_EQ(title_only.width, F().advance("SETTINGS", Weight::Bold, 8.2, 1.4) + 16);

  // A long indented row after a heading is the widest.
  Menu m = with_rows({"A", "LOOK", "MEASURED, PERFECT TUNING"}, {1});
  m.title = "CALIBRATION";
  const double row = F().advance("MEASURED, PERFECT TUNING", Weight::Regular, 20, 0) + 20;
  // Guards the premise: were the title wider than the indented row, the width below would say
  // nothing about rows or indents.
  ASSERT_GT(row, F().advance(m.title, Weight::Bold, 0.82 * 20, 0.14 * 20));
  EXPECT_DOUBLE_EQ(m.extent(F()).width, row + 32);
  EXPECT_DOUBLE_EQ(m.extent(F()).height, 4 * 40 + 8);
}

// Row 4 comes after heading 0 but is a heading itself, so it must stay at 0; this fails if indent
// looks for earlier headings before it tests the row. The values are compared exactly because
// indent returns either 0 or the size unchanged.
TEST(LearnMenu, HeadingsAtZeroAndFourIndentTheRest) {
  const Menu m = with_rows({"H0", "a", "b", "c", "H4", "d", "e"}, {0, 4});
  const double want[] = {0, 20, 20, 20, 0, 20, 20};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(m.indent(i), want[i]) << i;
  // Rows before the first heading are not indented.
  const Menu late = with_rows({"a", "b", "H"}, {2});
  EXPECT_EQ(late.indent(0), 0);
  EXPECT_EQ(late.indent(1), 0);
}

TEST(LearnMenu, HitEdgesTitleRowsAndMargin) {
  Menu m = with_rows({"MIDI LEARN", "REMOVE MIDI ASSIGNMENT", "MIDI ASSIGNMENTS…"});
  m.at = {100, 200};
  const Size e = m.extent(F());
  // With the top at 200 and size 20 the title bar spans 200 to 240, the three rows 240 to 360 and
  // the margin 360 to 368. The left and top edges belong to the menu and the right and bottom ones
  // do not, so the cases sit on an edge or just beside it.
  struct Case {
    const char* what;
    Point p;
    Hit want;
  } cases[] = {
      {"left top corner", {100, 200}, Hit::inside()},
      {"title bar", {150, 239.9}, Hit::inside()},
      {"first row's top", {150, 240}, Hit::on(0)},
      {"last row", {150, 200 + 4 * 40 - 0.1}, Hit::on(2)},
      {"bottom margin", {150, 200 + 4 * 40 + 1}, Hit::inside()},
      {"right edge", {100 + e.width, 250}, Hit::outside()},
      {"bottom edge", {150, 200 + e.height}, Hit::outside()},
      {"left of it", {99.99, 250}, Hit::outside()},
      {"above it", {150, 199.99}, Hit::outside()},
  };
  for (const Case& c : cases) EXPECT_EQ(m.hit(F(), c.p), c.want) << c.what;

  // Title only: every point inside is on no row.
  Menu bare;
  bare.size = 10;
  bare.title = "X";
  // The height is 24, so 20.0 and 23.9 fall in slot 1, where row 0 would be; with no rows that
  // counts as the margin.
  for (double y : {0.0, 19.9, 20.0, 23.9}) EXPECT_EQ(bare.hit(F(), {1, y}), Hit::inside()) << y;
}

TEST(LearnMenu, PlacedShrinksAndPushesInside) {
  const Menu m = with_rows({"MIDI LEARN", "REMOVE MIDI ASSIGNMENT", "MIDI ASSIGNMENTS…"});
  const Size e = m.extent(F());

  // Twice too tall: half the size, at the area's top.
  const Box low{0, 100, 3002, 100 + e.height / 2};
  // The menu is 168 tall and the area 84, so the scale is 0.5. The wanted y of 150 exceeds 184 -
  // 84 = 100 and is pulled up to 100, while x = 10 already fits and is kept.
  const Menu shrunk = m.placed(F(), low, {10, 150});
  EXPECT_NEAR(shrunk.size, m.size / 2, 1e-9);
  EXPECT_DOUBLE_EQ(shrunk.at.y, 100);
  EXPECT_DOUBLE_EQ(shrunk.at.x, 10);
  EXPECT_EQ(shrunk.rows, m.rows);

  // Wanted near the right edge: ends flush with it; never grown.
  const Box face{0, 0, 3002, 671 * 3.8};
  const Menu right = m.placed(F(), face, {3000, 10});
  EXPECT_EQ(right.size, m.size);
  EXPECT_DOUBLE_EQ(right.at.x + e.width, 3002);
  EXPECT_DOUBLE_EQ(right.at.y, 10);

  // Wider than the area even after shrinking to its height: the left edge wins.
  const Box narrow{50, 0, 60, 1e6};
  // The area is 10 wide and very tall, so the width sets the scale and the shrunk menu is about 10
  // wide; the wanted 500 is brought back to the left edge.
  EXPECT_DOUBLE_EQ(m.placed(F(), narrow, {500, 0}).at.x, 50);
}

TEST(LearnNote, ExtentAndAbove) {
  Note n;
  n.size = 10;
  EXPECT_DOUBLE_EQ(n.extent(F()).width, 12);
  EXPECT_DOUBLE_EQ(n.extent(F()).height, 3);
  n.lines = {{"MIDI LEARN: VCO 1 FINE", Tone::Title}, {"A", Tone::Plain}};
  EXPECT_DOUBLE_EQ(n.extent(F()).width, 12 + F().advance("MIDI LEARN: VCO 1 FINE", Weight::Regular, 10, 0));
  // Two lines: (2 × 1.5 + 0.3) × 10 = 33.
  EXPECT_DOUBLE_EQ(n.extent(F()).height, 33);

  using controls::TABLE;
  // `row` is an index into TABLE and `d` the expected offset in drawing units before scaling, so
  // reordering the table means renumbering these cases.
  struct Case {
    std::size_t row;
    double d;
  } cases[] = {
      {0, -45.5},                        // a big knob
      {1, -(13.0 / 18.5 * 24 + 1.5)},    // a small-capped knob
      {20, -(24 + 1.5)},                 // an ordinary knob
      {14, -25.5},                       // the plain knob
      {10, -(10.0 + 1)},                 // a slide 20 high
      {3, -(10.0 + 1)},                  // a three-way slide
      {27, -(9.75 + 1)},                 // the VCA slide, 19.5 high
  };
  for (const Case& c : cases) {
    const Point p = above(TABLE[c.row]);
    // The shift of 199 and 25 and the scale of 3.8 are written as numbers, so a change to
    // SCAN_SHIFT or PIXELS_PER_UNIT shows up here.
    EXPECT_DOUBLE_EQ(p.x, (TABLE[c.row].centre.x - 199) * 3.8) << c.row;
    EXPECT_DOUBLE_EQ(p.y, (TABLE[c.row].centre.y - 25 + c.d) * 3.8) << c.row;
  }
}

TEST(LearnLayers, MenuSvgIsPinned) {
  Menu m;
  m.at = {10, 20};
  m.size = 10;
  m.title = "A<B";
  m.rows = {{"HEAD", false}, {"ON", true}, {"OFF", false}, {"GO", true}};
  m.headings = {0};
  m.marked = {2};
  m.hover = 3;
  const Size e = m.extent(F());
  // Widths go through the same exact number writer as the drawing, so they match digit for digit.
  // At size 10, `wr` stops short by the corner radius of 3, and `wi` is the highlight's width, 2
  // less on either side.
  const std::string w = base::to_string(Exact{e.width});
  const std::string wr = base::to_string(Exact{e.width - 3});
  const std::string wi = base::to_string(Exact{e.width - 4});
  // Numbers carry all their digits: 0.14 × 10 is not 1.4.
  const std::string want =
      fmt::format("<rect x='0' y='0' width='{0}' height='104' rx='3' fill='#1f2228'/>", w) +
      fmt::format(
          "<path d='M 0 3 A 3 3 0 0 1 3 0 H {1} A 3 3 0 0 1 {0} 3 V 20 H 0 Z' fill='#14161a'/>"
          "<line x1='0' y1='20' x2='{0}' y2='20' stroke='#4a4640' stroke-width='1'/>",
          w, wr) +
      fmt::format(
          "<rect x='0' y='0' width='{0}' height='104' rx='3' fill='none' stroke='#4a4640' stroke-width='1'/>", w) +
      fmt::format("<text x='8' y='{}' font-size='8.2' font-weight='bold' letter-spacing='1.4000000000000001' fill='#f0a030'>A&lt;B</text>",
                  base::to_string(Exact{0.36 * 8.2 + 10})) +
      // The heading in row 0: no separator.
      fmt::format("<text x='8' y='{}' font-size='7.199999999999999' font-weight='bold' letter-spacing='1.2' fill='#8a909c'>HEAD</text>",
                  base::to_string(Exact{30 + 0.36 * 7.2})) +
      "<text x='18' y='53.6' font-size='10' fill='#ebe6d8'>ON</text>"
      // Marked and inactive: a dot, bright text.
      "<circle cx='12.5' cy='70' r='1.6' fill='#f0a030'/>"
      "<text x='18' y='73.6' font-size='10' fill='#ebe6d8'>OFF</text>" +
      fmt::format("<rect x='2' y='80' width='{}' height='20' rx='2' fill='#3a3022'/>", wi) +
      "<text x='18' y='93.6' font-size='10' fill='#ebe6d8'>GO</text>";
  const art::Layer layer = menu(F(), m);
  // Comparing the whole string pins the order too: the highlight has to come before the text it
  // lies under. Row i starts at (i + 1) × 20, so GO, row 3, has its highlight at 80 and its
  // baseline at 90 + 3.6.
  EXPECT_EQ(layer.svg, want);
  EXPECT_EQ(layer.at, (Point{10, 20}));
  EXPECT_EQ(layer.bounds, (Box{-2, -2, e.width + 2, 106}));
  EXPECT_FALSE(layer.bare);
  EXPECT_TRUE(layer.sprites.empty());

  // A later heading gets its separator; an inactive hovered row no highlight.
  Menu n = m;
  // Row 2 starts at 3 × 20 = 60, where its separator is expected. It is still in `marked`, but a
  // heading gets no dot.
  n.headings = {0, 2};
  n.hover = 2;
  n.rows[3].active = false;
  n.hover = 3;
  const std::string body = menu(F(), n).svg;
  EXPECT_NE(body.find(fmt::format("<line x1='4' y1='60' x2='{}' y2='60' stroke='#4a4640' stroke-width='{}'/>",
                                  base::to_string(Exact{n.extent(F()).width - 4}), base::to_string(Exact{10.0 / 12}))),
            std::string::npos);
  // The highlight is the one element drawn in this colour, so its absence shows that hovering the
  // inactive row 3 drew none.
  EXPECT_EQ(body.find("#3a3022"), std::string::npos);
  EXPECT_NE(body.find("fill='#8a909c'>GO</text>"), std::string::npos);
}

TEST(LearnLayers, NoteSvgAndPlacement) {
  Note n;
  n.at = {1000, 500};
  n.size = 10;
  n.lines = {{"T&T", Tone::Title}, {"WARN", Tone::Warning}};
  const Size e = n.extent(F());
  const std::string half = base::to_string(Exact{-e.width / 2});
  const art::Layer layer = note(F(), n);
  EXPECT_EQ(layer.svg,
            fmt::format("<rect x='{}' y='0' width='{}' height='33' rx='3' fill='#1f2228' stroke='#f0a030' "
                        "stroke-width='1.25'/>",
                        half, base::to_string(Exact{e.width})) +
                "<text x='0' y='12.5' text-anchor='middle' font-size='10' fill='#f0a030'>T&amp;T</text>"
                "<text x='0' y='27.5' text-anchor='middle' font-size='10' fill='#e5b94d'>WARN</text>");
  EXPECT_DOUBLE_EQ(layer.at.x, 1000);
  // 4 is the gap of 0.4 × 10 above the anchor and 33 the height of two lines.
  EXPECT_DOUBLE_EQ(layer.at.y, 500 - 4 - 33);
  EXPECT_EQ(layer.bounds, (Box{-e.width / 2 - 2.5, -2.5, e.width / 2 + 2.5, 35.5}));

  // Kept inside the panel: left edge at 0, right edge at 3002, top at 0.
  n.at = {0, 5};
  // Centred on 0, the note would start at minus half its width; moved to start at 0, its middle
  // lies at half the width. The y would be 5 - 4 - 33 = -32 and stops at 0.
  EXPECT_DOUBLE_EQ(note(F(), n).at.x, e.width / 2);
  EXPECT_DOUBLE_EQ(note(F(), n).at.y, 0);
  n.at = {3002, 500};
  EXPECT_DOUBLE_EQ(note(F(), n).at.x + e.width / 2, 3002);
  // Wider than the panel: drawn from 0.
  n.size = 1000;
  n.at = {1500, 3000};
  EXPECT_DOUBLE_EQ(note(F(), n).at.x, n.extent(F()).width / 2);
}

TEST(LearnLayers, RingWritesEveryDigit) {
  const art::Layer layer = ring_around({0.1 + 0.2, -10, 40, 30}, {100, 200});
  // 0.1 + 0.2 is not exactly 0.3 in binary, and the left edge must show that instead of a rounded
  // value.
  EXPECT_EQ(layer.svg,
            "<rect x='0.30000000000000004' y='-10' width='39.7' height='40' rx='18' fill='none' stroke='#f0a030' "
            "stroke-width='8' stroke-dasharray='23 13'/>");
  EXPECT_EQ(layer.at, (Point{100, 200}));
  EXPECT_EQ(layer.bounds, (Box{0.1 + 0.2 - 6, -16, 46, 36}));
}

TEST(LearnLayers, TheControlRingSurroundsItsArtBoxBy10) {
  for (const std::string_view id : {"vcf_frequency", "vco1_fine", "vcf_mode", "quality"}) {
    const controls::Control& c = controls::TABLE[*controls::index(id)];
    const Box b = art::bounds(c);
    EXPECT_EQ(ring(c), ring_around({b.left - 10, b.top - 10, b.right + 10, b.bottom + 10}, drawing_pixel(c.centre)))
        << id;
  }
  // A big knob's art reaches 45.5 units left and up: the ring's box then
  // reaches 10 more, its stroke 6 beyond that.
  const controls::Control& big = controls::TABLE[*controls::index("vcf_frequency")];
  // 45.5 × 3.8 = 172.9, so the box's left is -188.9 from the control's centre.
  EXPECT_DOUBLE_EQ(ring(big).bounds.left, -45.5 * 3.8 - 16);
}

TEST(LearnTone, Fills) {
  // Literal colours, because the constants in learn.cc are local to it.
  EXPECT_EQ(fill(Tone::Plain), "#ebe6d8");
  EXPECT_EQ(fill(Tone::Title), "#f0a030");
  EXPECT_EQ(fill(Tone::Hint), "#8a909c");
  EXPECT_EQ(fill(Tone::Warning), "#e5b94d");
}

}  // namespace
}  // namespace zl58_panel::learn
