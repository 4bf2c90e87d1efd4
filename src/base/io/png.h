// PNG files written to memory from plain 8-bit pixels, through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include "base/expected.h"
#include <vector>

namespace base::png {

enum class Layout { RGB, RGBA };  // bytes a pixel, in this order

// The PNG file of `width` x `height` pixels given row by row from the top
// with no padding (8-bit, not interlaced; colour type 2 for RGB, 6 for
// RGBA). The error is libpng's message.
base::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height, Layout layout,
                                                            std::span<const std::uint8_t> pixels);

}  // namespace base::png
