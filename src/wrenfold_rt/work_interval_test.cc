/*
 * Checks which names interval_name passes and which it refuses.
 */
#include "wrenfold_rt/work_interval.h"

#include <gtest/gtest.h>

namespace wrenfold_rt {
namespace {

using namespace std::string_view_literals;

TEST(IntervalName, NameWithAZeroByteIsRefused) {
  EXPECT_EQ(interval_name("zl58-voices"), "zl58-voices");
  EXPECT_EQ(interval_name(""), "");
  // The sv literal keeps its zero byte; a plain one would end there.
  EXPECT_EQ(interval_name("zl58\0voices"sv), std::nullopt);
  EXPECT_EQ(interval_name("zl58-voices\0"sv), std::nullopt);
}

}  // namespace
}  // namespace wrenfold_rt
