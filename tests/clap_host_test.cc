// Loads the built plug-in file the way a CLAP host does (dlopen, the exported
// entry record, the factory) and takes an instance through its whole life.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugin_framework/clap/abi.h"
#include "plugin_framework/clap/test_host.h"

namespace {

using namespace plugin_framework::clap;
namespace host = plugin_framework::clap::testing;
using host::AudioPorts;
using host::InputList;
using host::MemoryIStream;
using host::MemoryOStream;
using host::OutputList;
using host::TestHost;

class ClapHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(ZL58_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    entry_ = static_cast<const PluginEntry*>(dlsym(library_, "clap_entry"));
    ASSERT_NE(entry_, nullptr);
    ASSERT_TRUE(version_is_compatible(entry_->clap_version));
    ASSERT_TRUE(entry_->init(ZL58_CLAP_PATH));
    factory_ = static_cast<const PluginFactory*>(entry_->get_factory(kPluginFactoryId));
    ASSERT_NE(factory_, nullptr);
    host_.offer_standard();
  }
  void TearDown() override {
    if (entry_ != nullptr) entry_->deinit();
    if (library_ != nullptr) dlclose(library_);
  }

  const Plugin* create() {
    const Plugin* plugin = factory_->create_plugin(factory_, &host_.host, "com.quellmark.brackmoor");
    EXPECT_NE(plugin, nullptr);
    return plugin;
  }
  template <typename T>
  static const T& ext(const Plugin* plugin, const char* id) {
    const void* found = plugin->get_extension(plugin, id);
    EXPECT_NE(found, nullptr) << id;
    return *static_cast<const T*>(found);
  }

  void* library_ = nullptr;
  const PluginEntry* entry_ = nullptr;
  const PluginFactory* factory_ = nullptr;
  TestHost host_;
};

TEST_F(ClapHostTest, EntryAndDescriptorCarryTheInstrumentsIdentity) {
  EXPECT_EQ(entry_->clap_version.major, 1u);
  EXPECT_EQ(entry_->clap_version.minor, 2u);
  EXPECT_EQ(entry_->clap_version.revision, 2u);
  EXPECT_EQ(factory_->get_plugin_count(factory_), 1u);
  EXPECT_EQ(factory_->get_plugin_descriptor(factory_, 1), nullptr);
  const PluginDescriptor* d = factory_->get_plugin_descriptor(factory_, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "com.quellmark.brackmoor");
  EXPECT_STREQ(d->name, "Brackmoor");
  EXPECT_STREQ(d->vendor, "Quellmark");
  EXPECT_STREQ(d->version, "0.1.2");
  EXPECT_STREQ(d->description, "Model ZL-58: a synthesizer module modelled from its circuit, one voice or up to ten");
  EXPECT_NE(std::string_view(d->url), "");
  EXPECT_STREQ(d->manual_url, d->url);
  EXPECT_STREQ(d->support_url, d->url);
  std::vector<std::string_view> features;
  for (const char* const* f = d->features; *f != nullptr; ++f) features.push_back(*f);
  EXPECT_EQ(features, (std::vector<std::string_view>{"instrument", "synthesizer", "mono", "stereo"}));
  EXPECT_EQ(factory_->create_plugin(factory_, &host_.host, "COM.QUELLMARK.BRACKMOOR"), nullptr);
}

TEST_F(ClapHostTest, WholeLifecycle) {
  const Plugin* plugin = create();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->init(plugin));

  // What a host reads before activating.
  const auto& configs = ext<PluginAudioPortsConfig>(plugin, kExtAudioPortsConfig);
  ASSERT_EQ(configs.count(plugin), 2u);
  AudioPortsConfig config;
  ASSERT_TRUE(configs.get(plugin, 0, &config));
  EXPECT_STREQ(config.name, "Stereo");
  ASSERT_TRUE(configs.get(plugin, 1, &config));
  EXPECT_STREQ(config.name, "Mono");
  const auto& ports = ext<PluginAudioPorts>(plugin, kExtAudioPorts);
  AudioPortInfo port;
  ASSERT_TRUE(ports.get(plugin, 0, true, &port));
  EXPECT_STREQ(port.name, "EXT #1");
  ASSERT_TRUE(ports.get(plugin, 0, false, &port));
  EXPECT_STREQ(port.name, "Output");
  EXPECT_EQ(port.channel_count, 2u);
  NotePortInfo note_port;
  ASSERT_TRUE(ext<PluginNotePorts>(plugin, kExtNotePorts).get(plugin, 0, true, &note_port));
  EXPECT_STREQ(note_port.name, "Note Input");
  VoiceInfo voices;
  EXPECT_FALSE(ext<PluginVoiceInfo>(plugin, kExtVoiceInfo).get(plugin, &voices));
  ext<PluginParams>(plugin, kExtParams);
  ext<PluginRender>(plugin, kExtRender);

  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  EXPECT_EQ(ext<PluginLatency>(plugin, kExtLatency).get(plugin), 0u);
  ASSERT_TRUE(plugin->start_processing(plugin));

  AudioPorts ext_in({2}, 256, 0.25f), out({2}, 256, 9.0f);
  InputList silence;
  OutputList host_out;
  const Process quiet = host::make_process(256, ext_in, out, silence, &host_out);
  const std::int32_t status = plugin->process(plugin, &quiet);
  EXPECT_TRUE(status == kProcessContinue || status == kProcessContinueIfNotQuiet) << status;
  for (std::size_t c = 0; c < 2; ++c) {
    for (float sample : out.samples(0, c)) ASSERT_EQ(sample, 0.0f);
  }

  InputList notes;
  notes.note(kEventNoteOn, 0, 0, 60, 0.8);
  notes.midi(10, 0x91, 64, 100);
  notes.midi(20, 0xE0, 0, 64);
  notes.transport(128);
  notes.note(kEventNoteOff, 200, 0, 60, 0.0);
  notes.midi(250, 0x81, 64, 0);
  const Process played = host::make_process(256, ext_in, out, notes, &host_out);
  EXPECT_NE(plugin->process(plugin, &played), kProcessError);
  plugin->stop_processing(plugin);

  MemoryOStream saved(1000);
  ASSERT_TRUE(ext<PluginState>(plugin, kExtState).save(plugin, &saved.stream));
  const Plugin* second = create();
  ASSERT_TRUE(second->init(second));
  MemoryIStream in(saved.bytes, 777);
  ASSERT_TRUE(ext<PluginState>(second, kExtState).load(second, &in.stream));
  MemoryOStream again;
  ASSERT_TRUE(ext<PluginState>(second, kExtState).save(second, &again.stream));
  EXPECT_EQ(again.bytes, saved.bytes);
  second->destroy(second);

  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

}  // namespace
