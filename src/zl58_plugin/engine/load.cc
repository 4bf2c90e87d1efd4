/*
 * Smooths measured load into a busy flag with separate set and clear thresholds, and derives a
 * block's time budget and thread count from the arguments alone.
 */
#include "zl58_plugin/engine/load.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zl58_plugin::engine {

void Busy::tally(double elapsed, double block, bool skipped) {
  const double load = elapsed / block;
  // The cap at 1 keeps a block longer than 0.2 s from overshooting its own load.
  smoothed += (load - smoothed) * std::min(block / 0.2, 1.0);
  if (skipped || load > 1.0 || smoothed > 0.5) {
    // The first spell needs 2 s of calm, as `since` starts infinite; quick successors need 4, 8,
    // 16, then 30.
    if (!busy) {
      // Busy spells close together back off for longer each time.
      interval = since < 10.0 ? std::min(2.0 * interval, 30.0) : 2.0;
      busy = true;
    }
    calm = 0.0;
  } else if (!busy) {
    since += block;
  } else if (smoothed < 0.3) {
    calm += block;
    if (calm >= interval) {
      busy = false;
      calm = 0.0;
      since = 0.0;
    }
  } else {
    // Load from 0.3 to 0.5 restarts the count, so calm must be unbroken.
    calm = 0.0;
  }
}

std::chrono::nanoseconds block_deadline(std::size_t frames, std::size_t max_block_frames, double sample_rate) {
  const double block = static_cast<double>(frames);
  const double largest = static_cast<double>(std::max(frames, max_block_frames));
  // For 32 frames at 48 kHz, largest 512: 0.5 ms against min(8 ms, 1 ms) gives 1 ms.
  double seconds = std::max(0.75 * block / sample_rate, std::min(0.75 * largest / sample_rate, 0.001));
  if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

std::size_t thread_limit(QualityMode quality, std::size_t items) {
  switch (quality) {
    case QualityMode::HI:
      return 10;
    case QualityMode::ULTRA:
      return std::numeric_limits<std::size_t>::max();
    case QualityMode::LO:
      // Five items give 3 threads, eight give 4, none gives 1.
      break;
  }
  // Cheap voices share threads: beyond four, two to a thread.
  return items <= 4 ? std::max<std::size_t>(items, 1) : items - items / 2;
}

}  // namespace zl58_plugin::engine
