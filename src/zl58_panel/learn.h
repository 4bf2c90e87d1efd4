// The face's floating panels: pop-up menus (a control's context menu, the
// settings menu and its submenus) and note bubbles (the MIDI-learn note and
// the short notes that report a learn or a removal), as plain records with
// their geometry, and the drawing layers of a menu, a note and the learn
// ring. Everything is in panel pixels (the face at scale 1, 3002 wide, y
// down); a menu's or a note's `size` is its text size and every other length
// is a multiple of it. Pure: nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zl58_panel/core/art.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"

namespace zl58_panel::learn {

// The colour of a note's line; the order is the stored value.
enum class Tone : std::uint8_t { Plain = 0, Title = 1, Hint = 2, Warning = 3 };

// The line colour of a tone ("#ebe6d8" ...).
std::string_view fill(Tone tone);

// One row of a menu. An inactive row is drawn dimmed, never highlighted, and
// a press on it does nothing.
struct Row {
  std::string text;
  bool active = true;
  bool operator==(const Row&) const = default;
};

// What a point of a menu is on.
struct Hit {
  enum class Kind : std::uint8_t {
    Outside = 0,
    Inside = 1,  // on no row: the title bar or the bottom margin
    Row = 2,     // on row `row` (a heading or an inactive row too)
  };
  Kind kind = Kind::Outside;
  std::size_t row = 0;

  static constexpr Hit outside() { return {Kind::Outside, 0}; }
  static constexpr Hit inside() { return {Kind::Inside, 0}; }
  static constexpr Hit on(std::size_t row) { return {Kind::Row, row}; }
  bool operator==(const Hit&) const = default;
};

// A pop-up menu. Row indices in `headings`, `marked` and `hover` refer to
// `rows`; a heading is a row too (a row's height, and `hit` can give it).
// The default menu is empty, at (0, 0) with size 0.
struct Menu {
  Point at;          // the top-left corner
  double size = 0;   // the text size; the title bar and every row are 2 × size tall
  std::string title;
  std::vector<Row> rows;
  std::vector<std::size_t> headings;  // ascending
  std::vector<std::size_t> marked;    // the chosen option of a group
  std::optional<std::size_t> hover;   // the row under the pointer

  // The title bar's and every row's height.
  double row() const { return 2 * size; }
  // The left and right margin.
  double pad() const { return 0.8 * size; }
  // Row i's indent: 0 for a heading and for a row before every heading,
  // `size` otherwise.
  double indent(std::size_t i) const;
  bool heading(std::size_t i) const;

  // The outer width and height.
  Size extent(const fonts::Fonts& fonts) const;
  // The menu fitted into `area`: shrunk (never grown) when it does not fit,
  // then its corner as near `wanted` as the area allows, the left and top
  // edges winning when it is still too big.
  Menu placed(const fonts::Fonts& fonts, Box area, Point wanted) const;
  // What the point is on; the right and bottom edges are outside.
  Hit hit(const fonts::Fonts& fonts, Point point) const;

  bool operator==(const Menu&) const = default;
};

// One line of a note.
struct Line {
  std::string text;
  Tone tone = Tone::Plain;
  bool operator==(const Line&) const = default;
};

// A note bubble: it hangs above its anchor `at`, centred on it.
struct Note {
  Point at;
  double size = 0;
  std::vector<Line> lines;  // top to bottom

  // The width and height.
  Size extent(const fonts::Fonts& fonts) const;

  bool operator==(const Note&) const = default;
};

// The point just above a control's grip where a note attaches.
Point above(const controls::Control& control);

// The layers of a menu, a note and the learn ring: an SVG body, a place and
// the box around the place that the drawing may cover. Numbers are written
// exactly (base::Exact) and texts escaped.
art::Layer menu(const fonts::Fonts& fonts, const Menu& menu);
// The note is kept within the panel's width and below its top.
art::Layer note(const fonts::Fonts& fonts, const Note& note);
// A dashed rounded rectangle over `box` (relative to `place`), the layer's
// box grown by 6 for the stroke.
art::Layer ring_around(Box box, Point place);
// The learn ring of a control: its art box (art::bounds) grown by 10 on
// every side, round the control's centre.
art::Layer ring(const controls::Control& control);

}  // namespace zl58_panel::learn
