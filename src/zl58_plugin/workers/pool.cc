/*
 * Hands out the jobs of an offer through one atomic word, and holds the parts of starting
 * real-time workers that need no template. The offering thread and the workers claim from the same
 * cursor until it is spent, closed or moved on to another epoch. A pool calls
 * before_realtime_workers ahead of starting its threads, and each real-time worker then calls
 * promote_worker for itself.
 */
#include "zl58_plugin/workers/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "plugin_framework/notice.h"
#include "wrenfold_rt/watchdog.h"
#include "zl58_rt/promote.h"

namespace zl58_plugin::workers::pool {

// --- The job board -----------------------------------------------------------

namespace {

Taken claim(std::atomic<std::uint64_t>& cursor, std::uint32_t epoch, std::size_t group) {
  std::uint64_t seen = cursor.load(std::memory_order_acquire);
  for (;;) {
    // Epoch, mark and counts share one word, so a thread still holding an old epoch cannot claim
    // from a newer offer.
    if (epoch_of(seen) != epoch || (seen & CLOSED) != 0) return {};
    const std::size_t next = next_of(seen), count = count_of(seen);
    if (next >= count) return {};
    const std::size_t n = std::clamp<std::size_t>(count - next, 1, std::max<std::size_t>(group, 1));
    // Adding n moves only the low byte, as next + n never passes the count. On failure `seen` is
    // reloaded and every check runs again.
    if (cursor.compare_exchange_weak(seen, seen + n, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return {next, n};
    }
  }
}

}  // namespace

Taken take(std::atomic<std::uint64_t>& cursor, std::uint32_t epoch) { return claim(cursor, epoch, 1); }

Taken take_some(std::atomic<std::uint64_t>& cursor, std::uint32_t epoch, std::size_t group) {
  return claim(cursor, epoch, group);
}

bool current(const std::atomic<std::uint64_t>& cursor, std::uint32_t epoch) {
  const std::uint64_t seen = cursor.load(std::memory_order_acquire);
  return epoch_of(seen) == epoch && (seen & CLOSED) == 0;
}

namespace detail {

namespace {

// The watchdog's word, once per process, when the system lets it run no
// higher than the workers it guards: said for a musician, through the
// host's log where the host keeps one.
void tell_watchdog_priority(int priority) {
  plugin_framework::notice(fmt::format(
      "Brackmoor: this computer lets the guard that keeps POLY's voice threads from freezing it run no higher than "
      "those threads (real-time priority allowed: {}). Playing goes on as usual; only if the computer were "
      "overloaded could the guard step in late.",
      priority));
}

}  // namespace

wrenfold_rt::Watching before_realtime_workers(zl58_rt::Group& group) {
  wrenfold_rt::watchdog::set_priority_notice(&tell_watchdog_priority);
  wrenfold_rt::Watching watching;
  group.clear();
  return watching;
}

void promote_worker(zl58_rt::Group& group, std::chrono::nanoseconds period) {
  static std::atomic<bool> told{false};
  const auto promoted = zl58_rt::promote_in(group, period, period / 2);
  // The flag is touched only on failure, so a success does not use up the one notice.
  if (promoted || told.exchange(true)) return;
  plugin_framework::notice(fmt::format("Brackmoor: POLY's workers run at ordinary priority: {}", promoted.error().describe()));
}

#if defined(__APPLE__)
std::optional<wrenfold_rt::WorkInterval> voices_interval() { return wrenfold_rt::WorkInterval::create("Brackmoor voices"); }
#endif

}  // namespace detail

}  // namespace zl58_plugin::workers::pool
