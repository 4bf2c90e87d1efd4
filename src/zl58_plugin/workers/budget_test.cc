#include "zl58_plugin/workers/budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/temp_dir.h"
#include "zl58_plugin/core/workers/seats_testing.h"

namespace zl58_plugin::workers::budget {
namespace {

using namespace std::chrono_literals;
using seats::testing::OtherProcess;

// The folder and the clock the test budgets see.
std::optional<std::filesystem::path> seats_dir;
std::chrono::steady_clock::time_point now;

// The lines the test budgets report.
std::vector<std::string> reported;

Policy policy(unsigned (*total)(unsigned)) {
  return Policy{total, [] { return 6u; }, [] { return seats_dir; }, [] { return now; },
                [](std::string_view line) { reported.emplace_back(line); }};
}

unsigned seven(unsigned) { return 7; }
unsigned twelve_less_one_an_instance(unsigned instances) { return 12 - instances; }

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

class BudgetTest : public ::testing::Test {
 protected:
  BudgetTest() {
    seats_dir = temp.path() / "seats";
    now = std::chrono::steady_clock::time_point{} + 1h;
    reported.clear();
  }

  // The budget under test; its engines' seats go before it.
  Budget& make(unsigned (*total)(unsigned)) { return budget_.emplace(policy(total)); }

  // Registers `count` engines; keeps their seats and shares in that order.
  void sit(Budget& budget, int count) {
    for (int i = 0; i < count; ++i) {
      seats.push_back(budget.sit(std::make_shared<Share>(0)));
      shares.push_back(seats.back().share());
    }
  }
  std::vector<unsigned> shares_now() const {
    std::vector<unsigned> values;
    for (const auto& share : shares) values.push_back(share->load());
    return values;
  }

  base::TempDir temp;
  std::optional<Budget> budget_;
  std::vector<Seat> seats;
  std::vector<std::shared_ptr<Share>> shares;
};

TEST_F(BudgetTest, SharesGoByRankTheLowestSeatsFirst) {
  Budget& budget = make(seven);
  sit(budget, 3);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{3, 2, 2}));
  EXPECT_EQ(budget.seated(), 3u);
  EXPECT_EQ(budget.most(), 7u);
  EXPECT_EQ(budget.cap(), 6u);

  // Dropping the engine on seat 1 gives the seat back and reshares; the next
  // engine takes seat 1 again and ranks between the other two.
  seats.erase(seats.begin() + 1);
  shares.erase(shares.begin() + 1);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{4, 3}));
  EXPECT_EQ(budget.seated(), 2u);
  sit(budget, 1);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{3, 2, 2}));
  EXPECT_EQ(budget.files()->take(), 3u);  // seats 0..2 are held

  seats.clear();
  EXPECT_EQ(budget.seated(), 0u);
  EXPECT_EQ(budget.most(), 7u);  // counted as one instance
}

TEST_F(BudgetTest, SeatsOfOtherProcessesRankInSeatOrder) {
  OtherProcess other(*seats_dir, 0b1);
  ASSERT_TRUE(other.ready());
  Budget& budget = make(seven);
  sit(budget, 1);
  EXPECT_EQ(budget.seated(), 2u);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{3}));  // seat 1 ranks 1: the other process gets 4
}

TEST_F(BudgetTest, WithoutSeatFilesEnginesRankInTheOrderTheyCame) {
  seats_dir = std::nullopt;
  Budget& budget = make(seven);
  EXPECT_EQ(budget.files(), nullptr);
  sit(budget, 3);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{3, 2, 2}));
  seats.erase(seats.begin());
  shares.erase(shares.begin());
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{4, 3}));
  budget.refresh();
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{4, 3}));
}

// The refusal is said once: the host's log tells why instances elsewhere
// are not counted.
TEST_F(BudgetTest, AnUnsafeSeatsFolderCountsThisProcessOnlyAndIsReportedOnce) {
  std::filesystem::create_directory(*seats_dir);
  std::filesystem::permissions(*seats_dir, std::filesystem::perms::all);
  OtherProcess other(temp.path() / "elsewhere", 0b1);  // not seen
  Budget& budget = make(seven);
  EXPECT_EQ(budget.files(), nullptr);
  sit(budget, 2);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{4, 3}));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], ::testing::StartsWith("Brackmoor: voice workers are shared only within this process"));
  EXPECT_THAT(reported[0], ::testing::HasSubstr("may be written by other users"));

  // A link in place of the folder.
  seats_dir = temp.path() / "link";
  std::filesystem::create_directory_symlink(temp.path() / "elsewhere", *seats_dir);
  reported.clear();
  Budget linked(policy(seven));
  EXPECT_EQ(linked.files(), nullptr);
  EXPECT_EQ(linked.files(), nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], ::testing::HasSubstr("symbolic link"));
}

TEST_F(BudgetTest, RefreshLooksAtOtherProcessesEveryHalfSecond) {
  Budget& budget = make(twelve_less_one_an_instance);
  budget.refresh();  // no engines: nothing to do
  sit(budget, 1);
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{11}));
  {
    OtherProcess other(*seats_dir, 0b100);
    ASSERT_TRUE(other.ready());
    now += 499ms;
    budget.refresh();
    EXPECT_EQ(shares_now(), (std::vector<unsigned>{11}));
    EXPECT_EQ(budget.seated(), 1u);
    now += 1ms;
    budget.refresh();
    EXPECT_EQ(shares_now(), (std::vector<unsigned>{5}));
    EXPECT_EQ(budget.seated(), 2u);
    EXPECT_EQ(budget.most(), 10u);
  }
  now += 100ms;
  budget.refresh();
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{5}));
  now += 400ms;
  budget.refresh();
  EXPECT_EQ(shares_now(), (std::vector<unsigned>{11}));
  EXPECT_EQ(budget.seated(), 1u);
}

TEST_F(BudgetTest, ClaimsNeverExceedTheTotal) {
  Budget& budget = make(seven);
  EXPECT_EQ(budget.claim(5), 5u);
  EXPECT_EQ(budget.claim(5), 2u);
  EXPECT_EQ(budget.claim(1), 0u);
  EXPECT_EQ(budget.left(), 0u);
  budget.give_back(3);
  EXPECT_EQ(budget.left(), 3u);
  EXPECT_EQ(budget.claim(0), 0u);
  EXPECT_EQ(budget.claim(9), 3u);
  budget.give_back(7);
  EXPECT_EQ(budget.left(), 7u);

  // Pools claiming and giving back at once never hold more than the total.
  std::atomic<unsigned> held{0}, most_held{0};
  std::vector<std::thread> pools;
  for (int p = 0; p < 4; ++p) {
    pools.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const unsigned n = budget.claim(3);
        const unsigned now_held = held.fetch_add(n) + n;
        unsigned seen = most_held.load();
        while (now_held > seen && !most_held.compare_exchange_weak(seen, now_held)) {
        }
        held.fetch_sub(n);
        budget.give_back(n);
      }
    });
  }
  for (auto& pool : pools) pool.join();
  EXPECT_LE(most_held.load(), 7u);
  EXPECT_EQ(budget.left(), 7u);
}

TEST(ProcessBudget, UsesTheMachinesPolicy) {
  EXPECT_EQ(process().cap(), instance_cap());
  EXPECT_EQ(process().most(), budget_workers(std::max(process().seated(), 1u)));
}

}  // namespace
}  // namespace zl58_plugin::workers::budget
