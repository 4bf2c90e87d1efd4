/*
 * Turns one state of the window into twelve stacked layers of pictures, SVG text and vector
 * drawings. `moment_of` takes the shown quality and its progress, runs that progress through the
 * curves of `look` and mixes in level, flicker and sound. `source_layers` then decides which
 * layers get content and how opaque they are, and `scaled_layers` converts the stack to drawing
 * pixels. The layer indices are a contract between `layer_of` and `source_layers`, so a layer can
 * only be moved in both at once.
 */
#include "zl58_panel/ultra.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "base/check.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::ultra {
namespace {

using art::Layer;
using art::Part;
using art::Sprite;
using svg::N;
using svg::Svg;

using shapes::radians;

constexpr double PI = std::numbers::pi;

// The shortest text that reads back as the same double.
std::string exact(double v) {
  // `to_chars` writes no terminating zero, so the string ends at the returned pointer. The
  // shortest form of a double takes at most 24 characters, which is why the error code goes
  // unread.
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// A gradient stop; no opacity attribute when `opacity` is absent.
void stop(Svg& out, double offset, std::string_view colour, std::optional<double> opacity) {
  out.put("<stop offset='{}' stop-color='{}'", N{offset}, colour);
  // SVG treats a stop without the attribute as fully opaque, so an absent opacity and an opacity
  // of 0 are opposites.
  if (opacity) out.put(" stop-opacity='{}'", N{*opacity});
  out.put("/>");
}

// A circle drawn as two half arcs from (cx + r, cy) through (cx - r, cy)
// and closed: coordinates in the number form, the radius exact.
void round_path(Svg& out, double cx, double cy, double r, int sweep) {
  // SVG drops an arc whose start and end coincide, so a full circle needs two halves. For a half
  // turn the large-arc flag makes no difference, and `sweep` alone sets the direction.
  const std::string radius = exact(r);
  out.put("M{} {}A{} {} 0 1 {} {} {}A{} {} 0 1 {} {} {}Z", N{cx + r}, N{cy}, radius, radius, sweep, N{cx - r},
          N{cy}, radius, radius, sweep, N{cx + r}, N{cy});
}

// The same around the origin, every number exact.
void origin_round_path(Svg& out, double r, int sweep) {
  const std::string v = exact(r), minus = exact(-r);
  out.put("M{} 0A{} {} 0 1 {} {} 0A{} {} 0 1 {} {} 0Z", v, v, v, sweep, minus, v, v, sweep, v);
}

// The look of the window at one state.
struct Moment {
  Quality quality = Quality::Hi;
  Curves curves;
  double size = 1.0;      // the lamp size factor k
  double light = 0.0;     // the lamp's light
  double strength = 0.0;  // the lightning's strength
  bool bolts = false;     // lightning is drawn
};

Moment moment_of(const Opening& o) {
  Moment m;
  m.quality = shown(o);
  const double t = progress(o);
  m.curves = look(t);
  const bool lo = m.quality == Quality::Lo;
  m.size = lo ? 0.72 + 0.28 * m.curves.settle : 0.9 + (1 - 0.9) * m.curves.settle;
  // Outside LO a silent output still leaves 0.28 of the full light: level 0.5 gives 0.28 + 0.36 =
  // 0.64, times `warm`. The LO bulb follows the flicker alone.
  m.light = lo ? o.flicker : (0.28 + 0.72 * std::clamp(o.level, 0.0, 1.0)) * m.curves.warm;
  m.strength = smooth(t, 0.608, 0.392) * o.level;
  // The strength leaves 0 at t = 0.608, where `settle` is already about 0.91, so during an opening
  // the strength decides when bolts may begin, not the 0.5 on the swell.
  m.bolts = m.quality == Quality::Ultra && m.curves.settle > 0.5 && o.sounding && o.level > 0 && m.strength > 0;
  return m;
}

// The empty layer that each slot starts from. One shared anchor and box keep everything drawn
// around the origin aligned across the stack; the anchor is already in drawing pixels, the box
// still in opening units.
Layer plain() {
  Layer layer;
  layer.at = window_at();
  layer.bounds = {-65, -65, 65, 65};
  layer.bare = true;
  return layer;
}

Sprite picture(Part part, double side, double scale, double angle) {
  return Sprite{part, {0, 0}, {side, side}, angle, scale, 1.0};
}

// The layer a lamp picture goes to.
std::size_t layer_of(Part part) {
  // Unlit and lit pictures go to separate layers so that the lit one can be faded over the unlit
  // one by layer opacity. `Part::UltraFloor` must not come here: `source_layers` puts it into
  // layer 2 itself.
  switch (part) {
    case Part::CoilLensOff:
    case Part::ReactorLensOff:
    case Part::PotatoOff:
      return 3;
    case Part::CoilLensOn:
    case Part::ReactorLensOn:
    case Part::PotatoOn:
      return 4;
    case Part::CoilBezelOff:
    case Part::ReactorBezelOff:
      return 5;
    case Part::CoilBezelOn:
    case Part::ReactorBezelOn:
      return 6;
    default:
      base::fatal("a lamp or potato part");
  }
}

struct LampLook {
  std::array<Part, 4> parts;
  std::string_view light;
  std::array<std::string_view, 3> flare;  // centre, middle, edge
  double flare_y;                         // of the lamp radius
};

const LampLook& look_of(Lamp lamp) {
  // Static storage keeps the returned reference, and the string views that `light` hands out,
  // valid for as long as the program runs.
  static constexpr LampLook COIL{{Part::CoilLensOff, Part::CoilLensOn, Part::CoilBezelOff, Part::CoilBezelOn},
                                 "#ff9628",
                                 {"#ffe2a0", "#ffaa3c", "#ff9628"},
                                 -0.05};
  static constexpr LampLook REACTOR{
      {Part::ReactorLensOff, Part::ReactorLensOn, Part::ReactorBezelOff, Part::ReactorBezelOn},
      "#3cdc50",
      {"#e6ffe8", "#64f078", "#28c846"},
      -0.03};
  return lamp == Lamp::Reactor ? REACTOR : COIL;
}

std::string scaled(const std::string& body) {
  // An empty body has to stay empty; wrapped in a group it would turn a layer without content into
  // one with text.
  if (body.empty()) return body;
  return fmt::format("<g transform='scale({})'>{}</g>", exact(OPENING_SCALE), body);
}

}  // namespace

Quality shown(const Opening& o) {
  // LO wins when both are above 0. A NaN compares false and falls through to the next quality.
  if (o.lo > 0) return Quality::Lo;
  if (o.ultra > 0) return Quality::Ultra;
  return Quality::Hi;
}

double progress(const Opening& o) {
  switch (shown(o)) {
    case Quality::Lo:
      return o.lo;
    case Quality::Ultra:
      return o.ultra;
    case Quality::Hi:
      break;
  }
  return o.hi;
}

// The slope is 0 at both ends, so curves start and stop without a jerk. `span` divides and must be
// above 0. With t = 0.24, start 0.04 and span 0.4, x is 0.5 and so is the result.
double smooth(double t, double start, double span) {
  const double x = std::clamp((t - start) / span, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

Curves look(double t) {
  t = std::clamp(t, 0.0, 1.0);
  Curves c;
  c.open = smooth(t, 0.04, 0.4);
  // The swell begins at 0.44, as the shutter finishes opening. With b running from -1 to 0 the
  // cubic starts at 1 - 2.7 + 1.7 = 0, so it joins the default without a jump, peaks near 1.10
  // around t = 0.765 and ends at exactly 1.
  if (t >= 0.44) {
    const double b = std::clamp((t - 0.44) / 0.56, 0.0, 1.0) - 1;
    c.settle = 1 + 2.7 * b * b * b + 1.7 * b * b;
  }
  c.turn = smooth(t, 0.44, 0.56);
  const double a = smooth(t, 0.5072, 0.4928);
  double dip = 1;
  if (a > 0 && a < 1) {
    // Two short dips make the light falter as it warms: the factor falls to 0.65 at a = 0.42 and
    // to 0.75 at a = 0.63. Both bells are narrow enough to have died away before either end.
    const double d1 = (a - 0.42) / 0.05, d2 = (a - 0.63) / 0.04;
    dip = 1 - 0.35 * std::exp(-d1 * d1) - 0.25 * std::exp(-d2 * d2);
  }
  c.warm = std::pow(a, 1.7) * dip;
  return c;
}

std::array<art::Part, 4> parts(Lamp lamp) { return look_of(lamp).parts; }

std::string_view light(Lamp lamp) { return look_of(lamp).light; }

Point window_at() { return drawing_pixel({850.5, 650.0}); }

std::array<Layer, 12> source_layers(const Opening& opening, bool worn) {
  std::array<Layer, 12> layers;
  layers.fill(plain());
  // A hidden window still gives twelve layers with their usual place and box, so callers can index
  // them without a check.
  if (opening.hidden) return layers;
  const Moment m = moment_of(opening);
  const Curves& c = m.curves;
  const bool lo = m.quality == Quality::Lo;
  // LO gets the coil here too, but nothing on the LO path reads `lamp`.
  const Lamp lamp = m.quality == Quality::Ultra ? Lamp::Reactor : Lamp::Coil;

  if (c.open > 0) layers[0].svg = well();
  if (!lo && c.settle > 0) layers[1].svg = shade(c.settle, m.size);
  layers[2].svg = ring_shadow();
  if (c.open > 0) layers[2].sprites.push_back(picture(Part::UltraFloor, 86, 1, 0));
  layers[2].over = ring();

  std::vector<Sprite> pictures;
  if (lo) {
    pictures.push_back(picture(Part::PotatoOff, 92, m.size, 0));
    if (opening.flicker > 0) pictures.push_back(picture(Part::PotatoOn, 92, m.size, 0));
  } else {
    const auto p = parts(lamp);
    // The bezel starts 40 degrees back and reaches 0 when `turn` reaches 1; at 0.5 it stands at
    // -20. The lit and unlit bezel must share this angle or their outlines would part.
    const double angle = -40 * (1 - c.turn);
    pictures.push_back(picture(p[0], 92, m.size, 0));
    if (m.light > 0) pictures.push_back(picture(p[1], 92, m.size, 0));
    pictures.push_back(picture(p[2], 92, m.size, angle));
    if (m.light > 0) pictures.push_back(picture(p[3], 92, m.size, angle));
  }
  for (const Sprite& sprite : pictures) layers[layer_of(sprite.part)].sprites.push_back(sprite);
  // The light sits in the layer opacities and not in the sprites, so while it stays above 0 a
  // change of level leaves the sprites equal.
  layers[4].opacity = m.light;
  layers[6].opacity = m.light;

  if (lo) {
    if (opening.flicker > 0) layers[7].over = bulb_glow(m.size);
    layers[7].opacity = opening.flicker;
  } else {
    if (c.warm > 0) layers[7].over = flare(lamp, m.size);
    // Unlike the lens, which keeps 0.28 of its light in silence, the flare goes out completely at
    // level 0.
    layers[7].opacity = c.warm * opening.level;
  }

  if (m.bolts) {
    if (worn) {
      // No drawing may come back, and the layer then stays empty. The SVG route gets there through
      // `lightning`, which returns empty text without streaks.
      if (auto drawing = drawn::Drawing::lightning(opening.clock, m.strength, m.size)) {
        layers[8].drawings.push_back(std::move(*drawing));
      }
    } else {
      layers[8].over = lightning({struck(opening.clock, m.strength, m.size), m.size, m.strength});
    }
  }

  // At 1 the shutter is dropped whole, rim shading included, so an open window at rest carries
  // nothing in this layer.
  if (c.open < 1) {
    if (worn) {
      layers[9].drawings.push_back(drawn::Drawing{1.0, drawn::Kind::Shutter{c.open}});
    } else {
      layers[9].over = shutter(c.open);
    }
  }

  if (!lo) {
    // The text depends on the lamp alone and is set even at light 0, so brightening or dimming
    // only moves the opacity.
    layers[10].over = halo(lamp);
    layers[10].opacity = m.light;
    layers[11].over = spill(lamp);
    layers[11].opacity = c.warm * opening.level;
  }
  return layers;
}

// `layer.at` is left alone because `window_at` already gives drawing pixels; scaling it would move
// the window. The box's 65 becomes 98.8 and a 92-unit lamp picture 139.84, while a sprite's own
// `scale` and `angle` are ratios and stay.
std::array<Layer, 12> scaled_layers(const Opening& opening, bool worn) {
  std::array<Layer, 12> layers = source_layers(opening, worn);
  const double f = OPENING_SCALE;
  const auto grow = [f](Sprite& s) {
    s.at = {s.at.x * f, s.at.y * f};
    s.size = {s.size.width * f, s.size.height * f};
  };
  for (Layer& layer : layers) {
    layer.bounds = {layer.bounds.left * f, layer.bounds.top * f, layer.bounds.right * f, layer.bounds.bottom * f};
    if (layer.sprite) grow(*layer.sprite);
    for (Sprite& s : layer.sprites) grow(s);
    // A drawing keeps its contents in opening units and carries the factor with it, so only its
    // scale grows.
    for (drawn::Drawing& d : layer.drawings) d.scale *= f;
    if (opening.hidden) {
      layer.svg.clear();
      layer.over.clear();
    } else {
      layer.svg = scaled(layer.svg);
      layer.over = scaled(layer.over);
    }
  }
  return layers;
}

std::string arc(bool positive, double cx, double cy, double r, double a1, double a2) {
  // Two end points and a radius fit several arcs, and the two flags pick one: a turn of 270
  // degrees sets the large-arc flag, a turn of 90 does not.
  const double delta = drawn::paint::arc_turn(positive, a1, a2);
  return fmt::format("M{} {} A{} {} 0 {} {} {} {}", N{cx + r * std::cos(a1)}, N{cy + r * std::sin(a1)}, N{r}, N{r},
                     std::abs(delta) > PI ? 1 : 0, positive ? 1 : 0, N{cx + r * std::cos(a2)},
                     N{cy + r * std::sin(a2)});
}

std::string path(const std::vector<Point>& points) {
  Svg out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    out.put("{}{} {}", i == 0 ? "M" : " L", N{points[i].x}, N{points[i].y});
  }
  return std::move(out).take();
}

std::string annulus(double outer, double inner) {
  Svg out;
  // The circles run in opposite directions, so the hole stays open under the non-zero fill rule as
  // well as under even-odd.
  origin_round_path(out, outer, 0);
  origin_round_path(out, inner, 1);
  return std::move(out).take();
}

std::string well() {
  Svg out;
  out.put("<defs><radialGradient id='u-wall' gradientUnits='userSpaceOnUse' cx='0' cy='0' r='50'>");
  // Offsets are fractions of the radius: 0.86 of 50 keeps the wall flat out to 43 units, and it
  // brightens from there to the edge.
  stop(out, 0.86, "#0c0c0c", std::nullopt);
  stop(out, 1, "#2a2927", std::nullopt);
  out.put("</radialGradient><linearGradient id='u-far' x1='0' y1='0' x2='1' y2='1'>");
  stop(out, 0, "#000", 0.55);
  stop(out, 0.55, "#000", 0);
  stop(out, 1, "#fffaf0", 0.12);
  out.put("</linearGradient></defs><circle r='50' fill='url(#u-wall)'/><circle r='50' fill='url(#u-far)'/>");
  // Four studs on the diagonals, each with a level slot. At 46.4 from the centre with radius 2.2
  // they reach 48.6 and stay inside the glass.
  for (double degrees : {45.0, 135.0, 225.0, 315.0}) {
    const double x = 46.4 * std::cos(radians(degrees)), y = 46.4 * std::sin(radians(degrees));
    out.put("<circle cx='{}' cy='{}' r='2.2' fill='#3a3a38' stroke='#111' stroke-width='0.6'/>", N{x}, N{y});
    out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='#111' stroke-width='0.6'/>", N{x - 1.4}, N{y},
            N{x + 1.4}, N{y});
  }
  return std::move(out).take();
}

std::string shade(double settle, double size) {
  Svg out;
  out.put("<defs><radialGradient id='u-shade'>");
  // The swell passes 1, so the darkness is capped at 0.55 while the offset follows the overshoot,
  // to about (3.3, 5.5) at its peak.
  stop(out, 0.75, "#000", std::min(settle, 1.0) * 0.55);
  stop(out, 1, "#000", 0);
  out.put("</radialGradient></defs><circle cx='{}' cy='{}' r='{}' fill='url(#u-shade)'/>", N{3 * settle},
          N{5 * settle}, N{46 * size * 1.12});
  return std::move(out).take();
}

std::string ring_shadow() {
  Svg out;
  out.put("<defs><radialGradient id='u-ring-shade' gradientUnits='userSpaceOnUse' cx='1.5' cy='2.5' r='57.8'>");
  // The shadow is darkest at 51.8, midway between the ring's radii of 50 and 53.6, and fades out
  // over 6 units on either side.
  stop(out, 45.8 / 57.8, "#000", 0);
  stop(out, 51.8 / 57.8, "#000", 0.4);
  stop(out, 1, "#000", 0);
  out.put("</radialGradient></defs><circle cx='1.5' cy='2.5' r='57.8' fill='url(#u-ring-shade)'/>");
  return std::move(out).take();
}

std::string ring() {
  Svg out;
  out.put("<defs><linearGradient id='u-bevel' x1='0' y1='0' x2='1' y2='1'>");
  stop(out, 0, "#fff8ec", 0.2);
  stop(out, 0.5, "#fff", 0.03);
  stop(out, 1, "#000", 0.4);
  const std::string d = annulus(53.6, 50);
  out.put("</linearGradient></defs><path d='{}' fill='#aca99e' fill-rule='evenodd'/>", d);
  out.put("<path d='{}' fill='url(#u-bevel)' fill-rule='evenodd'/>", d);
  out.put("<circle r='50.3' fill='none' stroke='#000' stroke-opacity='0.8' stroke-width='0.8'/>");
  return std::move(out).take();
}

std::string bulb_glow(double size) {
  Svg out;
  out.put("<defs><radialGradient id='p-glow'>");
  stop(out, 0, "#fff8b0", 0.75);
  stop(out, 0.35, "#ffec50", 0.375);
  stop(out, 1, "#ffe000", 0);
  out.put("</radialGradient><radialGradient id='p-bulb'>");
  stop(out, 0, "#fffef0", 1);
  stop(out, 0.3, "#fff35c", 0.8);
  stop(out, 0.65, "#ffe838", 0.3);
  stop(out, 1, "#ffe000", 0);
  out.put("</radialGradient><clipPath id='p-well'><circle r='47'/></clipPath></defs>");
  // The centre lies 0.22 of the 92-unit picture to the left and 0.09 down, times its scale, so the
  // glow stays on one spot of the bulb as it swells.
  const N cx{-20.24 * size}, cy{8.28 * size};
  // At size 1 the glow would reach about 64 units from the window's centre, past the glass, hence
  // the clip at 47. The smaller bulb circle ends near 42 and needs none.
  out.put("<circle cx='{}' cy='{}' r='{}' fill='url(#p-glow)' clip-path='url(#p-well)'/>", cx, cy, N{42 * size});
  out.put("<circle cx='{}' cy='{}' r='{}' fill='url(#p-bulb)'/>", cx, cy, N{20 * size});
  return std::move(out).take();
}

std::string flare(Lamp lamp, double size) {
  const LampLook& l = look_of(lamp);
  // The lamp's radius, half of its 92-unit picture. The gradient has faded out by 0.6 of it at the
  // farthest, inside the 0.78 circle below, so that circle's edge does not show.
  const double big = 46 * size;
  Svg out;
  out.put("<defs><radialGradient id='u-flare' gradientUnits='userSpaceOnUse' cx='0' cy='{}' r='{}'>",
          N{l.flare_y * big}, N{0.55 * big});
  stop(out, 0, l.flare[0], 0.65);
  stop(out, 0.4, l.flare[1], 0.325);
  stop(out, 1, l.flare[2], 0);
  out.put("</radialGradient></defs><circle r='{}' fill='url(#u-flare)'/>", N{0.78 * big});
  return std::move(out).take();
}

std::string halo(Lamp lamp) {
  // The ring's outer radius is the double just above 59.8, as the window
  // has always drawn it; its gradient ends at 59.8.
  const double outer = std::nextafter(59.8, 60.0);
  const std::string_view colour = light(lamp);
  Svg out;
  out.put("<defs><radialGradient id='u-halo' gradientUnits='userSpaceOnUse' cx='0' cy='0' r='{}'>", N{outer});
  stop(out, 52.6 / 59.8, colour, 0);
  stop(out, 54.6 / 59.8, colour, 0.06);
  stop(out, 1, colour, 0);
  out.put("</radialGradient></defs><path d='{}' fill='url(#u-halo)' fill-rule='evenodd'/>", annulus(outer, 52.6));
  return std::move(out).take();
}

void spill_named(std::string& text, std::string_view colour, std::string_view id, double strength) {
  Svg out;
  out.put("<defs><radialGradient id='{}' gradientUnits='userSpaceOnUse' cx='0' cy='0' r='63'>", id);
  stop(out, 53.1 / 63, colour, 0);
  stop(out, 53.6 / 63, colour, 0.16 * strength);
  stop(out, 1, colour, 0);
  out.put("</radialGradient></defs><path d='{}' fill='url(#{})' fill-rule='evenodd'/>", annulus(63, 53.1), id);
  // Appending lets `lightning` add its flash behind its own text. `id` must differ from the other
  // gradient ids in that text, or a fill could find the wrong gradient.
  text += out.text();
}

std::string spill(Lamp lamp) {
  std::string text;
  spill_named(text, light(lamp), "u-spill", 1);
  return text;
}

std::string shutter(double open) {
  const std::array<Edge, 8> edges = blade_edges(open);
  const bool lit = open > 0.01;
  Svg out;
  out.put("<defs><clipPath id='u-aperture'><circle r='50'/></clipPath>");
  out.put("<linearGradient id='u-sheen' x1='0' y1='0' x2='1' y2='1'>");
  stop(out, 0, "#dce2ec", 0.16);
  stop(out, 0.5, "#dce2ec", 0.03);
  stop(out, 1, "#000", 0.25);
  out.put("</linearGradient><radialGradient id='u-rim' gradientUnits='userSpaceOnUse' cx='3' cy='3' r='52' fx='6' "
          "fy='6'>");
  stop(out, 41.0 / 52, "#000", 0);
  stop(out, 1, "#000", 0.6);
  out.put("</radialGradient></defs><g clip-path='url(#u-aperture)'>");
  const auto stroked = [&](const std::string& d, std::string_view colour, double opacity, double width) {
    out.put("<path d='{}' fill='none' stroke='{}' stroke-opacity='{}' stroke-width='{}'/>", d, colour, N{opacity},
            N{width});
  };
  // These shadows go down before the blades, which then cover whatever falls beneath them; drawn
  // later they would lie on top.
  if (lit) {
    for (const Edge& e : edges) stroked(arc(e.positive, e.cx, e.cy, 61.3, e.a1, e.a2), "#000", 0.45, 3);
  }
  for (const Edge& e : edges) {
    // Even-odd filling keeps what lies in exactly one of the two circles: the disc without the
    // blade's circle, plus any part of that circle beyond the disc, which the clip at 50 cuts
    // away. The disc is larger than the clip, so its own edge stays hidden.
    Svg d;
    origin_round_path(d, 52, 0);
    d.put(" ");
    round_path(d, e.cx, e.cy, shapes::BLADE_RADIUS, 0);
    out.put("<path d='{}' fill='#d9d1b6' fill-rule='evenodd'/>", d.text());
    out.put("<path d='{}' fill='url(#u-sheen)' fill-rule='evenodd'/>", d.text());
  }
  for (const Edge& e : edges) {
    // The blade's outline runs on past a2 for another 110 degrees in the edge's own direction. It
    // is drawn after all the blades, so no later blade can cover it.
    const double beta = e.a2 + radians(e.positive ? 110 : -110);
    stroked(arc(e.positive, e.cx, e.cy, 61.1, e.a2, beta), "#000", 0.38, 3);
    stroked(arc(e.positive, e.cx, e.cy, 62.5, e.a2, beta), "#000", 0.85, 0.9);
    stroked(arc(e.positive, e.cx, e.cy, 63.05, e.a2, beta), "#fff", 0.13, 0.5);
    if (lit) stroked(arc(e.positive, e.cx, e.cy, 62.5, e.a1, e.a2), "#fff", 0.22, 0.6);
  }
  out.put("<circle r='52' fill='url(#u-rim)'/></g>");
  return std::move(out).take();
}

std::string lightning(const drawn::lightning::Streaks& bolts) {
  if (bolts.streaks.empty()) return {};
  const double k = bolts.size, big = 46 * k;
  Svg out;
  out.put(
      "<defs><radialGradient id='t-spot'><stop offset='0' stop-color='#a0ffaa'/><stop offset='1' "
      "stop-color='#28c846' stop-opacity='0'/></radialGradient></defs><g id='t-glass' fill='none' "
      "stroke-linecap='round' stroke-linejoin='round'>");
  const auto stroked = [&](const std::string& d, std::string_view colour, double opacity, double width) {
    out.put("<path d='{}' stroke='{}' stroke-opacity='{}' stroke-width='{}'/>", d, colour, N{opacity}, N{width});
  };
  double sum = 0;
  for (const drawn::lightning::Streak& s : bolts.streaks) {
    const double i = s.intensity;
    sum += i;
    const std::string main = path(s.points);
    // One line stroked four times, wide and faint first, thin and nearly white last. The order
    // matters: a wide stroke on top would tint the bright core.
    stroked(main, "#1eb43c", 0.08 * i, 7 * k);
    stroked(main, "#3cdc50", 0.2 * i, 3.8 * k);
    stroked(main, "#8cf09a", 0.55 * i, 1.7 * k);
    stroked(main, "#ebffee", 0.95 * i, 0.7 * k);
    for (const auto& branch : s.branches) {
      const std::string side = path(branch);
      stroked(side, "#3cdc50", 0.12 * i, 3 * k);
      stroked(side, "#b4f5be", 0.55 * i, 0.9 * k);
    }
    out.put("<circle cx='{}' cy='{}' r='{}' fill='url(#t-spot)' fill-opacity='{}'/>", N{s.end.x}, N{s.end.y},
            N{4.5 * k}, N{0.6 * i});
  }
  const double count = static_cast<double>(bolts.streaks.size());
  // The core's glow grows with the number of bolts up to three: one gives a third of 0.12, three
  // or more the full 0.12, times the strength.
  out.put("<circle cx='0' cy='{}' r='{}' fill='url(#t-spot)' fill-opacity='{}'/></g>", N{-0.35 * big},
          N{0.3 * big * 1.3}, N{0.12 * bolts.strength * std::min(count / 3, 1.0)});
  std::string text = std::move(out).take();
  // Six streaks of intensity 1 give a strength of 0.5, and with it a peak opacity of 0.08 at the
  // ring's edge.
  spill_named(text, "#3cdc50", "u-flash", 0.5 * sum / 6);
  return text;
}

}  // namespace zl58_panel::ultra
