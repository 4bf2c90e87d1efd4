#include "zl58/lanes.h"

#include <atomic>

#include "base/cpu.h"

namespace zl58::lanes {
namespace {

// Read by every thread that renders voices, forced by tests between renders.
base::LaneWidth forced;
// 0 until chosen: the processor's widest.
std::atomic<std::size_t> chosen_as{0};
std::atomic<bool> split{false};

}  // namespace

std::size_t width() {
  // Asked at every oscillator step of a group: the processor's answer is
  // kept.
  if (const std::size_t w = forced.forced()) return w;
  const std::size_t c = chosen_as.load(std::memory_order_relaxed);
  return c != 0 ? c : base::double_lanes();
}

std::span<const std::size_t> widths() { return base::LaneWidth::widths(); }

bool force_width(std::size_t width) { return forced.force(width); }

std::size_t forced_width() { return forced.forced(); }

bool choose(std::size_t width, bool split_them) {
  if (width != 0 && !base::LaneWidth::runs(width)) return false;
  chosen_as.store(width, std::memory_order_relaxed);
  split.store(width != 0 && split_them, std::memory_order_relaxed);
  return true;
}

std::pair<std::size_t, bool> chosen() {
  return {chosen_as.load(std::memory_order_relaxed), split.load(std::memory_order_relaxed)};
}

bool split_groups() { return width() == 8 && split.load(std::memory_order_relaxed); }

}  // namespace zl58::lanes
