/*
 * Presents a framework plug-in to a VST3 host as one object that is component, audio processor and
 * edit controller at once, so all sides share the same parameters. The host settles buses and
 * sample rate while the object is inactive, then activates it and calls process, which turns
 * parameter changes and events into one sorted queue, runs the plug-in and reports the plug-in's
 * own changes. lock_ keeps the plug-in to one thread at a time; the audio thread only tries it and
 * leaves missed_ set when it fails, so that a later block starts with a reset. MIDI controllers
 * arrive as hidden proxy parameters, and handler_lock_ and view_lock_ guard the pointers to the
 * host's handler and the open view.
 */
#include "plugin_framework/vst3/wrapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <new>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "plugin_framework/float_mode.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/core/state.h"
#include "plugin_framework/core/vst3/state_stream.h"
#include "plugin_framework/core/vst3/strings.h"

namespace plugin_framework::vst3 {
namespace {

// Proxy ids are one run from MIDI_PROXY_BASE: base + channel × MIDI_PROXIES_PER_CHANNEL +
// controller number, with channels from 0. The constructor, the queueing of changes and
// getMidiControllerAssignment all rely on this layout.
constexpr int MIDI_PROXY_COUNT = MIDI_PROXY_CHANNELS * MIDI_PROXIES_PER_CHANNEL;

// A note expression this wrapper declares on every channel of its event input.
struct Expression {
  NoteExpressionTypeID type;
  const char* title;
  const char* short_title;
  const char* units;
  double default_value;
  int32 flags;
};

// The place in this array is the index by which the host asks for an expression. Defaults are
// normalized, so Tuning's 0.5 means 0 semitones.
constexpr Expression EXPRESSIONS[] = {
    {kTuningTypeID, "Tuning", "Tune", "semitones", 0.5, NoteExpressionTypeInfo::kIsBipolar},
    {kBrightnessTypeID, "Brightness", "Bright", "", 0.5, 0},
};

const Expression* expression_of(NoteExpressionTypeID type) {
  for (const Expression& e : EXPRESSIONS) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

// Tuning in semitones from its normalized value, and back (the published
// mapping: 0.5 is in tune, each end ten octaves away).
double tuning_semitones(double normalized) { return 240.0 * (normalized - 0.5); }
double tuning_normalized(double semitones) { return semitones / 240.0 + 0.5; }

// NaN passes through std::clamp unchanged, so numbers from the host are tested with isfinite
// before they get here.
double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

SpeakerArrangement arrangement_of(std::uint32_t channels) {
  switch (channels) {
    case 0: return SpeakerArr::kEmpty;
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    // Other widths simply get their lowest bits set: 6 channels give (1 << 6) - 1 = 0x3F. Counting
    // the bits gives the width back, which is how setBusArrangements reads it. From 64 channels on
    // all bits are set, because a shift by 64 is undefined.
    default: return channels >= 64 ? ~SpeakerArrangement{0} : (SpeakerArrangement{1} << channels) - 1;
  }
}

ProcessMode mode_of(int32 mode) {
  switch (mode) {
    case kOffline: return ProcessMode::offline;
    case kPrefetch: return ProcessMode::buffered;
    // A mode unknown here is treated as realtime, the strictest of the three.
    default: return ProcessMode::realtime;
  }
}

int32 audio_bus_count(const AudioIoLayout& io, BusDirection dir) {
  return static_cast<int32>(io.port_count(dir == kInput));
}

std::optional<LayoutPort> audio_bus(const AudioIoLayout& io, BusDirection dir, int32 index) {
  // Tested before the cast, which would turn -1 into 4294967295.
  if (index < 0) return std::nullopt;
  return io.port(static_cast<std::uint32_t>(index), dir == kInput);
}

// The host's channels of a bus as a view; a bus without channels or with a
// missing channel counts as having none.
Buffer view_of(const AudioBusBuffers* bus, std::size_t frames) {
  if (bus == nullptr || bus->numChannels <= 0 || bus->channelBuffers32 == nullptr) return Buffer({}, frames);
  const auto channels = static_cast<std::size_t>(bus->numChannels);
  for (std::size_t c = 0; c < channels; ++c) {
    if (bus->channelBuffers32[c] == nullptr) return Buffer({}, frames);
  }
  // The span borrows the host's array of channel pointers, so the buffer must not be used after
  // the process call that supplied it.
  return Buffer(std::span<float* const>(bus->channelBuffers32, channels), frames);
}

// Undoes the id layout and shows channels from 1: an index of MIDI_PROXIES_PER_CHANNEL + 7 becomes
// "MIDI CC 7 (channel 2)".
std::string proxy_title(ParamID id) {
  const std::uint32_t index = id - MIDI_PROXY_BASE;
  const std::uint32_t channel = index / MIDI_PROXIES_PER_CHANNEL + 1;
  const std::uint32_t number = index % MIDI_PROXIES_PER_CHANNEL;
  if (number == kAfterTouch) return fmt::format("Channel Pressure (channel {})", channel);
  if (number == kPitchBend) return fmt::format("Pitch Bend (channel {})", channel);
  return fmt::format("MIDI CC {} (channel {})", number, channel);
}

// A pitch bend rests in the middle of its range; the other controllers rest at 0.
double proxy_default(ParamID id) { return (id - MIDI_PROXY_BASE) % MIDI_PROXIES_PER_CHANNEL == kPitchBend ? 0.5 : 0.0; }

}  // namespace

// ------------------------------------------------------------------ contexts

class Wrapper::Init final : public InitContext {
 public:
  explicit Init(Wrapper& wrapper) : wrapper_(wrapper) {}
  PluginApi plugin_api() const override { return PluginApi::vst3; }
  void set_latency_samples(std::uint32_t samples) override { wrapper_.latency_.store(samples); }

 private:
  Wrapper& wrapper_;
};

// Gestures of the editor go to the host through its component handler,
// which hosts take on their UI thread.
class Wrapper::Gui final : public GuiContext {
 public:
  explicit Gui(Wrapper& wrapper) : wrapper_(wrapper) {}
  PluginApi plugin_api() const override { return PluginApi::vst3; }
  void begin_set_parameter(const Param& param) override {
    tell(param, [](IComponentHandler& h, ParamID id, float) { h.beginEdit(id); });
  }
  void set_parameter_normalized(const Param& param, float normalized) override {
    const std::int64_t index = wrapper_.table_.index_of(param);
    if (index < 0) return;
    // Stored before tell runs, since tell reads the parameter's value at the moment of the call;
    // the other way round the host would be told the old value.
    wrapper_.table_[static_cast<std::size_t>(index)].param->set_normalized(normalized);
    tell(param, [](IComponentHandler& h, ParamID id, float value) { h.performEdit(id, value); });
  }
  void end_set_parameter(const Param& param) override {
    tell(param, [](IComponentHandler& h, ParamID id, float) { h.endEdit(id); });
  }
  bool native_window_occlusion_reliable() const override { return true; }
  // Carried out later on the host's GUI thread; true once scheduled.
  bool request_resize() override { return wrapper_.request_view_resize(); }
  bool resize_response_will_follow() const override { return true; }
  nlohmann::json get_state() const override { return wrapper_.state_document(); }
  void set_state(const nlohmann::json& state) override { (void)wrapper_.restore(state); }

 private:
  // Looks up the host's id for the parameter and makes one call on the component handler. A
  // parameter outside the table, or a wrapper without a handler, makes this a quiet no-op. The
  // edits capture nothing, which is what lets them be passed as plain function pointers.
  void tell(const Param& param, void (*edit)(IComponentHandler&, ParamID, float)) {
    const std::int64_t index = wrapper_.table_.index_of(param);
    if (index < 0) return;
    const ParamID id = wrapper_.table_[static_cast<std::size_t>(index)].id;
    wrapper_.with_handler([&](IComponentHandler& h) { edit(h, id, param.normalized()); });
  }

  Wrapper& wrapper_;
};

// One process call: its events in frame order and the host's lists.
class Wrapper::ProcessCall final : public plugin_framework::ProcessContext {
 public:
  ProcessCall(Wrapper& wrapper, const ProcessData& data) : wrapper_(wrapper), data_(data) {}

  PluginApi plugin_api() const override { return PluginApi::vst3; }
  ProcessMode process_mode() const override { return mode_of(data_.processMode); }

  // Moves the wrapper's shared cursor, so each queued event is handed out once; process() sets the
  // cursor back for the next block.
  std::optional<NoteEvent> next_event() override {
    if (wrapper_.next_event_ >= wrapper_.events_.size()) return std::nullopt;
    return wrapper_.events_[wrapper_.next_event_++].event;
  }

  // The new value takes effect at once, whatever the frame says; the frame only tells the host
  // where in the block to record it.
  void set_parameter_normalized(const Param& param, std::uint32_t frame, float normalized) override {
    const std::int64_t index = wrapper_.table_.index_of(param);
    if (index < 0) return;
    Param& target = *wrapper_.table_[static_cast<std::size_t>(index)].param;
    target.set_normalized(normalized);
    if (data_.outputParameterChanges == nullptr) return;
    // Held back until the plug-in is done, when report_own_changes sorts the list. The value is
    // read back from the parameter, so the host learns what was kept and not what was asked for.
    wrapper_.own_changes_.push({static_cast<std::uint32_t>(index), frame, target.normalized()});
  }

  std::optional<StandalonePanic> take_standalone_panic() override { return std::nullopt; }

 private:
  Wrapper& wrapper_;
  const ProcessData& data_;
};

// ---------------------------------------------------------------- the object

Wrapper::Wrapper(const PluginInfo& info, std::unique_ptr<plugin_framework::Plugin> plugin)
    : info_(info), plugin_(std::move(plugin)), params_(plugin_->params()), table_(params_.get()) {
  // layout() needs an entry to return from the start, before the host has chosen any arrangement.
  BASE_CHECK(!info_.audio_io_layouts.empty(), "A plug-in needs at least one audio layout.");
  for (const AudioIoLayout& l : info_.audio_io_layouts) {
    // process() fills arrays of MAX_AUX_BUSES buffers by port index without a further test, so a
    // larger layout has to be stopped here.
    BASE_CHECK(l.aux_inputs.size() <= MAX_AUX_BUSES && l.aux_outputs.size() <= MAX_AUX_BUSES,
               "A plug-in layout has more auxiliary ports than the VST3 wrapper takes.");
  }
  // Each new group name becomes a unit, in order of first appearance, with its position plus one
  // as id because 0 is the root. Groups "", "Osc", "Filter", "Osc" give the units 0, 1, 2, 1.
  // slot_units_ runs parallel to the table, so both share one index.
  for (const ParamTable::Slot& slot : table_.slots()) {
    UnitID unit = kRootUnitId;
    if (!slot.group.empty()) {
      auto it = std::find(units_.begin(), units_.end(), slot.group);
      if (it == units_.end()) it = units_.insert(units_.end(), slot.group);
      unit = static_cast<UnitID>(it - units_.begin()) + 1;
    }
    slot_units_.push_back(unit);
  }
  if (midi_mapping_enabled()) {
    // Ids are added in rising order, which the binary search in is_proxy needs.
    for (int i = 0; i < MIDI_PROXY_COUNT; ++i) {
      const ParamID id = MIDI_PROXY_BASE + static_cast<ParamID>(i);
      // A parameter of the plug-in that happens to have this id keeps it;
      // its controller is then not mapped.
      if (table_.by_id(id) == nullptr) proxies_.push_back(id);
    }
  }
  // Memory for a whole block's events is taken here, because queue_event never grows the vector
  // and drops what does not fit.
  events_.reserve(MAX_EVENTS_PER_CALL);
}

// A destructor cannot let an exception pass either: it would end the host.
Wrapper::~Wrapper() {
  host_call(failure_log(), "release", [this] {
    if (active_.load()) {
      std::lock_guard guard(lock_);
      plugin_->deactivate();
    }
  });
  // After terminate() there is no handler left; this covers a host that destroys the object
  // without calling it.
  if (handler_ != nullptr) handler_->release();
}

FailureLog Wrapper::failure_log() const noexcept {
  FailureLog log;
  log.plugin = info_.name;
  return log;
}

// Made on first use and then kept, so every view gets the same context.
GuiContext& Wrapper::gui_context() {
  if (!gui_) gui_ = std::make_unique<Gui>(*this);
  return *gui_;
}

ParamID Wrapper::param_id(std::string_view string_id) const { return table_.id_of(string_id).value_or(kNoParamId); }

// Each interface is a different base with its own address, so the pointer must be cast to exactly
// the one asked for before it becomes void*. FUnknown goes through IComponent, because it is a
// base several times over and a host may compare these pointers to tell whether two interfaces
// belong to one object.
tresult Wrapper::queryInterface(const TUID iid, void** obj) noexcept {
  if (obj == nullptr) return kInvalidArgument;
  void* found = nullptr;
  if (same_uid(iid, FUnknown::iid) || same_uid(iid, IPluginBase::iid) || same_uid(iid, IComponent::iid)) {
    found = static_cast<IComponent*>(this);
  } else if (same_uid(iid, IAudioProcessor::iid)) {
    found = static_cast<IAudioProcessor*>(this);
  } else if (same_uid(iid, IEditController::iid)) {
    found = static_cast<IEditController*>(this);
  } else if (same_uid(iid, IMidiMapping::iid)) {
    found = static_cast<IMidiMapping*>(this);
  } else if (same_uid(iid, INoteExpressionController::iid)) {
    found = static_cast<INoteExpressionController*>(this);
  } else if (same_uid(iid, IProcessContextRequirements::iid)) {
    found = static_cast<IProcessContextRequirements*>(this);
  } else if (same_uid(iid, IUnitInfo::iid)) {
    found = static_cast<IUnitInfo*>(this);
  }
  *obj = found;
  // By now the caller's pointer is already null, so a host that ignores the result does not read
  // an old value.
  if (found == nullptr) return kNoInterface;
  addRef();
  return kResultOk;
}

// Relaxed is enough: whoever adds a reference already holds one, so the object cannot go away
// meanwhile.
uint32 Wrapper::addRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 Wrapper::release() noexcept {
  // The ordering makes everything other threads did before their own release visible to the thread
  // that deletes. The count is kept in a local because the members are gone after the delete.
  const uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// The host's context offers nothing the wrapper needs. Hosts initialize the
// object once as component and may do so again as its controller.
tresult Wrapper::initialize(FUnknown* /*context*/) noexcept { return kResultOk; }

tresult Wrapper::terminate() noexcept {
  return host_call(failure_log(), "terminate", tresult{kInternalError}, [&]() -> tresult {
    // Deactivated first and then parted from the handler, so no reference to a host object
    // outlives this call. Both steps do nothing if they were already done.
    setActive(false);
    setComponentHandler(nullptr);
    return kResultOk;
  });
}

// ---------------------------------------------------------------- component

tresult Wrapper::getControllerClassId(TUID /*classId*/) noexcept { return kNotImplemented; }

tresult Wrapper::setIoMode(IoMode /*mode*/) noexcept { return kResultOk; }

// An unknown type or direction has zero buses. Callers rely on that: their test of the index
// against this count also turns away bad types and directions.
int32 Wrapper::getBusCount(MediaType type, BusDirection dir) noexcept {
  if (type == kAudio && (dir == kInput || dir == kOutput)) return audio_bus_count(layout(), dir);
  if (type == kEvent && dir == kInput) return info_.midi_input != MidiConfig::none ? 1 : 0;
  if (type == kEvent && dir == kOutput) return info_.midi_output != MidiConfig::none ? 1 : 0;
  return 0;
}

tresult Wrapper::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) noexcept {
  return host_call(failure_log(), "getBusInfo", tresult{kInternalError}, [&]() -> tresult {
    // Count and lookup use the same layout, so an index that passes here makes the dereference of
    // audio_bus below valid.
    if (index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
    bus = BusInfo{};
    bus.mediaType = type;
    bus.direction = dir;
    if (type == kEvent) {
      bus.channelCount = 16;
      copy_utf16(dir == kInput ? "Note Input" : "Note Output", bus.name);
      bus.busType = kMain;
      bus.flags = BusInfo::kDefaultActive;
      return kResultOk;
    }
    const LayoutPort shape = *audio_bus(layout(), dir, index);
    // An auxiliary bus the host arranged with no channels stays in the list, so the indexes of the
    // others do not move, but reports a width of 0.
    const bool off = !shape.main && aux_off_[dir][shape.aux_index];
    bus.channelCount = off ? 0 : static_cast<int32>(shape.channels);
    copy_utf16(shape.name, bus.name);
    bus.busType = shape.main ? kMain : kAux;
    // Auxiliary buses are not announced as active; the host switches them on through activateBus.
    bus.flags = shape.main ? uint32{BusInfo::kDefaultActive} : 0u;
    return kResultOk;
  });
}

tresult Wrapper::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) noexcept { return kNotImplemented; }

// Only auxiliary audio buses have a switch that is remembered. For main and event buses a valid
// index is accepted and nothing changes. The flag may be relaxed, as no other data is published
// with it.
tresult Wrapper::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept {
  if (index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  if (type == kAudio) {
    const LayoutPort shape = *audio_bus(layout(), dir, index);
    if (!shape.main) aux_active_[dir][shape.aux_index].store(state != 0, std::memory_order_relaxed);
  }
  return kResultOk;
}

// Turning on or off twice is harmless, as a call that asks for the present state returns early.
tresult Wrapper::setActive(TBool state) noexcept {
  return host_call(failure_log(), "setActive", tresult{kInternalError}, [&]() -> tresult {
    if (state != 0) {
      if (active_.load()) return kResultOk;
      std::lock_guard guard(lock_);
      // Without a prior setupProcessing there is no sample rate to start with. If the plug-in
      // declines, active_ stays false and the host gets kResultFalse.
      if (!setup_done_ || !initialize_locked()) return kResultFalse;
      plugin_->reset();
      // Set last, so that process() does not reach a plug-in that is still being initialized or
      // reset.
      active_.store(true);
    } else {
      if (!active_.load()) return kResultOk;
      // Waits for a block that is still being processed, which holds the same lock, before the
      // plug-in is shut down.
      std::lock_guard guard(lock_);
      plugin_->deactivate();
      active_.store(false);
      processing_.store(false);
    }
    return kResultOk;
  });
}

// The caller must hold lock_. The layout and configuration are those last settled by the host;
// besides setActive, restoring a state can run this again.
bool Wrapper::initialize_locked() {
  Init context(*this);
  return plugin_->initialize(layout(), config_, context);
}

tresult Wrapper::set_component_state(IBStream* state) noexcept {
  return host_call(failure_log(), "setState", tresult{kInternalError}, [&]() -> tresult {
    if (state == nullptr) return kInvalidArgument;
    // Reading the stream and parsing the text fail separately, each with its own log line. In both
    // cases restore is not reached and the current parameters stay as they are.
    const auto text = read_state(*state);
    if (!text) {
      logger().warn("The saved state was not loaded: {}", describe(text.error()));
      return kResultFalse;
    }
    auto document = parse_state(*text);
    if (!document) {
      logger().warn("The saved state was not loaded: {}", document.error());
      return kResultFalse;
    }
    return restore(std::move(*document)) ? kResultOk : kResultFalse;
  });
}

// Serves both the host's state load and the editor's set_state. The latency is noted beforehand
// because a restore may initialize the plug-in again, which can report a different one through
// Init.
bool Wrapper::restore(nlohmann::json document) {
  const std::uint32_t latency_before = latency_.load();
  if (!restore_document(std::move(document), *plugin_, params_.get(), lock_, active_,
                        [this] { return initialize_locked(); })) {
    return false;
  }
  // The host always learns of new values, but of latency only when it really changed: going from
  // 64 to 64 samples does not raise that flag.
  notify_host(kParamValuesChanged | (latency_.load() != latency_before ? kLatencyChanged : 0));
  return true;
}

nlohmann::json Wrapper::state_document() {
  // A plug-in without parameters has an empty object as its state; get_component_state writes the
  // matching "{}".
  if (params_ == nullptr) return nlohmann::json::object();
  return plugin_framework::state_document(*params_, info_.version);
}

tresult Wrapper::get_component_state(IBStream* state) noexcept {
  return host_call(failure_log(), "getState", tresult{kInternalError}, [&]() -> tresult {
    if (state == nullptr) return kInvalidArgument;
    const std::string document = params_ != nullptr ? plugin_framework::write_state(*params_, info_.version) : "{}";
    // This overload puts the text into the host's stream; the one in the line above, from the
    // outer namespace, makes the text.
    return write_state(*state, document) ? kResultOk : kResultFalse;
  });
}

// -------------------------------------------------------------- processing

tresult Wrapper::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                    int32 numOuts) noexcept {
  return host_call(failure_log(), "setBusArrangements", tresult{kInternalError}, [&]() -> tresult {
    // A null array is fine as long as its count is 0.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) {
      return kInvalidArgument;
    }
    // The layout and the aux_off_ flags are read throughout processing, so they may change only
    // while the plug-in is inactive.
    if (active_.load()) return kResultFalse;
    const auto given = [&](BusDirection dir, int32 index) {
      // Only the number of speakers counts, not which ones: any arrangement with two bits set
      // passes as two channels.
      return static_cast<std::uint32_t>(std::popcount(dir == kInput ? inputs[index] : outputs[index]));
    };
    // Every bus gets its channels, except that an auxiliary bus may get none
    // (the host leaves it unconnected).
    const auto fits = [&](const AudioIoLayout& io, bool main_only) {
      if (numIns != audio_bus_count(io, kInput) || numOuts != audio_bus_count(io, kOutput)) return false;
      for (BusDirection dir : {kInput, kOutput}) {
        for (int32 i = 0; i < (dir == kInput ? numIns : numOuts); ++i) {
          const LayoutPort shape = *audio_bus(io, dir, i);
          const std::uint32_t channels = given(dir, i);
          if (shape.main ? channels != shape.channels : !main_only && channels != 0 && channels != shape.channels) {
            return false;
          }
        }
      }
      return true;
    };
    // The index is set first because layout() below depends on it. Flags of an earlier arrangement
    // are cleared in every case; only an exact match then marks the auxiliary buses that were
    // given no channels.
    const auto choose = [&](std::size_t index, bool exact) {
      layout_index_ = index;
      for (BusDirection dir : {kInput, kOutput}) {
        aux_off_[dir].fill(false);
        for (int32 i = 0; exact && i < (dir == kInput ? numIns : numOuts); ++i) {
          const LayoutPort shape = *audio_bus(layout(), dir, i);
          if (!shape.main) aux_off_[dir][shape.aux_index] = given(dir, i) == 0;
        }
      }
    };
    const auto layouts = info_.audio_io_layouts;
    // The first layout that fits wins, so the plug-in's order of layouts is its order of
    // preference.
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      if (fits(layouts[i], false)) {
        choose(i, true);
        return kResultTrue;
      }
    }
    // Not supported as asked: follow the main buses where a layout can, and
    // say so.
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      if (fits(layouts[i], true)) {
        choose(i, false);
        break;
      }
    }
    return kResultFalse;
  });
}

tresult Wrapper::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) noexcept {
  return host_call(failure_log(), "getBusArrangement", tresult{kInternalError}, [&]() -> tresult {
    // Needed before the lookup, which takes every direction other than kInput for an output, and
    // before dir is used as an array index.
    if (dir != kInput && dir != kOutput) return kInvalidArgument;
    const std::optional<LayoutPort> shape = audio_bus(layout(), dir, index);
    if (!shape) return kInvalidArgument;
    const bool off = !shape->main && aux_off_[dir][shape->aux_index];
    arr = off ? SpeakerArr::kEmpty : arrangement_of(shape->channels);
    return kResultOk;
  });
}

tresult Wrapper::canProcessSampleSize(int32 symbolicSampleSize) noexcept {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 Wrapper::getLatencySamples() noexcept { return latency_.load(); }

tresult Wrapper::setupProcessing(ProcessSetup& setup) noexcept {
  return host_call(failure_log(), "setupProcessing", tresult{kInternalError}, [&]() -> tresult {
    if (active_.load() || setup.symbolicSampleSize != kSample32) return kResultFalse;
    // Written as a negation so that NaN is refused too; isfinite then catches infinity. A negative
    // block size has to go here, before the cast to unsigned below.
    if (!(setup.sampleRate > 0.0) || !std::isfinite(setup.sampleRate) || setup.maxSamplesPerBlock < 0) {
      return kInvalidArgument;
    }
    std::lock_guard guard(lock_);
    // Only stored at this point: the plug-in gets it when setActive or a state restore initializes
    // it.
    config_ = BufferConfig{setup.sampleRate, 0, static_cast<std::uint32_t>(setup.maxSamplesPerBlock),
                           mode_of(setup.processMode)};
    setup_done_ = true;
    return kResultOk;
  });
}

tresult Wrapper::setProcessing(TBool state) noexcept {
  return host_call(failure_log(), "setProcessing", tresult{kInternalError}, [&]() -> tresult {
    if (state == 0) {
      processing_.store(false);
      return kResultOk;
    }
    if (!active_.load()) return kResultFalse;
    // Hosts may call this on the audio thread, which never waits: a held lock
    // moves the reset to the next block.
    if (std::unique_lock guard(lock_, std::try_to_lock); guard.owns_lock()) {
      // The reset is done right here, so a pending one from an earlier missed block is no longer
      // needed.
      missed_.store(false);
      plugin_->reset();
    } else {
      missed_.store(true);
    }
    processing_.store(true);
    return kResultOk;
  });
}

// Follows the status of the last processed block: a plug-in that asked to be kept alive has a tail
// without end, any other has none.
uint32 Wrapper::getTailSamples() noexcept { return keep_alive_.load() ? kInfiniteTail : kNoTail; }

tresult Wrapper::process(ProcessData& data) noexcept {
  return host_call(failure_log(), "process", tresult{kInternalError}, [&]() -> tresult {
    // A block of 0 samples is valid and runs the full path, so parameter changes sent with it
    // still take effect.
    if (data.symbolicSampleSize != kSample32 || data.numSamples < 0 || data.numInputs < 0 || data.numOutputs < 0) {
      return kInvalidArgument;
    }
    if (!active_.load(std::memory_order_relaxed)) {
      // A host may flush parameter changes to an inactive plug-in.
      apply_parameter_changes(data.inputParameterChanges, false);
      return kResultOk;
    }
    // Another thread holds the lock for as long as a state load takes: the
    // host's audio thread must not wait that out. The block is silent, its
    // parameter changes are taken and its other events dropped.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) {
      missed_.store(true);
      apply_parameter_changes(data.inputParameterChanges, false);
      for (int32 i = 0; data.outputs != nullptr && i < data.numOutputs; ++i) {
        // Host channels may be missing here as well; view_of then yields a buffer without channels
        // and nothing is written.
        view_of(&data.outputs[i], static_cast<std::size_t>(data.numSamples)).silence();
        const int32 channels = std::clamp<int32>(data.outputs[i].numChannels, 0, 64);
        // One bit for each channel: two channels give (1 << 2) - 1 = 3. Sixty-four are handled
        // apart, since shifting a 64-bit value by 64 is undefined.
        data.outputs[i].silenceFlags = channels == 64 ? ~uint64{0} : (uint64{1} << channels) - 1;
      }
      return kResultOk;
    }
    const ScopedFlushToZero flush_to_zero;
    // Test and clear are one step, so a reset is owed once however many blocks were missed. It
    // comes before this block's events are queued, so they play into the fresh state.
    if (missed_.exchange(false)) plugin_->reset();

    events_.clear();
    next_event_ = 0;
    // Controllers are queued before notes, and the sort below keeps that order within a frame. A
    // pitch bend at frame 64 therefore reaches the plug-in before a note that starts at frame 64.
    apply_parameter_changes(data.inputParameterChanges, true);
    queue_events(data.inputEvents);
    // std::sort does not keep equal elements in order, so the sequence number decides between
    // events of one frame.
    std::sort(events_.begin(), events_.end(), [](const QueuedEvent& a, const QueuedEvent& b) {
      return a.event.timing != b.event.timing ? a.event.timing < b.event.timing : a.sequence < b.sequence;
    });

    const auto frames = static_cast<std::size_t>(data.numSamples);
    const AudioIoLayout& io = layout();
    // Gives null for a bus the host did not supply, even if the layout has it; view_of turns that
    // into an empty buffer, so the plug-in finds each port of the layout in its place.
    const auto bus = [&](BusDirection dir, int32 index) -> const AudioBusBuffers* {
      const int32 count = dir == kInput ? data.numInputs : data.numOutputs;
      AudioBusBuffers* buses = dir == kInput ? data.inputs : data.outputs;
      return buses != nullptr && index < count ? &buses[index] : nullptr;
    };
    const Buffer output = view_of(io.main_output_channels > 0 ? bus(kOutput, 0) : nullptr, frames);
    std::array<Buffer, MAX_AUX_BUSES> aux_inputs, aux_outputs;
    // The main bus, if there is one, takes index 0, so auxiliary port 0 is bus 1 behind a main bus
    // and bus 0 without one.
    const int32 first_aux_input = io.main_input_channels > 0 ? 1 : 0;
    const int32 first_aux_output = io.main_output_channels > 0 ? 1 : 0;
    for (std::size_t i = 0; i < io.aux_inputs.size(); ++i) {
      // An auxiliary input is passed on only if the host has activated it and its arrangement gave
      // it channels. Otherwise the plug-in sees a port with no channels and not stale audio.
      const bool used = aux_active_[kInput][i].load(std::memory_order_relaxed) && !aux_off_[kInput][i];
      aux_inputs[i] = view_of(used ? bus(kInput, first_aux_input + static_cast<int32>(i)) : nullptr, frames);
    }
    for (std::size_t i = 0; i < io.aux_outputs.size(); ++i) {
      aux_outputs[i] = view_of(bus(kOutput, first_aux_output + static_cast<int32>(i)), frames);
    }
    // The arrays have a fixed size, but the plug-in gets only as many entries as its layout has
    // ports.
    const AuxiliaryBuffers aux{{aux_inputs.data(), io.aux_inputs.size()}, {aux_outputs.data(), io.aux_outputs.size()}};

    // Normally empty already; a process call that ended early could have left changes behind,
    // which must not be reported for this block.
    own_changes_.clear();
    ProcessCall call(*this, data);
    const ProcessStatus status = plugin_->process(output, aux, call);
    keep_alive_.store(status == ProcessStatus::keep_alive, std::memory_order_relaxed);
    report_own_changes(data.outputParameterChanges, frames);
    // The output is not examined for silence, so no channel is declared silent and whatever flags
    // the host passed in are overwritten.
    for (int32 i = 0; data.outputs != nullptr && i < data.numOutputs; ++i) data.outputs[i].silenceFlags = 0;
    return kResultOk;
  });
}

// Runs on each path through process(). Without the lock or while inactive, queue_controllers is
// false: parameters are still set, but controller points are dropped, as the event queue is not in
// use then.
void Wrapper::apply_parameter_changes(IParameterChanges* changes, bool queue_controllers) {
  if (changes == nullptr) return;
  const int32 count = changes->getParameterCount();
  for (int32 i = 0; i < count; ++i) {
    IParamValueQueue* queue = changes->getParameterData(i);
    if (queue == nullptr) continue;
    const ParamID id = queue->getParameterId();
    const int32 points = queue->getPointCount();
    int32 offset = 0;
    ParamValue value = 0.0;
    // The plug-in's own parameters are looked up first, so an id that also lies in the proxy range
    // belongs to them.
    if (const ParamTable::Slot* slot = table_.by_id(id)) {
      // Automation is not sample-accurate: the block plays at the value the
      // queue ends on.
      if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk && std::isfinite(value)) {
        slot->param->set_normalized(static_cast<float>(value));
      }
      continue;
    }
    if (!queue_controllers || !is_proxy(id)) continue;
    // Splits the id back into its parts: 2 × MIDI_PROXIES_PER_CHANNEL + 7 is controller 7 on
    // channel 2, counted from 0.
    const std::uint32_t index = id - MIDI_PROXY_BASE;
    const auto channel = static_cast<std::uint8_t>(index / MIDI_PROXIES_PER_CHANNEL);
    const std::uint32_t number = index % MIDI_PROXIES_PER_CHANNEL;
    const NoteEventKind kind = number == kAfterTouch  ? NoteEventKind::channel_pressure
                               : number == kPitchBend ? NoteEventKind::pitch_bend
                                                      : NoteEventKind::controller_change;
    // Unlike a parameter, a controller keeps all its points, each becoming an event at its own
    // frame. An unreadable or non-finite point is passed over without losing the rest.
    for (int32 p = 0; p < points; ++p) {
      if (queue->getPoint(p, offset, value) != kResultOk || !std::isfinite(value)) continue;
      // Aftertouch and pitch bend have numbers from 128 up, which are no MIDI controller numbers;
      // their kind says enough, and the field is set to 0. A negative offset counts as frame 0.
      queue_event({kind, static_cast<std::uint32_t>(std::max(offset, 0)), channel,
                   static_cast<std::uint8_t>(number < 128 ? number : 0), static_cast<float>(clamp01(value))});
    }
  }
}

// Turns the host's note events into queued ones. An expression names its note only by id, so it
// finds its key only if the note-on came earlier in this list or in an earlier block.
void Wrapper::queue_events(IEventList* events) {
  if (events == nullptr || info_.midi_input == MidiConfig::none) return;
  const int32 count = events->getEventCount();
  for (int32 i = 0; i < count; ++i) {
    Event e{};
    // The wrapper declares at most one event input, so events for other buses have no place to go.
    if (events->getEvent(i, e) != kResultOk || e.busIndex != 0) continue;
    const auto timing = static_cast<std::uint32_t>(std::max(e.sampleOffset, 0));
    const auto keyed = [&](NoteEventKind kind, int16 channel, int16 pitch, float value) {
      // Out-of-range channels and keys are dropped here, which makes the casts to 8 bits below
      // lossless.
      if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127) return;
      queue_event({kind, timing, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch), value});
    };
    switch (e.type) {
      case Event::kNoteOnEvent:
        // Remembered even if the queue is full and the note-on itself is then dropped.
        remember_note(e.noteOn.noteId, e.noteOn.channel, e.noteOn.pitch);
        keyed(NoteEventKind::note_on, e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity);
        break;
      case Event::kNoteOffEvent:
        keyed(NoteEventKind::note_off, e.noteOff.channel, e.noteOff.pitch, e.noteOff.velocity);
        break;
      case Event::kPolyPressureEvent:
        keyed(NoteEventKind::poly_pressure, e.polyPressure.channel, e.polyPressure.pitch, e.polyPressure.pressure);
        break;
      case Event::kNoteExpressionValueEvent: {
        const NoteExpressionValueEvent& x = e.noteExpressionValue;
        const NoteKey* key = note_of(x.noteId);
        // An expression for a note that is not remembered has no key to act on and is ignored.
        if (key == nullptr || !std::isfinite(x.value)) break;
        const double value = clamp01(x.value);
        if (x.typeId == kTuningTypeID) {
          keyed(NoteEventKind::poly_tuning, key->channel, key->key, static_cast<float>(tuning_semitones(value)));
        } else if (x.typeId == kBrightnessTypeID) {
          keyed(NoteEventKind::poly_brightness, key->channel, key->key, static_cast<float>(value));
        }
        break;
      }
      default: break;
    }
  }
}

void Wrapper::queue_event(const NoteEvent& event) {
  // A full queue drops the event, because growing the vector would allocate memory on the audio
  // thread.
  if (events_.size() == events_.capacity()) return;
  // The sequence is the position before sorting, that is, the order of arrival.
  events_.push_back({event, static_cast<std::uint32_t>(events_.size())});
}

// Keeps a fixed ring of recent notes. A known id is updated in place, so no id has two entries; a
// new one takes the next slot in turn and pushes out what was there. A note-off leaves its entry
// alone, so expressions can still reach a note while it fades. The id -1 means the host gave none.
void Wrapper::remember_note(int32 note_id, int16 channel, int16 key) {
  if (note_id == -1 || channel < 0 || channel > 15 || key < 0 || key > 127) return;
  NoteKey* slot = nullptr;
  for (NoteKey& k : note_keys_) {
    if (k.note_id == note_id) slot = &k;
  }
  if (slot == nullptr) {
    slot = &note_keys_[next_note_key_];
    next_note_key_ = (next_note_key_ + 1) % note_keys_.size();
  }
  *slot = {note_id, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key)};
}

// The result points into the ring and must be used before the next remember_note, which may
// overwrite it.
const Wrapper::NoteKey* Wrapper::note_of(int32 note_id) const {
  if (note_id == -1) return nullptr;
  for (const NoteKey& k : note_keys_) {
    if (k.note_id == note_id) return &k;
  }
  return nullptr;
}

void Wrapper::report_own_changes(IParameterChanges* out, std::size_t frames) {
  if (out != nullptr) {
    // Frames past the end are pulled back to the last one: in a block of 512, a change at 600 is
    // reported at 511. An empty block reports at 0.
    const std::uint32_t last_frame = frames > 0 ? static_cast<std::uint32_t>(frames - 1) : 0;
    for (const OwnChange& change : own_changes_.sorted()) {
      int32 index = 0;
      // The host may decline to open a queue; that one change is then skipped and the others still
      // go out. The index is filled in by the host and not used.
      IParamValueQueue* queue = out->addParameterData(table_[change.param_index].id, index);
      if (queue == nullptr) continue;
      queue->addPoint(static_cast<int32>(std::min(change.frame, last_frame)), change.normalized, index);
    }
  }
  // Cleared even when the host offers no list, so nothing is carried into the next block.
  own_changes_.clear();
}

// --------------------------------------------------------------- controller

tresult Wrapper::setComponentState(IBStream* /*state*/) noexcept {
  // The controller is the component: it already holds that state.
  return kResultOk;
}

// The controller keeps nothing of its own beyond the component's state.
tresult Wrapper::set_controller_state(IBStream* /*state*/) noexcept { return kResultOk; }
tresult Wrapper::get_controller_state(IBStream* /*state*/) noexcept { return kResultOk; }

// The range alone is not enough: ids that a parameter of the plug-in took are missing from
// proxies_, and only the search shows that.
bool Wrapper::is_proxy(ParamID id) const {
  return id >= MIDI_PROXY_BASE && id < MIDI_PROXY_BASE + MIDI_PROXY_COUNT &&
         std::binary_search(proxies_.begin(), proxies_.end(), id);
}

int32 Wrapper::getParameterCount() noexcept {
  return host_call(failure_log(), "getParameterCount", int32{0}, [&]() -> int32 {
    // The plug-in's parameters come first and the proxies after them; getParameterInfo must number
    // them the same way. With MIDI mapping off there are no proxies.
    return static_cast<int32>(table_.size() + proxies_.size());
  });
}

tresult Wrapper::getParameterInfo(int32 paramIndex, ParameterInfo& info) noexcept {
  return host_call(failure_log(), "getParameterInfo", tresult{kInternalError}, [&]() -> tresult {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    info = ParameterInfo{};
    const auto index = static_cast<std::size_t>(paramIndex);
    if (index < table_.size()) {
      const ParamTable::Slot& slot = table_[index];
      const Param& param = *slot.param;
      info.id = slot.id;
      copy_utf16(param.name(), info.title);
      copy_utf16(param.name(), info.shortTitle);
      copy_utf16(trim(param.unit()), info.units);
      info.stepCount = static_cast<int32>(slot.steps);
      info.defaultNormalizedValue = param.default_normalized();
      info.unitId = slot_units_[index];
      info.flags = ParameterInfo::kCanAutomate;
      if (param.kind() == ParamKind::Enum) info.flags |= ParameterInfo::kIsList;
      if (param.is_bypass()) info.flags |= ParameterInfo::kIsBypass;
      return kResultOk;
    }
    // With 10 parameters in the table, index 12 is proxies_[2].
    const ParamID id = proxies_[index - table_.size()];
    info.id = id;
    copy_utf16(proxy_title(id), info.title);
    copy_utf16(proxy_title(id), info.shortTitle);
    info.defaultNormalizedValue = proxy_default(id);
    info.unitId = kRootUnitId;
    // Hidden and not automatable: proxies are there to be mapped to controllers, not to be shown
    // to the user.
    info.flags = ParameterInfo::kIsHidden;
    return kResultOk;
  });
}

tresult Wrapper::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) noexcept {
  return host_call(failure_log(), "getParamStringByValue", tresult{kInternalError}, [&]() -> tresult {
    if (string == nullptr || !std::isfinite(valueNormalized)) return kInvalidArgument;
    // Clamped, so a value slightly beyond the ends still gets a text.
    const float normalized = static_cast<float>(clamp01(valueNormalized));
    if (const ParamTable::Slot* slot = slot_by_id(id)) {
      // Hosts show the units field beside the value.
      copy_utf16(slot->param->normalized_to_string(normalized, false), std::span(string, 128));
      return kResultOk;
    }
    if (!is_proxy(id)) return kInvalidArgument;
    copy_utf16(fixed(normalized, 3), std::span(string, 128));
    return kResultOk;
  });
}

tresult Wrapper::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) noexcept {
  return host_call(failure_log(), "getParamValueByString", tresult{kInternalError}, [&]() -> tresult {
    if (string == nullptr) return kInvalidArgument;
    const std::string text = utf8_of(string, MAX_HOST_TEXT_UNITS);
    if (const ParamTable::Slot* slot = slot_by_id(id)) {
      const std::optional<float> normalized = slot->param->string_to_normalized(text);
      // The host's value is left untouched when the text cannot be read.
      if (!normalized) return kResultFalse;
      valueNormalized = *normalized;
      return kResultOk;
    }
    if (!is_proxy(id)) return kInvalidArgument;
    const std::optional<double> number = parse_number(trim(text));
    if (!number) return kResultFalse;
    // For a proxy the text is the normalized value itself, so "1.5" becomes 1.0.
    valueNormalized = clamp01(*number);
    return kResultOk;
  });
}

ParamValue Wrapper::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) noexcept {
  return host_call(failure_log(), "normalizedParamToPlain", ParamValue{0.0}, [&]() -> ParamValue {
    const ParamTable::Slot* slot = slot_by_id(id);
    // Proxies and unknown ids have no plain range, so their value comes back unchanged. Values
    // that are not finite take the same way and do not reach the parameter.
    if (slot == nullptr || !std::isfinite(valueNormalized)) return valueNormalized;
    return slot->param->preview_plain(static_cast<float>(clamp01(valueNormalized)));
  });
}

ParamValue Wrapper::plainParamToNormalized(ParamID id, ParamValue plainValue) noexcept {
  return host_call(failure_log(), "plainParamToNormalized", ParamValue{0.0}, [&]() -> ParamValue {
    const ParamTable::Slot* slot = slot_by_id(id);
    if (slot == nullptr || !std::isfinite(plainValue)) return plainValue;
    return slot->param->preview_normalized(plainValue);
  });
}

ParamValue Wrapper::getParamNormalized(ParamID id) noexcept {
  return host_call(failure_log(), "getParamNormalized", ParamValue{0.0}, [&]() -> ParamValue {
    if (const ParamTable::Slot* slot = slot_by_id(id)) return slot->param->normalized();
    // A proxy always reports its resting value, because the wrapper keeps no current one for it.
    return is_proxy(id) ? proxy_default(id) : 0.0;
  });
}

tresult Wrapper::setParamNormalized(ParamID id, ParamValue value) noexcept {
  return host_call(failure_log(), "setParamNormalized", tresult{kInternalError}, [&]() -> tresult {
    if (const ParamTable::Slot* slot = slot_by_id(id)) {
      // A non-finite value is ignored, yet the call succeeds because the id is valid.
      if (std::isfinite(value)) slot->param->set_normalized(static_cast<float>(value));
      return kResultOk;
    }
    // A proxy's value lives only in the controller events it carries.
    return is_proxy(id) ? kResultOk : kInvalidArgument;
  });
}

tresult Wrapper::setComponentHandler(IComponentHandler* handler) noexcept {
  return host_call(failure_log(), "setComponentHandler", tresult{kInternalError}, [&]() -> tresult {
    IComponentHandler* old = nullptr;
    {
      std::lock_guard guard(handler_lock_);
      // Setting the same handler again must not touch the count, which holds one reference for
      // this field.
      if (handler == handler_) return kResultOk;
      if (handler != nullptr) handler->addRef();
      old = std::exchange(handler_, handler);
    }
    // Released after the lock is dropped, since this runs the host's code, which may call back
    // into the wrapper.
    if (old != nullptr) old->release();
    return kResultOk;
  });
}

void Wrapper::with_handler(base::FunctionRef<void(IComponentHandler&)> use) {
  IComponentHandler* handler = nullptr;
  {
    std::lock_guard guard(handler_lock_);
    handler = handler_;
    // The extra reference keeps the handler alive during the call, even if another thread replaces
    // it through setComponentHandler meanwhile.
    if (handler != nullptr) handler->addRef();
  }
  // The host is called without our locks held: it may call back.
  if (handler == nullptr) return;
  use(*handler);
  handler->release();
}

void Wrapper::notify_host(int32 flags) {
  with_handler([flags](IComponentHandler& h) { h.restartComponent(flags); });
}

IPlugView* Wrapper::createView(FIDString name) noexcept {
  return host_call(failure_log(), "createView", static_cast<IPlugView*>(nullptr), [&]() -> IPlugView* {
    if (name == nullptr || std::string_view(name) != "editor" || !plugin_->has_editor()) return nullptr;
    // The plug-in is asked for its editor once and later views use the same one. The lock keeps
    // this apart from processing and state loads.
    if (!editor_) {
      const std::lock_guard guard(lock_);
      editor_ = plugin_->editor();
    }
    if (!editor_) return nullptr;
    // The context lives as long as this wrapper, which every view references.
    std::shared_ptr<GuiContext> context(std::shared_ptr<void>(), &gui_context());
    // The cast goes through IComponent because FUnknown alone would be ambiguous; it is also the
    // identity that queryInterface gives out.
    auto* view = new (std::nothrow) View(static_cast<FUnknown*>(static_cast<IComponent*>(this)), *editor_,
                                         std::move(context),
                                         [this](View* gone) {
                                           const std::lock_guard guard(view_lock_);
                                           // The host may have created a newer view before the old
                                           // one went away. Comparing first keeps the old one from
                                           // erasing the new one's entry.
                                           if (view_ == gone) view_ = nullptr;
                                         },
                                         info_.name);
    if (view == nullptr) return nullptr;
    const std::lock_guard guard(view_lock_);
    // A plain pointer without a reference: the host owns the view, and the callback above clears
    // this field when the view goes.
    view_ = view;
    return view;
  });
}

bool Wrapper::request_view_resize() {
  // Held across the call, because the callback of a departing view takes the same lock; the
  // pointer therefore stays valid until schedule_resize returns.
  const std::lock_guard guard(view_lock_);
  return view_ != nullptr && view_->schedule_resize();
}

tresult Wrapper::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                             ParamID& id) noexcept {
  if (busIndex != 0 || channel < 0 || channel >= MIDI_PROXY_CHANNELS || midiControllerNumber < 0 ||
      midiControllerNumber >= MIDI_PROXIES_PER_CHANNEL) {
    return kResultFalse;
  }
  const ParamID proxy = MIDI_PROXY_BASE + static_cast<ParamID>(channel * MIDI_PROXIES_PER_CHANNEL + midiControllerNumber);
  // Fails for all controllers when mapping is off, and for single ones whose id the plug-in uses
  // itself.
  if (!is_proxy(proxy)) return kResultFalse;
  id = proxy;
  return kResultTrue;
}

// ---------------------------------------------------------- note expression

int32 Wrapper::getNoteExpressionCount(int32 busIndex, int16 channel) noexcept {
  // The answer is the same on all 16 channels of the one event input. Since other places give
  // zero, the functions below use this count as their test of bus and channel.
  const bool known = note_expression_enabled() && busIndex == 0 && channel >= 0 && channel < 16;
  return known ? static_cast<int32>(std::size(EXPRESSIONS)) : 0;
}

tresult Wrapper::getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                       NoteExpressionTypeInfo& info) noexcept {
  return host_call(failure_log(), "getNoteExpressionInfo", tresult{kInternalError}, [&]() -> tresult {
    if (noteExpressionIndex < 0 || noteExpressionIndex >= getNoteExpressionCount(busIndex, channel)) {
      return kInvalidArgument;
    }
    const Expression& e = EXPRESSIONS[noteExpressionIndex];
    info = NoteExpressionTypeInfo{};
    info.typeId = e.type;
    copy_utf16(e.title, info.title);
    copy_utf16(e.short_title, info.shortTitle);
    copy_utf16(e.units, info.units);
    // Belongs to no unit and, below, to no parameter: expressions act on single notes.
    info.unitId = -1;
    // In order: default, minimum, maximum and step count, where 0 steps means continuous.
    info.valueDesc = {e.default_value, 0.0, 1.0, 0};
    info.associatedParameterId = kNoParamId;
    info.flags = e.flags;
    return kResultOk;
  });
}

tresult Wrapper::getNoteExpressionStringByValue(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                NoteExpressionValue valueNormalized, String128 string) noexcept {
  return host_call(failure_log(), "getNoteExpressionStringByValue", tresult{kInternalError}, [&]() -> tresult {
    const Expression* e = expression_of(id);
    if (string == nullptr || e == nullptr || getNoteExpressionCount(busIndex, channel) == 0 ||
        !std::isfinite(valueNormalized)) {
      return kInvalidArgument;
    }
    const double value = clamp01(valueNormalized);
    // Tuning is shown in semitones, so 0.55 reads as 12 with two decimals; brightness stays a
    // normalized value with three.
    const std::string text = id == kTuningTypeID ? fixed(tuning_semitones(value), 2) : fixed(value, 3);
    copy_utf16(text, std::span(string, 128));
    return kResultOk;
  });
}

tresult Wrapper::getNoteExpressionValueByString(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                const TChar* string, NoteExpressionValue& valueNormalized) noexcept {
  return host_call(failure_log(), "getNoteExpressionValueByString", tresult{kInternalError}, [&]() -> tresult {
    const Expression* e = expression_of(id);
    if (string == nullptr || e == nullptr || getNoteExpressionCount(busIndex, channel) == 0) return kInvalidArgument;
    // Must stay alive to the end, because number is a view into it.
    std::string text = utf8_of(string, MAX_HOST_TEXT_UNITS);
    std::string_view number = trim(text);
    const std::string_view units = e->units;
    // The unit may be typed or left out: "12 semitones" loses its ending, then the space before
    // it, and parses as 12.
    if (!units.empty() && number.ends_with(units)) number = trim(number.substr(0, number.size() - units.size()));
    const std::optional<double> value = parse_number(number);
    if (!value) return kResultFalse;
    // The 12 semitones become 0.55, while 130 would give about 1.04 and is held at 1.0.
    valueNormalized = clamp01(id == kTuningTypeID ? tuning_normalized(*value) : *value);
    return kResultOk;
  });
}

// -------------------------------------------------------------------- units

int32 Wrapper::getUnitCount() noexcept { return static_cast<int32>(units_.size()) + 1; }

tresult Wrapper::getUnitInfo(int32 unitIndex, UnitInfo& info) noexcept {
  return host_call(failure_log(), "getUnitInfo", tresult{kInternalError}, [&]() -> tresult {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
    info = UnitInfo{};
    // Id and index are the same, with the root at 0 and the groups after it, which is why units_
    // is read at one less. All groups hang directly below the root, and the root has no name.
    info.id = unitIndex;
    info.parentUnitId = unitIndex == kRootUnitId ? kNoParentUnitId : kRootUnitId;
    copy_utf16(unitIndex == kRootUnitId ? std::string_view() : units_[static_cast<std::size_t>(unitIndex) - 1],
               info.name);
    info.programListId = kNoProgramListId;
    return kResultOk;
  });
}

// No program lists: every question about one names a list that is not there.
tresult Wrapper::getProgramListInfo(int32, ProgramListInfo&) noexcept { return kInvalidArgument; }
tresult Wrapper::getProgramName(ProgramListID, int32, String128) noexcept { return kInvalidArgument; }
tresult Wrapper::getProgramInfo(ProgramListID, int32, CString, String128) noexcept { return kInvalidArgument; }
tresult Wrapper::hasProgramPitchNames(ProgramListID, int32) noexcept { return kResultFalse; }
tresult Wrapper::getProgramPitchName(ProgramListID, int32, int16, String128) noexcept { return kInvalidArgument; }

UnitID Wrapper::getSelectedUnit() noexcept { return selected_unit_.load(); }

tresult Wrapper::selectUnit(UnitID unitId) noexcept {
  // The selection has to be an existing unit, as getSelectedUnit gives it back without a further
  // test.
  if (unitId < 0 || unitId >= getUnitCount()) return kInvalidArgument;
  selected_unit_.store(unitId);
  return kResultOk;
}

// Every existing bus belongs to the root unit, whatever its channel, because groups divide
// parameters and not audio or events.
tresult Wrapper::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 /*channel*/,
                              UnitID& unitId) noexcept {
  if (busIndex < 0 || busIndex >= getBusCount(type, dir)) return kInvalidArgument;
  unitId = kRootUnitId;
  return kResultOk;
}

tresult Wrapper::setUnitProgramData(int32, int32, IBStream*) noexcept { return kNotImplemented; }

}  // namespace plugin_framework::vst3
