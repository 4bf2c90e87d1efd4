// The instrument as the plug-in framework presents it to CLAP and VST3
// hosts: it owns the parameter set, the audio engine and the note-input
// state of the audio thread, and shares the parameter set, the meters and
// the local notes with the editor.
//
// Threads: construction, initialize, deactivate and reset on the host's main
// thread (reset also on its audio thread between blocks); process and the
// MIDI handling on the audio thread. The framework never runs two of them at
// once. Nothing on the audio path locks or allocates.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "plugin_framework/core/plugin.h"
#include "zl58_plugin/meters.h"
#include "zl58_plugin/engine/engine.h"
#include "zl58_plugin/core/midi/expression.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/midi/local_notes.h"
#include "zl58_plugin/core/midi/mod_wheel.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/params/smooth.h"
#include "zl58_plugin/core/presets/pad_actions.h"

namespace zl58_plugin {

// The largest block an offline instrument is given.
inline constexpr std::size_t OFFLINE_BLOCK = 256;

// A mono output frame from the two voice channels: their mean.
inline float mono(float left, float right) { return (left + right) * 0.5f; }

// The engine's time budget for a call of `frames` (none offline: every voice
// is rendered however long it takes).
std::optional<std::chrono::nanoseconds> deadline(plugin_framework::ProcessMode mode, std::size_t frames,
                                                 std::size_t max_block, double sample_rate);

class Zl58;

// Makes the editor of an instance over its parameters, meters and local
// notes. The editor is a library above the instrument: a program that shows
// one (the plug-in library, the standalone) hands its maker over before it
// makes instances; one that shows none (the agent server) links no window or
// drawing library, and its instances offer no editor.
using EditorMaker = std::unique_ptr<plugin_framework::Editor> (*)(Zl58& instrument);
void use_editor(EditorMaker maker);

class Zl58 : public plugin_framework::Plugin {
 public:
  // Default parameters, an idle engine, nothing held; no thread, no file.
  Zl58();
  // An instrument for rendering offline over `params`, which it shares:
  // the engine set from the parameters' plain values and prepared with the
  // set's seed at `sample_rate` (its preparing thread joined), blocks of at
  // most OFFLINE_BLOCK frames, smoothing prepared for them, and the set's
  // AUTO GAIN curve. Initialize is never run, so no worker, helper or
  // preset thread starts and no settings file is read. A rate the engine
  // refuses leaves it unprepared: its blocks are silent. `helpers` more
  // preparing threads settle its voices beside the first (Engine::prepare).
  static std::unique_ptr<Zl58> offline(std::shared_ptr<params::Zl58Params> params, double sample_rate,
                                       std::size_t helpers = 0);
  Zl58(const Zl58&) = delete;
  Zl58& operator=(const Zl58&) = delete;
  ~Zl58() override;

  // The instrument queues no work of its own: its tasks carry nothing and
  // its executor does nothing with them.
  struct Task {};
  static std::function<void(Task)> task_executor() {
    return [](Task) {};
  }

  // --- plugin_framework::Plugin
  std::shared_ptr<plugin_framework::Params> params() const override { return params_; }
  bool initialize(const plugin_framework::AudioIoLayout& layout, const plugin_framework::BufferConfig& config,
                  plugin_framework::InitContext& context) override;
  void reset() override;
  void deactivate() override;
  plugin_framework::ProcessStatus process(const plugin_framework::Buffer& output,
                                          const plugin_framework::AuxiliaryBuffers& aux,
                                          plugin_framework::ProcessContext& context) override;
  void filter_state(nlohmann::json& state) override;
  // The editor object over the parameters, the meters and the local notes;
  // none in a program that handed over no maker (use_editor).
  std::unique_ptr<plugin_framework::Editor> editor() override;
  bool has_editor() const override;

  // --- MIDI on the audio thread
  // One host event; true only when a learned controller changed a parameter.
  bool midi(const plugin_framework::NoteEvent& event, plugin_framework::ProcessContext& context);
  // Whether a preset pad's binding took the event.
  bool pad(const plugin_framework::NoteEvent& event);
  // A learned controller's 7-bit `value` (as 0..1) for learn row `target`;
  // true when the parameter changed.
  bool learned(std::size_t target, std::uint32_t timing, plugin_framework::ProcessContext& context, float value);
  // Drains the notes played inside the instrument (at most a queue's worth).
  void local_events(bool serving, bool finish, std::uint64_t token);
  // Serves a panic of the local notes; false while local events must wait.
  bool local_reset(bool serving, bool finish, std::uint64_t token);
  // Lets go of the local notes of an older generation.
  void release_local_generation();
  // Forgets where sounding notes came from.
  void clear_note_sources();

  // The engine controls from the smoothed parameter values.
  engine::Controls controls() const;

  // --- shared with the editor
  const std::shared_ptr<params::Zl58Params>& parameters() const { return params_; }
  const std::shared_ptr<editor::Meters>& meters() const { return meters_; }
  const std::shared_ptr<midi::local_notes::LocalNotes>& local_notes() const { return local_notes_; }

  // --- what tests look at
  engine::Engine& engine() { return engine_; }
  double sample_rate() const { return sample_rate_; }
  std::size_t max_block() const { return max_block_; }
  const params::smooth::Smooth& smoothing() const { return smooth_; }
  std::uint64_t local_generation() const { return local_generation_; }
  const std::shared_ptr<presets::pads::PresetActions>& preset_actions() const { return preset_actions_; }

 private:
  struct Block;

  explicit Zl58(std::shared_ptr<params::Zl58Params> params);

  // The controller rows of `midi`; true when a learned parameter changed.
  bool controller(const plugin_framework::NoteEvent& event, plugin_framework::ProcessContext& context);
  // The expression bookkeeping of a local note; sends its expression before
  // its note event.
  void express_note(std::uint8_t channel, std::uint8_t note, bool on);

  // In order of creation.
  std::shared_ptr<params::Zl58Params> params_;
  std::unique_ptr<midi::expression::Expressions> expressions_;  // the MPE state
  engine::Engine engine_;
  std::shared_ptr<editor::Meters> meters_;
  std::shared_ptr<midi::local_notes::LocalNotes> local_notes_;
  presets::pads::PressState pad_pressed_;
  std::array<bool, 16 * 128> pad_swallowed_{};
  midi::mod_wheel::Wheel wheel_;
  params::smooth::Smooth smooth_;
  midi::local_notes::Sources sources_;
  std::optional<midi::local_notes::Packet> held_back_;
  double sample_rate_ = 48000.0;
  std::size_t max_block_ = 1024;
  std::uint64_t curve_version_ = 0;  // of the AUTO GAIN curve last taken
  std::uint64_t local_generation_ = 0;
  std::uint64_t panic_generation_ = 0;
  std::shared_ptr<presets::pads::PresetActions> preset_actions_;
  presets::pads::Preparer preparer_;  // the "zl58-presets" thread

  // The parameter set's smoothed parameters, and the smoothing slot of each
  // learn row (none for rows that are not smoothed).
  params::smooth::Params smoothed_{};
  std::array<std::optional<std::size_t>, midi::learn::LEARNABLE.size()> learn_slots_{};
};

}  // namespace zl58_plugin
