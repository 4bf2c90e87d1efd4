// Pixel rectangles of the worn strip: the areas its parts may cover and the
// damage a frame reports, in whole device pixels.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zl58_panel::strip::worn {

// Left, top, right, bottom in pixels; right and bottom exclusive.
struct PixelRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  // Whether the two share a pixel.
  bool meets(const PixelRect& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  // The smallest rectangle holding both.
  PixelRect united(const PixelRect& o) const {
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
  }
  bool operator==(const PixelRect&) const = default;
};

// A pixel coordinate as a signed 32-bit number, saturating; not a number
// gives 0.
std::int32_t saturated(double v);

// The pixels of the unit rectangle (x, y, w, h) widened by pad x left and
// right and pad y above and below, and then by one more pixel each side:
// floors for left and top, ceilings for right and bottom, at scale s.
PixelRect pixels(double x, double y, double w, double h, double pad_x, double pad_y, double s);

}  // namespace zl58_panel::strip::worn
