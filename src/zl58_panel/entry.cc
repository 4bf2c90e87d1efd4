#include "zl58_panel/entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "wrenfold_materials/font.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::entry {
namespace {

using svg::N;

// The unit's size relative to the lettering size.
constexpr double UNIT_SIZE = 0.62;
// Room before the text, after it, and after the unit, in sizes.
constexpr double LEAD = 0.55;
constexpr double TRAIL = 0.55;
constexpr double UNIT_TRAIL = 0.44;
// The unit's end from the box's right edge, in sizes.
constexpr double UNIT_END = 0.55;
// The box's distance from the panel's edges, in sizes.
constexpr double MARGIN = 0.3;
constexpr double PANEL_WIDTH = 3002.0;

// Printable: code 32 or above, the C1 controls (127 to 159) left out.
bool printable(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }

// The characters the box shows: the text's printable ones, at most MAX_CELLS.
std::vector<char32_t> shown(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size() && out.size() < MAX_CELLS;) {
    const char32_t c = base::unicode::next(text, at);
    if (printable(c)) out.push_back(c);
  }
  return out;
}

double unit_width(const fonts::Fonts& fonts, const ValueField& field) {
  return fonts.advance(field.unit, fonts::Weight::Bold, UNIT_SIZE * field.size, 1.0);
}

// A dot's path piece: two half arcs from its left point.
void dot(std::string& path, double cx, double cy, double r) {
  fmt::format_to(std::back_inserter(path), "M {0} {1} a {2} {2} 0 1 0 {3} 0 a {2} {2} 0 1 0 {4} 0 ", N{cx - r},
                 N{cy}, N{r}, N{2 * r}, N{-2 * r});
}

}  // namespace

Box ValueField::bounds_in(const fonts::Fonts& fonts, double limit) const {
  const double g = size / 7.0;
  const double cells = static_cast<double>(std::clamp(base::unicode::length(text), MIN_CELLS, MAX_CELLS));
  const double text_width = g * (6.0 * cells + 6.0);
  const double width = text_width + unit_width(fonts, *this) + (LEAD + TRAIL + UNIT_TRAIL) * size;
  const double height = 2.0 * size;
  const double margin = MARGIN * size;
  // The upper bound first, so the margin wins where the box cannot fit.
  const double left = std::max(margin, std::min(anchor.x - width / 2.0, PANEL_WIDTH - margin - width));
  const double top = std::max(margin, std::min(anchor.y - size, limit - margin - height));
  return {left, top, left + width, top + height};
}

bool ValueField::contains_in(const fonts::Fonts& fonts, double limit, Point point) const {
  const Box box = bounds_in(fonts, limit);
  return point.x >= box.left && point.x <= box.right && point.y >= box.top && point.y <= box.bottom;
}

art::Layer ValueField::layer_in(const fonts::Fonts& fonts, double limit) const {
  const Box box = bounds_in(fonts, limit);
  const double w = box.right - box.left, h = box.bottom - box.top;
  const double g = size / 7.0;
  const std::string teal = fmt::format("rgb({0},{1},{2})", materials::TEAL.r, materials::TEAL.g, materials::TEAL.b);
  const std::vector<char32_t> characters = shown(text);
  const double n = static_cast<double>(characters.size());

  svg::Svg out;
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='#000' fill-opacity='0.35'/>", N{0.8 * g},
          N{1.4 * g}, N{w}, N{h}, N{0.22 * size});
  out.put("<rect x='0' y='0' width='{}' height='{}' rx='{}' fill='#0d0c0b' stroke='#fff' stroke-opacity='0.12' "
          "stroke-width='{}'/>",
          N{w}, N{h}, N{0.22 * size}, N{0.25 * g});
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='#04100e'/>", N{1.1 * g}, N{1.1 * g},
          N{w - 2.2 * g}, N{h - 2.2 * g}, N{0.14 * size});
  if (all_selected && !text.empty()) {
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='{}' fill-opacity='0.22'/>",
            N{LEAD * size - 1.2 * g}, N{1.9 * g}, N{1.4 * g + n * 6.0 * g}, N{9.2 * g}, N{0.6 * g}, teal);
  }

  // Every cell's 45 dots, lit or dim; the cell after the last character is
  // the caret, its bottom row lit while typing adds to the text.
  std::string lit, dim;
  const double r = 0.36 * g;
  for (std::size_t i = 0; i <= characters.size(); ++i) {
    wrenfold_materials::font::Glyph rows{};
    if (i < characters.size()) {
      rows = wrenfold_materials::font::glyph(characters[i]);
    } else if (!all_selected) {
      rows[8] = 0x1F;
    }
    for (unsigned row = 0; row < rows.size(); ++row) {
      for (unsigned k = 0; k < 5; ++k) {
        const bool on = (rows[row] >> (4 - k) & 1u) != 0;
        dot(on ? lit : dim, (6.0 * static_cast<double>(i) + k) * g + LEAD * size, (3.0 + row) * g, r);
      }
    }
  }
  if (!dim.empty()) out.put("<path d='{}' fill='{}' fill-opacity='0.07'/>", dim, teal);
  if (!lit.empty()) out.put("<path d='{}' fill='{}'/>", lit, teal);

  if (!unit.empty()) {
    out.put("<text x='{}' y='{}' font-size='{}' font-weight='bold' letter-spacing='1' text-anchor='end' fill='{}' "
            "fill-opacity='0.85'>{}</text>",
            N{w - UNIT_END * size}, N{h / 2.0 + 0.36 * UNIT_SIZE * size}, N{UNIT_SIZE * size}, teal,
            svg::escape(unit));
  }

  art::Layer layer;
  layer.at = {box.left, box.top};
  layer.bounds = {-2.0 * g, -2.0 * g, w + 2.0 * g, h + 2.0 * g};
  layer.svg = std::move(out).take();
  return layer;
}

}  // namespace zl58_panel::entry
