// The bridge's task queues. The instrument's tasks carry nothing, so a queue
// of them is a bounded count: a push takes a free place or fails at once, a
// pop takes one queued task. Any thread may push or pop; nothing waits,
// locks or allocates, so the audio thread may use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/poison_mutex.h"

namespace production {

class TaskQueue {
 public:
  explicit TaskQueue(std::uint32_t capacity) : capacity_(capacity) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues one task; false when the queue holds `capacity` tasks already.
  bool push() {
    std::uint32_t queued = queued_.load(std::memory_order_relaxed);
    do {
      if (queued >= capacity_) return false;
    } while (!queued_.compare_exchange_weak(queued, queued + 1, std::memory_order_release,
                                            std::memory_order_relaxed));
    return true;
  }
  // Takes one task; false when the queue is empty.
  bool pop() {
    std::uint32_t queued = queued_.load(std::memory_order_acquire);
    do {
      if (queued == 0) return false;
    } while (!queued_.compare_exchange_weak(queued, queued - 1, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    return true;
  }
  std::uint32_t size() const { return queued_.load(std::memory_order_relaxed); }
  std::uint32_t capacity() const { return capacity_; }

 private:
  const std::uint32_t capacity_;
  std::atomic<std::uint32_t> queued_{0};
};

// The producer and consumer ends of one ring between two threads.
struct TaskSender {
  std::shared_ptr<TaskQueue> queue;
  bool send() const { return queue->push(); }
};
struct TaskReceiver {
  std::shared_ptr<TaskQueue> queue;
  bool receive() const { return queue->pop(); }
};

inline std::pair<TaskSender, TaskReceiver> ring(std::uint32_t capacity) {
  auto queue = std::make_shared<TaskQueue>(capacity);
  return {TaskSender{queue}, TaskReceiver{queue}};
}

// The instrument's task executor under the mutex that the processor, the
// task worker and the application window share. A task that fails while
// the mutex is held leaves it poisoned; later tasks run all the same.
template <class Task>
struct Executor {
  base::PoisonMutex mutex;
  std::function<void(Task)> run;

  void execute(Task task) {
    const auto guard = mutex.lock();
    run(std::move(task));
  }
};

// The two operations through which an editor queues the instrument's tasks:
// background tasks for the task worker, GUI tasks for the window thread.
template <class Task>
struct AsyncExecutor {
  std::function<void(Task)> background;
  std::function<void(Task)> gui;
};

// The capacity of every task queue and ring of the bridge.
inline constexpr std::uint32_t TASKS = 256;

}  // namespace production
