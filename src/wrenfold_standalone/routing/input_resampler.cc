/*
 * Starts, steers and drains the reading side of the input ring. begin() primes the reader once the
 * target fill is waiting, retunes it on later callbacks, and above four times the target stops it
 * and discards frames until it can start again.
 */
#include "wrenfold_standalone/routing/input_resampler.h"

#include <algorithm>

namespace wrenfold_standalone::routing {

std::size_t InputResampler::target(std::uint32_t frames) const {
  const std::size_t wanted = 2 * std::size_t{std::max(block_, frames)};
  return std::clamp<std::size_t>(wanted, 4, ring_->capacity() / 2);
}

void InputResampler::retune(std::size_t target) {
  // The 2 counts the frames held in prev_ and next_.
  const double fill = static_cast<double>(ring_->len());
  const double t = static_cast<double>(target);
  // With a target of 1000 and 1498 frames in the ring, the excess is 500 and the step 1.005, so
  // the surplus shrinks slowly.
  step_ = 1.0 + std::clamp((fill + 2.0 - t) / (100.0 * t), -0.01, 0.01);
}

void InputResampler::begin(std::uint32_t frames) {
  if (!enabled_) return;
  const std::size_t goal = target(frames);
  std::size_t fill = ring_->len();
  if (fill > 4 * goal) {
    primed_ = false;
    flushing_ = true;
  } else if (primed_) {
    retune(goal);
    return;
  }
  if (flushing_) {
    // Bounds the work of one callback: 256 frames allow at most 1024 discards, and the rest waits
    // for later ones.
    const std::size_t limit = std::min<std::size_t>(4 * std::size_t{frames}, 4096);
    for (std::size_t i = 0; i < limit && ring_->len() > goal; ++i) {
      if (!ring_->try_pop()) break;
    }
    fill = ring_->len();
    if (fill > goal) return;
  }
  if (fill < goal) return;
  if (!pop(prev_) || !pop(next_)) return;
  phase_ = 0.0;
  primed_ = true;
  flushing_ = false;
  retune(goal);
}

}  // namespace wrenfold_standalone::routing
