// Loads the plug-in library from the built VST3 bundle the way a VST3 host
// does (dlopen, ModuleEntry, GetPluginFactory) and takes instances through
// their whole life: buses, processing with notes and mapped controllers, and
// a saved state given to a second instance.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <stdlib.h>

#include "base/temp_dir.h"
#include "platform/window/x11_testing.h"
#include "plugin_framework/core/vst3/abi.h"
#include "plugin_framework/core/vst3/test_host.h"
#include "pitch.h"

namespace {

using namespace plugin_framework::vst3;
namespace host = plugin_framework::vst3::test;

// Builds an owning string from a null-terminated UTF-16 array, so EXPECT_EQ compares characters.
// Two raw char16_t pointers would compare as addresses.
std::u16string text16(const char16_t* text) { return text; }

// Each test gets its own fixture object, so the module is entered and the factory fetched anew per
// test, then both are given back in TearDown. Tests must drop the references they take, because
// TearDown expects the factory's count to reach zero.
class Vst3HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions here, so a missing dependency fails with a dlerror
    // text rather than at some later call. RTLD_LOCAL keeps the library's symbols from resolving
    // references in libraries loaded after it.
    library_ = dlopen(ZL58_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto module_entry = reinterpret_cast<bool (*)(void*)>(dlsym(library_, "ModuleEntry"));
    ASSERT_NE(module_entry, nullptr);
    ASSERT_TRUE(module_entry(library_));
    auto get_factory = reinterpret_cast<GetFactoryProc>(dlsym(library_, "GetPluginFactory"));
    ASSERT_NE(get_factory, nullptr);
    factory_ = get_factory();
    ASSERT_NE(factory_, nullptr);
  }
  // gtest calls this even when an ASSERT stopped SetUp halfway, hence the null checks. The order
  // matters: the factory's code lives in the library, so its last release must come before
  // ModuleExit, and dlclose comes last.
  void TearDown() override {
    if (factory_ != nullptr) {
      EXPECT_EQ(factory_->release(), 0u);
    }
    if (library_ == nullptr) return;
    auto module_exit = reinterpret_cast<bool (*)()>(dlsym(library_, "ModuleExit"));
    ASSERT_NE(module_exit, nullptr);
    EXPECT_TRUE(module_exit());
    dlclose(library_);
  }

  // A new instance, asked for as its component, initialized.
  IComponent* create() {
    void* obj = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
    // Callers therefore check for null themselves. The returned pointer carries one reference,
    // which the caller gives back after terminate().
    EXPECT_EQ(factory_->createInstance(CLASS_ID, IComponent::iid.data(), &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    if (component != nullptr) {
      EXPECT_EQ(component->initialize(&context_), kResultOk);
    }
    return component;
  }
  // Returns the object's Interface pointer together with a new reference that the caller must
  // release. The cast from void* is only right because queryInterface stores a pointer of exactly
  // the type named by the iid.
  template <typename Interface>
  static Interface* query(FUnknown* object) {
    void* obj = nullptr;
    EXPECT_EQ(object->queryInterface(Interface::iid.data(), &obj), kResultOk);
    return static_cast<Interface*>(obj);
  }

  // Exactly 16 characters, the size of a class id; the terminating null is not part of the id.
  static constexpr char CLASS_ID[] = "QuellmarkZL58!!!";
  void* library_ = nullptr;
  IPluginFactory* factory_ = nullptr;
  host::HostObject<FUnknown> context_;  // hosts pass their application object
};

TEST_F(Vst3HostTest, FactoryCarriesTheInstrumentsIdentity) {
  PFactoryInfo fi;
  ASSERT_EQ(factory_->getFactoryInfo(&fi), kResultOk);
  EXPECT_STREQ(fi.vendor, "Quellmark");
  // An array on one side and a literal on the other would compare addresses, so one side is made a
  // std::string.
  EXPECT_NE(std::string(fi.url), "");
  EXPECT_STREQ(fi.email, "");
  EXPECT_EQ(fi.flags, PFactoryInfo::kUnicode);
  ASSERT_EQ(factory_->countClasses(), 1);

  // A further reference to the same factory. It has to be released below, or the count TearDown
  // checks would not reach zero.
  auto* factory3 = query<IPluginFactory3>(factory_);
  ASSERT_NE(factory3, nullptr);
  EXPECT_EQ(factory3->setHostContext(&context_), kResultOk);
  PClassInfo2 ci2;
  ASSERT_EQ(factory3->getClassInfo2(0, &ci2), kResultOk);
  // The cid is 16 raw bytes with no terminator, so the length is given explicitly.
  EXPECT_EQ(std::string(ci2.cid, 16), CLASS_ID);
  EXPECT_EQ(ci2.cardinality, PClassInfo::kManyInstances);
  EXPECT_STREQ(ci2.category, "Audio Module Class");
  EXPECT_STREQ(ci2.name, "Brackmoor");
  EXPECT_EQ(ci2.classFlags, kSimpleModeSupported);
  EXPECT_STREQ(ci2.subCategories, "Instrument|Synth");
  EXPECT_STREQ(ci2.vendor, "Quellmark");
  EXPECT_STREQ(ci2.version, "0.1.2");
  EXPECT_STREQ(ci2.sdkVersion, "VST 3.6.14");
  PClassInfoW ciw;
  ASSERT_EQ(factory3->getClassInfoUnicode(0, &ciw), kResultOk);
  EXPECT_EQ(text16(ciw.name), u"Brackmoor");
  EXPECT_EQ(text16(ciw.vendor), u"Quellmark");
  EXPECT_EQ(text16(ciw.version), u"0.1.2");
  EXPECT_EQ(text16(ciw.sdkVersion), u"VST 3.6.14");
  factory3->release();

  // Starts as a non-null pointer so that the null checks below prove the factory clears the result
  // when it refuses.
  void* obj = &fi;
  // Differs from CLASS_ID in the last byte only, so a comparison that stopped short of 16 bytes
  // would accept it.
  EXPECT_EQ(factory_->createInstance("QuellmarkZL58!!?", IComponent::iid.data(), &obj), kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  // The class exists here but does not offer the requested interface; the refusal must look the
  // same as for an unknown class.
  EXPECT_EQ(factory_->createInstance(CLASS_ID, IBStream::iid.data(), &obj), kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
}

TEST_F(Vst3HostTest, EveryInterfaceAnswersAndReferencesComeBackToZero) {
  IComponent* component = create();
  ASSERT_NE(component, nullptr);
  // One object answers for component, processor and controller alike, so the other tests can query
  // the controller straight from the component.
  const Uid answered[] = {FUnknown::iid,     IPluginBase::iid,      IComponent::iid,
                          IAudioProcessor::iid, IEditController::iid, IMidiMapping::iid,
                          INoteExpressionController::iid, IProcessContextRequirements::iid, IUnitInfo::iid};
  std::vector<FUnknown*> held;
  for (const Uid& iid : answered) {
    void* obj = nullptr;
    ASSERT_EQ(component->queryInterface(iid.data(), &obj), kResultOk);
    // The FUnknown methods come first in each of these interfaces, so the pointer can be held and
    // released as FUnknown whichever interface it was asked for.
    held.push_back(static_cast<FUnknown*>(obj));
  }
  // Nine queries added nine references. Once these are dropped only the one from create() is left,
  // so the final release must return 0; a missed count in either direction shows up there.
  for (FUnknown* object : held) object->release();
  component->terminate();
  EXPECT_EQ(component->release(), 0u);
}

TEST_F(Vst3HostTest, ParametersAreTheInstrumentsFollowedByHiddenControllerProxies) {
  IComponent* component = create();
  ASSERT_NE(component, nullptr);
  auto* controller = query<IEditController>(component);
  // 16 MIDI channels times 130 controller numbers (0 to 127, aftertouch and pitch bend) gives 2080
  // proxies, 2130 parameters in all. Indices 0 to 49 are visible and 50 to 2129 hidden; index 0
  // alone is the bypass.
  ASSERT_EQ(controller->getParameterCount(), 50 + 16 * 130);
  for (int32 i = 0; i < controller->getParameterCount(); ++i) {
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
    EXPECT_LE(info.id, kMaxParamId) << i;
    EXPECT_EQ((info.flags & ParameterInfo::kIsHidden) != 0, i >= 50) << i;
    EXPECT_EQ((info.flags & ParameterInfo::kIsBypass) != 0, i == 0) << i;
  }
  ParameterInfo level;
  ASSERT_EQ(controller->getParameterInfo(35, level), kResultOk);
  EXPECT_EQ(text16(level.title), u"Level");
  EXPECT_EQ(text16(level.units), u"dB");
  String128 shown;
  // The text holds the number only; the unit is reported separately in the parameter info.
  ASSERT_EQ(controller->getParamStringByValue(level.id, level.defaultNormalizedValue, shown), kResultOk);
  EXPECT_EQ(text16(shown), u"0.0");
  controller->release();
  component->terminate();
  EXPECT_EQ(component->release(), 0u);
}

TEST_F(Vst3HostTest, WholeLifecycleWithNotesMappedControllersAndState) {
  IComponent* component = create();
  ASSERT_NE(component, nullptr);
  auto* processor = query<IAudioProcessor>(component);
  auto* controller = query<IEditController>(component);
  auto* mapping = query<IMidiMapping>(component);
  host::ComponentHandler handler;
  ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);

  SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
  // The layout is settled first, then the buses, the processing setup, activation and processing.
  // VST3 expects arrangements and setup to be fixed while the component is inactive.
  ASSERT_EQ(processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
  ASSERT_EQ(component->activateBus(kAudio, kInput, 0, true), kResultOk);
  ASSERT_EQ(component->activateBus(kAudio, kOutput, 0, true), kResultOk);
  ASSERT_EQ(component->activateBus(kEvent, kInput, 0, true), kResultOk);
  ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(component->setActive(true), kResultOk);
  ASSERT_EQ(processor->setProcessing(true), kResultOk);

  ParamID mod_wheel = 0, bend = 0;
  // Arguments are bus, channel and controller number. The ids that come back are ordinary
  // parameter ids, which is how controller moves reach process() below.
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, 1, mod_wheel), kResultTrue);
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kPitchBend, bend), kResultTrue);

  // The output is filled with 9.0 beforehand, outside the limit checked after the block, so any
  // sample the plug-in leaves unwritten fails the test.
  host::Bus ext(2, 256, 0.25f), output(2, 256, 9.0f);
  host::EventList events;
  events.note_on(0, 0, 60, 0.8f, 1);
  events.note_on(10, 1, 64, 0.7f, 2);
  // Tuning spans 240 semitones centred on 0.5, so 0.5 + 1/240 raises note id 2 by one semitone.
  // Note id 1 is left alone.
  events.expression(12, kTuningTypeID, 2, 0.5 + 1.0 / 240.0);
  // Note id 1 ends inside the block while note id 2 is still held at its end, so the following
  // flush arrives with a note sounding.
  events.note_off(200, 0, 60, 0.0f, 1);
  host::ParameterChanges changes, reported;
  changes.add(mod_wheel, 20, 0.5);
  changes.add(bend, 30, 0.75);
  ProcessData data = host::block(256, &output, &ext, &events, &changes, &reported);
  ASSERT_EQ(processor->process(data), kResultOk);
  for (std::size_t c = 0; c < output.channels(); ++c) {
    for (float sample : output.channel(c)) ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) <= 1.0f);
  }
  // A flush with no audio, as hosts send between blocks.
  ProcessData flush = host::block(0, nullptr);
  ASSERT_EQ(processor->process(flush), kResultOk);

  // Turns index 35, checked as Level in the parameter test, into its id, since setParamNormalized
  // takes ids and not indices.
  const ParamID level = [&] {
    ParameterInfo info;
    controller->getParameterInfo(35, info);
    return info.id;
  }();
  ASSERT_EQ(controller->setParamNormalized(level, 0.25), kResultOk);
  host::MemoryStream saved;
  ASSERT_EQ(component->getState(&saved), kResultOk);
  EXPECT_NE(saved.data().find("\"version\":\"0.1.2\""), std::string::npos);

  ASSERT_EQ(processor->setProcessing(false), kResultOk);
  ASSERT_EQ(component->setActive(false), kResultOk);
  mapping->release();
  controller->release();
  processor->release();
  component->terminate();
  EXPECT_EQ(component->release(), 0u);
  // The handler is a local of this test, so the plug-in must have dropped its references before
  // the test returns.
  EXPECT_EQ(handler.held(), 0);

  // A second instance, in the mono layout, restores the state.
  IComponent* second = create();
  ASSERT_NE(second, nullptr);
  auto* second_processor = query<IAudioProcessor>(second);
  auto* second_controller = query<IEditController>(second);
  SpeakerArrangement mono = SpeakerArr::kMono;
  ASSERT_EQ(second_processor->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  // Writing left the stream at its end; without this, setState would find nothing to read.
  saved.rewind();
  ASSERT_EQ(second->setState(&saved), kResultOk);
  EXPECT_DOUBLE_EQ(second_controller->getParamNormalized(level), 0.25);
  host::MemoryStream again;
  ASSERT_EQ(second->getState(&again), kResultOk);
  // Saving again must give the same bytes: restoring loses nothing, and the mono layout does not
  // alter the state.
  EXPECT_EQ(again.data(), saved.data());
  ASSERT_EQ(second_processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(second->setActive(true), kResultOk);
  host::Bus mono_out(1, 64, 9.0f);
  // 64 frames is less than the 256 given in the setup, which is a maximum and not a fixed block
  // size.
  ProcessData mono_block = host::block(64, &mono_out);
  EXPECT_EQ(second_processor->process(mono_block), kResultOk);
  EXPECT_TRUE(std::isfinite(mono_out.channel(0)[0]));
  ASSERT_EQ(second->setActive(false), kResultOk);
  second_controller->release();
  second_processor->release();
  second->terminate();
  EXPECT_EQ(second->release(), 0u);
}

// A held note sounds at its pitch: an octave up doubles the crossings.
TEST_F(Vst3HostTest, AHeldNoteSoundsAtItsPitch) {
  IComponent* component = create();
  ASSERT_NE(component, nullptr);
  auto* processor = query<IAudioProcessor>(component);
  auto* controller = query<IEditController>(component);
  for (const pitch::Setting& setting : pitch::PLAIN_SOUND) {
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(static_cast<int32>(setting.index), info), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(info.id, setting.normalized), kResultOk);
  }
  SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
  ASSERT_EQ(processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
  ASSERT_EQ(component->activateBus(kEvent, kInput, 0, true), kResultOk);
  ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(component->setActive(true), kResultOk);
  ASSERT_EQ(processor->setProcessing(true), kResultOk);

  host::Bus output(2, 256, 0.0f);
  // Plays `events` in the first block, then `frames` more; gives the left
  // channel of those.
  const auto play = [&](host::EventList& events, std::size_t frames) {
    std::vector<float> left;
    ProcessData first = host::block(256, &output, nullptr, &events);
    EXPECT_EQ(processor->process(first), kResultOk);
    while (left.size() < frames) {
      ProcessData data = host::block(256, &output);
      EXPECT_EQ(processor->process(data), kResultOk);
      left.insert(left.end(), output.channel(0).begin(), output.channel(0).end());
    }
    return left;
  };
  host::EventList none, low, high;
  low.note_on(0, 0, 48, 0.8f);
  // The result is dropped on purpose: this lets the start of the note pass, so that the next call
  // measures a settled tone. The note stays held between calls.
  play(low, 4800);
  const std::vector<float> c3 = play(none, 19200);
  // Both events fall on frame 0, and the old note's end is queued first, so that only the upper
  // note is left to be counted.
  high.note_off(0, 0, 48, 0.0f);
  high.note_on(0, 0, 60, 0.8f);
  play(high, 4800);
  const std::vector<float> c4 = play(none, 19200);

  const std::size_t below = pitch::upward_crossings(c3), above = pitch::upward_crossings(c4);
  // At 48 kHz, 19200 frames last 0.4 s. Note 48, about 130.8 Hz, rises through zero some 52 times
  // and note 60 some 104 times. The bound catches silence and keeps the division below away from
  // zero.
  ASSERT_GT(below, 50u);
  // The tolerance leaves room for one crossing more or less at the edges of the window: 105 over
  // 52 is about 2.02.
  EXPECT_NEAR(static_cast<double>(above) / static_cast<double>(below), 2.0, 0.05) << below << " and " << above;
  ASSERT_EQ(processor->setProcessing(false), kResultOk);
  ASSERT_EQ(component->setActive(false), kResultOk);
  controller->release();
  processor->release();
  component->terminate();
  EXPECT_EQ(component->release(), 0u);
}

// The editor view as a host shows it: attached to an X11 window of the
// host's at the host's scale, keys forwarded, removed when the host closes it.
TEST_F(Vst3HostTest, TheEditorViewOpensInTheHostsWindowAndClosesWhenRemoved) {
  const base::TempDir shared;
  // Set before the instance is created, so that its whole life sees the temporary directory.
  // `shared` is declared first and so is removed last, after the display has gone.
  setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  auto display = platform::window::testing::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = platform::window::testing::make_window(c, 0, 0, 400, 300);
  // Asks the X server afresh on each call, so the same lambda shows the window's children both
  // before and after removal.
  const auto children = [&] { return platform::window::testing::children(c, parent); };

  IComponent* component = create();
  ASSERT_NE(component, nullptr);
  auto* controller = query<IEditController>(component);
  EXPECT_EQ(controller->createView("other"), nullptr);
  IPlugView* view = controller->createView("editor");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
  auto* scaling = query<IPlugViewContentScaleSupport>(view);
  // Must come before getSize and attached: the size read next is expected in scaled pixels, and
  // the scale is refused once the view is open.
  EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_GE(size.right, 1200);  // at least 600 logical pixels, doubled
  EXPECT_EQ(size.right % 2, 0);

  host::Frame frame;
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  // X11 window ids are integers passed in the pointer argument itself; the value is widened to
  // pointer size and is not an address.
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)),
                           kPlatformTypeX11EmbedWindowID),
            kResultOk);
  EXPECT_EQ(frame.timers.size(), 1u);  // resizes go through the host's run loop
  EXPECT_EQ(scaling->setContentScaleFactor(1.0f), kResultFalse);  // not while open
  const auto opened = children();
  ASSERT_EQ(opened.size(), 1u);
  const auto geometry =
      platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, opened[0]).sequence);
  ASSERT_TRUE(geometry);
  // The window really created must match the size announced before attaching, since the host makes
  // its own window from that figure.
  EXPECT_EQ(geometry->width, size.right);
  EXPECT_EQ(geometry->height, size.bottom);
  frame.tick();
  EXPECT_TRUE(frame.resized.empty());  // nothing was asked

  // The plain arrows are the panel's; other keys stay the host's.
  EXPECT_EQ(view->onKeyDown(0, 11, 0), kResultTrue);
  EXPECT_EQ(view->onKeyUp(0, 11, 0), kResultTrue);
  // A printable character with no virtual key code. kResultFalse tells the host that the key was
  // not used, so it can act on it itself.
  EXPECT_EQ(view->onKeyDown(u'q', 0, 0), kResultFalse);

  // By the time this returns the child window, the timer and the references to the frame must all
  // be gone, because the host may destroy its window and frame straight afterwards.
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(children().empty());
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_EQ(frame.held(), 0);
  // This reference counts on the view itself, so it has to go first for the view's own release to
  // return 0.
  scaling->release();
  EXPECT_EQ(view->release(), 0u);
  controller->release();
  component->terminate();
  EXPECT_EQ(component->release(), 0u);
  unsetenv("QUELLMARK_SHARED");
}

}  // namespace
