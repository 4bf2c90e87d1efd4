/*
 * Halves the smallest normal float inside and after the guard, expecting zero only inside.
 */
#include "plugin_framework/float_mode.h"

#include <gtest/gtest.h>

#include <limits>

namespace plugin_framework {
namespace {

TEST(ScopedFlushToZeroTest, DenormalsFlushInsideAndModeIsRestoredAfter) {
  // Volatile keeps the multiplication at run time, where the mode applies, rather than folded by
  // the compiler.
  volatile float tiny = std::numeric_limits<float>::min();
  ASSERT_FALSE(ScopedFlushToZero::active());
  {
    ScopedFlushToZero guard;
    EXPECT_TRUE(ScopedFlushToZero::active());
    volatile float half = tiny * 0.5f;
    EXPECT_EQ(half, 0.0f);
  }
  EXPECT_FALSE(ScopedFlushToZero::active());
  volatile float half = tiny * 0.5f;
  EXPECT_GT(half, 0.0f);
}

}  // namespace
}  // namespace plugin_framework
