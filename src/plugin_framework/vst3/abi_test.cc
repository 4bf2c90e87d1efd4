// Hosts read these bytes and call these tables without our types: every id,
// result code, size, offset and function slot here is what a VST3 host built
// for a 64-bit system expects.
#include "plugin_framework/core/vst3/abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "plugin_framework/abi_layout.h"

namespace plugin_framework::vst3 {
namespace {

// Builds an id from byte values. They come as ints because a value such as 0xA2 does not fit a
// signed char and braces reject the narrowing; the cast keeps the low eight bits. At most 16
// values may be given, and bytes left out stay zero.
Uid bytes(std::initializer_list<int> values) {
  Uid uid{};
  std::size_t i = 0;
  for (int v : values) uid[i++] = static_cast<char>(v);
  return uid;
}

TEST(Vst3AbiTest, IdByteOrderOfEachPlatform) {
  // The stream interface's id as Windows hosts and as every other host hold it.
  EXPECT_EQ(com_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B),
            bytes({0xA2, 0x6E, 0xBF, 0xC3, 0x99, 0x30, 0x52, 0x47, 0x9B, 0x6B, 0xF9, 0x90, 0x1E, 0xE3, 0x3E, 0x9B}));
  // The plain order stores each word highest byte first: C3BF6EA2 gives C3 BF 6E A2, so the id
  // reads straight from its bytes.
  EXPECT_EQ(plain_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B),
            bytes({0xC3, 0xBF, 0x6E, 0xA2, 0x30, 0x99, 0x47, 0x52, 0x9B, 0x6B, 0xF9, 0x90, 0x1E, 0xE3, 0x3E, 0x9B}));
  // The component handler's id in COM order. The first word is stored lowest byte first (93A0BEA3
  // gives A3 BE A0 93), the second as two halves, each turned round (0BD0 45DB gives D0 0B DB 45),
  // and the last eight bytes stay as written.
  EXPECT_EQ(com_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6),
            bytes({0xA3, 0xBE, 0xA0, 0x93, 0xD0, 0x0B, 0xDB, 0x45, 0x8E, 0x89, 0x0B, 0x0C, 0xC1, 0xE4, 0x6A, 0xC6}));
  // The base interface is the COM IUnknown in both orders.
  EXPECT_EQ(FUnknown::iid,
            bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}));
#if defined(_WIN32)
  EXPECT_EQ(IBStream::iid, com_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B));
#else
  EXPECT_EQ(IBStream::iid, plain_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B));
#endif
}

// Rebuilds each id from its four published words and compares it with the interface's own. A wrong
// word would still compile, but a host asking for the real id would not find the interface.
TEST(Vst3AbiTest, InterfaceIdsArePublishedOnes) {
  struct Case {
    const char* name;
    Uid iid;
    uint32 l1, l2, l3, l4;
  } cases[] = {
      {"FUnknown", FUnknown::iid, 0x00000000, 0x00000000, 0xC0000000, 0x00000046},
      {"IPluginBase", IPluginBase::iid, 0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625},
      {"IBStream", IBStream::iid, 0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B},
      {"IPluginFactory", IPluginFactory::iid, 0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F},
      {"IPluginFactory2", IPluginFactory2::iid, 0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB},
      {"IPluginFactory3", IPluginFactory3::iid, 0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931},
      {"IComponent", IComponent::iid, 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802},
      {"IEventList", IEventList::iid, 0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44},
      {"IParamValueQueue", IParamValueQueue::iid, 0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA},
      {"IParameterChanges", IParameterChanges::iid, 0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D},
      {"IAudioProcessor", IAudioProcessor::iid, 0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D},
      {"IProcessContextRequirements", IProcessContextRequirements::iid, 0x2A654303, 0xEF764E3D, 0x95B5FE83,
       0x730EF6D0},
      {"IComponentHandler", IComponentHandler::iid, 0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6},
      {"IEditController", IEditController::iid, 0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E},
      {"IMidiMapping", IMidiMapping::iid, 0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5},
      {"INoteExpressionController", INoteExpressionController::iid, 0xB7F8F859, 0x41234872, 0x91169581,
       0x4F3721A3},
      {"IUnitInfo", IUnitInfo::iid, 0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(c.iid, com_uid(c.l1, c.l2, c.l3, c.l4)) << c.name;
#else
    EXPECT_EQ(c.iid, plain_uid(c.l1, c.l2, c.l3, c.l4)) << c.name;
#endif
    EXPECT_TRUE(same_uid(c.iid.data(), c.iid)) << c.name;
  }
  // A null id must compare unequal rather than be read.
  EXPECT_FALSE(same_uid(nullptr, FUnknown::iid));
}

// Checks the COM and the plain table on every platform, then the one this platform uses. The
// numbers differ: invalid argument is 0x80070057 in the first and 2 in the second, so a code from
// the wrong table would be misread by the host.
TEST(Vst3AbiTest, ResultCodesOfEachPlatform) {
  struct Case {
    const char* name;
    // COM failures have the top bit set, so they are written as unsigned numbers and cast; as
    // signed 32-bit values they are negative.
    tresult com, plain;
    // A pointer to the member lets one row read the same code from all three tables.
    tresult ResultCodes::*code;
  } cases[] = {
      {"no interface", static_cast<tresult>(0x80004002u), -1, &ResultCodes::no_interface},
      {"ok", 0, 0, &ResultCodes::ok},
      {"false", 1, 1, &ResultCodes::false_},
      {"invalid argument", static_cast<tresult>(0x80070057u), 2, &ResultCodes::invalid_argument},
      {"not implemented", static_cast<tresult>(0x80004001u), 3, &ResultCodes::not_implemented},
      {"internal error", static_cast<tresult>(0x80004005u), 4, &ResultCodes::internal_error},
      {"not initialized", static_cast<tresult>(0x8000FFFFu), 5, &ResultCodes::not_initialized},
      {"out of memory", static_cast<tresult>(0x8007000Eu), 6, &ResultCodes::out_of_memory},
  };
  for (const Case& c : cases) {
    // The `.*` operator binds more loosely than `.`, so this reads the member of kComResults that
    // c.code points to.
    EXPECT_EQ(kComResults.*c.code, c.com) << c.name;
    EXPECT_EQ(kPlainResults.*c.code, c.plain) << c.name;
#if defined(_WIN32)
    EXPECT_EQ(kResults.*c.code, c.com) << c.name;
#else
    EXPECT_EQ(kResults.*c.code, c.plain) << c.name;
#endif
  }
  EXPECT_EQ(kResultTrue, kResultOk);
}

using plugin_framework::testing::Layout;

// The two sides reach these fields by offset, so a field of another width or alignment would shift
// those after it without a compile error. Sizes are checked too, because offsets alone would miss
// a change behind the last listed field.
TEST(Vst3AbiTest, SizesAndOffsetsMatchThePublishedLayout) {
  // The figures follow from the field widths. In PFactoryInfo, url runs from 64 to 320 and email
  // to 448, where four bytes of flags end the struct at 452. The name in PClassInfoW has 64
  // two-byte characters, which moves classFlags from 116 to 180. In ProcessData the count at 16
  // ends at 20, and four bytes of padding bring the first pointer to 24, a multiple of eight.
  const Layout table[] = {
      SIZE(PFactoryInfo, 452),
      FIELD(PFactoryInfo, url, 64),
      FIELD(PFactoryInfo, email, 320),
      FIELD(PFactoryInfo, flags, 448),
      SIZE(PClassInfo, 116),
      FIELD(PClassInfo, cardinality, 16),
      FIELD(PClassInfo, category, 20),
      FIELD(PClassInfo, name, 52),
      SIZE(PClassInfo2, 440),
      FIELD(PClassInfo2, classFlags, 116),
      FIELD(PClassInfo2, subCategories, 120),
      FIELD(PClassInfo2, vendor, 248),
      FIELD(PClassInfo2, version, 312),
      FIELD(PClassInfo2, sdkVersion, 376),
      SIZE(PClassInfoW, 696),
      FIELD(PClassInfoW, name, 52),
      FIELD(PClassInfoW, classFlags, 180),
      FIELD(PClassInfoW, subCategories, 184),
      FIELD(PClassInfoW, vendor, 312),
      FIELD(PClassInfoW, version, 440),
      FIELD(PClassInfoW, sdkVersion, 568),
      SIZE(BusInfo, 276),
      FIELD(BusInfo, channelCount, 8),
      FIELD(BusInfo, name, 12),
      FIELD(BusInfo, busType, 268),
      FIELD(BusInfo, flags, 272),
      SIZE(RoutingInfo, 12),
      SIZE(NoteOnEvent, 20),
      FIELD(NoteOnEvent, tuning, 4),
      FIELD(NoteOnEvent, velocity, 8),
      FIELD(NoteOnEvent, length, 12),
      FIELD(NoteOnEvent, noteId, 16),
      SIZE(NoteOffEvent, 16),
      FIELD(NoteOffEvent, velocity, 4),
      FIELD(NoteOffEvent, noteId, 8),
      FIELD(NoteOffEvent, tuning, 12),
      SIZE(DataEvent, 16),
      FIELD(DataEvent, bytes, 8),
      SIZE(PolyPressureEvent, 12),
      FIELD(PolyPressureEvent, pressure, 4),
      FIELD(PolyPressureEvent, noteId, 8),
      SIZE(NoteExpressionValueEvent, 16),
      FIELD(NoteExpressionValueEvent, noteId, 4),
      FIELD(NoteExpressionValueEvent, value, 8),
      SIZE(NoteExpressionTextEvent, 24),
      FIELD(NoteExpressionTextEvent, text, 16),
      SIZE(ChordEvent, 16),
      SIZE(ScaleEvent, 16),
      SIZE(LegacyMIDICCOutEvent, 4),
      SIZE(Event, 48),
      FIELD(Event, sampleOffset, 4),
      FIELD(Event, ppqPosition, 8),
      FIELD(Event, flags, 16),
      FIELD(Event, type, 18),
      FIELD(Event, noteOn, 24),
      FIELD(Event, noteExpressionValue, 24),
      SIZE(ProcessSetup, 24),
      FIELD(ProcessSetup, symbolicSampleSize, 4),
      FIELD(ProcessSetup, maxSamplesPerBlock, 8),
      FIELD(ProcessSetup, sampleRate, 16),
      SIZE(AudioBusBuffers, 24),
      FIELD(AudioBusBuffers, silenceFlags, 8),
      FIELD(AudioBusBuffers, channelBuffers32, 16),
      SIZE(ProcessData, 80),
      FIELD(ProcessData, numSamples, 8),
      FIELD(ProcessData, numInputs, 12),
      FIELD(ProcessData, numOutputs, 16),
      FIELD(ProcessData, inputs, 24),
      FIELD(ProcessData, outputs, 32),
      FIELD(ProcessData, inputParameterChanges, 40),
      FIELD(ProcessData, outputParameterChanges, 48),
      FIELD(ProcessData, inputEvents, 56),
      FIELD(ProcessData, outputEvents, 64),
      FIELD(ProcessData, processContext, 72),
      SIZE(ParameterInfo, 792),
      FIELD(ParameterInfo, title, 4),
      FIELD(ParameterInfo, shortTitle, 260),
      FIELD(ParameterInfo, units, 516),
      FIELD(ParameterInfo, stepCount, 772),
      FIELD(ParameterInfo, defaultNormalizedValue, 776),
      FIELD(ParameterInfo, unitId, 784),
      FIELD(ParameterInfo, flags, 788),
      SIZE(NoteExpressionValueDescription, 32),
      FIELD(NoteExpressionValueDescription, stepCount, 24),
      SIZE(NoteExpressionTypeInfo, 816),
      FIELD(NoteExpressionTypeInfo, unitId, 772),
      FIELD(NoteExpressionTypeInfo, valueDesc, 776),
      FIELD(NoteExpressionTypeInfo, associatedParameterId, 808),
      FIELD(NoteExpressionTypeInfo, flags, 812),
      SIZE(UnitInfo, 268),
      FIELD(UnitInfo, name, 8),
      FIELD(UnitInfo, programListId, 264),
      SIZE(ProgramListInfo, 264),
      FIELD(ProgramListInfo, programCount, 260),
  };
  for (const Layout& l : table) EXPECT_EQ(l.actual, l.expected) << l.field;
}

// These values pass between host and plug-in as bare numbers or text, so a wrong one would compile
// and simply be misunderstood.
TEST(Vst3AbiTest, ConstantsArePublishedOnes) {
  EXPECT_STREQ(kVstAudioEffectClass, "Audio Module Class");
  EXPECT_STREQ(kSdkVersion, "VST 3.6.14");
  EXPECT_EQ(PFactoryInfo::kUnicode, 16);
  EXPECT_EQ(PClassInfo::kManyInstances, 0x7FFFFFFF);
  EXPECT_EQ(kSimpleModeSupported, 2u);
  // An arrangement is a bit set with one bit for each speaker: mono sets bit 19, stereo bits 0 and
  // 1, so the number of set bits is the number of channels.
  EXPECT_EQ(SpeakerArr::kMono, 0x80000u);
  EXPECT_EQ(SpeakerArr::kStereo, 3u);
  // The parameter flags are single bits, so they can be combined: an automatable list parameter
  // has 1 | 8 = 9.
  EXPECT_EQ(ParameterInfo::kCanAutomate, 1);
  EXPECT_EQ(ParameterInfo::kIsList, 8);
  EXPECT_EQ(ParameterInfo::kIsHidden, 16);
  EXPECT_EQ(ParameterInfo::kIsBypass, 0x10000);
  EXPECT_EQ(kParamValuesChanged, 4);
  EXPECT_EQ(kLatencyChanged, 8);
  // These two follow on from the MIDI controller numbers 0 to 127, so one numbering covers
  // controllers, channel pressure and pitch bend.
  EXPECT_EQ(kAfterTouch, 128);
  EXPECT_EQ(kPitchBend, 129);
  EXPECT_EQ(kTuningTypeID, 2u);
  EXPECT_EQ(kBrightnessTypeID, 5u);
  EXPECT_EQ(Event::kNoteExpressionValueEvent, 4);
  // The largest 16-bit value, and so the last that the event's two-byte type field can hold.
  EXPECT_EQ(Event::kLegacyMIDICCOutEvent, 65535);
  EXPECT_EQ(kIBSeekEnd, 2);
}

// ---------------------------------------------------------------- slots
//
// Each recorder implements one interface with functions that only note their
// own name. Calling slot i of its table as a host would must run the function
// that the published interface puts there.

struct Recorder {
  // Name of the function called last; empty when none has run since it was cleared.
  std::string last;
};

// Defines one override that stores its own name and returns a zero value. `override` makes the
// compiler reject a signature that differs from the interface's. The parameters have types but no
// names, so the body cannot read them, which call_slot depends on. A struct using this needs a
// Recorder member named `rec`.
#define REC(ret, name, ...)                    \
  ret VST3_CALL name(__VA_ARGS__) override {   \
    rec.last = #name;                          \
    return ret{};                              \
  }
// The three functions that open each interface tested here. Here addRef and release count nothing:
// the recorder is a local variable of slot_names, so release must not delete it.
#define UNKNOWN_METHODS                                       \
  REC(tresult, queryInterface, const TUID, void**)            \
  REC(uint32, addRef)                                         \
  REC(uint32, release)
// For the component and the controller, whose own functions start at slot 5, after initialize and
// terminate.
#define BASE_METHODS                                          \
  UNKNOWN_METHODS                                             \
  REC(tresult, initialize, FUnknown*)                         \
  REC(tresult, terminate)

// The order of lines in a recorder has no effect: an override takes the slot of the interface
// function it replaces, so what is tested is the interface's order. Hosts implement this
// interface, so its slots decide which host function the plug-in reaches.
struct StreamRec final : IBStream {
  Recorder rec;
  UNKNOWN_METHODS
  REC(tresult, read, void*, int32, int32*)
  REC(tresult, write, void*, int32, int32*)
  REC(tresult, seek, int64, int32, int64*)
  REC(tresult, tell, int64*)
};

// One table serves three factory versions, with newer functions appended: slots 3 to 6 belong to
// the first, 7 to the second, 8 and 9 to the third. A host that knows only the first can use the
// same pointer.
struct FactoryRec final : IPluginFactory3 {
  Recorder rec;
  UNKNOWN_METHODS
  REC(tresult, getFactoryInfo, PFactoryInfo*)
  REC(int32, countClasses)
  REC(tresult, getClassInfo, int32, PClassInfo*)
  REC(tresult, createInstance, FIDString, FIDString, void**)
  REC(tresult, getClassInfo2, int32, PClassInfo2*)
  REC(tresult, getClassInfoUnicode, int32, PClassInfoW*)
  REC(tresult, setHostContext, FUnknown*)
};

// Here setState and getState are slots 12 and 13, but in the controller they are 6 and 7, so the
// two tables are not interchangeable.
struct ComponentRec final : IComponent {
  Recorder rec;
  BASE_METHODS
  REC(tresult, getControllerClassId, TUID)
  REC(tresult, setIoMode, IoMode)
  REC(int32, getBusCount, MediaType, BusDirection)
  REC(tresult, getBusInfo, MediaType, BusDirection, int32, BusInfo&)
  REC(tresult, getRoutingInfo, RoutingInfo&, RoutingInfo&)
  REC(tresult, activateBus, MediaType, BusDirection, int32, TBool)
  REC(tresult, setActive, TBool)
  REC(tresult, setState, IBStream*)
  REC(tresult, getState, IBStream*)
};

struct EventListRec final : IEventList {
  Recorder rec;
  UNKNOWN_METHODS
  REC(int32, getEventCount)
  REC(tresult, getEvent, int32, Event&)
  REC(tresult, addEvent, Event&)
};

struct QueueRec final : IParamValueQueue {
  Recorder rec;
  UNKNOWN_METHODS
  REC(ParamID, getParameterId)
  REC(int32, getPointCount)
  REC(tresult, getPoint, int32, int32&, ParamValue&)
  REC(tresult, addPoint, int32, ParamValue, int32&)
};

struct ChangesRec final : IParameterChanges {
  Recorder rec;
  UNKNOWN_METHODS
  REC(int32, getParameterCount)
  using Queue = IParamValueQueue*;
  // The alias is needed because REC returns `ret{}`, and `IParamValueQueue*{}` is not a valid
  // expression; `Queue{}` gives a null pointer.
  REC(Queue, getParameterData, int32)
  REC(Queue, addParameterData, const ParamID&, int32&)
};

struct ProcessorRec final : IAudioProcessor {
  Recorder rec;
  UNKNOWN_METHODS
  REC(tresult, setBusArrangements, SpeakerArrangement*, int32, SpeakerArrangement*, int32)
  REC(tresult, getBusArrangement, BusDirection, int32, SpeakerArrangement&)
  REC(tresult, canProcessSampleSize, int32)
  REC(uint32, getLatencySamples)
  REC(tresult, setupProcessing, ProcessSetup&)
  REC(tresult, setProcessing, TBool)
  REC(tresult, process, ProcessData&)
  REC(uint32, getTailSamples)
};

struct RequirementsRec final : IProcessContextRequirements {
  Recorder rec;
  UNKNOWN_METHODS
  REC(uint32, getProcessContextRequirements)
};

// Implemented by the host: the plug-in reports edits through it, with beginEdit and endEdit around
// performEdit, so a wrong slot would run another of the host's functions.
struct HandlerRec final : IComponentHandler {
  Recorder rec;
  UNKNOWN_METHODS
  REC(tresult, beginEdit, ParamID)
  REC(tresult, performEdit, ParamID, ParamValue)
  REC(tresult, endEdit, ParamID)
  REC(tresult, restartComponent, int32)
};

// Slots 5 to 17 are its own. Some return a ParamValue, a floating-point number; call_slot ignores
// results, so one call type does for these too.
struct ControllerRec final : IEditController {
  Recorder rec;
  BASE_METHODS
  REC(tresult, setComponentState, IBStream*)
  REC(tresult, setState, IBStream*)
  REC(tresult, getState, IBStream*)
  REC(int32, getParameterCount)
  REC(tresult, getParameterInfo, int32, ParameterInfo&)
  REC(tresult, getParamStringByValue, ParamID, ParamValue, String128)
  REC(tresult, getParamValueByString, ParamID, TChar*, ParamValue&)
  REC(ParamValue, normalizedParamToPlain, ParamID, ParamValue)
  REC(ParamValue, plainParamToNormalized, ParamID, ParamValue)
  REC(ParamValue, getParamNormalized, ParamID)
  REC(tresult, setParamNormalized, ParamID, ParamValue)
  REC(tresult, setComponentHandler, IComponentHandler*)
  using View = IPlugView*;
  REC(View, createView, FIDString)
};

struct MappingRec final : IMidiMapping {
  Recorder rec;
  UNKNOWN_METHODS
  REC(tresult, getMidiControllerAssignment, int32, int16, CtrlNumber, ParamID&)
};

struct ExpressionRec final : INoteExpressionController {
  Recorder rec;
  UNKNOWN_METHODS
  REC(int32, getNoteExpressionCount, int32, int16)
  REC(tresult, getNoteExpressionInfo, int32, int16, int32, NoteExpressionTypeInfo&)
  REC(tresult, getNoteExpressionStringByValue, int32, int16, NoteExpressionTypeID, NoteExpressionValue, String128)
  REC(tresult, getNoteExpressionValueByString, int32, int16, NoteExpressionTypeID, const TChar*,
      NoteExpressionValue&)
};

struct UnitInfoRec final : IUnitInfo {
  Recorder rec;
  UNKNOWN_METHODS
  REC(int32, getUnitCount)
  REC(tresult, getUnitInfo, int32, UnitInfo&)
  REC(int32, getProgramListCount)
  REC(tresult, getProgramListInfo, int32, ProgramListInfo&)
  REC(tresult, getProgramName, ProgramListID, int32, String128)
  REC(tresult, getProgramInfo, ProgramListID, int32, CString, String128)
  REC(tresult, hasProgramPitchNames, ProgramListID, int32)
  REC(tresult, getProgramPitchName, ProgramListID, int32, int16, String128)
  REC(UnitID, getSelectedUnit)
  REC(tresult, selectUnit, UnitID)
  REC(tresult, getUnitByBus, MediaType, BusDirection, int32, int32, UnitID&)
  REC(tresult, setUnitProgramData, int32, int32, IBStream*)
};

#undef REC
#undef UNKNOWN_METHODS
#undef BASE_METHODS

// Calls slot `slot` of the table of the interface at `object`, as a host's
// compiler would, passing no arguments: the recorders read none and their
// results are dropped. (The call's type differs from the function's, which is
// the point; the sanitizer that checks function types is told so.)
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void call_slot(void* object, std::size_t slot) {
  using Any = void (*)(void*);
  // In the C++ ABIs of the usual 64-bit systems, an object with virtual functions starts with the
  // address of its function table, so the first pointer stored at `object` is the table.
  void** table = *static_cast<void***>(object);
  // Only the object is passed, and the function takes it as `this`. Nothing checks `slot` here, so
  // it must lie within the table.
  reinterpret_cast<Any>(table[slot])(object);
}

template <typename Rec>
std::vector<std::string> slot_names(std::size_t count) {
  Rec rec;
  std::vector<std::string> names;
  for (std::size_t slot = 0; slot < count; ++slot) {
    // Without this, a slot that noted nothing would repeat the name before it; cleared, it yields
    // an empty string and the comparison fails.
    rec.rec.last.clear();
    // The inner cast finds the FUnknown part, the pointer a host would hold. Going straight to
    // void* would give the address of the whole recorder, which need not be the same.
    call_slot(static_cast<void*>(static_cast<FUnknown*>(&rec)), slot);
    names.push_back(rec.rec.last);
  }
  return names;
}

using Names = std::vector<std::string>;
const Names UNKNOWN = {"queryInterface", "addRef", "release"};
const Names BASE = {"queryInterface", "addRef", "release", "initialize", "terminate"};

// Works on a copy, so the shared prefixes stay unchanged: UNKNOWN with "read" gives
// queryInterface, addRef, release, read.
Names with(const Names& first, const Names& then) {
  Names all = first;
  all.insert(all.end(), then.begin(), then.end());
  return all;
}

// The expected names are listed in slot order. A virtual destructor declared ahead of an
// interface's functions would take table entries of its own and shift the names after it, which
// shows here as a mismatch.
TEST(Vst3AbiTest, FunctionsSitInThePublishedSlots) {
  struct Case {
    const char* interface;
    Names want;
    // A plain function pointer hides the recorder's type, so rows for different interfaces fit one
    // array.
    Names (*actual)(std::size_t);
  } cases[] = {
      {"IBStream", with(UNKNOWN, {"read", "write", "seek", "tell"}), &slot_names<StreamRec>},
      {"IPluginFactory3",
       with(UNKNOWN, {"getFactoryInfo", "countClasses", "getClassInfo", "createInstance", "getClassInfo2",
                       "getClassInfoUnicode", "setHostContext"}),
       &slot_names<FactoryRec>},
      {"IComponent",
       with(BASE, {"getControllerClassId", "setIoMode", "getBusCount", "getBusInfo", "getRoutingInfo",
                    "activateBus", "setActive", "setState", "getState"}),
       &slot_names<ComponentRec>},
      {"IEventList", with(UNKNOWN, {"getEventCount", "getEvent", "addEvent"}), &slot_names<EventListRec>},
      {"IParamValueQueue", with(UNKNOWN, {"getParameterId", "getPointCount", "getPoint", "addPoint"}),
       &slot_names<QueueRec>},
      {"IParameterChanges", with(UNKNOWN, {"getParameterCount", "getParameterData", "addParameterData"}),
       &slot_names<ChangesRec>},
      {"IAudioProcessor",
       with(UNKNOWN, {"setBusArrangements", "getBusArrangement", "canProcessSampleSize", "getLatencySamples",
                       "setupProcessing", "setProcessing", "process", "getTailSamples"}),
       &slot_names<ProcessorRec>},
      {"IProcessContextRequirements", with(UNKNOWN, {"getProcessContextRequirements"}),
       &slot_names<RequirementsRec>},
      {"IComponentHandler", with(UNKNOWN, {"beginEdit", "performEdit", "endEdit", "restartComponent"}),
       &slot_names<HandlerRec>},
      {"IEditController",
       with(BASE, {"setComponentState", "setState", "getState", "getParameterCount", "getParameterInfo",
                    "getParamStringByValue", "getParamValueByString", "normalizedParamToPlain",
                    "plainParamToNormalized", "getParamNormalized", "setParamNormalized", "setComponentHandler",
                    "createView"}),
       &slot_names<ControllerRec>},
      {"IMidiMapping", with(UNKNOWN, {"getMidiControllerAssignment"}), &slot_names<MappingRec>},
      {"INoteExpressionController",
       with(UNKNOWN, {"getNoteExpressionCount", "getNoteExpressionInfo", "getNoteExpressionStringByValue",
                       "getNoteExpressionValueByString"}),
       &slot_names<ExpressionRec>},
      {"IUnitInfo",
       with(UNKNOWN, {"getUnitCount", "getUnitInfo", "getProgramListCount", "getProgramListInfo", "getProgramName",
                       "getProgramInfo", "hasProgramPitchNames", "getProgramPitchName", "getSelectedUnit",
                       "selectUnit", "getUnitByBus", "setUnitProgramData"}),
       &slot_names<UnitInfoRec>},
  };
  // The expected list's length is also the number of slots called, 7 for IBStream, so a list must
  // not name more functions than its interface has.
  for (const Case& c : cases) EXPECT_EQ(c.actual(c.want.size()), c.want) << c.interface;
}

}  // namespace
}  // namespace plugin_framework::vst3
