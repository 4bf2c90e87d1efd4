// A plug-in for the framework's own tests whose dependencies throw: its
// saved-state filter (inside every state load), its parameter's text, each
// block and its editor (its size a standard exception, its window one that
// is not). The wrappers must turn each into a failure for the host.
#pragma once

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_framework/core/editor.h"
#include "plugin_framework/core/params.h"
#include "plugin_framework/core/plugin.h"

namespace plugin_framework::testing {

class ThrowingParams final : public Params {
 public:
  FloatParam level = FloatParam("Level", 0.5f, {0.0f, 1.0f}).with_value_to_string([](float) -> std::string {
    throw std::runtime_error("no text for this value");
  });

  std::vector<ParamEntry> param_map() override { return {{"level", &level, ""}}; }
  Fields serialize_fields() const override { return {}; }
  void deserialize_fields(const Fields&) override {}
};

class ThrowingEditor final : public Editor {
 public:
  std::unique_ptr<EditorWindow> open_window(const ParentWindow&, std::shared_ptr<GuiContext>) override {
    throw 42;  // not even a standard exception
  }
  EditorSize size() override { throw std::bad_alloc(); }
  EditorResize resize_request() override { return {}; }
  void resize_result(std::uint64_t, bool) override {}
  bool set_scale_factor(float) override { return true; }
  double window_scale() const override { return 1.0; }
  bool on_host_key(const ForwardedKey&) override { throw std::logic_error("no keys here"); }
  void param_value_changed(std::string_view, float) override {}
  void param_values_changed() override {}
};

class ThrowingPlugin final : public Plugin {
 public:
  std::shared_ptr<ThrowingParams> throwing = std::make_shared<ThrowingParams>();

  std::shared_ptr<Params> params() const override { return throwing; }
  bool initialize(const AudioIoLayout&, const BufferConfig&, InitContext&) override { return true; }
  void reset() override {}
  void deactivate() override {}
  ProcessStatus process(const Buffer&, const AuxiliaryBuffers&, ProcessContext&) override {
    throw std::runtime_error("this block cannot be rendered");
  }
  void filter_state(nlohmann::json&) override { throw std::runtime_error("the saved state cannot be read"); }
  std::unique_ptr<Editor> editor() override { return std::make_unique<ThrowingEditor>(); }
  bool has_editor() const override { return true; }
};

}  // namespace plugin_framework::testing
