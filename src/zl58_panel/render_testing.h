// For tests: face renderers at small scales, and pictures of the face held
// against PNG files in this folder's testdata/ within a tolerance (the files
// belong to Debian 12's cairo, pixman and librsvg). scripts/goldens rewrites
// them:
//   ZL58_UPDATE_GOLDENS=1 build/src/zl58_panel/zl58_panel_tests --gtest_filter='*Golden*'
// then look at them and commit them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap.h"
#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/render.h"

namespace zl58_panel::render::testing {

// Every control of the table at `value`.
inline Scene all_at(double value) {
  Scene scene;
  scene.values.fill(value);
  return scene;
}

// The table index of a control id (the official layout keeps the table's order).
inline std::size_t index_of(std::string_view id) { return *controls::index(id); }

using platform::raster::testing::same_pixels;

// The folder of the test program, where failed comparisons leave pictures.
inline std::filesystem::path program_folder() {
  std::error_code error;
  const auto exe = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

inline void write_png(const std::filesystem::path& path, const Pixmap& pixmap) {
  const auto png = pixmap.encode_png();
  ASSERT_TRUE(png) << png.error();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Holds `made` against testdata/<name>: the same size, every channel of
// 99.5 % of the pixels within 3 and none beyond 48. On a mismatch the
// picture made and a difference picture (each channel's difference times 8,
// opaque) go beside the test program. With ZL58_UPDATE_GOLDENS=1 (or
// ZL58_REMAKE_GOLDENS=1) the file is written instead.
inline void expect_golden_near(std::string_view name, const Pixmap& made) {
  const auto path = base::testing::testdata_beside(__FILE__) / name;
  if (base::testing::remaking_goldens()) {
    write_png(path, made);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path << " (ZL58_UPDATE_GOLDENS=1 writes it)";
  const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto png = made.encode_png();
  ASSERT_TRUE(png);
  // Both through the PNG form, which keeps straight colours.
  const auto want = Pixmap::decode_png(stored);
  const auto got = Pixmap::decode_png(*png);
  ASSERT_TRUE(want && got);
  ASSERT_EQ(want->width(), got->width()) << path;
  ASSERT_EQ(want->height(), got->height()) << path;
  auto difference = Pixmap::make(got->width(), got->height());
  ASSERT_TRUE(difference);
  std::uint64_t outside = 0;
  int worst = 0;
  for (std::uint32_t y = 0; y < got->height(); ++y) {
    for (std::uint32_t x = 0; x < got->width(); ++x) {
      const std::uint32_t a = want->at(x, y), b = got->at(x, y);
      int most = 0;
      std::uint8_t channel[4];
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(static_cast<int>((a >> (8 * c)) & 0xff) - static_cast<int>((b >> (8 * c)) & 0xff));
        most = std::max(most, d);
        channel[c] = static_cast<std::uint8_t>(std::min(d * 8, 255));
      }
      worst = std::max(worst, most);
      if (most > 3) ++outside;
      difference->set(x, y, platform::raster::pixel(std::max(channel[2], channel[3]), channel[1], channel[0], 255));
    }
  }
  const std::uint64_t pixels = std::uint64_t{got->width()} * got->height();
  const bool fits = worst <= 48 && outside * 1000 <= pixels * 5;
  EXPECT_TRUE(fits) << path << ": " << outside << " of " << pixels << " pixels differ by more than 3, at most by "
                    << worst;
  if (!fits) {
    const std::string stem = std::filesystem::path(name).stem().string();
    write_png(program_folder() / (stem + "-actual.png"), made);
    write_png(program_folder() / (stem + "-difference.png"), *difference);
  }
}

}  // namespace zl58_panel::render::testing
