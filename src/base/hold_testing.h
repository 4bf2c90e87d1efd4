// For tests: a hold that a fake's calls wait at while the test keeps it,
// under the fake's own mutex.
#pragma once

#include <condition_variable>
#include <mutex>

namespace base::testing {

class Hold {
 public:
  void hold(std::mutex& mutex) {
    std::lock_guard lock(mutex);
    held_ = true;
  }
  void release(std::mutex& mutex) {
    {
      std::lock_guard lock(mutex);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits, with the fake's mutex locked in `lock`, while held.
  void pass(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return !held_; });
  }
  // For waiters on another state under the same mutex.
  std::condition_variable& changed() { return changed_; }

 private:
  bool held_ = false;
  std::condition_variable changed_;
};

}  // namespace base::testing
