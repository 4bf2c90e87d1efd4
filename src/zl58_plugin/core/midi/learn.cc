/*
 * Resolves a row of the learn table to the float parameter it drives, through a look-up by id that
 * the caller supplies.
 */
#include "zl58_plugin/core/midi/learn.h"

namespace zl58_plugin::midi::learn {

plugin_framework::FloatParam* knob_param(base::FunctionRef<plugin_framework::Param*(std::string_view id)> param,
                                         std::size_t index) {
  // The size test comes first, so an index past the table is never used to read it.
  if (index >= LEARNABLE.size() || LEARNABLE[index].kind != CONTINUOUS) return nullptr;
  plugin_framework::Param* p = param(LEARNABLE[index].id);
  if (p == nullptr || p->kind() != plugin_framework::ParamKind::Float) return nullptr;
  return static_cast<plugin_framework::FloatParam*>(p);
}

}  // namespace zl58_plugin::midi::learn
