// Carries the external input from the capture stream's clock to the output
// stream's: the capture callback packs stereo frames into a ring, and the
// output callback reads them here at its own pace, steering its reading
// speed by at most ±1 % to keep the ring's fill near a target.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wrenfold_queue/atomic_queue.h"

namespace wrenfold_standalone::routing {

// Words of the ring each opening of the streams makes: one stereo frame a word.
inline constexpr std::size_t INPUT_RING_CAPACITY = 65536;

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;

  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// The left sample's bits in the low half, the right's in the high half.
inline std::uint64_t pack(StereoFrame frame) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(frame.left)} |
         std::uint64_t{std::bit_cast<std::uint32_t>(frame.right)} << 32;
}
inline StereoFrame unpack(std::uint64_t word) {
  return {std::bit_cast<float>(static_cast<std::uint32_t>(word)), std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32))};
}

// Owned by the output callback and used on its thread only; the ring's one
// consumer. Nothing allocates, locks or waits.
class InputResampler {
 public:
  struct Sampled {
    StereoFrame frame;
    bool dry = false;  // the ring ran empty while the input was running
  };

  // `block`: the negotiated buffer frames; `enabled`: the streams have an
  // input device (otherwise every sample is silence).
  InputResampler(std::shared_ptr<wrenfold_queue::AtomicQueue> ring, std::uint32_t block, bool enabled)
      : block_(block), ring_(std::move(ring)), enabled_(enabled) {}

  // Once per device callback of `frames` frames, before its samples: starts,
  // drains an overfull ring, and retunes the reading speed.
  void begin(std::uint32_t frames);
  // One output frame.
  Sampled sample() {
    if (!enabled_) return {};
    if (!primed_) {
      if (flushing_) ring_->try_pop();
      return {};
    }
    Sampled out;
    if (phase_ == 0.0) {
      out.frame = prev_;
    } else {
      out.frame = {mix(prev_.left, next_.left), mix(prev_.right, next_.right)};
    }
    phase_ += step_;
    for (int advance = 0; advance < 2 && phase_ >= 1.0; ++advance) {
      phase_ -= 1.0;
      prev_ = next_;
      if (!pop(next_)) {
        primed_ = false;
        prev_ = next_ = StereoFrame{};
        phase_ = 0.0;
        out.dry = true;
        break;
      }
    }
    return out;
  }

  double step() const { return step_; }
  bool primed() const { return primed_; }
  bool flushing() const { return flushing_; }
  // The fill the speed steers to for callbacks of `frames` frames.
  std::size_t target(std::uint32_t frames) const;

 private:
  bool pop(StereoFrame& into) {
    const auto word = ring_->try_pop();
    if (!word) return false;
    into = unpack(*word);
    return true;
  }
  // Between prev_ and next_ at phase_, in 64-bit arithmetic.
  float mix(float a, float b) const {
    return static_cast<float>(static_cast<double>(a) * (1.0 - phase_) + static_cast<double>(b) * phase_);
  }
  void retune(std::size_t target);

  std::uint32_t block_;
  StereoFrame prev_;  // the input frame at or before the reading position
  StereoFrame next_;  // the one after it
  double phase_ = 0.0;  // between prev_ (0) and next_ (1)
  double step_ = 1.0;   // input frames consumed per output frame
  std::shared_ptr<wrenfold_queue::AtomicQueue> ring_;
  bool enabled_;
  bool primed_ = false;    // prev_ and next_ hold input
  bool flushing_ = false;  // an overfull ring is being drained
};

}  // namespace wrenfold_standalone::routing
