// The standalone's top-level window, inside which the editor's own window
// lives, and the GUI context that stands in for a host before the editor.
//
// `app_window` carries the closing hook, which runs at most once, by
// whichever road comes first: the window's will-close event, the quit key in
// the top-level window, a quit requested (by the editor or a signal) in the
// run's requests and seen by a frame, or the window's release.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/poison_mutex.h"
#include "platform/window/event.h"
#include "platform/window/window.h"
#include "plugin_framework/core/context.h"
#include "production/session/session.h"
#include "production/session/tasks.h"
#include "wrenfold_standalone/app_handle.h"
#include "zl58_plugin/editor/standalone/quit.h"

namespace production {

namespace app_window {

// The quit key (kept where the editor's key handler reaches it).
using zl58_plugin::standalone_quit::quits;

// The closing hook has run, or its turn has passed.
inline std::atomic<bool> closed{false};

// The closing hook: a plain function, installed once for the process (a
// later install changes nothing and gives false).
class Hook {
 public:
  bool install(void (*hook)()) {
    void (*none)() = nullptr;
    return hook_.compare_exchange_strong(none, hook);
  }
  void (*get() const)() { return hook_.load(); }

 private:
  std::atomic<void (*)()> hook_{nullptr};
};
inline Hook closing_hook;

// Runs the closing hook unless it ran already (or none is installed).
void closing();
// Resizes the window to the editor's logical size.
void fit(platform::window::Window& window, std::uint32_t width, std::uint32_t height);

}  // namespace app_window

// The reason given to the runtime when the processor failed.
inline constexpr std::string_view PROCESSOR_FAILED =
    "The instrument could not process audio. Apply audio settings to restart it.";

// A value shared between threads under a mutex that a failing holder may
// poison; later holders use it all the same.
template <class T>
struct Guarded {
  base::PoisonMutex mutex;
  T value;
};

// The framework's GUI context handed to the editor in the standalone.
class Context final : public plugin_framework::GuiContext {
 public:
  Context(std::shared_ptr<Session> session, std::shared_ptr<wrenfold_standalone::AppHandle> handle,
          std::shared_ptr<plugin_framework::StandaloneRequests> requests =
              std::make_shared<plugin_framework::StandaloneRequests>())
      : session_(std::move(session)), handle_(std::move(handle)), requests_(std::move(requests)) {}

  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::standalone; }
  bool native_window_occlusion_reliable() const override { return true; }
  // The window resizes on its next frame.
  bool request_resize() override {
    session_->resize_requested.store(true);
    return true;
  }
  bool resize_response_will_follow() const override { return false; }
  // The standalone records no automation: a value is all there is.
  void begin_set_parameter(const plugin_framework::Param& /*param*/) override {}
  void set_parameter_normalized(const plugin_framework::Param& param, float normalized) override {
    session_->set_parameter(param, normalized);
  }
  void end_set_parameter(const plugin_framework::Param& /*param*/) override {}

  // The current parameter values and fields.
  nlohmann::json get_state() const override;
  // Queues the replacement of the whole state with the runtime's control
  // thread, which restores the session with the audio stopped. When the
  // command cannot be queued the state stays as it is and a warning is
  // logged.
  void set_state(const nlohmann::json& state) override;
  // The run's quit and settings requests, shared with the top-level window.
  plugin_framework::StandaloneRequests* standalone_requests() const override { return requests_.get(); }
  const std::shared_ptr<plugin_framework::StandaloneRequests>& requests() const { return requests_; }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<wrenfold_standalone::AppHandle> handle_;
  std::shared_ptr<plugin_framework::StandaloneRequests> requests_;
};

// The handler of the top-level window. E is the instrument's editor:
// `param_value_changed(id, normalized)`, `param_values_changed()` and
// `size()` (with `width` and `height`); Task the instrument's task type.
template <class E, class Task>
class AppWindow final : public platform::window::Handler {
 public:
  // `editor_window`: releasing it closes the editor's window.
  AppWindow(std::shared_ptr<void> editor_window, std::shared_ptr<Guarded<std::unique_ptr<E>>> editor,
            std::shared_ptr<Session> session, std::shared_ptr<Executor<Task>> executor,
            std::shared_ptr<wrenfold_standalone::AppHandle> handle, TaskReceiver gui_tasks,
            std::shared_ptr<plugin_framework::StandaloneRequests> requests)
      : editor_window_(std::move(editor_window)),
        editor_(std::move(editor)),
        session_(std::move(session)),
        executor_(std::move(executor)),
        handle_(std::move(handle)),
        gui_tasks_(std::move(gui_tasks)),
        requests_(std::move(requests)) {}
  ~AppWindow() override {
    app_window::closing();
    editor_window_.reset();
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  platform::window::EventStatus on_event(platform::window::Window& window,
                                         const platform::window::Event& event) override {
    if (const auto* w = std::get_if<platform::window::WindowEvent>(&event);
        w != nullptr && std::holds_alternative<platform::window::WillClose>(*w)) {
      app_window::closing();
      return platform::window::EventStatus::Ignored;
    }
    // The window manager focuses this window; the keys belong to the
    // editor inside it.
    if (const auto* w = std::get_if<platform::window::WindowEvent>(&event);
        w != nullptr && std::holds_alternative<platform::window::Focused>(*w)) {
      platform::window::focus_first_child(window);
      return platform::window::EventStatus::Ignored;
    }
    if (app_window::quits(event)) {
      app_window::closing();
      window.close();
      return platform::window::EventStatus::Captured;
    }
    return platform::window::EventStatus::Ignored;
  }

  void on_frame(platform::window::Window& window) override {
    if (requests_ && requests_->take_quit()) {
      app_window::closing();
      window.close();
      return;
    }
    // Nothing raises it yet; a stop that cannot be queued is dropped, as
    // the next frame has nothing better to do with it.
    if (session_->processor_failed.exchange(false) && handle_) (void)handle_->stop(std::string(PROCESSOR_FAILED));
    for (const auto& parameter : session_->parameters()) {
      if (!parameter->changed.exchange(false)) continue;
      const float value = parameter->param->normalized();
      const auto guard = editor_->mutex.lock();
      editor_->value->param_value_changed(parameter->id, value);
    }
    for (std::uint32_t i = 0; i < TASKS && gui_tasks_.receive(); ++i) executor_->execute(Task{});
    for (std::uint32_t i = 0; i < TASKS && session_->editor_gui_tasks().pop(); ++i) executor_->execute(Task{});
    if (session_->resize_requested.exchange(false)) {
      std::uint32_t width = 0, height = 0;
      {
        const auto guard = editor_->mutex.lock();
        const auto size = editor_->value->size();
        width = size.width;
        height = size.height;
      }
      app_window::fit(window, width, height);
    }
    if (session_->values_changed.exchange(false)) {
      const auto guard = editor_->mutex.lock();
      editor_->value->param_values_changed();
    }
  }

 private:
  std::shared_ptr<void> editor_window_;
  std::shared_ptr<Guarded<std::unique_ptr<E>>> editor_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<Executor<Task>> executor_;
  std::shared_ptr<wrenfold_standalone::AppHandle> handle_;
  TaskReceiver gui_tasks_;
  std::shared_ptr<plugin_framework::StandaloneRequests> requests_;
};

}  // namespace production
