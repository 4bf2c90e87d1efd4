// The counted cost of drawing one pack drawing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wrenfold_skin_pack::svg {

struct Cost {
  std::size_t elements = 0;      // groups, paths and images counted
  std::size_t segments = 0;      // path verbs counted
  std::size_t primitives = 0;    // filter primitives counted
  double tiles = 0;              // pattern tiles to draw
  double tiled_elements = 0;     // elements drawn in pattern tiles
  double edges = 0;              // pixel rows crossed by edges
  double painted = 0;            // pixels painted
  double total = 0;              // the drawing's cost in pixel-equivalents
  std::uint64_t picture_pixels = 0;  // pixels of the embedded pictures together
  std::uint64_t buffer_bytes = 0;    // bytes of drawing buffers needed
  float blur = 0;                // the largest blur standard deviation met

  bool operator==(const Cost&) const = default;
};

}  // namespace wrenfold_skin_pack::svg
