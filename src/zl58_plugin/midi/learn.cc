/*
 * Resolves a learn-table row to its parameter by id, returning null at the first check that fails.
 */
#include "zl58_plugin/midi/learn.h"

#include "zl58_plugin/params/params.h"

namespace zl58_plugin::midi::learn {

plugin_framework::FloatParam* knob_param(const params::Zl58Params& params, std::size_t index) {
  if (index >= LEARNABLE.size() || LEARNABLE[index].kind != kContinuous) return nullptr;
  plugin_framework::Param* p = params.param(LEARNABLE[index].id);
  // The static_cast below checks nothing at run time, so the kind must match first.
  if (p == nullptr || p->kind() != plugin_framework::ParamKind::Float) return nullptr;
  return static_cast<plugin_framework::FloatParam*>(p);
}

}  // namespace zl58_plugin::midi::learn
