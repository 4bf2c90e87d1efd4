#include "base/wait_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace base::testing {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, GivesWhetherTheConditionHeldWithinTheBound) {
  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    set = true;
  });
  EXPECT_TRUE(wait_until(60s, [&] { return set.load(); })) << "another thread's change is seen";
  setter.join();

  int asks = 0;
  EXPECT_FALSE(wait_until(10ms, [&] { return ++asks < 0; }));
  EXPECT_GE(asks, 2) << "asked again after pausing";

  // A condition that comes true only as the bound passes still counts.
  asks = 0;
  EXPECT_TRUE(wait_until(0s, [&] { return ++asks == 2; }));
  EXPECT_EQ(asks, 2);
}

}  // namespace
}  // namespace base::testing
