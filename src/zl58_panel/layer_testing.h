// For tests: a face layer drawn on its own over a plain panel colour, and
// pictures held against PNG files in this folder's testdata/. With
// ZL58_REMAKE_GOLDENS=1 in the environment the files are written instead
// (then look at them and commit them):
//   ZL58_REMAKE_GOLDENS=1 build/src/zl58_panel/zl58_panel_tests --gtest_filter='*Golden*'
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap.h"
#include "platform/raster/pixmap_testing.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/art.h"
#include "zl58_panel/art/document.h"
#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::testing {

// The layer's box at `scale` pixels a panel pixel, over an opaque grey.
inline platform::raster::Pixmap drawn_layer(const art::Layer& layer, double scale) {
  const Box& b = layer.bounds;
  const auto w = static_cast<std::uint32_t>(std::ceil((b.right - b.left) * scale));
  const auto h = static_cast<std::uint32_t>(std::ceil((b.bottom - b.top) * scale));
  platform::raster::Pixmap pixmap = *platform::raster::Pixmap::make(w, h);
  pixmap.fill(platform::raster::Color::from_rgba8(0x8a, 0x85, 0x7a));
  const auto document = platform::svg::Document::parse(
      art::document({b.left, b.top, w / scale, h / scale}, w, h, layer.svg), art::fonts().options());
  EXPECT_TRUE(document) << document.error();
  if (document) {
    EXPECT_TRUE(document->render(pixmap, {}));
  }
  return pixmap;
}

inline void expect_golden_png(std::string_view name, const platform::raster::Pixmap& made) {
  platform::raster::testing::expect_golden_png(base::testing::testdata_beside(__FILE__) / name, made);
}

}  // namespace zl58_panel::testing
