/*
 * Drives a wrapper through the C function tables a CLAP host would use and checks what reaches the
 * plug-in behind it and what comes back to the host. Most tests build a Fixture, which joins a
 * recording test host, a fake plug-in and the wrapper, then call init, activate, start_processing
 * and process in the order a host must keep. Events and audio go in through test lists and
 * buffers; the assertions read the fake's log and calls, the output buffers and the host's
 * counters. Two tests build the wrapper by hand, to use a throwing plug-in or a host that offers
 * little more than a log.
 */
#include "plugin_framework/clap/wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "plugin_framework/core/clap/state_stream.h"
#include "plugin_framework/core/clap/test_host.h"
#include "plugin_framework/fake_plugin.h"
#include "plugin_framework/float_mode.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/notice.h"
#include "plugin_framework/param_id.h"
#include "plugin_framework/throwing_plugin.h"

namespace plugin_framework::clap {
namespace {

using testing::AudioPorts;
using testing::InputList;
using testing::MemoryIStream;
using testing::MemoryOStream;
using testing::OutputList;
using testing::TestHost;

using plugin_framework::testing::FakePlugin;
using plugin_framework::testing::HeldInitialize;
using plugin_framework::testing::ThrowingPlugin;
using plugin_framework::testing::FAKE_INFO;

const PluginDescriptor DESCRIPTOR{VERSION, "org.example.fake", "Fake", "", "", "", "", "", "", nullptr};

// Owns one instance from construction to destroy. The wrapper is held by a raw pointer because the
// clap object's destroy deletes it; a delete here as well would free it twice. The host is a
// member, so it is still alive while the destructor's body runs destroy.
struct Fixture {
  explicit Fixture(bool standard_extensions = true) {
    // Extensions have to be offered before init, since that is when the wrapper asks for them.
    if (standard_extensions) host.offer_standard();
    auto owned = std::make_unique<FakePlugin>();
    // Taken before the move empties the unique_ptr. The wrapper owns the plug-in from then on, so
    // this pointer is good until destroy.
    plugin = owned.get();
    wrapper = new Wrapper(FAKE_INFO, DESCRIPTOR, host.host, std::move(owned));
    clap = wrapper->clap_plugin();
  }
  ~Fixture() { clap->destroy(clap); }

  // The cast is unchecked: T must be the table type that belongs to the id. EXPECT is used since
  // ASSERT cannot leave a function that returns a value.
  template <typename T>
  const T& ext(const char* id) const {
    const void* found = clap->get_extension(clap, id);
    EXPECT_NE(found, nullptr) << id;
    return *static_cast<const T*>(found);
  }
  // Stops at the first step that fails, so a refused activate is not followed by start_processing.
  // Tests that need an inactive instance call init alone.
  bool start(double rate = 48000.0, std::uint32_t max = 512) {
    return clap->init(clap) && clap->activate(clap, rate, 1, max) && clap->start_processing(clap);
  }

  TestHost host;
  FakePlugin* plugin;
  Wrapper* wrapper;
  const clap::Plugin* clap;
};

TEST(ClapWrapperTest, InitAsksForTheHostExtensionsInOrder) {
  for (bool occlusion_unreliable : {false, true}) {
    Fixture f;
    // The address alone matters: the wrapper keeps a bool for this extension, not a pointer to a
    // table.
    static const int marker = 0;
    if (occlusion_unreliable) f.host.offered[EXT_OCCLUSION_UNRELIABLE] = &marker;
    ASSERT_TRUE(f.clap->init(f.clap));
    // The first id is spelled out instead of taken from the constant, so a changed constant fails
    // here.
    EXPECT_EQ(f.host.asked, (std::vector<std::string>{"com.quellmark.native-window-occlusion-unreliable/1",
                                                      "clap.gui", "clap.latency", "clap.params",
                                                      "clap.voice-info", "clap.thread-check", "clap.log"}));
    const HostExtensions& kept = f.wrapper->host_extensions();
    EXPECT_EQ(kept.gui, &f.host.gui);
    EXPECT_EQ(kept.params, &f.host.params);
    EXPECT_EQ(kept.thread_check, &f.host.thread_check);
    GuiContext& gui = f.wrapper->gui_context();
    EXPECT_EQ(gui.native_window_occlusion_reliable(), !occlusion_unreliable);
    EXPECT_FALSE(gui.resize_response_will_follow());
    EXPECT_FALSE(gui.request_resize());  // no editor view yet
    EXPECT_EQ(gui.plugin_api(), PluginApi::clap);
  }
  // With nothing offered, the host extension pointers stay null, and starting must still work.
  // Without the occlusion extension, reports count as reliable.
  Fixture bare(false);  // a host that offers nothing
  EXPECT_TRUE(bare.start());
  EXPECT_TRUE(bare.wrapper->gui_context().native_window_occlusion_reliable());
}

TEST(ClapWrapperTest, LifecycleCallsThePluginInOrderAndReportsLatency) {
  Fixture f;
  ASSERT_TRUE(f.start(44100.0, 256));
  EXPECT_EQ(f.plugin->config.sample_rate, 44100.0);
  EXPECT_EQ(f.plugin->config.max_buffer_size, 256u);
  EXPECT_EQ(f.plugin->layout, "Stereo");
  EXPECT_EQ(f.host.latency_changes, 1);
  EXPECT_EQ(f.ext<PluginLatency>(EXT_LATENCY).get(f.clap), 64u);
  // The refusal comes before the plug-in is asked: the log below holds a single initialize.
  EXPECT_FALSE(f.clap->activate(f.clap, 44100.0, 1, 256)) << "already active";
  f.clap->reset(f.clap);
  f.clap->stop_processing(f.clap);
  f.clap->deactivate(f.clap);
  // The first reset belongs to the start, the second to the host's own reset call. Stopping the
  // processing leaves no entry.
  EXPECT_EQ(f.plugin->log, (std::vector<std::string>{"initialize", "reset", "reset", "deactivate"}));
  InputList in;
  AudioPorts none({}, 0), out({2}, 8);
  const Process process = testing::make_process(8, none, out, in, nullptr);
  // The block is refused by the wrapper itself, so the fake records no call for it.
  EXPECT_EQ(f.clap->process(f.clap, &process), PROCESS_ERROR) << "not active";
  EXPECT_TRUE(f.plugin->calls.empty());
}

// A rate no plug-in can run at is refused before the plug-in is asked, with
// a log line saying why.
TEST(ClapWrapperTest, ARateThatIsNoPositiveFiniteNumberIsRefusedWithALogLine) {
  std::ostringstream log;
  const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  // The bare message without time or level, so the text can be compared whole.
  sink->set_pattern("%v");
  logger().sinks().push_back(sink);
  // NaN compares false with everything, so a plain test for rate <= 0 would let it pass; HUGE_VAL
  // is infinity, which is positive but not finite.
  for (const double rate : {std::nan(""), HUGE_VAL, 0.0, -48000.0}) {
    Fixture f;
    log.str("");
    EXPECT_FALSE(f.start(rate)) << rate;
    EXPECT_TRUE(f.plugin->log.empty()) << rate;
    EXPECT_EQ(log.str(), fmt::format("Fake did not start: the host asked for a sample rate of {} Hz, which is no "
                                     "positive finite number.\n",
                                     rate));
  }
  // The logger is shared by the whole process and the sink refers to the local stream, so leaving
  // it in place would make later log lines write to a destroyed object.
  std::erase(logger().sinks(), sink);
}

TEST(ClapWrapperTest, ProcessAppliesParametersFirstAndSplitsOnlyAtTransportChanges) {
  Fixture f;
  ASSERT_TRUE(f.start());
  const Id gain = param_hash("gain");
  InputList in;
  in.note(EVENT_NOTE_ON, 0, 0, 60, 1.0);
  in.param(5, gain, 0.5);  // applied before the first part, though it lies at frame 5
  // Status 0x91 is a note-on for channel 1, counted from 0, and velocity 127 becomes 1.0. It must
  // arrive in the same form as a CLAP note event.
  in.midi(10, 0x91, 62, 127);
  // The one event here that splits the block: frames 0 to 19 make the first part and 20 to 63 the
  // second, 44 frames long.
  in.transport(20);
  in.note(EVENT_NOTE_OFF, 30, 0, 60, 0.0);
  in.param(40, gain, 0.75);
  in.note(EVENT_NOTE_CHOKE, 63, 1, 62, 0.0);
  AudioPorts aux({2}, 64, 1.0f), out({2}, 64);
  const Process process = testing::make_process(64, aux, out, in, nullptr);
  EXPECT_EQ(f.clap->process(f.clap, &process), PROCESS_CONTINUE);  // the second part's keep-alive

  ASSERT_EQ(f.plugin->calls.size(), 2u);
  const auto& first = f.plugin->calls[0];
  const auto& second = f.plugin->calls[1];
  EXPECT_EQ(first.frames, 20u);
  EXPECT_EQ(second.frames, 44u);
  // Gain runs from -1 to 1, so normalized n means 2n - 1: 0.5 gives 0.0 for the first part and
  // 0.75 gives 0.5 for the second. The change at frame 40 is likewise in force from its part's
  // start.
  EXPECT_EQ(first.gain_at_start, 0.0f);  // normalized 0.5 of -1..1
  EXPECT_EQ(second.gain_at_start, 0.5f);
  EXPECT_EQ(first.events, (std::vector<NoteEvent>{{NoteEventKind::note_on, 0, 0, 60, 1.0f},
                                                  {NoteEventKind::note_on, 10, 1, 62, 1.0f}}));
  // Event times count from the start of the part: 30 - 20 = 10 and 63 - 20 = 43.
  EXPECT_EQ(second.events, (std::vector<NoteEvent>{{NoteEventKind::note_off, 10, 0, 60, 0.0f},
                                                   {NoteEventKind::choke, 43, 1, 62, 0.0f}}));
  for (const auto& call : f.plugin->calls) {
    EXPECT_EQ(call.channels, 2u);
    EXPECT_EQ(call.aux_channels, 2u);
    EXPECT_TRUE(call.flush_to_zero);
    EXPECT_EQ(call.mode, ProcessMode::realtime);
  }
  // One value across all 64 frames, though the gain differs between the parts, shows that the
  // second part's output lands at frames 20 to 63 of the host's buffer.
  EXPECT_EQ(out.samples(0, 1), std::vector<float>(64, 0.5f));
  // The mode is on inside the plug-in's calls and must be off again on the host's thread
  // afterwards.
  EXPECT_FALSE(ScopedFlushToZero::active());

  ASSERT_TRUE(f.ext<PluginRender>(EXT_RENDER).set(f.clap, RENDER_OFFLINE));
  // An unknown mode is refused and leaves the earlier one in force, as the offline mode of the
  // next block shows.
  EXPECT_FALSE(f.ext<PluginRender>(EXT_RENDER).set(f.clap, 7));
  EXPECT_FALSE(f.ext<PluginRender>(EXT_RENDER).has_hard_realtime_requirement(f.clap));
  InputList empty;
  AudioPorts none({}, 0), mono_out({1}, 0);
  // A block of no frames still reaches the plug-in. This one has no input ports either, so the
  // auxiliary input is seen with 0 channels.
  const Process zero = testing::make_process(0, none, mono_out, empty, nullptr);
  EXPECT_EQ(f.clap->process(f.clap, &zero), PROCESS_CONTINUE_IF_NOT_QUIET);
  EXPECT_EQ(f.plugin->calls.back().frames, 0u);
  EXPECT_EQ(f.plugin->calls.back().aux_channels, 0u) << "a host without EXT #1";
  EXPECT_EQ(f.plugin->calls.back().mode, ProcessMode::offline);
}

TEST(ClapWrapperTest, LearnedControllerSetsTheParameterAndIsReportedOnlyWhenTheHostListens) {
  for (bool listening : {true, false}) {
    Fixture f;
    ASSERT_TRUE(f.start());
    InputList in;
    in.midi(3, 0xB0, 20, 127);
    // Splits the block at frame 8, so the controller at frame 12 lies at frame 4 of the second
    // part. The report has to add the part's start back to give 12.
    in.transport(8);
    in.midi(12, 0xB0, 20, 0);
    AudioPorts none({}, 0), out({2}, 16);
    OutputList host_out;
    // A null output list stands for a host that does not listen. The parameters must change all
    // the same.
    const Process process = testing::make_process(16, none, out, in, listening ? &host_out : nullptr);
    f.clap->process(f.clap, &process);
    // The last controller value, 0, leaves both parameters at their lower ends: -1 for gain and 2
    // for voices.
    EXPECT_EQ(f.plugin->fake->gain.value(), -1.0f);
    EXPECT_EQ(f.plugin->fake->voices.value(), 2);
    if (!listening) continue;
    const Id gain = param_hash("gain"), voices = param_hash("voices");
    // Two controller events, each setting two parameters. Voices runs from 2 to 10, so it is
    // reported as 0 to 8 steps above its minimum, while gain is reported normalized.
    ASSERT_EQ(host_out.pushed.size(), 4u);
    // Frames count from the start of the host's block; stepped values go in steps.
    const OutputList::Event expected[] = {{EVENT_PARAM_VALUE, 3, gain, 1.0}, {EVENT_PARAM_VALUE, 3, voices, 8.0},
                                          {EVENT_PARAM_VALUE, 12, gain, 0.0}, {EVENT_PARAM_VALUE, 12, voices, 0.0}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(host_out.pushed[i].time, expected[i].time) << i;
      EXPECT_EQ(host_out.pushed[i].param_id, expected[i].param_id) << i;
      EXPECT_EQ(host_out.pushed[i].value, expected[i].value) << i;
    }
  }
}

TEST(ClapWrapperTest, ChangesBeyondTheOwnChangesCapacityTakeEffectUnreported) {
  Fixture f;
  ASSERT_TRUE(f.start());
  InputList in;
  const std::size_t controllers = OwnChanges::DEFAULT_CAPACITY;  // two changes each
  // With N for the capacity, this makes 2N changes and the event after the loop two more, of which
  // N are reported. The modulo keeps the value within MIDI's 0 to 127. The last event lies at
  // frame N, so the capacity must stay below 512 for it to fall inside the block.
  for (std::size_t i = 0; i < controllers; ++i) in.midi(static_cast<std::uint32_t>(i), 0xB0, 20, i % 128);
  in.midi(static_cast<std::uint32_t>(controllers), 0xB0, 20, 127);
  AudioPorts none({}, 0), out({2}, 512);
  OutputList host_out;
  const Process process = testing::make_process(512, none, out, in, &host_out);
  f.clap->process(f.clap, &process);
  EXPECT_EQ(host_out.pushed.size(), OwnChanges::DEFAULT_CAPACITY);
  // The last controller comes long after the list is full, yet its value 127 still sets the gain
  // to the top of its range.
  EXPECT_EQ(f.plugin->fake->gain.value(), 1.0f);
}

TEST(ClapWrapperTest, ParameterExtensionShowsStableIdsHostScalesAndTexts) {
  Fixture f;
  const auto& params = f.ext<PluginParams>(EXT_PARAMS);
  ASSERT_EQ(params.count(f.clap), 5u);
  struct Row {
    const char* id;
    const char* name;
    std::uint32_t flags;
    double max, def;
  };
  const std::uint32_t a = PARAM_IS_AUTOMATABLE, s = PARAM_IS_STEPPED;
  // Defaults are on the host's scale. The gain's 0.25 becomes (0.25 + 1) / 2 = 0.625, and the
  // voices' 6 is six steps above the minimum of 2, which means 8 voices. The rows are in the order
  // in which the wrapper lists the parameters.
  const Row rows[] = {{"bypass", "Bypass", a | s | PARAM_IS_BYPASS, 1, 0},
                      {"gain", "Gain", a, 1, 0.625},
                      {"voices", "Voices", a | s, 8, 6},
                      {"sync", "Sync", a | s, 1, 0},
                      {"shape", "Shape", a | s | PARAM_IS_ENUM, 2, 1}};
  for (std::uint32_t i = 0; i < 5; ++i) {
    ParamInfo info;
    ASSERT_TRUE(params.get_info(f.clap, i, &info));
    // The id is a hash of the string id, not the index, so it does not depend on a parameter's
    // place in the list.
    EXPECT_EQ(info.id, param_hash(rows[i].id));
    EXPECT_EQ(f.wrapper->param_id(rows[i].id), info.id);
    EXPECT_STREQ(info.name, rows[i].name);
    EXPECT_STREQ(info.module, "");
    EXPECT_EQ(info.flags, rows[i].flags) << rows[i].id;
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, rows[i].max) << rows[i].id;
    EXPECT_EQ(info.default_value, rows[i].def) << rows[i].id;
  }
  ParamInfo info;
  EXPECT_FALSE(params.get_info(f.clap, 5, &info));

  const Id voices = param_hash("voices"), shape = param_hash("shape");
  double value = -1;
  ASSERT_TRUE(params.get_value(f.clap, voices, &value));
  EXPECT_EQ(value, 6.0);
  EXPECT_FALSE(params.get_value(f.clap, 12345, &value));
  char text[8];
  // One step above the minimum of 2 gives the text 3.
  ASSERT_TRUE(params.value_to_text(f.clap, voices, 1.0, text, sizeof text));
  EXPECT_STREQ(text, "3");
  // Three bytes leave room for two characters and the terminating zero.
  ASSERT_TRUE(params.value_to_text(f.clap, shape, 2.0, text, 3));
  EXPECT_STREQ(text, "SQ") << "cut to the host's buffer";
  ASSERT_TRUE(params.text_to_value(f.clap, shape, "square", &value));
  EXPECT_EQ(value, 2.0);
  EXPECT_FALSE(params.text_to_value(f.clap, shape, "triangle", &value));
}

TEST(ClapWrapperTest, FlushAppliesHostValuesAndReportsTheEditorsGestures) {
  Fixture f;
  // Initialized but not active: no block will come to carry the editor's changes, so the host has
  // to be asked for a flush.
  ASSERT_TRUE(f.clap->init(f.clap));
  const auto& params = f.ext<PluginParams>(EXT_PARAMS);
  GuiContext& gui = f.wrapper->gui_context();
  FakePlugin& plugin = *f.plugin;
  gui.begin_set_parameter(plugin.fake->voices);
  gui.set_parameter_normalized(plugin.fake->voices, 1.0f);
  gui.end_set_parameter(plugin.fake->voices);
  EXPECT_EQ(plugin.fake->voices.value(), 10) << "set at once";
  // One request for each of begin, value and end.
  EXPECT_EQ(f.host.flush_requests, 3);

  InputList in;
  in.param(0, param_hash("sync"), 1.0);
  // An unknown id is passed over and the rest of the flush goes on.
  in.param(0, 777, 1.0);  // no such parameter
  OutputList out;
  params.flush(f.clap, in.events(), out.events());
  EXPECT_TRUE(plugin.fake->sync.value());
  const Id voices = param_hash("voices");
  // Only the editor's three events go out, in the order they were made. The sync value came from
  // the host and is not sent back to it.
  ASSERT_EQ(out.pushed.size(), 3u);
  EXPECT_EQ(out.pushed[0].type, EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(out.pushed[1].type, EVENT_PARAM_VALUE);
  EXPECT_EQ(out.pushed[1].value, 8.0);
  EXPECT_EQ(out.pushed[2].type, EVENT_PARAM_GESTURE_END);
  for (const auto& event : out.pushed) EXPECT_EQ(event.param_id, voices);

  // While processing, the values go out with the next block instead.
  ASSERT_TRUE(f.clap->activate(f.clap, 48000, 1, 64) && f.clap->start_processing(f.clap));
  gui.set_parameter_normalized(plugin.fake->gain, 1.0f);
  // Still 3 from before: a block is due anyway, so no flush is asked for.
  EXPECT_EQ(f.host.flush_requests, 3);
  InputList none_in;
  AudioPorts none({}, 0), audio({2}, 4);
  OutputList block_out;
  const Process process = testing::make_process(4, none, audio, none_in, &block_out);
  f.clap->process(f.clap, &process);
  // A single event also shows that the flush emptied the queue, since the earlier gesture is not
  // sent twice.
  ASSERT_EQ(block_out.pushed.size(), 1u);
  EXPECT_EQ(block_out.pushed[0].value, 1.0);
}

TEST(ClapWrapperTest, StateRoundTripsThroughShortStreamsAndReinitializesAnActivePlugin) {
  Fixture saved;
  saved.plugin->fake->gain.set_value(-0.5f);
  saved.plugin->fake->shape.set_index(2);
  // Takes a few bytes at a time, so save has to go on writing until the whole state is out; the
  // reader below does the same to load.
  MemoryOStream stream(5);
  ASSERT_TRUE(saved.ext<PluginState>(EXT_STATE).save(saved.clap, &stream.stream));
  std::uint64_t length = 0;
  std::memcpy(&length, stream.bytes.data(), 8);
  // The stream is an 8-byte length followed by that many bytes of JSON; the length does not count
  // itself.
  EXPECT_EQ(length + 8, stream.bytes.size());
  EXPECT_NE(stream.bytes.find("\"version\":\"1.0.0\""), std::string::npos);

  Fixture restored;
  ASSERT_TRUE(restored.start());
  // Set after the start, so that the initialize inside load finds a latency other than the one
  // already reported.
  restored.plugin->latency = 100;
  restored.plugin->log.clear();
  MemoryIStream in(stream.bytes, 3);
  ASSERT_TRUE(restored.ext<PluginState>(EXT_STATE).load(restored.clap, &in.stream));
  EXPECT_EQ(restored.plugin->fake->gain.value(), -0.5f);
  EXPECT_EQ(restored.plugin->fake->shape.index(), 2u);
  // The saved instance left sync at its default, off, so the value can only come from the filter.
  EXPECT_TRUE(restored.plugin->fake->sync.value()) << "filter_state ran first";
  EXPECT_EQ(restored.plugin->fake->applied, saved.plugin->fake->fields);
  EXPECT_EQ(restored.plugin->log, (std::vector<std::string>{"filter_state", "initialize", "reset"}));
  EXPECT_EQ(restored.host.rescans, (std::vector<std::uint32_t>{PARAM_RESCAN_VALUES}));
  // While the plug-in is active, the new latency is not simply announced: the host is asked to
  // restart it.
  EXPECT_EQ(restored.host.restarts, 1) << "a new latency needs a restart while active";
}

TEST(ClapWrapperTest, TheEditorReadsAndReplacesTheStateAndTheHostRescansOnItsMainThread) {
  Fixture f;
  ASSERT_TRUE(f.start());
  GuiContext& gui = f.wrapper->gui_context();
  f.plugin->fake->gain.set_value(-0.5f);
  nlohmann::json state = gui.get_state();
  EXPECT_EQ(state["version"], "1.0.0");
  // The document holds the plain value under its type, not the normalized one, which would be 0.25
  // here.
  EXPECT_EQ(state["params"]["gain"]["f32"], -0.5);
  ASSERT_TRUE(state["fields"].contains("seed"));

  // The nested braces build a JSON object with the one key i32, not an array.
  state["params"]["shape"] = {{"i32", 2}};
  f.plugin->log.clear();
  gui.set_state(state);
  EXPECT_EQ(f.plugin->fake->shape.index(), 2u);
  EXPECT_TRUE(f.plugin->fake->sync.value()) << "filter_state ran first";
  EXPECT_EQ(f.plugin->log, (std::vector<std::string>{"filter_state", "initialize", "reset"}));
  // The new state is in force at once, but telling the host waits. The wrapper asks for a callback
  // and rescans in on_main_thread.
  EXPECT_TRUE(f.host.rescans.empty()) << "not on the editor's thread";
  EXPECT_EQ(f.host.callbacks, 1);
  f.clap->on_main_thread(f.clap);
  EXPECT_EQ(f.host.rescans, (std::vector<std::uint32_t>{PARAM_RESCAN_VALUES}));
  // The first callback used up the pending rescan, so a further one does nothing.
  f.clap->on_main_thread(f.clap);
  EXPECT_EQ(f.host.rescans.size(), 1u) << "one rescan a replacement";

  // A document that is not an object changes nothing and asks nothing.
  f.plugin->log.clear();
  gui.set_state(nlohmann::json::array({1, 2}));
  EXPECT_TRUE(f.plugin->log.empty());
  EXPECT_EQ(f.host.callbacks, 1);
}

// A state load holds the instance's lock while the plug-in prepares again
// (a new seed rebuilds every voice); the host's audio thread must not wait
// that out: its block is silent, takes the host's parameter changes and
// drops its notes, and the next block starts from a reset.
TEST(ClapWrapperTest, ABlockDuringAStateLoadIsSilentAndDoesNotWait) {
  Fixture saved;
  MemoryOStream stream;
  ASSERT_TRUE(saved.ext<PluginState>(EXT_STATE).save(saved.clap, &stream.stream));

  Fixture f;
  ASSERT_TRUE(f.start());
  // Keeps the load inside the plug-in's initialize, and so the instance's lock held, until release
  // is called.
  HeldInitialize held;
  f.plugin->held = &held;
  f.plugin->log.clear();
  bool loaded = false;
  std::thread loader([&] {
    MemoryIStream in(stream.bytes);
    loaded = f.ext<PluginState>(EXT_STATE).load(f.clap, &in.stream);
  });
  // The block must not start before this, or it might find the lock free and prove nothing.
  const bool entered = held.wait_entered();

  InputList events;
  events.note(EVENT_NOTE_ON, 0, 0, 60, 1.0);
  events.param(0, param_hash("gain"), 0.75);
  // The output starts at 9, so the zeros checked later must have been written by the wrapper.
  AudioPorts aux({2}, 64, 1.0f), out({2}, 64, 9.0f);
  const Process process = testing::make_process(64, aux, out, events, nullptr);
  // Run on its own thread with a time limit, so that a block which does wait fails the test
  // instead of hanging it.
  auto block = std::async(std::launch::async, [&] { return f.clap->process(f.clap, &process); });
  const bool returned = block.wait_for(HeldInitialize::LIMIT) == std::future_status::ready;
  // Release and join come before the assertions: a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the process. After the join, loaded can be read without a
  // race.
  held.release();
  loader.join();
  ASSERT_TRUE(entered);
  ASSERT_TRUE(returned) << "the block waited for the state load";
  EXPECT_EQ(block.get(), PROCESS_CONTINUE);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(out.samples(0, 0), std::vector<float>(64, 0.0f));
  EXPECT_EQ(out.samples(0, 1), std::vector<float>(64, 0.0f));
  EXPECT_TRUE(f.plugin->calls.empty());
  // Normalized 0.75 is 0.5. The loaded state carried 0.25, so the host's change was made on top of
  // it and not overwritten.
  EXPECT_EQ(f.plugin->fake->gain.value(), 0.5f) << "the host's change is taken";

  InputList none;
  const Process next = testing::make_process(64, aux, out, none, nullptr);
  f.clap->process(f.clap, &next);
  ASSERT_EQ(f.plugin->calls.size(), 1u);
  EXPECT_TRUE(f.plugin->calls[0].events.empty()) << "the note of the silent block is dropped";
  EXPECT_EQ(out.samples(0, 0), std::vector<float>(64, 0.5f));
  // The first three entries are the load's. The last reset is the one the missed block left for
  // the next block to carry out.
  EXPECT_EQ(f.plugin->log, (std::vector<std::string>{"filter_state", "initialize", "reset", "reset"}));

  // A reset from the audio thread while the lock is held waits for the
  // next block too.
  HeldInitialize again;
  f.plugin->held = &again;
  std::thread reloader([&] {
    MemoryIStream in(stream.bytes);
    f.ext<PluginState>(EXT_STATE).load(f.clap, &in.stream);
  });
  const bool reentered = again.wait_entered();
  auto reset = std::async(std::launch::async, [&] { f.clap->reset(f.clap); });
  const bool reset_returned = reset.wait_for(HeldInitialize::LIMIT) == std::future_status::ready;
  // Must precede the end of the test on any path, since both the thread and the future would
  // otherwise wait for the held initialize.
  again.release();
  reloader.join();
  ASSERT_TRUE(reentered);
  EXPECT_TRUE(reset_returned);
}

TEST(ClapWrapperTest, RefusedStatesChangeNothing) {
  std::string huge(8, '\0');
  // The length is little-endian, so a 1 in byte 6 stands for 2 to the power 48. Only two bytes
  // follow it.
  huge[6] = 1;  // 2^48 bytes announced
  std::string not_json = "\x05\0\0\0\0\0\0\0{\"par";
  not_json.resize(8 + 5);
  // Announces 0x40 = 64 bytes but carries 13. The size is passed explicitly because the text
  // contains zero bytes, at which a plain literal would end.
  const std::string truncated("\x40\0\0\0\0\0\0\0{\"params\":{}}", 8 + 13);
  for (const std::string& bytes : {huge + "{}", not_json, truncated}) {
    Fixture f;
    MemoryIStream in(bytes);
    EXPECT_FALSE(f.ext<PluginState>(EXT_STATE).load(f.clap, &in.stream));
    // Not even filter_state ran, so the refusal comes before the plug-in sees anything of the
    // state.
    EXPECT_TRUE(f.plugin->log.empty());
    EXPECT_EQ(f.plugin->fake->gain.value(), 0.25f);
  }
}

TEST(ClapWrapperTest, AudioLayoutsNotePortsAndVoiceInfo) {
  Fixture f;
  const auto& ports = f.ext<PluginAudioPorts>(EXT_AUDIO_PORTS);
  const auto& configs = f.ext<PluginAudioPortsConfig>(EXT_AUDIO_PORTS_CONFIG);
  ASSERT_EQ(configs.count(f.clap), 2u);
  for (std::uint32_t layout = 0; layout < 2; ++layout) {
    const std::uint32_t channels = layout == 0 ? 2 : 1;
    const char* type = layout == 0 ? "stereo" : "mono";
    AudioPortsConfig config;
    ASSERT_TRUE(configs.get(f.clap, layout, &config));
    EXPECT_EQ(config.id, layout);
    EXPECT_STREQ(config.name, layout == 0 ? "Stereo" : "Mono");
    EXPECT_EQ(config.input_port_count, 1u);
    EXPECT_EQ(config.output_port_count, 1u);
    // The one input port is auxiliary, so it counts as a port but not as a main input, and its
    // flags are 0 below.
    EXPECT_FALSE(config.has_main_input);
    EXPECT_TRUE(config.has_main_output);
    EXPECT_EQ(config.main_output_channel_count, channels);
    EXPECT_STREQ(config.main_output_port_type, type);
    // The port queries that follow describe the selected layout, so the selection has to come
    // first. The loop ends with Mono selected, which the start further down relies on.
    ASSERT_TRUE(configs.select(f.clap, layout));

    ASSERT_EQ(ports.count(f.clap, true), 1u);
    ASSERT_EQ(ports.count(f.clap, false), 1u);
    AudioPortInfo in, out;
    ASSERT_TRUE(ports.get(f.clap, 0, true, &in));
    ASSERT_TRUE(ports.get(f.clap, 0, false, &out));
    EXPECT_STREQ(in.name, "EXT #1");
    EXPECT_EQ(in.flags, 0u);
    EXPECT_EQ(in.channel_count, channels);
    EXPECT_STREQ(in.port_type, type);
    EXPECT_EQ(in.in_place_pair, INVALID_ID);
    EXPECT_STREQ(out.name, "Output");
    EXPECT_EQ(out.flags, AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(out.channel_count, channels);
    EXPECT_FALSE(ports.get(f.clap, 1, false, &out));
  }
  AudioPortsConfig config;
  EXPECT_FALSE(configs.get(f.clap, 2, &config));
  // A refused selection leaves the layout alone: the plug-in is started with Mono below.
  EXPECT_FALSE(configs.select(f.clap, 2));
  ASSERT_TRUE(f.start());
  EXPECT_EQ(f.plugin->layout, "Mono");
  EXPECT_FALSE(configs.select(f.clap, 0)) << "no layout change while active";

  const auto& notes = f.ext<PluginNotePorts>(EXT_NOTE_PORTS);
  EXPECT_EQ(notes.count(f.clap, true), 1u);
  EXPECT_EQ(notes.count(f.clap, false), 0u);
  NotePortInfo port;
  ASSERT_TRUE(notes.get(f.clap, 0, true, &port));
  EXPECT_EQ(port.id, 0u);
  EXPECT_STREQ(port.name, "Note Input");
  EXPECT_EQ(port.supported_dialects, NOTE_DIALECT_CLAP | NOTE_DIALECT_MIDI);
  EXPECT_EQ(port.preferred_dialect, NOTE_DIALECT_CLAP);
  EXPECT_FALSE(notes.get(f.clap, 1, true, &port));

  VoiceInfo voices{};
  // The extension's table is there even though this plug-in has no voice info to give; the call
  // itself says no.
  EXPECT_FALSE(f.ext<PluginVoiceInfo>(EXT_VOICE_INFO).get(f.clap, &voices));
  EXPECT_EQ(f.clap->get_extension(f.clap, "clap.gui"), nullptr);
  EXPECT_EQ(f.clap->get_extension(f.clap, "clap.tail"), nullptr);
}

// No exception reaches the host: each callback whose work throws gives the
// host its failure value, and the host's log hears of each callback's first
// failure once.
TEST(ClapWrapperTest, ThrowingWorkGivesTheHostAFailureNeverAnException) {
  TestHost host;
  host.offer_standard();
  host.offer_log();
  // Deleted by destroy at the end of the test, so host, declared earlier, outlives it.
  auto* wrapper = new Wrapper(FAKE_INFO, DESCRIPTOR, host.host, std::make_unique<ThrowingPlugin>());
  const clap::Plugin* p = wrapper->clap_plugin();
  ASSERT_TRUE(p->init(p));
  ASSERT_TRUE(p->activate(p, 48000.0, 1, 64) && p->start_processing(p));
  const auto& state = *static_cast<const PluginState*>(p->get_extension(p, EXT_STATE));
  const auto& params = *static_cast<const PluginParams*>(p->get_extension(p, EXT_PARAMS));
  const auto& gui = *static_cast<const PluginGui*>(p->get_extension(p, EXT_GUI));
  // Saving works with this plug-in, which gives the load below a valid document: its failure comes
  // from the plug-in's throw, not from a refused stream.
  MemoryOStream saved;
  ASSERT_TRUE(state.save(p, &saved.stream));
  Id level = INVALID_ID;
  ParamInfo info;
  ASSERT_TRUE(params.get_info(p, 0, &info));
  level = info.id;
  // The size and parent calls below need an editor that was created. The wrapper takes just its
  // platform's window API, so this test expects X11.
  ASSERT_TRUE(gui.create(p, WINDOW_API_X11, false));

  AudioPorts ext_in({2}, 64), out({2}, 64);
  const InputList none;
  const struct {
    const char* call;  // as the log line names it
    // True when the callback gave the host its failure value. The lambdas capture by reference and
    // run within this test.
    std::function<bool()> failed;
  } table[] = {
      {"state.load",
       [&] {
         MemoryIStream in(saved.bytes);
         return !state.load(p, &in.stream);
       }},
      {"params.value_to_text",
       [&] {
         char text[64] = "untouched";
         return !params.value_to_text(p, level, 0.5, text, sizeof text);
       }},
      {"gui.get_size",
       [&] {
         std::uint32_t width = 0, height = 0;
         return !gui.get_size(p, &width, &height);
       }},
      {"gui.set_parent",
       [&] {
         Window window{};
         window.api = WINDOW_API_X11;
         window.x11 = 1;
         return !gui.set_parent(p, &window);
       }},
      {"process",
       [&] {
         const Process block = testing::make_process(64, ext_in, out, none, nullptr);
         return p->process(p, &block) == PROCESS_ERROR;
       }},
  };
  for (const auto& row : table) {
    host.logged.clear();
    // The second attempt must fail like the first but add no log line. The log is cleared for each
    // row, so a line there belongs to that row's callback.
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool failed = false;
      EXPECT_NO_THROW(failed = row.failed()) << row.call;
      EXPECT_TRUE(failed) << row.call;
    }
    ASSERT_EQ(host.logged.size(), 1u) << row.call << ": told once, on the first failure";
    EXPECT_EQ(host.logged[0].first, LOG_ERROR);
    EXPECT_NE(host.logged[0].second.find(std::string("Fake: ") + row.call + " failed ("), std::string::npos)
        << host.logged[0].second;
  }
  EXPECT_NO_THROW(p->destroy(p));
}

// The plug-in's notices reach the person at the host in the host's log while
// an instance of a host that offers one lives, else standard error.
TEST(ClapWrapperTest, NoticesGoToTheHostsLogWhileTheInstanceLives) {
  TestHost host;
  host.offer_log();
  auto* wrapper = new Wrapper(FAKE_INFO, DESCRIPTOR, host.host, std::make_unique<FakePlugin>());
  const clap::Plugin* p = wrapper->clap_plugin();
  ::testing::internal::CaptureStderr();
  // The host's log takes notices from init on, so this one goes to standard error.
  notice("before init");
  ASSERT_TRUE(p->init(p));
  notice("while it lives");
  // Also takes the host's log off the list, so the next notice falls back to standard error.
  p->destroy(p);
  notice("after destroy");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.logged, (std::vector<std::pair<std::int32_t, std::string>>{{LOG_INFO, "while it lives"}}));
  EXPECT_EQ(err, "before init\nafter destroy\n");
}

}  // namespace
}  // namespace plugin_framework::clap
