#include "zl58_panel/art/controls.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/index.h"
#include "zl58_panel/core/art/face.h"
#include "zl58_panel/core/art/pieces.h"

namespace zl58_panel::art {
namespace {

using controls::Control;
using controls::Kind;
using svg::N;

constexpr std::string_view STROKE = "#57534c";
constexpr std::string_view LIGHT = "#f4f0e2";
// The face's width in drawing pixels.
constexpr double FACE_PIXELS = 3002.0;
// The switch is drawn as the ordinary small knob.
constexpr double SWITCH_CAP = 18.5;
// The worn pictures' half-sizes, their margins included, over the knob's
// radius; and the actuator picture's width over its height (214 over 384).
constexpr double SMALL_PICTURE = 1.3261105092091008;
constexpr double BIG_PICTURE = 1.008189262966333;
constexpr double ACTUATOR_ASPECT = 0.5572916666666666;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The point at radius r and angle a (degrees, clockwise from straight up).
Point at_angle(double r, double a) { return {r * std::sin(radians(a)), -r * std::cos(radians(a))}; }

// A knob's angle at its value: -150° at 0, straight up at 0.5, +150° at 1.
double angle_of(double value) { return 300.0 * unit_value(value) - 150.0; }

// The position a slide of n positions stands at: halves away from zero.
int position_of(int n, double value) {
  return static_cast<int>(base::saturating_index(std::round(unit_value(value) * (n - 1)), static_cast<std::size_t>(n - 1)));
}

// The middle of cell p of n across a slide of width w, from its centre.
double cell_middle(int n, int p, double w) { return (p + 0.5) * (w / n) - w / 2.0; }

// A line from radius r0 to r1 at angle a, round-capped.
void index_line(svg::Svg& out, double r0, double r1, double a, std::string_view colour, double width) {
  const Point from = at_angle(r0, a), to = at_angle(r1, a);
  out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-width='{}' stroke-linecap='round'/>", N{from.x},
          N{from.y}, N{to.x}, N{to.y}, colour, N{width});
}

// A gradient-filled ellipse turned -45° about its own centre.
void tilted_ellipse(svg::Svg& out, Point c, double rx, double ry, std::string_view fill) {
  out.put("<ellipse cx='{}' cy='{}' rx='{}' ry='{}' transform='rotate(-45 {} {})' fill='url(#{})'/>", N{c.x}, N{c.y},
          N{rx}, N{ry}, N{c.x}, N{c.y}, fill);
}

// A grey as "#" and its level three times in two lower-case hex digits.
std::string grey(int level) { return fmt::format("#{0:02x}{0:02x}{0:02x}", level); }

// The worn knob's light: its definitions, then the near circle brightening
// toward the upper left, the far one darkening toward the lower right, a big
// knob's sheen and the glint.
std::string light_text(bool big) {
  svg::Svg l;
  l.put("<defs><radialGradient id='glint'><stop offset='0' stop-color='#fff' stop-opacity='0.42'/>"
        "<stop offset='1' stop-color='#fff' stop-opacity='0'/></radialGradient>"
        "<radialGradient id='sheen-disc'><stop offset='0' stop-color='#fff' stop-opacity='0.2'/>"
        "<stop offset='1' stop-color='#fff' stop-opacity='0'/></radialGradient>"
        "<linearGradient id='near' x2='1' y2='1'><stop offset='0.146' stop-color='{}'/>"
        "<stop offset='0.5' stop-color='#000'/></linearGradient>"
        "<linearGradient id='far' x2='1' y2='1'><stop offset='0.5' stop-color='#fff'/>"
        "<stop offset='0.854' stop-color='{}'/></linearGradient></defs>",
        grey(115), grey(89));
  const N e{big ? 25.52 : 24.0};
  l.put("<circle r='{}' fill='url(#near)' style='mix-blend-mode:color-dodge'/>"
        "<circle r='{}' fill='url(#far)' style='mix-blend-mode:multiply'/>",
        e, e);
  if (big) tilted_ellipse(l, {-21.779, -21.779}, 13.2, 4.84, "sheen-disc");
  const double f = big ? 19.8 : 17.28;
  const double g = -0.45 * f / std::numbers::sqrt2;
  tilted_ellipse(l, {g, g}, 0.5 * f, 0.26 * f, "glint");
  return std::move(l).take();
}

// Removes every occurrence of `what` from `text`.
std::string without(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// The light cut into the three overlays the renderer blends one by one:
// the near circle dodged, the far one multiplied, the rest laid over; each
// carries the definitions and the scale of the knob.
std::vector<Overlay> light_overlays(bool big, double scale) {
  const std::string l = light_text(big);
  const std::size_t defs_end = l.find("</defs>");
  const std::string_view d = std::string_view(l).substr(0, defs_end);
  const std::size_t near_from = defs_end + std::string_view("</defs>").size();
  const std::size_t near_to = l.find("/>", near_from) + 2;
  const std::size_t far_to = l.find("/>", near_to) + 2;
  const auto overlay = [&](std::string piece, Blend blend) {
    return Overlay{fmt::format("<g transform='scale({})'>{}</defs>{}</g>", N{PIXELS_PER_UNIT * scale}, d, piece), blend};
  };
  return {
      overlay(without(l.substr(near_from, near_to - near_from), " style='mix-blend-mode:color-dodge'"),
              Blend::ColorDodge),
      overlay(without(l.substr(near_to, far_to - near_to), " style='mix-blend-mode:multiply'"), Blend::Multiply),
      overlay(l.substr(far_to), Blend::Normal),
  };
}

// `light_overlays`, made once per kind and scale on each thread: every knob
// of a frame asks for them, and the few kinds and scales repeat.
const std::vector<Overlay>& kept_light_overlays(bool big, double scale) {
  struct Kept {
    bool big;
    std::uint64_t scale;  // the bits
    std::vector<Overlay> overlays;
  };
  thread_local std::vector<Kept> kept;
  const auto bits = std::bit_cast<std::uint64_t>(scale);
  for (const Kept& k : kept) {
    if (k.big == big && k.scale == bits) return k.overlays;
  }
  if (kept.size() >= 16) kept.clear();
  kept.push_back({big, bits, light_overlays(big, scale)});
  return kept.back().overlays;
}

}  // namespace

Box extent(const Control& c) {
  if (const auto slide = slide_of(c)) {
    const double w = slide->size.width, h = slide->size.height;
    return {-1.0 - w / 2.0, -1.0 - h / 2.0, w / 2.0 + 2.0, h / 2.0 + 2.0};
  }
  const double r = knob_r(c);
  return {-(r + 1.5), -(r + 1.5), r + 3.5, r + 4.5};
}

Box bounds(const Control& c) {
  const Box e = extent(c);
  const double k = PIXELS_PER_UNIT;
  return {e.left * k, e.top * k, e.right * k, e.bottom * k};
}

void knob_body(svg::Svg& out, bool big, double cap, double angle) {
  out.put("<circle cx='{}' cy='{}' r='{}' fill='{}' fill-opacity='{}'/>", N{2.0}, N{3.0}, N{big ? 44.5 : 24.5}, BLACK,
          N{0.3});
  if (big) {
    out.put("<circle r='{}' fill='url(#skirt)' stroke='{}' stroke-width='0.8'/>", N{44.0}, STROKE);
    index_line(out, 29.0, 41.0, angle, LIGHT, 2.6);
  }
  if (big) {
    knurl(out, 18, 24.5, angle);
  } else {
    knurl(out, 20, 24.0, angle);
  }
  out.put("<circle r='{}' fill='url(#top)' stroke='{}' stroke-width='0.6'/>", N{cap}, STROKE);
  index_line(out, 0.35 * cap, cap - 1.5, angle, LIGHT, big ? 2.4 : 2.2);
  const double g = -0.55 * cap / std::numbers::sqrt2;
  out.put("<ellipse cx='{}' cy='{}' rx='{}' ry='{}' transform='rotate(-45 {} {})' fill='url(#gloss)'/>", N{g}, N{g},
          N{0.55 * cap}, N{0.3 * cap}, N{g}, N{g});
}

void knurl(svg::Svg& out, int ridges, double radius, double angle) {
  out.put("<path d='");
  const int points = 8 * ridges;
  for (int i = 0; i < points; ++i) {
    const double a = static_cast<double>(i) / points * 360.0;
    const double rho = radius - 0.9 * (1.0 - std::cos(radians(ridges * a)));
    const Point p = at_angle(rho, a + angle);
    // Two decimals as they fall, "-0.00" included.
    out.put("{} {:.2f} {:.2f} ", i == 0 ? 'M' : 'L', p.x, p.y);
  }
  out.put("Z' fill='url(#skirt)' stroke='{}' stroke-width='0.6'/>", STROKE);
}

void actuator(svg::Svg& out, int positions, int position, Size size) {
  const double w = size.width, h = size.height;
  const double c = w / positions;
  out.put("<g transform='translate({} 0)'>", N{cell_middle(positions, position, w)});
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='2' fill='{}' fill-opacity='{}'/>", N{3.0 - c / 2.0},
          N{3.5 - h / 2.0}, N{c - 4.0}, N{h - 5.0}, BLACK, N{0.3});
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='2' fill='url(#actuator)' stroke='{}' stroke-width='0.6'/>",
          N{2.0 - c / 2.0}, N{2.5 - h / 2.0}, N{c - 4.0}, N{h - 5.0}, STROKE);
  for (const double x : {-2.2, 2.2}) {
    out.put("<line x1='{0}' y1='{1}' x2='{0}' y2='{2}' stroke='{3}' stroke-width='1' stroke-linecap='round'/>", N{x},
            N{5.0 - h / 2.0}, N{h / 2.0 - 5.0}, STROKE);
  }
  out.put("</g>");
}

Layer control(const Control& c, double value) {
  const double angle = angle_of(value);
  svg::Svg art;
  if (const auto* knob = c.kind.get<Kind::Knob>()) {
    const double s = knob_scale(c);
    if (s != 1.0) {
      art.put("<g transform='scale({})'>", N{s});
      knob_body(art, knob->big, knob->cap / s, angle);
      art.put("</g>");
    } else {
      knob_body(art, knob->big, knob->cap, angle);
    }
  } else if (const auto slide = slide_of(c)) {
    actuator(art, slide->positions, position_of(slide->positions, value), slide->size);
  } else {
    knob_body(art, false, SWITCH_CAP, angle);
  }
  Layer layer;
  layer.at = drawing_pixel(c.centre);
  layer.bounds = bounds(c);
  layer.svg = in_pixels(art.text());
  return layer;
}

Layer control_worn(const Control& c, double value) {
  Layer layer;
  layer.at = drawing_pixel(c.centre);
  const double k = PIXELS_PER_UNIT;
  if (const auto slide = slide_of(c)) {
    const double w = slide->size.width, h = slide->size.height;
    const double m = cell_middle(slide->positions, position_of(slide->positions, value), w);
    const double hh = h - 4.0;
    const double pw = std::min(ACTUATOR_ASPECT * hh, w / slide->positions - 3.0);
    svg::Svg art;
    soft_shadow(art, 1.2, BLACK,
                fmt::format("<rect x='{}' y='{}' width='{}' height='{}' rx='2'/>", N{m - pw / 2.0 + 1.2},
                            N{2.0 - hh / 2.0}, N{pw}, N{hh}));
    layer.svg = in_pixels(art.text());
    layer.sprite = Sprite{Part::Actuator, {m * k, 0.0}, {pw * k, hh * k}, 0.0, 1.0, 1.0};
    layer.bounds = bounds(c);
    return layer;
  }
  const bool big = is_big(c);
  const double s = knob_scale(c);
  const double q = big ? BIG_PICTURE * 44.0 : SMALL_PICTURE * 24.0 * s;
  layer.sprite = Sprite{big ? Part::KnobBig : Part::KnobSmall, {0.0, 0.0}, {2.0 * q * k, 2.0 * q * k},
                        angle_of(value), 1.0, 1.0};
  const double reach = (3.0 + q) * k;
  layer.bounds = {-reach, -reach, reach, reach};
  layer.overlays = kept_light_overlays(big, s);
  return layer;
}

Layer gate_at(Point centre, double value) {
  const double b = std::round(unit_value(value) * 100.0);
  svg::Svg art;
  art.put("<circle cx='{}' cy='{}' r='{}' fill='{}' fill-opacity='{}'/>", N{1.0}, N{1.5}, N{6.2}, BLACK, N{0.3});
  art.put("<circle r='6' fill='{}' stroke='{}' stroke-width='0.8'/>", "#bdbbb2", STROKE);
  art.put("<circle r='4.3' fill='{}'/>", "#5c2219");
  if (b / 100.0 >= 0.05) {
    art.put("<filter id='lit' x='-1' y='-1' width='3' height='3'><feDropShadow dx='0' dy='0' stdDeviation='1.6' "
            "flood-color='{}'/></filter>",
            "#ff4a2a");
    art.put("<circle r='4.3' fill='url(#lens)' fill-opacity='{}' filter='url(#lit)'/>", N{b / 100.0});
  }
  art.put("<circle cx='-1.4' cy='-1.6' r='1.1' fill='{}' fill-opacity='0.8'/>", LIGHT);
  Layer layer;
  layer.at = drawing_pixel(centre);
  layer.bounds = {-45.6, -45.6, 45.6, 45.6};
  layer.svg = in_pixels(art.text());
  return layer;
}

Layer tip(const fonts::Fonts& typefaces, std::string_view text, Point at, double size) {
  const double s = size;
  const double width = typefaces.advance(text, fonts::Weight::Regular, s, 0.0) + 0.8 * s;
  const double reach = width / 2.0 + s / 6.0 + 8.0;
  const double x = 2.0 * reach >= FACE_PIXELS ? FACE_PIXELS / 2.0 : std::clamp(at.x, reach, FACE_PIXELS - reach);
  svg::Svg art;
  art.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='{}' stroke='{}' stroke-width='{}'/>",
          N{-width / 2.0}, N{-1.8 * s}, N{width}, N{1.5 * s}, N{0.25 * s}, "#1f2228", "#30343c", N{s / 12.0});
  art.put("<text x='0' y='{}' text-anchor='middle' font-size='{}' fill='{}'>{}</text>", N{-0.69 * s}, N{s}, "#d7dae0",
          svg::escape(text));
  Layer layer;
  layer.at = {x, at.y};
  layer.bounds = {-width / 2.0 - s / 6.0, -1.8 * s - s / 6.0, width / 2.0 + s / 6.0, s / 6.0};
  layer.svg = std::move(art).take();
  return layer;
}

}  // namespace zl58_panel::art
