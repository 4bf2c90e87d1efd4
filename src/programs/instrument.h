// The plug-in type that the plug-in library presents to hosts.
#pragma once

#include <memory>

#include "plugin_framework/core/plugin.h"

namespace zl58_plugin::bin {

// A new instance of the instrument, with default parameters.
std::unique_ptr<plugin_framework::Plugin> make_instrument();

}  // namespace zl58_plugin::bin
