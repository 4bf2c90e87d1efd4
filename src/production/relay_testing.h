// For tests: a silent instrument type whose editor opens no window of its
// own and keeps the executor it is given. `Hooks` says what its tasks do
// (`static void run()`) and what its editor does when a window is asked of
// it (`static void opened(AsyncExecutor<Quiet<Hooks>::Task>&)`).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "plugin_framework/core/fake_params.h"
#include "plugin_framework/core/plugin.h"
#include "production/session/tasks.h"

namespace production::testing {

// The logical size of a Quiet editor.
inline constexpr plugin_framework::EditorSize QUIET_SIZE{320, 200};

template <class Hooks>
class Quiet final : public plugin_framework::Plugin {
 public:
  struct Task {};
  static std::function<void(Task)> task_executor() {
    return [](Task) { Hooks::run(); };
  }

  struct NoWindow final : plugin_framework::EditorWindow {
    bool has_window() const override { return false; }
  };
  struct Editor final : plugin_framework::Editor {
    explicit Editor(AsyncExecutor<Task> e) : executor(std::move(e)) {}
    std::unique_ptr<plugin_framework::EditorWindow> open_window(const plugin_framework::ParentWindow&,
                                                                std::shared_ptr<plugin_framework::GuiContext>) override {
      Hooks::opened(executor);
      return std::make_unique<NoWindow>();
    }
    plugin_framework::EditorSize size() override { return QUIET_SIZE; }
    plugin_framework::EditorResize resize_request() override { return {}; }
    void resize_result(std::uint64_t, bool) override {}
    bool set_scale_factor(float) override { return false; }
    double window_scale() const override { return 1.0; }
    bool on_host_key(const plugin_framework::ForwardedKey&) override { return false; }
    void param_value_changed(std::string_view, float) override {}
    void param_values_changed() override {}
    AsyncExecutor<Task> executor;
  };

  std::shared_ptr<plugin_framework::Params> params() const override { return params_; }
  bool initialize(const plugin_framework::AudioIoLayout&, const plugin_framework::BufferConfig&,
                  plugin_framework::InitContext&) override {
    return true;
  }
  void reset() override {}
  void deactivate() override {}
  plugin_framework::ProcessStatus process(const plugin_framework::Buffer&, const plugin_framework::AuxiliaryBuffers&,
                                          plugin_framework::ProcessContext&) override {
    return plugin_framework::ProcessStatus::normal;
  }
  using plugin_framework::Plugin::editor;
  std::unique_ptr<plugin_framework::Editor> editor(AsyncExecutor<Task> executor) {
    return std::make_unique<Editor>(std::move(executor));
  }

  std::shared_ptr<plugin_framework::testing::FakeParams> params_ =
      std::make_shared<plugin_framework::testing::FakeParams>();
};

}  // namespace production::testing
