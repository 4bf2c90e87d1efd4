// The real-time watchdog (Linux).
//
// A SCHED_FIFO thread that never blocks keeps every ordinary thread off its
// CPU. While at least one of our threads is real time, a canary thread of
// ordinary priority pinned to each allowed CPU writes a heartbeat every
// 50 ms; when a CPU's heartbeat is 500 ms old and one of our real-time threads
// runs there, the watchdog sets all of them to ordinary priority and says so
// on standard error. Other platforms have no watchdog.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "wrenfold_rt/parker.h"

namespace wrenfold_rt {

// Starts the watchdog unless it runs; it runs until the last `Watching` is
// let go or `stop_watchdog`. Call it before a thread may turn real time by
// other means than `promote`. Does nothing outside Linux.
void watch();

// Stops the watchdog and its canaries and joins them, whoever still holds a
// `Watching`; a later `watch` starts them afresh. A plug-in library calls it
// before the host unloads it, since the threads run the library's code, and
// a program at its exit. Does nothing outside Linux.
void stop_watchdog();

// Keeps the watchdog running while held: the first holder starts it, the
// last one to let go stops and joins its threads. The worker pool holds one
// while its real-time workers run.
class Watching {
 public:
  Watching();
  ~Watching();
  Watching(Watching&& other) noexcept : held_(other.held_) { other.held_ = false; }
  Watching& operator=(Watching&&) = delete;
  Watching(const Watching&) = delete;

 private:
  bool held_ = true;
};

// Binds thread `tid` (0: the calling thread) to the one CPU `cpu`. Gives the
// operating system's error text on failure (always outside Linux). A `cpu`
// of 1024 or more is a programming error and stops the program.
base::expected<void, std::string> pin(std::int32_t tid, std::size_t cpu);

}  // namespace wrenfold_rt

namespace wrenfold_rt::watchdog {

inline constexpr std::size_t CAPACITY = 256;
inline constexpr std::size_t CPU_SET_BITS = 1024;

// Heartbeat of a CPU that is not watched (its canary could not be started or
// pinned): such a CPU is never found starved.
inline constexpr std::uint64_t UNWATCHED = UINT64_MAX;
// Age of a heartbeat, in milliseconds, at which its CPU counts as starved.
inline constexpr std::uint64_t STARVED = 500;

inline constexpr std::chrono::milliseconds BEAT{50};   // canary's heartbeat period
inline constexpr std::chrono::milliseconds LOOK{100};  // watchdog's period while armed
inline constexpr std::chrono::seconds IDLE{1};         // longest sleep while disarmed

inline constexpr std::string_view TOO_MANY = "too many real-time threads to watch";

// Full names of the threads, as messages give them, and the short names the
// operating system shows (Linux keeps 15 bytes).
inline constexpr std::string_view WATCHDOG_NAME = "wrenfold-rt-watchdog";
inline constexpr std::string_view CANARY_NAME = "wrenfold-rt-canary";
inline constexpr std::string_view WATCHDOG_OS_NAME = "wfrt-watchdog";
std::string canary_os_name(std::size_t cpu);  // "wfrt-canary<cpu>", at most 15 bytes

// The threads `promote` made real time, as the watchdog sees them.
struct Table {
  // Their thread ids, 0 marking a free entry.
  std::array<std::atomic<std::int32_t>, CAPACITY> ours{};
  // The watchdog thread's wake-up, set once it has been started.
  std::atomic<Parker*> watchdog{nullptr};
};

// The process's table: the one `promote` enters threads in unless given
// another, and the one the watchdog started by `watch` reads.
Table& process();

#if defined(__linux__)

// Enters the calling thread in `table`: true when this call entered it,
// false when it already was; TOO_MANY when the table is full or the thread
// is ending. Wakes the table's watchdog. A thread holds one entry: entering
// it in another table first frees the one it holds, so `table` must outlive
// the entries of the threads in it or see them freed.
base::expected<bool, std::string_view> register_thread(Table& table);

// Frees the calling thread's entry, if it holds one. A thread's entry is also
// freed when it ends.
void unregister_thread();

// Starts the canaries and the watchdog thread over the process's table
// unless they run; never again once the process's CPUs could not be read.
void start();

// Stops and joins them, if they run.
void stop();

#endif

// Whole milliseconds of a time since the watchdog's start.
std::uint64_t millis(std::chrono::nanoseconds since_start);

// One allowed CPU and its canary's heartbeat (milliseconds since the start).
struct Beat {
  std::size_t cpu = 0;
  std::atomic<std::uint64_t> heartbeat{0};
  Parker canary;  // wakes the parked canary
};

// Shared by the watchdog and the canaries.
struct Beats {
  Beats(const std::vector<std::size_t>& cpus, std::chrono::steady_clock::time_point start);

  std::chrono::steady_clock::time_point start;
  std::vector<Beat> beats;  // in increasing CPU order
  std::atomic<bool> armed{false};          // canaries beat only while set
  std::atomic<std::uint64_t> armed_at{0};  // when the watchdog last armed
  std::atomic<bool> stopping{false};       // the watchdog and the canaries end
};

// A real-time thread of ours and the CPU it is running on (none when it is
// not running or the CPU cannot be read).
struct RtThread {
  std::int32_t tid = 0;
  std::optional<std::size_t> cpu;
  bool operator==(const RtThread&) const = default;
};

// The CPU field of a thread's "/proc/.../stat" text, when the thread is
// running ("R"); none for any other state and for text that does not parse.
std::optional<std::size_t> running_cpu(std::string_view stat);

// A CPU whose ordinary threads have not run for `age` ms while one of the
// real-time `threads` runs on it.
struct Starved {
  std::size_t cpu = 0;
  std::uint64_t age = 0;
  std::vector<RtThread> threads;
};

// Looks at every watched CPU at `now` (ms): a heartbeat, or the arming if
// that was later, 500 ms old makes the watchdog collect our real-time threads
// (`collect()`); the first such CPU on which one of them runs is starved.
template <class Collect>
std::optional<Starved> look(const Beats& beats, std::uint64_t now, Collect&& collect) {
  const std::uint64_t armed_at = beats.armed_at.load(std::memory_order_relaxed);
  for (const Beat& beat : beats.beats) {
    const std::uint64_t heartbeat = beat.heartbeat.load(std::memory_order_relaxed);
    if (heartbeat == UNWATCHED) continue;
    const std::uint64_t since = heartbeat > armed_at ? heartbeat : armed_at;
    const std::uint64_t age = now > since ? now - since : 0;
    if (age < STARVED) continue;
    std::vector<RtThread> threads = collect();
    for (const RtThread& thread : threads) {
      if (thread.cpu == beat.cpu) return Starved{beat.cpu, age, std::move(threads)};
    }
  }
  return std::nullopt;
}

std::string demotion_line(std::size_t cpu, std::uint64_t age, std::size_t demoted);
std::string priority_line(int priority);

// Tells the person at the computer that the watchdog runs no higher than the
// threads it watches; `priority` is the real-time priority allowed. The
// program that runs the watchdog says it in its own words and place;
// without a notice set, the watchdog writes `priority_line` on standard
// error. Either way it is told once per process.
using PriorityNotice = void (*)(int priority);
void set_priority_notice(PriorityNotice notice);

// The watchdog thread's loop, one pass at a time, with the system behind
// `env` (a test replaces it):
//   bool table_empty();            no thread registered
//   void idle();                   park for at most IDLE (a registration wakes it)
//   void nap();                    sleep LOOK
//   std::uint64_t now();           ms since beats.start
//   std::vector<RtThread> realtime_threads();
//   std::size_t demote(const std::vector<RtThread>&);   gives how many it demoted
//   void say(const std::string& line);                   one line on standard error
//   void tell_priority(int priority);   the watchdog runs no higher than the watched
struct Watcher {
  int priority = 0;          // the watchdog's own SCHED_FIFO priority (0: ordinary)
  bool above_audio = false;  // it runs SCHED_FIFO above the promoted threads
  bool warned = false;       // the priority line is considered once

  template <class Env>
  void pass(Beats& beats, Env& env) {
    if (env.table_empty()) {
      beats.armed.store(false, std::memory_order_relaxed);
      env.idle();
      return;
    }
    if (!beats.armed.load(std::memory_order_relaxed)) {
      beats.armed_at.store(env.now(), std::memory_order_relaxed);
      beats.armed.store(true, std::memory_order_relaxed);
      for (Beat& beat : beats.beats) beat.canary.unpark();
      if (!warned) {
        warned = true;
        if (!above_audio) env.tell_priority(priority);
      }
    }
    env.nap();
    const std::uint64_t now = env.now();
    auto starved = look(beats, now, [&env] { return env.realtime_threads(); });
    if (!starved) return;
    const std::size_t demoted = env.demote(starved->threads);
    // Lowering our own threads fails only for threads that have just ended;
    // with none demoted there is nothing to report.
    if (demoted > 0) env.say(demotion_line(starved->cpu, starved->age, demoted));
  }
};

#if defined(__linux__)
// The threads of `table`, other than `self`, that run SCHED_FIFO or SCHED_RR
// now, each with the CPU it runs on.
std::vector<RtThread> realtime_threads(const Table& table, std::int32_t self);
#endif

}  // namespace wrenfold_rt::watchdog
