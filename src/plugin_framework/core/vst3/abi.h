// The VST3 plug-in interfaces as hosts call them: COM-style interfaces (a
// pointer to a table of functions that starts with queryInterface, addRef and
// release), 16-byte interface ids, result codes and UTF-16 strings. They are
// declared here, binary-compatible with hosts built on the published
// interfaces, for 64-bit targets (8-byte pointers, natural alignment, which
// the published packing rules leave unchanged there). Only what this
// framework answers or calls is declared.
//
// An interface is a class of pure virtual functions in the published order,
// with no data and no virtual destructor (a destructor would add table
// entries). abi_test.cc pins every id, result code, size, offset and the slot
// of every function, because a host reads these bytes without our types.
//
// Names follow the published interface (FUnknown, IComponent, PClassInfo2,
// fields such as numSamples), so that each declaration can be compared with
// its documentation.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
// On 64-bit Windows, compilers accept this keyword and use the platform's single calling
// convention, so it documents the contract there without changing the call.
#define VST3_CALL __stdcall
#else
#define VST3_CALL
#endif

namespace plugin_framework::vst3 {

// With 4-byte pointers the offsets of structures such as ProcessData would shift and a host would
// read the wrong fields, so such a build stops here.
static_assert(sizeof(void*) == 8, "the declared layouts are those of 64-bit hosts");

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = std::int32_t;
using TBool = std::uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = TChar[128];
using CString = const char8*;
using FIDString = const char8*;
using TUID = char[16];

// ------------------------------------------------------------ result codes

// The result codes of one platform: Windows uses the COM values, every other
// platform small integers.
struct ResultCodes {
  // Both tables below fill these members by position, so a member that is added or moved here has
  // to be added or moved in both tables as well.
  tresult no_interface;
  tresult ok;  // also "true"
  // A negative answer and not an error. The underscore is needed because `false` is a keyword.
  tresult false_;
  tresult invalid_argument;
  tresult not_implemented;
  tresult internal_error;
  tresult not_initialized;
  tresult out_of_memory;
};

// The casts are required: 0x80004002u does not fit a signed 32-bit integer, and braces refuse the
// implicit narrowing. The result is negative, as for COM failures in general.
inline constexpr ResultCodes kComResults{
    static_cast<tresult>(0x80004002u),  // E_NOINTERFACE
    0x00000000,                         // S_OK
    0x00000001,                         // S_FALSE
    static_cast<tresult>(0x80070057u),  // E_INVALIDARG
    static_cast<tresult>(0x80004001u),  // E_NOTIMPL
    static_cast<tresult>(0x80004005u),  // E_FAIL
    static_cast<tresult>(0x8000FFFFu),  // E_UNEXPECTED
    static_cast<tresult>(0x8007000Eu),  // E_OUTOFMEMORY
};
// Errors are positive here, apart from the missing interface, so a COM-style test for `result < 0`
// would take an invalid argument (2) for success. Compare with kResultOk instead.
inline constexpr ResultCodes kPlainResults{-1, 0, 1, 2, 3, 4, 5, 6};

#if defined(_WIN32)
inline constexpr ResultCodes kResults = kComResults;
#else
inline constexpr ResultCodes kResults = kPlainResults;
#endif

inline constexpr tresult kNoInterface = kResults.no_interface;
inline constexpr tresult kResultOk = kResults.ok;
// The same value as kResultOk, so a switch cannot have a case for both.
inline constexpr tresult kResultTrue = kResults.ok;
inline constexpr tresult kResultFalse = kResults.false_;
inline constexpr tresult kInvalidArgument = kResults.invalid_argument;
inline constexpr tresult kNotImplemented = kResults.not_implemented;
inline constexpr tresult kInternalError = kResults.internal_error;
inline constexpr tresult kNotInitialized = kResults.not_initialized;
inline constexpr tresult kOutOfMemory = kResults.out_of_memory;

// ------------------------------------------------------------ interface ids

// An interface or class id as its 16 bytes.
using Uid = std::array<char, 16>;

// The byte order of Windows hosts (the layout of a COM GUID in memory): the
// first word little-endian, then the two halves of the second word each
// little-endian, then the last two words big-endian.
constexpr Uid com_uid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
  // Where char is signed, bytes from 0x80 up become negative, so ids are to be compared as bytes
  // and not by the sign or order of their elements.
  auto b = [](uint32 word, int shift) { return static_cast<char>((word >> shift) & 0xFF); };
  // Example: the words 0x22888DDB, 0x156E45AE begin the id with the bytes DB 8D 88 22 6E 15 AE 45.
  // The second word is swapped inside each half, but the halves keep their order.
  return {b(l1, 0),  b(l1, 8),  b(l1, 16), b(l1, 24), b(l2, 16), b(l2, 24), b(l2, 0),  b(l2, 8),
          b(l3, 24), b(l3, 16), b(l3, 8),  b(l3, 0),  b(l4, 24), b(l4, 16), b(l4, 8),  b(l4, 0)};
}

// The byte order of every other platform: the four words big-endian.
constexpr Uid plain_uid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
  auto b = [](uint32 word, int shift) { return static_cast<char>((word >> shift) & 0xFF); };
  // The same two words begin the id with 22 88 8D DB 15 6E 45 AE, which is the order in which they
  // are written.
  return {b(l1, 24), b(l1, 16), b(l1, 8),  b(l1, 0),  b(l2, 24), b(l2, 16), b(l2, 8),  b(l2, 0),
          b(l3, 24), b(l3, 16), b(l3, 8),  b(l3, 0),  b(l4, 24), b(l4, 16), b(l4, 8),  b(l4, 0)};
}

// An id as the published interface writes it (four 32-bit words), in this
// platform's byte order.
constexpr Uid make_uid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
#if defined(_WIN32)
  return com_uid(l1, l2, l3, l4);
#else
  return plain_uid(l1, l2, l3, l4);
#endif
}

// Whether the 16 bytes at `id` (which may be null) are `uid`.
inline bool same_uid(const char* id, const Uid& uid) {
  // The null test must come first, because memcmp may not be given a null pointer. An id can
  // contain zero bytes, so a string comparison would stop too early.
  return id != nullptr && std::memcmp(id, uid.data(), uid.size()) == 0;
}

// ------------------------------------------------------------ base interfaces

class FUnknown {
 public:
  // The order of declaration is the order of the table slots, here 0, 1 and 2, and derived
  // interfaces continue the count. `iid` arrives as a bare pointer to 16 bytes. By the COM rule, a
  // successful query hands the caller a reference that it must release.
  virtual tresult VST3_CALL queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 VST3_CALL addRef() = 0;
  // Returns the count that is left. The implementation destroys itself when the count reaches
  // zero, so the caller must not touch the object after giving up its last reference.
  virtual uint32 VST3_CALL release() = 0;
  // This is COM's IUnknown id. Its first two words are zero and the last two are big-endian in
  // both layouts, so its bytes are the same on every platform. Derived interfaces declare their
  // own `iid`, which hides this one; one that left it out would silently answer to its base's id.
  static constexpr Uid iid = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

 protected:
  // Protected, so that `delete` through an interface pointer does not compile and lifetime goes
  // through release().
  ~FUnknown() = default;
};

class IPluginBase : public FUnknown {
 public:
  // The host passes itself as `context`, which can be queried for its interfaces. A reference kept
  // from here has to be given back by terminate().
  virtual tresult VST3_CALL initialize(FUnknown* context) = 0;
  virtual tresult VST3_CALL terminate() = 0;
  static constexpr Uid iid = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

 protected:
  ~IPluginBase() = default;
};

enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

// A host's byte stream (saved state).
class IBStream : public FUnknown {
 public:
  // A read may deliver fewer bytes than asked for, so the caller has to go by `numBytesRead` and
  // continue until it has everything or nothing more comes.
  virtual tresult VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  // The buffer is not const although it is only a source, so a caller holding const text needs a
  // cast or a copy. The count is a signed 32-bit number.
  virtual tresult VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  // `pos` is signed because it is an offset from the place chosen by `mode`, so it can point
  // backwards from the current position or the end.
  virtual tresult VST3_CALL seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult VST3_CALL tell(int64* pos) = 0;
  static constexpr Uid iid = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

 protected:
  ~IBStream() = default;
};

// ------------------------------------------------------------ factory

struct PFactoryInfo {
  enum FactoryFlags : int32 {
    kNoFlags = 0,
    kClassesDiscardable = 1 << 0,
    kLicenseCheck = 1 << 1,
    // Bit 2 is left out, so the values run 1, 2, 8, 16; closing the gap would change what the host
    // reads.
    kComponentNonDiscardable = 1 << 3,
    kUnicode = 1 << 4,
  };
  static constexpr int kURLSize = 256;
  static constexpr int kEmailSize = 128;
  static constexpr int kNameSize = 64;

  // The texts are stored in place, so a longer one has to be cut to leave room for the terminator,
  // 63 characters here. `url` starts at byte 64, `email` at 320 and `flags` at 448.
  char8 vendor[kNameSize];
  char8 url[kURLSize];
  char8 email[kEmailSize];
  int32 flags;
};

struct PClassInfo {
  // The largest int32, which stands for no limit on the number of instances.
  static constexpr int32 kManyInstances = 0x7FFFFFFF;
  static constexpr int kCategorySize = 32;
  static constexpr int kNameSize = 64;

  // Sixteen raw bytes without a terminator, so copy them by size and not as a string.
  TUID cid;
  int32 cardinality;
  char8 category[kCategorySize];
  char8 name[kNameSize];
};

// Begins with the same fields at the same offsets as PClassInfo, whose 116 bytes are followed by
// `classFlags`. The whole structure takes 440 bytes without padding.
struct PClassInfo2 {
  static constexpr int kVendorSize = 64;
  static constexpr int kVersionSize = 64;
  static constexpr int kSubCategoriesSize = 128;

  TUID cid;
  int32 cardinality;
  char8 category[PClassInfo::kCategorySize];
  char8 name[PClassInfo::kNameSize];
  uint32 classFlags;
  // Several subcategories share this one text, separated by "|", as in "Instrument|Synth".
  char8 subCategories[kSubCategoriesSize];
  char8 vendor[kVendorSize];
  char8 version[kVersionSize];
  char8 sdkVersion[kVersionSize];
};

// The two category texts stay 8-bit while the name, vendor and versions are UTF-16. The size
// constants count characters, so `name` takes 128 bytes, which moves `classFlags` from offset 116
// in PClassInfo2 to 180.
struct PClassInfoW {
  static constexpr int kVendorSize = 64;
  static constexpr int kVersionSize = 64;
  static constexpr int kSubCategoriesSize = 128;

  TUID cid;
  int32 cardinality;
  char8 category[PClassInfo::kCategorySize];
  char16 name[PClassInfo::kNameSize];
  uint32 classFlags;
  char8 subCategories[kSubCategoriesSize];
  char16 vendor[kVendorSize];
  char16 version[kVersionSize];
  char16 sdkVersion[kVersionSize];
};

// The category of an audio processor class.
inline constexpr char kVstAudioEffectClass[] = "Audio Module Class";

// Class flags of an audio processor class (PClassInfo2::classFlags).
enum ComponentFlags : uint32 {
  // Promises that the processor and its controller can run apart, even in different processes, so
  // a class that shares memory between the two must not set it.
  kDistributable = 1 << 0,
  kSimpleModeSupported = 1 << 1,
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) = 0;
  // The valid indices for getClassInfo and its later variants run from 0 to this count minus one.
  virtual int32 VST3_CALL countClasses() = 0;
  virtual tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) = 0;
  // Both ids are typed as strings but carry 16 raw bytes that may include zeros, so string
  // functions must not be used on them; same_uid fits. The created object comes with a reference
  // that belongs to the caller.
  virtual tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) = 0;
  static constexpr Uid iid = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

 protected:
  ~IPluginFactory() = default;
};

// Single inheritance only appends slots: the base factory ends at slot 6, this function is slot 7,
// and IPluginFactory3 adds 8 and 9. One object pointer can therefore answer all three factory ids.
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) = 0;
  static constexpr Uid iid = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

 protected:
  ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult VST3_CALL setHostContext(FUnknown* context) = 0;
  static constexpr Uid iid = make_uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

 protected:
  ~IPluginFactory3() = default;
};

// ------------------------------------------------------------ component

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using ParamID = uint32;
using ParamValue = double;
using CtrlNumber = int16;
using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TQuarterNotes = double;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

// Lies above kMaxParamId, so it cannot collide with an id that a plug-in may use.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;
// Parameter ids from 2^31 up belong to the host.
inline constexpr ParamID kMaxParamId = 0x7FFFFFFFu;

// The interface functions take plain integers instead of these enumerations, so a host can pass
// values not listed here and an implementation has to answer for them too.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

struct BusInfo {
  enum BusFlags : uint32 {
    // Tells the host which state to start from; the bus itself is still switched through
    // activateBus.
    kDefaultActive = 1 << 0,
    kIsControlVoltage = 1 << 1,
  };

  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  // Takes 256 bytes inside the structure, which puts `busType` at offset 268 and `flags` at 272.
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

class IComponent : public IPluginBase {
 public:
  // An array parameter is really a pointer, so sizeof(classId) would be 8 and not 16. The callee
  // writes all 16 bytes into the caller's memory.
  virtual tresult VST3_CALL getControllerClassId(TUID classId) = 0;
  virtual tresult VST3_CALL setIoMode(IoMode mode) = 0;
  virtual int32 VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
  // The reference travels as a pointer in the binary call, so it must stay a reference or a
  // pointer; passing BusInfo by value would break the call.
  virtual tresult VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult VST3_CALL setActive(TBool state) = 0;
  // The host may hand the same saved bytes to the controller's setComponentState, so both sides
  // have to understand the format that getState writes.
  virtual tresult VST3_CALL setState(IBStream* state) = 0;
  virtual tresult VST3_CALL getState(IBStream* state) = 0;
  static constexpr Uid iid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

 protected:
  ~IComponent() = default;
};

// ------------------------------------------------------------ events

struct NoteOnEvent {
  int16 channel;
  int16 pitch;     // 0..127
  float tuning;    // cents
  float velocity;  // 0..1
  int32 length;    // frames, 0 when unknown
  // Ties later events to this note. Without an id, a note can only be found by channel and pitch.
  int32 noteId;    // -1: none
};

// Not a shortened NoteOnEvent: `velocity` is at offset 4 here but 8 there, and `tuning` comes
// last, so one cannot be copied over the other.
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

struct DataEvent {
  enum DataTypes : uint32 { kMidiSysEx = 0 };
  uint32 size;
  uint32 type;
  // The event holds only the address, so code that keeps an event for later has to copy the bytes
  // as well.
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;  // 0..1
  int32 noteId;
};

struct NoteExpressionValueEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  NoteExpressionValue value;  // normalized 0..1
};

struct NoteExpressionTextEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  uint32 textLen;
  const TChar* text;
};

struct ChordEvent {
  int16 root;
  int16 bassNote;
  int16 mask;
  // A 16-bit length, unlike the 32-bit one in NoteExpressionTextEvent.
  uint16 textLen;
  const TChar* text;
};

struct ScaleEvent {
  int16 root;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

struct LegacyMIDICCOutEvent {
  // Unsigned, so that it can hold kAfterTouch (128) and kPitchBend (129), which a signed byte
  // could not.
  uint8 controlNumber;
  int8 channel;
  int8 value;
  int8 value2;
};

struct Event {
  enum EventFlags : uint16 { kIsLive = 1 << 0 };
  enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    // The largest uint16, far from the other types, so a table indexed directly by type would not
    // suit it.
    kLegacyMIDICCOutEvent = 65535,
  };

  int32 busIndex;
  int32 sampleOffset;  // frame inside the block
  TQuarterNotes ppqPosition;
  uint16 flags;
  uint16 type;
  // `type` says which member is valid; reading another one misinterprets the bytes. The pointers
  // and doubles inside need 8-byte alignment, so the union starts at offset 24, after 4 bytes of
  // padding. Its largest member is the 24-byte text event, which makes the whole event 48 bytes.
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };
};

class IEventList : public FUnknown {
 public:
  virtual int32 VST3_CALL getEventCount() = 0;
  // Fills an Event supplied by the caller, but pointers inside it, such as DataEvent::bytes, still
  // refer to memory the caller does not own.
  virtual tresult VST3_CALL getEvent(int32 index, Event& e) = 0;
  virtual tresult VST3_CALL addEvent(Event& e) = 0;
  static constexpr Uid iid = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

 protected:
  ~IEventList() = default;
};

// ------------------------------------------------------------ parameter changes

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID VST3_CALL getParameterId() = 0;
  virtual int32 VST3_CALL getPointCount() = 0;
  // `sampleOffset` and `value` are results, and only `index` is an input. Values are normalized to
  // 0..1, so they need converting before use as plain values.
  virtual tresult VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  // `index` is a result: the place the new point took in the queue.
  virtual tresult VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
  static constexpr Uid iid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

 protected:
  ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32 VST3_CALL getParameterCount() = 0;
  // The queue belongs to the list and comes without a reference for the caller, so the caller must
  // not release it.
  virtual IParamValueQueue* VST3_CALL getParameterData(int32 index) = 0;
  // The id is taken by reference, which means a pointer in the binary call. Changing it to a value
  // would compile but break the call.
  virtual IParamValueQueue* VST3_CALL addParameterData(const ParamID& id, int32& index) = 0;
  static constexpr Uid iid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

 protected:
  ~IParameterChanges() = default;
};

// ------------------------------------------------------------ audio processor

enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

inline constexpr uint32 kNoTail = 0;
// Values between the two constants are a length in frames, so a computed tail must not reach this
// one by accident.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
// Mono has a bit of its own and is not the left channel alone. The channel count is the number of
// set bits: 1 for mono, 2 for stereo (value 3).
inline constexpr SpeakerArrangement kMono = SpeakerArrangement{1} << 19;   // M
inline constexpr SpeakerArrangement kStereo = (SpeakerArrangement{1} << 0) | (SpeakerArrangement{1} << 1);  // L R
}  // namespace SpeakerArr

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  // The upper bound for ProcessData::numSamples, so buffers can be allocated from it before
  // processing starts.
  int32 maxSamplesPerBlock;
  // Starts at offset 16: the three integers end at 12 and the double needs 8-byte alignment.
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // One bit for each channel, with bit 0 for the first: 3 marks both channels of a stereo bus as
  // silent.
  uint64 silenceFlags;
  // ProcessData::symbolicSampleSize decides which member is valid: kSample32 the first, kSample64
  // the second.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

// The host's transport; the framework reads none of it.
struct ProcessContext;

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  // May be 0, when a host only wants parameter changes delivered; audio buffers cannot be relied
  // on in such a call.
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  // The five integers end at byte 20, so this pointer starts at 24 after padding. It leads to
  // `numInputs` buses, not channels.
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  // The type is only declared, so the pointer can be passed on but not followed. The member has to
  // stay, because it is part of the 80 bytes the host lays out.
  ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
 public:
  // A refused proposal is answered with kResultFalse, after which the host can ask
  // getBusArrangement for what the processor uses instead.
  virtual tresult VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                               SpeakerArrangement* outputs, int32 numOuts) = 0;
  virtual tresult VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) = 0;
  // The host does not keep asking; a change has to be announced through restartComponent with
  // kLatencyChanged.
  virtual uint32 VST3_CALL getLatencySamples() = 0;
  // Comes while the component is inactive, before setActive(true), so this is the place to prepare
  // for the rate and block size.
  virtual tresult VST3_CALL setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult VST3_CALL setProcessing(TBool state) = 0;
  // Called on the host's audio thread when running in real time, so it must not block, for example
  // on a lock or on memory allocation.
  virtual tresult VST3_CALL process(ProcessData& data) = 0;
  virtual uint32 VST3_CALL getTailSamples() = 0;
  static constexpr Uid iid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

 protected:
  ~IAudioProcessor() = default;
};

class IProcessContextRequirements : public FUnknown {
 public:
  enum Flags : uint32 {
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
  };
  // Returns the flags above combined with "or"; 0 asks for no transport data.
  virtual uint32 VST3_CALL getProcessContextRequirements() = 0;
  static constexpr Uid iid = make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

 protected:
  ~IProcessContextRequirements() = default;
};

// ------------------------------------------------------------ edit controller

struct ParameterInfo {
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    // Bits 5 to 14 are skipped, so this is 32768 and the bypass flag 65536.
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };

  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // One less than the number of values: a switch has 1 step, a list of three entries has 2. Those
  // three entries lie at 0, 0.5 and 1 when normalized.
  int32 stepCount;  // 0: continuous
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

// Bits that can be combined in one restartComponent call: new values and a new latency together
// are 4 | 8 = 12.
enum RestartFlags : int32 {
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
  kMidiCCAssignmentChanged = 1 << 5,
  kNoteExpressionChanged = 1 << 6,
  kIoTitlesChanged = 1 << 7,
};

// The host's side of an edit controller: gestures and restarts.
class IComponentHandler : public FUnknown {
 public:
  // A gesture is beginEdit, any number of performEdit calls, then endEdit, all with the same id. A
  // missing endEdit leaves the host believing the control is still held.
  virtual tresult VST3_CALL beginEdit(ParamID id) = 0;
  virtual tresult VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult VST3_CALL endEdit(ParamID id) = 0;
  virtual tresult VST3_CALL restartComponent(int32 flags) = 0;
  static constexpr Uid iid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

 protected:
  ~IComponentHandler() = default;
};

// Declared ahead because createView returns a pointer to it; the definition follows with the
// editor view.
class IPlugView;

class IEditController : public IPluginBase {
 public:
  // Receives the component's state so the controller can show the same values. The controller's
  // own data goes through setState and getState.
  virtual tresult VST3_CALL setComponentState(IBStream* state) = 0;
  virtual tresult VST3_CALL setState(IBStream* state) = 0;
  virtual tresult VST3_CALL getState(IBStream* state) = 0;
  virtual int32 VST3_CALL getParameterCount() = 0;
  virtual tresult VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  // `string` is a bare pointer to 128 UTF-16 units, so sizeof does not give its length; text and
  // terminator have to fit in those 128.
  virtual tresult VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  // The text comes without a length, so its end is found by the terminating zero.
  virtual tresult VST3_CALL getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue VST3_CALL getParamNormalized(ParamID id) = 0;
  // The host informs the controller here, so reporting the value back through performEdit would
  // turn the host's own change into a new edit.
  virtual tresult VST3_CALL setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
  // The returned view carries a reference that passes to the caller; null means there is no such
  // view.
  virtual IPlugView* VST3_CALL createView(FIDString name) = 0;
  static constexpr Uid iid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

 protected:
  ~IEditController() = default;
};

// Controller numbers beyond the 128 MIDI controllers (IMidiMapping).
enum ControllerNumbers : CtrlNumber {
  kAfterTouch = 128,  // channel pressure
  kPitchBend = 129,
  // A count and not a controller: a table of this size covers the numbers 0 to 129.
  kCountCtrlNumber = 130,
};

class IMidiMapping : public FUnknown {
 public:
  // Controllers reach the processor as parameter changes, so the host asks here which parameter
  // stands for each one. `id` is meaningful only when the answer is kResultTrue.
  virtual tresult VST3_CALL getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                        ParamID& id) = 0;
  static constexpr Uid iid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

 protected:
  ~IMidiMapping() = default;
};

// ------------------------------------------------------------ note expression

enum NoteExpressionTypeIDs : NoteExpressionTypeID {
  kVolumeTypeID = 0,
  kPanTypeID = 1,
  // Examples: 0.5 is no change, 0.55 is 12 semitones up, and the ends 0 and 1 are 120 semitones
  // down and up.
  kTuningTypeID = 2,  // plain semitones = 240 * (normalized - 0.5)
  kVibratoTypeID = 3,
  kExpressionTypeID = 4,
  kBrightnessTypeID = 5,
  kTextTypeID = 6,
  kPhonemeTypeID = 7,
  kInvalidTypeID = 0xFFFFFFFFu,
};

struct NoteExpressionValueDescription {
  NoteExpressionValue defaultValue;
  NoteExpressionValue minimum;
  NoteExpressionValue maximum;
  int32 stepCount;
};

struct NoteExpressionTypeInfo {
  enum NoteExpressionTypeFlags : int32 {
    kIsBipolar = 1 << 0,
    kIsOneShot = 1 << 1,
    kIsAbsolute = 1 << 2,
    kAssociatedParameterIDValid = 1 << 3,
  };

  NoteExpressionTypeID typeId;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 unitId;
  // Falls on offset 776, already a multiple of 8, so no padding comes before it. Its 32 bytes
  // include 4 of padding at the end.
  NoteExpressionValueDescription valueDesc;
  // To be read only when kAssociatedParameterIDValid is set in `flags`.
  ParamID associatedParameterId;
  int32 flags;
};

class INoteExpressionController : public FUnknown {
 public:
  virtual int32 VST3_CALL getNoteExpressionCount(int32 busIndex, int16 channel) = 0;
  virtual tresult VST3_CALL getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                                  NoteExpressionTypeInfo& info) = 0;
  virtual tresult VST3_CALL getNoteExpressionStringByValue(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                           NoteExpressionValue valueNormalized, String128 string) = 0;
  // The text is const here, unlike in IEditController::getParamValueByString, so an override has
  // to follow each signature exactly.
  virtual tresult VST3_CALL getNoteExpressionValueByString(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                           const TChar* string,
                                                           NoteExpressionValue& valueNormalized) = 0;
  static constexpr Uid iid = make_uid(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);

 protected:
  ~INoteExpressionController() = default;
};

// ------------------------------------------------------------ units

inline constexpr UnitID kRootUnitId = 0;
// Not 0, because 0 is the root unit and so a real parent.
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;
  String128 name;
  ProgramListID programListId;
};

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  // Bounds the `programIndex` arguments of IUnitInfo, which start at 0.
  int32 programCount;
};

class IUnitInfo : public FUnknown {
 public:
  virtual int32 VST3_CALL getUnitCount() = 0;
  virtual tresult VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
  virtual int32 VST3_CALL getProgramListCount() = 0;
  virtual tresult VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
  virtual tresult VST3_CALL getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
  virtual tresult VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                           String128 attributeValue) = 0;
  // The answer is a result code and not a bool: yes is kResultTrue, which is 0, so testing it
  // directly as a condition would invert it.
  virtual tresult VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
  virtual tresult VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                String128 name) = 0;
  virtual UnitID VST3_CALL getSelectedUnit() = 0;
  virtual tresult VST3_CALL selectUnit(UnitID unitId) = 0;
  virtual tresult VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                         UnitID& unitId) = 0;
  // The first argument is either a program list id or a unit id. Both are plain int32, so the type
  // does not tell which was meant.
  virtual tresult VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
  static constexpr Uid iid = make_uid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

 protected:
  ~IUnitInfo() = default;
};

// ------------------------------------------------------------ module entry

// The SDK version a class declares it was built against.
inline constexpr char kSdkVersion[] = "VST 3.6.14";

using GetFactoryProc = IPluginFactory* (VST3_CALL*)();

// ---- The editor view

// A view's rectangle in the window's pixels.
struct ViewRect {
  // The members are edges and not a size: the width is right minus left and the height is bottom
  // minus top.
  int32 left = 0;
  int32 top = 0;
  int32 right = 0;
  int32 bottom = 0;
};

// The native window types a view can be attached to.
inline constexpr FIDString kPlatformTypeHWND = "HWND";
inline constexpr FIDString kPlatformTypeNSView = "NSView";
// Compare these names by their characters: the host passes its own copy, whose address differs.
inline constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  // Answers with kResultTrue (0) or kResultFalse (1), as canResize does, so neither can be used
  // directly as a condition.
  virtual tresult VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
  // What `parent` holds depends on `type`: a window handle, a view pointer, or for X11 the
  // window's number itself carried in the pointer.
  virtual tresult VST3_CALL attached(void* parent, FIDString type) = 0;
  // Ends what attached began. The parent window may disappear afterwards, so the view has to let
  // go of it before returning.
  virtual tresult VST3_CALL removed() = 0;
  virtual tresult VST3_CALL onWheel(float distance) = 0;
  virtual tresult VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult VST3_CALL getSize(ViewRect* size) = 0;
  virtual tresult VST3_CALL onSize(ViewRect* newSize) = 0;
  virtual tresult VST3_CALL onFocus(TBool state) = 0;
  virtual tresult VST3_CALL setFrame(IPlugFrame* frame) = 0;
  virtual tresult VST3_CALL canResize() = 0;
  // The rectangle is both input and result: the view changes it in place to the nearest size it
  // accepts.
  virtual tresult VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;
  static constexpr Uid iid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

 protected:
  ~IPlugView() = default;
};

// The host's side of a view.
class IPlugFrame : public FUnknown {
 public:
  // The host may call the view's onSize before this returns, so the view's own state has to be
  // consistent when it asks.
  virtual tresult VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;
  static constexpr Uid iid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

 protected:
  ~IPlugFrame() = default;
};

class IPlugViewContentScaleSupport : public FUnknown {
 public:
  using ScaleFactor = float;
  // A ratio and not a percentage: 1.5 means 150 %.
  virtual tresult VST3_CALL setContentScaleFactor(ScaleFactor factor) = 0;
  static constexpr Uid iid = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

 protected:
  ~IPlugViewContentScaleSupport() = default;
};

// Linux: the host's GUI thread's run loop, reached through the plug frame.
using FileDescriptor = int;
using TimerInterval = uint64;  // milliseconds

class IEventHandler : public FUnknown {
 public:
  // Returns nothing, unlike most calls here, so a failure while handling the descriptor cannot be
  // reported to the host.
  virtual void VST3_CALL onFDIsSet(FileDescriptor fd) = 0;
  static constexpr Uid iid = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

 protected:
  ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
 public:
  virtual void VST3_CALL onTimer() = 0;
  static constexpr Uid iid = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

 protected:
  ~ITimerHandler() = default;
};

class IRunLoop : public FUnknown {
 public:
  virtual tresult VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  // Takes the handler without a descriptor, so it cannot name just one of several registrations.
  // It has to be called before the handler is destroyed, or the loop would call a dead object.
  virtual tresult VST3_CALL unregisterEventHandler(IEventHandler* handler) = 0;
  // The interval is a 64-bit count of milliseconds; the registration lasts until unregisterTimer
  // is called with the same handler.
  virtual tresult VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult VST3_CALL unregisterTimer(ITimerHandler* handler) = 0;
  static constexpr Uid iid = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

 protected:
  ~IRunLoop() = default;
};

}  // namespace plugin_framework::vst3
