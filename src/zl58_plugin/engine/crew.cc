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
  std::optional<workers::pool::Seat> seat;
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
  std::optional<workers::pool::Seat> seat;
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

// --- The engine's side -------------------------------------------------------------

namespace {

PlayingSlots playing_slots(std::span<const Slot> slots) {
  PlayingSlots states;
  states.reserve(slots.size());
  for (const Slot& slot : slots) states.push_back(slot.playing);
  return states;
}

}  // namespace

unsigned Engine::start_workers(std::size_t limit, std::optional<std::chrono::nanoseconds> period) {
  if (pool_ && limit == worker_limit_ && period == worker_period_) return pool_->workers();
  worker_limit_ = limit;
  worker_period_ = period;
  pool_.reset();
  PlayingSlots states = playing_slots(slots_);
  crew_->reset(states, period);
  applied_ = 0;
  if (limit == 0 || states.empty() || !controls_.poly) return 0;

  {
    const auto guard = crew_->state.mutex.lock();
    if (!guard.poisoned()) {
      CrewState& s = crew_->state.value;
      const Crew::Size size = crew_->size(s, limit, period);
      auto started = VoicePool::start_seated(crew_->budget(), size.count, states, period, size.share, true);
      if (started) pool_ = std::move(*started);
      s.limit = limit;
      s.running = pool_ != nullptr;
      s.workers = pool_ ? pool_->workers() : 0;
    }
  }
  applied_ = limit;
  return workers();
}

void Engine::stop_workers() {
  pool_.reset();
  crew_->reset(playing_slots(slots_), worker_period_);
  applied_ = 0;
}

unsigned Engine::workers() const { return pool_ ? pool_->workers() : 0; }

void Engine::set_budget(workers::pool::Budget& budget) {
  stop_workers();  // the crew holds no pool and no seat now
  crew_->budget_.store(&budget);
}

void Engine::tend_workers() {
  const std::size_t want = controls_.poly || controls_.unison ? worker_limit_ : 0;
  const bool stale = want != 0 && pool_ && pool_->stale();
  const bool dirty = crew_->dirty();
  if (!stale && !dirty && (want != 0) == (pool_ != nullptr) && applied_ == want) return;
  const auto guard = crew_->state.mutex.try_lock();
  if (!guard.usable()) return;  // the helper has it: next block
  CrewState& s = crew_->state.value;
  if (want == 0) {
    if (!s.retired && pool_) {
      s.retired = std::move(pool_);
      s.running = false;
      s.workers = 0;
      wake_helper_ = true;
    }
  } else if (pool_ && !s.retired) {
    if (s.ready) {
      crew_->dirty_.store(false, std::memory_order_release);
      s.workers = s.ready->workers();
      s.retired = std::move(pool_);
      pool_ = std::move(s.ready);
      wake_helper_ = true;
    } else if (stale) {
      if (pool_->fuller_beside()) {
        // The pool keeps working until a bigger one is ready.
        if (!s.asked) {
          s.asked = true;
          wake_helper_ = true;
        }
      } else {
        // Alone until a pool of the smaller size is ready.
        s.retired = std::move(pool_);
        s.running = false;
        s.asked = false;
        s.workers = 0;
        wake_helper_ = true;
      }
    }
  }
  if (want != 0 && !pool_ && s.ready) {
    crew_->dirty_.store(false, std::memory_order_release);
    s.workers = s.ready->workers();
    pool_ = std::move(s.ready);
    s.running = true;
  }
  if (s.limit != want) {
    s.limit = want;
    wake_helper_ = true;
  }
  applied_ = want;
}

}  // namespace zl58_plugin::engine
