// The instrument's identity and declared capabilities: what every plug-in
// format and the standalone application present to hosts and users.
#pragma once

#include "plugin_framework/plugin.h"

namespace zl58_plugin {

inline constexpr char kClapId[] = "com.quellmark.brackmoor";
inline constexpr char kVersion[] = "0.1.2";

extern const plugin_framework::PluginInfo kPluginInfo;

}  // namespace zl58_plugin
