#include "zl58/lanes.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/cpu.h"

namespace zl58::lanes {
namespace {

// Read by every thread that renders voices, forced by tests between renders.
base::LaneWidth forced;
// Per model, 0 until chosen: the processor's widest.
std::array<std::atomic<std::size_t>, MODELS> chosen_as{};
std::array<std::atomic<bool>, MODELS> split{};

// A model's row; a value beyond the models (cast from elsewhere) reads the
// last row rather than beyond the table.
std::size_t index(Model m) { return std::min(static_cast<std::size_t>(m), MODELS - 1); }

// The model's width unless forced.
std::size_t own(Model m) {
  const std::size_t c = chosen_as[index(m)].load(std::memory_order_relaxed);
  return c != 0 ? c : base::double_lanes();
}

}  // namespace

std::size_t width(Model model) {
  if (const std::size_t w = forced.forced()) return w;
  return own(model);
}

std::size_t width() {
  if (const std::size_t w = forced.forced()) return w;
  return std::max({own(Model::LO), own(Model::HI), own(Model::ULTRA)});
}

std::span<const std::size_t> widths() { return base::LaneWidth::widths(); }

bool force_width(std::size_t width) { return forced.force(width); }

std::size_t forced_width() { return forced.forced(); }

bool choose(Model model, std::size_t width, bool split_them) {
  if (width != 0 && !base::LaneWidth::runs(width)) return false;
  chosen_as[index(model)].store(width, std::memory_order_relaxed);
  split[index(model)].store(width != 0 && split_them, std::memory_order_relaxed);
  return true;
}

bool choose(std::size_t width, bool split_them) {
  if (width != 0 && !base::LaneWidth::runs(width)) return false;
  for (const Model m : {Model::LO, Model::HI, Model::ULTRA}) choose(m, width, split_them);
  return true;
}

std::pair<std::size_t, bool> chosen(Model model) {
  return {chosen_as[index(model)].load(std::memory_order_relaxed), split[index(model)].load(std::memory_order_relaxed)};
}

bool split_groups(Model model) {
  // The measurement weighed the split at the model's own width only.
  const std::size_t f = forced.forced();
  return (f == 0 || f == own(model)) && own(model) >= 4 && split[index(model)].load(std::memory_order_relaxed);
}

}  // namespace zl58::lanes
