// Preparation for a sample rate: the slots' settled voices, the spares and
// the constants that depend on the rate, made off the audio thread.
#include "zl58_plugin/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bits.h"
#include "base/function_ref.h"
#include "base/index.h"
#include "wrenfold_rt/sys.h"
#include "zl58/lanes_choice.h"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace zl58_plugin::engine {
namespace {

using zl58::panel::Panel;
using zl58::voice::Voice;

constexpr std::size_t PREPARE_STACK = 8 * 1024 * 1024;

// Runs `work` on a new thread named `name` with a stack of `stack` bytes and
// joins it; false when no thread could be started. What `work` throws is
// caught on its thread and given back in `failure`.
bool run_on_thread(const char* name, std::size_t stack, base::FunctionRef<void()> work, std::exception_ptr& failure) {
#if defined(__linux__) || defined(__APPLE__)
  struct Job {
    const char* name;
    base::FunctionRef<void()> work;
    std::exception_ptr failure;
  } job{name, work, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attributes, stack) == 0;
  pthread_t thread;
  const int error = sized ? pthread_create(
                                &thread, &attributes,
                                [](void* data) -> void* {
                                  Job& job = *static_cast<Job*>(data);
                                  wrenfold_rt::sys::name_this_thread(job.name);
                                  try {
                                    job.work();
                                  } catch (...) {
                                    job.failure = std::current_exception();
                                  }
                                  return nullptr;
                                },
                                &job)
                          : -1;
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  pthread_join(thread, nullptr);
  failure = job.failure;
  return true;
#else
  // No thread with a stack of our choosing here: the caller runs the work.
  (void)name, (void)stack, (void)work, (void)failure;
  return false;
#endif
}

}  // namespace

// --- Preparation ------------------------------------------------------------------

base::expected<void, std::string> Engine::prepare(std::uint64_t seed, double sample_rate) {
  // Outside the range a voice takes minutes to settle, or never settles
  // (at 0, NaN or infinity every step is infinite or NaN).
  if (!(sample_rate >= MIN_SAMPLE_RATE && sample_rate <= MAX_SAMPLE_RATE)) {
    return tl::unexpected(fmt::format("the engine cannot be prepared for a sample rate of {} Hz (it plays at {} to {} Hz)",
                                      sample_rate, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE));
  }
  // The process's first preparation finds the lane width that costs least
  // here, before any of its voices render.
  zl58::lanes::choose_width();
  std::exception_ptr failure;
  const auto work = [&] { prepare_here(seed, sample_rate); };
  if (!run_on_thread("zl58-prepare", PREPARE_STACK, work, failure)) {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) return tl::unexpected(std::string("a scoped thread panicked"));
  return {};
}

void Engine::prepare_here(std::uint64_t seed, double sample_rate) {
  const std::uint64_t previous_seed = seed_;
  seed_ = seed;
  panel_ = panel_at(wheel_);

  // The spares are made for these settings without waiting for them to
  // stand still.
  const RestRequest request{sample_rate, seed, controls_.entropy, panel_};
  spares_->configure(request);
  wanted_rests_ = asked_rests_ = request;

  tail_.reset();
  declick_ = {};
  last_frame_ = {};
  lo_delay_.fill({});
  lo_delay_pos_ = 0;
  for (Slot& slot : slots_) {
    const auto guard = slot.playing->mutex.lock();
    if (guard.poisoned()) continue;
    Playing& playing = slot.playing->value;
    if (playing.release) {
      playing.restart_model(playing.release->run.kind, panel_.lfo);
      playing.release.reset();
      playing.clear_tail();
    }
  }

  if (sample_rate == sample_rate_ && !slots_.empty()) {
    if (seed != previous_seed) {
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        const auto guard = slot.playing->mutex.lock();
        if (guard.poisoned()) continue;
        Playing& playing = slot.playing->value;
        playing.lanes = {made_lane(seed, i, panel_, sample_rate, make_voice_),
                         made_lane(seed, i + SLOTS, panel_, sample_rate, make_voice_)};
        playing.rests.reset();
        playing.run = fresh_run(i, seed, playing.run.kind);
        playing.seed = seed;
        slot.seen_gate = false;
        slot.restart = false;
      }
      apply();
    }
    spares_->make();
    return;
  }

  // New slots: pools rendering the old ones go (the host starts the workers
  // again after preparing).
  pool_.reset();
  crew_->reset({}, worker_period_);

  sample_rate_ = sample_rate;
  if (calibration_) calibration_->shared()->set_sample_rate(sample_rate);
  level_coeff_ = wrenfold_stereo::place::glide_share(0.010, sample_rate);
  level_ = level_target_;
  trim_ = 1.0;
  trim_coeff_ = trim_slow_ = wrenfold_stereo::place::glide_share(0.300, sample_rate);
  fade_step_ = {std::min(1.0, 1.0 / (0.010 * sample_rate)), std::min(1.0, 1.0 / (0.005 * sample_rate))};

  std::vector<Slot> slots(SLOTS);
  // A mono key held across preparation keeps sounding.
  const bool keep = !controls_.poly && held_len_ > 0;
  const std::uint8_t top = keep ? top_key().value_or(0) : 0;
  const auto zero = static_cast<std::uint8_t>(zl58::calibration::zero_key(controls_.calibration));
  for (std::size_t i = 0; i < SLOTS; ++i) {
    Slot& slot = slots[i];
    slot.playing = std::make_shared<Locked<Playing>>(
        i, seed, controls_.quality,
        std::array{made_lane(seed, i, panel_, sample_rate, make_voice_),
                   made_lane(seed, i + SLOTS, panel_, sample_rate, make_voice_)});
    slot.note = zero;
    if (i == 0 && keep) {
      slot.note = top;
      slot.expression = notes_[top];
      slot.gate = slot.active = slot.fresh = true;
    }
  }
  slots_ = std::move(slots);

  spares_->make();

  // The LO model is delayed to line up with the full model's latency.
  {
    const auto guard = slots_[0].playing->mutex.lock();
    if (!guard.poisoned()) {
      const Playing& first = slots_[0].playing->value;
      const double full = first.lanes[0].voice.latency();
      latency_ = static_cast<std::uint32_t>(base::saturating_index(std::round(full), 0xffffffffu));
      lo_delay_len_ = std::min(
          base::saturating_index(std::round(full - first.lanes[0].light.latency()), LO_DELAY_MAX), LO_DELAY_MAX);
    }
  }
  apply();
}

}  // namespace zl58_plugin::engine
