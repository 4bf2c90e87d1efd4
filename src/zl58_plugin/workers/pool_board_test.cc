// The worker pool and its job board, with slots of a small fake voice whose
// renders record where and how they ran.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/wait_testing.h"
#include "zl58_plugin/workers/pool.h"

namespace zl58_plugin::workers::pool {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Gain {
  double gain = 1.0;
  double offset = 0.0;

  static constexpr std::size_t WORDS = 2;
  std::array<double, WORDS> to_array() const { return {gain, offset}; }
  static Gain from_array(const std::array<double, WORDS>& words) { return {words[0], words[1]}; }
};

// Renders input × gain + offset + rate into `out`; counts its renders and
// notes the thread and the flush mode of the last one.
struct Fake {
  std::array<double, FRAMES> out{};
  int plays = 0;
  int paired = 0;          // renders in a group
  std::size_t group = 0;   // the size of the last group
  std::thread::id thread;
  std::uint32_t flush = 0;
  // Made slow: renders on `caller` take 2 ms, renders elsewhere wait while
  // `hold` is set.
  bool slowed = false;
  std::atomic<bool>* hold = nullptr;
  std::thread::id caller;

  void slow(std::atomic<bool>* worker_hold, std::thread::id calling) {
    slowed = true;
    hold = worker_hold;
    caller = calling;
  }

  void play(std::size_t frames, std::span<const double> input, double rate, const Gain& mix) {
    ++plays;
    thread = std::this_thread::get_id();
    flush = wrenfold_rt::flush_mode();
    for (std::size_t f = 0; f < frames; ++f) out[f] = input[f] * mix.gain + mix.offset + rate;
    if (!slowed) return;
    if (thread == caller) {
      std::this_thread::sleep_for(2ms);
    } else if (hold != nullptr) {
      (void)base::testing::wait_until(10s, [this] { return !hold->load(); });
    }
  }
  static void play_group(std::span<Fake* const> group, std::size_t frames, std::span<const double> input,
                         double rate, const Gain& mix) {
    for (Fake* f : group) {
      f->play(frames, input, rate, mix);
      ++f->paired;
      f->group = group.size();
    }
  }
};

struct Slot {
  base::PoisonMutex mutex;
  Fake value;
};

using FakePool = Pool<Slot, Gain>;

// Another thread holding a slot's lock until the holder goes.
class Holder {
 public:
  explicit Holder(Slot& slot)
      : thread_([this, &slot] {
          const auto guard = slot.mutex.lock();
          held_ = true;
          while (!let_go_) std::this_thread::yield();
        }) {
    EXPECT_TRUE(base::testing::wait_until(10s, [this] { return held_.load(); }))
        << "the holder took the lock";
  }
  ~Holder() {
    let_go_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false}, let_go_{false};
  std::thread thread_;
};

unsigned four(unsigned) { return 4; }
unsigned six() { return 6; }
std::optional<std::filesystem::path> no_seats() { return std::nullopt; }
Clock::time_point steady() { return Clock::now(); }

struct PoolTest : ::testing::Test {
  PoolTest() {
    for (std::size_t i = 0; i < JOBS; ++i) slots.push_back(std::make_shared<Slot>());
    std::iota(input.begin(), input.end(), 0.0);
  }

  std::unique_ptr<FakePool> start(unsigned workers, std::optional<std::chrono::nanoseconds> period = std::nullopt,
                                  std::shared_ptr<budget::Share> share = nullptr) {
    auto pool = FakePool::start_seated(budget, workers, slots, period, std::move(share), true);
    EXPECT_TRUE(pool.has_value());
    return pool ? std::move(*pool) : nullptr;
  }

  // `group`: the most jobs a claim may take (1 alone, 2 pairs, more).
  FakePool::Flags play(FakePool& pool, std::span<const std::size_t> jobs, std::size_t group = 1,
                       std::size_t limit = 10, std::optional<Clock::time_point> deadline = std::nullopt) {
    return pool.play(jobs, 64, input, 48000.0, Gain{2.0, 0.5}, group, limit, deadline);
  }

  // Every listed slot holds this offer's output.
  void expect_rendered(std::span<const std::size_t> jobs) {
    for (std::size_t s : jobs) {
      const auto guard = slots[s]->mutex.lock();
      for (std::size_t f = 0; f < 64; ++f) ASSERT_EQ(slots[s]->value.out[f], f * 2.0 + 0.5 + 48000.0) << s;
    }
  }

  // Poisons slot `s` the way a failed render does.
  void poison(std::size_t s) {
    try {
      const auto guard = slots[s]->mutex.lock();
      throw std::runtime_error("render failed");
    } catch (const std::runtime_error&) {
    }
  }

  budget::Budget budget{budget::Policy{&four, &six, &no_seats, &steady, nullptr}};
  std::vector<std::shared_ptr<Slot>> slots;
  std::array<double, FRAMES> input{};
  const std::thread::id me = std::this_thread::get_id();
};

constexpr std::array<std::size_t, 10> ALL = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(Board, CursorWordsEpochsAndPairs) {
  EXPECT_EQ(word(3, 10), (std::uint64_t{3} << 32) | (10u << 8));
  EXPECT_EQ(next_epoch(1), 2u);
  EXPECT_EQ(next_epoch(4294967295u), 1u);  // never 0: a fresh worker has seen 0

  struct Fit {
    std::size_t jobs, threads;
    bool fits;
  };
  for (const Fit& c : {Fit{4, 2, true}, Fit{3, 3, false}, Fit{10, 5, true}, Fit{10, 2, false}, Fit{5, 3, true},
                       Fit{2, 1, true}, Fit{1, 4, false}, Fit{4, 0, false}}) {
    EXPECT_EQ(pairs_fit(c.jobs, c.threads), c.fits) << c.jobs << " jobs on " << c.threads;
  }
}

TEST(Board, GroupsShareTheJobsOutEvenlyWithinTheirWidth) {
  struct Case {
    std::size_t jobs, threads, allowed, group;
  };
  for (const Case& c : {Case{10, 3, 4, 4}, Case{10, 2, 8, 5}, Case{10, 10, 8, 1}, Case{5, 1, 8, 5}, Case{4, 2, 2, 2},
                        Case{3, 3, 2, 1}, Case{10, 3, 1, 1}, Case{10, 0, 8, 1}, Case{7, 2, 3, 3}}) {
    EXPECT_EQ(group_size(c.jobs, c.threads, c.allowed), c.group) << c.jobs << " jobs on " << c.threads << " threads, "
                                                                  << c.allowed << " allowed";
  }
  std::atomic<std::uint64_t> cursor{word(4, 10)};
  for (const auto& [first, count] : {std::pair{0u, 4u}, std::pair{4u, 4u}, std::pair{8u, 2u}, std::pair{10u, 0u}}) {
    const Taken t = take_some(cursor, 4, 4);
    EXPECT_EQ(t.count, count);
    if (count > 0) {
      EXPECT_EQ(t.first, first);
    }
  }
}

TEST(Board, JobsAreHandedOutOnceAndOnlyForTheOpenOffer) {
  std::atomic<std::uint64_t> cursor{word(7, 5)};
  EXPECT_EQ(take(cursor, 6).count, 0u);  // another epoch
  const Taken a = take_some(cursor, 7, 2);
  EXPECT_EQ(a.first, 0u);
  EXPECT_EQ(a.count, 2u);
  const Taken b = take(cursor, 7);
  EXPECT_EQ(b.first, 2u);
  EXPECT_EQ(b.count, 1u);
  const Taken c = take_some(cursor, 7, 2);
  EXPECT_EQ(c.first, 3u);
  EXPECT_EQ(c.count, 2u);
  EXPECT_EQ(take_some(cursor, 7, 2).count, 0u);  // spent

  cursor = word(8, 3);
  EXPECT_EQ(take_some(cursor, 8, 2).count, 2u);
  const Taken last = take_some(cursor, 8, 2);  // an odd last job goes alone
  EXPECT_EQ(last.first, 2u);
  EXPECT_EQ(last.count, 1u);

  cursor = word(9, 3);
  EXPECT_TRUE(current(cursor, 9));
  cursor.fetch_or(CLOSED);
  EXPECT_FALSE(current(cursor, 9));
  EXPECT_EQ(take(cursor, 9).count, 0u);  // closed
}

TEST(Board, ConcurrentClaimsHandOutEveryJobExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<std::uint64_t> cursor{word(1, 10)};
    std::array<std::atomic<int>, 10> claimed{};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (;;) {
          const Taken got = take_some(cursor, 1, 1 + static_cast<std::size_t>(t));
          if (got.count == 0) return;
          for (std::size_t k = 0; k < got.count; ++k) ++claimed[got.first + k];
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& n : claimed) ASSERT_EQ(n.load(), 1);
  }
}

TEST_F(PoolTest, WithoutWorkersTheCallerRendersEverySlotItCanLock) {
  // In claims of the allowed group size, as a worker takes them: the free
  // slots of each claim together (the voices side by side in lanes), or
  // one by one when a claim takes one job.
  struct Case {
    std::size_t group;
    std::array<std::size_t, JOBS> sizes;  // the group each slot rendered in; 0 alone
    std::uint64_t groups;
  };
  for (const Case& k : {Case{4, {3, 3, 3, 0, 3, 0, 3, 3, 2, 2}, 3}, Case{10, {8, 8, 8, 0, 8, 0, 8, 8, 8, 8}, 1},
                        Case{2, {2, 2, 0, 0, 0, 0, 2, 2, 2, 2}, 3}, Case{1, {}, 0}}) {
    slots.clear();
    for (std::size_t i = 0; i < JOBS; ++i) slots.push_back(std::make_shared<Slot>());
    auto pool = start(0);
    ASSERT_EQ(pool->workers(), 0u);
    poison(3);
    std::optional<Holder> holder(std::in_place, *slots[5]);
    const auto flags = play(*pool, ALL, k.group);
    holder.reset();
    for (std::size_t j = 0; j < ALL.size(); ++j) {
      EXPECT_EQ(flags[j], j != 3 && j != 5) << j;
      if (j == 3 || j == 5) {
        EXPECT_EQ(slots[j]->value.plays, 0);
        continue;
      }
      EXPECT_EQ(slots[j]->value.thread, me);
      EXPECT_EQ(slots[j]->value.plays, 1);
      EXPECT_EQ(slots[j]->value.paired, k.sizes[j] == 0 ? 0 : 1) << "group " << k.group << " job " << j;
      EXPECT_EQ(slots[j]->value.group, k.sizes[j]) << "group " << k.group << " job " << j;
    }
    EXPECT_EQ(pool->groups_here(), k.groups) << "group " << k.group;
    expect_rendered(std::array<std::size_t, 8>{0, 1, 2, 4, 6, 7, 8, 9});
  }
}

TEST_F(PoolTest, WorkersRenderTheirShareAndEveryJobOnce) {
  auto pool = start(3);
  ASSERT_EQ(pool->workers(), 3u);
  std::vector<std::size_t> jobs = {0, 2, 3, 5, 6, 9};
  for (auto& slot : slots) slot->value.slow(nullptr, me);  // the workers get their share
  bool helped = false;
  for (int offer = 0; offer < 30; ++offer) {
    for (auto& slot : slots) slot->value.out.fill(-1.0);
    const auto flags = play(*pool, jobs);
    for (std::size_t j = 0; j < jobs.size(); ++j) ASSERT_TRUE(flags[j]) << offer;
    expect_rendered(jobs);
    for (std::size_t s : jobs) helped |= slots[s]->value.thread != me;
    if (offer % 16 == 15) pool->rest();
  }
  EXPECT_TRUE(helped);
  for (std::size_t s : jobs) EXPECT_EQ(slots[s]->value.plays, 30) << s;
  EXPECT_EQ(slots[1]->value.plays, 0);
  EXPECT_EQ(pool->epoch(), 30u);
}

TEST_F(PoolTest, OneJobWakesNoWorker) {
  auto pool = start(3);
  const std::array<std::size_t, 1> one = {4};
  int checked = 0;
  for (int offer = 0; offer < 200 && checked < 20; ++offer) {
    pool->rest();  // parked workers stay parked unless woken
    ASSERT_TRUE(base::testing::wait_until(10s, [&] { return pool->parked() == 3; }))
        << "the workers park at rest";
    const std::uint64_t sent = pool->wakes_sent(), woke = pool->wake_ups();
    ASSERT_TRUE(play(*pool, one)[0]);
    EXPECT_EQ(pool->wakes_sent(), sent) << "a lone job wakes no worker";
    // A worker back from its park bound may fairly claim the job; otherwise
    // the caller renders it itself.
    if (pool->wake_ups() != woke) continue;
    ++checked;
    EXPECT_EQ(slots[4]->value.thread, me) << offer;
  }
  EXPECT_EQ(checked, 20);
}

TEST_F(PoolTest, PairsOnlyWhenTheyFitAndAnOddLastJobAlone) {
  auto pool = start(2);  // three threads
  const std::array<std::size_t, 5> five = {0, 1, 2, 3, 4};
  ASSERT_TRUE(pairs_fit(5, 3));
  const auto flags = play(*pool, five, 2);
  for (std::size_t j = 0; j < five.size(); ++j) EXPECT_TRUE(flags[j]) << j;
  for (std::size_t s : {0, 1, 2, 3}) EXPECT_EQ(slots[s]->value.paired, 1) << s;
  EXPECT_EQ(slots[4]->value.paired, 0);
  EXPECT_EQ(slots[4]->value.plays, 1);

  const std::array<std::size_t, 3> three = {5, 6, 7};  // pairs_fit(3, 3) is false
  play(*pool, three, 2);
  for (std::size_t s : three) EXPECT_EQ(slots[s]->value.paired, 0) << s;
  expect_rendered(three);
}

TEST_F(PoolTest, GroupsRenderTogetherWhereverTheyAreClaimed) {
  auto pool = start(2);  // three threads: claims of 4, 4 and 2
  for (int offer = 0; offer < 20; ++offer) {
    for (auto& slot : slots) slot->value.out.fill(-1.0);
    const auto flags = play(*pool, ALL, 4);
    for (std::size_t j = 0; j < ALL.size(); ++j) ASSERT_TRUE(flags[j]) << offer << " job " << j;
    expect_rendered(ALL);
    for (std::size_t s = 0; s < ALL.size(); ++s) {
      EXPECT_EQ(slots[s]->value.paired, offer + 1) << s;
      EXPECT_EQ(slots[s]->value.group, s < 8 ? 4u : 2u) << s;
    }
  }
}

TEST_F(PoolTest, ALateCallRendersAloneEvenWithWorkers) {
  auto pool = start(3);
  pool->block(Clock::now() - 1ms, 1.0);  // the block's end has passed too
  const auto flags = play(*pool, ALL, 1, 10, Clock::now() - 1ms);
  for (std::size_t j = 0; j < ALL.size(); ++j) {
    EXPECT_TRUE(flags[j]);
    EXPECT_EQ(slots[j]->value.thread, me) << j;
  }
  EXPECT_EQ(pool->epoch(), 0u);  // nothing was offered

  pool->block(std::nullopt, 1.0);  // no block end: late means alone as well
  play(*pool, ALL, 1, 10, Clock::now() - 1ms);
  EXPECT_EQ(pool->epoch(), 0u);
  EXPECT_EQ(pool->groups_here(), 0u);

  // Alone, but still in groups where claims may take several jobs.
  play(*pool, ALL, 10, 10, Clock::now() - 1ms);
  EXPECT_EQ(pool->epoch(), 0u);
  EXPECT_EQ(pool->groups_here(), 1u);
  for (std::size_t s = 0; s < ALL.size(); ++s) {
    EXPECT_EQ(slots[s]->value.group, ALL.size()) << s;
    EXPECT_EQ(slots[s]->value.thread, me) << s;
  }
}

TEST_F(PoolTest, TheCallerGivesUpOnAWorkersJobAtTheDeadline) {
  auto pool = start(1);
  std::atomic<bool> hold{true};
  for (auto& slot : slots) slot->value.slow(&hold, me);
  // The caller renders its own job slowly, so that the worker claims the
  // other one, which then hangs until the test lets it go.
  const std::array<std::size_t, 2> jobs = {0, 1};
  std::optional<std::size_t> stuck;
  for (int attempt = 0; attempt < 100 && !stuck; ++attempt) {
    const auto flags = play(*pool, jobs, 1, 10, Clock::now() + 20ms);
    for (std::size_t j = 0; j < 2; ++j) {
      if (!flags[j]) stuck = j;
    }
  }
  ASSERT_TRUE(stuck) << "the worker never claimed a job";
  hold = false;  // the worker finishes; its stamp is of a past offer
  {
    const auto guard = slots[jobs[*stuck]]->mutex.lock();
    EXPECT_NE(slots[jobs[*stuck]]->value.thread, me);
  }
  for (int offer = 0; offer < 5; ++offer) {
    const auto flags = play(*pool, jobs, 1, 10, Clock::now() + 20s);  // roomy: not what is tested here
    EXPECT_TRUE(flags[0] && flags[1]);
  }
}

TEST_F(PoolTest, AWorkerThatGetsTheLockAfterTheOfferClosedRendersNothing) {
  auto pool = start(1);
  for (auto& slot : slots) slot->value.slow(nullptr, me);
  std::optional<Holder> holder(std::in_place, *slots[1]);
  const std::array<std::size_t, 2> jobs = {0, 1};
  for (int offer = 0; offer < 5; ++offer) {
    const auto flags = play(*pool, jobs, 1, 10, Clock::now() + 5ms);
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
  }
  holder.reset();
  pool.reset();  // a worker waiting for slot 1 got it after its offers closed
  EXPECT_EQ(slots[1]->value.plays, 0);
}

TEST_F(PoolTest, APoisonedSlotIsNeverRendered) {
  auto pool = start(3);
  poison(2);
  for (int offer = 0; offer < 50; ++offer) {
    const auto flags = play(*pool, ALL, 1 + static_cast<std::size_t>(offer % 5));
    for (std::size_t j = 0; j < ALL.size(); ++j) ASSERT_EQ(flags[j], j != 2) << offer << " job " << j;
  }
  EXPECT_EQ(slots[2]->value.plays, 0);
}

TEST_F(PoolTest, WorkersTakeOverTheCallersFlushMode) {
  auto pool = start(3);
  const std::uint32_t own = wrenfold_rt::flush_mode();
  wrenfold_rt::set_flush_mode(~0u);
  const std::uint32_t on = wrenfold_rt::flush_mode();
  for (auto& slot : slots) slot->value.slow(nullptr, me);  // the workers get their share
  bool helped = false;
  for (int offer = 0; offer < 20 && !helped; ++offer) {
    play(*pool, ALL);
    for (const auto& slot : slots) {
      const auto guard = slot->mutex.lock();
      ASSERT_EQ(slot->value.flush, on);
      helped |= slot->value.thread != me;
    }
  }
  wrenfold_rt::set_flush_mode(own);
  EXPECT_TRUE(helped);
}

TEST_F(PoolTest, RealTimeWorkersComeFromTheBudgetAndGoBackToIt) {
  auto share = std::make_shared<budget::Share>(4);
  auto first = start(3, 2ms, share);
  EXPECT_EQ(first->workers(), 3u);
  EXPECT_EQ(budget.left(), 1u);
  EXPECT_FALSE(first->stale());
  EXPECT_FALSE(first->fuller_beside());  // one left: no bigger pool fits

  auto second = start(3, 2ms);
  EXPECT_EQ(second->workers(), 1u);
  EXPECT_EQ(budget.left(), 0u);
  EXPECT_FALSE(second->stale());  // short, but nothing is left
  first.reset();
  EXPECT_EQ(budget.left(), 3u);
  EXPECT_TRUE(second->stale());  // short, and more is left now
  EXPECT_TRUE(second->fuller_beside());

  auto offline = start(5);  // offline pools are not budgeted
  EXPECT_EQ(offline->workers(), 5u);
  EXPECT_EQ(budget.left(), 3u);
  EXPECT_FALSE(offline->stale());
  EXPECT_FALSE(offline->fuller_beside());

  auto third = start(2, 2ms, share);
  EXPECT_FALSE(third->moved());
  share->store(1);  // the engine's share fell below the pool's size
  EXPECT_TRUE(third->moved());
  EXPECT_TRUE(third->stale());
  EXPECT_FALSE(third->fuller_beside());
  const auto flags = play(*third, ALL);
  for (std::size_t j = 0; j < ALL.size(); ++j) EXPECT_TRUE(flags[j]);
  second.reset();
  third.reset();
  EXPECT_EQ(budget.left(), 4u);
}

}  // namespace
}  // namespace zl58_plugin::workers::pool
