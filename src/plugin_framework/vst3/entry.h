// The VST3 entry points of a plug-in library with one plug-in type. A
// library defines them, in one source file, with
//
//   PLUGIN_FRAMEWORK_VST3_ENTRY(INFO, &make_plugin)
//
// where INFO is the type's PluginInfo (static storage) and make_plugin
// makes a new instance. Every platform's entry points are defined: on Linux
// ModuleEntry and ModuleExit, on Windows InitDll and ExitDll, on macOS
// bundleEntry and bundleExit; GetPluginFactory everywhere.
#pragma once

#include <new>

#include "plugin_framework/host_call.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/core/plugin.h"
#include "plugin_framework/unload.h"
#include "plugin_framework/core/vst3/abi.h"
#include "plugin_framework/vst3/factory.h"

namespace plugin_framework::vst3 {

// What the platform entry points do: set up the logger on entry; the
// library's unload function on exit. Both succeed unless what they run
// throws, which the host sees as a failure, never as an exception.
inline bool module_entry() noexcept {
  return host_call(FailureLog{}, "ModuleEntry", false, [] {
    setup_logger();
    return true;
  });
}
inline bool module_exit() noexcept {
  return host_call(FailureLog{}, "ModuleExit", false, [] {
    unload();
    return true;
  });
}

// A new factory for the host, holding one reference that the host releases;
// null when there is no memory for it.
inline IPluginFactory* new_factory(const PluginInfo& info, CreatePlugin create) noexcept {
  return new (std::nothrow) Factory(info, create);
}

}  // namespace plugin_framework::vst3

#if defined(_WIN32)
#define PLUGIN_FRAMEWORK_VST3_EXPORT __declspec(dllexport)
#define PLUGIN_FRAMEWORK_VST3_PLATFORM_ENTRY                                                             \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT bool InitDll() noexcept { return plugin_framework::vst3::module_entry(); } \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT bool ExitDll() noexcept { return plugin_framework::vst3::module_exit(); }
#elif defined(__APPLE__)
#define PLUGIN_FRAMEWORK_VST3_EXPORT __attribute__((visibility("default")))
#define PLUGIN_FRAMEWORK_VST3_PLATFORM_ENTRY                                         \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT bool bundleEntry(void* /*bundle_ref*/) noexcept {   \
    return plugin_framework::vst3::module_entry();                                   \
  }                                                                                  \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT bool bundleExit() noexcept { return plugin_framework::vst3::module_exit(); }
#else
#define PLUGIN_FRAMEWORK_VST3_EXPORT __attribute__((visibility("default")))
#define PLUGIN_FRAMEWORK_VST3_PLATFORM_ENTRY                                            \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT bool ModuleEntry(void* /*library_handle*/) noexcept { \
    return plugin_framework::vst3::module_entry();                                      \
  }                                                                                     \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT bool ModuleExit() noexcept { return plugin_framework::vst3::module_exit(); }
#endif

#define PLUGIN_FRAMEWORK_VST3_ENTRY(info, create)                                                          \
  PLUGIN_FRAMEWORK_VST3_PLATFORM_ENTRY                                                                     \
  extern "C" PLUGIN_FRAMEWORK_VST3_EXPORT plugin_framework::vst3::IPluginFactory* VST3_CALL GetPluginFactory() noexcept { \
    return plugin_framework::vst3::new_factory(info, create);                                              \
  }
