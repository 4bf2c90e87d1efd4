/*
 * The factory whose address both the CLAP and VST3 entries take.
 */
#include "zl58_plugin/bin/instrument.h"

#include "zl58_plugin/bin/stand_in.h"

namespace zl58_plugin::bin {

std::unique_ptr<plugin_framework::Plugin> make_instrument() { return std::make_unique<StandIn>(); }

}  // namespace zl58_plugin::bin
