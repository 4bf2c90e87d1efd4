// The process context of an offline render: the framework's side of a
// plug-in driven block by block without a host, over a parameter set that
// only the render sees and one sample rate. Its process mode is offline, so
// the plug-in takes as long as it needs for each block.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plugin_framework/core/context.h"
#include "plugin_framework/core/params.h"

namespace plugin_framework {

// The transport of an offline render: the rate it plays at and its mode.
struct OfflineTransport {
  float sample_rate = 0.0f;
  ProcessMode mode = ProcessMode::offline;
};

class OfflineProcessContext final : public ProcessContext {
 public:
  // Lists every parameter of `params`' map, in its order. The set is kept
  // alive as long as the context.
  OfflineProcessContext(std::shared_ptr<Params> params, float sample_rate);

  float sample_rate() const { return transport_.sample_rate; }
  const OfflineTransport& transport() const { return transport_; }
  const std::shared_ptr<Params>& param_set() const { return params_; }
  // The parameters this context sets, in the set's order.
  std::span<const ParamEntry> params() const { return entries_; }

  // Sets a listed parameter's normalized value as host automation would
  // (clamped, snapped to its steps). The plug-in's smoothing follows the
  // parameter's value from its next block, gliding rather than jumping.
  // False, changing nothing, for a parameter this context does not list.
  bool set_parameter(const Param& param, float normalized);

  // The next block's note events: the caller queues them before the block,
  // each with its frame offset inside it, in the order they are to be
  // taken; the process takes them in that order.
  void push_event(const NoteEvent& event) { events_.push_back(event); }
  // Events queued and not yet taken.
  std::size_t pending() const { return events_.size(); }

  // --- ProcessContext
  PluginApi plugin_api() const override { return PluginApi::clap; }
  ProcessMode process_mode() const override { return transport_.mode; }
  std::optional<NoteEvent> next_event() override;
  // The process's own change applies to the set at once; no host listens.
  void set_parameter_normalized(const Param& param, std::uint32_t frame, float normalized) override;
  std::optional<StandalonePanic> take_standalone_panic() override { return std::nullopt; }

 private:
  std::shared_ptr<Params> params_;
  OfflineTransport transport_;
  std::vector<ParamEntry> entries_;
  std::deque<NoteEvent> events_;
};

}  // namespace plugin_framework
