#include "plugin_framework/clap/entry.h"

#include "plugin_framework/clap/wrapper.h"

namespace plugin_framework::clap {

DescriptorStore::DescriptorStore(const PluginInfo& info)
    : id_(info.clap_id),
      name_(info.name),
      vendor_(info.vendor),
      url_(info.url),
      version_(info.version),
      description_(info.clap_description) {
  for (const char* feature : info.clap_features) feature_texts_.emplace_back(feature);
  for (const std::string& feature : feature_texts_) features_.push_back(feature.c_str());
  features_.push_back(nullptr);
  descriptor_ = PluginDescriptor{VERSION,          id_.c_str(),      name_.c_str(),    vendor_.c_str(),
                                 url_.c_str(),      url_.c_str(),     url_.c_str(),     version_.c_str(),
                                 description_.c_str(), features_.data()};
}

const Plugin* create_plugin(const PluginInfo& info, const PluginDescriptor& descriptor, const Host* host,
                            const char* plugin_id, CreatePlugin create) {
  if (host == nullptr || plugin_id == nullptr || std::string_view(plugin_id) != info.clap_id) return nullptr;
  // The factory's caller catches what this throws (entry.h).
  auto* wrapper = new Wrapper(info, descriptor, *host, create());
  return wrapper->clap_plugin();
}

}  // namespace plugin_framework::clap
