/*
 * Turns an SVG body into a bare layer; only the body is scaled, so `box` must already be in
 * drawing pixels.
 */
#include "zl58_panel/core/art.h"

#include <fmt/format.h>

namespace zl58_panel::art {

Layer diagram_layer(std::string_view body, Point place, Size box) {
  Layer layer;
  layer.at = drawing_pixel(place);
  layer.bounds = {0.0, 0.0, box.width, box.height};
  layer.bare = true;
  if (!body.empty()) layer.svg = fmt::format("<g transform='scale({})'>{}</g>", PIXELS_PER_UNIT, body);
  return layer;
}

}  // namespace zl58_panel::art
