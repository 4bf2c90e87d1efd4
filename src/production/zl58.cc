/*
 * Pairs the plug-in's version text with its state filter for the session.
 */
#include "production/zl58.h"

#include "zl58_plugin/core/plugin_info.h"
#include "zl58_plugin/core/state.h"

namespace production {

Instrument zl58_instrument() { return {std::string(zl58_plugin::VERSION), &zl58_plugin::state::filter_state}; }

}  // namespace production
