// The whole SVG document around a piece of the panel's art.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zl58_panel::art {

struct ViewBox {
  double x, y, width, height;
};

// The root svg element (SVG namespace; viewBox in the number form, width and
// height in whole pixels, font-family 'Nimbus Sans'), holding the shared
// gradient definitions and then the body.
std::string document(const ViewBox& view_box, std::uint32_t width, std::uint32_t height, std::string_view body);

}  // namespace zl58_panel::art
