#include "zl58/lanes.h"

#include <atomic>

#include "base/cpu.h"

namespace zl58::lanes {
namespace {

// Read by every thread that renders voices, forced by tests between renders.
base::LaneWidth forced;
// 0 until chosen: the processor's widest.
std::atomic<std::size_t> chosen{0};

}  // namespace

std::size_t width() {
  // Asked at every oscillator step of a group: the processor's answer is
  // kept.
  if (const std::size_t w = forced.forced()) return w;
  const std::size_t c = chosen.load(std::memory_order_relaxed);
  return c != 0 ? c : base::double_lanes();
}

std::span<const std::size_t> widths() { return base::LaneWidth::widths(); }

bool force_width(std::size_t width) { return forced.force(width); }

std::size_t forced_width() { return forced.forced(); }

bool choose(std::size_t width) {
  if (width != 0 && !base::LaneWidth::runs(width)) return false;
  chosen.store(width, std::memory_order_relaxed);
  return true;
}

}  // namespace zl58::lanes
