#include "zl58_rt/promote.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wrenfold_rt/sys.h"
#include "zl58_rt/rtkit.h"

namespace zl58_rt {
namespace {

using std::chrono::microseconds;

// The outcome depends on the machine's allowance: a thread either runs in
// real time and counts as promoted, or (without a broker) is counted as
// refused with the reason that RTKit was not asked.
TEST(PromoteIn, CountsTheThreadEitherWay) {
  if (rtkit::process().broker.load() != nullptr) GTEST_SKIP() << "the broker runs in this process";
  static Group group("promoted or not");
  bool realtime = false;
  base::expected<void, Why> result;
  std::thread([&] {
    result = promote_in(group, microseconds(2667), microseconds(1333));
    realtime = wrenfold_rt::sys::is_realtime(0);
  }).join();
  if (result) {
    EXPECT_TRUE(realtime);
    EXPECT_EQ(group.standing(), (Standing{1, 0, 0, 0, std::nullopt}));
  } else {
    EXPECT_FALSE(realtime);
    EXPECT_EQ(result.error(), Why::NOT_ASKED);
    EXPECT_EQ(group.standing(), (Standing{0, 0, 0, 1, Why::NOT_ASKED}));
  }
}

}  // namespace
}  // namespace zl58_rt
