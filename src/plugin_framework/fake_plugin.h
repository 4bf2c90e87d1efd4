// A plug-in for the framework's own tests: records what the framework asks
// of it, and moves a parameter on every controller change as MIDI learn does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin_framework/core/fake_params.h"
#include "plugin_framework/float_mode.h"
#include "plugin_framework/core/plugin.h"

namespace plugin_framework::testing {

inline constexpr PortDescription STEREO_EXT[] = {{"EXT #1", 2}};
inline constexpr PortDescription MONO_EXT[] = {{"EXT #1", 1}};
inline constexpr AudioIoLayout LAYOUTS[] = {
    {"Stereo", 0, 2, STEREO_EXT, {}},
    {"Mono", 0, 1, MONO_EXT, {}},
};

inline constexpr const char* FAKE_FEATURES[] = {"instrument", "stereo"};

inline const PluginInfo FAKE_INFO{
    .name = "Fake",
    .vendor = "Tests",
    .url = "https://example.org",
    .version = "1.0.0",
    .clap_id = "org.example.fake",
    .clap_description = "A plug-in for tests",
    .clap_features = FAKE_FEATURES,
    .audio_io_layouts = LAYOUTS,
    .midi_input = MidiConfig::midi_cc,
};

// Holds the fake's initialize, and so the instance's lock, until released:
// tests run a block while a state load is under way. Every wait is bounded.
class HeldInitialize {
 public:
  static constexpr std::chrono::seconds LIMIT{10};

  // Called inside initialize: says so, then waits for release.
  void hold() {
    std::unique_lock guard(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, LIMIT, [this] { return released_; });
  }
  // Whether initialize was entered within the limit.
  bool wait_entered() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, LIMIT, [this] { return entered_; });
  }
  void release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
};

// Records what the wrapper asks of it. A controller change sets `gain` to the
// controller's value through the process context, as MIDI learn does.
class FakePlugin final : public Plugin {
 public:
  struct Call {
    std::size_t frames;
    std::size_t channels;
    std::size_t aux_channels;
    float gain_at_start;
    std::vector<NoteEvent> events;
    ProcessMode mode;
    bool flush_to_zero;
  };

  std::shared_ptr<FakeParams> fake = std::make_shared<FakeParams>();
  std::uint32_t latency = 64;
  std::vector<std::string> log;
  std::vector<Call> calls;
  BufferConfig config;
  std::string layout;
  PluginApi expected_api = PluginApi::clap;  // the wrapper that runs it
  HeldInitialize* held = nullptr;            // holds initialize when set

  std::shared_ptr<Params> params() const override { return fake; }
  bool initialize(const AudioIoLayout& io, const BufferConfig& c, InitContext& context) override {
    log.push_back("initialize");
    layout = std::string(io.name);
    config = c;
    EXPECT_EQ(context.plugin_api(), expected_api);
    context.set_latency_samples(latency);
    if (held != nullptr) held->hold();
    return true;
  }
  void reset() override { log.push_back("reset"); }
  void deactivate() override { log.push_back("deactivate"); }
  void filter_state(nlohmann::json& state) override {
    log.push_back("filter_state");
    state["params"]["sync"] = {{"bool", true}};
  }
  ProcessStatus process(const Buffer& output, const AuxiliaryBuffers& aux, ProcessContext& context) override {
    Call call{output.frames(), output.channels(), aux.inputs.empty() ? 0 : aux.inputs[0].channels(),
              fake->gain.value(), {}, context.process_mode(), ScopedFlushToZero::active()};
    EXPECT_FALSE(context.take_standalone_panic().has_value());
    while (const auto event = context.next_event()) {
      call.events.push_back(*event);
      if (event->kind == NoteEventKind::controller_change) {
        context.set_parameter_normalized(fake->gain, event->timing, event->value);
        context.set_parameter_normalized(fake->voices, event->timing, event->value);
      }
    }
    for (std::size_t c = 0; c < output.channels(); ++c) {
      for (float& sample : output.channel(c)) sample = 0.5f;
    }
    calls.push_back(std::move(call));
    return calls.size() % 2 == 0 ? ProcessStatus::keep_alive : ProcessStatus::normal;
  }
};

inline std::unique_ptr<Plugin> make_fake_plugin() { return std::make_unique<FakePlugin>(); }

}  // namespace plugin_framework::testing
