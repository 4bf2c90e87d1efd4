#include "programs/instrument.h"

#include "zl58_plugin/instrument.h"

namespace zl58_plugin::bin {

std::unique_ptr<plugin_framework::Plugin> make_instrument() { return std::make_unique<zl58_plugin::Zl58>(); }

}  // namespace zl58_plugin::bin
