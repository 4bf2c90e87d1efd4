// The preset bar's hit test and drawing, over the plain records of the bar
// and the drawer (zl58_panel/core/presets/scenes.h): its buttons' places,
// and their SVG elements. They live on the editor's window thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zl58_panel/core/art.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/presets/scenes.h"

namespace zl58_panel::fonts {
class Fonts;
}
namespace zl58_panel::svg {
class Svg;
}

namespace zl58_panel::presets {

// The preset bar along the top of the lower strip (strip units, y 36 to 140,
// its middle at 88).
inline constexpr double BAR_MIDDLE = 88.0;
inline constexpr double BAR_TOP = 36.0;
inline constexpr double BAR_HEIGHT = 104.0;

// The button under a point, none in the gaps and beyond 58 above or below
// the bar's middle.
std::optional<BarTarget> bar_hit(double x, double y);
// A button's left and right x.
std::pair<double, double> bar_span(BarTarget target);
// A button's middle (to place menus and notes under it).
Point bar_centre(BarTarget target);

// The bar's SVG elements in strip units, in the drawn look: the buttons with
// the star, the name fitted to its box in `fonts` (grown by the print
// factor), SAVE… and the view and settings glyphs.
std::string bar_svg_at(const fonts::Fonts& fonts, const BarScene& scene, double factor);

// A button's box (lit when active, its stroke doubled when hovered) with its
// label in the middle; no label when it is empty.
void button(svg::Svg& out, const Rect& box, std::string_view label, bool active, bool hovered, double size,
            std::string_view colour);
// The settings-sliders glyph: three sliders, around a centre.
void global_glyph(svg::Svg& out, Point centre, std::string_view colour, double opacity);
// The keyboard glyph: a case with five black keys, around a centre.
void keyboard_glyph(svg::Svg& out, Point centre, std::string_view colour, double opacity);
// The panel glyph: a frame over a bar, the bar filled when the panel is open.
void panel_glyph(svg::Svg& out, Point centre, std::string_view colour, double opacity, bool open);

}  // namespace zl58_panel::presets
