// The process context of an offline render: the framework's side of a
// plug-in driven block by block without a host, over a parameter set that
// only the render sees and one sample rate.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "plugin_framework/params.h"

namespace plugin_framework {

class OfflineProcessContext {
 public:
  // Lists every parameter of `params`' map, in its order. The set is kept
  // alive as long as the context.
  OfflineProcessContext(std::shared_ptr<Params> params, float sample_rate);

  float sample_rate() const { return sample_rate_; }
  const std::shared_ptr<Params>& param_set() const { return params_; }
  // The parameters this context sets, in the set's order.
  std::span<const ParamEntry> params() const { return entries_; }

  // Sets a listed parameter's normalized value as host automation would
  // (clamped, snapped to its steps). The plug-in's smoothing follows the
  // parameter's value from its next block, gliding rather than jumping.
  // False, changing nothing, for a parameter this context does not list.
  bool set_parameter(const Param& param, float normalized);

 private:
  std::shared_ptr<Params> params_;
  float sample_rate_;
  std::vector<ParamEntry> entries_;
};

}  // namespace plugin_framework
