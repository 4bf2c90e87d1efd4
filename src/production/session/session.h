// The part of the standalone bridge that every thread shares: the
// instrument's parameters by id and by identity, the flags through which the
// audio thread, the editor and the top-level window tell each other about
// changes, the editor's two task queues, and the instrument's saved state as
// the standalone runtime stores and restores it.
//
// The saved state is one JSON object: "version" (text), "params" (id → a
// value object {"f32"|"i32"|"bool"|"string": value}, ids in byte order) and
// "fields" (name → JSON text), written in that key order without spaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include "base/expected.h"

#include "plugin_framework/core/params.h"
#include "production/session/tasks.h"
#include "wrenfold_standalone/processor.h"

namespace production {

// One parameter of the session's list.
struct Parameter {
  plugin_framework::Param* param = nullptr;
  std::string id;  // its key in the saved state
  // A new value was set and the audio thread has not yet retargeted the
  // parameter's smoother.
  std::atomic<bool> smoother_pending{false};
  // A new value was set and the window has not yet told the editor.
  std::atomic<bool> changed{false};
};

// What the session needs of the instrument type beside its parameter set.
struct Instrument {
  std::string version;  // written as "version"
  // Rewrites a parsed state in place before it is checked or applied.
  void (*migrate)(nlohmann::json& state) = nullptr;
};

class Session final : public wrenfold_standalone::SessionState {
 public:
  // The parameter values of ids that are always saved with the value they had
  // when the session was made (wheels a restore must not move).
  static constexpr std::string_view PINNED[] = {"pitch_wheel", "mod_wheel"};

  static std::shared_ptr<Session> make(std::shared_ptr<plugin_framework::Params> params, Instrument instrument);
  Session(std::shared_ptr<plugin_framework::Params> params, Instrument instrument);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets one parameter as a GUI change does: a parameter not of this session
  // or a value that is not finite is ignored; others are clamped to 0..1, and
  // the parameter's smoother-pending and changed flags are raised. No lock,
  // no allocation: the audio thread may call it.
  void set_parameter(const plugin_framework::Param& param, float normalized);
  // The position of a parameter in the list, when it is one of the session's.
  Parameter* find(const plugin_framework::Param& param) const;

  // The instrument's current state record (params sorted by id).
  nlohmann::json state() const;
  // Resets every parameter's smoother at `sample_rate`. The instrument
  // smooths its own parameters from their values (and starts anew when it
  // is initialized), so the framework's parameters carry no smoother here.
  void smoothers(float sample_rate);

  // --- wrenfold_standalone::SessionState
  base::expected<std::string, std::string> save() const override;
  // Checks the text whole before anything changes; a refused text changes
  // nothing.
  base::expected<void, std::string> restore(std::string_view text) override;

  const std::vector<std::unique_ptr<Parameter>>& parameters() const { return list_; }
  plugin_framework::Params& params() const { return *params_; }

  // Filled by the editor's task executor, drained by the window and the
  // task worker.
  TaskQueue& editor_gui_tasks() { return gui_tasks_; }
  TaskQueue& editor_background_tasks() { return background_tasks_; }

  std::atomic<float> sample_rate{48000.0f};
  std::atomic<std::uint32_t> latency{0};
  // Signals that their reader takes with one exchange, so each is acted on
  // once.
  std::atomic<bool> processor_failed{false};
  std::atomic<bool> resize_requested{false};
  std::atomic<bool> values_changed{false};

 private:
  std::shared_ptr<plugin_framework::Params> params_;
  Instrument instrument_;
  std::unordered_map<const plugin_framework::Param*, std::size_t> index_;
  std::map<std::string, plugin_framework::Param*, std::less<>> by_id_;
  std::vector<std::pair<std::string, std::string>> pinned_;  // id → saved value object as JSON text
  std::vector<std::unique_ptr<Parameter>> list_;
  TaskQueue gui_tasks_{TASKS};
  TaskQueue background_tasks_{TASKS};
};

// The record written compactly with its keys in the order "version",
// "params", "fields".
std::string write_record(const nlohmann::json& state);

}  // namespace production
