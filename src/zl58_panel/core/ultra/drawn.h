// The vector drawings of the worn look's QUALITY window (shutter blades,
// lightning) as records that a layer carries and compares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/raster/pixmap.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/ultra/drawn/lightning.h"
#include "zl58_panel/core/ultra/drawn/paint.h"
#include "zl58_panel/core/ultra/shapes.h"

namespace zl58_panel::ultra::drawn {

// What a drawing draws. Different variants are unequal; equal variants
// compare their fields.
struct Kind {
  struct Shutter {
    double open = 0.0;  // how far the shutter is open, 0 to 1
    bool operator==(const Shutter&) const = default;
  };
  struct Lightning {
    lightning::Streaks streaks;
    bool operator==(const Lightning&) const = default;
  };

  std::variant<Shutter, Lightning> value;

  Kind(Shutter shutter) : value(shutter) {}               // NOLINT(google-explicit-constructor)
  Kind(Lightning lightning) : value(std::move(lightning)) {}  // NOLINT(google-explicit-constructor)

  const Shutter* shutter() const { return std::get_if<Shutter>(&value); }
  const Lightning* lightning() const { return std::get_if<Lightning>(&value); }
  bool operator==(const Kind&) const = default;
};

struct Drawing {
  double scale = 1.0;  // opening units to drawing pixels
  Kind kind;
  bool operator==(const Drawing&) const = default;

  // Paints the drawing onto a layer's pixmap at the renderer's scale `s`,
  // the window's centre at `place` (pixels on that pixmap).
  void draw(platform::raster::Pixmap& pixmap, double s, Point place) const;

  // The ULTRA lamp's lightning at one moment of its clock, drawn at
  // scale 1, or none when no streak is struck.
  static std::optional<Drawing> lightning(double clock, double strength, double size);
};

using paint::arc_path;
using paint::circle;
using paint::colour;
using paint::Rgb;
using paint::stroke;

// One shutter blade ready for the pixel pass: its coverage on the work
// pixmap, and the sheen's gradient parameter A u + B v + C of a point (u, v)
// in opening units.
struct Blade {
  platform::raster::Mask mask;
  std::array<double, 3> shade{};
};

// The eight blades of the edges as masks of the given size under the
// transform, or none when one cannot be made.
std::optional<std::vector<Blade>> blades(const std::array<shapes::Edge, 8>& edges,
                                         const platform::raster::Transform& transform, std::uint32_t width,
                                         std::uint32_t height);

// The blades' pixel pass over the work pixmap, where the window's centre
// lies at (tx, ty) and `zoom` pixels make an opening unit: each pixel that
// some blade covers gets the blades' colour and sheen in blade order over
// what it held, starting at the last blade that covers it fully (which
// hides everything under it).
void blend_blades(platform::raster::Pixmap& work, const std::vector<Blade>& blades, double zoom, double tx,
                  double ty);

// The pixels the shutter is worked out in: a square of 129 opening units
// either way around the transform's origin, in whole pixels (computed in
// 32-bit floats; a coordinate that is not a number becomes 0, one too large
// saturates). Right and bottom are exclusive.
struct WorkBox {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const WorkBox&) const = default;
};
WorkBox work_box(const platform::raster::Transform& transform);

// The iris shutter open from 0 to 1 under the transform (a zoom and a
// translation): shadows, blades, edges and the rim's shading, inside the
// glass only, blended onto the pixmap.
void draw_shutter(platform::raster::Pixmap& pixmap, const platform::raster::Transform& transform, double open);

}  // namespace zl58_panel::ultra::drawn
