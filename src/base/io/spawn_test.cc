#include "base/io/spawn.h"

#include <gtest/gtest.h>

namespace base::spawn {
namespace {

#if !defined(_WIN32)
TEST(Spawn, AnIdThatIsNoChildIsNeverWaitedFor) {
  // waitpid with -1 or 0 would take any child that has ended, another
  // owner's included.
  auto ended = start({"/bin/true", {}});
  ASSERT_TRUE(ended);
  for (const pid_t pid : {-1, 0}) {
    EXPECT_FALSE(poll(Child{pid}));
    EXPECT_FALSE(wait(Child{pid}));
  }
  // The real child's status is still its owner's to take.
  const auto status = wait(*ended);
  ASSERT_TRUE(status);
  EXPECT_TRUE(succeeded(*status));
}
#endif

}  // namespace
}  // namespace base::spawn
