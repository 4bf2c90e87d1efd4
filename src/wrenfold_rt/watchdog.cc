#include "wrenfold_rt/watchdog.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/check.h"
#include "wrenfold_rt/sys.h"
#include "wrenfold_rt/thread_slot.h"

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

namespace wrenfold_rt::watchdog {

namespace {
// Static storage, made before any code runs: a thread may be entered while
// the process is still starting, and at exit detached threads still read it.
constinit Table process_table;
}  // namespace

Table& process() { return process_table; }

std::string canary_os_name(std::size_t cpu) { return fmt::format("wfrt-canary{}", cpu); }

std::uint64_t millis(std::chrono::nanoseconds since_start) {
  if (since_start.count() <= 0) return 0;
  return static_cast<std::uint64_t>(since_start.count()) / 1'000'000;
}

Beats::Beats(const std::vector<std::size_t>& cpus, std::chrono::steady_clock::time_point start)
    : start(start), beats(cpus.size()) {
  for (std::size_t j = 0; j < cpus.size(); ++j) beats[j].cpu = cpus[j];
}

std::optional<std::size_t> running_cpu(std::string_view stat) {
  // The name may hold ") " itself; it ends at the last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr std::size_t STATE = 0, PROCESSOR = 36;
  std::size_t index = 0;
  std::string_view state, processor;
  while (true) {
    const std::size_t begin = rest.find_first_not_of(" \t\n\r\f\v");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find_first_of(" \t\n\r\f\v"), rest.size());
    if (index == STATE) state = rest.substr(0, end);
    if (index == PROCESSOR) processor = rest.substr(0, end);
    rest.remove_prefix(end);
    ++index;
  }
  if (index <= PROCESSOR || state != "R") return std::nullopt;
  std::size_t cpu = 0;
  const auto [end, error] = std::from_chars(processor.data(), processor.data() + processor.size(), cpu);
  if (error != std::errc() || end != processor.data() + processor.size()) return std::nullopt;
  return cpu;
}

std::string demotion_line(std::size_t cpu, std::uint64_t age, std::size_t demoted) {
  return fmt::format(
      "wrenfold-rt: CPU {}'s ordinary threads had not run for {} ms under the plug-in's real-time threads: "
      "its {} real-time threads now run at ordinary priority",
      cpu, age, demoted);
}

namespace {
std::atomic<PriorityNotice> priority_notice{nullptr};
std::atomic<bool> priority_told{false};  // once per process, whichever watchdog runs
}  // namespace

void set_priority_notice(PriorityNotice notice) { priority_notice.store(notice); }

std::string priority_line(int priority) {
  return fmt::format(
      "wrenfold-rt: the real-time watchdog cannot run above the audio threads (real-time priority allowed: {})",
      priority);
}

#if defined(__linux__)

namespace {

// Marks the watchdog's table apart from other tables of thread ids.
struct Watched;
using Slot = ThreadSlot<Watched>;

void say(const std::string& line) { fmt::print(stderr, "{}\n", line); }

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Sleeps `length` on `parker` unless the threads are stopped meanwhile;
// other wake-ups (a registration, the arming) do not shorten it.
void rest(Parker& parker, std::chrono::nanoseconds length, const Beats& beats) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (!beats.stopping.load(std::memory_order_acquire)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    parker.park_for(until - now);
  }
}

// What the watchdog thread does to the system.
struct System {
  const Table& table;
  const Beats& beats;
  Parker& parker;
  std::int32_t self;

  bool table_empty() const {
    for (const auto& id : table.ours) {
      if (id.load(std::memory_order_acquire) != 0) return false;
    }
    return true;
  }
  void idle() { parker.park_for(IDLE); }
  void nap() { rest(parker, LOOK, beats); }
  std::uint64_t now() const { return millis(std::chrono::steady_clock::now() - beats.start); }
  std::vector<RtThread> realtime_threads() const { return watchdog::realtime_threads(table, self); }
  std::size_t demote(const std::vector<RtThread>& threads) const {
    std::size_t demoted = 0;
    for (const RtThread& thread : threads) demoted += sys::make_ordinary(thread.tid) ? 1 : 0;
    return demoted;
  }
  void say(const std::string& line) const { watchdog::say(line); }
  void tell_priority(int priority) const {
    if (priority_told.exchange(true)) return;
    if (const PriorityNotice notice = priority_notice.load()) {
      notice(priority);
    } else {
      say(priority_line(priority));
    }
  }
};

void canary(Beats& beats, Beat& beat) {
  sys::make_ordinary(0);
  if (!pin(0, beat.cpu)) {
    beat.heartbeat.store(UNWATCHED, std::memory_order_relaxed);
    return;
  }
  while (!beats.stopping.load(std::memory_order_acquire)) {
    if (beats.armed.load(std::memory_order_relaxed)) {
      beat.heartbeat.store(millis(std::chrono::steady_clock::now() - beats.start), std::memory_order_relaxed);
      rest(beat.canary, BEAT, beats);
    } else {
      beat.canary.park_for(IDLE);
    }
  }
}

// The watchdog's priority: the soft RLIMIT_RTPRIO, at most 99; 0 (ordinary)
// when it cannot be read.
int watchdog_priority() {
  const auto limit = sys::rtprio_limit();
  return limit ? static_cast<int>(std::min<std::uint64_t>(*limit, 99)) : 0;
}

void watchdog_thread(const Table& table, const std::shared_ptr<Beats>& beats, Parker& parker, int priority) {
  Watcher watcher;
  watcher.priority = priority;
  if (watcher.priority > 0) {
    watcher.above_audio = sys::set_fifo(watcher.priority) == 0 && watcher.priority > sys::PRIORITY;
  }
  System system{table, *beats, parker, sys::thread_id()};
  while (!beats->stopping.load(std::memory_order_acquire)) watcher.pass(*beats, system);
}

// Lives as long as the process: a registration may wake it while the
// watchdog stops.
Parker& watchdog_parker() {
  static Parker* parker = new Parker;
  return *parker;
}

// The running watchdog and canaries, changed only under `mutex`. Never
// destroyed: at a program's exit the threads may still run.
struct Running {
  std::mutex mutex;
  bool given_up = false;  // the CPUs could not be read: never started
  std::shared_ptr<Beats> beats;
  std::vector<std::thread> threads;
  std::size_t holders = 0;  // Watching objects alive
};

Running& running() {
  static Running* r = new Running;
  return *r;
}

void start_locked(Running& r) {
  if (r.given_up || r.beats) return;
  // The process's mask (its main thread's), not the caller's: the caller
  // may be pinned to one CPU already.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<std::size_t> cpus;
  if (sched_getaffinity(getpid(), sizeof allowed, &allowed) == 0) {
    for (std::size_t cpu = 0; cpu < CPU_SET_BITS; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
  }
  if (cpus.empty()) {
    r.given_up = true;
    return;
  }

  auto beats = std::make_shared<Beats>(cpus, std::chrono::steady_clock::now());
  r.threads.reserve(beats->beats.size() + 1);
  for (Beat& beat : beats->beats) {
    try {
      r.threads.emplace_back([beats, &beat] {
        sys::name_this_thread(canary_os_name(beat.cpu));
        canary(*beats, beat);
      });
    } catch (const std::system_error&) {
      // Without its canary nobody beats for this CPU: leave it unwatched
      // rather than let it look starved.
      beat.heartbeat.store(UNWATCHED, std::memory_order_relaxed);
    }
  }
  Parker& parker = watchdog_parker();
  // Read here rather than on the new thread, so that the limit is the one
  // in force when the first thread was promoted.
  const int priority = watchdog_priority();
  try {
    r.threads.emplace_back([beats, &parker, priority] {
      sys::name_this_thread(WATCHDOG_OS_NAME);
      watchdog_thread(process_table, beats, parker, priority);
    });
    process_table.watchdog.store(&parker, std::memory_order_release);
  } catch (const std::system_error&) {
    // No watchdog: the canaries stay parked.
  }
  r.beats = std::move(beats);
}

void stop_locked(Running& r) {
  if (!r.beats) return;
  process_table.watchdog.store(nullptr, std::memory_order_release);
  r.beats->stopping.store(true, std::memory_order_release);
  for (Beat& beat : r.beats->beats) beat.canary.unpark();
  watchdog_parker().unpark();
  for (std::thread& thread : r.threads) thread.join();
  r.threads.clear();
  r.beats.reset();
}

}  // namespace

base::expected<bool, std::string_view> register_thread(Table& table) {
  const std::optional<bool> entered = Slot::enter(table.ours, sys::thread_id());
  if (!entered) return tl::unexpected(TOO_MANY);
  if (*entered) {
    if (Parker* watchdog = table.watchdog.load(std::memory_order_acquire)) watchdog->unpark();
  }
  return *entered;
}

void unregister_thread() { Slot::leave(); }

std::vector<RtThread> realtime_threads(const Table& table, std::int32_t self) {
  std::vector<RtThread> found;
  for (const auto& entry : table.ours) {
    const std::int32_t tid = entry.load(std::memory_order_acquire);
    if (tid == 0 || tid == self || !sys::is_realtime(tid)) continue;
    std::optional<std::size_t> cpu;
    if (const auto stat = read_text(fmt::format("/proc/self/task/{}/stat", tid))) cpu = running_cpu(*stat);
    found.push_back({tid, cpu});
  }
  return found;
}

void start() {
  Running& r = running();
  const std::lock_guard lock(r.mutex);
  start_locked(r);
}

void stop() {
  Running& r = running();
  const std::lock_guard lock(r.mutex);
  stop_locked(r);
}

#endif

}  // namespace wrenfold_rt::watchdog

namespace wrenfold_rt {

void watch() {
#if defined(__linux__)
  watchdog::start();
#endif
}

void stop_watchdog() {
#if defined(__linux__)
  watchdog::stop();
#endif
}

#if defined(__linux__)
Watching::Watching() {
  watchdog::Running& r = watchdog::running();
  const std::lock_guard lock(r.mutex);
  ++r.holders;
  watchdog::start_locked(r);
}

Watching::~Watching() {
  if (!held_) return;
  watchdog::Running& r = watchdog::running();
  const std::lock_guard lock(r.mutex);
  if (--r.holders == 0) watchdog::stop_locked(r);
}
#else
Watching::Watching() = default;
Watching::~Watching() = default;
#endif

base::expected<void, std::string> pin(std::int32_t tid, std::size_t cpu) {
  if (cpu >= watchdog::CPU_SET_BITS) {
    base::fatal(fmt::format("index out of bounds: the CPU set has {} entries but the index is {}",
                            watchdog::CPU_SET_BITS, cpu));
  }
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(tid, sizeof set, &set) != 0) return tl::unexpected(sys::error_text(errno));
  return {};
#else
  (void)tid;
  return tl::unexpected(std::string("CPU pinning is not available on this platform"));
#endif
}

}  // namespace wrenfold_rt
