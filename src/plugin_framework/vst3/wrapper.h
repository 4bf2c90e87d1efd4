// One framework plug-in instance presented to a VST3 host as a single object
// that is component, audio processor and edit controller at once, with MIDI
// mapping, note expression, process-context requirements and unit
// information. Hosts find the edit controller by asking the component for
// it; there is no separate controller class.
//
// MIDI controllers, channel pressure and pitch bend reach a VST3 plug-in only
// as parameter changes: the MIDI mapping names a hidden proxy parameter for
// each (channel, controller) of the one event input, and process turns the
// proxies' points back into controller events in frame order with the notes.
//
// The host calls in from its main thread and its audio thread; the wrapper
// holds the instance's lock around every call into the plug-in, so that
// initialize, reset, deactivate, state loading and process never overlap.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "plugin_framework/core/context.h"
#include "plugin_framework/host_call.h"
#include "plugin_framework/own_changes.h"
#include "plugin_framework/param_table.h"
#include "plugin_framework/core/params.h"
#include "plugin_framework/core/plugin.h"
#include "plugin_framework/core/vst3/abi.h"
#include "plugin_framework/vst3/view.h"

namespace plugin_framework::vst3 {

// Proxy parameters of the MIDI mapping: channel c (0..15) and controller n
// (0..127, kAfterTouch, kPitchBend) have id MIDI_PROXY_BASE + c * 130 + n.
inline constexpr ParamID MIDI_PROXY_BASE = 0x7FFF0000u;
inline constexpr int MIDI_PROXY_CHANNELS = 16;
inline constexpr int MIDI_PROXIES_PER_CHANNEL = kCountCtrlNumber;

// Note events one process call can carry (host events and controller points
// together); more are dropped.
inline constexpr std::size_t MAX_EVENTS_PER_CALL = 4096;

// Auxiliary buses a layout may have in each direction.
inline constexpr std::size_t MAX_AUX_BUSES = 8;

// IComponent and IEditController both declare setState and getState with one
// signature; these bases route each to its own function of the wrapper.
template <typename Self>
class ComponentStateRoute : public IComponent {
 public:
  tresult VST3_CALL setState(IBStream* state) noexcept final { return static_cast<Self*>(this)->set_component_state(state); }
  tresult VST3_CALL getState(IBStream* state) noexcept final { return static_cast<Self*>(this)->get_component_state(state); }

 protected:
  ~ComponentStateRoute() = default;
};

template <typename Self>
class ControllerStateRoute : public IEditController {
 public:
  tresult VST3_CALL setState(IBStream* state) noexcept final { return static_cast<Self*>(this)->set_controller_state(state); }
  tresult VST3_CALL getState(IBStream* state) noexcept final { return static_cast<Self*>(this)->get_controller_state(state); }

 protected:
  ~ControllerStateRoute() = default;
};

class Wrapper final : public ComponentStateRoute<Wrapper>,
                      public IAudioProcessor,
                      public ControllerStateRoute<Wrapper>,
                      public IMidiMapping,
                      public INoteExpressionController,
                      public IProcessContextRequirements,
                      public IUnitInfo {
 public:
  // `info` outlives the wrapper (it is a per-process static). The new object
  // holds one reference, for its creator.
  Wrapper(const PluginInfo& info, std::unique_ptr<plugin_framework::Plugin> plugin);
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // For the editor (when there is one): lives as long as the wrapper.
  GuiContext& gui_context();

  // Host-side parameter id of a parameter by its string id (kNoParamId when
  // there is none).
  ParamID param_id(std::string_view string_id) const;

  // ---- FUnknown
  tresult VST3_CALL queryInterface(const TUID iid, void** obj) noexcept override;
  uint32 VST3_CALL addRef() noexcept override;
  uint32 VST3_CALL release() noexcept override;

  // ---- IPluginBase (of the component and of the controller: one object)
  tresult VST3_CALL initialize(FUnknown* context) noexcept override;
  tresult VST3_CALL terminate() noexcept override;

  // ---- IComponent
  tresult VST3_CALL getControllerClassId(TUID classId) noexcept override;
  tresult VST3_CALL setIoMode(IoMode mode) noexcept override;
  int32 VST3_CALL getBusCount(MediaType type, BusDirection dir) noexcept override;
  tresult VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) noexcept override;
  tresult VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) noexcept override;
  tresult VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept override;
  tresult VST3_CALL setActive(TBool state) noexcept override;

  // ---- IAudioProcessor
  tresult VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) noexcept override;
  tresult VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) noexcept override;
  tresult VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) noexcept override;
  uint32 VST3_CALL getLatencySamples() noexcept override;
  tresult VST3_CALL setupProcessing(ProcessSetup& setup) noexcept override;
  tresult VST3_CALL setProcessing(TBool state) noexcept override;
  tresult VST3_CALL process(ProcessData& data) noexcept override;
  uint32 VST3_CALL getTailSamples() noexcept override;

  // ---- IEditController
  tresult VST3_CALL setComponentState(IBStream* state) noexcept override;
  int32 VST3_CALL getParameterCount() noexcept override;
  tresult VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) noexcept override;
  tresult VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) noexcept override;
  tresult VST3_CALL getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) noexcept override;
  ParamValue VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) noexcept override;
  ParamValue VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) noexcept override;
  ParamValue VST3_CALL getParamNormalized(ParamID id) noexcept override;
  tresult VST3_CALL setParamNormalized(ParamID id, ParamValue value) noexcept override;
  tresult VST3_CALL setComponentHandler(IComponentHandler* handler) noexcept override;
  IPlugView* VST3_CALL createView(FIDString name) noexcept override;

  // ---- IMidiMapping
  tresult VST3_CALL getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) noexcept override;

  // ---- INoteExpressionController
  int32 VST3_CALL getNoteExpressionCount(int32 busIndex, int16 channel) noexcept override;
  tresult VST3_CALL getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                          NoteExpressionTypeInfo& info) noexcept override;
  tresult VST3_CALL getNoteExpressionStringByValue(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                   NoteExpressionValue valueNormalized, String128 string) noexcept override;
  tresult VST3_CALL getNoteExpressionValueByString(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                   const TChar* string, NoteExpressionValue& valueNormalized) noexcept override;

  // ---- IProcessContextRequirements
  uint32 VST3_CALL getProcessContextRequirements() noexcept override { return 0; }

  // ---- IUnitInfo
  int32 VST3_CALL getUnitCount() noexcept override;
  tresult VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo& info) noexcept override;
  int32 VST3_CALL getProgramListCount() noexcept override { return 0; }
  tresult VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo& info) noexcept override;
  tresult VST3_CALL getProgramName(ProgramListID listId, int32 programIndex, String128 name) noexcept override;
  tresult VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   String128 attributeValue) noexcept override;
  tresult VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) noexcept override;
  tresult VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) noexcept override;
  UnitID VST3_CALL getSelectedUnit() noexcept override;
  tresult VST3_CALL selectUnit(UnitID unitId) noexcept override;
  tresult VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID& unitId) noexcept override;
  tresult VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) noexcept override;

 private:
  friend class ComponentStateRoute<Wrapper>;
  friend class ControllerStateRoute<Wrapper>;
  class Init;
  class Gui;
  class ProcessCall;

  // A note event with its place in the order the host gave it, so that
  // sorting by frame keeps events of one frame in that order.
  struct QueuedEvent {
    NoteEvent event;
    std::uint32_t sequence;
  };
  // Which key a host note id belongs to, for note expression events (they
  // name only the note id).
  struct NoteKey {
    int32 note_id = -1;
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
  };

  ~Wrapper();

  // Every call from the host runs its work through host_call with this: a
  // VST3 host offers no log of its own, so failures go to the framework's
  // logger.
  FailureLog failure_log() const noexcept;

  tresult set_component_state(IBStream* state) noexcept;
  tresult get_component_state(IBStream* state) noexcept;
  tresult set_controller_state(IBStream* state) noexcept;
  tresult get_controller_state(IBStream* state) noexcept;
  // Applies a parsed state as a host's load does and tells the host of the
  // new values; the editor's state replacement goes the same way.
  bool restore(nlohmann::json document);
  nlohmann::json state_document();

  const AudioIoLayout& layout() const { return info_.audio_io_layouts[layout_index_]; }
  bool initialize_locked();
  // Runs `use` with the host's component handler, if there is one, holding
  // a reference but none of our locks.
  void with_handler(base::FunctionRef<void(IComponentHandler&)> use);
  void notify_host(int32 flags);
  bool midi_mapping_enabled() const { return info_.midi_input == MidiConfig::midi_cc; }
  bool note_expression_enabled() const { return info_.midi_input != MidiConfig::none; }

  // Parameters: the plug-in's first, then the usable MIDI proxies.
  const ParamTable::Slot* slot_by_id(ParamID id) const { return table_.by_id(id); }
  bool is_proxy(ParamID id) const;

  // Process: gathering and ordering the call's events.
  // Applies the host's values to the plug-in's parameters and, when
  // `queue_controllers`, turns the points of MIDI proxies into events.
  void apply_parameter_changes(IParameterChanges* changes, bool queue_controllers);
  void queue_events(IEventList* events);
  void queue_event(const NoteEvent& event);
  void remember_note(int32 note_id, int16 channel, int16 key);
  const NoteKey* note_of(int32 note_id) const;
  void report_own_changes(IParameterChanges* out, std::size_t frames);

  const PluginInfo& info_;
  std::atomic<uint32> refs_{1};

  std::mutex lock_;  // the instance's lock: held around every call into plugin_
  // The audio thread only tries the lock: a block that finds it held is
  // silent, and the next block begins with a reset.
  std::atomic<bool> missed_{false};
  std::unique_ptr<plugin_framework::Plugin> plugin_;
  std::shared_ptr<Params> params_;
  ParamTable table_;
  std::vector<ParamID> proxies_;  // listed proxy ids, in id order
  std::vector<std::string> units_;  // unit names; unit id = index + 1 (0 is the root)
  std::vector<UnitID> slot_units_;  // unit of each parameter slot

  std::size_t layout_index_ = 0;  // changes only while inactive
  // Auxiliary buses by direction: whether the host activated each (some
  // hosts do so from their audio thread, between blocks), and whether it
  // arranged it with no channels, leaving it unconnected (only while
  // inactive).
  std::array<std::array<std::atomic<bool>, MAX_AUX_BUSES>, 2> aux_active_{};
  std::array<std::array<bool, MAX_AUX_BUSES>, 2> aux_off_{};
  BufferConfig config_;
  bool setup_done_ = false;
  std::atomic<bool> active_{false};
  std::atomic<bool> processing_{false};
  std::atomic<uint32> latency_{0};
  std::atomic<bool> keep_alive_{false};
  std::atomic<UnitID> selected_unit_{kRootUnitId};

  std::mutex handler_lock_;
  IComponentHandler* handler_ = nullptr;  // one reference held

  // Audio thread only, sized when the wrapper is made.
  std::vector<QueuedEvent> events_;
  std::size_t next_event_ = 0;
  std::array<NoteKey, 128> note_keys_{};
  std::size_t next_note_key_ = 0;
  OwnChanges own_changes_;
  std::unique_ptr<Gui> gui_;

  // The editor, made at the first view and kept for the instance's life
  // (every view holds a reference to this wrapper), and the newest view,
  // which the window thread's resize requests go to.
  std::unique_ptr<Editor> editor_;
  std::mutex view_lock_;
  View* view_ = nullptr;
  bool request_view_resize();
};

}  // namespace plugin_framework::vst3
