/*
 * Paints a drawing record onto a pixmap, either the lightning, which is handed to its streaks, or
 * the iris shutter. The shutter is composed on a temporary pixmap of its own: shadows first, then
 * the blades through a hand-written pixel pass, then edge arcs and rim shading. A circular mask
 * trims the result before it is blended onto the target. Geometry stays in opening units around
 * the window's centre, and the transform turns it into pixels.
 */
#include "zl58_panel/core/ultra/drawn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zl58_panel/core/render/put.h"

namespace zl58_panel::ultra::drawn {
namespace {

using platform::raster::FillRule;
using platform::raster::Mask;
using platform::raster::Paint;
using platform::raster::PathBuilder;
using platform::raster::Pixmap;
using platform::raster::RadialGradient;
using platform::raster::Transform;

constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{0xff, 0xff, 0xff};
constexpr double BLADE_RGB[3] = {0xd9 / 255.0, 0xd1 / 255.0, 0xb6 / 255.0};
constexpr double SHEEN_RGB[3] = {0xdc / 255.0, 0xe2 / 255.0, 0xec / 255.0};

// A 32-bit float as a 32-bit integer, saturating; not a number gives 0.
std::int32_t saturating_int(float v) {
  if (std::isnan(v)) return 0;
  // The literal becomes 2147483648 as a float, so the test also catches that value, whose cast
  // would be undefined.
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Premultiplied source-over of an opaque colour at an opacity.
void over(double (&c)[4], const double (&rgb)[3], double opacity) {
  // The old content, already multiplied by its alpha, only needs scaling by what the new layer
  // lets through: alpha 0.5 under opacity 0.5 gives 0.75.
  for (int k = 0; k < 3; ++k) c[k] = rgb[k] * opacity + c[k] * (1 - opacity);
  c[3] = opacity + c[3] * (1 - opacity);
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(255 * v), 0.0, 255.0)); }

// The shadow, edge and highlight arcs of the blades, stroked with butt caps.
void arcs(Pixmap& work, const std::array<shapes::Edge, 8>& edges, const Transform& t, bool lit) {
  for (const shapes::Edge& e : edges) {
    // These arcs begin where the lit edge ends, at a2, and run 110 degrees further in the blade's
    // own direction.
    const double beta = e.a2 + shapes::radians(e.positive ? 110 : -110);
    stroke(work, arc_path(e.positive, e.cx, e.cy, 61.1, e.a2, beta), false, BLACK, t, 3, 0.38);
    stroke(work, arc_path(e.positive, e.cx, e.cy, 62.5, e.a2, beta), false, BLACK, t, 0.9, 0.85);
    stroke(work, arc_path(e.positive, e.cx, e.cy, 63.05, e.a2, beta), false, WHITE, t, 0.5, 0.13);
    if (lit) stroke(work, arc_path(e.positive, e.cx, e.cy, 62.5, e.a1, e.a2), false, WHITE, t, 0.6, 0.22);
  }
}

}  // namespace

void Drawing::draw(Pixmap& pixmap, double s, Point place) const {
  const float zoom = static_cast<float>(scale) * static_cast<float>(s);
  const Transform t = Transform::from_row(zoom, 0, 0, zoom, place.x, place.y);
  if (const Kind::Shutter* shutter = kind.shutter()) {
    draw_shutter(pixmap, t, shutter->open);
  } else if (const Kind::Lightning* bolts = kind.lightning()) {
    bolts->streaks.draw(pixmap, t);
  }
}

std::optional<Drawing> Drawing::lightning(double clock, double strength, double size) {
  std::vector<lightning::Streak> streaks = shapes::struck(clock, strength, size);
  // No record at all for an empty moment, so a caller need not carry a drawing that paints
  // nothing.
  if (streaks.empty()) return std::nullopt;
  return Drawing{1.0, Kind::Lightning{lightning::Streaks{std::move(streaks), size, strength}}};
}

std::optional<std::vector<Blade>> blades(const std::array<shapes::Edge, 8>& edges, const Transform& transform,
                                         std::uint32_t width, std::uint32_t height) {
  std::vector<Blade> out;
  for (const shapes::Edge& e : edges) {
    auto mask = Mask::make(width, height);
    if (!mask) return std::nullopt;
    PathBuilder shape;
    paint::add_circle(shape, 0, 0, 52);
    paint::add_circle(shape, e.cx, e.cy, shapes::BLADE_RADIUS);
    const auto path = std::move(shape).finish();
    if (!path) return std::nullopt;
    // Even-odd keeps what lies in exactly one of the two circles. Parts of the blade circle beyond
    // the window are therefore covered too, and the aperture mask in draw_shutter cuts them off.
    mask->fill_path(*path, FillRule::EvenOdd, true, transform);
    // The sheen runs diagonally across the blade's bounding box.
    const double lo_x = std::min(-52.0, e.cx - shapes::BLADE_RADIUS), lo_y = std::min(-52.0, e.cy - shapes::BLADE_RADIUS);
    const double hi_x = std::max(52.0, e.cx + shapes::BLADE_RADIUS), hi_y = std::max(52.0, e.cy + shapes::BLADE_RADIUS);
    // Each axis contributes half of the parameter, so it is 0 at the box's low corner, 0.5 in its
    // middle and 1 at the high corner.
    const double a = 0.5 / (hi_x - lo_x), b = 0.5 / (hi_y - lo_y);
    out.push_back(Blade{std::move(*mask), {a, b, -(a * lo_x + b * lo_y)}});
  }
  return out;
}

void blend_blades(Pixmap& work, const std::vector<Blade>& blades, double zoom, double tx, double ty) {
  for (const Blade& blade : blades) {
    // The masks are indexed with the work pixmap's coordinates below, so one mismatched size
    // leaves the whole pixmap untouched.
    if (blade.mask.width() != work.width() || blade.mask.height() != work.height()) return;
  }
  // The glass radius plus two pixels of margin; the aperture mask removes what lies further out.
  const double r = 50 * zoom + 2;
  const auto clip = [](double v, std::uint32_t side) {
    // Clamping comes before the cast, since converting a negative double to an unsigned integer is
    // undefined.
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(side)));
  };
  const std::uint32_t x_from = clip(std::floor(tx - r), work.width()), x_to = clip(std::ceil(tx + r), work.width());
  const std::uint32_t y_from = clip(std::floor(ty - r), work.height()), y_to = clip(std::ceil(ty + r), work.height());
  const std::size_t n = blades.size();
  std::vector<double> cover(n);
  for (std::uint32_t y = y_from; y < y_to; ++y) {
    std::uint32_t* row = work.row(y);
    // Samples are taken at pixel centres, hence the 0.5, and mapped back to opening units for the
    // gradient.
    const double v = (y + 0.5 - ty) / zoom;
    for (std::uint32_t x = x_from; x < x_to; ++x) {
      bool any = false;
      std::size_t first = 0;
      bool hidden = false;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t m = blades[i].mask.row(y)[x];
        cover[i] = m / 255.0;
        any = any || m > 0;
        // Later blades overwrite this, so coverages 255, 40, 255, 10 start the blend at index 2.
        if (m == 255) first = i, hidden = true;
      }
      if (!any) continue;
      const double u = (x + 0.5 - tx) / zoom;
      double c[4] = {0, 0, 0, 0};
      // A full cover replaces what was there, so the old pixel is read only when some of it can
      // still show through.
      if (!hidden) {
        const std::uint32_t p = row[x];
        c[0] = platform::raster::red_of(p) / 255.0;
        c[1] = platform::raster::green_of(p) / 255.0;
        c[2] = platform::raster::blue_of(p) / 255.0;
        c[3] = platform::raster::alpha_of(p) / 255.0;
      }
      for (std::size_t i = first; i < n; ++i) {
        const double k = cover[i];
        if (!(k > 0)) continue;
        over(c, BLADE_RGB, k);
        const auto& [a, b, d] = blades[i].shade;
        const double t = std::clamp(a * u + b * v + d, 0.0, 1.0);
        double sheen[3] = {SHEEN_RGB[0], SHEEN_RGB[1], SHEEN_RGB[2]};
        double opacity;
        // Opacity falls from 0.16 to 0.03 at the middle, then rises to 0.25 while the colour
        // darkens to black. At 0.25 it is 0.095; at 0.75 it is 0.14 with the colour halved.
        if (t <= 0.5) {
          opacity = 0.16 + (0.03 - 0.16) * t / 0.5;
        } else {
          const double f = (t - 0.5) / 0.5;
          for (double& channel : sheen) channel *= 1 - f;
          opacity = 0.03 + (0.25 - 0.03) * f;
        }
        // Scaled by coverage as well, so the sheen fades along the blade's antialiased edge just
        // as its base colour does.
        over(c, sheen, opacity * k);
      }
      row[x] = platform::raster::pixel(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
    }
  }
}

WorkBox work_box(const Transform& transform) {
  const float zoom = static_cast<float>(transform.sx);
  const float tx = static_cast<float>(transform.tx), ty = static_cast<float>(transform.ty);
  const float half = 129.0f * zoom;
  // Rounding outward keeps partly covered pixels: zoom 2 and tx 300.4 give a left edge of 42 and a
  // right edge of 559.
  return {saturating_int(std::floor(tx - half)), saturating_int(std::floor(ty - half)),
          saturating_int(std::ceil(tx + half)), saturating_int(std::ceil(ty + half))};
}

void draw_shutter(Pixmap& pixmap, const Transform& transform, double open) {
  const std::array<shapes::Edge, 8> edges = shapes::blade_edges(open);
  const float zoom = static_cast<float>(transform.sx);
  const auto [x0, y0, x1, y1] = work_box(transform);
  // Saturated corners can lie almost 2^32 apart, so the subtraction needs 64 bits. The range check
  // must precede the narrowing to unsigned.
  const std::int64_t width = std::int64_t{x1} - x0, height = std::int64_t{y1} - y0;
  if (width <= 0 || height <= 0 || width > platform::raster::MAX_SIDE || height > platform::raster::MAX_SIDE) return;
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  auto aperture = Mask::make(w, h);
  auto work = Pixmap::make(w, h);
  if (!aperture || !work) return;
  // Moves the centre into the work pixmap's coordinates and keeps its fraction, so the drawing
  // stays aligned once it is put back at (x0, y0).
  const double wx = transform.tx - x0, wy = transform.ty - y0;
  const Transform t = Transform::from_row(zoom, 0, 0, zoom, wx, wy);
  if (const auto glass = circle(0, 0, 50)) aperture->fill_path(*glass, FillRule::NonZero, true, t);
  const bool lit = open > 0.01;
  if (lit) {
    // Drawn before the blades, so that the blades cover the part of each shadow that falls under
    // them.
    for (const shapes::Edge& e : edges) {
      stroke(*work, arc_path(e.positive, e.cx, e.cy, 61.3, e.a1, e.a2), false, BLACK, t, 3, 0.45);
    }
  }
  // When a mask cannot be made the blades are left out, but the arcs and rim are still painted.
  if (const auto made = blades(edges, t, w, h)) blend_blades(*work, *made, zoom, wx, wy);
  arcs(*work, edges, t, lit);
  if (const auto rim = circle(0, 0, 52)) {
    Paint fill;
    // Clear out to 41 of 52 units, then darkening to 0.6 black at the rim.
    fill.shader = RadialGradient{{6, 6}, {3, 3}, 52, {{41.0f / 52, colour(BLACK, 0)}, {1, colour(BLACK, 0.6)}}, {}};
    work->fill_path(*rim, fill, FillRule::NonZero, t);
  }
  // Must come after every stroke and fill, as they reach past the glass radius of 50.
  work->apply_mask(*aperture);
  render::put(pixmap, *work, x0, y0, 1.0f);
}

}  // namespace zl58_panel::ultra::drawn
