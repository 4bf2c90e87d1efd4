#include "wrenfold_rt/promote.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <string>
#include <thread>

#include "base/wait_testing.h"
#include "wrenfold_rt/parker.h"
#include "wrenfold_rt/sys.h"
#include "wrenfold_rt/watchdog.h"

namespace wrenfold_rt {
namespace {

using namespace std::chrono_literals;

std::size_t entries_of(std::int32_t tid, const watchdog::Table& table = watchdog::process()) {
  return static_cast<std::size_t>(std::count_if(table.ours.begin(), table.ours.end(),
                                                [tid](const auto& id) { return id.load() == tid; }));
}

int priority_of(std::int32_t tid) {
  sched_param param{};
  return sched_getparam(tid, &param) == 0 ? param.sched_priority : -1;
}

constexpr auto PERIOD = 2667us;
constexpr auto BUDGET = 1333us;

// Takes the right to real-time priority from the calling thread alone
// (capabilities belong to a thread) and, while it lives, from the process's
// soft RLIMIT_RTPRIO.
class NoRealtimeRights {
 public:
  NoRealtimeRights() {
    getrlimit(RLIMIT_RTPRIO, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_RTPRIO, &none);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
      syscall(SYS_capset, &header, data);
    }
  }
  ~NoRealtimeRights() { setrlimit(RLIMIT_RTPRIO, &saved_); }

 private:
  rlimit saved_{};
};

TEST(Promote, RunsFifoSeventyInOneTableEntry) {
  base::expected<void, std::string> first, second;
  int policy = -1, priority = -1;
  std::size_t entries_after_first = 0, entries_after_second = 0;
  std::int32_t tid = 0;
  std::thread([&] {
    tid = sys::thread_id();
    first = promote(PERIOD, BUDGET);
    entries_after_first = entries_of(tid);
    second = promote(PERIOD, BUDGET);
    entries_after_second = entries_of(tid);
    policy = sys::policy(0).value_or(-1);
    priority = priority_of(0);
  }).join();
  if (!first) GTEST_SKIP() << "this machine refuses real-time priority: " << first.error();

  EXPECT_TRUE(second);
  EXPECT_EQ(policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
  EXPECT_EQ(priority, 70);
  EXPECT_EQ(entries_after_first, 1u);
  EXPECT_EQ(entries_after_second, 1u);
  EXPECT_EQ(entries_of(tid), 0u) << "the entry is freed when the thread ends";
  EXPECT_NE(watchdog::process().watchdog.load(), nullptr) << "the first promotion starts the watchdog";
}

TEST(Promote, RefusalGivesTheSystemsTextAndFreesTheEntry) {
  base::expected<void, std::string> result;
  std::size_t entries = 99;
  bool realtime = true;
  std::thread([&] {
    NoRealtimeRights no_rights;
    result = promote(PERIOD, BUDGET);
    entries = entries_of(sys::thread_id());
    realtime = sys::is_realtime(0);
  }).join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "SCHED_FIFO refused (" + sys::error_text(EPERM) +
                                "); allow real-time priority for this user to use it");
  EXPECT_EQ(entries, 0u);
  EXPECT_FALSE(realtime);
}

TEST(Promote, FullTableRefusesWithoutTouchingThePolicy) {
  // Ids above any Linux pid_max stand for 256 other real-time threads.
  watchdog::Table full;
  for (std::size_t i = 0; i < watchdog::CAPACITY; ++i) {
    full.ours[i].store(0x40000000 + static_cast<std::int32_t>(i));
  }
  base::expected<void, std::string> result;
  std::optional<int> policy;
  std::thread([&] {
    result = promote(PERIOD, BUDGET, full);
    policy = sys::policy(0);
  }).join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "too many real-time threads to watch");
  EXPECT_EQ(policy, SCHED_OTHER);
}

// The watchdog's view of the system: our registered real-time threads, with
// the CPU of the one that runs and none for the one that sleeps; both can be
// set back to ordinary priority by another thread.
TEST(RealtimeThreads, FindsOurRunningThreadsAndTheirCpus) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::size_t cpu = 0;
  for (std::size_t c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpu = c;
  }

  watchdog::Table table;  // these threads alone, whatever else runs in the process
  std::atomic<bool> done{false};
  Parker wake;
  std::atomic<std::int32_t> sleeper{0}, spinner{0}, ordinary{0};
  std::atomic<int> refused{0};
  const auto bounded = [&done](auto step) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < until) step();
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    if (!promote(PERIOD, BUDGET, table)) ++refused;
    sleeper = sys::thread_id();
    bounded([&wake] { wake.park_for(100ms); });
  });
  threads.emplace_back([&] {
    if (!pin(0, cpu) || !promote(PERIOD, BUDGET, table)) ++refused;
    spinner = sys::thread_id();
    // Runs most of the time, but leaves room on the CPU for the ordinary
    // threads pinned there.
    Parker nap;
    bounded([&nap] {
      const auto until = std::chrono::steady_clock::now() + 5ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      nap.park_for(1ms);
    });
  });
  threads.emplace_back([&] {
    ordinary = watchdog::register_thread(table) ? sys::thread_id() : -1;
    bounded([&wake] { wake.park_for(100ms); });
  });
  const bool started =
      base::testing::wait_until(10s, [&] { return sleeper != 0 && spinner != 0 && ordinary != 0; });
  const auto finish = [&] {
    done = true;
    for (int i = 0; i < 3; ++i) wake.unpark();
    for (auto& t : threads) t.join();
  };
  if (!started) {
    finish();
    FAIL() << "the three threads did not start";
  }
  if (refused > 0) {
    finish();
    GTEST_SKIP() << "this machine refuses real-time priority";
  }

  // The spinner may be caught between two runs, and on a loaded machine
  // for a long while: look until it is seen running, as the watchdog would
  // on a later look, within a bound of time rather than of looks.
  std::vector<watchdog::RtThread> found;
  (void)base::testing::wait_until(10s, [&] {
    found = watchdog::realtime_threads(table, sleeper);
    return found.size() == 1 && found[0].cpu;
  });
  std::vector<watchdog::RtThread> with_sleeper;
  (void)base::testing::wait_until(10s, [&] {
    with_sleeper = watchdog::realtime_threads(table, 0);
    return with_sleeper.size() == 2;
  });
  const bool demoted = sys::make_ordinary(sleeper) && sys::make_ordinary(spinner);
  const bool still_realtime = sys::is_realtime(sleeper) || sys::is_realtime(spinner);
  const auto after = watchdog::realtime_threads(table, 0);
  finish();

  EXPECT_EQ(found, (std::vector<watchdog::RtThread>{{spinner, cpu}})) << "the watchdog's own id is left out";
  ASSERT_EQ(with_sleeper.size(), 2u) << "ordinary registered threads are not collected";
  for (const auto& thread : with_sleeper) {
    if (thread.tid == sleeper) {
      EXPECT_EQ(thread.cpu, std::nullopt) << "a sleeping thread runs nowhere";
    }
  }
  EXPECT_TRUE(demoted);
  EXPECT_FALSE(still_realtime);
  EXPECT_TRUE(after.empty());
}

}  // namespace
}  // namespace wrenfold_rt
