// The plug-in library's exported entry points. Everything else in the
// library is hidden (exports.map).
#include "plugin_framework/clap/entry.h"
#include "plugin_framework/unload.h"
#include "plugin_framework/vst3/entry.h"
#include "wrenfold_rt/watchdog.h"
#include "wrenfold_skin_pack/svg/test_draw.h"
#include "programs/instrument.h"
#include "zl58_plugin/core/plugin_info.h"

extern "C" __attribute__((visibility("default"))) const plugin_framework::clap::PluginEntry clap_entry =
    plugin_framework::clap::Export<zl58_plugin::PLUGIN_INFO, &zl58_plugin::bin::make_instrument>::entry;

PLUGIN_FRAMEWORK_VST3_ENTRY(zl58_plugin::PLUGIN_INFO, &zl58_plugin::bin::make_instrument)

namespace {

// Threads that run the library's code must end before the host unloads it:
// the real-time watchdog and its canaries (normally stopped with the last
// instance's workers already), and a skin pack's test drawing left running
// past its time.
void settle() {
  wrenfold_rt::stop_watchdog();
  wrenfold_skin_pack::svg::settle_test_drawings(std::chrono::seconds(1));
}

const bool settled_on_unload = (plugin_framework::set_unload(&settle), true);

}  // namespace
