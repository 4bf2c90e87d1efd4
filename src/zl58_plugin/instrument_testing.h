// Helpers for the instrument's tests: the framework's contexts as plain
// objects, and an instrument whose voices are cheap to prepare.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "plugin_framework/core/context.h"
#include "plugin_framework/core/plugin.h"
#include "zl58_plugin/engine/engine_testing.h"
#include "zl58_plugin/instrument.h"

namespace zl58_plugin::testing {

using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;

class FakeInit final : public plugin_framework::InitContext {
 public:
  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::clap; }
  void set_latency_samples(std::uint32_t samples) override { latency = samples; }

  std::optional<std::uint32_t> latency;
};

// Hands out its events and applies parameter changes at once, as the
// framework does; records the changes without allocating (up to a fixed
// number).
class FakeContext final : public plugin_framework::ProcessContext {
 public:
  struct Change {
    const plugin_framework::Param* param = nullptr;
    std::uint32_t frame = 0;
    float normalized = 0.0f;
  };

  explicit FakeContext(std::span<const NoteEvent> events = {},
                       plugin_framework::ProcessMode mode = plugin_framework::ProcessMode::realtime)
      : events_(events), mode_(mode) {}

  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::clap; }
  plugin_framework::ProcessMode process_mode() const override { return mode_; }
  std::optional<NoteEvent> next_event() override {
    if (next_ == events_.size()) return std::nullopt;
    return events_[next_++];
  }
  void set_parameter_normalized(const plugin_framework::Param& param, std::uint32_t frame,
                                float normalized) override {
    const_cast<plugin_framework::Param&>(param).set_normalized(normalized);
    if (count < changes.size()) changes[count++] = {&param, frame, normalized};
  }
  std::optional<plugin_framework::StandalonePanic> take_standalone_panic() override { return std::nullopt; }

  std::array<Change, 16> changes{};
  std::size_t count = 0;

 private:
  std::span<const NoteEvent> events_;
  std::size_t next_ = 0;
  plugin_framework::ProcessMode mode_;
};

inline NoteEvent note(bool on, std::uint8_t key, std::uint32_t timing = 0, std::uint8_t channel = 0) {
  return {on ? NoteEventKind::note_on : NoteEventKind::note_off, timing, channel, key, on ? 0.8f : 0.0f};
}
inline NoteEvent cc(std::uint8_t number, float value, std::uint32_t timing = 0, std::uint8_t channel = 0) {
  return {NoteEventKind::controller_change, timing, channel, number, value};
}
inline NoteEvent bend(float value, std::uint32_t timing = 0, std::uint8_t channel = 0) {
  return {NoteEventKind::pitch_bend, timing, channel, 0, value};
}

// Stereo output buffers of a fixed number of frames.
struct Stereo {
  explicit Stereo(std::size_t frames, std::size_t channels = 2)
      : samples(channels, std::vector<float>(frames, 9.0f)) {
    for (auto& channel : samples) pointers.push_back(channel.data());
  }
  plugin_framework::Buffer buffer() const { return {pointers, samples.empty() ? 0 : samples[0].size()}; }

  std::vector<std::vector<float>> samples;
  std::vector<float*> pointers;
};

// An instrument with alike voices, initialized at 48 kHz for blocks of
// `max_block` and reset, as a host starts it.
struct Started : Zl58 {
  explicit Started(std::uint32_t max_block = 256, std::uint64_t seed = 1234) {
    engine().set_voice_maker(&engine::testing::alike_voice);
    parameters()->seed->store(seed);
    FakeInit init;
    initialize(plugin_framework::AudioIoLayout{}, {48000.0, 1, max_block, plugin_framework::ProcessMode::realtime},
               init);
    latency = init.latency;
    reset();
  }

  // One call over `out` with `events`.
  plugin_framework::ProcessStatus run(const Stereo& out, std::span<const NoteEvent> events = {},
                                      plugin_framework::ProcessMode mode = plugin_framework::ProcessMode::realtime) {
    FakeContext context(events, mode);
    return process(out.buffer(), {}, context);
  }

  std::optional<std::uint32_t> latency;
};

}  // namespace zl58_plugin::testing
