// The small path and paint functions of the QUALITY window's vector
// drawings: circles, circular arcs, strokes and colours, all in opening
// units under a caller's transform.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/raster/pixmap.h"

namespace zl58_panel::ultra::drawn::paint {

// Red, green and blue bytes.
using Rgb = std::array<std::uint8_t, 3>;

// The rasteriser's colour of the bytes at an opacity clamped to 0..1; an
// opacity that is not a number gives transparent black.
platform::raster::Color colour(Rgb rgb, double opacity);

// Appends the circle as its own subpath: four cubic quarters starting at
// (cx + r, cy), closed.
void add_circle(platform::raster::PathBuilder& path, double cx, double cy, double r);

// The circle alone, or none when the rasteriser refuses it (a radius that
// is not a number).
std::optional<platform::raster::Path> circle(double cx, double cy, double r);

// The value as the drawn look's SVG text writes it: rounded to the nearest
// thousandth, halves away from zero.
double thousandth(double value);

// The signed turn from angle a1 to a2 going the asked way: increasing
// angles when `positive` (0 to a full turn), else decreasing.
double arc_turn(bool positive, double a1, double a2);

// The circular arc around (cx, cy) from angle a1 to a2 (radians, y down),
// the long way round when needed to go the asked direction (increasing
// angles when `positive`), with its ends and radius rounded as the SVG text
// writes them and drawn as that text's elliptical arc would be. A straight
// line when no arc results (equal ends, zero radius); none when a number is
// not finite.
std::optional<platform::raster::Path> arc_path(bool positive, double cx, double cy, double r, double a1, double a2);

// Strokes the path, when there is one: width as a 32-bit float, miter limit
// 4, round caps and joins when `round`, else butt caps and miter joins.
void stroke(platform::raster::Pixmap& pixmap, const std::optional<platform::raster::Path>& path, bool round,
            Rgb rgb, const platform::raster::Transform& transform, double width, double opacity);

}  // namespace zl58_panel::ultra::drawn::paint
