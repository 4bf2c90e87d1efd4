// The engine's side of its helper thread: starting it, its jobs, and the
// rest states and spares it asks for and takes in.
#include "zl58_plugin/engine/engine.h"

#include <utility>

namespace zl58_plugin::engine {

std::shared_ptr<wrenfold_rt::Parker> Engine::helper_parker() const {
  return helper_shared_->parker;
}

void Engine::start_helper() {
  if (helper_ != nullptr) return;
  helper_ = Helper::start(spares_, helper_shared_, pacing_);
  wake_for_calibration();
}

void Engine::add_helper_job(HelperJob job) {
  const auto guard = helper_shared_->jobs.mutex.lock();
  if (guard.poisoned()) return;
  helper_shared_->jobs.value.push_back(std::move(job));
}

void Engine::ask_rests() {
  if (!wanted_rests_ || wanted_rests_ == asked_rests_) return;
  if (!spares_->ask(*wanted_rests_)) return;
  asked_rests_ = wanted_rests_;
  wake_helper_ = true;
}

void Engine::refresh_rests() {
  const std::uint64_t filled = spares_->filled.load(std::memory_order_acquire);
  if (filled == rests_seen_) return;
  bool skipped = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Locked<Spare>& spare = spares_->spares[i];
    const auto spare_guard = spare.mutex.try_lock();
    if (!spare_guard.owns()) skipped = true;
    if (!spare_guard.usable()) continue;  // a poisoned spare never serves again
    Locked<Playing>& locked = *slots_[i].playing;
    const auto guard = locked.mutex.try_lock();
    if (!guard.owns()) skipped = true;
    if (!guard.usable()) continue;
    const Spare& s = spare.value;
    Playing& playing = locked.value;
    if (!s.request || s.rests == nullptr || playing.rests == s.request) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      playing.lanes[k].rest = (*s.rests)[k];
      playing.lanes[k].restore = true;
    }
    playing.rests = s.request;
    // The full voices of a slot playing LO are idle: they rest at once. A
    // slot playing the full model takes its rests when it next rests.
    if (playing.run.kind == QualityMode::LO && !playing.release) playing.restart_model(QualityMode::HI, panel_.lfo);
  }
  if (!skipped) rests_seen_ = filled;
}

void Engine::set_clock(Now now) {
  now_ = now;
  spares_->now.store(now);
}

void Engine::set_voice_maker(VoiceMaker maker) {
  make_voice_ = maker;
  spares_->maker.store(maker);
}

}  // namespace zl58_plugin::engine
