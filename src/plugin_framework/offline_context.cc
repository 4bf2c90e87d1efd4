/*
 * Takes the parameter map once, at construction, and sets values only on parameters found in that
 * list.
 */
#include "plugin_framework/offline_context.h"

#include <algorithm>
#include <utility>

namespace plugin_framework {

OfflineProcessContext::OfflineProcessContext(std::shared_ptr<Params> params, float sample_rate)
    : params_(std::move(params)), sample_rate_(sample_rate) {
  // A null set leaves the list empty, so set_parameter then returns false.
  if (params_) entries_ = params_->param_map();
}

bool OfflineProcessContext::set_parameter(const Param& param, float normalized) {
  // Matches by address, so a like-named parameter of another set is refused.
  const auto listed = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const ParamEntry& entry) { return entry.param == &param; });
  if (listed == entries_.end()) return false;
  listed->param->set_normalized(normalized);
  return true;
}

}  // namespace plugin_framework
