// The two threads the standalone starts beside the runtime's: the task
// worker, which runs the instrument's background tasks (from the audio
// thread's ring and the editor's queue) through the task executor, and the
// window build, which opens the editor inside the top-level window and makes
// the application window that then handles that window on its thread.
//
// Threads: the task worker runs `task_worker` until its stop flag is set and
// then sends one completion message; the main thread sets the flag and waits
// for the message. `build_window` runs on the top-level window's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include "base/expected.h"

#include "platform/window/window.h"
#include "plugin_framework/core/editor.h"
#include "production/app_window.h"
#include "production/session/session.h"
#include "production/session/tasks.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/channel.h"

namespace production {

// The task worker's thread: the instrument's name and " standalone tasks".
inline constexpr std::string_view TASK_WORKER_NAME = "Brackmoor standalone tasks";
// Every pass of the task worker ends in a park of this long.
inline constexpr std::chrono::milliseconds TASK_PARK{10};

// Names the calling thread; the system may keep only the first bytes (15 on
// Linux), messages keep the whole name.
void name_this_thread(std::string_view name);

// A park with a time-out that another thread can end early. An unpark that
// comes while the thread is not parked ends its next park at once.
class Parker {
 public:
  void park_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, timeout, [this] { return token_; });
    token_ = false;
  }
  void unpark() {
    {
      const std::lock_guard lock(mutex_);
      token_ = true;
    }
    woken_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool token_ = false;
};

// What the main thread and the task worker share: the stop flag and the
// worker's park.
struct WorkerControl {
  std::atomic<bool> stop{false};
  Parker parker;

  // Sets the stop flag and wakes the worker if it is parked.
  void request_stop() {
    stop.store(true);
    parker.unpark();
  }
};

// The task worker's completion message: whether a task failed (an exception
// left it), which ended the worker early.
struct WorkerFinished {
  bool failed = false;
};

// One pass of the task worker: at most TASKS tasks from the audio ring, then
// at most TASKS from the editor's queue, each run through the executor,
// whose mutex is taken and released for every task. Gives the number run.
template <class Task>
std::uint32_t run_tasks(const TaskReceiver& ring, TaskQueue& editor, Executor<Task>& executor) {
  std::uint32_t ran = 0;
  for (std::uint32_t i = 0; i < TASKS && ring.receive(); ++i, ++ran) executor.execute(Task{});
  for (std::uint32_t i = 0; i < TASKS && editor.pop(); ++i, ++ran) executor.execute(Task{});
  return ran;
}

// The task worker's body: passes, each ending in a park of `park` (cut short
// by the stop request), until the stop flag is seen at the start of a pass;
// then one completion message, a send that finds the receiver gone being
// ignored. A task that throws ends the loop, and the message says so.
template <class Task>
void task_worker(WorkerControl& control, const TaskReceiver& ring, TaskQueue& editor, Executor<Task>& executor,
                 std::chrono::nanoseconds park, wrenfold_standalone::Sender<WorkerFinished>& done) {
  WorkerFinished finished;
  try {
    while (!control.stop.load()) {
      (void)run_tasks(ring, editor, executor);
      control.parker.park_for(park);
    }
  } catch (...) {
    finished.failed = true;
  }
  (void)done.try_send(finished);
}

// Starts the task worker on a thread named TASK_WORKER_NAME, holding its
// references until it has sent its message. The system's error text when
// the thread cannot be started.
template <class Task>
base::expected<std::thread, std::string> start_task_worker(std::shared_ptr<WorkerControl> control, TaskReceiver ring,
                                                         std::shared_ptr<Session> session,
                                                         std::shared_ptr<Executor<Task>> executor,
                                                         wrenfold_standalone::Sender<WorkerFinished> done,
                                                         std::chrono::nanoseconds park = TASK_PARK) {
  try {
    return std::thread([control = std::move(control), ring = std::move(ring), session = std::move(session),
                        executor = std::move(executor), done = std::move(done), park]() mutable {
      name_this_thread(TASK_WORKER_NAME);
      task_worker(*control, ring, session->editor_background_tasks(), *executor, park, done);
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(e.code().message());
  }
}

// The editor, shared by the main thread, the window thread and the
// application window, each taking its mutex.
using SharedEditor = std::shared_ptr<Guarded<std::unique_ptr<plugin_framework::Editor>>>;

// The native handle of a top-level window as the editor's parent.
plugin_framework::ParentWindow parent_of(const platform::window::Window& window);

// The window build: run once on the top-level window's thread. Opens the
// editor's window as a child of `window` (under the editor's mutex), its
// changes made through `context`, and gives the application window that
// holds it; releasing that closes the editor's window.
template <class Task>
std::unique_ptr<platform::window::Handler> build_window(platform::window::Window& window, const SharedEditor& editor,
                                                        std::shared_ptr<Context> context,
                                                        std::shared_ptr<Session> session,
                                                        std::shared_ptr<Executor<Task>> executor,
                                                        std::shared_ptr<wrenfold_standalone::AppHandle> handle,
                                                        TaskReceiver gui_tasks) {
  std::shared_ptr<plugin_framework::EditorWindow> editor_window;
  std::shared_ptr<plugin_framework::StandaloneRequests> requests = context->requests();
  {
    const auto guard = editor->mutex.lock();
    editor_window = editor->value->open_window(parent_of(window), std::move(context));
  }
  return std::make_unique<AppWindow<plugin_framework::Editor, Task>>(
      std::move(editor_window), editor, std::move(session), std::move(executor), std::move(handle),
      std::move(gui_tasks), std::move(requests));
}

}  // namespace production
