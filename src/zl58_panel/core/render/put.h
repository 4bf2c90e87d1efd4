// Exact premultiplied blending of one pixmap into another, in 8-bit integer
// arithmetic, so the same inputs give the same bytes on every machine.
#pragma once

#include <cstdint>

#include "platform/raster/pixmap.h"

namespace zl58_panel::render {

// Blends `source` source-over into `destination` with its top left corner at
// (x, y), at an opacity (0 or below, or NaN, changes nothing; 1 or above is
// full). An opaque source at full opacity is copied byte for byte. Only the
// destination pixels that the source covers change; a source wholly outside
// changes nothing, however far away it lies.
void put(platform::raster::Pixmap& destination, const platform::raster::Pixmap& source, std::int32_t x,
         std::int32_t y, float opacity);

// Blends `count` pixels of `source` source-over into `destination` at full
// opacity: each byte becomes s + (d × (255 − source alpha) + 127) div 255.
void put_row(std::uint32_t* destination, const std::uint32_t* source, std::uint32_t count);

// Blends `source` into `destination` at (x, y) with the colour-dodge mode
// (premultiplied, rounded to the nearest byte), clipped as `put`.
void put_color_dodge(platform::raster::Pixmap& destination, const platform::raster::Pixmap& source, std::int32_t x,
                     std::int32_t y);

// One colour channel of colour dodge: source channel and alpha, destination
// channel and alpha, all premultiplied bytes.
std::uint8_t dodge_channel(std::uint32_t s, std::uint32_t sa, std::uint32_t d, std::uint32_t da);

}  // namespace zl58_panel::render
