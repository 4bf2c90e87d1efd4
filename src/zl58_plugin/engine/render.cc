// Block rendering: the engine's state turned into the host's audio.
#include "zl58_plugin/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/bits.h"
#include "base/poison_mutex.h"
#include "zl58/lanes.h"

namespace zl58_plugin::engine {
namespace {

constexpr std::uint64_t QUIET_FRAMES = 256;  // silence that ends a released voice

bool finite(const std::array<float, 2>& frame) { return std::isfinite(frame[0]) && std::isfinite(frame[1]); }

// left[f] += from_left[f] and right[f] += from_right[f] for f < frames, W
// frames to a vector (each frame's sum its own): frame by frame, a voice's
// share of the sums took two loads, an addition and a store a sample.
template <std::size_t W>
[[gnu::always_inline]] inline void add_frames(double* left, double* right, const double* from_left,
                                              const double* from_right, std::size_t frames) {
  using zl58::lanes::segment;
  using zl58::lanes::store_segment;
  std::size_t f = 0;
  if constexpr (W > 1) {
    for (; f + W <= frames; f += W) {
      store_segment(left + f, segment<W>(left + f) + segment<W>(from_left + f));
      store_segment(right + f, segment<W>(right + f) + segment<W>(from_right + f));
    }
  }
  for (; f < frames; ++f) {
    left[f] += from_left[f];
    right[f] += from_right[f];
  }
}
using AddFrames = void (*)(double*, double*, const double*, const double*, std::size_t);
ZL58_LANES_TARGET("avx512f")
void add_frames8(double* l, double* r, const double* fl, const double* fr, std::size_t n) { add_frames<8>(l, r, fl, fr, n); }
ZL58_LANES_TARGET("avx2")
void add_frames4(double* l, double* r, const double* fl, const double* fr, std::size_t n) { add_frames<4>(l, r, fl, fr, n); }
void add_frames2(double* l, double* r, const double* fl, const double* fr, std::size_t n) { add_frames<2>(l, r, fl, fr, n); }
void add_frames1(double* l, double* r, const double* fl, const double* fr, std::size_t n) { add_frames<1>(l, r, fl, fr, n); }

// The processor's width of add_frames (force_width's in tests).
AddFrames frame_adder() {
  const std::size_t width = zl58::lanes::width();
  return width >= 8 ? add_frames8 : width >= 4 ? add_frames4 : width >= 2 ? add_frames2 : add_frames1;
}

}  // namespace

void Engine::set_deadline(std::optional<Clock::time_point> deadline) {
  deadline_ = deadline;
  block_start_ = now_();
  skipped_at_start_ = skipped_;
  if (!pool_) return;
  if (!deadline) {
    pool_->block(std::nullopt, 1.0);
    return;
  }
  // The deadline lies three quarters into the block: the pool learns the
  // block's end, and what part of the block one chunk stands for.
  const auto span = std::chrono::duration_cast<Clock::duration>((*deadline - *block_start_) / 0.75);
  const double frames = std::round(std::chrono::duration<double>(span).count() * sample_rate_);
  pool_->block(*block_start_ + span, frames <= static_cast<double>(CHUNK) ? 1.0 : static_cast<double>(CHUNK) / frames);
}

float Engine::end_block(std::size_t frames) {
  // Offline (no deadline) the next block follows at once: the workers stay
  // hot for it.
  if (pool_ && deadline_) pool_->rest();
  if (block_start_) {
    const Clock::time_point start = *block_start_;
    block_start_.reset();
    if (frames > 0 && sample_rate_ > 0.0) {
      const double elapsed = std::chrono::duration<double>(now_() - start).count();
      busy_.tally(elapsed, static_cast<double>(frames) / sample_rate_, skipped_ != skipped_at_start_);
    }
  }
  refresh_rests();
  ask_rests();
  tend_workers();
  if (wake_helper_) {
    wake_helper_ = false;
    helper_shared_->parker->unpark();
  }

  bool gate = false;
  for (Slot& slot : slots_) {
    if (slot.active && !slot.gate && slot.quiet >= QUIET_FRAMES) {
      slot.active = false;
      slot.quiet = 0;
    }
    gate |= slot.gate;
  }
  return gate ? 1.0f : 0.0f;
}

// --- Returning voices to rest ----------------------------------------------------

void Engine::settle() {
  if (!silencing_ || fade_ > 0.0) return;
  if (slots_.empty()) {
    silencing_ = false;
    return;
  }
  bool pending = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.fading) continue;
    if (slot.gate) {
      slot.fading = false;  // played again meanwhile: it keeps its voice
      continue;
    }
    const auto guard = slot.playing->mutex.try_lock();
    if (guard.usable() && restore(i, slot.playing->value)) {
      slot.active = slot.fading = false;
      slot.quiet = 0;
    } else {
      pending = true;
    }
  }
  // A voice that cannot be had for 0.1 s is left to ring out on its own.
  if (!pending || static_cast<double>(silent_frames_) >= 0.1 * sample_rate_) {
    silencing_ = false;
    for (Slot& slot : slots_) slot.fading = false;
  }
}

void Engine::rest_released() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.active || slot.gate) continue;
    const auto guard = slot.playing->mutex.try_lock();
    if (!guard.usable()) continue;
    if (restore(i, slot.playing->value)) {
      slot.active = false;
      slot.quiet = 0;
    }
  }
}

bool Engine::restore(std::size_t index, Playing& playing) {
  voice_panel(index, playing, panel_);
  if (playing.run.kind == QualityMode::LO) {
    playing.restart_model(QualityMode::LO, panel_.lfo);
  } else if (!restore_circuit(index, playing)) {
    return false;
  }
  for (Lane& lane : playing.lanes) lane.note_tail = false;
  slots_[index].seen_gate = false;
  return true;
}

bool Engine::restore_circuit(std::size_t index, Playing& playing) {
  wake_helper_ = true;
  if (playing.run.kind == QualityMode::LO) {
    // The LO model starts afresh in a few steps; the idle full voices take
    // their rest states when the slot plays them again.
    for (Lane& lane : playing.lanes) lane.light_restart = true;
    playing.restart_model(QualityMode::LO, panel_.lfo);
    playing.broken = false;
    playing.run.renew = true;
    return true;
  }
  if (index >= spares_->spares.size()) return false;
  {
    Locked<Spare>& locked = spares_->spares[index];
    const auto guard = locked.mutex.try_lock();
    if (!guard.usable()) return false;
    Spare& spare = locked.value;
    if (!spare.ready) return false;
    const double rate = playing.lanes[0].voice.rate();
    const auto fits = [rate](const zl58::voice::Voice* voice) { return voice != nullptr && voice->rate() == rate; };
    // Only settled voices are taken: a pair settled for older settings is
    // given the current panel below rather than settled again here, and
    // the fallback pair is settled for the default panel.
    if (spare.request && fits(spare.voice.get())) {
      std::swap(playing.lanes[0].voice, *spare.voice);
      if (fits(spare.twin.get())) std::swap(playing.lanes[1].voice, *spare.twin);
    } else if (spare.fallback != nullptr && fits(&(*spare.fallback)[0])) {
      std::swap(playing.lanes[0].voice, (*spare.fallback)[0]);
      std::swap(playing.lanes[1].voice, (*spare.fallback)[1]);
    } else {
      return false;
    }
    spare.ready = false;
  }
  playing.broken = false;
  for (Lane& lane : playing.lanes) {
    lane.restore = false;
    lane.note_tail = false;
    lane.drive = std::numeric_limits<double>::quiet_NaN();  // the new voice's drive is given afresh
  }
  voice_panel(index, playing, panel_);
  playing.run.renew = true;
  slots_[index].seen_gate = false;
  return true;
}

// --- Rendering -----------------------------------------------------------------------

void Engine::bring_up(std::size_t index, Playing& playing) {
  if (!tail_ && playing.release) {
    playing.restart_model(playing.release->run.kind, panel_.lfo);
    playing.release.reset();
    playing.clear_tail();
  }
  if (index == 0 && released_) {
    released_ = false;
    playing.rotation.reset();
  }
  if (playing.panel_generation != panel_generation_) voice_panel(index, playing, panel_);
  if (playing.broken) restore_circuit(index, playing);
  if (playing.panel_wanted) {
    playing.panel_wanted = false;
    voice_panel(index, playing, panel_);
  }
}

template <bool with_tail>
void Engine::run(std::size_t frames, const Mix& mix) {
  std::array<std::size_t, SLOTS> items{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < slots_.size() && count < items.size(); ++i) {
    Slot& slot = slots_[i];
    if (!with_tail && !slot.active) continue;
    const auto guard = slot.playing->mutex.try_lock();
    if (!guard.usable()) {
      slot.quiet = 0;  // held elsewhere: silent for this chunk, never waited for
      continue;
    }
    hand_over(i, slot.playing->value, mix);
    items[count++] = i;
  }

  std::fill_n(sum_left_.begin(), frames, 0.0);
  std::fill_n(sum_right_.begin(), frames, 0.0);
  if (with_tail) {
    std::fill_n(tail_left_.begin(), frames, 0.0);
    std::fill_n(tail_right_.begin(), frames, 0.0);
  }

  const std::span<const double> input(input_.data(), frames);
  // The voices (full or LO) step side by side in the lanes of the
  // processor's vectors, all of one thread's voices handed over together
  // (play_group sizes their teams); without lanes, the full ones two at a
  // time at HI as before.
  const std::size_t width = zl58::lanes::width();
  const std::size_t group = width >= 2                                                       ? SLOTS
                            : controls_.quality == QualityMode::HI && !controls_.doubled ? 2
                                                                                           : 1;
  const std::size_t limit = thread_limit(controls_.quality, count);
  std::array<bool, SLOTS> rendered{};
  // Voices of POLY and UNISON go to the workers, when there are several and
  // the chunk is worth handing over.
  const bool pooled = pool_ && frames > 7 && (controls_.poly || controls_.unison) && limit > 1 && count > 1;
  if (pooled) rendered = pool_->play(std::span(items.data(), count), frames, input, sample_rate_, mix, group, limit, deadline_);
  // Otherwise render on this thread: the voices whose slots are free in
  // groups of `group`.
  for (std::size_t k = 0; !pooled && k < count; k += group) {
    std::array<std::optional<base::PoisonMutex::Guard>, SLOTS> guards;
    std::array<Playing*, SLOTS> free;
    std::size_t n = 0;
    for (std::size_t j = k; j < std::min(count, k + group); ++j) {
      Locked<Playing>& slot = *slots_[items[j]].playing;
      guards[j].emplace(slot.mutex, std::try_to_lock);
      if (!guards[j]->usable()) continue;
      free[n++] = &slot.value;
      rendered[j] = true;
    }
    if (n == 1) {
      free[0]->play(frames, input, sample_rate_, mix);
    } else if (n > 1) {
      Playing::play_group(std::span(free.data(), n), frames, input, sample_rate_, mix);
    }
  }

  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = slots_[items[k]];
    const auto guard = slot.playing->mutex.try_lock();
    if (!guard.usable()) {
      take_back(slot, rendered[k], frames, nullptr, nullptr, 0.0);
      continue;
    }
    const Playing& playing = slot.playing->value;
    take_back(slot, rendered[k], frames, playing.left.data(), playing.right.data(), playing.peak);
    if (with_tail) {
      for (std::size_t f = 0; f < frames; ++f) {
        tail_left_[f] += playing.tail_left[f];
        tail_right_[f] += playing.tail_right[f];
      }
    }
    if (items[k] == 0) mono_place_ = playing.rotation.value_or(0);
  }
}

void Engine::hand_over(std::size_t index, Playing& playing, const Mix& mix) {
  const Slot& slot = slots_[index];
  bring_up(index, playing);
  playing.note = slot.note;
  playing.gate = slot.gate;
  playing.active = slot.active;
  playing.restart |= slot.restart;
  if (slot.stamp != playing.stamp) {
    playing.stamp = slot.stamp;
    // Successive mono notes walk through the placements.
    if (mix.single && slot.stamp != 0) playing.rotation = playing.rotation ? (*playing.rotation + 1) % mix.voices : 0;
  }
  express(index, playing);
}

void Engine::take_back(Slot& slot, bool rendered, std::size_t frames, const double* left, const double* right,
                       double peak) {
  if (!rendered) ++skipped_;
  slot.restart = false;
  slot.seen_gate = rendered ? slot.gate : slot.seen_gate || slot.gate;
  if (left == nullptr) return;
  frame_adder()(sum_left_.data(), sum_right_.data(), left, right, frames);
  slot.quiet = peak < SILENT ? slot.quiet + frames : 0;
}

// (Inline: called at every frame.)
[[gnu::always_inline]] inline void Engine::glide_gains() {
  if (controls_.enabled && !silencing_) {
    fade_ = std::min(fade_ + fade_step_[0], 1.0);
  } else if (silencing_) {
    fade_ = std::max(fade_ - fade_step_[1], 0.0);
    if (fade_ == 0.0) ++silent_frames_;
  } else {
    fade_ = std::max(fade_ - fade_step_[0], 0.0);
  }
  level_ += (level_target_ - level_) * level_coeff_;
  if (trim_ != 1.0) {
    trim_ = (1.0 - trim_) * trim_coeff_ + trim_;
    if (std::abs(trim_ - 1.0) <= 1e-9) trim_ = 1.0;
  }
}

[[gnu::always_inline]] inline std::array<float, 2> Engine::delayed(std::array<float, 2> frame) {
  if (lo_delay_len_ == 0) return frame;
  const std::array<float, 2> out = lo_delay_[lo_delay_pos_];
  lo_delay_[lo_delay_pos_] = frame;
  if (++lo_delay_pos_ >= lo_delay_len_) lo_delay_pos_ = 0;  // where % took a division a frame
  return out;
}

bool Engine::gains_hold() const {
  // The steps glide_gains would take, each a function of what it changes
  // and of settings that hold over the chunk.
  return controls_.enabled && !silencing_ && base::same_bits(std::min(fade_ + fade_step_[0], 1.0), fade_) &&
         trim_ == 1.0 && base::same_bits(level_ + (level_target_ - level_) * level_coeff_, level_);
}

template <bool lo, bool glide>
std::array<float, 2> Engine::faded(double left, double right) {
  if constexpr (glide) glide_gains();
  std::array<float, 2> frame = {static_cast<float>(left * level_ * trim_ * fade_),
                                static_cast<float>(right * level_ * trim_ * fade_)};
  if (!finite(frame)) frame = {};
  // The LO model is held back to line up with the full model's latency.
  if constexpr (lo) frame = delayed(frame);
  return frame;
}

void Engine::end_quality_tail() {
  const double lfo = tail_->panel.lfo;
  tail_.reset();
  for (Slot& slot : slots_) {
    const auto guard = slot.playing->mutex.try_lock();
    if (!guard.usable()) continue;
    Playing& playing = slot.playing->value;
    if (playing.release) {
      playing.restart_model(playing.release->run.kind, lfo);
      playing.release.reset();
      playing.clear_tail();
    }
    if (playing.broken) wake_helper_ = true;
  }
}

std::array<float, 2> Engine::quality_output(std::array<float, 2> frame, double tail_left, double tail_right) {
  // The LO model's output is delayed whichever side of the switch it is on,
  // so that it does not jump by the delay when the tail ends.
  if (controls_.quality == QualityMode::LO) frame = delayed(frame);
  if (tail_) {
    std::array<float, 2> m = {static_cast<float>(fade_ * tail_->level * tail_left),
                              static_cast<float>(fade_ * tail_->level * tail_right)};
    if (tail_->old == QualityMode::LO) m = delayed(m);
    double share = 0.0;
    if (tail_->remaining <= 1) {
      end_quality_tail();
    } else {
      --tail_->remaining;
      share = static_cast<double>(tail_->remaining) / static_cast<double>(tail_->total);
    }
    frame = {static_cast<float>(share * m[0] + frame[0]), static_cast<float>(share * m[1] + frame[1])};
    if (!finite(frame)) frame = {};
  }
  if (declick_.start) {
    declick_.left = static_cast<double>(last_frame_[0]) - frame[0];
    declick_.right = static_cast<double>(last_frame_[1]) - frame[1];
    declick_.remaining = declick_.total;
    declick_.start = false;
  }
  if (declick_.remaining > 0) {
    const double share = static_cast<double>(declick_.remaining) / static_cast<double>(declick_.total);
    frame = {static_cast<float>(frame[0] + declick_.left * share), static_cast<float>(frame[1] + declick_.right * share)};
    --declick_.remaining;
    if (!finite(frame)) frame = {};
  }
  return frame;
}

void Engine::render(std::span<const float> input, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  if (slots_.empty()) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    return;
  }
  const Mix mix = mix_of(controls_, bend_);
  const bool lo = controls_.quality == QualityMode::LO;
  const auto any_active = [&] { return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.active; }); };

  for (std::size_t i = 0; i < n;) {
    settle();
    if (!controls_.enabled && fade_ == 0.0) rest_released();
    // With the VCA held open the circuit sounds without a key.
    if (controls_.enabled && controls_.panel.vca_on && !silencing_ && !any_active()) {
      const std::size_t drones = controls_.unison ? std::min(std::clamp<std::size_t>(controls_.voices, 2, 10), slots_.size()) : 1;
      for (std::size_t k = 0; k < drones; ++k) {
        slots_[k].active = true;
        slots_[k].quiet = 0;
      }
    }
    if (fade_ == 0.0 || !any_active()) {
      level_ = level_target_;
      trim_ = 1.0;
    }

    std::size_t chunk = std::min(n - i, CHUNK);
    std::size_t frames = chunk;  // what the voices render
    if (!controls_.enabled || silencing_) {
      const double step = silencing_ ? fade_step_[1] : fade_step_[0];
      std::size_t k = 0;
      for (double f = fade_; f > 0.0 && k < chunk; ++k) f = std::max(f - step, 0.0);
      // An all-sound-off ends its chunk at the first silent frame, so that
      // the voices are returned to rest before the next.
      if (silencing_ && fade_ > 0.0) chunk = frames = std::max<std::size_t>(k, 1);
      if (!controls_.enabled) frames = std::min(k, chunk);
    }

    for (std::size_t f = 0; f < chunk; ++f) {
      const double x = i + f < input.size() ? static_cast<double>(input[i + f]) : 0.0;
      input_[f] = std::isfinite(x) ? x : 0.0;
    }

    if (!quality_switching()) {
      if (ahead_) {
        run_ahead(frames, mix);
      } else {
        run<false>(frames, mix);
      }
      // Where the gains hold, the frames skip their glides' steps.
      const auto out = [&]<bool LO, bool GLIDE>() {
        for (std::size_t f = 0; f < chunk; ++f) {
          const double l = f < frames ? sum_left_[f] : 0.0, r = f < frames ? sum_right_[f] : 0.0;
          const std::array<float, 2> frame = faded<LO, GLIDE>(l, r);
          left[i + f] = frame[0];
          right[i + f] = frame[1];
        }
      };
      if (gains_hold()) {
        lo ? out.template operator()<true, false>() : out.template operator()<false, false>();
      } else {
        lo ? out.template operator()<true, true>() : out.template operator()<false, true>();
      }
    } else {
      run<true>(frames, mix);
      for (std::size_t f = 0; f < chunk; ++f) {
        const bool voiced = f < frames;
        glide_gains();
        std::array<float, 2> frame = {static_cast<float>((voiced ? sum_left_[f] : 0.0) * level_ * trim_ * fade_),
                                      static_cast<float>((voiced ? sum_right_[f] : 0.0) * level_ * trim_ * fade_)};
        if (!finite(frame)) frame = {};
        frame = quality_output(frame, voiced ? tail_left_[f] : 0.0, voiced ? tail_right_[f] : 0.0);
        left[i + f] = frame[0];
        right[i + f] = frame[1];
      }
    }
    last_frame_ = {left[i + chunk - 1], right[i + chunk - 1]};
    i += chunk;
    position_ += chunk;
  }
}

}  // namespace zl58_plugin::engine
