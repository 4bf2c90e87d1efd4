// A mutex that remembers when a thread failed while holding it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace base {

// A std::mutex with a "poisoned" mark: a guard left while an exception
// unwinds the stack sets the mark for good, so that later holders can tell
// that the data under the lock may be half-changed and act on it.
class PoisonMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    explicit Guard(PoisonMutex& mutex)
        : mutex_(mutex), lock_(mutex.mutex_), unwinding_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_) mutex_.poisoned_.store(true, std::memory_order_relaxed);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether a thread failed while holding the mutex before.
    bool poisoned() const { return mutex_.poisoned(); }

   private:
    PoisonMutex& mutex_;
    std::lock_guard<std::mutex> lock_;
    int unwinding_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace base
