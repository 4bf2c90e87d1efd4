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
    // Takes the mutex only when it is free at once; see owns().
    Guard(PoisonMutex& mutex, std::try_to_lock_t)
        : mutex_(mutex), lock_(mutex.mutex_, std::try_to_lock), unwinding_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) {
        mutex_.poisoned_.store(true, std::memory_order_relaxed);
      }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether this guard holds the mutex (always, unless made by try_lock).
    bool owns() const { return lock_.owns_lock(); }
    // Whether a thread failed while holding the mutex before.
    bool poisoned() const { return mutex_.poisoned(); }
    // Held and sound: the data under the lock may be used.
    bool usable() const { return owns() && !poisoned(); }

   private:
    PoisonMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Guard lock() { return Guard(*this); }
  // Never waits: the guard holds the mutex only when it was free.
  Guard try_lock() { return Guard(*this, std::try_to_lock); }
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace base
