// One framework plug-in instance presented to a CLAP host: the clap_plugin
// object and its extensions (audio ports and their layouts, note ports,
// parameters, state, latency, render mode, voice info).
//
// The host calls in from its main thread and its audio thread; the wrapper
// holds the instance's lock around every call into the plug-in, so that
// initialize, reset, deactivate, state loading and process never overlap.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/context.h"
#include "plugin_framework/core/editor.h"
#include "plugin_framework/host_call.h"
#include "plugin_framework/own_changes.h"
#include "plugin_framework/param_table.h"
#include "plugin_framework/core/params.h"
#include "plugin_framework/core/plugin.h"
#include "wrenfold_queue/atomic_queue.h"

namespace plugin_framework::clap {

// The host extension by which a host says that its editor windows get no
// reliable occlusion reports from the window system.
inline constexpr char EXT_OCCLUSION_UNRELIABLE[] = "com.quellmark.native-window-occlusion-unreliable/1";

// Host extensions the wrapper asks for in init, in this order.
struct HostExtensions {
  bool occlusion_unreliable = false;  // the host provided EXT_OCCLUSION_UNRELIABLE
  const HostGui* gui = nullptr;
  const HostLatency* latency = nullptr;
  const HostParams* params = nullptr;
  const HostVoiceInfo* voice_info = nullptr;
  const HostThreadCheck* thread_check = nullptr;
  const HostLog* log = nullptr;
};

class Wrapper {
 public:
  // `descriptor` and `info` outlive the wrapper (they are per-process statics).
  Wrapper(const PluginInfo& info, const PluginDescriptor& descriptor, const Host& host,
          std::unique_ptr<plugin_framework::Plugin> plugin);
  ~Wrapper();
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // The object handed to the host; its destroy deletes this wrapper.
  const clap::Plugin* clap_plugin() const { return &clap_plugin_; }

  // For the editor (when there is one): lives as long as the wrapper.
  GuiContext& gui_context();

  const HostExtensions& host_extensions() const { return host_ext_; }

  // Host-side parameter id of a parameter by its string id (none: INVALID_ID).
  Id param_id(std::string_view string_id) const;

 private:
  using ParamSlot = ParamTable::Slot;
  class ProcessCall;
  class Gui;
  class Init;

  static Wrapper& self(const clap::Plugin* plugin);

  // Every callback runs its work through these: an exception stops here,
  // its first at that callback is told through the host's log (when the
  // host offers one) and the host gets `failed`.
  FailureLog failure_log() const noexcept;
  template <class R, class Body>
  static R guard(const clap::Plugin* plugin, std::string_view call, R failed, Body&& body) noexcept {
    return host_call(self(plugin).failure_log(), call, failed, std::forward<Body>(body));
  }
  template <class Body>
  static void guard(const clap::Plugin* plugin, std::string_view call, Body&& body) noexcept {
    host_call(self(plugin).failure_log(), call, std::forward<Body>(body));
  }

  // The extension tables handed to hosts.
  static const PluginAudioPorts AUDIO_PORTS;
  static const PluginAudioPortsConfig AUDIO_PORTS_CONFIG;
  static const PluginNotePorts NOTE_PORTS;
  static const PluginParams PARAMS;
  static const PluginState STATE;
  static const PluginLatency LATENCY;
  static const PluginRender RENDER;
  static const PluginVoiceInfo VOICE_INFO;
  static const PluginGui GUI;

  // clap_plugin
  bool init();
  // What destroy does before the wrapper goes: the editor's window closed,
  // the plug-in deactivated.
  void close();
  bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  void deactivate();
  bool start_processing();
  void stop_processing();
  void reset();
  std::int32_t process(const Process& process);
  const void* extension(const char* id) const;

  // Parameters.
  const ParamSlot* slot_by_id(Id id) const;
  std::int64_t slot_index(const Param& param) const;
  double to_clap(const ParamSlot& slot, float normalized) const;
  float from_clap(const ParamSlot& slot, double value) const;
  void apply_param_event(const EventHeader& event);
  void push_gui_event(std::uint16_t type, const Param& param, float normalized);
  void drain_gui_events(const OutputEvents* out);
  bool param_info(std::uint32_t index, ParamInfo* info) const;
  bool param_value(Id id, double* value) const;
  bool value_to_text(Id id, double value, char* display, std::uint32_t size) const;
  bool text_to_value(Id id, const char* display, double* value) const;
  void flush(const InputEvents* in, const OutputEvents* out);

  // State.
  bool save(const OStream& stream);
  bool load(const IStream& stream);
  // The editor's reading and replacement of the whole state; the host is
  // told of the new values on its main thread.
  nlohmann::json state_document();
  void gui_set_state(const nlohmann::json& state);
  void on_main_thread();
  void rescan_values();

  // Audio and note ports.
  const AudioIoLayout& layout() const { return info_.audio_io_layouts[layout_index_]; }
  bool audio_port(std::uint32_t index, bool is_input, AudioPortInfo* info) const;
  bool audio_ports_config(std::uint32_t index, AudioPortsConfig* config) const;
  bool select_audio_ports_config(Id id);
  bool note_port(std::uint32_t index, bool is_input, NotePortInfo* info) const;

  // The editor (gui extension): embedded windows of the platform's API only.
  static const char* window_api();
  bool gui_create(const char* api, bool is_floating);
  void gui_destroy();
  bool gui_set_scale(double scale);
  bool gui_size(std::uint32_t* width, std::uint32_t* height);
  bool gui_set_size(std::uint32_t width, std::uint32_t height);
  bool gui_set_parent(const clap::Window* window);
  // The editor's newest resize request, in the window's pixels, to the host.
  bool gui_request_resize();

  void set_latency(std::uint32_t samples);
  bool initialize_locked();
  // A block while the instance's lock is held elsewhere (a state load
  // rebuilding the voices): silent, its parameter changes taken, its other
  // events dropped.
  std::int32_t skip(const Process& process);
  // Resets the plug-in now under the lock when it is free, else at the start
  // of the next block: the audio thread never waits.
  void reset_or_defer();

  const PluginInfo& info_;
  const Host& host_;
  clap::Plugin clap_plugin_;
  HostExtensions host_ext_;

  std::mutex lock_;  // the instance's lock: held around every call into plugin_
  // The audio thread only tries the lock: a block that finds it held is
  // silent, and the next block begins with a reset.
  std::atomic<bool> missed_{false};
  std::unique_ptr<plugin_framework::Plugin> plugin_;
  std::shared_ptr<Params> params_;

  ParamTable table_;

  std::uint32_t layout_index_ = 0;  // changes only while inactive
  BufferConfig config_;             // valid while active
  std::atomic<bool> active_{false};
  std::atomic<bool> processing_{false};
  bool in_activate_ = false;
  std::atomic<ProcessMode> mode_{ProcessMode::realtime};
  std::atomic<std::uint32_t> latency_{0};

  OwnChanges own_changes_;
  // Gestures and values set by the editor, for the host: type in bits 48..63,
  // parameter slot in bits 32..47, normalized value's bits in 0..31.
  wrenfold_queue::AtomicQueue gui_events_{1024};
  std::unique_ptr<Gui> gui_;
  // The editor, made at the first gui create and kept for the instance's
  // life; its open window (released before the editor, on the host's main
  // thread, which waits for the window thread to end).
  std::unique_ptr<Editor> editor_;
  bool gui_created_ = false;
  bool notices_listed_ = false;  // the host's log takes the plug-in's notices
  // The editor replaced the state: the host rescans the values on its main
  // thread.
  std::atomic<bool> rescan_due_{false};
  std::unique_ptr<EditorWindow> editor_window_;
};

}  // namespace plugin_framework::clap
