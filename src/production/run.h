// The standalone program's run: the bridge objects around a default
// instrument, the runtime started with them, the task worker, the editor in a
// top-level window and, once that window has closed, the shut-down of the
// runtime and the task worker within one budget.
//
// Threads: the caller (the program's main thread) runs the start-up, waits
// while the window runs on a thread of its own, and shuts down. Every wait
// is bounded; a thread that does not stop in time is detached, and the
// outcome says so, so that the program can end without meeting it in static
// destructors.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include "base/expected.h"

#include "platform/window/window.h"
#include "plugin_framework/core/editor.h"
#include "production/app_window.h"
#include "production/processor.h"
#include "production/relay.h"
#include "production/session/session.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/runtime/app_options.h"
#include "wrenfold_standalone/runtime/control.h"
#include "wrenfold_standalone/runtime/host_runtime.h"

namespace production {

// The instrument's name: the top-level window's title and the first word of
// the task worker's name.
inline constexpr std::string_view APP_TITLE = "Brackmoor";

inline constexpr std::string_view RECEIVERS_UNAVAILABLE = "Standalone task receivers are unavailable.";
inline constexpr std::string_view WORKER_NOT_STARTED = "Could not start the standalone task worker: {}";
inline constexpr std::string_view WINDOW_NOT_OPENED = "Could not open the standalone window: {}";
inline constexpr std::string_view NO_EDITOR = "the instrument has no editor.";
inline constexpr std::string_view WORKER_FAILED = "The standalone task worker failed.";
inline constexpr std::string_view WORKER_LATE = "The standalone task worker did not stop within two seconds.";
// Written to standard error, with a description, when the window thread
// ends by an exception; the run then shuts down as after a close.
inline constexpr std::string_view WINDOW_THREAD_FAILED = "Window thread panicked: ";

// The run's bounds: how long the runtime may take to read its session, and
// the budget of the whole shut-down (runtime and task worker together).
// Tests shorten them.
struct RunOptions {
  std::chrono::nanoseconds ready_wait = wrenfold_standalone::runtime::READY_WAIT;
  std::chrono::nanoseconds shutdown_budget = wrenfold_standalone::runtime::SHUTDOWN_WAIT;
  std::chrono::nanoseconds task_park = TASK_PARK;
  // The run's quit and settings requests, made by the caller so that a
  // signal can ask for a quit as the quit key does; a fresh one when none.
  std::shared_ptr<plugin_framework::StandaloneRequests> requests;
};

// A failed run: the text for a person, whether a thread was detached (the
// runtime's control thread or the task worker), which may still be running
// when the run has returned, and whether the run failed at its end (the
// shut-down) rather than before it started.
struct Failure {
  std::string text;
  bool detached = false;
  bool at_end = false;
};
using Outcome = base::expected<void, Failure>;

// Sets up the framework's logger (kept out of this header: the logging
// library's Windows headers define names that others use).
void set_up_logging();

// The system's audio and MIDI access for the application id (device listing
// and MIDI discovery).
wrenfold_standalone::runtime::Hardware system_hardware(const std::string& app_id);

// Opens the top-level window with `options` on a thread of its own, built
// by `build`, and waits until that thread ends. The window shell's error
// when the window could not be opened. A window thread ended by an
// exception is reported on standard error and counts as a close.
base::expected<void, std::string> run_window(const platform::window::Options& options, platform::window::Build build);

// The shut-down once the window has closed or could not be opened: the
// runtime within `budget`, then the task worker within what is left of it
// (looked for once without waiting when nothing is left). The runtime's
// outcome when the worker stopped in time and ran no failing task.
Outcome shut_down(wrenfold_standalone::runtime::HostRuntime& runtime, WorkerControl& control, std::thread& worker,
                  wrenfold_standalone::Receiver<WorkerFinished>& finished, std::chrono::nanoseconds budget);

// The runtime shut down after a failed start-up step with `text`.
Failure stopped(wrenfold_standalone::runtime::HostRuntime& runtime, std::string text);

// Runs the instrument type P (a plugin_framework::Plugin with an empty
// `Task` type and a static `task_executor()`, default-constructible, whose
// editor is always there) as the standalone program, with the processor's
// MIDI-reset scope on. Returns once the main window has closed and the
// shut-down is over, or after a start-up step failed (no window is opened
// then); the runtime is shut down before a failure is returned.
template <class P>
Outcome run_with_midi_reset_scope(wrenfold_standalone::runtime::AppOptions options, Instrument instrument,
                                  RunOptions run = {}) {
  using Task = typename P::Task;
  namespace runtime = wrenfold_standalone::runtime;
  set_up_logging();

  auto processor = std::make_unique<Processor<P>>(std::make_unique<P>(), std::move(instrument), true);
  const std::shared_ptr<Session> session = processor->session();
  const std::shared_ptr<Executor<Task>> executor = processor->executor();

  auto editor = std::make_shared<Guarded<std::unique_ptr<plugin_framework::Editor>>>();
  editor->value = processor->editor();
  if (!editor->value) return tl::unexpected(Failure{fmt::format(WINDOW_NOT_OPENED, NO_EDITOR)});

  auto receivers = processor->take_audio_task_receivers();
  if (!receivers) return tl::unexpected(Failure{std::string(RECEIVERS_UNAVAILABLE)});

  runtime::Timing timing;
  timing.ready_wait = run.ready_wait;
  timing.shutdown_wait = run.shutdown_budget;
  std::optional<runtime::Hardware> hardware;
  if (options.devices) hardware = system_hardware(options.app_id);
  auto started = runtime::spawn_with(std::move(processor), session, std::move(options), std::move(hardware), timing);
  if (!started) return tl::unexpected(Failure{std::move(started.error())});
  runtime::HostRuntime& host = *started;

  if (auto ready = host.wait_ready(); !ready) return tl::unexpected(stopped(host, std::move(ready.error())));

  const auto control = std::make_shared<WorkerControl>();
  auto [done, finished] = wrenfold_standalone::bounded<WorkerFinished>(1);
  auto worker = start_task_worker<Task>(control, receivers->first, session, executor, std::move(done), run.task_park);
  if (!worker) return tl::unexpected(stopped(host, fmt::format(WORKER_NOT_STARTED, worker.error())));

  const std::shared_ptr<wrenfold_standalone::AppHandle> handle = host.handle();
  wrenfold_standalone::AppHandle::install_current(handle);
  const auto context = std::make_shared<Context>(
      session, handle, run.requests ? run.requests : std::make_shared<plugin_framework::StandaloneRequests>());

  platform::window::Options window{std::string(APP_TITLE), 0.0, 0.0, std::nullopt, false};
  {
    const auto guard = editor->mutex.lock();
    const plugin_framework::EditorSize size = editor->value->size();
    window.width = size.width;
    window.height = size.height;
  }
  const auto opened = run_window(window, [&, gui_tasks = receivers->second](platform::window::Window& top) {
    return build_window<Task>(top, editor, context, session, executor, handle, gui_tasks);
  });

  Outcome outcome = shut_down(host, *control, *worker, finished, run.shutdown_budget);
  if (!outcome) outcome.error().at_end = true;
  if (!opened) {
    return tl::unexpected(
        Failure{fmt::format(WINDOW_NOT_OPENED, opened.error()), !outcome && outcome.error().detached});
  }
  return outcome;
}

}  // namespace production
