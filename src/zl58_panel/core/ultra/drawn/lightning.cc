/*
 * Paints lightning bolts as layered translucent strokes and soft radial gradients. Each streak
 * gets its main line, its branches and a spot at its aimed end; after all streaks come one glow
 * near the centre and one flash on the surrounding ring. Widths and radii in the bolts and glow
 * scale with the size factor, while the ring's radii are fixed.
 */
#include "zl58_panel/core/ultra/drawn/lightning.h"

#include <algorithm>

#include "zl58_panel/core/ultra/drawn/paint.h"

namespace zl58_panel::ultra::drawn::lightning {
namespace {

using platform::raster::FillRule;
using platform::raster::Paint;
using platform::raster::PathBuilder;
using platform::raster::Pixmap;
using platform::raster::RadialGradient;
using platform::raster::Transform;

constexpr paint::Rgb DEEP{0x1e, 0xb4, 0x3c};
constexpr paint::Rgb GREEN{0x3c, 0xdc, 0x50};
constexpr paint::Rgb PALE{0x8c, 0xf0, 0x9a};
constexpr paint::Rgb WHITE_HOT{0xeb, 0xff, 0xee};
constexpr paint::Rgb BRANCH{0xb4, 0xf5, 0xbe};
constexpr paint::Rgb SPOT_CORE{0xa0, 0xff, 0xaa};
constexpr paint::Rgb SPOT_EDGE{0x28, 0xc8, 0x46};

}  // namespace

void Streaks::draw(Pixmap& pixmap, const Transform& transform) const {
  const double k = size;
  for (const Streak& streak : streaks) {
    const double i = streak.intensity;
    const auto main = polyline(streak.points);
    // Four passes over one path go from wide and faint to narrow and bright, so the order matters.
    // At size 2 and intensity 0.5 the first is 14 wide at opacity 0.04, the last 1.4 wide at
    // 0.475.
    paint::stroke(pixmap, main, true, DEEP, transform, 7 * k, 0.08 * i);
    paint::stroke(pixmap, main, true, GREEN, transform, 3.8 * k, 0.2 * i);
    paint::stroke(pixmap, main, true, PALE, transform, 1.7 * k, 0.55 * i);
    paint::stroke(pixmap, main, true, WHITE_HOT, transform, 0.7 * k, 0.95 * i);
    for (const auto& branch : streak.branches) {
      const auto side = polyline(branch);
      paint::stroke(pixmap, side, true, GREEN, transform, 3 * k, 0.12 * i);
      paint::stroke(pixmap, side, true, BRANCH, transform, 0.9 * k, 0.55 * i);
    }
    // Uses the aimed end, not the last point, and is painted even when the polyline is too short
    // to stroke.
    spot(pixmap, transform, streak.end.x, streak.end.y, 4.5 * k, 0.6 * i);
  }
  glow(pixmap, transform);
  flash(pixmap, transform);
}

void Streaks::glow(Pixmap& pixmap, const Transform& transform) const {
  const double radius = 46 * size;
  const double count = static_cast<double>(streaks.size());
  // Negative y is upward. At size 1 the centre is at -16.1 with radius 17.94; two streaks give two
  // thirds of the full opacity.
  spot(pixmap, transform, 0, -0.35 * radius, 0.3 * 1.3 * radius, 0.12 * strength * std::min(count / 3, 1.0));
}

void Streaks::flash(Pixmap& pixmap, const Transform& transform) const {
  double sum = 0;
  for (const Streak& streak : streaks) sum += streak.intensity;
  // Depends on the summed intensities, not on the strength field: a sum of 3 passes on 0.25.
  flash_spill(pixmap, transform, 0.5 * sum / 6);
}

void flash_spill(Pixmap& pixmap, const Transform& transform, double strength) {
  PathBuilder ring;
  paint::add_circle(ring, 0, 0, 63);
  paint::add_circle(ring, 0, 0, 53.6);
  const auto path = std::move(ring).finish();
  if (!path) return;
  Paint fill;
  // The first stop lies half a unit inside the hole, so the colour has already reached its peak at
  // the ring's inner edge.
  fill.shader = RadialGradient{{0, 0},
                               {0, 0},
                               63,
                               {{53.1f / 63, paint::colour(GREEN, 0)},
                                {53.6f / 63, paint::colour(GREEN, 0.16 * strength)},
                                {1, paint::colour(GREEN, 0)}},
                               {}};
  // Even-odd leaves the inner circle unpainted, so the flash does not tint the window itself.
  pixmap.fill_path(*path, fill, FillRule::EvenOdd, transform);
}

void spot(Pixmap& pixmap, const Transform& transform, double cx, double cy, double r, double opacity) {
  // Written as a negation so that a radius that is not a number is refused too.
  if (!(r > 0)) return;
  const auto path = paint::circle(cx, cy, r);
  if (!path) return;
  const platform::raster::Point centre{static_cast<float>(cx), static_cast<float>(cy)};
  Paint fill;
  fill.shader = RadialGradient{centre,
                               centre,
                               static_cast<float>(r),
                               {{0, paint::colour(SPOT_CORE, opacity)}, {1, paint::colour(SPOT_EDGE, 0)}},
                               {}};
  pixmap.fill_path(*path, fill, FillRule::NonZero, transform);
}

std::optional<platform::raster::Path> polyline(const std::vector<Point>& points) {
  if (points.size() < 2) return std::nullopt;
  PathBuilder path;
  path.move_to(static_cast<float>(points[0].x), static_cast<float>(points[0].y));
  for (std::size_t i = 1; i < points.size(); ++i) {
    path.line_to(static_cast<float>(points[i].x), static_cast<float>(points[i].y));
  }
  // The path is left open; closing it would stroke a line from the bolt's end back to its start.
  return std::move(path).finish();
}

}  // namespace zl58_panel::ultra::drawn::lightning
