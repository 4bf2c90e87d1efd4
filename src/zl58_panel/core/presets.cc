/*
 * Hit-tests the preset bar and draws it as SVG text. One table of button places feeds the hit
 * test, the spans, the centres and the boxes drawn, so a changed entry moves them together; the
 * star, the name and the drawer's triangle have literal coordinates and do not follow it.
 * `bar_svg_at` builds the bar from a `BarScene`, putting each button's box before its glyph or
 * text because later SVG elements paint over earlier ones. Nothing is kept between calls.
 */
#include "zl58_panel/core/presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "base/unicode.h"
#include "wrenfold_materials/shapes.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::presets {

namespace {

struct BarButton {
  double left, width;
};

// By `BarTarget` value.
constexpr BarButton BAR_BUTTONS[] = {
    {30, 112}, {157, 112}, {284, 1818}, {2117, 112}, {2244, 220}, {2606, 112}, {2479, 112}, {2733, 112}, {2860, 112},
};
// Left to right, as they sit.
constexpr BarTarget BAR_ORDER[] = {BarTarget::STAR, BarTarget::PREVIOUS, BarTarget::NAME,
                                   BarTarget::NEXT, BarTarget::SAVE,     BarTarget::SETTINGS,
                                   BarTarget::KEYBOARD, BarTarget::PANEL, BarTarget::GEAR};

// The boxes reach 52 from the middle, so clicks count for 6 units more above and below them: y 30
// to 146.
constexpr double BAR_REACH = 58.0;
constexpr std::string_view LIGHT = "#ebe6d8", DIM = "#8a909c", AMBER = "#f0a030", EDGE = "#4a4640";
// The name's room in its box, its size and where it starts.
constexpr double NAME_ROOM = 1683.0, NAME_SIZE = 39.0, NAME_X = 314.0;

// Indexed by the enum's value without a range check, so a new target needs its entry at the
// matching position in the table.
const BarButton& button_of(BarTarget target) { return BAR_BUTTONS[static_cast<std::size_t>(target)]; }

Rect box_of(BarTarget target) { return {button_of(target).left, BAR_TOP, button_of(target).width, BAR_HEIGHT}; }

// An opacity in its shortest decimal form.
struct Opacity {
  double value;
};

}  // namespace
}  // namespace zl58_panel::presets

// A specialization of `fmt::formatter` has to stand outside the panel's namespaces and before its
// first use, which is why they are closed above and opened again below.
template <>
struct fmt::formatter<zl58_panel::presets::Opacity> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(zl58_panel::presets::Opacity o, Context& ctx) const {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code is not looked at.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, o.value).ptr;
    return std::copy(text, end, ctx.out());
  }
};

namespace zl58_panel::presets {
namespace {

using svg::N;

// The text cut from its end until it fits the room with "…" after it (only
// "…" when nothing fits); the whole text when it fits.
std::string fitted(const fonts::Fonts& fonts, const std::string& text, double size) {
  const auto width = [&](std::string_view t) { return fonts.advance(t, fonts::Weight::Regular, size, 1.0); };
  // Text starting at x 314 with this room ends by 1997, clear of the drawer's triangle, whose left
  // corner is at 2037.35.
  if (width(text) <= NAME_ROOM) return text;
  std::vector<std::size_t> ends{0};  // byte ends of the first k characters
  // Cuts may fall only between whole characters, or the SVG would hold broken UTF-8. For "aé" the
  // ends are 0, 1 and 3.
  for (std::size_t at = 0; at < text.size();) {
    base::unicode::next(text, at);
    ends.push_back(at);
  }
  // Widths grow with the characters kept: the longest prefix that fits.
  std::size_t low = 0, high = ends.size() - 1;
  while (low < high) {
    // Rounds up so that the search ends: with low 3 and high 4 it tries 4, while rounding down
    // would try 3 and could leave low at 3 for ever.
    const std::size_t mid = (low + high + 1) / 2;
    if (width(text.substr(0, ends[mid]) + "…") <= NAME_ROOM) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return text.substr(0, ends[low]) + "…";
}

}  // namespace

std::optional<BarTarget> bar_hit(double x, double y) {
  // Written as a negated comparison so that a NaN y also counts as a miss.
  if (!(std::fabs(y - BAR_MIDDLE) <= BAR_REACH)) return std::nullopt;
  for (BarTarget target : BAR_ORDER) {
    const BarButton& b = button_of(target);
    // The right edge is excluded: the star at 30, 112 wide, takes x from 30 up to but not
    // including 142, and 142 to 157 is a gap.
    if (b.left <= x && x < b.left + b.width) return target;
  }
  return std::nullopt;
}

std::pair<double, double> bar_span(BarTarget target) {
  return {button_of(target).left, button_of(target).left + button_of(target).width};
}

Point bar_centre(BarTarget target) { return {button_of(target).left + button_of(target).width / 2, BAR_MIDDLE}; }

void button(svg::Svg& out, const Rect& r, std::string_view label, bool active, bool hovered, double size,
            std::string_view colour) {
  // With an empty label, `size` and `colour` go unused, so callers that draw a glyph themselves
  // pass placeholders.
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='9' fill='#272b32' stroke='{}' stroke-width='{}'/>", N{r.x},
          N{r.y}, N{r.width}, N{r.height}, active ? AMBER : EDGE, hovered ? 6 : 3);
  if (label.empty()) return;
  // SVG places text by its baseline; lowering it by 0.36 of the size brings the letters to about
  // the box's middle. At size 39 that is 14.04 below it.
  out.put("<text x='{}' y='{}' font-size='{}' fill='{}' text-anchor='middle' letter-spacing='1'>{}</text>",
          N{r.x + r.width / 2}, N{r.y + r.height / 2 + 0.36 * size}, N{size}, colour, svg::escape(label));
}

void global_glyph(svg::Svg& out, Point c, std::string_view colour, double opacity) {
  // Three sliders, each knob at its own place along its line.
  constexpr double ROWS[3][2] = {{-17, -10}, {0, 11}, {17, -3}};
  // Each row holds the line's offset from the centre and its knob's offset along that line, which
  // reaches 24 to either side.
  for (const auto& [dy, knob] : ROWS) {
    const double y = c.y + dy;
    out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-width='4' stroke-linecap='round' "
            "opacity='{}'/>",
            N{c.x - 24}, N{y}, N{c.x + 24}, N{y}, colour, Opacity{opacity});
    out.put("<rect x='{}' y='{}' width='8' height='12' rx='2' fill='{}' opacity='{}'/>", N{c.x + knob - 4}, N{y - 6},
            colour, Opacity{opacity});
  }
}

void keyboard_glyph(svg::Svg& out, Point c, std::string_view colour, double opacity) {
  // Opens one path that the puts below extend and the last one closes. Under the even-odd rule,
  // shapes inside the case outline become holes in it.
  out.put("<g transform='translate({} {}) scale(1.2)' opacity='{}'><path d='M-24.5 -17h49v34h-49z", N{c.x}, N{c.y},
          Opacity{opacity});
  for (double x : {-19.5, -12.5, 1.5, 8.5, 15.5}) out.put(" M{} -17h4v19h-4z", N{x});
  // The gap between two white keys with no black key above it runs the
  // case's whole height.
  for (double x : {-18.1, -11.1, -4.1, 2.9, 9.9, 16.9}) out.put(" M{} {}h1.2V17h-1.2z", N{x}, x == -4.1 ? -17 : 2);
  out.put("' fill='{}' fill-rule='evenodd'/></g>", colour);
}

void panel_glyph(svg::Svg& out, Point c, std::string_view colour, double opacity, bool open) {
  out.put("<rect x='{}' y='{}' width='46' height='28' rx='2' fill='none' stroke='{}' stroke-width='4' opacity='{}'/>",
          N{c.x - 23}, N{c.y - 22}, colour, Opacity{opacity});
  // Closed, the bar keeps its outline with no fill, so the glyph has the same extent in both
  // states.
  out.put("<rect x='{}' y='{}' width='46' height='11' rx='2' fill='{}' stroke='{}' stroke-width='3' opacity='{}'/>",
          N{c.x - 23}, N{c.y + 10}, open ? colour : std::string_view("none"), colour, Opacity{opacity});
}

std::string bar_svg_at(const fonts::Fonts& fonts, const BarScene& scene, double factor) {
  svg::Svg out;
  const auto hovered = [&scene](BarTarget t) { return scene.hover == t; };

  // The favourite star.
  button(out, box_of(BarTarget::STAR), "", false, hovered(BarTarget::STAR), 0, LIGHT);
  out.put("<path d='");
  for (int i = 0; i < 10; ++i) {
    // Ten corners 36 degrees apart, outer and inner by turns, starting at the top: i = 0 gives -90
    // degrees and the point (86, 62.5). The centre is 1.5 below the bar's middle because the star
    // reaches 27 up but only about 21.8 down.
    const double angle = (i / 5.0 - 0.5) * std::numbers::pi, radius = i % 2 == 0 ? 27 : 11.34;
    out.put("{}{} {} ", i == 0 ? 'M' : 'L', N{86 + std::cos(angle) * radius}, N{89.5 + std::sin(angle) * radius});
  }
  // Without a loaded preset the star takes the dim edge colour, even for a favourite; whether it
  // is filled still depends on `favourite` alone.
  const std::string_view star = !scene.loaded ? EDGE : scene.favourite ? AMBER : DIM;
  if (scene.favourite) {
    out.put("Z' fill='{}'/>", star);
  } else {
    out.put("Z' fill='none' stroke='{}' stroke-width='4.5' stroke-linejoin='round'/>", star);
  }

  button(out, box_of(BarTarget::PREVIOUS), "‹", false, hovered(BarTarget::PREVIOUS), 66, LIGHT);
  button(out, box_of(BarTarget::NEXT), "›", false, hovered(BarTarget::NEXT), 66, LIGHT);

  // The name box, lit while the drawer is open.
  button(out, box_of(BarTarget::NAME), "", scene.drawer_open, hovered(BarTarget::NAME), 0, LIGHT);
  // The print factor enlarges the name and SAVE… but not the boxes, so a larger factor leaves room
  // for fewer characters of the name.
  const double size = NAME_SIZE * factor;
  const std::string name = scene.name.empty() ? "NO PRESET" : scene.edited ? scene.name + " •" : scene.name;
  // Fitting comes before escaping: an escaped "&" would be measured as several characters, and a
  // cut could fall inside its entity.
  out.put("<text x='{}' y='{}' font-size='{}' fill='{}' text-anchor='start' letter-spacing='1'>{}</text>",
          N{NAME_X}, N{BAR_MIDDLE + 0.36 * size}, N{size}, !scene.name.empty() && scene.loaded ? LIGHT : DIM,
          svg::escape(fitted(fonts, name, size)));
  // The drawer's triangle points down while it is open.
  const double a = scene.drawer_open ? 76.3 : 99.7, b = scene.drawer_open ? 99.7 : 76.3;
  out.put("<path d='M2037.35 {} L2051 {} L2064.65 {} Z' fill='{}'/>", N{a}, N{b}, N{a}, DIM);

  button(out, box_of(BarTarget::SAVE), "SAVE…", false, hovered(BarTarget::SAVE), size, LIGHT);

  // The panel may be showing the keyboard or lie under the drawer, so `panel` alone does not light
  // this button.
  button(out, box_of(BarTarget::SETTINGS), "", scene.panel && !scene.keyboard && !scene.drawer_open,
         hovered(BarTarget::SETTINGS), 0, LIGHT);
  global_glyph(out, bar_centre(BarTarget::SETTINGS), LIGHT, 1);
  button(out, box_of(BarTarget::KEYBOARD), "", false, hovered(BarTarget::KEYBOARD), 0, LIGHT);
  keyboard_glyph(out, bar_centre(BarTarget::KEYBOARD), LIGHT, 1);
  button(out, box_of(BarTarget::PANEL), "", false, hovered(BarTarget::PANEL), 0, LIGHT);
  panel_glyph(out, bar_centre(BarTarget::PANEL), LIGHT, 1, scene.panel);
  button(out, box_of(BarTarget::GEAR), "", false, hovered(BarTarget::GEAR), 0, LIGHT);
  const Point gear = bar_centre(BarTarget::GEAR);
  out.put("<path d='{}' fill='{}' fill-rule='evenodd'/>", wrenfold_materials::gear_path(gear.x, gear.y, 25), LIGHT);
  return std::move(out).take();
}

}  // namespace zl58_panel::presets
