/*
 * Asks the operating system to schedule the calling thread as real-time, with one promote per
 * platform that returns nothing on success and a readable reason on failure. Linux enters the
 * thread in the watchdog table before switching it to SCHED_FIFO, Windows tries MMCSS and then a
 * plain priority, and macOS sets a time-constraint policy. Only the macOS version uses the period
 * and computation; elsewhere they are ignored.
 */
#include "wrenfold_rt/promote.h"

#include <fmt/format.h>

#include <algorithm>

#include "wrenfold_rt/mach_time.h"
#include "wrenfold_rt/sys.h"
#include "wrenfold_rt/watchdog.h"

#if defined(_WIN32)
#include <windows.h>
#include <avrt.h>
#if defined(_MSC_VER)
#pragma comment(lib, "avrt.lib")
#endif
#elif defined(__APPLE__)
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <mach/thread_policy.h>
#include <pthread.h>
#endif

namespace wrenfold_rt {

#if defined(__linux__)

base::expected<void, std::string> promote(std::chrono::nanoseconds, std::chrono::nanoseconds,
                                        watchdog::Table& table) {
  // Registering first means a thread that cannot be entered in the table is never switched to
  // SCHED_FIFO.
  const auto entered = watchdog::register_thread(table);
  if (!entered) return tl::unexpected(std::string(entered.error()));
  const int error = sys::set_fifo(sys::PRIORITY);
  if (error == 0) {
    watch();
    return {};
  }
  // Undone only when register_thread returned true; a false value leaves the table alone.
  if (*entered) watchdog::unregister_thread();
  return tl::unexpected(fmt::format("SCHED_FIFO refused ({}); allow real-time priority for this user to use it",
                                    sys::error_text(error)));
}

#elif defined(_WIN32)

namespace {

// The system allocates the message buffer, so it is copied and then freed with LocalFree. Without
// a message the number is given, and the trailing line break is trimmed so the text fits inside
// another sentence.
std::string last_error_text(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = length > 0 && text != nullptr ? std::string(text, length) : fmt::format("error {}", error);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// The thread's MMCSS registration; given back when the thread ends.
struct Mmcss {
  HANDLE handle = nullptr;
  // Mmcss has no destructor, so promote can still read this flag when another thread-local
  // destructor calls it after Reverter has run.
  bool torn_down = false;
};
thread_local constinit Mmcss mmcss;

struct Reverter {
  bool armed = false;
  ~Reverter() {
    if (!armed) return;
    mmcss.torn_down = true;
    if (mmcss.handle != nullptr) AvRevertMmThreadCharacteristics(mmcss.handle);
    mmcss.handle = nullptr;
  }
};
thread_local Reverter reverter;

}  // namespace

base::expected<void, std::string> promote(std::chrono::nanoseconds, std::chrono::nanoseconds, watchdog::Table&) {
  // After teardown nothing would give a new MMCSS handle back, so a late call goes straight to the
  // plain priority.
  if (!mmcss.torn_down) {
    // A repeated call keeps the existing registration instead of taking a second handle.
    if (mmcss.handle != nullptr) return {};
    DWORD task_index = 0;
    if (HANDLE handle = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index)) {
      AvSetMmThreadPriority(handle, AVRT_PRIORITY_CRITICAL);
      mmcss.handle = handle;
      // Armed only once there is a handle to revert; using reverter here also ties its destructor
      // to this thread's exit.
      reverter.armed = true;
      return {};
    }
  }
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return {};
  return tl::unexpected(fmt::format("SetThreadPriority failed ({})", last_error_text(GetLastError())));
}

#elif defined(__APPLE__)

base::expected<void, std::string> promote(std::chrono::nanoseconds period, std::chrono::nanoseconds computation,
                                        watchdog::Table&) {
  mach_timebase_info_data_t timebase{};
  // A zero numer would be a division by zero in mach_time::ticks.
  if (mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.numer == 0) {
    return tl::unexpected(std::string("no Mach timebase"));
  }
  const std::uint32_t period_ticks = mach_time::ticks32(period, timebase.numer, timebase.denom);
  // The budget may not exceed the constraint, which is the period. A 5 ms period with 8 ms of
  // computation at 125/3 gives 120,000 ticks for both.
  const std::uint32_t budget_ticks =
      mach_time::ticks32(std::min(computation, period), timebase.numer, timebase.denom);
  thread_time_constraint_policy_data_t policy{};
  policy.period = period_ticks;
  policy.computation = budget_ticks;
  policy.constraint = period_ticks;
  policy.preemptible = 1;
  const kern_return_t result =
      thread_policy_set(pthread_mach_thread_np(pthread_self()), THREAD_TIME_CONSTRAINT_POLICY,
                        reinterpret_cast<thread_policy_t>(&policy), THREAD_TIME_CONSTRAINT_POLICY_COUNT);
  if (result != KERN_SUCCESS) return tl::unexpected(fmt::format("thread_policy_set failed ({})", result));
  return {};
}

#else

base::expected<void, std::string> promote(std::chrono::nanoseconds, std::chrono::nanoseconds, watchdog::Table&) {
  return tl::unexpected(std::string("no real-time promotion on this platform"));
}

#endif

}  // namespace wrenfold_rt
