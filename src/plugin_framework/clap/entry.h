// The CLAP entry record of a plug-in library: `init`, `deinit` and the plug-in
// factory, for one plug-in type. A library exports it as
//
//   extern "C" CLAP_EXPORT const plugin_framework::clap::PluginEntry clap_entry =
//       plugin_framework::clap::Export<INFO, &make_plugin>::entry;
//
// where INFO is the type's PluginInfo (static storage) and make_plugin makes
// a new instance.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/host_call.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/core/plugin.h"
#include "plugin_framework/unload.h"

namespace plugin_framework::clap {

using CreatePlugin = std::unique_ptr<plugin_framework::Plugin> (*)();

// A descriptor with its own copies of the identity's texts.
class DescriptorStore {
 public:
  explicit DescriptorStore(const PluginInfo& info);
  DescriptorStore(const DescriptorStore&) = delete;
  DescriptorStore& operator=(const DescriptorStore&) = delete;
  const PluginDescriptor& descriptor() const { return descriptor_; }

 private:
  std::string id_, name_, vendor_, url_, version_, description_;
  std::vector<std::string> feature_texts_;
  std::vector<const char*> features_;  // ends with nullptr
  PluginDescriptor descriptor_{};
};

// The factory's create_plugin: none unless `host` is present and `plugin_id`
// equals the plug-in's CLAP id byte for byte; else a new wrapper around a new
// instance (its init runs when the host calls it). What it throws (running
// out of memory, say) the factory's callback catches.
const Plugin* create_plugin(const PluginInfo& info, const PluginDescriptor& descriptor, const Host* host,
                            const char* plugin_id, CreatePlugin create);

template <const PluginInfo& Info, CreatePlugin Create>
struct Export {
  // Built on first use, once per process.
  static const PluginDescriptor& descriptor() {
    static const DescriptorStore store(Info);
    return store.descriptor();
  }

  // The entry and the factory have no host to log to: failures go to the
  // framework's logger.
  static FailureLog log() noexcept {
    FailureLog log;
    log.plugin = Info.name;
    return log;
  }

  static bool init(const char* /*plugin_path*/) noexcept {
    return host_call(log(), "init", false, [] {
      setup_logger();
      return true;
    });
  }
  static void deinit() noexcept { host_call(log(), "deinit", [] { unload(); }); }
  static const void* get_factory(const char* factory_id) noexcept {
    return factory_id != nullptr && std::string_view(factory_id) == PLUGIN_FACTORY_ID ? &factory : nullptr;
  }

  static constexpr PluginFactory factory{
      [](const PluginFactory*) noexcept -> std::uint32_t {
        return host_call(log(), "get_plugin_count", 0u, [] {
          descriptor();
          return 1u;
        });
      },
      [](const PluginFactory*, std::uint32_t index) noexcept -> const PluginDescriptor* {
        return host_call(log(), "get_plugin_descriptor", static_cast<const PluginDescriptor*>(nullptr),
                         [index]() -> const PluginDescriptor* {
                           const PluginDescriptor& built = descriptor();
                           return index == 0 ? &built : nullptr;
                         });
      },
      [](const PluginFactory*, const Host* host, const char* plugin_id) noexcept -> const Plugin* {
        return host_call(log(), "create_plugin", static_cast<const Plugin*>(nullptr),
                         [&] { return create_plugin(Info, descriptor(), host, plugin_id, Create); });
      },
  };

  static constexpr PluginEntry entry{VERSION, &init, &deinit, &get_factory};
};

}  // namespace plugin_framework::clap
