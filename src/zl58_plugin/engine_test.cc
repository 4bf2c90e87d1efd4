#include "zl58_plugin/engine.h"

#include <gtest/gtest.h>

namespace zl58_plugin::engine {
namespace {

TEST(WorkerPolicy, FloorGrowsWithTheMachine) {
  const std::pair<unsigned, unsigned> cases[] = {
      {0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1},  {7, 1},  {8, 2},
      {10, 2}, {11, 3}, {13, 3}, {14, 4}, {17, 4}, {64, 4}, {1024, 4},
  };
  for (auto [all, floor] : cases) EXPECT_EQ(worker_floor(all), floor) << all << " CPUs";
}

TEST(WorkerPolicy, TotalAndCapFollowTheCoresAndTheInstances) {
  struct Case {
    cores::Cores cores;
    unsigned instances;
    unsigned total;
    unsigned cap;
  };
  const Case cases[] = {
      {{8, 8}, 1, 5, 6},     // one kind: every core but the audio thread's and two
      {{8, 8}, 3, 3, 6},
      {{8, 8}, 10, 2, 6},    // never below the floor
      {{16, 8}, 2, 12, 6},   // hybrid: the cap follows the fast cores
      {{16, 1}, 1, 13, 4},   // one fast core: the floor is the cap
      {{2, 2}, 1, 0, 0},     // too small for workers
      {{4, 2}, 1, 1, 1},
      {{1, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(budget_workers(c.cores, c.instances), c.total) << c.cores.all << "/" << c.cores.fast << " x" << c.instances;
    EXPECT_EQ(instance_cap(c.cores), c.cap) << c.cores.all << "/" << c.cores.fast;
  }
  EXPECT_EQ(budget_workers(1), budget_workers(cores::cores(), 1));
  EXPECT_EQ(instance_cap(), instance_cap(cores::cores()));
}

}  // namespace
}  // namespace zl58_plugin::engine
