// The object through which the standalone runtime plays the instrument: it
// implements the runtime's AudioProcessor around one instrument instance,
// lends the block's channels to the instrument as the framework's buffers and
// hands it a process context of its own (Processing) that turns the runtime's
// raw MIDI bytes into note events.
//
// Threads: prepare, deactivate and midi_reset_scope on the runtime's control
// thread while no stream runs; panic_token and process on the output
// stream's thread. Never two at once. process takes no lock and allocates
// nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/expected.h"

#include "plugin_framework/core/context.h"
#include "plugin_framework/float_mode.h"
#include "plugin_framework/core/plugin.h"
#include "production/session/session.h"
#include "production/session/tasks.h"
#include "wrenfold_standalone/processor.h"

namespace production {

inline constexpr std::string_view INVALID_CONFIGURATION = "The audio processing configuration is invalid.";

// The note event a raw MIDI event gives, if any (timing 0: the standalone's
// events apply from the block's start).
std::optional<plugin_framework::NoteEvent> note_event(const wrenfold_standalone::MidiEvent& event);

// The instrument's layout in the standalone: no main input, a stereo output
// and one stereo auxiliary input.
inline constexpr plugin_framework::PortDescription AUX_INPUTS[] = {{"EXT #1", 2}};
inline constexpr plugin_framework::AudioIoLayout LAYOUT{
    .name = "Stereo",
    .main_input_channels = 0,
    .main_output_channels = 2,
    .aux_inputs = AUX_INPUTS,
    .aux_outputs = {},
    .main_input_name = "Input",
    .main_output_name = "Output",
};

// The framework's process context for one block.
class Processing final : public plugin_framework::ProcessContext {
 public:
  Processing(Session& session, std::span<const wrenfold_standalone::MidiEvent> events, bool panic,
             std::optional<std::uint64_t> token, const TaskSender& background, const TaskSender& gui)
      : session_(session),
        events_(events),
        token_(panic ? token : std::nullopt),
        pending_panic_(panic ? std::optional<std::uint8_t>(0) : std::nullopt),
        background_(background),
        gui_(gui) {}

  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::standalone; }
  plugin_framework::ProcessMode process_mode() const override { return plugin_framework::ProcessMode::realtime; }
  // A panic not taken by the instrument first: all-sound-off and
  // reset-all-controllers on each channel, channel by channel; then the
  // block's MIDI.
  std::optional<plugin_framework::NoteEvent> next_event() override;
  // As a GUI change does (the session's set_parameter).
  void set_parameter_normalized(const plugin_framework::Param& param, std::uint32_t frame, float normalized) override;
  // The block's pending panic with its token, once; it then yields no
  // controller events.
  std::optional<plugin_framework::StandalonePanic> take_standalone_panic() override;

  const TaskSender& background_tasks() const { return background_; }
  const TaskSender& gui_tasks() const { return gui_; }

 private:
  Session& session_;
  std::span<const wrenfold_standalone::MidiEvent> events_;
  std::size_t cursor_ = 0;
  std::optional<std::uint64_t> token_;
  std::optional<std::uint8_t> pending_panic_;  // the next of the 32 panic events
  const TaskSender& background_;
  const TaskSender& gui_;
};

// The initialization context: the latency the instrument reports lands in
// the session.
class Initializing final : public plugin_framework::InitContext {
 public:
  explicit Initializing(Session& session) : session_(session) {}
  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::standalone; }
  void set_latency_samples(std::uint32_t samples) override { session_.latency.store(samples); }

 private:
  Session& session_;
};

// P is a plugin_framework::Plugin with a `Task` type that carries nothing
// and a static `task_executor()`.
template <class P>
class Processor final : public wrenfold_standalone::AudioProcessor {
 public:
  using Task = typename P::Task;
  static_assert(std::is_empty_v<Task>, "the bridge's task queues carry tasks that hold nothing");

  // `instrument` made with its defaults; `instrument_info` its version and
  // state migration.
  Processor(std::unique_ptr<P> instrument, Instrument instrument_info, bool midi_reset_scope)
      : instrument_(std::move(instrument)),
        session_(Session::make(instrument_->params(), std::move(instrument_info))),
        executor_(std::make_shared<Executor<Task>>()),
        midi_reset_scope_(midi_reset_scope) {
    executor_->run = P::task_executor();
    auto [background_sender, background_receiver] = ring(TASKS);
    auto [gui_sender, gui_receiver] = ring(TASKS);
    background_ = std::move(background_sender);
    gui_ = std::move(gui_sender);
    receivers_.emplace(std::move(background_receiver), std::move(gui_receiver));
  }
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // --- wrenfold_standalone::AudioProcessor
  void panic_token(std::optional<std::uint64_t> tag) override { token_ = tag; }
  std::uint8_t midi_reset_scope() const override { return midi_reset_scope_ ? 1 : 0; }
  base::expected<void, std::string> prepare(float sample_rate, std::uint32_t max_block) override {
    return prepare_frames(sample_rate, max_block);
  }
  void process(const wrenfold_standalone::ProcessBlock& block) override;
  void deactivate() override {
    if (!active_) return;
    instrument_->reset();
    instrument_->deactivate();
    active_ = false;
  }

  // prepare for any block size: a rate that is not finite and above 0, or a
  // size outside 1 ..= 2^32 − 1, is refused and changes nothing.
  base::expected<void, std::string> prepare_frames(float sample_rate, std::uint64_t max_frames);

  // The instrument's editor. An instrument whose editor takes an
  // AsyncExecutor gets one whose operations queue on the session's editor
  // queues, a task pushed on a full queue being dropped; the operations hold
  // the session. None when the instrument has no editor.
  std::unique_ptr<plugin_framework::Editor> editor() {
    if constexpr (requires(P& p, AsyncExecutor<Task> executor) { p.editor(std::move(executor)); }) {
      AsyncExecutor<Task> executor{
          [session = session_](Task) { (void)session->editor_background_tasks().push(); },
          [session = session_](Task) { (void)session->editor_gui_tasks().push(); },
      };
      return instrument_->editor(std::move(executor));
    } else {
      return instrument_->editor();
    }
  }

  // The background and GUI task rings' consumer ends (background first),
  // once.
  std::optional<std::pair<TaskReceiver, TaskReceiver>> take_audio_task_receivers() {
    return std::exchange(receivers_, std::nullopt);
  }

  P& instrument() { return *instrument_; }
  const std::shared_ptr<Session>& session() const { return session_; }
  const std::shared_ptr<Executor<Task>>& executor() const { return executor_; }
  bool active() const { return active_; }
  float sample_rate() const { return sample_rate_; }

 private:
  std::unique_ptr<P> instrument_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<Executor<Task>> executor_;
  TaskSender background_;
  TaskSender gui_;
  std::optional<std::pair<TaskReceiver, TaskReceiver>> receivers_;
  std::optional<std::uint64_t> token_;
  // The block's channels lent to the instrument: room for two from the start.
  std::array<float*, 2> output_channels_{};
  std::array<float*, 2> aux_channels_{};
  std::vector<float> aux_left_;
  std::vector<float> aux_right_;
  float sample_rate_ = 48000.0f;
  bool midi_reset_scope_;
  bool active_ = false;
};

template <class P>
base::expected<void, std::string> Processor<P>::prepare_frames(float sample_rate, std::uint64_t max_frames) {
  if (!std::isfinite(sample_rate) || !(sample_rate > 0.0f) || max_frames < 1 || max_frames > 0xFFFFFFFFull) {
    return tl::unexpected(std::string(INVALID_CONFIGURATION));
  }
  sample_rate_ = sample_rate;
  aux_left_.resize(max_frames, 0.0f);
  aux_right_.resize(max_frames, 0.0f);
  session_->sample_rate.store(sample_rate);
  session_->smoothers(sample_rate);
  plugin_framework::BufferConfig config;
  config.sample_rate = sample_rate;
  config.max_buffer_size = static_cast<std::uint32_t>(max_frames);
  Initializing initializing(*session_);
  // The instrument always accepts a configuration the runtime negotiated.
  (void)instrument_->initialize(LAYOUT, config, initializing);
  instrument_->reset();
  active_ = true;
  session_->processor_failed.store(false);
  return {};
}

template <class P>
void Processor<P>::process(const wrenfold_standalone::ProcessBlock& block) {
  const std::optional<std::uint64_t> token = std::exchange(token_, std::nullopt);
  // Restores the thread's mode on every way out, a failing instrument's too.
  const plugin_framework::ScopedFlushToZero flush_to_zero;
  const std::size_t frames = block.left.size();
  if (block.right.size() != frames || !active_ || frames > aux_left_.size()) {
    std::fill(block.left.begin(), block.left.end(), 0.0f);
    std::fill(block.right.begin(), block.right.end(), 0.0f);
    return;
  }
  // The instrument follows its parameters' values itself; the flags only
  // have to be taken so that the next change raises them anew.
  for (const auto& parameter : session_->parameters()) parameter->smoother_pending.exchange(false);
  const auto copy_input = [frames](std::span<const float> input, std::vector<float>& storage) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float sample = i < input.size() ? input[i] : 0.0f;
      storage[i] = std::isfinite(sample) ? sample : 0.0f;
    }
  };
  copy_input(block.input_left, aux_left_);
  copy_input(block.input_right, aux_right_);

  output_channels_ = {block.left.data(), block.right.data()};
  aux_channels_ = {aux_left_.data(), aux_right_.data()};
  const plugin_framework::Buffer output(output_channels_, frames);
  const plugin_framework::Buffer aux_input(std::span<float* const>(aux_channels_).first(LAYOUT.aux_inputs[0].channels),
                                           frames);
  const plugin_framework::AuxiliaryBuffers aux{std::span(&aux_input, 1), {}};
  Processing processing(*session_, block.events, block.panic, token, background_, gui_);
  (void)instrument_->process(output, aux, processing);
}

}  // namespace production
