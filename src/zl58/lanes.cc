#include "zl58/lanes.h"

#include <atomic>

#include "base/cpu.h"

namespace zl58::lanes {
namespace {

std::size_t own_width() {
#if defined(__x86_64__)
  if (base::has_avx512f()) return 8;
  if (base::has_avx2()) return 4;
  return 2;
#else
  return 1;
#endif
}

// 0 until forced: the processor's own width. Read by every thread that
// renders voices, written by tests between renders.
std::atomic<std::size_t> forced{0};
// 0 until chosen: the processor's widest.
std::atomic<std::size_t> chosen_as{0};
std::atomic<bool> split{false};

bool runs(std::size_t width) { return width <= own_width() && (width == 2 || width == 4 || width == 8); }

}  // namespace

std::size_t width() {
  // Asked at every oscillator step of a group: the processor's answer is
  // kept.
  static const std::size_t own = own_width();
  const std::size_t w = forced.load(std::memory_order_relaxed);
  if (w != 0) return w;
  const std::size_t c = chosen_as.load(std::memory_order_relaxed);
  return c != 0 ? c : own;
}

std::span<const std::size_t> widths() {
  static constexpr std::size_t ALL[] = {8, 4, 2, 1};
  const std::span<const std::size_t> all(ALL);
  const std::size_t own = own_width();
  return all.subspan(own == 8 ? 0 : own == 4 ? 1 : own == 2 ? 2 : 3);
}

bool force_width(std::size_t width) {
  if (width != 0 && width != 1 && !runs(width)) return false;
  forced.store(width, std::memory_order_relaxed);
  return true;
}

std::size_t forced_width() { return forced.load(std::memory_order_relaxed); }

bool choose(std::size_t width, bool split_them) {
  if (width != 0 && !runs(width)) return false;
  chosen_as.store(width, std::memory_order_relaxed);
  split.store(width != 0 && split_them, std::memory_order_relaxed);
  return true;
}

std::pair<std::size_t, bool> chosen() {
  return {chosen_as.load(std::memory_order_relaxed), split.load(std::memory_order_relaxed)};
}

bool split_groups() { return width() == 8 && split.load(std::memory_order_relaxed); }

}  // namespace zl58::lanes
