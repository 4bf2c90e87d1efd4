#include "wrenfold_rt/parker.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace wrenfold_rt {

#if defined(__linux__)

namespace {

constexpr std::uint32_t EMPTY = 0;
constexpr std::uint32_t TOKEN = 1;
constexpr std::uint32_t PARKED = UINT32_MAX;

}  // namespace

void Parker::park_for(std::chrono::nanoseconds timeout) noexcept {
  // TOKEN -> EMPTY takes the token; EMPTY -> PARKED announces the wait.
  if (state_.fetch_sub(1, std::memory_order_acquire) == TOKEN) return;
  if (timeout.count() > 0) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    // Sleeps only while the state is still PARKED; EINTR and spurious wakes
    // just end the wait early.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, PARKED, &ts, nullptr, 0);
  }
  state_.exchange(EMPTY, std::memory_order_acquire);
}

void Parker::unpark() noexcept {
  if (state_.exchange(TOKEN, std::memory_order_release) == PARKED) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

#else

void Parker::park_for(std::chrono::nanoseconds timeout) noexcept {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return token_; });
  token_ = false;
}

void Parker::unpark() noexcept {
  {
    std::lock_guard lock(mutex_);
    token_ = true;
  }
  wake_.notify_one();
}

#endif

}  // namespace wrenfold_rt
