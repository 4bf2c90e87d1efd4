// The instrument's identity and declared capabilities: what every plug-in
// format and the standalone application present to hosts and users.
#pragma once

#include "plugin_framework/core/plugin.h"

namespace zl58_plugin {

inline constexpr char CLAP_ID[] = "com.quellmark.brackmoor";
// The project's version, given by the build (CMake's project version).
extern const char VERSION[];
// The build's identifier: the source revision it was configured from
// ("1a2b3c4d"), empty outside a git checkout.
extern const char BUILD_ID[];
// The build text of snapshots: the version, a space and BUILD_ID
// ("0.1.2 1a2b3c4d", or "0.1.2 " without one). The programs built together
// give the same text, so a snapshot from one build is read only by that
// build.
extern const char BUILD[];

extern const plugin_framework::PluginInfo PLUGIN_INFO;

}  // namespace zl58_plugin
