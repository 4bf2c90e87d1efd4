#include "plugin_framework/clap/entry.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "plugin_framework/core/clap/test_host.h"
#include "plugin_framework/fake_plugin.h"

namespace plugin_framework::clap {
namespace {

using Fake = Export<plugin_framework::testing::FAKE_INFO, &plugin_framework::testing::make_fake_plugin>;

const PluginFactory* factory() {
  return static_cast<const PluginFactory*>(Fake::entry.get_factory("clap.plugin-factory"));
}

TEST(ClapEntryTest, EntryIsVersion122AndInitSucceeds) {
  EXPECT_EQ(Fake::entry.clap_version.major, 1u);
  EXPECT_EQ(Fake::entry.clap_version.minor, 2u);
  EXPECT_EQ(Fake::entry.clap_version.revision, 2u);
  EXPECT_TRUE(Fake::entry.init("/nowhere/Fake.clap"));
  Fake::entry.deinit();
}

TEST(ClapEntryTest, OnlyTheExactFactoryIdGivesTheFactory) {
  EXPECT_NE(factory(), nullptr);
  for (const char* id : {"clap.plugin-factory.extra", "clap.plugin-factor", "", "CLAP.PLUGIN-FACTORY",
                         "clap.preset-discovery-factory/2"}) {
    EXPECT_EQ(Fake::entry.get_factory(id), nullptr) << id;
  }
  EXPECT_EQ(Fake::entry.get_factory(nullptr), nullptr);
}

TEST(ClapEntryTest, FactoryListsOneDescriptorBuiltOnce) {
  const PluginFactory& f = *factory();
  EXPECT_EQ(f.get_plugin_count(&f), 1u);
  const PluginDescriptor* d = f.get_plugin_descriptor(&f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(f.get_plugin_descriptor(&f, 0), d);
  EXPECT_EQ(f.get_plugin_descriptor(&f, 1), nullptr);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_STREQ(d->id, "org.example.fake");
  EXPECT_STREQ(d->name, "Fake");
  EXPECT_STREQ(d->vendor, "Tests");
  EXPECT_STREQ(d->url, "https://example.org");
  EXPECT_STREQ(d->manual_url, "https://example.org");
  EXPECT_STREQ(d->support_url, "https://example.org");
  EXPECT_STREQ(d->version, "1.0.0");
  EXPECT_STREQ(d->description, "A plug-in for tests");
  std::vector<std::string_view> features;
  for (const char* const* feature = d->features; *feature != nullptr; ++feature) features.push_back(*feature);
  EXPECT_EQ(features, (std::vector<std::string_view>{"instrument", "stereo"}));
}

TEST(ClapEntryTest, CreateTakesOnlyTheExactIdAndAHost) {
  const PluginFactory& f = *factory();
  testing::TestHost host;
  for (const char* id : {"ORG.EXAMPLE.FAKE", "org.example.fake2", "org.example.fak", ""}) {
    EXPECT_EQ(f.create_plugin(&f, &host.host, id), nullptr) << id;
  }
  EXPECT_EQ(f.create_plugin(&f, &host.host, nullptr), nullptr);
  EXPECT_EQ(f.create_plugin(&f, nullptr, "org.example.fake"), nullptr);
  const clap::Plugin* plugin = f.create_plugin(&f, &host.host, "org.example.fake");
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->desc, f.get_plugin_descriptor(&f, 0));
  EXPECT_TRUE(host.asked.empty()) << "the host is asked nothing before init";
  EXPECT_TRUE(plugin->init(plugin));
  plugin->destroy(plugin);
}

}  // namespace
}  // namespace plugin_framework::clap
