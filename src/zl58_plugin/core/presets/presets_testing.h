// For tests: a GUI context that records the gestures it is given and sets
// the parameter as the framework would (unless told not to), with the
// interface and the resize answers a test chooses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_framework/core/context.h"
#include "plugin_framework/core/param.h"

namespace zl58_plugin::presets::testing {

class GestureRecorder final : public plugin_framework::GuiContext {
 public:
  enum Op : std::uint8_t { BEGIN, SET, END };
  struct Call {
    Op op;
    const plugin_framework::Param* param;
    float value;  // for SET
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  int resize_requests = 0;  // calls of request_resize
  plugin_framework::PluginApi api = plugin_framework::PluginApi::clap;
  bool applies = true;  // a set changes the parameter
  bool occlusion_reliable = true;
  bool accepts_resize = false;  // request_resize's answer
  bool answer_follows = false;
  nlohmann::json state = nlohmann::json::object();  // what get_state gives and set_state replaces
  int states_set = 0;
  // The standalone's requests, offered while `api` is the standalone's.
  std::shared_ptr<plugin_framework::StandaloneRequests> requests =
      std::make_shared<plugin_framework::StandaloneRequests>();

  // The parameters set, in order.
  std::vector<const plugin_framework::Param*> moved() const {
    std::vector<const plugin_framework::Param*> params;
    for (const Call& call : calls) {
      if (call.op == SET) params.push_back(call.param);
    }
    return params;
  }

  plugin_framework::PluginApi plugin_api() const override { return api; }
  plugin_framework::StandaloneRequests* standalone_requests() const override {
    return api == plugin_framework::PluginApi::standalone ? requests.get() : nullptr;
  }
  void begin_set_parameter(const plugin_framework::Param& param) override { calls.push_back({BEGIN, &param, 0.0f}); }
  void set_parameter_normalized(const plugin_framework::Param& param, float normalized) override {
    calls.push_back({SET, &param, normalized});
    if (applies) const_cast<plugin_framework::Param&>(param).set_normalized(normalized);
  }
  void end_set_parameter(const plugin_framework::Param& param) override { calls.push_back({END, &param, 0.0f}); }
  bool native_window_occlusion_reliable() const override { return occlusion_reliable; }
  bool request_resize() override {
    ++resize_requests;
    return accepts_resize;
  }
  bool resize_response_will_follow() const override { return answer_follows; }
  nlohmann::json get_state() const override { return state; }
  void set_state(const nlohmann::json& replacement) override {
    state = replacement;
    ++states_set;
  }
};

}  // namespace zl58_plugin::presets::testing
