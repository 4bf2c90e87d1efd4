// What the processor offers beyond the build's baseline instructions.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

namespace base {

#if defined(__x86_64__)
// Whether the processor runs AVX2 instructions; asked once, then remembered.
bool has_avx2() noexcept;
// Whether the processor runs AVX-512 Foundation instructions (and the
// system saves their registers); asked once, then remembered.
bool has_avx512f() noexcept;
#endif

// The widest vectors of doubles the processor runs: 8 with AVX-512, 4 with
// AVX2, 2 with x86-64's baseline (SSE2), 1 (plain code) elsewhere; asked
// once, then remembered.
std::size_t double_lanes() noexcept;

// The vector width code that chooses one at run time runs at: the
// processor's own (double_lanes) unless tests force another.
class LaneWidth {
 public:
  std::size_t get() const noexcept;
  // The widths this processor runs, widest first, 1 (plain code) last.
  static std::span<const std::size_t> widths() noexcept;
  // Runs at `width` from now on, or at the processor's own with 0; false,
  // changing nothing, for a width this processor cannot run.
  bool force(std::size_t width) noexcept;
  // The width forced, 0 when none is.
  std::size_t forced() const noexcept { return forced_.load(std::memory_order_relaxed); }
  // Whether this processor runs vectors of `width` doubles (2, 4 or 8).
  static bool runs(std::size_t width) noexcept;

 private:
  std::atomic<std::size_t> forced_{0};  // 0: the processor's own
};

}  // namespace base
