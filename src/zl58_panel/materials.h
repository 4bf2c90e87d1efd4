// Drawing SVG text over the panel's pixmaps.
#pragma once

#include <string_view>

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

}  // namespace zl58_panel::materials
