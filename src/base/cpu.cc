/*
 * Detects the vector instructions of an x86-64 processor once, in function-local statics, and
 * turns them into a width in doubles that LaneWidth returns unless another is stored.
 */
#include "base/cpu.h"

namespace base {

#if defined(__x86_64__)
bool has_avx2() noexcept {
  static const bool yes = [] {
    __builtin_cpu_init();  // also safe before static constructors have run
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

bool has_avx512f() noexcept {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return yes;
}
#endif

std::size_t double_lanes() noexcept {
#if defined(__x86_64__)
  static const std::size_t own = has_avx512f() ? 8 : has_avx2() ? 4 : 2;
  return own;
#else
  return 1;
#endif
}

std::size_t LaneWidth::get() const noexcept {
  // Loaded once, so the value tested is the value returned even when another thread forces a width
  // in between.
  const std::size_t w = forced_.load(std::memory_order_relaxed);
  return w != 0 ? w : double_lanes();
}

std::span<const std::size_t> LaneWidth::widths() noexcept {
  static constexpr std::size_t ALL[] = {8, 4, 2, 1};
  const std::span<const std::size_t> all(ALL);
  const std::size_t own = double_lanes();
  // Dropping the front leaves what this processor runs: own 4 skips one entry and gives 4, 2, 1.
  return all.subspan(own == 8 ? 0 : own == 4 ? 1 : own == 2 ? 2 : 3);
}

bool LaneWidth::runs(std::size_t width) noexcept {
  return width <= double_lanes() && (width == 2 || width == 4 || width == 8);
}

bool LaneWidth::force(std::size_t width) noexcept {
  // 0 and 1 are let through here because runs refuses both.
  if (width != 0 && width != 1 && !runs(width)) return false;
  forced_.store(width, std::memory_order_relaxed);
  return true;
}

}  // namespace base
