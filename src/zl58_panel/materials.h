// Drawing SVG text over the panel's pixmaps.
#pragma once

#include <string>
#include <string_view>

#include "platform/raster/path.h"
#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "wrenfold_materials/shapes.h"

namespace zl58_panel::materials {

// The teal of the panel's dot displays, written "rgb(111,245,212)" in SVG.
inline constexpr wrenfold_materials::Srgb TEAL{111, 245, 212};

// Draws an SVG body (elements without the root svg element, in units that
// `scale` turns into pixels) over the pixmap, source-over. A body that does
// not parse leaves the pixmap as it was; callers that must know check their
// text themselves.
void svg_over(const platform::svg::Options& options, platform::raster::Pixmap& pixmap, std::string_view body,
              double scale);
// The whole document `svg_over` draws for the body over that pixmap.
std::string svg_document(const platform::raster::Pixmap& pixmap, std::string_view body, double scale);

// A blur's region around the blurred shape's box, as fractions of the box:
// x, y, width, height (an SVG filter's region in bounding-box units).
struct Region {
  double x, y, width, height;
};

// A black shadow: the shape (units, with its box) filled at the opacity,
// blurred by a Gaussian of σ units within the region around the box, as an
// SVG blur filter draws it, and laid over the pixmap (units times `scale`
// give pixels). Worked over the region's pixels only, where a whole-frame
// filter would blur the frame.
void shadow(platform::raster::Pixmap& pixmap, const platform::raster::Path& shape, const wrenfold_materials::Box& box,
            const Region& region, double sigma, double opacity, double scale);

}  // namespace zl58_panel::materials
