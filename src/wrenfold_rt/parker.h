// A one-token wake-up for one waiting thread, like a thread's park/unpark.
//
// unpark() leaves a token; park_for() takes it, or waits for it with a bound.
// A wake that comes before the wait is not lost. On Linux the wait is a futex
// and unpark() is async-signal-safe (an atomic exchange and one system call),
// so a signal handler may wake a parked thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#if !defined(__linux__)
#include <condition_variable>
#include <mutex>
#endif

namespace wrenfold_rt {

class Parker {
 public:
  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Returns when a token is (or becomes) available, taking it, or after
  // `timeout`. May also return early without a token: callers recheck their
  // condition. Only the owning thread parks.
  void park_for(std::chrono::nanoseconds timeout) noexcept;

  // Leaves the token and wakes the parked thread, if any. Any thread may call
  // it; on Linux also a signal handler.
  void unpark() noexcept;

 private:
#if defined(__linux__)
  // 0 empty, 1 token left, UINT32_MAX a thread parked.
  std::atomic<std::uint32_t> state_{0};
#else
  std::mutex mutex_;
  std::condition_variable wake_;
  bool token_ = false;
#endif
};

}  // namespace wrenfold_rt
