// Preparation for a sample rate: the slots' settled voices, the spares and
// the constants that depend on the rate, made off the audio thread.
#include "zl58_plugin/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bits.h"
#include "base/function_ref.h"
#include "base/index.h"
#include "wrenfold_rt/sys.h"
#include "zl58/lanes_choice.h"
#include "zl58_plugin/engine/ahead.h"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace zl58_plugin::engine {
namespace {

using zl58::panel::Panel;
using zl58::voice::Voice;

constexpr std::size_t PREPARE_STACK = 8 * 1024 * 1024;

// A thread named `name` with a stack of `stack` bytes running `work`,
// joined by join(); what `work` throws is caught on its thread and given
// back there.
class ScopedThread {
 public:
  ScopedThread(const char* name, std::size_t stack, base::FunctionRef<void()> work) : job_{name, work, nullptr} {
#if defined(__linux__) || defined(__APPLE__)
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    const bool sized = pthread_attr_setstacksize(&attributes, stack) == 0;
    started_ = sized && pthread_create(&thread_, &attributes, &ScopedThread::body, &job_) == 0;
    pthread_attr_destroy(&attributes);
#else
    // No thread with a stack of our choosing here: the caller runs the work.
    (void)stack;
#endif
  }
  ScopedThread(const ScopedThread&) = delete;
  ScopedThread& operator=(const ScopedThread&) = delete;
  ~ScopedThread() { (void)join(); }

  bool started() const { return started_; }

  // Waits for the work to end; what it threw, if anything.
  std::exception_ptr join() {
#if defined(__linux__) || defined(__APPLE__)
    if (started_) pthread_join(thread_, nullptr);
#endif
    started_ = false;
    return job_.failure;
  }

 private:
  struct Job {
    const char* name;
    base::FunctionRef<void()> work;
    std::exception_ptr failure;
  };

  static void* body(void* data) {
    Job& job = *static_cast<Job*>(data);
    wrenfold_rt::sys::name_this_thread(job.name);
    try {
      job.work();
    } catch (...) {
      job.failure = std::current_exception();
    }
    return nullptr;
  }

  Job job_;
#if defined(__linux__) || defined(__APPLE__)
  pthread_t thread_{};
#endif
  bool started_ = false;
};

// Runs `work` on a new thread named `name` with a stack of `stack` bytes and
// joins it; false when no thread could be started. What `work` throws is
// caught on its thread and given back in `failure`.
bool run_on_thread(const char* name, std::size_t stack, base::FunctionRef<void()> work, std::exception_ptr& failure) {
  ScopedThread thread(name, stack, work);
  if (!thread.started()) return false;
  failure = thread.join();
  return true;
}

// Runs part(k) for every k below `parts`: part 0 here, each other on a
// scoped thread of its own like the preparing one (here, after part 0, when
// none can be started); returns when all have ended and throws again the
// exception of the first part that threw.
void spread(const char* name, std::size_t stack, std::size_t parts, base::FunctionRef<void(std::size_t)> part) {
  const auto one = [&](std::size_t k) { return [&part, k] { part(k); }; };
  std::vector<decltype(one(0))> works;
  works.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k) works.push_back(one(k));
  std::vector<std::unique_ptr<ScopedThread>> others;
  for (std::size_t k = 1; k < parts; ++k) others.push_back(std::make_unique<ScopedThread>(name, stack, works[k]));
  std::vector<std::exception_ptr> failures(parts);
  const auto here = [&](std::size_t k) {
    try {
      works[k]();
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  here(0);
  for (std::size_t k = 1; k < parts; ++k) {
    if (!others[k - 1]->started()) here(k);
  }
  for (std::size_t k = 1; k < parts; ++k) {
    if (auto failure = others[k - 1]->join()) failures[k] = failure;
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

// --- Preparation ------------------------------------------------------------------

base::expected<void, std::string> Engine::prepare(std::uint64_t seed, double sample_rate, std::size_t helpers) {
  // Outside the range a voice takes minutes to settle, or never settles
  // (at 0, NaN or infinity every step is infinite or NaN).
  if (!(sample_rate >= MIN_SAMPLE_RATE && sample_rate <= MAX_SAMPLE_RATE)) {
    return tl::unexpected(fmt::format("the engine cannot be prepared for a sample rate of {} Hz (it plays at {} to {} Hz)",
                                      sample_rate, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE));
  }
  // The process's first preparation finds the lane width that costs each
  // voice model least here, before any of its voices render.
  zl58::lanes::choose_widths();
  // Its threads hold the slots being replaced.
  ahead_.reset();
  std::exception_ptr failure;
  const auto work = [&] { prepare_here(seed, sample_rate, std::min<std::size_t>(helpers, SLOTS - 1) + 1); };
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

void Engine::prepare_here(std::uint64_t seed, double sample_rate, std::size_t parts) {
  const auto spread_parts = [](std::size_t n, base::FunctionRef<void(std::size_t)> part) {
    spread("zl58-prepare", PREPARE_STACK, n, part);
  };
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
    spares_->make(parts, spread_parts);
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
  // Each slot's voices settle on their own: slot i on part i % parts.
  spread_parts(parts, [&](std::size_t k) {
    for (std::size_t i = k; i < SLOTS; i += parts) {
      slots[i].playing = std::make_shared<Locked<Playing>>(
          i, seed, controls_.quality,
          std::array{made_lane(seed, i, panel_, sample_rate, make_voice_),
                     made_lane(seed, i + SLOTS, panel_, sample_rate, make_voice_)});
    }
  });
  for (std::size_t i = 0; i < SLOTS; ++i) {
    Slot& slot = slots[i];
    slot.note = zero;
    if (i == 0 && keep) {
      slot.note = top;
      slot.expression = notes_[top];
      slot.gate = slot.active = slot.fresh = true;
    }
  }
  slots_ = std::move(slots);

  spares_->make(parts, spread_parts);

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
