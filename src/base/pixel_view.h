// A read-only look at a picture held elsewhere: 32-bit pixels 0xAARRGGBB
// (one word a pixel, the drawing kit's ARGB32 layout), rows top to bottom,
// `stride` pixels from the start of one row to the start of the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

struct PixelView {
  const std::uint32_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // in pixels, at least `width`

  // Row `y` (below `height`).
  const std::uint32_t* row(std::uint32_t y) const { return pixels + static_cast<std::size_t>(y) * stride; }
  bool empty() const { return width == 0 || height == 0; }
};

}  // namespace base
