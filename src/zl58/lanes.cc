#include "zl58/lanes.h"

#include "base/cpu.h"

namespace zl58::lanes {
namespace {

// Read by every thread that renders voices, forced by tests between renders.
base::LaneWidth chosen;

}  // namespace

std::size_t width() {
  // Asked at every oscillator step of a group: the processor's answer is
  // kept.
  return chosen.get();
}

std::span<const std::size_t> widths() { return base::LaneWidth::widths(); }

bool force_width(std::size_t width) { return chosen.force(width); }

}  // namespace zl58::lanes
