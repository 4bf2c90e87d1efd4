// The worker crew: pools sized by the budget, built and dropped off the
// audio thread, swapped in at the end of a block.
#include "zl58_plugin/engine/crew.h"

#include <algorithm>
#include <utility>

namespace zl58_plugin::engine {

// --- Crew ----------------------------------------------------------------------

Crew::Size Crew::size(CrewState& state, std::size_t wanted, std::optional<std::chrono::nanoseconds> period) {
  // Offline pools are not budgeted, but never more than the voices need.
  const auto most = static_cast<unsigned>(std::min<std::size_t>(wanted, MOST_WORKERS));
  if (!period) return {most, nullptr};
  if (!state.seat) state.seat.emplace(budget().sit(share_));
  return {std::min({most, share_->load(std::memory_order_relaxed), budget().cap()}), share_};
}

void Crew::reset(PlayingSlots slots, std::optional<std::chrono::nanoseconds> period) {
  std::unique_ptr<VoicePool> ready, retired;
  std::optional<workers::budget::Seat> seat;
  {
    const auto guard = state.mutex.lock();
    if (guard.poisoned()) return;
    CrewState& s = state.value;
    s.slots = std::move(slots);
    s.period = period;
    s.limit = 0;
    s.workers = 0;
    s.running = s.asked = false;
    dirty_.store(false, std::memory_order_release);
    ready = std::move(s.ready);
    retired = std::move(s.retired);
    seat = std::move(s.seat);
    s.seat.reset();
  }
  // Dropped outside the lock: pools join their workers, the seat reshares.
}

void Crew::tend() {
  budget().refresh();
  std::unique_ptr<VoicePool> retired, unwanted;
  std::optional<workers::budget::Seat> seat;
  bool build = false;
  Size size_now;
  PlayingSlots slots;
  std::size_t limit = 0;
  std::optional<std::chrono::nanoseconds> period;
  {
    const auto guard = state.mutex.lock();
    if (guard.poisoned()) return;
    CrewState& s = state.value;
    retired = std::move(s.retired);
    if (s.limit == 0) {
      unwanted = std::move(s.ready);
      dirty_.store(false, std::memory_order_release);
      s.asked = false;
      if (!s.running) {
        seat = std::move(s.seat);
        s.seat.reset();
      }
    } else if (!s.ready && !s.slots.empty()) {
      size_now = size(s, s.limit, s.period);
      if (!s.running) {
        build = true;
      } else if (s.period) {
        // A bigger pool is allowed and fits beside the running one.
        build = size_now.count > s.workers && budget().left() > s.workers;
      }
      if (build) {
        slots = s.slots;
        limit = s.limit;
        period = s.period;
      }
    }
  }
  retired.reset();
  unwanted.reset();
  seat.reset();
  if (!build) return;

  auto started = VoicePool::start_seated(budget(), size_now.count, slots, period, size_now.share, false);
  std::unique_ptr<VoicePool> made = started ? std::move(*started) : nullptr;
  const auto guard = state.mutex.lock();
  if (guard.poisoned()) return;  // `made` goes after the lock
  CrewState& s = state.value;
  if (made && s.slots == slots && s.limit == limit && (!s.running || made->workers() > s.workers) && !s.ready) {
    s.ready = std::move(made);
    s.asked = false;
    dirty_.store(true, std::memory_order_release);
  }
}

}  // namespace zl58_plugin::engine
