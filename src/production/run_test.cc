#include "production/run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "platform/window/x11_testing.h"
#include "plugin_framework/core/fake_params.h"
#include "plugin_framework/core/log.h"
#include "production/relay_testing.h"
#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/runtime/session_store.h"

namespace production {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace runtime = wrenfold_standalone::runtime;
namespace x11 = platform::window::testing;

// Where a test holds the instrument's thread: `pass` enters and waits until
// the test opens the gate (for good).
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(10), [this] { return entered_; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false;
};

// Never destroyed: threads the run detaches may still leave them while the
// test program ends.
Gate& restore_gate = *new Gate;
Gate& task_gate = *new Gate;
// The editor queues one background task when its window opens.
std::atomic<bool> task_on_open{false};

void slow_migrate(nlohmann::json&) { restore_gate.pass(); }

// The test's instrument: its tasks held at the task gate, its editor
// queueing one background task when its window opens if the test says so.
struct BenchHooks {
  static void run() { task_gate.pass(); }
  template <class Executor>
  static void opened(Executor& executor) {
    if (task_on_open.load()) executor.background({});
  }
};
using Bench = production::testing::Quiet<BenchHooks>;

const Instrument BENCH{"1", nullptr};
// Bounds short enough that no test waits for seconds.
const RunOptions SHORT{milliseconds(200), milliseconds(300), TASK_PARK, nullptr};
// Bounds no loaded machine reaches, for tests that are not about them: a
// sanitized build on a busy machine can take longer than SHORT to shut down.
const RunOptions ROOMY{seconds(20), seconds(20), TASK_PARK, nullptr};

runtime::AppOptions options_in(const base::TempDir& dir) {
  return runtime::AppOptions{"com.quellmark.bench", dir.path() / "state", false};
}

// Whether the state folder's lock can be taken within the bound: the
// runtime's control thread, which holds it, has ended.
bool lock_free_within(const std::filesystem::path& state_dir, seconds bound) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
  };
  auto shared = std::make_shared<Shared>();
  const int fd = ::open((state_dir / runtime::LOCK_FILE_NAME).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::thread([shared, fd] {
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    ::close(fd);
    const std::lock_guard lock(shared->mutex);
    shared->locked = locked;
    shared->changed.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  return shared->changed.wait_for(lock, bound, [&] { return shared->locked; });
}

TEST(RunSequence, ASessionRestoreSlowerThanTheReadyBudgetFailsWithoutAWindow) {
  base::TempDir dir;
  const auto options = options_in(dir);
  {
    // A saved session for the control thread to restore at start-up.
    auto saved = Session::make(std::make_shared<plugin_framework::testing::FakeParams>(), BENCH);
    std::filesystem::create_directories(options.state_dir);
    std::optional<runtime::PreservedSession> preserved;
    ASSERT_TRUE(runtime::store(options, saved.get(), wrenfold_standalone::Config::initial(), preserved));
  }
  unsetenv("DISPLAY");  // a window, had one been tried, would fail otherwise
  const auto outcome = run_with_midi_reset_scope<Bench>(options, Instrument{"1", &slow_migrate}, SHORT);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, runtime::NOT_READY);
  EXPECT_FALSE(outcome.error().at_end) << "it never started";
  EXPECT_TRUE(outcome.error().detached) << "the control thread is still restoring";
  EXPECT_TRUE(restore_gate.wait_entered());
  restore_gate.open();
  EXPECT_TRUE(lock_free_within(options.state_dir, seconds(10)));
}

TEST(RunSequence, AWindowThatCannotOpenFailsAfterTheRuntimeIsShutDown) {
  base::TempDir dir;
  const auto options = options_in(dir);
  unsetenv("DISPLAY");
  const auto outcome = run_with_midi_reset_scope<Bench>(options, BENCH, ROOMY);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("Could not open the standalone window: ")) << outcome.error().text;
  EXPECT_FALSE(outcome.error().at_end);
  EXPECT_FALSE(outcome.error().detached);
  EXPECT_TRUE(lock_free_within(options.state_dir, seconds(10)));
}

// Starts the run on a thread and waits until its top-level window is mapped.
struct Running {
  base::expected<x11::TestDisplay, std::string> display = x11::TestDisplay::start();
  base::TempDir dir;
  std::optional<Outcome> outcome;
  std::thread thread;
  xcb_window_t window = XCB_NONE;
  std::shared_ptr<plugin_framework::StandaloneRequests> requests =
      std::make_shared<plugin_framework::StandaloneRequests>();

  bool start(RunOptions bounds = ROOMY) {
    bounds.requests = requests;
    if (!display) return false;
    xcb_connection_t* c = display->c();
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, display->root(), XCB_CW_EVENT_MASK, &events);
    x11::sync(c);
    thread = std::thread([this, bounds] { outcome = run_with_midi_reset_scope<Bench>(options_in(dir), BENCH, bounds); });
    const auto mapped = x11::next_event(
        c, [](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_MAP_NOTIFY; });
    if (mapped == nullptr) return false;
    window = reinterpret_cast<const xcb_map_notify_event_t*>(mapped.get())->window;
    return true;
  }
  // Asks the application window to close and waits for the run.
  void quit() {
    if (!thread.joinable()) return;
    requests->request_quit();
    thread.join();
  }
  ~Running() { quit(); }
};

TEST(RunSequence, OpensTheWindowAtTheEditorsSizeAndANormalCloseSucceeds) {
  Running run;
  ASSERT_TRUE(run.display) << run.display.error();
  ASSERT_TRUE(run.start());
  const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(
      run.display->c(), xcb_get_geometry(run.display->c(), run.window).sequence);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, testing::QUIET_SIZE.width);
  EXPECT_EQ(geometry->height, testing::QUIET_SIZE.height);
  EXPECT_NE(wrenfold_standalone::AppHandle::current(), nullptr);
  run.quit();
  ASSERT_TRUE(run.outcome);
  EXPECT_TRUE(*run.outcome) << run.outcome->error().text;
  EXPECT_TRUE(lock_free_within(run.dir.path() / "state", seconds(10)));
}

TEST(RunSequence, ABackgroundTaskOutlivingTheShutDownBudgetDetachesTheWorker) {
  task_on_open.store(true);
  Running run;
  ASSERT_TRUE(run.display) << run.display.error();
  ASSERT_TRUE(run.start(SHORT));
  ASSERT_TRUE(task_gate.wait_entered());
  run.quit();
  task_gate.open();
  ASSERT_TRUE(run.outcome);
  ASSERT_FALSE(*run.outcome);
  EXPECT_EQ(run.outcome->error().text, WORKER_LATE);
  EXPECT_TRUE(run.outcome->error().detached);
  EXPECT_TRUE(run.outcome->error().at_end) << "a failure of the shut-down";
}

TEST(RunSequence, TheLoggersLinesCarryTheProgramsName) {
  set_up_logging();
  ::testing::internal::CaptureStderr();
  plugin_framework::logger().info("The skin pack in {} cannot be used:", "/tmp/pack");
  plugin_framework::logger().flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Brackmoor: The skin pack in /tmp/pack cannot be used:\n");
}

}  // namespace
}  // namespace production
