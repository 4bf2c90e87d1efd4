// A slot's playing state rendering its voice.
#include <algorithm>

#include "zl58_plugin/engine.h"

namespace zl58_plugin::engine {

void Playing::play(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix) {
  std::fill_n(left.begin(), frames, 0.0);
  std::fill_n(right.begin(), frames, 0.0);
  peak = 0.0;
  play_tail(frames, input, sample_rate, mix);
}

void Playing::play_pair(Playing& a, Playing& b, std::size_t frames, std::span<const double> input, double sample_rate,
                        const Mix& mix) {
  a.play(frames, input, sample_rate, mix);
  b.play(frames, input, sample_rate, mix);
}

// Counts an ongoing release down by at most `frames`. With 240 frames remaining and calls of 128,
// the first leaves 112; the second takes just those 112, so the unsigned count can't wrap below 0,
// and ends the release.
void Playing::play_tail(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix) {
  (void)input, (void)sample_rate, (void)mix;
  std::fill_n(tail_left.begin(), frames, 0.0);
  std::fill_n(tail_right.begin(), frames, 0.0);
  if (!release) return;
  const std::uint64_t played = std::min<std::uint64_t>(release->remaining, frames);
  release->remaining -= played;
  if (release->remaining == 0) {
    // Reads the kind out of the release, so it has to run before the reset.
    restart_model(release->run.kind, lfo_rate);
    release.reset();
  }
}

}  // namespace zl58_plugin::engine
