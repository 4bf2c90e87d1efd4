// Light of the materials kit: blurring, relighting a picture as a lit and an
// unlit lamp, and soft glows added in linear light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

#include "platform/raster/pixmap.h"
#include "wrenfold_materials/colour.h"

namespace wrenfold_materials {

// Blurs each of `rows` rows of `length` samples of `source` with a Gaussian
// of standard deviation `sigma` (in samples) and writes them transposed:
// sample j of row k goes to destination[j × rows + k]. Called once more on
// the result with length and rows exchanged, it blurs both ways and brings
// the samples back into place. Samples beyond a row's ends count as zero, so
// edges fade. Below σ 0.3 (or for σ not finite) the rows are only
// transposed; from σ 3 three running-sum boxes stand in for the Gaussian, so
// the cost no longer grows with σ. Both buffers must hold length × rows
// samples (else the program stops).
void blurred(std::span<const float> source, std::span<float> destination, std::size_t length, std::size_t rows,
             float sigma);

// The widths of the three boxes that stand in for a Gaussian of `sigma`
// (σ ≥ 3), before their half widths meet a row's length.
struct Boxes {
  std::uint64_t sizes[3];
};
Boxes boxes(float sigma);

// A picture relit as a lamp: two pixmaps of one size.
struct Lighting {
  platform::raster::Pixmap unlit;
  platform::raster::Pixmap lit;
};

// Widens the picture by `factor` (see `widened`) and relights it through the
// two ramps: lit brightest along its middle with a thin bright rim, unlit the
// picture's own texture in the ramp's dim colour. Alpha is kept. Fails only
// when a pixmap of the needed size cannot be made.
base::expected<Lighting, std::string> lighting(const platform::raster::Pixmap& picture, Ramp lit, Ramp unlit,
                                             double factor);

// A soft glow around a rounded box, prepared once and added each frame.
struct Glow {
  // Per pixel of the area, red, green, blue of linear light (65,535 = 1.0);
  // all zero where the glow adds nothing.
  std::vector<std::uint16_t> cells;
  std::uint32_t width = 0, height = 0;
  // The target pixel of the area's top left corner (may be negative).
  std::int32_t x = 0, y = 0;

  // The glow of a box of width × height centred on (cx, cy) (logical units)
  // at `scale`: the box's own shape grown a little in the core colour over
  // two wider, fainter halos. None when its area has no pixels or is too
  // large to draw.
  static std::optional<Glow> make(Rgb core, Rgb halo, double scale, double cx, double cy, double width,
                                  double height);

  // Adds the glow's light to the pixmap where they overlap, brightening
  // what lies under it; alpha is not touched.
  void light(platform::raster::Pixmap& pixmap) const;
};

}  // namespace wrenfold_materials
