// For tests: pixmaps of one pixel value, and pictures held against stored
// PNG files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap.h"

namespace platform::raster::testing {

// A pixmap with every pixel set to the premultiplied value `p`.
inline Pixmap filled(std::uint32_t w, std::uint32_t h, std::uint32_t p) {
  Pixmap pm = *Pixmap::make(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) pm.set(x, y, p);
  return pm;
}

// Whether the two have the same size and pixels.
inline bool same_pixels(const Pixmap& a, const Pixmap& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

// Holds `made` against the PNG file at `path`, pixel by pixel through the
// PNG form (which keeps straight colours). With ZL58_REMAKE_GOLDENS=1 in the
// environment the file is written instead; look at it, then commit it.
inline void expect_golden_png(const std::filesystem::path& path, const Pixmap& made) {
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
  const auto want = Pixmap::decode_png(stored);
  const auto got = Pixmap::decode_png(*png);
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

}  // namespace platform::raster::testing
