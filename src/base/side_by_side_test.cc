/*
 * Runs four tasks that overlap in time and compares the thread ids they record with the caller's
 * and with one another.
 */
#include "base/side_by_side.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(SideBySide, EveryTaskRunsOnceTheFirstHereTheOthersOnTheirOwnThreads) {
  std::array<std::thread::id, 4> ran{};
  std::atomic<int> started{0};
  std::vector<FunctionRef<void()>> tasks;
  const auto task = [&](std::size_t k) {
    return [&, k] {
      // Each task writes only its own slot, so no lock is needed, and the joins make the ids
      // visible to the checks.
      ran[k] = std::this_thread::get_id();
      ++started;
      // Every task waits for all four to have started, so they ran at once.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
  };
  const auto t0 = task(0), t1 = task(1), t2 = task(2), t3 = task(3);
  tasks = {t0, t1, t2, t3};
  side_by_side(tasks, "zl58-test");
  EXPECT_EQ(started.load(), 4);
  EXPECT_EQ(ran[0], std::this_thread::get_id());
  for (std::size_t k = 1; k < ran.size(); ++k) {
    EXPECT_NE(ran[k], std::this_thread::get_id()) << k;
    // Ids may be reused once a thread ends, so they prove distinct threads only because the tasks
    // overlap.
    for (std::size_t j = 0; j < k; ++j) EXPECT_NE(ran[j], ran[k]) << j << " " << k;
  }
  side_by_side({}, "zl58-test");  // nothing to run
}

}  // namespace
}  // namespace base
