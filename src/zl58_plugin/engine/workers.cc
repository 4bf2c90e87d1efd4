// The engine's voice workers: starting and stopping its pool, and installing
// at the end of a block what the crew built.
#include "zl58_plugin/engine/engine.h"

#include <utility>

namespace zl58_plugin::engine {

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
  // Live, UNISON's pool comes from the helper once a block end asks for
  // it; offline (no period) no helper runs, so UNISON takes it here.
  const bool many = controls_.poly || (!period && controls_.unison);
  if (limit == 0 || states.empty() || !many) return 0;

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

void Engine::set_budget(workers::budget::Budget& budget) {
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
