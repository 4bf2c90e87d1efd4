/*
 * Lets a caller and the plug-in's process change one parameter set through the same lookup, over a
 * list taken once at construction, while note events leave a first-in, first-out queue.
 */
#include "plugin_framework/core/offline_context.h"

#include <algorithm>
#include <utility>

namespace plugin_framework {

OfflineProcessContext::OfflineProcessContext(std::shared_ptr<Params> params, float sample_rate)
    : params_(std::move(params)), transport_{sample_rate, ProcessMode::offline} {
  // A null set leaves the list empty, so set_parameter then returns false.
  if (params_) entries_ = params_->param_map();
}

bool OfflineProcessContext::set_parameter(const Param& param, float normalized) {
  // Matched by address, not by id.
  const auto listed = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const ParamEntry& entry) { return entry.param == &param; });
  if (listed == entries_.end()) return false;
  listed->param->set_normalized(normalized);
  return true;
}

std::optional<NoteEvent> OfflineProcessContext::next_event() {
  if (events_.empty()) return std::nullopt;
  // Copied out because pop_front destroys the element.
  const NoteEvent event = events_.front();
  events_.pop_front();
  return event;
}

void OfflineProcessContext::set_parameter_normalized(const Param& param, std::uint32_t /*frame*/, float normalized) {
  set_parameter(param, normalized);
}

}  // namespace plugin_framework
