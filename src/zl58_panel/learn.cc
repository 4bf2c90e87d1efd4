/*
 * Measures, places, hit-tests and draws the menus, notes and rings that float over the face.
 * Menu::extent is the shared measure: placed shrinks and clamps by it, hit takes the outer edges
 * from it, and menu() sizes its drawing with it, so all three have to be given the same fonts.
 * placed returns a changed copy, and hit and menu() see the new size and corner only in that copy.
 * The drawing functions write their SVG round a local origin and return it with its place and the
 * box it covers.
 */
#include "zl58_panel/learn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/index.h"
#include "base/io/number_form.h"
#include "zl58_panel/art/controls.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::learn {
namespace {

using base::Exact;
using fonts::Weight;

constexpr std::string_view PANEL = "#1f2228";
constexpr std::string_view TITLE_BAR = "#14161a";
constexpr std::string_view RULE = "#4a4640";
constexpr std::string_view AMBER = "#f0a030";
constexpr std::string_view BRIGHT = "#ebe6d8";
constexpr std::string_view DIM = "#8a909c";
constexpr std::string_view HIGHLIGHT = "#3a3022";

// The panel's width in pixels at scale 1: notes stay within it.
constexpr double PANEL_WIDTH = 3002.0;

// A text in bold with letter spacing: the title and the headings.
void bold_text(svg::Svg& out, double x, double y, double size, double spacing, std::string_view fill,
               std::string_view text) {
  out.put("<text x='{}' y='{}' font-size='{}' font-weight='bold' letter-spacing='{}' fill='{}'>{}</text>", Exact{x},
          Exact{y}, Exact{size}, Exact{spacing}, fill, svg::escape(text));
}

bool contains(const std::vector<std::size_t>& list, std::size_t i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

}  // namespace

std::string_view fill(Tone tone) {
  switch (tone) {
    case Tone::Plain: return BRIGHT;
    case Tone::Title: return AMBER;
    case Tone::Hint: return DIM;
    case Tone::Warning: return "#e5b94d";
  }
  // Reached for a value outside the four enumerators, which the fixed underlying type allows;
  // having no default lets compilers warn about a missing tone.
  return BRIGHT;
}

bool Menu::heading(std::size_t i) const { return contains(headings, i); }

double Menu::indent(std::size_t i) const {
  if (heading(i)) return 0;
  const bool after_heading = std::any_of(headings.begin(), headings.end(), [i](std::size_t h) { return h < i; });
  return after_heading ? size : 0;
}

// The sizes and spacings here (0.82 and 0.14 for the title, 0.72 and 0.12 for a heading) must
// match those in menu(), or text is measured at one size and drawn at another.
Size Menu::extent(const fonts::Fonts& fonts) const {
  const double s = size;
  // std::fmax drops a width that is not a number.
  double widest = fonts.advance(title, Weight::Bold, 0.82 * s, 0.14 * s);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double width = heading(i) ? fonts.advance(rows[i].text, Weight::Bold, 0.72 * s, 0.12 * s)
                                    : fonts.advance(rows[i].text, Weight::Regular, s, 0) + indent(i);
    widest = std::fmax(widest, width);
  }
  // 1.6 s is the 0.8 s margin on both sides, 0.4 s the bottom margin. At size 20 three rows give 4
  // × 40 + 8 = 168.
  return {widest + 1.6 * s, (static_cast<double>(rows.size()) + 1) * 2 * s + 0.4 * s};
}

Menu Menu::placed(const fonts::Fonts& fonts, Box area, Point wanted) const {
  Menu out = *this;
  const Size first = out.extent(fonts);
  const double k = std::min((area.right - area.left) / first.width, (area.bottom - area.top) / first.height);
  if (k < 1) out.size *= k;
  // Measured again because the clamp needs the shrunk width and height. The max with the left and
  // top edges is applied last, which is what lets them win.
  const Size fitted = out.extent(fonts);
  out.at = {std::max(std::min(wanted.x, area.right - fitted.width), area.left),
            std::max(std::min(wanted.y, area.bottom - fitted.height), area.top)};
  return out;
}

Hit Menu::hit(const fonts::Fonts& fonts, Point point) const {
  const Size e = extent(fonts);
  const bool inside = at.x <= point.x && point.x < at.x + e.width && at.y <= point.y && point.y < at.y + e.height;
  if (!inside) return Hit::outside();
  // Slot 0 is the title bar and slot r holds row r - 1. At size 20 with the top at 200, y = 239.9
  // gives slot 0 and y = 240 slot 1, so row 0; the bottom margin gives rows.size() + 1.
  const std::size_t r =
      base::saturating_index(std::floor((point.y - at.y) / row()), std::numeric_limits<std::size_t>::max());
  if (r == 0 || r - 1 >= rows.size()) return Hit::inside();
  return Hit::on(r - 1);
}

Size Note::extent(const fonts::Fonts& fonts) const {
  double widest = 0;
  for (const Line& line : lines) widest = std::fmax(widest, fonts.advance(line.text, Weight::Regular, size, 0));
  return {1.2 * size + widest, (static_cast<double>(lines.size()) * 1.5 + 0.3) * size};
}

Point above(const controls::Control& control) {
  using Kind = controls::Kind;
  // Offset from the centre in drawing units, negative upwards, added before the scaling to pixels.
  // A kind with no branch below keeps 0 and attaches at its centre.
  double d = 0;
  if (const auto* knob = control.kind.get<Kind::Knob>()) {
    // A cap of 18.5 gives -(24 + 1.5) = -25.5, the same as the plain knob; a cap of 13 gives about
    // -18.4.
    d = knob->big ? -45.5 : -(knob->cap / 18.5 * 24 + 1.5);
  } else if (control.kind.get<Kind::PlainKnob>() != nullptr) {
    d = -25.5;
  } else if (const auto* slide = control.kind.get<Kind::Slide>()) {
    d = -(slide->size.height / 2 + 1);
  } else if (const auto* three = control.kind.get<Kind::ThreeWaySlide>()) {
    d = -(three->size.height / 2 + 1);
  }
  return {(control.centre.x - SCAN_SHIFT.x) * PIXELS_PER_UNIT,
          (control.centre.y - SCAN_SHIFT.y + d) * PIXELS_PER_UNIT};
}

art::Layer menu(const fonts::Fonts& fonts, const Menu& m) {
  const double s = m.size;
  const Size e = m.extent(fonts);
  const double w = e.width, h = e.height, r = 0.3 * s;
  svg::Svg out;
  // Later elements cover earlier ones, so the order matters: panel, title bar, outline, then for a
  // row its highlight, dot and text.
  out.put("<rect x='0' y='0' width='{}' height='{}' rx='{}' fill='{}'/>", Exact{w}, Exact{h}, Exact{r}, PANEL);
  out.put(
      "<path d='M 0 {0} A {0} {0} 0 0 1 {0} 0 H {1} A {0} {0} 0 0 1 {2} {0} V {3} H 0 Z' fill='{4}'/>"
      "<line x1='0' y1='{3}' x2='{5}' y2='{3}' stroke='{6}' stroke-width='{7}'/>",
      Exact{r}, Exact{w - r}, Exact{w}, Exact{2 * s}, TITLE_BAR, Exact{w}, RULE, Exact{s / 10});
  out.put("<rect x='0' y='0' width='{}' height='{}' rx='{}' fill='none' stroke='{}' stroke-width='{}'/>", Exact{w},
          Exact{h}, Exact{r}, RULE, Exact{s / 10});
  // The baseline is 0.36 of the font size below the bar's middle at s; headings and rows use the
  // same factor.
  bold_text(out, 0.8 * s, 0.36 * 0.82 * s + s, 0.82 * s, 0.14 * s, AMBER, m.title);
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const double top = (static_cast<double>(i) + 1) * 2 * s;
    const double middle = top + s;
    const Row& row = m.rows[i];
    if (m.heading(i)) {
      if (i != 0) {
        out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-width='{}'/>", Exact{0.4 * s}, Exact{top},
                Exact{w - 0.4 * s}, Exact{top}, RULE, Exact{s / 12});
      }
      bold_text(out, 0.8 * s, middle + 0.36 * 0.72 * s, 0.72 * s, 0.12 * s, DIM, row.text);
      // Skips the highlight and the dot, so a heading gets neither even when hovered or marked.
      continue;
    }
    const double x = 0.8 * s + m.indent(i);
    const bool marked = contains(m.marked, i);
    if (m.hover == i && row.active) {
      out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='{}'/>", Exact{0.2 * s}, Exact{top},
              Exact{w - 0.4 * s}, Exact{2 * s}, Exact{0.2 * s}, HIGHLIGHT);
    }
    if (marked) {
      out.put("<circle cx='{}' cy='{}' r='{}' fill='{}'/>", Exact{x - 0.55 * s}, Exact{middle}, Exact{0.16 * s},
              AMBER);
    }
    out.put("<text x='{}' y='{}' font-size='{}' fill='{}'>{}</text>", Exact{x}, Exact{middle + 0.36 * s}, Exact{s},
            marked || row.active ? BRIGHT : DIM, svg::escape(row.text));
  }
  art::Layer layer;
  layer.at = m.at;
  // The outline reaches s / 20 past the edge, half its stroke, well within this s / 5.
  layer.bounds = {-s / 5, -s / 5, w + s / 5, h + s / 5};
  layer.svg = std::move(out).take();
  return layer;
}

art::Layer note(const fonts::Fonts& fonts, const Note& n) {
  const double s = n.size;
  const Size e = n.extent(fonts);
  svg::Svg out;
  out.put("<rect x='{}' y='0' width='{}' height='{}' rx='{}' fill='{}' stroke='{}' stroke-width='{}'/>",
          Exact{-e.width / 2}, Exact{e.width}, Exact{e.height}, Exact{0.3 * s}, PANEL, AMBER, Exact{0.125 * s});
  for (std::size_t k = 0; k < n.lines.size(); ++k) {
    out.put("<text x='0' y='{}' text-anchor='middle' font-size='{}' fill='{}'>{}</text>",
            Exact{(static_cast<double>(k) * 1.5 + 1.25) * s}, Exact{s}, fill(n.lines[k].tone),
            svg::escape(n.lines[k].text));
  }
  art::Layer layer;
  // Clamps the left edge, then adds half the width back, since the drawing's origin is its top
  // middle. The inner max turns a negative upper limit into 0 for a note wider than the panel. A y
  // stopped at 0 can leave the note covering its anchor.
  layer.at = {std::min(std::max(n.at.x - e.width / 2, 0.0), std::max(PANEL_WIDTH - e.width, 0.0)) + e.width / 2,
              std::max(n.at.y - 0.4 * s - e.height, 0.0)};
  layer.bounds = {-e.width / 2 - s / 4, -s / 4, e.width / 2 + s / 4, e.height + s / 4};
  layer.svg = std::move(out).take();
  return layer;
}

art::Layer ring_around(Box box, Point place) {
  svg::Svg out;
  out.put(
      "<rect x='{}' y='{}' width='{}' height='{}' rx='18' fill='none' stroke='{}' stroke-width='8' "
      "stroke-dasharray='23 13'/>",
      Exact{box.left}, Exact{box.top}, Exact{box.right - box.left}, Exact{box.bottom - box.top}, AMBER);
  art::Layer layer;
  layer.at = place;
  // Half of the 8-wide stroke, 4, lies outside the rectangle; the box leaves 2 more.
  layer.bounds = {box.left - 6, box.top - 6, box.right + 6, box.bottom + 6};
  layer.svg = std::move(out).take();
  return layer;
}

art::Layer ring(const controls::Control& control) {
  const Box b = art::bounds(control);
  return ring_around({b.left - 10, b.top - 10, b.right + 10, b.bottom + 10}, drawing_pixel(control.centre));
}

}  // namespace zl58_panel::learn
