// What a plug-in can ask of the framework while it initializes, processes and
// shows its editor. The format wrappers implement these; a plug-in sees no
// difference between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "plugin_framework/core/events.h"

namespace plugin_framework {

class Param;

enum class ProcessMode : std::uint8_t {
  realtime,  // live: the block must be done in time
  buffered,  // ahead of time, but still bounded
  offline,   // rendering: take as long as needed
};

// Which wrapper runs the plug-in.
enum class PluginApi : std::uint8_t { clap, vst3, standalone };

// The standalone application's pending panic request, handed over once.
struct StandalonePanic {
  bool serving = false;  // a panic is served in this block
  bool finish = false;
  std::uint64_t token = 0;
};

// What the standalone application and its editor ask of each other without
// waiting: a quit (the editor's quit key, a signal) and the opening of the
// audio settings. The standalone makes one for its run and hands it to the
// editor through its GUI context; plug-in formats have none.
class StandaloneRequests {
 public:
  void request_quit() { quit_.store(true, std::memory_order_release); }
  // Whether a quit was requested; clears it.
  bool take_quit() { return quit_.exchange(false, std::memory_order_acq_rel); }
  bool quit_pending() const { return quit_.load(std::memory_order_acquire); }
  void request_settings() { settings_.store(true, std::memory_order_release); }
  // Whether the settings were asked for; clears the request.
  bool take_settings() { return settings_.exchange(false, std::memory_order_acq_rel); }
  bool settings_pending() const { return settings_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> quit_{false};
  std::atomic<bool> settings_{false};
};

class InitContext {
 public:
  virtual PluginApi plugin_api() const = 0;
  // Tells the host the plug-in's latency in samples.
  virtual void set_latency_samples(std::uint32_t samples) = 0;

 protected:
  ~InitContext() = default;
};

// Valid for one process call, on the audio thread.
class ProcessContext {
 public:
  virtual PluginApi plugin_api() const = 0;
  virtual ProcessMode process_mode() const = 0;

  // The call's next note event, in frame order; each event once.
  virtual std::optional<NoteEvent> next_event() = 0;

  // Sets `param` at once, as host automation would, and reports the change
  // to the host at `frame` after the call when the host listens. A parameter
  // the framework does not know changes nothing. Never allocates.
  virtual void set_parameter_normalized(const Param& param, std::uint32_t frame, float normalized) = 0;

  // The standalone application's pending panic request, once; plug-in
  // formats never have one.
  virtual std::optional<StandalonePanic> take_standalone_panic() = 0;

 protected:
  ~ProcessContext() = default;
};

// What the editor's thread may ask of the framework. Lives as long as the
// plug-in instance; the editor must not outlive it.
class GuiContext {
 public:
  virtual PluginApi plugin_api() const = 0;

  // A user's change of `param`: begin, any number of values, end. Each value
  // takes effect at once and is reported to the host as the user's gesture,
  // so that the host can record automation.
  virtual void begin_set_parameter(const Param& param) = 0;
  virtual void set_parameter_normalized(const Param& param, float normalized) = 0;
  virtual void end_set_parameter(const Param& param) = 0;

  // Whether the editor may trust the window system's reports that its window
  // is hidden.
  virtual bool native_window_occlusion_reliable() const = 0;
  // Asks the host to resize the editor's window to the size the editor
  // wants now. With a CLAP host the answer is the host's (true: accepted);
  // a VST3 host carries the request out later on its GUI thread, and true
  // only says that it was scheduled. False without an editor view.
  virtual bool request_resize() = 0;
  // Whether the answer of `request_resize` is only provisional: the host's
  // real answer reaches the editor later.
  virtual bool resize_response_will_follow() const = 0;

  // The instance's whole state as a saved-state document (plugin_framework/
  // state.h): the current parameter values and persistent fields.
  virtual nlohmann::json get_state() const = 0;
  // Replaces the instance's whole state with a saved-state document, as a
  // host's state load does; a document that cannot be applied changes
  // nothing.
  virtual void set_state(const nlohmann::json& state) = 0;
  // The standalone application's requests; none in a plug-in host.
  virtual StandaloneRequests* standalone_requests() const { return nullptr; }

 protected:
  ~GuiContext() = default;
};

}  // namespace plugin_framework
