// For tests: pixmaps of one pixel value.
#pragma once

#include <cstdint>

#include "platform/raster/pixmap.h"

namespace platform::raster::testing {

// A pixmap with every pixel set to the premultiplied value `p`.
inline Pixmap filled(std::uint32_t w, std::uint32_t h, std::uint32_t p) {
  Pixmap pm = *Pixmap::make(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) pm.set(x, y, p);
  return pm;
}

}  // namespace platform::raster::testing
