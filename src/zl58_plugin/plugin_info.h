// The instrument's identity and declared capabilities: what every plug-in
// format and the standalone application present to hosts and users.
#pragma once

#include "plugin_framework/plugin.h"

namespace zl58_plugin {

inline constexpr char CLAP_ID[] = "com.quellmark.brackmoor";
// The project's version, given by the build (CMake's project version).
extern const char VERSION[];

extern const plugin_framework::PluginInfo PLUGIN_INFO;

}  // namespace zl58_plugin
