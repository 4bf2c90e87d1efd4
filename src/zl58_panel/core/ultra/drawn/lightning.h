// The lightning of the worn look's QUALITY window as a record: the bolts
// that one frame paints. Compared field by field, numbers numerically (a NaN
// never equals anything; 0 equals -0).
#pragma once

#include <optional>
#include <vector>

#include "platform/raster/pixmap.h"
#include "zl58_panel/core/geometry.h"

namespace zl58_panel::ultra::drawn::lightning {

// One bolt, in opening units.
struct Streak {
  std::vector<Point> points;                 // the main bolt, start to end
  std::vector<std::vector<Point>> branches;  // side bolts, each starting on the main bolt
  Point end;                                 // the aimed end, where the end spot is drawn
  double intensity = 0.0;                    // brightness, 0 to 1
  bool operator==(const Streak&) const = default;
};

struct Streaks {
  std::vector<Streak> streaks;
  double size = 0.0;      // the lamp size factor
  double strength = 0.0;  // the lightning's strength
  bool operator==(const Streaks&) const = default;

  // Painting, in opening units under the transform. `draw` paints every
  // streak (its glowing strokes, its branches, its end spot), then the
  // core's glow and the flash on the ring.
  void draw(platform::raster::Pixmap& pixmap, const platform::raster::Transform& transform) const;
  // The glow above the lamp's core, brighter with more streaks (up to three).
  void glow(platform::raster::Pixmap& pixmap, const platform::raster::Transform& transform) const;
  // The flash on the window's ring, as strong as the streaks together.
  void flash(platform::raster::Pixmap& pixmap, const platform::raster::Transform& transform) const;
};

// The green ring outside the window's ring (radius 53.6 to 63), brightest at
// its inner edge, at a strength from 0 to 1.
void flash_spill(platform::raster::Pixmap& pixmap, const platform::raster::Transform& transform, double strength);

// A round green glow of radius r around (cx, cy), its centre at the opacity
// (clamped to 0..1), fading out to its edge; nothing for a radius of 0 or
// less.
void spot(platform::raster::Pixmap& pixmap, const platform::raster::Transform& transform, double cx, double cy,
          double r, double opacity);

// The straight segments through the points, or none for fewer than two.
std::optional<platform::raster::Path> polyline(const std::vector<Point>& points);

}  // namespace zl58_panel::ultra::drawn::lightning
