/*
 * Checks the value box in three steps: where it lies, which points it contains and what its layer
 * draws. The place tests recompute the expected width from the same font advance that the box
 * uses, so they hold whatever the unit measures. The drawing tests read the layer's SVG as text
 * and count dots in its paths, and two golden pictures cover the rendered result. Size 70 is used
 * in most cases because it makes the dot pitch exactly 10.
 */
#include "zl58_panel/entry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "wrenfold_materials/font.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/layer_testing.h"

namespace zl58_panel::entry {
namespace {

const fonts::Fonts& F() { return art::fonts(); }

// Leaves all_selected false; a test that needs the selection sets it afterwards.
ValueField field(std::string text, std::string unit, Point anchor, double size) {
  return {std::move(text), std::move(unit), anchor, size, false};
}

TEST(ValueFieldTest, SizeAndPlace) {
  struct Case {
    const char* name;
    ValueField field;
    double limit;
    // Six pitches for a cell, plus six for the caret: four cells give 30, five give 36 and twelve
    // give 78.
    double cells;          // text width in dot pitches
    // A negative left means that the box is pushed against the right edge; other numbers are the
    // expected coordinate itself.
    double left, top;      // NAN: centred on the anchor
  };
  // The margin is 0.3 × 70 = 21.
  const double size = 70.0, margin = 21.0;
  const std::vector<Case> cases = {
      {"empty text: four cells and the caret", field("", "", {1500, 1000}, size), 2549.8, 30, NAN, NAN},
      {"four characters", field("12.5", "", {1500, 1000}, size), 2549.8, 30, NAN, NAN},
      {"five characters", field("-12.5", "", {1500, 1000}, size), 2549.8, 36, NAN, NAN},
      {"thirteen characters show twelve", field("1234567890123", "", {1500, 1000}, size), 2549.8, 78, NAN, NAN},
      {"characters, not bytes", field("\u00e9\u00e9\u00e9\u00e9\u00e9", "", {1500, 1000}, size), 2549.8, 36, NAN,
       NAN},
      {"near the right edge", field("440", "HZ", {2990, 1000}, size), 2549.8, 30, -1, NAN},
      {"near the left and top edges", field("440", "HZ", {5, 5}, size), 2549.8, 30, margin, margin},
      {"near the bottom limit", field("440", "HZ", {1500, 1990}, size), 2000, 30, NAN, 2000 - margin - 2 * size},
      {"wider than the panel", field("123456789012", "SECONDS", {2000, 1000}, 300), 2549.8, 78, 90, NAN},
      {"taller than the limit", field("1", "", {1500, 1000}, size), 100, 30, NAN, margin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double s = c.field.size;
    const double unit = F().advance(c.field.unit, fonts::Weight::Bold, 0.62 * s, 1.0);
    // 1.54 is the sum of the box's three gaps, 0.55 + 0.55 + 0.44 sizes. Without a unit, four
    // cells at size 70 give 300 + 107.8 = 407.8.
    const double width = c.cells * s / 7.0 + unit + 1.54 * s;
    const Box box = c.field.bounds_in(F(), c.limit);
    EXPECT_NEAR(box.right - box.left, width, 1e-9);
    EXPECT_NEAR(box.bottom - box.top, 2 * s, 1e-9);
    if (std::isnan(c.left)) {
      EXPECT_NEAR(box.left, c.field.anchor.x - width / 2, 1e-9);
    } else if (c.left < 0) {
      // Here the right edge is known, 3002 - 21 = 2981, while the left one depends on the unit's
      // measured width.
      EXPECT_NEAR(box.right, 3002 - 0.3 * s, 1e-9);
    } else {
      EXPECT_NEAR(box.left, c.left, 1e-9);
    }
    if (std::isnan(c.top)) {
      EXPECT_NEAR(box.top, c.field.anchor.y - s, 1e-9);
    } else {
      // For the bottom limit this is 2000 - 21 - 140 = 1839. With a limit of 100 the same sum is
      // -61, so the top margin of 21 wins.
      EXPECT_NEAR(box.top, c.top, 1e-9);
    }
  }
}

TEST(ValueFieldTest, UnitWidthIsMeasuredInTheBoldFace) {
  const ValueField bare = field("440", "", {1500, 1000}, 70);
  const ValueField hz = field("440", "Hz", {1500, 1000}, 70);
  const double unit = F().advance("Hz", fonts::Weight::Bold, 0.62 * 70, 1.0);
  // Two characters bring 2.0 of letter spacing on their own, so a larger value shows that the
  // glyphs were measured too.
  EXPECT_GT(unit, 2.0);
  const Box a = bare.bounds_in(F(), 2549.8), b = hz.bounds_in(F(), 2549.8);
  EXPECT_NEAR((b.right - b.left) - (a.right - a.left), unit, 1e-9);
}

TEST(ValueFieldTest, ContainsItsEdges) {
  const ValueField f = field("440", "HZ", {1500, 1000}, 70);
  const Box box = f.bounds_in(F(), 2549.8);
  const double mx = (box.left + box.right) / 2, my = (box.top + box.bottom) / 2;
  // The four edge midpoints and two opposite corners. The points after them lie 0.001 outside one
  // edge each, so a single wrong comparison is enough to fail.
  for (Point p : {Point{box.left, my}, Point{box.right, my}, Point{mx, box.top}, Point{mx, box.bottom},
                  Point{box.left, box.top}, Point{box.right, box.bottom}}) {
    EXPECT_TRUE(f.contains_in(F(), 2549.8, p)) << p.x << ", " << p.y;
  }
  for (Point p : {Point{box.left - 0.001, my}, Point{box.right + 0.001, my}, Point{mx, box.top - 0.001},
                  Point{mx, box.bottom + 0.001}}) {
    EXPECT_FALSE(f.contains_in(F(), 2549.8, p)) << p.x << ", " << p.y;
  }
}

// The number of dots in the path element that ends with `tail`.
std::size_t dots(const std::string& svg, const std::string& tail) {
  // A colour without dots gets no path in the layer, so a missing tail counts as 0. Otherwise the
  // search goes back to the start of that path and counts the "M " commands, one of which opens
  // each dot.
  const std::size_t end = svg.find(tail);
  if (end == std::string::npos) return 0;
  const std::size_t start = svg.rfind("<path d='", end);
  std::size_t n = 0;
  for (std::size_t at = svg.find("M ", start); at != std::string::npos && at < end; at = svg.find("M ", at + 1)) ++n;
  return n;
}

// Counts the set bits of the glyph rows. It takes one byte for one character, so the text has to
// be ASCII.
std::size_t bits(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    for (std::uint8_t row : wrenfold_materials::font::glyph(static_cast<unsigned char>(c))) n += std::popcount(row);
  }
  return n;
}

TEST(ValueFieldTest, LitAndDimDots) {
  struct Case {
    std::string text;
    bool all_selected;
    std::size_t lit;
    std::size_t cells;  // the characters shown and the caret
    bool band;
  };
  // A caret adds 5 lit dots, its full bottom row, unless the whole text is selected. An empty text
  // shows no band even when selected, and thirteen digits show twelve and the caret, hence 13
  // cells.
  const std::vector<Case> cases = {
      {"-12.5", false, bits("-12.5") + 5, 6, false},
      {"-12.5", true, bits("-12.5"), 6, true},
      {"", false, 5, 1, false},
      {"", true, 0, 1, false},
      {"1234567890123", false, bits("123456789012") + 5, 13, false},
      // A control character is not shown.
      {"4\t2", false, bits("42") + 5, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.all_selected ? " selected" : ""));
    ValueField f = field(c.text, "DB", {1500, 1000}, 70);
    f.all_selected = c.all_selected;
    const art::Layer layer = f.layer_in(F(), 2549.8);
    const std::string lit_tail = "fill='rgb(111,245,212)'/>";
    const std::string dim_tail = "fill='rgb(111,245,212)' fill-opacity='0.07'/>";
    EXPECT_EQ(dots(layer.svg, lit_tail), c.lit);
    // A cell has 9 rows of 5 dots, so what is not lit must be dim: the empty text has 5 lit and 40
    // dim.
    EXPECT_EQ(dots(layer.svg, dim_tail), 45 * c.cells - c.lit);
    // The lit path comes after the dim one. Without a lit path the second search gives npos, the
    // largest value, and the check still holds.
    EXPECT_LT(layer.svg.find(dim_tail), layer.svg.find("<path d='", layer.svg.find(dim_tail)));
    EXPECT_EQ(layer.svg.find("fill-opacity='0.22'") != std::string::npos, c.band);
  }
}

TEST(ValueFieldTest, LayerIsPlacedAtTheBoxWithRoomForTheShadow) {
  ValueField f = field("12", "MS", {1500, 1000}, 70);
  f.all_selected = true;
  const Box box = f.bounds_in(F(), 2549.8);
  const art::Layer layer = f.layer_in(F(), 2549.8);
  EXPECT_EQ(layer.at, (Point{box.left, box.top}));
  // Two pitches of 10 on each side of a box 140 tall: -20 at the top and 160 at the bottom.
  EXPECT_EQ(layer.bounds, (Box{-20, -20, box.right - box.left + 20, 160}));
  EXPECT_FALSE(layer.bare);
  EXPECT_FALSE(layer.opacity);
  // The band covers the two characters: 0.55 size - 1.2 g, 1.4 g + 2 × 6 g wide.
  EXPECT_NE(layer.svg.find("<rect x='26.5' y='19' width='134' height='92' rx='6' fill='rgb(111,245,212)' "
                           "fill-opacity='0.22'/>"),
            std::string::npos)
      << layer.svg;
  // The first dot of the first cell: column 0 of row 0, 3 g down.
  EXPECT_NE(layer.svg.find("M 34.9 30 a 3.6 3.6 0 1 0 7.2 0 a 3.6 3.6 0 1 0 -7.2 0 "), std::string::npos);
  EXPECT_NE(layer.svg.find(">MS</text>"), std::string::npos);
  EXPECT_NE(layer.svg.find("text-anchor='end'"), std::string::npos);
  // The unit is escaped.
  f.unit = "<&>";
  EXPECT_NE(f.layer_in(F(), 2549.8).svg.find(">&lt;&amp;&gt;</text>"), std::string::npos);
}

TEST(ValueFieldTest, Golden) {
  // At size 56 the dot pitch is 8. This picture has the lit caret and no band; the selected one
  // has the band and an unlit caret cell.
  ValueField typing = field("-12.5", "dB", {400, 100}, 56);
  zl58_panel::testing::expect_golden_png("value_field.png", zl58_panel::testing::drawn_layer(typing.layer_in(F(), 2549.8), 0.5));
  ValueField selected = field("440", "HZ", {400, 100}, 56);
  selected.all_selected = true;
  zl58_panel::testing::expect_golden_png("value_field_selected.png",
                                         zl58_panel::testing::drawn_layer(selected.layer_in(F(), 2549.8), 0.5));
}

}  // namespace
}  // namespace zl58_panel::entry
