// The drawer's lettering: glowing dot-matrix text gathered over one frame
// and drawn in a few passes, single-line fields with their caret, scroll
// indicators, cutting and wrapping text to a number of cells, and the
// printed labels of the drawer's keys. Units are drawer frame units; a dot
// size is the dot matrix's pitch; a character's cell is 6 dots wide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/core/presets/drop.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::presets::drop {

// One frame's lettering: filled while the frame is composed, drawn once.
class Lit {
 public:
  struct Glow {
    double x, y, radius;
  };
  struct Dot {
    double x, y, radius, level;
  };

  Lit() = default;
  // Typed lettering (SVG text in the panel's face) in place of dots.
  explicit Lit(bool type_mode) : type_mode_(type_mode) {}

  // One line of text, its first cell's top-left corner at (x, y); characters
  // that are not printable take no cell.
  void text(std::string_view text, double x, double y, double dot, double level);
  // One lit dot with its halo; dots even in typed lettering.
  void dot(double x, double y, double radius, double level, double halo);
  // A caret: five dots on one row from (x, y).
  void caret(double x, double y, double dot);
  // Draws everything gathered onto the frame, units times `scale`: typed
  // text, then every halo in one pass, then the dots in one pass per
  // brightness step (at most 21).
  void draw(platform::raster::Pixmap& frame, const platform::svg::Options& options, double scale) const;

  bool type_mode() const { return type_mode_; }
  const std::string& typed() const { return typed_; }
  const std::vector<Glow>& glows() const { return glows_; }
  const std::vector<Dot>& dots() const { return dots_; }

 private:
  bool type_mode_ = false;
  std::string typed_;
  std::vector<Glow> glows_;
  std::vector<Dot> dots_;
};

// Whether a character takes a cell: from U+0020, none of U+007F to U+009F.
bool printable(char32_t c);

// A single-line field in its box: the window of text that keeps the caret's
// cell in view (the window of `field_window`), the placeholder at 0.55 of
// the level when unfocused and empty, and the caret under its cell when
// focused.
void field_dots(Lit& lit, const Field& field, const Box& box, bool focused, std::string_view placeholder, double dot,
                double level);
// A column of slots 8 apart from (x, y), those over the shown part lit;
// nothing when the whole list shows.
void scroll_dots(Lit& lit, std::size_t total, std::size_t first, std::size_t shown, double x, double y,
                 double height);
// Five dots per cell on the row 8 dots below y.
void underline(Lit& lit, std::size_t cells, double x, double y, double dot);
// The printable characters of `text`, cut to `cells` with a closing "…".
std::string cut(std::string_view text, std::size_t cells);
// The text wrapped at white space to lines of at most `cells` characters,
// long words broken, at most `most` lines, the last of them closed with "…"
// when lines were dropped.
std::vector<std::string> wrap(std::string_view text, std::size_t cells, std::size_t most);

// SVG text of the drawer's key labels, appended to `out`.
// A bold label centred on (cx, cy), shrunk to fit `width` less 16.
void action_print(svg::Svg& out, const fonts::Fonts& fonts, std::string_view text, double cx, double cy, double width,
                  double lettering, double opacity);
// A bold label centred on cx with its capitals centred on y.
void cap_print_spaced(svg::Svg& out, std::string_view text, double cx, double y, double size, double spacing,
                      double opacity);
void cap_print(svg::Svg& out, std::string_view text, double cx, double y, double size, double opacity);
// The label of a wide key (230 wide, centred on y 562): one line when it
// stays large enough, else smaller and on two lines split at its last space
// when one line does not fit.
void wide_cap_print(svg::Svg& out, const fonts::Fonts& fonts, std::string_view text, double cx, double lettering);

}  // namespace zl58_panel::presets::drop
