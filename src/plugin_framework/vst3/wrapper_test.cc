/*
 * Drives the VST3 wrapper and its factory in process with a fake on each side: the fake plug-in
 * records what reaches it, and the test host's event lists, parameter queues, buses, streams and
 * component handler play the host. An Instance owns a wrapper's references for a test: activate
 * brings it to the playing state, run sends one block, and the test then compares the fake's
 * calls, log and parameters with what came back. Factory tests watch lifetimes through g_made
 * instead. References are counted by hand, so an extra interface queried in a test needs its own
 * release, and a handler local to a test must be let go before it leaves scope.
 */
#include "plugin_framework/vst3/wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_framework/fake_plugin.h"
#include "plugin_framework/param_id.h"
#include "plugin_framework/throwing_plugin.h"
#include "plugin_framework/vst3/factory.h"
#include "plugin_framework/core/vst3/strings.h"
#include "plugin_framework/core/vst3/test_host.h"

namespace plugin_framework::vst3 {
namespace {

using plugin_framework::testing::FakeParams;
using plugin_framework::testing::FakePlugin;
using plugin_framework::testing::HeldInitialize;

// At namespace scope because the wrapper stores a reference to this object, not a copy; a local
// one would dangle as soon as its test returned. The class id fills its 16 bytes with no
// terminator, so the tests compare it with an explicit length.
const PluginInfo INFO = [] {
  PluginInfo info = plugin_framework::testing::FAKE_INFO;
  info.vst3_class_id = {'F', 'a', 'k', 'e', 'P', 'l', 'u', 'g', '-', 'C', 'l', 'a', 's', 's', '!', '!'};
  info.vst3_subcategories = "Instrument|Synth";
  info.email = "fake@example.org";
  return info;
}();

// Every plug-in the factory makes, so tests can see each is gone.
std::vector<std::weak_ptr<FakeParams>> g_made;

// Passed to the factory as its maker function. It keeps a weak pointer to the parameters, not to
// the plug-in: they are shared, so the pointer expires only once the plug-in and any other holder
// of the parameters have let go. That makes it a test for leaked wrappers too.
std::unique_ptr<plugin_framework::Plugin> make_tracked() {
  auto plugin = std::make_unique<FakePlugin>();
  plugin->expected_api = PluginApi::vst3;
  g_made.push_back(plugin->fake);
  return plugin;
}

// True for an empty list as well, so callers also check g_made.size() to prove that something was
// made at all.
bool all_gone() {
  for (const auto& made : g_made) {
    if (!made.expired()) return false;
  }
  return true;
}

// Copies up to the terminator, so that EXPECT_EQ compares characters; two char16_t pointers would
// be compared by address.
std::u16string text16(const char16_t* text) { return text; }

// An instance made directly, with the interfaces tests use.
struct Instance {
  // The wrapper starts with one reference for its creator and the three queries raise it to four;
  // releasing the creator's leaves three, one for each interface pointer the destructor gives
  // back. The release must follow the queries, or the count would reach zero and delete the
  // wrapper first.
  Instance() {
    auto plugin = std::make_unique<FakePlugin>();
    plugin->expected_api = PluginApi::vst3;
    fake = plugin.get();
    wrapper = new Wrapper(INFO, std::move(plugin));
    component = static_cast<IComponent*>(query(IComponent::iid));
    processor = static_cast<IAudioProcessor*>(query(IAudioProcessor::iid));
    controller = static_cast<IEditController*>(query(IEditController::iid));
    wrapper->release();  // the queried references keep it
  }
  // Terminates while the references still hold the object; the last release deletes the wrapper,
  // and `fake` dangles from then on. A test's locals declared after its Instance are gone by this
  // time, so terminate must not find a handler among them still attached.
  ~Instance() {
    component->terminate();
    processor->release();
    controller->release();
    component->release();
  }

  // Returns with one reference added, which the caller must release. It uses EXPECT because an
  // ASSERT cannot stand in a function that returns a value; a failed query therefore gives null
  // here.
  void* query(const Uid& iid) {
    void* obj = nullptr;
    EXPECT_EQ(wrapper->queryInterface(iid.data(), &obj), kResultOk);
    return obj;
  }

  // The order is fixed: activation is refused before a processing setup, and processing starts
  // only on an active component. A failed ASSERT leaves this helper but not the calling test,
  // which goes on with an instance that is not playing.
  void activate(int32 max_block = 512, int32 mode = kRealtime) {
    ProcessSetup setup{mode, kSample32, max_block, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
  }

  // One block of `frames` frames into a stereo output.
  tresult run(int32 frames, test::EventList* events = nullptr, test::ParameterChanges* in = nullptr,
              test::ParameterChanges* out = nullptr, test::Bus* input = nullptr) {
    // A new zeroed bus for each block, so samples in it can only come from that block. It is a
    // member so that the test can read it after the return; the next run frees it.
    output = std::make_unique<test::Bus>(2, frames, 0.0f);
    ProcessData data = test::block(frames, output.get(), input, events, in, out);
    return processor->process(data);
  }

  // Borrowed from the wrapper, which owns the plug-in. Its own member `fake` holds the parameters,
  // hence the doubled `fake->fake` in the tests.
  FakePlugin* fake = nullptr;
  Wrapper* wrapper = nullptr;
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
  // Output of the newest run, null before the first.
  std::unique_ptr<test::Bus> output;
};

// ------------------------------------------------------------------ factory

TEST(Vst3FactoryTest, DescribesTheOneClass) {
  // Created with one reference, which the last line of the test gives back and expects to reach
  // zero; a factory query that forgot or doubled a reference would show there.
  auto* factory = new Factory(INFO, &make_tracked);
  PFactoryInfo fi;
  ASSERT_EQ(factory->getFactoryInfo(&fi), kResultOk);
  EXPECT_STREQ(fi.vendor, "Tests");
  EXPECT_STREQ(fi.url, "https://example.org");
  EXPECT_STREQ(fi.email, "fake@example.org");
  EXPECT_EQ(fi.flags, PFactoryInfo::kUnicode);
  EXPECT_EQ(factory->countClasses(), 1);

  PClassInfo ci;
  ASSERT_EQ(factory->getClassInfo(0, &ci), kResultOk);
  EXPECT_EQ(std::string(ci.cid, 16), "FakePlug-Class!!");
  EXPECT_EQ(ci.cardinality, PClassInfo::kManyInstances);
  EXPECT_STREQ(ci.category, "Audio Module Class");
  EXPECT_STREQ(ci.name, "Fake");

  PClassInfo2 ci2;
  ASSERT_EQ(factory->getClassInfo2(0, &ci2), kResultOk);
  EXPECT_EQ(std::string(ci2.cid, 16), "FakePlug-Class!!");
  EXPECT_EQ(ci2.classFlags, kSimpleModeSupported);
  EXPECT_STREQ(ci2.subCategories, "Instrument|Synth");
  EXPECT_STREQ(ci2.vendor, "Tests");
  EXPECT_STREQ(ci2.version, "1.0.0");
  EXPECT_STREQ(ci2.sdkVersion, "VST 3.6.14");

  PClassInfoW ciw;
  ASSERT_EQ(factory->getClassInfoUnicode(0, &ciw), kResultOk);
  EXPECT_EQ(std::string(ciw.cid, 16), "FakePlug-Class!!");
  EXPECT_STREQ(ciw.category, "Audio Module Class");
  EXPECT_EQ(text16(ciw.name), u"Fake");
  EXPECT_EQ(ciw.classFlags, kSimpleModeSupported);
  EXPECT_STREQ(ciw.subCategories, "Instrument|Synth");
  EXPECT_EQ(text16(ciw.vendor), u"Tests");
  EXPECT_EQ(text16(ciw.version), u"1.0.0");
  EXPECT_EQ(text16(ciw.sdkVersion), u"VST 3.6.14");

  // With one class, 0 is the only valid index: 1 is just past the end and -1 guards against a
  // check of the upper bound alone. The null out pointer comes with a valid index, so it is
  // refused for itself.
  EXPECT_EQ(factory->getClassInfo(1, &ci), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo2(-1, &ci2), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfoUnicode(0, nullptr), kInvalidArgument);

  // The four factory interfaces form one inheritance chain, so a single pointer serves them all,
  // unlike the wrapper, whose interfaces sit at different addresses.
  for (const Uid& iid : {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid}) {
    void* obj = nullptr;
    ASSERT_EQ(factory->queryInterface(iid.data(), &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPluginFactory3*>(factory));
    factory->release();
  }
  // Starts non-null to prove that a refused query clears the out pointer; a caller that ignored
  // the result would otherwise use a stale one.
  void* none = &fi;
  EXPECT_EQ(factory->queryInterface(IComponent::iid.data(), &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(factory->release(), 0u);
}

TEST(Vst3FactoryTest, MakesInstancesAnsweringEveryInterfaceAndLeavesNothingBehind) {
  g_made.clear();
  auto* factory = new Factory(INFO, &make_tracked);
  const Uid answered[] = {FUnknown::iid,     IPluginBase::iid,      IComponent::iid,
                          IAudioProcessor::iid, IEditController::iid, IMidiMapping::iid,
                          INoteExpressionController::iid, IProcessContextRequirements::iid, IUnitInfo::iid};
  // Creates one instance through each interface in turn, because a host may ask for any of them
  // first. The nine rounds give the nine entries of g_made counted below.
  for (const Uid& first : answered) {
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(INFO.vst3_class_id.data(), first.data(), &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    // Valid whichever interface was asked for, as each begins with the three FUnknown methods.
    auto* unknown = static_cast<FUnknown*>(obj);
    // Every interface is there, and all lead to one identity.
    void* base = nullptr;
    ASSERT_EQ(unknown->queryInterface(FUnknown::iid.data(), &base), kResultOk);
    for (const Uid& other : answered) {
      void* got = nullptr;
      ASSERT_EQ(unknown->queryInterface(other.data(), &got), kResultOk);
      void* identity = nullptr;
      // The wrapper inherits from several interfaces, so `got` may differ from `base` as an
      // address. Only the answer to FUnknown is the object's identity, and it has to be the same
      // from every starting point.
      static_cast<FUnknown*>(got)->queryInterface(FUnknown::iid.data(), &identity);
      EXPECT_EQ(identity, base);
      static_cast<FUnknown*>(identity)->release();
      static_cast<FUnknown*>(got)->release();
    }
    static_cast<FUnknown*>(base)->release();
    // The references taken in the loop are back by now, so this last one must bring the count to
    // zero; any other result means that a query and its release do not balance.
    EXPECT_EQ(unknown->release(), 0u);
  }
  EXPECT_EQ(g_made.size(), std::size(answered));
  EXPECT_TRUE(all_gone());
  factory->release();
}

TEST(Vst3FactoryTest, RefusesWrongClassMissingPointersAndUnknownInterfaces) {
  g_made.clear();
  auto* factory = new Factory(INFO, &make_tracked);
  const char* cid = INFO.vst3_class_id.data();
  // Differs from the real id only in its sixteenth byte, so a comparison that stopped early would
  // accept it.
  const char wrong[] = "FakePlug-Class!?";
  struct Case {
    const char* name;
    const char* cid;
    const char* iid;
    bool with_obj;
  } cases[] = {
      {"another class", wrong, IComponent::iid.data(), true},
      {"no class", nullptr, IComponent::iid.data(), true},
      {"no interface id", cid, nullptr, true},
      {"no out pointer", cid, IComponent::iid.data(), false},
      {"interface not answered", cid, IBStream::iid.data(), true},
      {"factory's own interface", cid, IPluginFactory::iid.data(), true},
  };
  for (const Case& c : cases) {
    int marker = 0;
    // Points at a local so that the null expected after a refusal must have been written by the
    // factory.
    void* obj = &marker;
    EXPECT_EQ(factory->createInstance(c.cid, c.iid, c.with_obj ? &obj : nullptr), kInvalidArgument) << c.name;
    if (c.with_obj) {
      EXPECT_EQ(obj, nullptr) << c.name;
    }
  }
  EXPECT_TRUE(all_gone());
  // The two are "interface not answered" and "factory's own interface", which fail only when the
  // finished object is queried; it must then be released again. The null arguments are refused
  // before anything is made.
  EXPECT_EQ(g_made.size(), 2u);  // only the requests with the right class made one
  factory->release();
}

// --------------------------------------------------------------------- buses

TEST(Vst3WrapperTest, BusesAreTheLayoutsPortsAndTheNoteInput) {
  Instance in;
  EXPECT_EQ(in.component->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(in.component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(in.component->getBusCount(kEvent, kInput), 1);
  EXPECT_EQ(in.component->getBusCount(kEvent, kOutput), 0);

  BusInfo bus;
  // The only audio input is auxiliary, so it carries no default-active flag: a host has to
  // activate it before the plug-in sees its audio. The main output is active from the start.
  ASSERT_EQ(in.component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
  EXPECT_EQ(text16(bus.name), u"EXT #1");
  EXPECT_EQ(bus.busType, kAux);
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.flags, 0u);
  ASSERT_EQ(in.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(text16(bus.name), u"Output");
  EXPECT_EQ(bus.busType, kMain);
  EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);
  ASSERT_EQ(in.component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
  EXPECT_EQ(text16(bus.name), u"Note Input");
  EXPECT_EQ(bus.channelCount, 16);
  EXPECT_EQ(in.component->getBusInfo(kAudio, kOutput, 1, bus), kInvalidArgument);
  EXPECT_EQ(in.component->getBusInfo(kEvent, kOutput, 0, bus), kInvalidArgument);
}

TEST(Vst3WrapperTest, ArrangementsChooseALayout) {
  using namespace SpeakerArr;
  // A speaker arrangement has one bit per channel: 7 is binary 111, three channels, which neither
  // layout of the fake offers.
  constexpr SpeakerArrangement THREE = 7;
  struct Case {
    const char* name;
    std::vector<SpeakerArrangement> ins, outs;
    tresult result;
    const char* layout;  // what activation then initializes
    SpeakerArrangement aux, main;
  } cases[] = {
      {"stereo", {kStereo}, {kStereo}, kResultTrue, "Stereo", kStereo, kStereo},
      {"mono", {kMono}, {kMono}, kResultTrue, "Mono", kMono, kMono},
      {"stereo without the input", {kEmpty}, {kStereo}, kResultTrue, "Stereo", kEmpty, kStereo},
      {"mono output with a stereo input", {kStereo}, {kMono}, kResultFalse, "Mono", kMono, kMono},
      {"three channels", {kStereo}, {THREE}, kResultFalse, "Stereo", kStereo, kStereo},
      {"no input bus", {}, {kStereo}, kResultFalse, "Stereo", kStereo, kStereo},
  };
  // A refusal can still change the layout. A stereo input with a mono output returns kResultFalse,
  // yet the wrapper moves to Mono, following the main output, and the host reads the offered
  // arrangement back. Three output channels match no layout and a list without the input bus has
  // the wrong count, so both stay on the initial Stereo. An input arranged as kEmpty is accepted
  // as Stereo with that bus unconnected.
  for (const Case& c : cases) {
    Instance in;
    EXPECT_EQ(in.processor->setBusArrangements(const_cast<SpeakerArrangement*>(c.ins.data()),
                                               static_cast<int32>(c.ins.size()),
                                               const_cast<SpeakerArrangement*>(c.outs.data()),
                                               static_cast<int32>(c.outs.size())),
              c.result)
        << c.name;
    SpeakerArrangement arr = 0;
    ASSERT_EQ(in.processor->getBusArrangement(kInput, 0, arr), kResultOk);
    EXPECT_EQ(arr, c.aux) << c.name;
    ASSERT_EQ(in.processor->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, c.main) << c.name;
    BusInfo bus;
    in.component->getBusInfo(kAudio, kInput, 0, bus);
    // One bit per speaker makes the set bits the channel count: two for kStereo, one for kMono,
    // zero for kEmpty. The bus stays listed even with no channels.
    EXPECT_EQ(bus.channelCount, std::popcount(c.aux)) << c.name;
    // The chosen layout reaches the plug-in only when activation initializes it, so this is where
    // the choice can be seen from the plug-in's side.
    in.activate();
    EXPECT_EQ(in.fake->layout, c.layout) << c.name;
  }
}

TEST(Vst3WrapperTest, ArrangementsWaitWhileActive) {
  Instance in;
  in.activate();
  SpeakerArrangement mono = SpeakerArr::kMono;
  // The layout may change only while inactive, because the plug-in was initialized for it; the
  // host must deactivate first. The old arrangement stays, as the next lines check.
  EXPECT_EQ(in.processor->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
  SpeakerArrangement arr = 0;
  in.processor->getBusArrangement(kOutput, 0, arr);
  EXPECT_EQ(arr, SpeakerArr::kStereo);
  // Still active here, so kInvalidArgument rather than kResultFalse shows that the arguments are
  // checked before the state.
  EXPECT_EQ(in.processor->setBusArrangements(nullptr, 1, &mono, 1), kInvalidArgument);
}

TEST(Vst3WrapperTest, TheExternalInputReachesThePluginOnlyWhenConnected) {
  struct Case {
    const char* name;
    bool activated;
    SpeakerArrangement arranged;
    std::size_t channels;  // what the plug-in sees
  } cases[] = {
      {"activated", true, SpeakerArr::kStereo, 2},
      {"never activated", false, SpeakerArr::kStereo, 0},
      {"arranged without channels", true, SpeakerArr::kEmpty, 0},
  };
  for (const Case& c : cases) {
    Instance in;
    SpeakerArrangement input = c.arranged, output = SpeakerArr::kStereo;
    // Both conditions have to hold: the bus has channels and the host activated it. The same
    // two-channel buffer is sent in each case, so a count of 0 means that the wrapper held it
    // back, not that the host had none.
    ASSERT_EQ(in.processor->setBusArrangements(&input, 1, &output, 1), kResultTrue) << c.name;
    ASSERT_EQ(in.component->activateBus(kAudio, kInput, 0, c.activated), kResultOk);
    in.activate();
    test::Bus ext(2, 32, 0.25f);
    ASSERT_EQ(in.run(32, nullptr, nullptr, nullptr, &ext), kResultOk);
    EXPECT_EQ(in.fake->calls[0].aux_channels, c.channels) << c.name;
  }
  Instance in;
  // There is one auxiliary input, so index 1 is the first one out of range.
  EXPECT_EQ(in.component->activateBus(kAudio, kInput, 1, true), kInvalidArgument);
}

// ---------------------------------------------------------------- lifecycle

TEST(Vst3WrapperTest, LifecycleReachesThePluginInOrder) {
  Instance in;
  // Without a setup there is no sample rate or block size to initialize the plug-in with.
  EXPECT_EQ(in.component->setActive(true), kResultFalse);  // no processing setup yet
  EXPECT_EQ(in.processor->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(in.processor->canProcessSampleSize(kSample64), kResultFalse);
  // A rate of zero is refused, and the valid setup that follows is still accepted.
  ProcessSetup bad{kRealtime, kSample32, 512, 0.0};
  EXPECT_EQ(in.processor->setupProcessing(bad), kInvalidArgument);

  in.activate(256, kOffline);
  EXPECT_EQ(in.fake->config.sample_rate, 48000.0);
  EXPECT_EQ(in.fake->config.max_buffer_size, 256u);
  EXPECT_EQ(in.fake->config.process_mode, ProcessMode::offline);
  EXPECT_EQ(in.processor->getLatencySamples(), 64u);

  EXPECT_EQ(in.run(32), kResultOk);
  ASSERT_EQ(in.fake->calls.size(), 1u);
  EXPECT_TRUE(in.fake->calls[0].flush_to_zero);
  EXPECT_EQ(in.fake->calls[0].frames, 32u);
  EXPECT_EQ(in.output->channel(0)[0], 0.5f);
  EXPECT_EQ(in.processor->getTailSamples(), kNoTail);  // the fake's first block returns normal
  in.run(32);
  EXPECT_EQ(in.processor->getTailSamples(), kInfiniteTail);  // its second keeps alive

  // Stops in the reverse order of activate: processing first, then the component.
  in.processor->setProcessing(false);
  in.component->setActive(false);
  // Compared as a whole, so a repeated initialize, an additional reset or a second deactivate
  // would fail as surely as an absent one.
  EXPECT_EQ(in.fake->log, (std::vector<std::string>{"initialize", "reset", "reset", "deactivate"}));
}

// ---------------------------------------------------------------- processing

// Controllers at a note's frame come before it, so that the note starts
// with them.
TEST(Vst3WrapperTest, NotesAndMappedControllersArriveInFrameOrder) {
  Instance in;
  // A fourth reference to the wrapper beside the Instance's three; without the release below, the
  // Instance's destructor would not bring the count to zero.
  auto* mapping = static_cast<IMidiMapping*>(in.query(IMidiMapping::iid));
  ParamID mod_wheel = 0, bend = 0, pressure = 0;
  // Channels are zero-based: channel 2 and controller 1 give MIDI_PROXY_BASE + 2 * 130 + 1, which
  // is base + 261.
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 2, 1, mod_wheel), kResultTrue);
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 2, kPitchBend, bend), kResultTrue);
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kAfterTouch, pressure), kResultTrue);
  mapping->release();
  in.activate();

  test::EventList events;
  events.note_on(10, 2, 60, 0.8f, 7);
  // Tuning spans 240 semitones around 0.5, so 0.5 + 2 / 240 is two semitones up. An expression
  // carries only note id 7; the wrapper finds channel 2 and key 60 from the note-on at frame 10.
  events.expression(15, kTuningTypeID, 7, 0.5 + 2.0 / 240.0);
  events.expression(15, kBrightnessTypeID, 7, 0.25);
  events.expression(16, kTuningTypeID, 99, 0.75);  // a note id never played: dropped
  events.note_off(30, 2, 60, 0.0f, 7);
  test::ParameterChanges changes;
  changes.add(mod_wheel, 5, 0.5);
  changes.add(mod_wheel, 20, 1.0);
  changes.add(bend, 10, 0.75);
  changes.add(pressure, 0, 0.25);
  ASSERT_EQ(in.run(64, &events, &changes), kResultOk);

  using K = NoteEventKind;
  // Eight events: four from the host's list, without the one for the unknown note id, and four
  // controller points. Sorting goes by frame and, within a frame, by the order of queuing; the
  // bend precedes the note at frame 10 because controller points come ahead of the host's events.
  // The two expressions at frame 15 keep the order in which the host gave them.
  const std::vector<NoteEvent> want = {
      {K::channel_pressure, 0, 0, 0, 0.25f}, {K::controller_change, 5, 2, 1, 0.5f},
      {K::pitch_bend, 10, 2, 0, 0.75f},      {K::note_on, 10, 2, 60, 0.8f},
      {K::poly_tuning, 15, 2, 60, 2.0f},     {K::poly_brightness, 15, 2, 60, 0.25f},
      {K::controller_change, 20, 2, 1, 1.0f}, {K::note_off, 30, 2, 60, 0.0f},
  };
  ASSERT_EQ(in.fake->calls.size(), 1u);
  const auto& got = in.fake->calls[0].events;
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].timing, want[i].timing) << i;
    EXPECT_EQ(got[i].channel, want[i].channel) << i;
    EXPECT_EQ(got[i].number, want[i].number) << i;
    // Approximate, because a tuning passes through a multiplication by 240 and a conversion from
    // double to float.
    EXPECT_NEAR(got[i].value, want[i].value, 1e-5) << i;
  }
}

TEST(Vst3WrapperTest, HostValuesApplyBeforeTheBlockAndOwnChangesGoBack) {
  Instance in;
  in.activate();
  const ParamID gain = param_hash("gain"), voices = param_hash("voices");
  ParamID cc = 0;
  auto* mapping = static_cast<IMidiMapping*>(in.query(IMidiMapping::iid));
  mapping->getMidiControllerAssignment(0, 0, 74, cc);
  mapping->release();

  test::ParameterChanges changes;
  changes.add(gain, 0, 0.2);
  changes.add(gain, 40, 0.9);  // the block plays at the value the queue ends on
  // A NaN from the host must not break the block or show up in the output list; the only point
  // expected for voices below is the fake's own at frame 12.
  changes.add(voices, 0, std::numeric_limits<double>::quiet_NaN());
  changes.add(cc, 12, 1.0);  // the fake sets gain and voices from a controller
  test::ParameterChanges out;
  ASSERT_EQ(in.run(64, nullptr, &changes, &out), kResultOk);
  // The later point wins over the whole block, even from frame 40: 0.9 * 2 - 1 = 0.8. The 0.2 at
  // frame 0 is never heard.
  EXPECT_FLOAT_EQ(in.fake->calls[0].gain_at_start, 0.8f);  // 0.9 of -1..1
  EXPECT_EQ(in.fake->fake->gain.value(), 1.0f);
  // Only the plug-in's own change is reported, at the frame of the controller that caused it. The
  // host's points at 0.2 and 0.9 are not echoed, since the host already knows them.
  EXPECT_EQ(out.points(gain), (std::vector<std::pair<int32, ParamValue>>{{12, 1.0}}));
  EXPECT_EQ(out.points(voices), (std::vector<std::pair<int32, ParamValue>>{{12, 1.0}}));

  // Without a list to report to, a learned change still takes effect.
  test::ParameterChanges down;
  down.add(cc, 3, 0.0);
  ASSERT_EQ(in.run(16, nullptr, &down, nullptr), kResultOk);
  // A controller value of 0 takes both parameters to the bottom of their ranges: -1 for gain and 2
  // for voices.
  EXPECT_EQ(in.fake->fake->gain.value(), -1.0f);
  EXPECT_EQ(in.fake->fake->voices.value(), 2);
}

TEST(Vst3WrapperTest, AnInactiveInstanceTakesValuesButDoesNotPlay) {
  Instance in;
  test::ParameterChanges changes;
  changes.add(param_hash("sync"), 0, 1.0);
  // A call with no frames on an instance that was never activated: hosts use such calls to deliver
  // parameter changes without audio. The values are applied, but the plug-in's process must not
  // run.
  ASSERT_EQ(in.run(0, nullptr, &changes), kResultOk);
  EXPECT_TRUE(in.fake->fake->sync.value());
  EXPECT_TRUE(in.fake->calls.empty());
}

// --------------------------------------------------------------- parameters

TEST(Vst3WrapperTest, ParametersAreListedWithStableIdsThenTheHiddenProxies) {
  Instance in;
  // Five parameters, then 130 proxies for each of 16 channels: 2085 in all.
  ASSERT_EQ(in.controller->getParameterCount(), 5 + 16 * 130);
  struct Case {
    const char* id;
    const char16_t* title;
    int32 steps;
    double default_normalized;
    int32 flags;
  } cases[] = {
      {"bypass", u"Bypass", 1, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
      {"gain", u"Gain", 0, 0.625, ParameterInfo::kCanAutomate},
      {"voices", u"Voices", 8, 0.75, ParameterInfo::kCanAutomate},
      {"sync", u"Sync", 1, 0.0, ParameterInfo::kCanAutomate},
      {"shape", u"Shape", 2, 0.5, ParameterInfo::kCanAutomate | ParameterInfo::kIsList},
  };
  for (int32 i = 0; i < 5; ++i) {
    const Case& c = cases[i];
    ParameterInfo info;
    ASSERT_EQ(in.controller->getParameterInfo(i, info), kResultOk);
    // The id is a hash of the string id and not the position in the list, so saved automation
    // still finds its parameter after others are added or reordered.
    EXPECT_EQ(info.id, param_hash(c.id)) << c.id;
    EXPECT_LE(info.id, kMaxParamId) << c.id;
    EXPECT_EQ(text16(info.title), c.title) << c.id;
    EXPECT_EQ(info.stepCount, c.steps) << c.id;
    EXPECT_NEAR(info.defaultNormalizedValue, c.default_normalized, 1e-6) << c.id;
    EXPECT_EQ(info.flags, c.flags) << c.id;
    EXPECT_EQ(info.unitId, kRootUnitId) << c.id;
  }
  ParameterInfo proxy;
  // Proxies follow in channel and controller order: entry 2 * 130 + 129 is zero-based channel 2
  // and controller 129, the pitch bend. Titles count channels from one, hence "channel 3". A bend
  // rests in the middle, so its default is 0.5.
  ASSERT_EQ(in.controller->getParameterInfo(5 + 2 * 130 + 129, proxy), kResultOk);
  EXPECT_EQ(proxy.id, MIDI_PROXY_BASE + 2 * 130 + 129);
  EXPECT_EQ(proxy.flags, ParameterInfo::kIsHidden);
  EXPECT_EQ(text16(proxy.title), u"Pitch Bend (channel 3)");
  EXPECT_EQ(proxy.defaultNormalizedValue, 0.5);
  ASSERT_EQ(in.controller->getParameterInfo(5 + 7, proxy), kResultOk);
  EXPECT_EQ(text16(proxy.title), u"MIDI CC 7 (channel 1)");
  // One past the last proxy, index 2084.
  EXPECT_EQ(in.controller->getParameterInfo(5 + 16 * 130, proxy), kInvalidArgument);
  EXPECT_EQ(in.wrapper->param_id("shape"), param_hash("shape"));
  EXPECT_EQ(in.wrapper->param_id("nothing"), kNoParamId);
}

TEST(Vst3WrapperTest, ValuesConvertToTextAndPlainValues) {
  Instance in;
  const ParamID gain = param_hash("gain"), shape = param_hash("shape"), bypass = param_hash("bypass");
  String128 text;
  ASSERT_EQ(in.controller->getParamStringByValue(shape, 1.0, text), kResultOk);
  EXPECT_EQ(text16(text), u"SQUARE");
  // A switch is either off or on, so 0.9 reads as "On" and not as a number.
  ASSERT_EQ(in.controller->getParamStringByValue(bypass, 0.9, text), kResultOk);
  EXPECT_EQ(text16(text), u"On");
  EXPECT_EQ(in.controller->getParamStringByValue(12345, 0.5, text), kInvalidArgument);

  // A mutable string, because the interface takes a non-const TChar pointer.
  std::u16string typed = u"saw";
  ParamValue value = -1.0;
  ASSERT_EQ(in.controller->getParamValueByString(shape, typed.data(), value), kResultOk);
  // "saw" is the middle of the three shapes, index 1 of 0..2, hence 0.5. Text that names no shape
  // gives kResultFalse, while an unknown parameter id gives kInvalidArgument.
  EXPECT_DOUBLE_EQ(value, 0.5);
  typed = u"loud";
  EXPECT_EQ(in.controller->getParamValueByString(shape, typed.data(), value), kResultFalse);

  // Gain maps linearly onto -1..1: 0.75 * 2 - 1 = 0.5 one way and (-0.5 + 1) / 2 = 0.25 the other.
  EXPECT_DOUBLE_EQ(in.controller->normalizedParamToPlain(gain, 0.75), 0.5);
  EXPECT_DOUBLE_EQ(in.controller->plainParamToNormalized(gain, -0.5), 0.25);
  EXPECT_DOUBLE_EQ(in.controller->normalizedParamToPlain(param_hash("voices"), 1.0), 10.0);

  ASSERT_EQ(in.controller->setParamNormalized(gain, 1.0), kResultOk);
  EXPECT_EQ(in.fake->fake->gain.value(), 1.0f);
  EXPECT_DOUBLE_EQ(in.controller->getParamNormalized(gain), 1.0);
  EXPECT_EQ(in.controller->setParamNormalized(12345, 1.0), kInvalidArgument);
}

TEST(Vst3WrapperTest, MidiMappingNamesAProxyForEachChannelAndController) {
  Instance in;
  auto* mapping = static_cast<IMidiMapping*>(in.query(IMidiMapping::iid));
  struct Case {
    int32 bus;
    int16 channel;
    CtrlNumber controller;
    bool mapped;
  } cases[] = {
      {0, 0, 0, true},   {0, 15, 127, true}, {0, 3, kAfterTouch, true}, {0, 3, kPitchBend, true},
      {1, 0, 7, false},  {0, 16, 7, false},  {0, -1, 7, false},         {0, 0, 130, false},
      {0, 0, -1, false},
  };
  for (const Case& c : cases) {
    // Refused cases are judged by the result alone; the id is compared only when the mapping
    // exists.
    ParamID id = kNoParamId;
    EXPECT_EQ(mapping->getMidiControllerAssignment(c.bus, c.channel, c.controller, id),
              c.mapped ? kResultTrue : kResultFalse)
        << c.bus << "/" << c.channel << "/" << c.controller;
    if (c.mapped) {
      EXPECT_EQ(id, MIDI_PROXY_BASE + static_cast<ParamID>(c.channel * 130 + c.controller));
    }
  }
  mapping->release();
}

TEST(Vst3WrapperTest, NoteExpressionsAreTuningAndBrightness) {
  Instance in;
  auto* expressions = static_cast<INoteExpressionController*>(in.query(INoteExpressionController::iid));
  // The count is 2 only for the one event bus and channels 0..15; channel 16 and bus 1 are out of
  // range and give 0, since a count has no error code.
  EXPECT_EQ(expressions->getNoteExpressionCount(0, 0), 2);
  EXPECT_EQ(expressions->getNoteExpressionCount(0, 16), 0);
  EXPECT_EQ(expressions->getNoteExpressionCount(1, 0), 0);
  NoteExpressionTypeInfo info;
  ASSERT_EQ(expressions->getNoteExpressionInfo(0, 5, 0, info), kResultOk);
  EXPECT_EQ(info.typeId, kTuningTypeID);
  EXPECT_EQ(text16(info.title), u"Tuning");
  EXPECT_EQ(text16(info.units), u"semitones");
  EXPECT_EQ(info.valueDesc.defaultValue, 0.5);
  EXPECT_EQ(info.flags, NoteExpressionTypeInfo::kIsBipolar);
  EXPECT_EQ(info.associatedParameterId, kNoParamId);
  ASSERT_EQ(expressions->getNoteExpressionInfo(0, 5, 1, info), kResultOk);
  EXPECT_EQ(info.typeId, kBrightnessTypeID);
  EXPECT_EQ(expressions->getNoteExpressionInfo(0, 5, 2, info), kInvalidArgument);

  String128 text;
  // Twelve semitones are 12 / 240 = 0.05 above the centre, so the value is 0.55 and the text is in
  // semitones, not in normalized units.
  ASSERT_EQ(expressions->getNoteExpressionStringByValue(0, 0, kTuningTypeID, 0.5 + 12.0 / 240.0, text), kResultOk);
  EXPECT_EQ(text16(text), u"12.00");
  // Surrounding blanks and the unit are accepted: -24 semitones gives 0.5 - 24 / 240 = 0.4.
  // Brightness has no such scale, so "0.3" below stays 0.3.
  std::u16string typed = u" -24 semitones ";
  NoteExpressionValue value = 0.0;
  ASSERT_EQ(expressions->getNoteExpressionValueByString(0, 0, kTuningTypeID, typed.data(), value), kResultOk);
  EXPECT_DOUBLE_EQ(value, 0.4);
  typed = u"0.3";
  ASSERT_EQ(expressions->getNoteExpressionValueByString(0, 0, kBrightnessTypeID, typed.data(), value), kResultOk);
  EXPECT_DOUBLE_EQ(value, 0.3);
  // Volume is a standard expression type but not one of the two offered, so it is refused like an
  // unknown id.
  EXPECT_EQ(expressions->getNoteExpressionStringByValue(0, 0, kVolumeTypeID, 0.5, text), kInvalidArgument);
  expressions->release();
}

TEST(Vst3WrapperTest, OneRootUnitAndNoProgramLists) {
  Instance in;
  auto* units = static_cast<IUnitInfo*>(in.query(IUnitInfo::iid));
  EXPECT_EQ(units->getUnitCount(), 1);
  UnitInfo unit;
  ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, kRootUnitId);
  EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
  EXPECT_EQ(unit.programListId, kNoProgramListId);
  EXPECT_EQ(units->getProgramListCount(), 0);
  EXPECT_EQ(units->selectUnit(0), kResultOk);
  EXPECT_EQ(units->selectUnit(1), kInvalidArgument);
  // A value no unit has, so the check below proves that the call wrote the root unit.
  UnitID by_bus = -5;
  EXPECT_EQ(units->getUnitByBus(kEvent, kInput, 0, 0, by_bus), kResultOk);
  EXPECT_EQ(by_bus, kRootUnitId);
  auto* requirements = static_cast<IProcessContextRequirements*>(in.query(IProcessContextRequirements::iid));
  EXPECT_EQ(requirements->getProcessContextRequirements(), 0u);  // no transport is read
  requirements->release();
  units->release();
}

// -------------------------------------------------------------------- state

TEST(Vst3WrapperTest, StateRoundTripsThroughTheMigration) {
  test::MemoryStream saved;
  {
    Instance first;
    first.fake->fake->gain.set_value(-0.5f);
    first.fake->fake->shape.set_index(2);
    ASSERT_EQ(first.component->getState(&saved), kResultOk);
    // Component and controller are one object. If both wrote the state, it would be stored twice,
    // so the controller succeeds without writing and the stream still holds one document.
    EXPECT_EQ(first.controller->getState(&saved), kResultOk);  // the controller adds nothing
  }
  Instance second;
  test::ComponentHandler handler;
  second.controller->setComponentHandler(&handler);
  second.activate();
  // Drops the entries from activation, so the log below shows the load alone.
  second.fake->log.clear();
  // Hosts may hand over a stream in which other data follows the state.
  test::MemoryStream stream(saved.data() + "Cont\x01\x02");
  ASSERT_EQ(second.component->setState(&stream), kResultOk);
  EXPECT_EQ(second.fake->fake->gain.value(), -0.5f);
  EXPECT_EQ(second.fake->fake->shape.index(), 2u);
  // Sync is off by default and the first instance never set it, so only the migration of the
  // loaded state can have turned it on.
  EXPECT_TRUE(second.fake->fake->sync.value());  // the fake's migration ran
  EXPECT_EQ(second.fake->fake->applied.at("seed"), "42");
  // The state is filtered before it is applied, and since the instance is active the plug-in is
  // then initialized and reset again with the new values.
  EXPECT_EQ(second.fake->log, (std::vector<std::string>{"filter_state", "initialize", "reset"}));
  // One restart call tells the host to read the parameter values again. The latency did not
  // change, so its flag is absent.
  EXPECT_EQ(handler.calls(), (std::vector<test::ComponentHandler::Call>{{"restart", 0, kParamValuesChanged}}));
  // The controller shares the component's parameters, so there is nothing left to load; the stream
  // has already been read by setState and the call still succeeds.
  EXPECT_EQ(second.controller->setComponentState(&stream), kResultOk);

  // Cut off in the middle of the document: parsing fails before anything is applied, so gain keeps
  // the value of the earlier load.
  test::MemoryStream broken(R"({"params": )");
  EXPECT_EQ(second.component->setState(&broken), kResultFalse);
  EXPECT_EQ(second.fake->fake->gain.value(), -0.5f);
  EXPECT_EQ(second.component->setState(nullptr), kInvalidArgument);
  // The handler is destroyed before the Instance, so the wrapper has to give up its reference
  // here; held() then shows that the references balance.
  second.controller->setComponentHandler(nullptr);
  EXPECT_EQ(handler.held(), 0);
}

// A state load holds the instance's lock while the plug-in prepares again;
// the host's audio thread must not wait that out.
TEST(Vst3WrapperTest, ABlockDuringAStateLoadIsSilentAndDoesNotWait) {
  Instance in;
  in.activate();
  test::MemoryStream saved;
  ASSERT_EQ(in.component->getState(&saved), kResultOk);
  saved.rewind();
  // Keeps the plug-in's initialize from returning until release, so the loader thread stays inside
  // the state load with the instance's lock held.
  HeldInitialize held;
  in.fake->held = &held;
  in.fake->log.clear();
  std::thread loader([&] { in.component->setState(&saved); });
  // Waits until the load is really inside initialize; otherwise the block might run before the
  // lock is taken and prove nothing. The result is stored and asserted later, because leaving the
  // test with the thread still joinable would end the process.
  const bool entered = held.wait_entered();

  test::EventList events;
  events.note_on(0, 0, 60, 0.8f);
  test::ParameterChanges changes;
  changes.add(param_hash("gain"), 0, 0.75);
  // Filled with 9 so that the zeros expected below must have been written by the wrapper.
  test::Bus output(2, 64, 9.0f);
  ProcessData data = test::block(64, &output, nullptr, &events, &changes, nullptr);
  // On a thread of its own, so that a block that did wait for the lock shows up as a timeout
  // instead of hanging the test.
  auto block = std::async(std::launch::async, [&] { return in.processor->process(data); });
  const bool returned = block.wait_for(HeldInitialize::LIMIT) == std::future_status::ready;
  // Released and joined before the first ASSERT: an early return would otherwise destroy a running
  // thread, and the future's destructor would wait for a block stuck behind the held lock.
  held.release();
  loader.join();
  ASSERT_TRUE(entered);
  ASSERT_TRUE(returned) << "the block waited for the state load";
  EXPECT_EQ(block.get(), kResultOk);
  EXPECT_EQ(output.channel(0), std::vector<float>(64, 0.0f));
  EXPECT_EQ(output.channel(1), std::vector<float>(64, 0.0f));
  // One bit per channel, 1 + 2 = 3: both channels are marked silent.
  EXPECT_EQ(output.buffers()->silenceFlags, 3u);
  EXPECT_TRUE(in.fake->calls.empty());
  // 0.75 normalized is 0.5 plain. The saved state holds the default of 0.25, so this value can
  // only have come from the silent block, which takes parameter changes even without the lock.
  EXPECT_EQ(in.fake->fake->gain.value(), 0.5f) << "the host's change is taken";

  ASSERT_EQ(in.run(64), kResultOk);
  ASSERT_EQ(in.fake->calls.size(), 1u);
  EXPECT_TRUE(in.fake->calls[0].events.empty()) << "the note of the silent block is dropped";
  EXPECT_EQ(in.output->channel(0)[0], 0.5f);
  // The first reset belongs to the load. The second comes from the next block that gets the lock,
  // because the silent block dropped events that the plug-in never saw.
  EXPECT_EQ(in.fake->log, (std::vector<std::string>{"filter_state", "initialize", "reset", "reset"}));
}

TEST(Vst3WrapperTest, TheHandlerHearsALatencyChangeAfterAStateLoad) {
  Instance in;
  test::ComponentHandler handler;
  in.controller->setComponentHandler(&handler);
  in.activate();
  test::MemoryStream saved;
  in.component->getState(&saved);
  saved.rewind();
  // Set after activation, so the wrapper still reports the old 64 until the state load initializes
  // the plug-in again.
  in.fake->latency = 128;
  ASSERT_EQ(in.component->setState(&saved), kResultOk);
  EXPECT_EQ(in.processor->getLatencySamples(), 128u);
  ASSERT_EQ(handler.calls().size(), 1u);
  // Both changes go out in one restart call with the flags combined, so the host restarts once.
  EXPECT_EQ(handler.calls()[0].value, kParamValuesChanged | kLatencyChanged);
  // Terminate also drops the handler, which is why this test need not set it to null. The
  // Instance's destructor terminates again, so a second call has to be harmless.
  in.component->terminate();
  EXPECT_EQ(handler.held(), 0);
}

// ---------------------------------------------------------------------- GUI

TEST(Vst3WrapperTest, EditorGesturesGoThroughTheComponentHandler) {
  Instance in;
  test::ComponentHandler handler;
  in.controller->setComponentHandler(&handler);
  GuiContext& gui = in.wrapper->gui_context();
  EXPECT_EQ(gui.plugin_api(), PluginApi::vst3);
  EXPECT_TRUE(gui.native_window_occlusion_reliable());
  EXPECT_TRUE(gui.resize_response_will_follow());
  EXPECT_FALSE(gui.request_resize());  // no editor view yet
  FloatParam& gain = in.fake->fake->gain;
  gui.begin_set_parameter(gain);
  gui.set_parameter_normalized(gain, 0.75f);
  gui.end_set_parameter(gain);
  const ParamID id = param_hash("gain");
  // An edit is a begin, perform, end sequence: the host needs the brackets to record one gesture.
  // Perform carries the normalized value.
  EXPECT_EQ(handler.calls(), (std::vector<test::ComponentHandler::Call>{
                                 {"begin", id, 0.0}, {"perform", id, 0.75}, {"end", id, 0.0}}));
  // The edit reaches the plug-in's parameter as well as the host: 0.75 normalized is 0.5 plain, up
  // from the default of 0.25.
  EXPECT_EQ(gain.value(), 0.5f);
  in.controller->setComponentHandler(nullptr);
}

TEST(Vst3WrapperTest, TheEditorReadsAndReplacesTheStateAndTheHandlerHearsIt) {
  Instance in;
  test::ComponentHandler handler;
  in.controller->setComponentHandler(&handler);
  in.activate();
  GuiContext& gui = in.wrapper->gui_context();
  in.fake->fake->gain.set_value(-0.5f);
  nlohmann::json state = gui.get_state();
  // Each value is stored under a tag for its type, f32 for a float, and in plain units; the list
  // parameter below is written as an index under i32. -0.5 is exact in float and double, so plain
  // equality works.
  EXPECT_EQ(state["params"]["gain"]["f32"], -0.5);
  state["params"]["shape"] = {{"i32", 2}};
  in.fake->log.clear();
  gui.set_state(state);
  EXPECT_EQ(in.fake->fake->shape.index(), 2u);
  // The same sequence as a host's state load, since both go through the wrapper's restore.
  EXPECT_EQ(in.fake->log, (std::vector<std::string>{"filter_state", "initialize", "reset"}));
  EXPECT_EQ(handler.calls(), (std::vector<test::ComponentHandler::Call>{{"restart", 0, kParamValuesChanged}}));
  // Valid JSON but not a state object: it is refused without a change, so the host must not be
  // told to read the values again.
  gui.set_state(nlohmann::json("not a state"));
  EXPECT_EQ(handler.calls().size(), 1u) << "nothing changed, nothing said";
  in.controller->setComponentHandler(nullptr);
}

// No exception reaches the host: each call whose work throws gives the host
// kInternalError (a VST3 host has no log: the framework's logger hears it).
TEST(Vst3WrapperTest, ThrowingWorkGivesTheHostAFailureNeverAnException) {
  // Built by hand because Instance makes a FakePlugin. The three queried references replace the
  // creator's, as in Instance.
  auto* wrapper = new Wrapper(INFO, std::make_unique<plugin_framework::testing::ThrowingPlugin>());
  void* found = nullptr;
  ASSERT_EQ(wrapper->queryInterface(IComponent::iid.data(), &found), kResultOk);
  auto* component = static_cast<IComponent*>(found);
  ASSERT_EQ(wrapper->queryInterface(IAudioProcessor::iid.data(), &found), kResultOk);
  auto* processor = static_cast<IAudioProcessor*>(found);
  ASSERT_EQ(wrapper->queryInterface(IEditController::iid.data(), &found), kResultOk);
  auto* controller = static_cast<IEditController*>(found);
  wrapper->release();
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(component->setActive(true), kResultOk);
  ASSERT_EQ(processor->setProcessing(true), kResultOk);
  // Saving works with this plug-in; the document is needed so that the setState row below gets as
  // far as the work that throws.
  test::MemoryStream saved;
  ASSERT_EQ(component->getState(&saved), kResultOk);
  ParameterInfo level;
  ASSERT_EQ(controller->getParameterInfo(0, level), kResultOk);
  IPlugView* view = controller->createView("editor");
  ASSERT_NE(view, nullptr);

  test::Bus output(2, 64, 0.0f);
  // The rows share one wrapper and run in order, so a lock left held by an earlier failure would
  // show: a later call would hang, and process, which only tries the lock, would return kResultOk
  // with silence instead of kInternalError.
  const struct {
    const char* call;
    std::function<tresult()> run;
  } table[] = {
      {"setState",
       [&] {
         test::MemoryStream in(saved.data());
         return component->setState(&in);
       }},
      {"getParamStringByValue",
       [&] {
         String128 text{};
         return controller->getParamStringByValue(level.id, 0.5, text);
       }},
      {"getSize",
       [&] {
         ViewRect rect{};
         return view->getSize(&rect);
       }},
      {"attached", [&] { return view->attached(reinterpret_cast<void*>(1), kPlatformTypeX11EmbedWindowID); }},
      {"onKeyDown", [&] { return view->onKeyDown(u'a', 0, 0); }},
      {"process",
       [&] {
         ProcessData data = test::block(64, &output);
         return processor->process(data);
       }},
  };
  for (const auto& row : table) {
    // Reset to success for each row, so a kInternalError from the row before cannot pass for this
    // one.
    tresult result = kResultOk;
    EXPECT_NO_THROW(result = row.run()) << row.call;
    EXPECT_EQ(result, kInternalError) << row.call;
  }
  // The view holds a reference to the wrapper, so it goes first; the component's release at the
  // end is then the last and runs the destructor, which must not throw either.
  EXPECT_NO_THROW(view->release());
  component->terminate();
  controller->release();
  processor->release();
  EXPECT_NO_THROW(component->release());
}

}  // namespace
}  // namespace plugin_framework::vst3
