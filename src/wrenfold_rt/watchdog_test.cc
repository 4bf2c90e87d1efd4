#include "wrenfold_rt/watchdog.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/death_message.h"
#include "wrenfold_rt/sys.h"

namespace wrenfold_rt::watchdog {
namespace {

// A thread's stat line as Linux writes it, with `name`, `state` and the CPU
// it last ran on (field 39).
std::string stat_line(std::string_view name, std::string_view state, std::string_view cpu) {
  return "16475 (" + std::string(name) + ") " + std::string(state) +
         " 16473 16473 5094 0 -1 4194304 98 0 0 0 0 0 0 0 20 0 1 0 85197 3133440 378 18446744073709551615 "
         "94013450194944 94013450214825 140725522123408 0 0 0 0 0 0 0 0 0 17 " +
         std::string(cpu) + " 0 0 0 0 0 94013450230832 94013450232448 94013762998272 140725522131595 0\n";
}

TEST(RunningCpu, ReadsTheProcessorOfARunningThread) {
  const struct {
    std::string stat;
    std::optional<std::size_t> cpu;
  } cases[] = {
      {stat_line("audio", "R", "7"), 7},
      {stat_line("zl58-voices-1", "R", "1023"), 1023},
      // A name may hold ") " and look like more fields.
      {stat_line("a) S 1 (b", "R", "3"), 3},
      {stat_line(") R 9 9", "R", "2"), 2},
      // Any state other than running.
      {stat_line("audio", "S", "7"), std::nullopt},
      {stat_line("audio", "D", "7"), std::nullopt},
      {stat_line("audio", "RR", "7"), std::nullopt},
      // Numbers that do not read as a CPU.
      {stat_line("audio", "R", "-1"), std::nullopt},
      {stat_line("audio", "R", "7x"), std::nullopt},
      {stat_line("audio", "R", "99999999999999999999999"), std::nullopt},
      // Too short, or no name at all.
      {"16475 (audio) R 1 2 3", std::nullopt},
      {"16475 (audio) R 16473 16473 5094 0 -1 4194304 98 0 0 0 0 0 0 0 20 0 1 0 85197 3133440 378 1 2 3 4 0 0 0 0 "
       "0 0 0 0 0 17",
       std::nullopt},
      {"16475 audio R 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(running_cpu(c.stat), c.cpu) << c.stat;
}

TEST(RunningCpu, ReadsItsOwnThread) {
  // The calling thread is running while it reads its own stat file.
  std::FILE* f = std::fopen("/proc/thread-self/stat", "r");
  if (f == nullptr) GTEST_SKIP() << "no /proc here";
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  EXPECT_TRUE(running_cpu(std::string_view(text, n)).has_value()) << text;
}

TEST(Millis, WholeMillisecondsSinceTheStart) {
  using namespace std::chrono;
  EXPECT_EQ(millis(nanoseconds(0)), 0u);
  EXPECT_EQ(millis(nanoseconds(999'999)), 0u);
  EXPECT_EQ(millis(seconds(2) + nanoseconds(3'999'999)), 2003u);
  EXPECT_EQ(millis(nanoseconds(-5)), 0u);
}

constexpr std::size_t NO_CPU = SIZE_MAX;

TEST(Look, FindsTheFirstStarvedCpuWithARealTimeThreadOnIt) {
  // Two CPUs, 0 and 4; the watchdog armed at 1000 ms and looks at `now`.
  const struct {
    std::uint64_t beat0, beat4, now;
    std::vector<RtThread> threads;
    std::size_t cpu;  // NO_CPU: none starved
    std::uint64_t age;
    int collections;
  } cases[] = {
      // Fresh heartbeats: nothing is collected at all.
      {1400, 1450, 1600, {{11, 4}}, NO_CPU, 0, 0},
      // CPU 4 is 499 ms late: not yet.
      {1400, 1101, 1600, {{11, 4}}, NO_CPU, 0, 0},
      // CPU 4 is 500 ms late with a thread running there.
      {1400, 1100, 1600, {{11, 4}, {12, std::nullopt}}, 4, 500, 1},
      // Starved, but the real-time thread runs elsewhere or not at all.
      {1400, 1100, 1600, {{11, 0}, {12, std::nullopt}}, NO_CPU, 0, 1},
      {1400, 1100, 1600, {}, NO_CPU, 0, 1},
      // Both late: each starved CPU is looked at in CPU order.
      {1000, 1000, 2000, {{11, 4}}, 4, 1000, 2},
      {1000, 1000, 2000, {{11, 0}, {12, 4}}, 0, 1000, 1},
      // Heartbeats from before the arming count from the arming.
      {0, 0, 1499, {{11, 0}}, NO_CPU, 0, 0},
      {0, 0, 1500, {{11, 0}}, 0, 500, 1},
      // A heartbeat stamped after `now` is not late.
      {1400, 1700, 1600, {{11, 4}}, NO_CPU, 0, 0},
      // A CPU that is not watched is never starved.
      {UNWATCHED, UNWATCHED, 99999, {{11, 0}, {12, 4}}, NO_CPU, 0, 0},
      {UNWATCHED, 0, 99999, {{11, 0}, {12, 4}}, 4, 98999, 1},
  };
  for (const auto& c : cases) {
    Beats beats({0, 4}, std::chrono::steady_clock::time_point{});
    beats.beats[0].heartbeat = c.beat0;
    beats.beats[1].heartbeat = c.beat4;
    beats.armed_at = 1000;
    int collections = 0;
    const auto starved = look(beats, c.now, [&] {
      ++collections;
      return c.threads;
    });
    SCOPED_TRACE(::testing::Message() << c.beat0 << " " << c.beat4 << " at " << c.now);
    EXPECT_EQ(collections, c.collections);
    if (c.cpu == NO_CPU) {
      EXPECT_FALSE(starved.has_value());
      continue;
    }
    ASSERT_TRUE(starved.has_value());
    EXPECT_EQ(starved->cpu, c.cpu);
    EXPECT_EQ(starved->age, c.age);
    EXPECT_EQ(starved->threads, c.threads) << "every collected thread is demoted, wherever it runs";
  }
}

// The system as the watchdog sees it, with time that moves only when the
// watchdog sleeps.
struct FakeSystem {
  bool empty = false;
  std::uint64_t time = 0;
  int idles = 0;
  int naps = 0;
  std::vector<RtThread> threads;
  std::vector<std::vector<RtThread>> demoted;
  std::vector<std::string> said;

  bool table_empty() const { return empty; }
  void idle() {
    ++idles;
    time += 1000;
  }
  void nap() {
    ++naps;
    time += 100;
  }
  std::uint64_t now() const { return time; }
  std::vector<RtThread> realtime_threads() const { return threads; }
  std::size_t demote(const std::vector<RtThread>& t) {
    demoted.push_back(t);
    return t.size();
  }
  void say(const std::string& line) { said.push_back(line); }
  void tell_priority(int priority) { say(priority_line(priority)); }
};

TEST(Watcher, IdlesWhileNoThreadIsRegistered) {
  Beats beats({0, 1}, std::chrono::steady_clock::time_point{});
  beats.armed = true;
  FakeSystem system;
  system.empty = true;
  Watcher watcher;
  for (int i = 0; i < 3; ++i) watcher.pass(beats, system);
  EXPECT_FALSE(beats.armed);
  EXPECT_EQ(system.idles, 3);
  EXPECT_EQ(system.naps, 0);
  EXPECT_TRUE(system.said.empty());
}

TEST(Watcher, DemotesEveryRealTimeThreadWhenACpuStarves) {
  Beats beats({0, 1, 2, 3}, std::chrono::steady_clock::time_point{});
  FakeSystem system;
  system.time = 10000;
  system.threads = {{41, 2}, {42, std::nullopt}, {43, 0}};
  Watcher watcher{.priority = 99, .above_audio = true};

  // Canaries 0, 1 and 3 keep beating; canary 2 never beats after the arming.
  int passes = 0;
  while (system.demoted.empty() && passes < 20) {
    watcher.pass(beats, system);
    ++passes;
    for (std::size_t j : {0, 1, 3}) beats.beats[j].heartbeat = system.time;
  }
  EXPECT_TRUE(beats.armed);
  EXPECT_EQ(beats.armed_at, 10000u);
  EXPECT_EQ(passes, 5) << "500 ms after the arming, in steps of 100 ms";
  ASSERT_EQ(system.demoted.size(), 1u);
  EXPECT_EQ(system.demoted[0], system.threads);
  ASSERT_EQ(system.said.size(), 1u) << "no priority line when the watchdog runs above the audio threads";
  EXPECT_EQ(system.said[0],
            "wrenfold-rt: CPU 2's ordinary threads had not run for 500 ms under the plug-in's real-time threads: "
            "its 3 real-time threads now run at ordinary priority");
}

TEST(Watcher, LeavesABusyCpuAloneWhileItsCanaryBeats) {
  Beats beats({0}, std::chrono::steady_clock::time_point{});
  FakeSystem system;
  system.time = 500;
  system.threads = {{41, 0}};
  Watcher watcher{.priority = 99, .above_audio = true};
  for (int i = 0; i < 50; ++i) {
    watcher.pass(beats, system);
    beats.beats[0].heartbeat = system.time - 300;  // 400 ms late at the next look, never 500
  }
  EXPECT_TRUE(system.demoted.empty());
  EXPECT_TRUE(system.said.empty());
}

TEST(Watcher, ReArmingDoesNotCountOldHeartbeats) {
  Beats beats({0}, std::chrono::steady_clock::time_point{});
  FakeSystem system;
  system.time = 1000;
  system.threads = {{41, 0}};
  Watcher watcher{.priority = 99, .above_audio = true};
  watcher.pass(beats, system);
  beats.beats[0].heartbeat = system.time;  // last beat at 1100

  // Every thread ends; the watchdog sleeps for a minute, and the canary is
  // parked with its old heartbeat.
  system.empty = true;
  for (int i = 0; i < 60; ++i) watcher.pass(beats, system);
  EXPECT_FALSE(beats.armed);

  system.empty = false;
  for (int i = 0; i < 4; ++i) watcher.pass(beats, system);
  EXPECT_TRUE(system.demoted.empty()) << "400 ms after the new arming";
  watcher.pass(beats, system);
  ASSERT_EQ(system.demoted.size(), 1u);
  EXPECT_EQ(system.said.back(),
            "wrenfold-rt: CPU 0's ordinary threads had not run for 500 ms under the plug-in's real-time threads: "
            "its 1 real-time threads now run at ordinary priority");
}

TEST(Watcher, WarnsOnceWhenItCannotRunAboveTheAudioThreads) {
  Beats beats({0}, std::chrono::steady_clock::time_point{});
  FakeSystem system;
  Watcher watcher{.priority = 70, .above_audio = false};
  for (int round = 0; round < 3; ++round) {
    system.empty = false;
    watcher.pass(beats, system);
    beats.beats[0].heartbeat = system.time;
    system.empty = true;
    watcher.pass(beats, system);
  }
  EXPECT_EQ(system.said, std::vector<std::string>{"wrenfold-rt: the real-time watchdog cannot run above the audio "
                                                  "threads (real-time priority allowed: 70)"});
}

TEST(Watcher, SaysNothingWhenNoThreadCouldBeDemoted) {
  Beats beats({0}, std::chrono::steady_clock::time_point{});
  struct Gone : FakeSystem {
    std::size_t demote(const std::vector<RtThread>&) { return 0; }
  } system;
  system.threads = {{41, 0}};
  Watcher watcher{.priority = 99, .above_audio = true};
  for (int i = 0; i < 10; ++i) watcher.pass(beats, system);
  EXPECT_TRUE(system.said.empty());
}

TEST(Names, OperatingSystemNamesFitFifteenBytes) {
  EXPECT_LE(WATCHDOG_OS_NAME.size(), 15u);
  EXPECT_EQ(canary_os_name(1023), "wfrt-canary1023");
  EXPECT_LE(canary_os_name(CPU_SET_BITS - 1).size(), 15u);
}

// The watchdog's threads of this process, by their system names, once
// there are `expected` of them or after a bound: a new thread names itself,
// and a joined one may still be listed while the kernel ends it.
std::size_t watchdog_threads(std::size_t expected) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    std::size_t found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("wfrt-", 0) == 0) ++found;
    }
    if (found == expected || std::chrono::steady_clock::now() > limit) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The threads run with the pools that hold them and no longer: a library
// that stops them may be unloaded, and they start again when needed.
TEST(Watching, TheLastHolderStopsAndJoinsTheThreads) {
  stop_watchdog();
  ASSERT_EQ(watchdog_threads(0), 0u);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof allowed, &allowed), 0);
  const auto cpus = static_cast<std::size_t>(CPU_COUNT(&allowed));
  {
    Watching first;
    EXPECT_EQ(watchdog_threads(cpus + 1), cpus + 1) << "a canary a CPU and the watchdog";
    EXPECT_NE(process().watchdog.load(), nullptr);
    { Watching second; }
    EXPECT_EQ(watchdog_threads(cpus + 1), cpus + 1) << "the first holder still needs them";
  }
  EXPECT_EQ(watchdog_threads(0), 0u);
  EXPECT_EQ(process().watchdog.load(), nullptr);

  // A promotion's start has no holder: only the stop ends it, whoever holds.
  watch();
  Watching held;
  EXPECT_EQ(watchdog_threads(cpus + 1), cpus + 1);
  stop_watchdog();
  EXPECT_EQ(watchdog_threads(0), 0u);
}

// A stop joins the threads at once, also while they watch real-time threads.
TEST(Watching, StopsWhileArmed) {
  stop_watchdog();
  Table& table = process();
  std::atomic<bool> registered{false}, done{false};
  std::thread registered_thread([&] {
    ASSERT_TRUE(register_thread(table));
    registered.store(true);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!registered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  watch();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // armed, canaries beating
  stop_watchdog();
  EXPECT_EQ(watchdog_threads(0), 0u);
  done.store(true);
  registered_thread.join();
}

// The notice that the watchdog runs no higher than the threads it watches
// comes once per process, in the words the program set, however often the
// watchdog stops and starts again. Run in a fresh process of its own.
std::atomic<int> priority_notices{0};
void count_notice(int) { priority_notices.fetch_add(1); }

TEST(WatchingDeathTest, ThePriorityNoticeComesOncePerProcess) {
  const auto limit = sys::rtprio_limit();
  if (limit && *limit > sys::PRIORITY) GTEST_SKIP() << "the watchdog may run above the watched threads here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_priority_notice(&count_notice);
        std::atomic<bool> done{false};
        std::thread registered([&] {
          if (!register_thread(process())) std::_Exit(3);
          while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        for (int round = 0; round < 3; ++round) {
          watch();
          const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (priority_notices.load() == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          // Long enough for a restarted watchdog to arm (at once, with a
          // thread registered) and so to tell again if it would.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          stop_watchdog();
        }
        done.store(true);
        registered.join();
        std::_Exit(priority_notices.load() == 1 ? 0 : 10 + priority_notices.load());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Pin, BindsTheCallingThreadToOneCpu) {
  std::thread([] {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::size_t last = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) last = cpu;
    }
    ASSERT_TRUE(pin(0, last));
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(last, &now));
  }).join();
}

TEST(Pin, GivesTheSystemsTextForACpuNotAllowed) {
  // A CPU missing from this thread's affinity may still be one it is allowed
  // to move to (under taskset, say); the last index of the set names a CPU
  // this machine does not have.
  constexpr std::size_t absent = CPU_SET_BITS - 1;
  ASSERT_LT(static_cast<std::size_t>(get_nprocs_conf()), absent);
  std::thread([] {  // on a thread of its own, should the pinning hold
    const auto pinned = pin(0, absent);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error(), sys::error_text(EINVAL));
  }).join();
}

TEST(PinDeathTest, CpuIndexBeyondTheSetStopsTheProgram) {
  EXPECT_DEATH((void)pin(0, CPU_SET_BITS),
               base::death_message("index out of bounds: the CPU set has 1024 entries but the index is 1024"));
}

}  // namespace
}  // namespace wrenfold_rt::watchdog
