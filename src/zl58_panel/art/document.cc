/*
 * Builds the SVG root in two writes, the opening tag and then the shared definitions, the body as
 * given and the closing tag.
 */
#include "zl58_panel/art/document.h"

#include "zl58_panel/core/svg.h"

namespace zl58_panel::art {

std::string document(const ViewBox& v, std::uint32_t width, std::uint32_t height, std::string_view body) {
  svg::Svg s;
  s.put("<svg xmlns='http://www.w3.org/2000/svg' viewBox='{} {} {} {}' width='{}' height='{}' "
        "font-family='Nimbus Sans'>",
        svg::N{v.x}, svg::N{v.y}, svg::N{v.width}, svg::N{v.height}, width, height);
  s.put("{}{}</svg>", svg::defs(), body);
  // The stream is given up here and not used again.
  return std::move(s).take();
}

}  // namespace zl58_panel::art
