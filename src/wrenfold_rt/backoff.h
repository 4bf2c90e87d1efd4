// Bounded waiting for a short condition that another thread will soon make
// true: spin first, then yield, then sleep, so that a short wait costs no
// system call and a long one costs no CPU.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace wrenfold_rt {

// The processor's spin-loop hint (pause on x86, yield on Arm).
inline void spin_hint() noexcept {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif defined(_MSC_VER) && defined(_M_ARM64)
  __yield();
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// One value per wait, made fresh by the waiter and never shared. `Clock` is
// std::chrono::steady_clock but for tests.
template <class Clock>
class BasicBackoff {
 public:
  enum class Step { SPIN, YIELD, SLEEP };

  static constexpr std::uint32_t EVERY = 64;  // a slow step once per this many
  static constexpr std::chrono::nanoseconds SPIN_FOR{20'000};
  static constexpr std::chrono::nanoseconds YIELD_FOR{200'000};
  static constexpr std::chrono::microseconds NAP{20};

  // One waiting step; gives what it did. 63 of 64 steps only execute the
  // spin-loop hint; every 64th reads the clock and, by the time since the
  // first such step, spins (below 20 µs), yields the processor (below
  // 200 µs) or sleeps 20 µs. Never allocates.
  Step snooze() noexcept {
    ++count_;
    if (count_ % EVERY != 0) {
      spin_hint();
      return Step::SPIN;
    }
    const auto now = Clock::now();
    if (!since_) since_ = now;
    const auto elapsed = now - *since_;
    if (elapsed < SPIN_FOR) {
      spin_hint();
      return Step::SPIN;
    }
    if (elapsed < YIELD_FOR) {
      std::this_thread::yield();
      return Step::YIELD;
    }
    std::this_thread::sleep_for(NAP);
    return Step::SLEEP;
  }

 private:
  std::optional<typename Clock::time_point> since_;  // the first slow step
  std::uint32_t count_ = 0;                          // steps taken, wrapping
};

using Backoff = BasicBackoff<std::chrono::steady_clock>;

}  // namespace wrenfold_rt
