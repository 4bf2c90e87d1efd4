/*
 * Checks how background tasks travel from the audio ring and the editor's queue to the executor,
 * first by calling `run_tasks` directly and then on a real worker thread. The queues carry only a
 * count of tasks, so the tests observe sizes and numbers run, not contents. The thread tests wait
 * with time limits for tasks and for the completion message, and join only after that message has
 * arrived.
 */
#include "production/relay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "plugin_framework/core/fake_params.h"
#include "production/processor.h"
#include "production/relay_testing.h"

namespace production {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

struct RelayTask {};

// Counts the tasks it runs; waits for a count with a bound.
struct Counted {
  std::mutex mutex;
  std::condition_variable changed;
  int ran = 0;

  void add() {
    {
      const std::lock_guard lock(mutex);
      ++ran;
    }
    // Notified after the lock is released, so a woken waiter need not block on the mutex again.
    changed.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex);
    // Gives false if ten seconds pass first, so a stuck worker fails the test instead of hanging
    // it.
    return changed.wait_for(lock, seconds(10), [&] { return ran >= count; });
  }
};

TEST(TaskRelay, OnePassRunsTheRingsTasksThenTheEditorsAndAFullEditorQueueDropsMore) {
  auto [sender, receiver] = ring(TASKS);
  TaskQueue editor(TASKS);
  for (std::uint32_t i = 0; i < TASKS; ++i) {
    ASSERT_TRUE(sender.send());
    ASSERT_TRUE(editor.push());
  }
  EXPECT_FALSE(editor.push()) << "the 257th editor task is dropped";
  EXPECT_FALSE(sender.send());

  // What was still queued on each side as each task ran.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  Executor<RelayTask> executor;
  // Each task is removed before it runs, so the sizes seen here no longer include it.
  executor.run = [&, queue = receiver.queue](RelayTask) { seen.emplace_back(queue->size(), editor.size()); };
  EXPECT_EQ(run_tasks(receiver, editor, executor), 2 * TASKS);
  ASSERT_EQ(seen.size(), 2 * TASKS);
  for (std::uint32_t i = 0; i < TASKS; ++i) {
    // With 256 tasks a side, the first ring task sees (255, 256) and the last (0, 256). Only then
    // does the editor's queue shrink, from (0, 255) down to (0, 0).
    EXPECT_EQ(seen[i], std::make_pair(TASKS - 1 - i, TASKS)) << i;
    EXPECT_EQ(seen[TASKS + i], std::make_pair(0u, TASKS - 1 - i)) << i;
  }
  EXPECT_EQ(run_tasks(receiver, editor, executor), 0u);
}

TEST(TaskRelay, APassRunsAtMostAQueueOfEachKind) {
  // Twice the room a pass can empty, so the limit that shows is the pass's own and not the
  // queue's.
  auto [sender, receiver] = ring(2 * TASKS);
  TaskQueue editor(2 * TASKS);
  for (std::uint32_t i = 0; i < TASKS + 3; ++i) {
    ASSERT_TRUE(sender.send());
    ASSERT_TRUE(editor.push());
  }
  Executor<RelayTask> executor;
  executor.run = [](RelayTask) {};
  EXPECT_EQ(run_tasks(receiver, editor, executor), 2 * TASKS);
  // Three tasks were left on each side.
  EXPECT_EQ(run_tasks(receiver, editor, executor), 6u);
}

// Hooks that do nothing. `opened` is a template because the executor's type depends on
// `Quiet<NoHooks>`, which needs this struct first.
struct NoHooks {
  static void run() {}
  template <class Executor>
  static void opened(Executor&) {}
};
using Keeping = testing::Quiet<NoHooks>;

TEST(TaskRelay, TheEditorsExecutorQueuesOnTheSessionAndDropsWhatAFullQueueCannotTake) {
  Processor<Keeping> processor(std::make_unique<Keeping>(), Instrument{"1", nullptr}, true);
  auto editor = processor.editor();
  ASSERT_NE(editor, nullptr);
  auto& executor = static_cast<Keeping::Editor&>(*editor).executor;
  // One more than fits: the last is dropped without an error, leaving `TASKS` queued.
  for (std::uint32_t i = 0; i < TASKS + 1; ++i) executor.background(Keeping::Task{});
  // The GUI queue is separate, so the full background queue does not affect it.
  executor.gui(Keeping::Task{});
  EXPECT_EQ(processor.session()->editor_background_tasks().size(), TASKS);
  EXPECT_EQ(processor.session()->editor_gui_tasks().size(), 1u);
}

TEST(TaskWorker, RunsQueuedTasksAndStopsWithinOneParkOfTheStopRequest) {
  auto [sender, receiver] = ring(TASKS);
  auto session = Session::make(std::make_shared<plugin_framework::testing::FakeParams>(), Instrument{"1", nullptr});
  auto executor = std::make_shared<Executor<RelayTask>>();
  Counted counted;
  executor->run = [&](RelayTask) { counted.add(); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send());
  ASSERT_TRUE(session->editor_background_tasks().push());
  auto control = std::make_shared<WorkerControl>();
  auto [done, finished] = wrenfold_standalone::bounded<WorkerFinished>(1);
  // A park far longer than the test: only the stop request's wake-up can end it.
  auto worker = start_task_worker<RelayTask>(control, receiver, session, executor, std::move(done), hours(1));
  ASSERT_TRUE(worker) << worker.error();
  // Three tasks from the ring and one from the editor. The worker names itself before its first
  // pass, so the name is set by now.
  ASSERT_TRUE(counted.wait_for(4));
  // Linux keeps the first 15 bytes of the thread's name.
  bool named = false;
  // Must come before the stop request, because a thread's entry disappears when it ends. The
  // expected name is "Brackmoor stand".
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == TASK_WORKER_NAME.substr(0, 15);
  }
  EXPECT_TRUE(named);
  control->request_stop();
  // Waits for the message first, since `join` has no time limit of its own.
  const auto message = finished.recv_for(seconds(10));
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->failed);
  worker->join();
  // Read without the mutex, which is fine once the worker has been joined.
  EXPECT_EQ(counted.ran, 4);
}

TEST(TaskWorker, ATaskThatThrowsEndsTheWorkerWithAFailedMessage) {
  auto [sender, receiver] = ring(TASKS);
  auto session = Session::make(std::make_shared<plugin_framework::testing::FakeParams>(), Instrument{"1", nullptr});
  auto executor = std::make_shared<Executor<RelayTask>>();
  // The exception leaves `run_tasks` and is caught in `task_worker`; escaping the thread would end
  // the whole process.
  executor->run = [](RelayTask) { throw std::runtime_error("task failed"); };
  ASSERT_TRUE(sender.send());
  auto control = std::make_shared<WorkerControl>();
  auto [done, finished] = wrenfold_standalone::bounded<WorkerFinished>(1);
  auto worker = start_task_worker<RelayTask>(control, receiver, session, executor, std::move(done));
  ASSERT_TRUE(worker) << worker.error();
  const auto message = finished.recv_for(seconds(10));
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->failed);
  worker->join();
  // The throw happened while the executor's mutex was held, and the mutex remembers it after the
  // worker is gone.
  EXPECT_TRUE(executor->mutex.poisoned());
}

}  // namespace
}  // namespace production
