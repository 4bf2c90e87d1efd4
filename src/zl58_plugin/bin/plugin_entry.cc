// The plug-in library's exported entry points. Everything else in the
// library is hidden (exports.map).
#include "plugin_framework/clap/entry.h"
#include "plugin_framework/vst3/entry.h"
#include "zl58_plugin/bin/instrument.h"
#include "zl58_plugin/plugin_info.h"

extern "C" __attribute__((visibility("default"))) const plugin_framework::clap::PluginEntry clap_entry =
    plugin_framework::clap::Export<zl58_plugin::PLUGIN_INFO, &zl58_plugin::bin::make_instrument>::entry;

PLUGIN_FRAMEWORK_VST3_ENTRY(zl58_plugin::PLUGIN_INFO, &zl58_plugin::bin::make_instrument)
