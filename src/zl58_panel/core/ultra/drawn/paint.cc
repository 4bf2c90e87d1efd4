#include "zl58_panel/core/ultra/drawn/paint.h"

#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "base/io/number_form.h"

namespace zl58_panel::ultra::drawn::paint {
namespace {

using platform::raster::Path;
using platform::raster::PathBuilder;

constexpr double PI = std::numbers::pi;
constexpr double TAU = 2 * std::numbers::pi;
// The handle length of a quarter circle drawn as one cubic.
constexpr double QUARTER = 0.5522847498307933;
// How far, in opening units, the curves of an arc may stray from it.
constexpr double ARC_TOLERANCE = 0.1;

// The angle from u to v, signed.
double angle_between(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

struct Centre {
  double cx, cy, r, start, sweep;  // sweep: signed angle from start
};

// The SVG elliptical arc with equal radii and no rotation from (x1, y1) to
// (x2, y2), in centre form (the endpoint-to-centre conversion of SVG 1.1).
Centre centre_form(double x1, double y1, double x2, double y2, double r, bool large, bool sweep) {
  const double hx = (x1 - x2) / 2, hy = (y1 - y2) / 2;
  // Radii too small to join the ends grow until they just do.
  const double lambda = (hx * hx + hy * hy) / (r * r);
  if (lambda > 1) r *= std::sqrt(lambda);
  const double r2 = r * r, h2 = hx * hx + hy * hy;
  double coef = std::sqrt(std::max(0.0, (r2 - h2) / h2));
  if (large == sweep) coef = -coef;
  const double ccx = coef * hy, ccy = -coef * hx;
  const double cx = ccx + (x1 + x2) / 2, cy = ccy + (y1 + y2) / 2;
  const double ux = (hx - ccx) / r, uy = (hy - ccy) / r, vx = (-hx - ccx) / r, vy = (-hy - ccy) / r;
  const double start = angle_between(1, 0, ux, uy);
  double span = angle_between(ux, uy, vx, vy);
  if (!sweep && span > 0) span -= TAU;
  if (sweep && span < 0) span += TAU;
  return {cx, cy, r, start, span};
}

// Appends the arc's curves as cairo approximates them, its start being the
// builder's current point.
void append_arc(PathBuilder& path, const Centre& arc) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_tolerance(cr, ARC_TOLERANCE);
  if (arc.sweep >= 0) {
    cairo_arc(cr, arc.cx, arc.cy, arc.r, arc.start, arc.start + arc.sweep);
  } else {
    cairo_arc_negative(cr, arc.cx, arc.cy, arc.r, arc.start, arc.start + arc.sweep);
  }
  cairo_path_t* copied = cairo_copy_path(cr);
  if (copied->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < copied->num_data; i += copied->data[i].header.length) {
      const cairo_path_data_t* d = &copied->data[i];
      switch (d->header.type) {
        case CAIRO_PATH_LINE_TO:
          path.line_to(static_cast<float>(d[1].point.x), static_cast<float>(d[1].point.y));
          break;
        case CAIRO_PATH_CURVE_TO:
          path.cubic_to(static_cast<float>(d[1].point.x), static_cast<float>(d[1].point.y),
                        static_cast<float>(d[2].point.x), static_cast<float>(d[2].point.y),
                        static_cast<float>(d[3].point.x), static_cast<float>(d[3].point.y));
          break;
        case CAIRO_PATH_MOVE_TO:  // the arc's own start, already the current point
        case CAIRO_PATH_CLOSE_PATH:
          break;
      }
    }
  }
  cairo_path_destroy(copied);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

platform::raster::Color colour(Rgb rgb, double opacity) {
  if (std::isnan(opacity)) return platform::raster::TRANSPARENT;
  return {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, static_cast<float>(std::clamp(opacity, 0.0, 1.0))};
}

void add_circle(PathBuilder& path, double cx, double cy, double r) {
  path.move_to(static_cast<float>(cx + r), static_cast<float>(cy));
  for (int q = 0; q < 4; ++q) {
    const double a0 = q * PI / 2, a1 = (q + 1) * PI / 2;
    const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    path.cubic_to(static_cast<float>(cx + r * (c0 - QUARTER * s0)), static_cast<float>(cy + r * (s0 + QUARTER * c0)),
                  static_cast<float>(cx + r * (c1 + QUARTER * s1)), static_cast<float>(cy + r * (s1 - QUARTER * c1)),
                  static_cast<float>(cx + r * c1), static_cast<float>(cy + r * s1));
  }
  path.close();
}

std::optional<Path> circle(double cx, double cy, double r) {
  PathBuilder path;
  add_circle(path, cx, cy, r);
  return std::move(path).finish();
}

double thousandth(double value) {
  if (!std::isfinite(value)) return value;
  char text[base::N_MAX_CHARS];
  char* end = base::write(text, base::N{value});
  double out = 0;
  std::from_chars(text, end, out);
  return out;
}

double arc_turn(bool positive, double a1, double a2) {
  double delta = a2 - a1;
  if (!std::isfinite(delta)) return delta;
  // Whole turns beyond the first few change nothing; dropping them keeps the
  // loops below short for any angle.
  if (std::abs(delta) > 8 * TAU) delta = std::fmod(delta, TAU);
  if (positive) {
    while (delta < 0) delta += TAU;
  } else {
    while (delta > 0) delta -= TAU;
  }
  return delta;
}

std::optional<Path> arc_path(bool positive, double cx, double cy, double r, double a1, double a2) {
  for (double v : {cx, cy, r, a1, a2}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const double delta = arc_turn(positive, a1, a2);
  const double x1 = thousandth(cx + r * std::cos(a1)), y1 = thousandth(cy + r * std::sin(a1));
  const double x2 = thousandth(cx + r * std::cos(a2)), y2 = thousandth(cy + r * std::sin(a2));
  const double radius = std::abs(thousandth(r));
  PathBuilder path;
  path.move_to(static_cast<float>(x1), static_cast<float>(y1));
  if (radius == 0 || (x1 == x2 && y1 == y2)) {
    path.line_to(static_cast<float>(x2), static_cast<float>(y2));
  } else {
    append_arc(path, centre_form(x1, y1, x2, y2, radius, std::abs(delta) > PI, positive));
  }
  return std::move(path).finish();
}

void stroke(platform::raster::Pixmap& pixmap, const std::optional<Path>& path, bool round, Rgb rgb,
            const platform::raster::Transform& transform, double width, double opacity) {
  if (!path) return;
  platform::raster::Paint paint;
  paint.shader = colour(rgb, opacity);
  platform::raster::Stroke style;
  style.width = static_cast<float>(width);
  style.miter_limit = 4;
  style.cap = round ? platform::raster::LineCap::Round : platform::raster::LineCap::Butt;
  style.join = round ? platform::raster::LineJoin::Round : platform::raster::LineJoin::Miter;
  pixmap.stroke_path(*path, paint, style, transform);
}

}  // namespace zl58_panel::ultra::drawn::paint
