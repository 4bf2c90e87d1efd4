/*
 * Runs the program's window on a thread of its own and, once that thread has ended, takes down the
 * runtime and the task worker against one shared deadline. A start-up step that fails with the
 * runtime already running goes through `stopped` instead. Failures of either path come back as
 * values that also say whether a thread was left running.
 */
#include "production/run.h"

#include <exception>

#include <fmt/format.h>

#include "plugin_framework/core/log.h"

#if defined(_WIN32)
#include "platform/audio/wasapi/wasapi.h"
#include "platform/midi/winmm/winmm.h"
#else
#include "platform/audio/alsa/pcm.h"
#include "platform/midi/alsa/sequencer.h"
#endif

namespace production {

namespace runtime = wrenfold_standalone::runtime;

void set_up_logging() {
  plugin_framework::setup_logger();
  // Each line on standard error carries the program's name, as its own do.
  plugin_framework::logger().set_pattern(fmt::format("{}: %v", APP_TITLE));
}

runtime::Hardware system_hardware(const std::string& app_id) {
#if defined(_WIN32)
  return runtime::Hardware::system(app_id, platform::audio::wasapi::host(), platform::midi::winmm::library());
#else
  return runtime::Hardware::system(app_id, platform::audio::alsa::host(), platform::midi::alsa::library());
#endif
}

base::expected<void, std::string> run_window(const platform::window::Options& options, platform::window::Build build) {
  // Starts out as success, so a window thread that throws leaves it so.
  base::expected<void, std::string> opened;
  std::thread thread([&] {
    // An exception leaving a thread's function would end the whole program.
    try {
      opened = platform::window::run(options, std::move(build));
    } catch (const std::exception& e) {
      fmt::print(stderr, "{}: {}{}\n", APP_TITLE, WINDOW_THREAD_FAILED, e.what());
    } catch (...) {
      fmt::print(stderr, "{}: {}an unknown exception\n", APP_TITLE, WINDOW_THREAD_FAILED);
    }
  });
  thread.join();
  return opened;
}

Failure stopped(runtime::HostRuntime& runtime, std::string text) {
  const auto shut = runtime.shutdown();
  // Another shut-down error is dropped in favour of `text`; only a timeout means a detached
  // thread.
  return Failure{std::move(text), !shut && shut.error() == runtime::SHUTDOWN_TIMED_OUT};
}

Outcome shut_down(runtime::HostRuntime& runtime, WorkerControl& control, std::thread& worker,
                  wrenfold_standalone::Receiver<WorkerFinished>& finished, std::chrono::nanoseconds budget) {
  // Taken before the runtime stops: of 300 ms, a runtime needing 200 leaves the worker 100.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + budget;
  auto runtime_outcome = runtime.shutdown();
  const bool runtime_detached = !runtime_outcome && runtime_outcome.error() == runtime::SHUTDOWN_TIMED_OUT;
  control.request_stop();
  const auto message =
      std::chrono::steady_clock::now() < deadline ? finished.recv_until(deadline) : finished.try_recv();
  if (!message) {
    // Late, or gone without a word: it ends with the process.
    worker.detach();
    return tl::unexpected(Failure{std::string(WORKER_LATE), true});
  }
  worker.join();
  // A failed task outranks the runtime's own error, but the detached flag still tells of the
  // runtime.
  if (message->failed) return tl::unexpected(Failure{std::string(WORKER_FAILED), runtime_detached});
  if (!runtime_outcome) return tl::unexpected(Failure{std::move(runtime_outcome.error()), runtime_detached});
  return {};
}

}  // namespace production
