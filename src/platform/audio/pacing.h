// Pacing of an output stream to real time. A sound card takes samples only
// as fast as it plays them; alsa-lib's null and file devices take them as
// fast as they come, and a stream thread that only waits for the device
// would render without pause. The pacer tells the thread when it is ahead:
// it may be as far ahead as the device's buffer, plus a margin that no
// card's clock drift against the system clock ever reaches, so a real card
// is never held back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::audio {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  // How much faster than the sample rate the device may take samples before
  // it is held back: 1 %.
  static constexpr double MARGIN = 1.01;

  // `rate` frames a second; `lead` frames the device holds ahead of what it
  // has played (its buffer).
  Pacer(std::uint32_t rate, std::uint64_t lead) : rate_(rate), lead_(lead) {}

  // The stream starts at `now` with `frames` already handed over.
  void start(Clock::time_point now, std::uint64_t frames) {
    start_ = now;
    written_ = frames;
  }
  void wrote(std::uint64_t frames) { written_ += frames; }

  // When `frames` more may be handed over; none: now.
  std::optional<Clock::time_point> hold(Clock::time_point now, std::uint64_t frames) const {
    if (rate_ == 0) return std::nullopt;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double allowed = seconds * rate_ * MARGIN + static_cast<double>(lead_);
    const double wanted = static_cast<double>(written_ + frames);
    if (wanted <= allowed) return std::nullopt;
    const auto wait = std::chrono::duration<double>((wanted - allowed) / (rate_ * MARGIN));
    return now + std::chrono::ceil<Clock::duration>(wait);
  }

 private:
  std::uint32_t rate_;
  std::uint64_t lead_;
  Clock::time_point start_{};
  std::uint64_t written_ = 0;
};

}  // namespace platform::audio
