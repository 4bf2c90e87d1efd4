// For tests: pictures held against PNG files in this folder's testdata/.
// With ZL58_UPDATE_GOLDENS=1 (scripts/goldens) the files are written
// instead (then look at them and commit them):
//   ZL58_UPDATE_GOLDENS=1 build/src/zl58_panel/zl58_panel_tests --gtest_filter='*Golden*'
#pragma once

#include <string_view>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap.h"
#include "platform/raster/pixmap_testing.h"

namespace zl58_panel::ultra::drawn::testing {

inline void expect_golden_png(std::string_view name, const platform::raster::Pixmap& made) {
  platform::raster::testing::expect_golden_png(base::testing::testdata_beside(__FILE__) / name, made);
}

}  // namespace zl58_panel::ultra::drawn::testing
