// Shapes of the materials kit: rounded rectangles, flat fills, many small
// discs at once, picture-filled glass, and SVG text for gears, stars and the
// sheen over lit caps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/raster/path.h"
#include "platform/raster/pixmap.h"

namespace wrenfold_materials {

// An sRGB-encoded colour: red, green, blue bytes.
struct Srgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Srgb&) const = default;
};

// A disc in device pixels.
struct Disc {
  float x = 0, y = 0, r = 0;
};

// A rectangle in logical units.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// The closed rectangle with round corners (device pixels), clockwise from
// the top edge; the radius is cut to half the shorter side (a NaN radius
// gives way to that). None when the rasteriser refuses the path.
std::optional<platform::raster::Path> rounded_rect(double x, double y, double width, double height, double radius);

// Fills the path (finishing it) with the colour at the opacity (0 to 1),
// anti-aliased, source-over, non-zero rule. An empty or refused path draws
// nothing.
void fill(platform::raster::Pixmap& pixmap, platform::raster::PathBuilder path, Srgb colour, double opacity);

// Draws the discs as one layer: coverage is gathered in `mask` (width ×
// height bytes, all zero), the largest value where discs overlap, and then
// blended once. Small discs are dimmed to keep their true area. The mask is
// all zero again on return. A mask of another length, or no discs, draws
// nothing.
void discs(platform::raster::Pixmap& pixmap, std::span<std::uint8_t> mask, std::span<const Disc> discs, Srgb colour,
           float opacity);

// Fills the rounded rectangle (logical units times `scale`, corner radius in
// logical units) with the picture scaled to cover it, centred, bicubic,
// edges extended.
void glass(platform::raster::Pixmap& pixmap, const platform::raster::Pixmap& picture, const Box& box, double scale,
           double radius);

// SVG path data of an eight-toothed gear with a round hole, centred on
// (cx, cy) with outer radius r.
std::string gear_path(double cx, double cy, double r);

// SVG path data of a five-pointed star, point up, inner corners at 0.42 of
// its radius.
std::string star_path(double cx, double cy, double r);

// SVG text: a faint sheen over each cap (button) of the size centred on each
// centre, with the gradient it uses defined once ahead of them. Empty for no
// centres.
std::string lit_caps(std::span<const std::pair<double, double>> centres, double width, double height);

}  // namespace wrenfold_materials
