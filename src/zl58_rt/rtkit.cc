/*
 * Passes requests from asking threads to the broker through a fixed table of slots, using atomics
 * instead of locks. ask claims a slot, fills it and publishes it; the broker reads it through
 * ready and gives it back through release. The slot's thread field decides which side may touch
 * the other two fields.
 */
#include "zl58_rt/rtkit.h"

#include "wrenfold_rt/sys.h"
#include "wrenfold_rt/thread_slot.h"

namespace zl58_rt::rtkit {

#if defined(__linux__)

namespace {
// Static storage, made before any code runs: the SIGXCPU handler reads it.
constinit Requests process_requests;
}  // namespace

Requests& process() { return process_requests; }

base::expected<void, Why> ask(Group& group, Requests& requests) {
  // Counted before the request is published, since the broker may answer at once. An answer that
  // found pending at 0 would take nothing off, and a later increment would then stay for good.
  group.pending.fetch_add(1);
  const std::int32_t tid = wrenfold_rt::sys::thread_id();
  const auto fail = [&group](Why why) -> base::expected<void, Why> {
    group.answered();
    group.left(why);
    return tl::unexpected(why);
  };
  wrenfold_rt::Parker* broker = requests.broker.load(std::memory_order_acquire);
  if (broker == nullptr) return fail(Why::NOT_ASKED);
  // The thread must be in this table before its request is queued: the broker does not ask RTKit
  // for a thread it cannot find there.
  if (!ours::note(requests.ours, tid)) return fail(Why::NO_SLOT);
  for (Slot& slot : requests.slots) {
    std::int32_t free = 0;
    // Going from 0 to -1 claims the slot for one asker. The acquire pairs with the store in
    // release, so the broker is done with the old request before its fields are overwritten.
    if (!slot.thread.compare_exchange_strong(free, -1, std::memory_order_acquire)) continue;
    slot.group.store(&group, std::memory_order_relaxed);
    slot.generation.store(group.set(), std::memory_order_relaxed);
    slot.thread.store(tid, std::memory_order_release);
    broker->unpark();
    return {};
  }
  return fail(Why::NO_SLOT);
}

std::optional<Request> ready(const Slot& slot) {
  const std::int32_t thread = slot.thread.load(std::memory_order_acquire);
  if (thread <= 0) return std::nullopt;
  return Request{slot.group.load(std::memory_order_relaxed), thread,
                 slot.generation.load(std::memory_order_relaxed)};
}

void release(Slot& slot) { slot.thread.store(0, std::memory_order_release); }

#endif

}  // namespace zl58_rt::rtkit

namespace zl58_rt::rtkit::ours {

#if defined(__linux__)

namespace {
// Marks the table of the threads that asked RTKit apart from other tables
// of thread ids (the watchdog's).
struct AskedRtkit;
}  // namespace

bool note(Table& table, std::int32_t tid) {
  return wrenfold_rt::ThreadSlot<AskedRtkit>::enter(table, tid).has_value();
}

#endif

}  // namespace zl58_rt::rtkit::ours
