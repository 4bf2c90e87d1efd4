// The counted cost of drawing one pack drawing: elements, path segments,
// filter primitives, blur, pattern tiles and an estimate of the drawing work
// in pixel-equivalents, each against a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/svg/tree.h"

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

  // None when the cost is within every limit, else the first one passed.
  std::optional<std::string> over(const Limits& limits) const;

  bool operator==(const Cost&) const = default;
};

// Adds `group` and everything below it to `cost`, and the data of every PNG
// image node to `pictures`. `tiled` while counting a pattern tile's
// content; `scale` turns the drawing's units into pixels. Gives the error
// text of the first limit passed.
std::optional<std::string> cost_of(Cost& cost, const Group& group,
                                   std::vector<std::shared_ptr<const std::string>>& pictures, const Limits& limits,
                                   bool tiled, double scale);

// 1 plus, for each child, the child's own count for a group and 1 otherwise.
std::size_t nodes_in(const Group& group);

// A path's outline walked in device space.
struct Edges {
  double rows = 0;    // pixel rows crossed
  double length = 0;  // length of the polylines through the points
  std::size_t n = 0;  // segments other than moves
};
Edges edges_of(const platform::raster::Path& path, const Transform& transform, double scale);

}  // namespace wrenfold_skin_pack::svg
