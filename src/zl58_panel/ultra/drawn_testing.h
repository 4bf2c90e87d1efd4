// For tests: pictures held against PNG files in this folder's testdata/.
// With ZL58_REMAKE_GOLDENS=1 in the environment the files are written
// instead (then look at them and commit them):
//   ZL58_REMAKE_GOLDENS=1 build/src/zl58_panel/zl58_panel_tests --gtest_filter='*Golden*'
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap.h"

namespace zl58_panel::ultra::drawn::testing {

inline void expect_golden_png(std::string_view name, const platform::raster::Pixmap& made) {
  const auto path = base::testing::testdata_beside(__FILE__) / name;
  const auto png = made.encode_png();
  ASSERT_TRUE(png);
  if (base::testing::remaking_goldens()) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path << " (ZL58_REMAKE_GOLDENS=1 writes it)";
  const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Both through the PNG form, which keeps straight colours.
  const auto want = platform::raster::Pixmap::decode_png(stored);
  const auto got = platform::raster::Pixmap::decode_png(*png);
  ASSERT_TRUE(want && got);
  ASSERT_EQ(want->width(), got->width());
  ASSERT_EQ(want->height(), got->height());
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < got->height(); ++y) {
    for (std::uint32_t x = 0; x < got->width(); ++x) {
      if (want->at(x, y) != got->at(x, y) && differ++ == 0) {
        ADD_FAILURE() << path << " differs first at (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(differ, 0u) << "pixels differing from " << path;
}

}  // namespace zl58_panel::ultra::drawn::testing
