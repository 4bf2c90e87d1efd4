// The time a block may take and how the engine keeps track of overload.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>

#include "zl58_plugin/core/engine/modes.h"

namespace zl58_plugin::engine {

// The engine's record of overload: how much of each block's time rendering
// took, and a busy flag that sets at once and clears only after a calm
// spell, whose length doubles (up to 30 s) when busy spells follow within
// 10 s of each other.
struct Busy {
  double smoothed = 0.0;  // load, smoothed over about 0.2 s
  bool busy = false;
  double calm = 0.0;      // seconds calm while busy
  double interval = 2.0;  // the calm needed to clear the flag
  double since = std::numeric_limits<double>::infinity();  // seconds since the last busy spell ended

  // One block of `block` seconds that took `elapsed` seconds; `skipped`
  // when a voice could not be rendered in it.
  void tally(double elapsed, double block, bool skipped);
};

// The time budget for rendering a block of `frames`: three quarters of the
// block, but at least 1 ms (or three quarters of the largest block when that
// is shorter); 0 for a non-finite or negative figure.
std::chrono::nanoseconds block_deadline(std::size_t frames, std::size_t max_block_frames, double sample_rate);

// Threads that may render `items` voices at once: up to 10 at HI, any number
// at ULTRA; at LO the cheap voices share threads.
std::size_t thread_limit(QualityMode quality, std::size_t items);

}  // namespace zl58_plugin::engine
