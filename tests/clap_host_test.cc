// Loads the built plug-in file the way a CLAP host does (dlopen, the exported
// entry record, the factory) and takes an instance through its whole life.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "platform/window/x11_testing.h"
#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/clap/test_host.h"
#include "pitch.h"

namespace {

using namespace plugin_framework::clap;
namespace host = plugin_framework::clap::testing;
using host::AudioPorts;
using host::InputList;
using host::MemoryIStream;
using host::MemoryOStream;
using host::OutputList;
using host::TestHost;

// Each test loads the library, initialises its entry and fetches the factory anew. Plugins made in
// a test must be destroyed before it ends, because TearDown unloads the code their function
// pointers lead to.
class ClapHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the symbols at load time, so a missing function fails here with a message
    // and not at its first call. RTLD_LOCAL keeps the plug-in's symbols out of the lookup for
    // libraries loaded later.
    library_ = dlopen(ZL58_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    // The symbol is the entry record itself, a piece of data, and not a function that returns it.
    entry_ = static_cast<const PluginEntry*>(dlsym(library_, "clap_entry"));
    ASSERT_NE(entry_, nullptr);
    ASSERT_TRUE(version_is_compatible(entry_->clap_version));
    // CLAP requires a successful init before the entry is asked for a factory.
    ASSERT_TRUE(entry_->init(ZL58_CLAP_PATH));
    factory_ = static_cast<const PluginFactory*>(entry_->get_factory(PLUGIN_FACTORY_ID));
    ASSERT_NE(factory_, nullptr);
    host_.offer_standard();
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, so either pointer may still be null.
    // deinit comes first, as its code lies in the library that dlclose releases.
    if (entry_ != nullptr) entry_->deinit();
    if (library_ != nullptr) dlclose(library_);
  }

  const Plugin* create() {
    // The new instance is not initialised yet: callers run init before asking for extensions, and
    // destroy it at the end.
    const Plugin* plugin = factory_->create_plugin(factory_, &host_.host, "com.quellmark.brackmoor");
    // ASSERT works only in functions returning void, so a null pointer is reported here and still
    // returned.
    EXPECT_NE(plugin, nullptr);
    return plugin;
  }
  template <typename T>
  static const T& ext(const Plugin* plugin, const char* id) {
    const void* found = plugin->get_extension(plugin, id);
    EXPECT_NE(found, nullptr) << id;
    // The extension comes as an untyped pointer, so T must be the struct that belongs to `id`;
    // nothing checks the pairing.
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
  // With a single plug-in, index 1 is already past the end and must give null.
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
  // The feature list carries no length; a null pointer ends it.
  for (const char* const* f = d->features; *f != nullptr; ++f) features.push_back(*f);
  EXPECT_EQ(features, (std::vector<std::string_view>{"instrument", "synthesizer", "mono", "stereo"}));
  // Ids are matched with regard to case, so the same id in capitals creates nothing.
  EXPECT_EQ(factory_->create_plugin(factory_, &host_.host, "COM.QUELLMARK.BRACKMOOR"), nullptr);
}

// Hosts keep automation and saved projects under these numbers: they must be
// the same in every build and release.
TEST_F(ClapHostTest, ParametersHaveFixedIdsInHostOrder) {
  const struct {
    const char* id;
    Id host_id;
  } table[] = {
      {"bypass", 0x5DCB1CADu},
      {"vco1_frequency", 0x5BE64BA3u},
      {"vco1_modulation", 0x5D938925u},
      {"vco1_source", 0x0D7AF34Eu},
      {"vco1_pulse_width", 0x04EC363Bu},
      {"vco1_fine", 0x1715849Bu},
      {"vco2_frequency", 0x5970A372u},
      {"vco2_modulation", 0x3449BB3Au},
      {"vco2_source", 0x20E277B1u},
      {"vco2_pulse_width", 0x384F765Au},
      {"vco2_fine", 0x01AE5CF4u},
      {"sync", 0x097ACF9Au},
      {"vcf_frequency", 0x438BD431u},
      {"vcf_resonance", 0x25B19F8Fu},
      {"vcf_modulation", 0x40439AABu},
      {"vcf_source", 0x58E61E08u},
      {"vcf_mode", 0x5C7D98E2u},
      {"vcf_bandpass", 0x41883DC7u},
      {"mixer_vco1", 0x734C33CCu},
      {"mixer_vco2", 0x764C3885u},
      {"mixer_ext", 0x7EE07182u},
      {"env1_attack", 0x1D0C89DCu},
      {"env1_decay", 0x4639BE66u},
      {"env1_sustain", 0x743D1589u},
      {"env2_attack", 0x2DAC1B3Fu},
      {"env2_decay", 0x539D0C6Fu},
      {"env2_sustain", 0x12D973C4u},
      {"lfo_rate", 0x7E9DD977u},
      {"vca", 0x252C226Du},
      {"midi_bend_range", 0x668F0628u},
      {"poly", 0x04D6A947u},
      {"voices", 0x6C3E443Eu},
      {"entropy", 0x0F30F812u},
      {"spread", 0x494A00CEu},
      {"lock", 0x6F0D7842u},
      {"level", 0x1B99E7DDu},
      {"unison", 0x3D98DD27u},
      {"double", 0x20EB0F08u},
      {"drive", 0x1FAEE677u},
      {"auto_gain", 0x16989D04u},
      {"placement", 0x353D7F80u},
      {"inner", 0x58DE6A27u},
      {"doubled", 0x3E094704u},
      {"note_priority", 0x1B0FCFAAu},
      {"retrigger", 0x69B6144Cu},
      {"quality", 0x1AD55026u},
      {"pressure_mod", 0x60B4F685u},
      {"pressure_filter", 0x454154A1u},
      {"timbre_mod", 0x69E0EF1Fu},
      {"timbre_filter", 0x43E92583u},
  };
  const Plugin* plugin = create();
  ASSERT_TRUE(plugin->init(plugin));
  const auto& params = ext<PluginParams>(plugin, EXT_PARAMS);
  // Checked before the loop, so an added or removed parameter stops the test here instead of
  // shifting the rows.
  ASSERT_EQ(params.count(plugin), std::size(table));
  for (std::uint32_t i = 0; i < std::size(table); ++i) {
    ParamInfo info;
    ASSERT_TRUE(params.get_info(plugin, i, &info));
    // Row i is compared with parameter index i, so the test fixes the order as well as the
    // numbers.
    EXPECT_EQ(info.id, table[i].host_id) << table[i].id;
    // The bypass flag must be on the first parameter and on no other.
    EXPECT_EQ((info.flags & PARAM_IS_BYPASS) != 0, i == 0) << table[i].id;
  }
  plugin->destroy(plugin);
}

TEST_F(ClapHostTest, WholeLifecycle) {
  const Plugin* plugin = create();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->init(plugin));

  // What a host reads before activating.
  const auto& configs = ext<PluginAudioPortsConfig>(plugin, EXT_AUDIO_PORTS_CONFIG);
  ASSERT_EQ(configs.count(plugin), 2u);
  AudioPortsConfig config;
  ASSERT_TRUE(configs.get(plugin, 0, &config));
  EXPECT_STREQ(config.name, "Stereo");
  ASSERT_TRUE(configs.get(plugin, 1, &config));
  EXPECT_STREQ(config.name, "Mono");
  const auto& ports = ext<PluginAudioPorts>(plugin, EXT_AUDIO_PORTS);
  AudioPortInfo port;
  // The flag after the index chooses the side: true asks for an input port, false for an output
  // port.
  ASSERT_TRUE(ports.get(plugin, 0, true, &port));
  EXPECT_STREQ(port.name, "EXT #1");
  ASSERT_TRUE(ports.get(plugin, 0, false, &port));
  EXPECT_STREQ(port.name, "Output");
  EXPECT_EQ(port.channel_count, 2u);
  NotePortInfo note_port;
  ASSERT_TRUE(ext<PluginNotePorts>(plugin, EXT_NOTE_PORTS).get(plugin, 0, true, &note_port));
  EXPECT_STREQ(note_port.name, "Note Input");
  VoiceInfo voices;
  // The extension exists, yet get() reports no voice information for this instance, which is fresh
  // and not active.
  EXPECT_FALSE(ext<PluginVoiceInfo>(plugin, EXT_VOICE_INFO).get(plugin, &voices));
  // The results are dropped: these two calls only check, inside ext, that the extensions are
  // offered.
  ext<PluginParams>(plugin, EXT_PARAMS);
  ext<PluginRender>(plugin, EXT_RENDER);

  // Allows blocks of 1 to 256 frames; those below use the full 256. The latency is read only after
  // this, since CLAP ties it to an active plug-in.
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  // The voice model's resampling delay.
  EXPECT_GT(ext<PluginLatency>(plugin, EXT_LATENCY).get(plugin), 0u);
  ASSERT_TRUE(plugin->start_processing(plugin));

  // The output starts at 9.0, so a block the plug-in left unwritten would fail the check for
  // zeros. The external input carries 0.25, which must not be heard while no note plays.
  AudioPorts ext_in({2}, 256, 0.25f), out({2}, 256, 9.0f);
  InputList silence;
  OutputList host_out;
  const Process quiet = host::make_process(256, ext_in, out, silence, &host_out);
  const std::int32_t status = plugin->process(plugin, &quiet);
  EXPECT_TRUE(status == PROCESS_CONTINUE || status == PROCESS_CONTINUE_IF_NOT_QUIET) << status;
  for (std::size_t c = 0; c < 2; ++c) {
    for (float sample : out.samples(0, c)) ASSERT_EQ(sample, 0.0f);
  }

  // The host ids of these two parameters, as in the table of the test above.
  const Id quality = 0x1AD55026u, level = 0x1B99E7DDu;
  InputList notes;
  notes.param(0, quality, 2.0);  // ULTRA
  notes.param(0, level, 0.25);
  // Event times must not go backwards within a block; these run 0, 0, 0, 10, 20, 128, 200, 250.
  // Key 60 is played through CLAP note events and key 64 through raw MIDI, so both ways in are
  // used together.
  notes.note(EVENT_NOTE_ON, 0, 0, 60, 0.8);
  notes.midi(10, 0x91, 64, 100);
  // Data bytes 0 and 64 make 64 * 128 = 8192, the centre of the pitch bend range, so the pitch is
  // not moved.
  notes.midi(20, 0xE0, 0, 64);
  notes.transport(128);
  notes.note(EVENT_NOTE_OFF, 200, 0, 60, 0.0);
  notes.midi(250, 0x81, 64, 0);
  const Process played = host::make_process(256, ext_in, out, notes, &host_out);
  EXPECT_NE(plugin->process(plugin, &played), PROCESS_ERROR);
  plugin->stop_processing(plugin);

  MemoryOStream saved(1000);
  // Saved after processing stopped but while the instance is still active, so it has to include
  // the values that arrived as events in the block.
  ASSERT_TRUE(ext<PluginState>(plugin, EXT_STATE).save(plugin, &saved.stream));
  // The second instance is never activated: loading, saving and reading parameters must work
  // without it.
  const Plugin* second = create();
  ASSERT_TRUE(second->init(second));
  MemoryIStream in(saved.bytes, 777);
  ASSERT_TRUE(ext<PluginState>(second, EXT_STATE).load(second, &in.stream));
  MemoryOStream again;
  ASSERT_TRUE(ext<PluginState>(second, EXT_STATE).save(second, &again.stream));
  // Saving, loading and saving again must give the same bytes, so nothing is lost or rewritten on
  // the way.
  EXPECT_EQ(again.bytes, saved.bytes);
  const auto& params = ext<PluginParams>(second, EXT_PARAMS);
  double value = 0;
  ASSERT_TRUE(params.get_value(second, quality, &value));
  EXPECT_EQ(value, 2.0);
  ASSERT_TRUE(params.get_value(second, level, &value));
  EXPECT_EQ(value, 0.25);
  char text[64];
  ASSERT_TRUE(params.value_to_text(second, level, value, text, sizeof text));
  EXPECT_STREQ(text, "-19.5 dB");
  // The first instance is still active here; the two are independent.
  second->destroy(second);

  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

// A state load with another seed rebuilds every voice under the instance's
// lock, for about half a second. The host's audio thread goes on meanwhile:
// its blocks are silent while the load holds the lock, and the instrument
// plays again after it. The longest block is reported, not held to a time.
// Loads go on until a whole block ran inside one: on a starved machine the
// audio thread may not be scheduled during the first few.
TEST_F(ClapHostTest, StateLoadsWithNewSeedsNeverHoldUpTheAudioThread) {
  const Plugin* plugin = create();
  ASSERT_TRUE(plugin->init(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  ASSERT_TRUE(plugin->start_processing(plugin));
  const auto& state = ext<PluginState>(plugin, EXT_STATE);
  MemoryOStream saved;
  ASSERT_TRUE(state.save(plugin, &saved.stream));
  // The seed's last digit changed: the same length, another seed.
  const std::string_view key = "\"seed\":\"";
  const std::size_t seed_at = saved.bytes.find(key);
  ASSERT_NE(seed_at, std::string::npos);
  // Finds the quote that closes the seed and steps back by one. In "seed":"123" the value starts
  // at offset 8 and the closing quote is at 11, so the digit changed is the 3 at offset 10.
  const std::size_t last_digit = saved.bytes.find('"', seed_at + key.size()) - 1;

  std::atomic<bool> stop{false}, loading{false}, play{false}, sounding{false};
  std::atomic<int> blocks_in_load{0}, silent_in_load{0};
  std::atomic<double> longest_ms{0.0};
  // Stands for the host's audio thread. It owns its buffers and event lists and shares only the
  // atomics and the plug-in with the test.
  std::thread audio([&] {
    AudioPorts ext_in({2}, 256, 0.0f), out({2}, 256);
    InputList none, note_on;
    note_on.note(EVENT_NOTE_ON, 0, 0, 60, 0.8);
    while (!stop.load()) {
      // Read before the block and again after it. A block counts as inside a load only if both
      // reads are true, and as outside only if both are false; one that meets a load's edge is
      // usually left out.
      const bool during = loading.load();
      // exchange clears the request as it reads it, so the note-on goes into a single block.
      const Process block = host::make_process(256, ext_in, out, play.exchange(false) ? note_on : none, nullptr);
      const auto start = std::chrono::steady_clock::now();
      plugin->process(plugin, &block);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // Reading and then storing is enough, as no other thread writes this value.
      longest_ms.store(std::max(longest_ms.load(), ms));
      float peak = 0.0f;
      for (std::size_t c = 0; c < 2; ++c) {
        for (const float sample : out.samples(0, c)) peak = std::max(peak, std::fabs(sample));
      }
      if (during && loading.load()) {
        ++blocks_in_load;
        if (peak == 0.0f) ++silent_in_load;
      } else if (!during && !loading.load() && peak > 1e-3f) {
        sounding.store(true);
      }
    }
  });

  const auto loads_until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // At least three loads, then more until a block was counted inside one or the 60 seconds are
  // over.
  for (int k = 1; k <= 3 || (blocks_in_load.load() == 0 && std::chrono::steady_clock::now() < loads_until); ++k) {
    std::string bytes = saved.bytes;
    // Each round starts again from the saved bytes. A last digit of 7 becomes 8 for k = 1 and 0
    // for k = 3, so a load brings another seed than the one before it.
    bytes[last_digit] = static_cast<char>('0' + (bytes[last_digit] - '0' + k) % 10);
    MemoryIStream in(bytes);
    loading.store(true);
    // Not an ASSERT: leaving the test here would destroy a thread that is still joinable, which
    // ends the program.
    EXPECT_TRUE(state.load(plugin, &in.stream)) << k;
    loading.store(false);
  }
  const int in_load = blocks_in_load.load(), silent = silent_in_load.load();
  // Asked for only after the last load, and no note was sent before, so what sounds now comes from
  // this note.
  play.store(true);
  (void)base::testing::wait_until(std::chrono::seconds(30), [&] { return sounding.load(); });
  stop.store(true);
  // The thread must be out of process() before the plug-in is stopped and destroyed below.
  audio.join();
  std::printf("blocks during the loads: %d (%d silent); longest block: %.2f ms\n", in_load, silent,
              longest_ms.load());
  EXPECT_GT(silent, 0) << "no block ran while a load held the instance";
  EXPECT_TRUE(sounding.load()) << "a note after the loads sounds";
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

// A held note sounds at its pitch: an octave up doubles the crossings.
TEST_F(ClapHostTest, AHeldNoteSoundsAtItsPitch) {
  const Plugin* plugin = create();
  ASSERT_TRUE(plugin->init(plugin));
  const auto& params = ext<PluginParams>(plugin, EXT_PARAMS);
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  ASSERT_TRUE(plugin->start_processing(plugin));

  AudioPorts ext_in({2}, 256, 0.0f), out({2}, 256, 0.0f);
  OutputList host_out;
  // Plays `events` in the first block, then `frames` more; gives the left
  // channel of those.
  const auto play = [&](InputList& events, std::size_t frames) {
    std::vector<float> left;
    const Process first = host::make_process(256, ext_in, out, events, &host_out);
    EXPECT_NE(plugin->process(plugin, &first), PROCESS_ERROR);
    const InputList quiet;
    // Adds whole blocks, so the result can be longer than asked: 4800 frames become 19 blocks or
    // 4864 frames, while 19200 are exactly 75 blocks.
    while (left.size() < frames) {
      const Process block = host::make_process(256, ext_in, out, quiet, &host_out);
      EXPECT_NE(plugin->process(plugin, &block), PROCESS_ERROR);
      left.insert(left.end(), out.samples(0, 0).begin(), out.samples(0, 0).end());
    }
    return left;
  };
  InputList none, low;
  for (const pitch::Setting& setting : pitch::PLAIN_SOUND) {
    ParamInfo info;
    // The settings name parameters by index, but events need the host id, which is looked up here.
    ASSERT_TRUE(params.get_info(plugin, setting.index, &info));
    low.param(0, info.id, setting.normalized);
  }
  // Follows the settings in the same list, so the note starts with them in place.
  low.note(EVENT_NOTE_ON, 0, 0, 48, 0.8);
  // The result is dropped: about 0.1 s passes for the start of the note before measuring begins.
  play(low, 4800);
  const std::vector<float> c3 = play(none, 19200);
  InputList high;
  // The old key is released before the new one is pressed, so only key 60 is held while the second
  // stretch is measured.
  high.note(EVENT_NOTE_OFF, 0, 0, 48, 0.0);
  high.note(EVENT_NOTE_ON, 0, 0, 60, 0.8);
  play(high, 4800);
  const std::vector<float> c4 = play(none, 19200);

  const std::size_t below = pitch::upward_crossings(c3), above = pitch::upward_crossings(c4);
  // Rules out silence and a division by zero, and keeps the ratio fine enough. At standard tuning
  // key 48 is about 130.8 Hz, some 52 crossings in 0.4 s; one crossing more for the upper note
  // moves the ratio by about 0.02, within the tolerance of 0.05.
  ASSERT_GT(below, 50u);
  EXPECT_NEAR(static_cast<double>(above) / static_cast<double>(below), 2.0, 0.05) << below << " and " << above;
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

// The editor as a host shows it: embedded in an X11 window of the host's at
// the host's scale, closed by destroy.
TEST_F(ClapHostTest, TheEditorOpensInTheHostsWindowAndClosesOnDestroy) {
  const base::TempDir shared;
  // Set before the plug-in is created, so that a settings file from elsewhere cannot change the
  // editor's size.
  setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  auto display = platform::window::testing::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = platform::window::testing::make_window(c, 0, 0, 400, 300);

  const Plugin* plugin = create();
  ASSERT_TRUE(plugin->init(plugin));
  const auto& gui = ext<PluginGui>(plugin, EXT_GUI);
  EXPECT_TRUE(gui.is_api_supported(plugin, WINDOW_API_X11, false));
  // The last argument asks for a floating window; only embedding is supported.
  EXPECT_FALSE(gui.is_api_supported(plugin, WINDOW_API_X11, true));
  EXPECT_FALSE(gui.is_api_supported(plugin, WINDOW_API_WIN32, false));
  // The refused call must leave nothing behind that blocks the embedded editor created next.
  EXPECT_FALSE(gui.create(plugin, WINDOW_API_X11, true));
  ASSERT_TRUE(gui.create(plugin, WINDOW_API_X11, false));
  // Comes before get_size, so that the size read below already includes the doubling.
  EXPECT_TRUE(gui.set_scale(plugin, 2.0));
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(gui.get_size(plugin, &width, &height));
  EXPECT_GE(width, 1200u);  // at least 600 logical pixels, doubled
  EXPECT_EQ(width % 2, 0u);
  EXPECT_GT(height, 0u);

  Window window{};
  // `api` tells the plug-in which member of the window record is filled in, here x11.
  window.api = WINDOW_API_X11;
  window.x11 = parent;
  ASSERT_TRUE(gui.set_parent(plugin, &window));
  EXPECT_FALSE(gui.set_scale(plugin, 1.0));  // not while the window is open
  const auto children = [&] { return platform::window::testing::children(c, parent); };
  const auto opened = children();
  ASSERT_EQ(opened.size(), 1u);
  const auto geometry =
      platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, opened[0]).sequence);
  ASSERT_TRUE(geometry);
  // The window must really have the size that get_size told the host to make room for.
  EXPECT_EQ(geometry->width, width);
  EXPECT_EQ(geometry->height, height);

  gui.destroy(plugin);
  // Asked right after destroy returns, so the child window must be gone by then, while the parent
  // stays with the test.
  EXPECT_TRUE(children().empty());
  plugin->destroy(plugin);
  // The environment belongs to the whole process, so the variable would otherwise reach later
  // tests and name a removed folder.
  unsetenv("QUELLMARK_SHARED");
}

}  // namespace
