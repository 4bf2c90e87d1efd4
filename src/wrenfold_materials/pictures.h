// Pictures of the materials kit: placing, resizing and widening them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"

#include "platform/raster/pixmap.h"

namespace wrenfold_materials {

// Draws the picture at its own size centred on (cx, cy) × scale, not
// snapped to whole pixels, with the caller's paint.
void place(platform::raster::Pixmap& pixmap, const platform::raster::Pixmap& picture,
           const platform::raster::PixmapPaint& paint, double scale, double cx, double cy);

// Draws the picture resized to width × height (logical units, at least one
// pixel each way) centred on (cx, cy) × scale. Nothing is drawn when the
// resized picture cannot be made.
void sprite(platform::raster::Pixmap& pixmap, const platform::raster::Pixmap& picture, double scale, double cx,
            double cy, double width, double height);

// A size in pixels.
struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The next halving on the way from `current` to `target`, or none when the
// final step comes next: large reductions halve first, so that the final
// bicubic step never skips source pixels.
std::optional<Size> halved(Size current, Size target);

// The picture resized to exactly width × height (each at least 1, else the
// program stops): halved with bilinear filtering while it is twice the
// target or more, then a bicubic step. Fails only when a pixmap of the
// needed size cannot be made.
base::expected<platform::raster::Pixmap, std::string> resample(const platform::raster::Pixmap& picture,
                                                             std::uint32_t width, std::uint32_t height);

// The picture made `factor` times as wide (rounded; at least one pixel, else
// the program stops) by repeating its middle column: the left and right
// halves keep their pixels, so round ends stay undistorted. Fails only when
// a pixmap of the needed size cannot be made.
base::expected<platform::raster::Pixmap, std::string> widened(const platform::raster::Pixmap& picture, double factor);

}  // namespace wrenfold_materials
