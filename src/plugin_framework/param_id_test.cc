#include "plugin_framework/param_id.h"

#include <gtest/gtest.h>

namespace plugin_framework {
namespace {

// Hosts keep automation under these numbers in saved projects: they must
// never change.
TEST(ParamHashTest, IsFixedForGivenIds) {
  EXPECT_EQ(param_hash(""), 0x811C9DC5u & 0x7FFFFFFFu);
  EXPECT_EQ(param_hash("a"), 0xE40C292Cu & 0x7FFFFFFFu);
  EXPECT_EQ(param_hash("foobar"), 0xBF9CF968u & 0x7FFFFFFFu);
  static_assert(param_hash("bypass") < 0x80000000u);
}

}  // namespace
}  // namespace plugin_framework
