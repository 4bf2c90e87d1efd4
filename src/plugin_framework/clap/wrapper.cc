/*
 * Presents one framework plug-in to a CLAP host. The host calls C function tables whose lambdas
 * recover the Wrapper from plugin_data and forward to its methods, nearly all of them through
 * guard. Parameter values arrive as host events in process, skip or flush; changes made in the
 * editor go the other way through the gui_events_ queue, and changes made by the plug-in through
 * own_changes_. lock_ keeps processing, activation, resets and state loads apart, and the audio
 * side only tries it, noting lost time in missed_. The host must call init to find its extensions,
 * then activate, before process does anything but return an error.
 */
#include "plugin_framework/clap/wrapper.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/check.h"
#include "plugin_framework/clap/note_events.h"
#include "plugin_framework/core/clap/state_stream.h"
#include "plugin_framework/float_mode.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/notice.h"
#include "plugin_framework/core/state.h"

namespace plugin_framework::clap {
namespace {

// Auxiliary ports a layout may have; process keeps their views on the stack.
constexpr std::size_t MAX_AUX_PORTS = 8;

// How often the editor's thread retries a push that lost a race with another
// pusher before the event is dropped (the value itself is already set).
constexpr int GUI_PUSH_TRIES = 64;

// `text` into a fixed C buffer of `size` bytes, cut to fit, always ended.
void copy_text(char* out, std::size_t size, std::string_view text) {
  // With no room even for the terminator nothing is written; this also keeps size - 1 below from
  // wrapping round to a huge number.
  if (size == 0) return;
  // One byte is kept for the terminator: "Gain" into 4 bytes copies 3 and becomes "Gai".
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// CLAP names a port type only for mono and stereo here; any other channel count, 0 included, gives
// null, which tells the host the type is unspecified.
const char* port_type(std::uint32_t channels) {
  return channels == 1 ? PORT_MONO : channels == 2 ? PORT_STEREO : nullptr;
}

// The host's channels of a port as a view; a port without 32-bit channels
// (or with a missing channel) counts as having none.
Buffer view_of(const AudioBuffer* port, std::uint32_t frames) {
  // The empty view still carries the frame count, so it can be sliced by the same ranges as a view
  // that has channels.
  if (port == nullptr || port->data32 == nullptr) return Buffer({}, frames);
  for (std::uint32_t c = 0; c < port->channel_count; ++c) {
    // One missing channel empties the whole view rather than shortening it, so code that loops
    // over the channels never meets a null pointer.
    if (port->data32[c] == nullptr) return Buffer({}, frames);
  }
  return Buffer(std::span<float* const>(port->data32, port->channel_count), frames);
}

// Gives null both for an event the host does not hand out and for one from another event space,
// whose type numbers could collide with the core ones. Callers must still step past such an index,
// or their loops would stand still.
const EventHeader* event_at(const InputEvents* in, std::uint32_t index) {
  const EventHeader* event = in->get(in, index);
  return event != nullptr && event->space_id == CORE_EVENT_SPACE_ID ? event : nullptr;
}

}  // namespace

// ------------------------------------------------------------------ contexts

class Wrapper::Init final : public InitContext {
 public:
  // Lives on the stack for the length of one initialize call, so the plug-in must not keep a
  // reference to it.
  explicit Init(Wrapper& wrapper) : wrapper_(wrapper) {}
  PluginApi plugin_api() const override { return PluginApi::clap; }
  // May be called in the middle of activation; set_latency tells that case from a later one by
  // in_activate_.
  void set_latency_samples(std::uint32_t samples) override { wrapper_.set_latency(samples); }

 private:
  Wrapper& wrapper_;
};

// What the editor holds to reach the parameters and the host. Value changes are written to the
// parameter at once and also queued, since the host's event list can be written to only during
// process or flush.
class Wrapper::Gui final : public GuiContext {
 public:
  explicit Gui(Wrapper& wrapper) : wrapper_(wrapper) {}
  PluginApi plugin_api() const override { return PluginApi::clap; }
  void begin_set_parameter(const Param& param) override {
    wrapper_.push_gui_event(EVENT_PARAM_GESTURE_BEGIN, param, param.normalized());
  }
  void set_parameter_normalized(const Param& param, float normalized) override {
    // The parameter comes in as const; looking it up in the table both yields the writable pointer
    // and turns away a parameter that is not this plug-in's.
    const std::int64_t index = wrapper_.slot_index(param);
    if (index < 0) return;
    Param& target = *wrapper_.table_[static_cast<std::size_t>(index)].param;
    target.set_normalized(normalized);
    // The value is read back after setting, so the host is told what the parameter really holds if
    // it altered the number it was given.
    wrapper_.push_gui_event(EVENT_PARAM_VALUE, target, target.normalized());
  }
  void end_set_parameter(const Param& param) override {
    wrapper_.push_gui_event(EVENT_PARAM_GESTURE_END, param, param.normalized());
  }
  bool native_window_occlusion_reliable() const override { return !wrapper_.host_ext_.occlusion_unreliable; }
  // A CLAP host answers at once.
  bool request_resize() override { return wrapper_.gui_request_resize(); }
  bool resize_response_will_follow() const override { return false; }
  nlohmann::json get_state() const override { return wrapper_.state_document(); }
  void set_state(const nlohmann::json& state) override { wrapper_.gui_set_state(state); }

 private:
  Wrapper& wrapper_;
};

// One part of a host block, between transport changes.
class Wrapper::ProcessCall final : public ProcessContext {
 public:
  // Covers the frames from start up to but not including end. The cursor is a reference to
  // process's own note_cursor, so reading events here moves the position the next part starts
  // from.
  ProcessCall(Wrapper& wrapper, const Process& process, std::uint32_t start, std::uint32_t end, bool last,
              std::uint32_t& cursor)
      : wrapper_(wrapper), process_(process), start_(start), end_(end), last_(last), cursor_(cursor) {}

  PluginApi plugin_api() const override { return PluginApi::clap; }
  ProcessMode process_mode() const override { return wrapper_.mode_.load(std::memory_order_relaxed); }

  std::optional<NoteEvent> next_event() override {
    const InputEvents* in = process_.in_events;
    if (in == nullptr) return std::nullopt;
    const std::uint32_t count = in->size(in);
    while (cursor_ < count) {
      const EventHeader* event = event_at(in, cursor_);
      // The cursor is left on this event, so the next part finds it again. In the last part there
      // is no later one to take it, so an event stamped at or past the block's end is still
      // delivered.
      if (event != nullptr && !last_ && event->time >= end_) return std::nullopt;
      ++cursor_;
      if (event == nullptr) continue;
      // Events that are no notes, such as parameter changes, come back empty here and are passed
      // over; process has already applied the parameter changes of this part.
      std::optional<NoteEvent> note = to_note_event(*event, wrapper_.info_.midi_input);
      if (!note) continue;
      // Times are given relative to the part: an event at frame 200 in a part that starts at 128
      // gets timing 72. One stamped before the start counts as 0 instead of wrapping below zero.
      note->timing = event->time > start_ ? event->time - start_ : 0;
      return note;
    }
    return std::nullopt;
  }

  // Lets the plug-in move its own parameter while processing. The value takes effect at once, and
  // the change is kept in own_changes_ until process reports it to the host after the last part.
  void set_parameter_normalized(const Param& param, std::uint32_t frame, float normalized) override {
    const std::int64_t index = wrapper_.slot_index(param);
    if (index < 0) return;
    const ParamSlot& slot = wrapper_.table_[static_cast<std::size_t>(index)];
    // Through the host's scale and back, exactly as a host value would arrive.
    slot.param->set_normalized(wrapper_.from_clap(slot, wrapper_.to_clap(slot, normalized)));
    if (process_.out_events == nullptr) return;
    // Turns the frame within the part into one within the block, stopping at the largest number
    // instead of wrapping: frame 10 in a part that starts at 128 is 138. process later limits it
    // to the block's last frame.
    const std::uint32_t at = frame > UINT32_MAX - start_ ? UINT32_MAX : start_ + frame;
    wrapper_.own_changes_.push({static_cast<std::uint32_t>(index), at, slot.param->normalized()});
  }

  std::optional<StandalonePanic> take_standalone_panic() override { return std::nullopt; }

 private:
  Wrapper& wrapper_;
  const Process& process_;
  std::uint32_t start_, end_;
  bool last_;
  std::uint32_t& cursor_;
};

// ------------------------------------------------------------- trampolines

Wrapper& Wrapper::self(const clap::Plugin* plugin) { return *static_cast<Wrapper*>(plugin->plugin_data); }

// Members are initialised in the order the class declares them, so plugin_ has to be declared
// before params_, and params_ before table_, as each is built from the one before. The plugin
// argument is empty once moved from; the body must use plugin_.
Wrapper::Wrapper(const PluginInfo& info, const PluginDescriptor& descriptor, const Host& host,
                 std::unique_ptr<plugin_framework::Plugin> plugin)
    : info_(info), host_(host), plugin_(std::move(plugin)), params_(plugin_->params()), table_(params_.get()) {
  // layout() and the port queries need a layout to index, so an empty list is refused here, before
  // the host can ask.
  BASE_CHECK(!info_.audio_io_layouts.empty(), "A plug-in needs at least one audio layout.");
  for (const AudioIoLayout& l : info_.audio_io_layouts) {
    // process fills stack arrays of MAX_AUX_PORTS by the layout's port counts without checking
    // again; this is the check that keeps those loops inside the arrays.
    BASE_CHECK(l.aux_inputs.size() <= MAX_AUX_PORTS && l.aux_outputs.size() <= MAX_AUX_PORTS,
               "A plug-in layout has more auxiliary ports than the CLAP wrapper takes.");
  }

  // The table's entries are positional and must stay in the order of clap::Plugin's fields. The
  // lambdas are noexcept, so an exception that left one would end the host's process; guard stands
  // between, with the value to return instead. The destroy entry has no guard, as the destructor
  // brings its own.
  clap_plugin_ = clap::Plugin{
      &descriptor,
      this,
      [](const clap::Plugin* p) noexcept { return guard(p, "init", false, [&] { return self(p).init(); }); },
      [](const clap::Plugin* p) noexcept { delete &self(p); },
      [](const clap::Plugin* p, double rate, std::uint32_t min, std::uint32_t max) noexcept {
        return guard(p, "activate", false, [&] { return self(p).activate(rate, min, max); });
      },
      [](const clap::Plugin* p) noexcept { guard(p, "deactivate", [&] { self(p).deactivate(); }); },
      [](const clap::Plugin* p) noexcept {
        return guard(p, "start_processing", false, [&] { return self(p).start_processing(); });
      },
      [](const clap::Plugin* p) noexcept { guard(p, "stop_processing", [&] { self(p).stop_processing(); }); },
      [](const clap::Plugin* p) noexcept { guard(p, "reset", [&] { self(p).reset(); }); },
      [](const clap::Plugin* p, const Process* process) noexcept -> std::int32_t {
        // Checked before the call because the method takes a reference.
        if (process == nullptr) return PROCESS_ERROR;
        return guard(p, "process", std::int32_t{PROCESS_ERROR}, [&] { return self(p).process(*process); });
      },
      [](const clap::Plugin* p, const char* id) noexcept -> const void* {
        if (id == nullptr) return nullptr;
        return guard(p, "get_extension", static_cast<const void*>(nullptr), [&] { return self(p).extension(id); });
      },
      [](const clap::Plugin* p) noexcept { guard(p, "on_main_thread", [&] { self(p).on_main_thread(); }); },
  };
}

// A destructor cannot let an exception pass either: it would end the host.
Wrapper::~Wrapper() {
  // The log list holds this wrapper's address, so the entry goes first, while host_ext_ and host_
  // can still be used by a notice under way.
  remove_host_log(this);
  host_call(failure_log(), "destroy", [this] { close(); });
}

// The editor's window goes before the plug-in is deactivated, and both before the members are
// destroyed, because the window's context points back into this wrapper.
void Wrapper::close() {
  editor_window_.reset();
  if (active_.load()) deactivate();
}

// Without a log extension from the host, which is also the state before init, the host and write
// fields stay at their defaults and the result carries just the plug-in's name.
FailureLog Wrapper::failure_log() const noexcept {
  FailureLog log;
  log.plugin = info_.name;
  if (host_ext_.log != nullptr && host_ext_.log->log != nullptr) {
    log.host = this;
    log.write = [](const void* wrapper, const char* line) {
      const auto& self = *static_cast<const Wrapper*>(wrapper);
      self.host_ext_.log->log(&self.host_, LOG_ERROR, line);
    };
  }
  return log;
}

// Made on first use and then kept, so the reference stays good for as long as the wrapper does;
// open windows rely on that.
GuiContext& Wrapper::gui_context() {
  if (!gui_) gui_ = std::make_unique<Gui>(*this);
  return *gui_;
}

// An unknown name gives INVALID_ID rather than an error, so callers must compare before they use
// the result.
Id Wrapper::param_id(std::string_view string_id) const { return table_.id_of(string_id).value_or(INVALID_ID); }

// ---------------------------------------------------------------- lifecycle

bool Wrapper::init() {
  // Each answer may be null, for a host without the extension or without get_extension at all, so
  // every later use of host_ext_ tests the pointer first.
  const auto ask = [this](const char* id) -> const void* {
    return host_.get_extension != nullptr ? host_.get_extension(&host_, id) : nullptr;
  };
  host_ext_.occlusion_unreliable = ask(EXT_OCCLUSION_UNRELIABLE) != nullptr;
  host_ext_.gui = static_cast<const HostGui*>(ask(EXT_GUI));
  host_ext_.latency = static_cast<const HostLatency*>(ask(EXT_LATENCY));
  host_ext_.params = static_cast<const HostParams*>(ask(EXT_PARAMS));
  host_ext_.voice_info = static_cast<const HostVoiceInfo*>(ask(EXT_VOICE_INFO));
  host_ext_.thread_check = static_cast<const HostThreadCheck*>(ask(EXT_THREAD_CHECK));
  host_ext_.log = static_cast<const HostLog*>(ask(EXT_LOG));
  // The plug-in's notices (its real-time standing, say) reach the person at
  // the host in the host's own log.
  if (host_ext_.log != nullptr && host_ext_.log->log != nullptr && !notices_listed_) {
    add_host_log(this, [](const void* wrapper, const char* line) {
      const auto& self = *static_cast<const Wrapper*>(wrapper);
      self.host_ext_.log->log(&self.host_, LOG_INFO, line);
    });
    // Remembers the registration, so that a second init does not list the wrapper twice and write
    // each notice double.
    notices_listed_ = true;
  }
  return true;
}

// Takes no lock itself: activate calls it with lock_ held, and the state restore gets it as a
// callback. Locking here would make activate lock the same mutex twice. It uses config_, which
// must be set beforehand.
bool Wrapper::initialize_locked() {
  Init context(*this);
  return plugin_->initialize(layout(), config_, context);
}

bool Wrapper::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  // A second activate without a deactivate is refused, so config_ cannot change under a plug-in
  // that is running.
  if (active_.load()) return false;
  // The host learns only that activation failed; the log says why, as the
  // plug-in's own refusal of a rate it cannot run at does.
  if (!(sample_rate > 0.0) || !std::isfinite(sample_rate)) {
    logger().error("{} did not start: the host asked for a sample rate of {} Hz, which is no positive finite number.",
                   info_.name, sample_rate);
    return false;
  }
  std::lock_guard guard(lock_);
  // Stored before initialize_locked, which reads it. It is also what a restart during a state load
  // uses, so that runs at the same rate and block sizes as this activation.
  config_ = BufferConfig{sample_rate, min_frames, max_frames, mode_.load()};
  // Marks the time in which a latency change goes to the host as a notice rather than as a request
  // to restart.
  in_activate_ = true;
  const bool ok = initialize_locked();
  in_activate_ = false;
  // Set after initialize has returned, so process, which tests active_ first, cannot enter a
  // half-prepared plug-in. A refusal leaves it false and the host may try again.
  active_.store(ok);
  return ok;
}

void Wrapper::deactivate() {
  if (!active_.load()) return;
  // Waits for the lock, unlike the audio path: a block or a state load still under way finishes
  // before the plug-in is taken down.
  std::lock_guard guard(lock_);
  plugin_->deactivate();
  active_.store(false);
  processing_.store(false);
}

// Clears old sound before the first block. If the lock is taken, the reset is put off to the next
// process call and starting still succeeds.
bool Wrapper::start_processing() {
  if (!active_.load()) return false;
  reset_or_defer();
  processing_.store(true);
  return true;
}

// From here on push_gui_event asks the host for a flush, since no process call is expected to
// empty the queue.
void Wrapper::stop_processing() { processing_.store(false); }

void Wrapper::reset() { reset_or_defer(); }

// Can be reached from the host's audio thread, so it never waits. When a state load holds the
// lock, missed_ is left set and the next process that gets the lock does the reset first.
void Wrapper::reset_or_defer() {
  std::unique_lock guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) {
    missed_.store(true);
    return;
  }
  missed_.store(false);
  plugin_->reset();
}

void Wrapper::set_latency(std::uint32_t samples) {
  // exchange stores the new value and gives the old one in a single step, so setting the same
  // latency again tells the host nothing and cannot cause a loop of restarts.
  if (latency_.exchange(samples) == samples) return;
  // Hosts take a new latency while the plug-in is being activated; an active
  // plug-in must be restarted for it.
  if (in_activate_) {
    if (host_ext_.latency != nullptr) host_ext_.latency->changed(&host_);
  } else if (active_.load() && host_.request_restart != nullptr) {
    host_.request_restart(&host_);
  }
}

// ------------------------------------------------------------------ process

std::int32_t Wrapper::process(const Process& process) {
  // Tested before the lock, so an inactive plug-in is not touched and its outputs are not written.
  if (!active_.load(std::memory_order_relaxed)) return PROCESS_ERROR;
  // Another thread holds the lock for as long as a state load takes: the
  // host's audio thread must not wait that out.
  std::unique_lock guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) return skip(process);
  // Set for the rest of this call, until the scope ends: very small numbers count as zero, which
  // spares the slow arithmetic that fading tails can bring.
  const ScopedFlushToZero flush_to_zero;
  // Reads and clears the flag in one step. It is set when a reset found the lock taken or a block
  // was skipped; either way the plug-in starts afresh before it sees new events.
  if (missed_.exchange(false)) plugin_->reset();
  // Comes ahead of the plug-in's own changes because these events are stamped at frame 0, and CLAP
  // wants output events in time order.
  drain_gui_events(process.out_events);

  const std::uint32_t frames = process.frames_count;
  const AudioIoLayout& io = layout();
  // Without an output port the view has no channels, but the plug-in is still run, so its events
  // and parameters move on.
  const Buffer output = view_of(process.audio_outputs_count > 0 ? process.audio_outputs : nullptr, frames);
  std::array<Buffer, MAX_AUX_PORTS> aux_inputs;
  for (std::size_t i = 0; i < io.aux_inputs.size(); ++i) {
    aux_inputs[i] = view_of(i < process.audio_inputs_count ? &process.audio_inputs[i] : nullptr, frames);
  }
  std::array<Buffer, MAX_AUX_PORTS> aux_outputs;
  for (std::size_t i = 0; i < io.aux_outputs.size(); ++i) {
    const std::size_t port = i + 1;  // after the main output
    aux_outputs[i] = view_of(port < process.audio_outputs_count ? &process.audio_outputs[port] : nullptr, frames);
  }

  const InputEvents* in = process.in_events;
  const std::uint32_t count = in != nullptr ? in->size(in) : 0;
  // Two cursors walk the same event list: the parameter changes of a part are applied before the
  // plug-in runs, while the notes are read by the plug-in as it goes.
  std::uint32_t param_cursor = 0, note_cursor = 0;
  std::uint32_t start = 0;
  plugin_framework::ProcessStatus status = plugin_framework::ProcessStatus::normal;
  own_changes_.clear();
  while (true) {
    // The part ends where the host's transport changes inside the block.
    std::uint32_t end = frames;
    // Looks for the first transport event strictly inside the rest of the block. With 512 frames
    // and one at 200 the parts are 0 to 200 and 200 to 512. The test against start makes the event
    // at 200 not split again, which would give an empty part without end.
    for (std::uint32_t i = param_cursor; i < count; ++i) {
      const EventHeader* event = event_at(in, i);
      if (event != nullptr && event->type == EVENT_TRANSPORT && event->time > start && event->time < frames) {
        end = event->time;
        break;
      }
    }
    const bool last = end == frames;
    // Parameter changes of this part are applied before it.
    for (; param_cursor < count; ++param_cursor) {
      const EventHeader* event = event_at(in, param_cursor);
      if (event == nullptr) continue;
      // Events from the end onwards wait for the next part. The last part takes everything that is
      // left, even an event stamped past the block.
      if (!last && event->time >= end) break;
      apply_param_event(*event);
    }

    // The arrays are made anew for each part and aux points into them, so the plug-in must not
    // keep these views after its process call returns.
    std::array<Buffer, MAX_AUX_PORTS> part_inputs, part_outputs;
    for (std::size_t i = 0; i < io.aux_inputs.size(); ++i) part_inputs[i] = aux_inputs[i].slice(start, end - start);
    for (std::size_t i = 0; i < io.aux_outputs.size(); ++i) part_outputs[i] = aux_outputs[i].slice(start, end - start);
    const AuxiliaryBuffers aux{{part_inputs.data(), io.aux_inputs.size()}, {part_outputs.data(), io.aux_outputs.size()}};
    ProcessCall call(*this, process, start, end, last, note_cursor);
    // Each part overwrites the status, so the host gets the answer of the last one, which
    // describes the state at the block's end.
    status = plugin_->process(output.slice(start, end - start), aux, call);
    if (last) break;
    // Events of this part that the plug-in left are not handed to the next.
    while (note_cursor < count) {
      const EventHeader* event = event_at(in, note_cursor);
      // A foreign or missing event has no time to compare and is stepped over; the first usable
      // one at or after the end stays for the next part.
      if (event != nullptr && event->time >= end) break;
      ++note_cursor;
    }
    start = end;
  }

  if (process.out_events != nullptr) {
    // Events must lie inside the block: in one of 512 frames a change asked for at 700 is sent at
    // 511. A block of 0 frames uses 0.
    const std::uint32_t last_frame = frames > 0 ? frames - 1 : 0;
    for (const OwnChange& change : own_changes_.sorted()) {
      const ParamSlot& slot = table_[change.param_index];
      const EventParamValue event{
          {sizeof(EventParamValue), std::min(change.frame, last_frame), CORE_EVENT_SPACE_ID, EVENT_PARAM_VALUE, 0},
          slot.id, slot.param, -1, -1, -1, -1, to_clap(slot, change.normalized)};
      // The event lives on this loop's stack, which is enough because CLAP has the host copy an
      // event within try_push.
      process.out_events->try_push(process.out_events, &event.header);
    }
  }
  own_changes_.clear();
  // keep_alive asks the host to go on calling; with any other status the host may let the plug-in
  // sleep once its output is quiet.
  return status == plugin_framework::ProcessStatus::keep_alive ? PROCESS_CONTINUE : PROCESS_CONTINUE_IF_NOT_QUIET;
}

// Stands in for a block whose lock is taken. The outputs are silenced so the host does not play
// stale memory, and parameter changes are still applied so automation is not lost. Notes of the
// block are dropped, and missed_ makes the next block start with a reset. Editor events stay
// queued.
std::int32_t Wrapper::skip(const Process& process) {
  missed_.store(true);
  for (std::uint32_t port = 0; process.audio_outputs != nullptr && port < process.audio_outputs_count; ++port) {
    view_of(&process.audio_outputs[port], process.frames_count).silence();
  }
  const InputEvents* in = process.in_events;
  const std::uint32_t count = in != nullptr ? in->size(in) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (const EventHeader* event = event_at(in, i)) apply_param_event(*event);
  }
  // Asks to be called again, since the plug-in's own status is unknown for this block and sleeping
  // could leave the reset waiting.
  return PROCESS_CONTINUE;
}

// --------------------------------------------------------------- parameters

const Wrapper::ParamSlot* Wrapper::slot_by_id(Id id) const { return table_.by_id(id); }

// The index doubles as the parameter's name in the queued editor events and in own_changes_; it is
// negative for a parameter that is not in the table.
std::int64_t Wrapper::slot_index(const Param& param) const { return table_.index_of(param); }

// Hosts see a stepped parameter as its step number (0..steps) and any other
// as its normalized value.
double Wrapper::to_clap(const ParamSlot& slot, float normalized) const {
  return slot.steps > 0 ? static_cast<double>(normalized) * slot.steps : static_cast<double>(normalized);
}

// The inverse of to_clap: with 4 steps, 3 becomes 0.75. The test on steps also keeps the division
// from dividing by zero. Nothing is limited to 0..1 here.
float Wrapper::from_clap(const ParamSlot& slot, double value) const {
  return static_cast<float>(slot.steps > 0 ? value / slot.steps : value);
}

void Wrapper::apply_param_event(const EventHeader& event) {
  // The size must be checked before the cast below, as only the header is known to be there until
  // then; a short event would be read past its end.
  if (event.type != EVENT_PARAM_VALUE || event.size < sizeof(EventParamValue)) return;
  const auto& change = reinterpret_cast<const EventParamValue&>(event);
  const ParamSlot* slot = slot_by_id(change.param_id);
  // Unknown ids and values that are infinite or not a number are ignored, and the parameter keeps
  // what it had.
  if (slot == nullptr || !std::isfinite(change.value)) return;
  slot->param->set_normalized(from_clap(*slot, change.value));
}

void Wrapper::push_gui_event(std::uint16_t type, const Param& param, float normalized) {
  const std::int64_t index = slot_index(param);
  if (index < 0) return;
  // Packs the event into one 64-bit word, so the queue can pass it whole: type in the top 16 bits,
  // table index in the next 16, the float's bits in the lower 32. Index 3 with 0.5 gives
  // 0x33F000000 below the type. drain_gui_events unpacks by the same shifts, so both must change
  // together.
  const std::uint64_t word = std::uint64_t{type} << 48 | static_cast<std::uint64_t>(index) << 32 |
                             std::bit_cast<std::uint32_t>(normalized);
  for (int i = 0; i < GUI_PUSH_TRIES && !gui_events_.try_push(word); ++i) {
  }
  // While the host is processing, the next block empties the queue. Otherwise no block may come,
  // so the host is asked to call flush, which drains it too.
  if (!processing_.load() && host_ext_.params != nullptr && host_ext_.params->request_flush != nullptr) {
    host_ext_.params->request_flush(&host_);
  }
}

void Wrapper::drain_gui_events(const OutputEvents* out) {
  while (const std::optional<std::uint64_t> word = gui_events_.try_pop()) {
    // Without a list to write to, events are still taken out and discarded, so the queue does not
    // fill up. The parameters already hold the values.
    if (out == nullptr) continue;
    const auto type = static_cast<std::uint16_t>(*word >> 48);
    const ParamSlot& slot = table_[(*word >> 32) & 0xFFFF];
    // The two other types pushed are the begin and end of a gesture. They carry no value, so the
    // float in their word is ignored.
    if (type == EVENT_PARAM_VALUE) {
      const float normalized = std::bit_cast<float>(static_cast<std::uint32_t>(*word));
      // EVENT_IS_LIVE marks the event as a person's action at the controls rather than playback,
      // which lets the host record it as automation.
      const EventParamValue event{{sizeof(EventParamValue), 0, CORE_EVENT_SPACE_ID, type, EVENT_IS_LIVE},
                                  slot.id, slot.param, -1, -1, -1, -1, to_clap(slot, normalized)};
      out->try_push(out, &event.header);
    } else {
      const EventParamGesture event{{sizeof(EventParamGesture), 0, CORE_EVENT_SPACE_ID, type, EVENT_IS_LIVE}, slot.id};
      out->try_push(out, &event.header);
    }
  }
}

// The range reported here has to match to_clap: a parameter with 4 steps runs from 0 to 4 and one
// without from 0 to 1, and the default is put on the same scale.
bool Wrapper::param_info(std::uint32_t index, ParamInfo* info) const {
  if (info == nullptr || index >= table_.size()) return false;
  const ParamSlot& slot = table_[index];
  const Param& param = *slot.param;
  std::uint32_t flags = PARAM_IS_AUTOMATABLE;
  if (slot.steps > 0) flags |= PARAM_IS_STEPPED;
  if (param.kind() == ParamKind::Enum) flags |= PARAM_IS_ENUM;
  if (param.is_bypass()) flags |= PARAM_IS_BYPASS;
  *info = ParamInfo{};
  info->id = slot.id;
  info->flags = flags;
  // The host may hand the cookie back with an event; apply_param_event does not use it and finds
  // the parameter by id.
  info->cookie = slot.param;
  copy_text(info->name, sizeof info->name, param.name());
  copy_text(info->module, sizeof info->module, "");
  info->min_value = 0.0;
  info->max_value = slot.steps > 0 ? slot.steps : 1.0;
  info->default_value = to_clap(slot, param.default_normalized());
  return true;
}

bool Wrapper::param_value(Id id, double* value) const {
  const ParamSlot* slot = slot_by_id(id);
  if (slot == nullptr || value == nullptr) return false;
  *value = to_clap(*slot, slot->param->normalized());
  return true;
}

bool Wrapper::value_to_text(Id id, double value, char* display, std::uint32_t size) const {
  const ParamSlot* slot = slot_by_id(id);
  // A size of 0 has to fail here, because copy_text would write nothing and the host would then
  // read a buffer that was never ended.
  if (slot == nullptr || display == nullptr || size == 0 || !std::isfinite(value)) return false;
  copy_text(display, size, slot->param->normalized_to_string(from_clap(*slot, value), true));
  return true;
}

bool Wrapper::text_to_value(Id id, const char* display, double* value) const {
  const ParamSlot* slot = slot_by_id(id);
  if (slot == nullptr || display == nullptr || value == nullptr) return false;
  const std::optional<float> normalized = slot->param->string_to_normalized(display);
  // Text the parameter cannot read fails and leaves the host's value untouched.
  if (!normalized) return false;
  *value = to_clap(*slot, *normalized);
  return true;
}

// The way parameters move when no block is processed: the host's changes are applied first, then
// the editor's waiting events are handed out. It takes no lock and does not run the plug-in.
void Wrapper::flush(const InputEvents* in, const OutputEvents* out) {
  if (in != nullptr) {
    const std::uint32_t count = in->size(in);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (const EventHeader* event = event_at(in, i)) apply_param_event(*event);
    }
  }
  drain_gui_events(out);
}

// -------------------------------------------------------------------- state

nlohmann::json Wrapper::state_document() {
  // A plug-in without parameters has an empty object as its state; save writes the same thing as
  // text.
  if (params_ == nullptr) return nlohmann::json::object();
  return plugin_framework::state_document(*params_, info_.version);
}

void Wrapper::gui_set_state(const nlohmann::json& state) {
  // The restore gets the lock, the active flag and a way to initialise again, so it can keep the
  // audio thread out while values change. If the document is refused, the host is told nothing.
  if (!restore_document(state, *plugin_, params_.get(), lock_, active_, [this] { return initialize_locked(); })) return;
  // The editor's thread is not the host's main thread, where a rescan
  // belongs: the host calls back there.
  rescan_due_.store(true);
  if (host_.request_callback != nullptr) host_.request_callback(&host_);
}

void Wrapper::on_main_thread() {
  // Clears the flag as it reads it, so several loads before the callback lead to one rescan, and a
  // callback without a load does none.
  if (rescan_due_.exchange(false)) rescan_values();
}

void Wrapper::rescan_values() {
  if (host_ext_.params != nullptr && host_ext_.params->rescan != nullptr) {
    host_ext_.params->rescan(&host_, PARAM_RESCAN_VALUES);
  }
}

bool Wrapper::save(const OStream& stream) {
  if (params_ == nullptr) return write_state(stream, "{}");
  return write_state(stream, plugin_framework::write_state(*params_, info_.version));
}

bool Wrapper::load(const IStream& stream) {
  const auto text = read_state(stream);
  // A stream that cannot be read whole ends here, before any parameter is touched.
  if (!text) {
    logger().warn("The saved state was not loaded: {}", describe(text.error()));
    return false;
  }
  if (!restore_state(*text, *plugin_, params_.get(), lock_, active_, [this] { return initialize_locked(); })) {
    return false;
  }
  // The host itself called for this load, on its main thread, so the rescan is made directly
  // instead of through request_callback as in gui_set_state.
  rescan_values();
  return true;
}

// ---------------------------------------------------------------- ports

bool Wrapper::audio_port(std::uint32_t index, bool is_input, AudioPortInfo* info) const {
  const std::optional<LayoutPort> port = layout().port(index, is_input);
  if (info == nullptr || !port) return false;
  *info = AudioPortInfo{};
  // The index serves as the port's id, so ids have meaning only within the chosen layout and its
  // direction.
  info->id = index;
  // No input shares its buffer with an output, so the host is not offered in-place processing.
  info->in_place_pair = INVALID_ID;
  copy_text(info->name, sizeof info->name, port->name);
  if (port->main) info->flags = AUDIO_PORT_IS_MAIN;
  info->channel_count = port->channels;
  info->port_type = port_type(info->channel_count);
  return true;
}

bool Wrapper::audio_ports_config(std::uint32_t index, AudioPortsConfig* config) const {
  if (config == nullptr || index >= info_.audio_io_layouts.size()) return false;
  const AudioIoLayout& io = info_.audio_io_layouts[index];
  *config = AudioPortsConfig{};
  // The id is the index in the list of layouts, and select_audio_ports_config takes it back as
  // just that.
  config->id = index;
  copy_text(config->name, sizeof config->name, io.name);
  config->input_port_count = io.port_count(true);
  config->output_port_count = io.port_count(false);
  config->has_main_input = io.main_input_channels > 0;
  config->main_input_channel_count = io.main_input_channels;
  config->main_input_port_type = port_type(io.main_input_channels);
  config->has_main_output = io.main_output_channels > 0;
  config->main_output_channel_count = io.main_output_channels;
  config->main_output_port_type = port_type(io.main_output_channels);
  return true;
}

bool Wrapper::select_audio_ports_config(Id id) {
  // Refused while active: process sizes its loops by the chosen layout, and the plug-in was
  // initialised for it. The change takes effect at the next activate.
  if (active_.load() || id >= info_.audio_io_layouts.size()) return false;
  layout_index_ = id;
  return true;
}

bool Wrapper::note_port(std::uint32_t index, bool is_input, NotePortInfo* info) const {
  const MidiConfig config = is_input ? info_.midi_input : info_.midi_output;
  // There is at most one note port each way, at index 0, and none where the plug-in declares no
  // MIDI for that direction.
  if (info == nullptr || index != 0 || config == MidiConfig::none) return false;
  *info = NotePortInfo{};
  info->id = 0;
  info->supported_dialects = NOTE_DIALECT_CLAP | NOTE_DIALECT_MIDI;
  info->preferred_dialect = NOTE_DIALECT_CLAP;
  copy_text(info->name, sizeof info->name, is_input ? "Note Input" : "Note Output");
  return true;
}

// --------------------------------------------------------------- extensions

const PluginAudioPorts Wrapper::AUDIO_PORTS{
    [](const clap::Plugin* p, bool is_input) noexcept {
      return guard(p, "audio_ports.count", 0u, [&] { return self(p).layout().port_count(is_input); });
    },
    [](const clap::Plugin* p, std::uint32_t index, bool is_input, AudioPortInfo* info) noexcept {
      return guard(p, "audio_ports.get", false, [&] { return self(p).audio_port(index, is_input, info); });
    },
};

const PluginAudioPortsConfig Wrapper::AUDIO_PORTS_CONFIG{
    [](const clap::Plugin* p) noexcept { return static_cast<std::uint32_t>(self(p).info_.audio_io_layouts.size()); },
    [](const clap::Plugin* p, std::uint32_t index, AudioPortsConfig* config) noexcept {
      return guard(p, "audio_ports_config.get", false, [&] { return self(p).audio_ports_config(index, config); });
    },
    [](const clap::Plugin* p, Id id) noexcept {
      return guard(p, "audio_ports_config.select", false, [&] { return self(p).select_audio_ports_config(id); });
    },
};

const PluginNotePorts Wrapper::NOTE_PORTS{
    [](const clap::Plugin* p, bool is_input) noexcept -> std::uint32_t {
      NotePortInfo info;
      // The count comes from asking for port 0, so it cannot disagree with what get reports; the
      // filled-in info is thrown away.
      return guard(p, "note_ports.count", 0u, [&] { return self(p).note_port(0u, is_input, &info) ? 1u : 0u; });
    },
    [](const clap::Plugin* p, std::uint32_t index, bool is_input, NotePortInfo* info) noexcept {
      return guard(p, "note_ports.get", false, [&] { return self(p).note_port(index, is_input, info); });
    },
};

const PluginParams Wrapper::PARAMS{
    [](const clap::Plugin* p) noexcept { return static_cast<std::uint32_t>(self(p).table_.size()); },
    [](const clap::Plugin* p, std::uint32_t index, ParamInfo* info) noexcept {
      return guard(p, "params.get_info", false, [&] { return self(p).param_info(index, info); });
    },
    [](const clap::Plugin* p, Id id, double* value) noexcept {
      return guard(p, "params.get_value", false, [&] { return self(p).param_value(id, value); });
    },
    [](const clap::Plugin* p, Id id, double value, char* display, std::uint32_t size) noexcept {
      return guard(p, "params.value_to_text", false, [&] { return self(p).value_to_text(id, value, display, size); });
    },
    [](const clap::Plugin* p, Id id, const char* display, double* value) noexcept {
      return guard(p, "params.text_to_value", false, [&] { return self(p).text_to_value(id, display, value); });
    },
    [](const clap::Plugin* p, const InputEvents* in, const OutputEvents* out) noexcept {
      guard(p, "params.flush", [&] { self(p).flush(in, out); });
    },
};

const PluginState Wrapper::STATE{
    [](const clap::Plugin* p, const OStream* stream) noexcept {
      // The stream is tested before it is dereferenced, and a null one reports failure to the
      // host.
      return stream != nullptr && guard(p, "state.save", false, [&] { return self(p).save(*stream); });
    },
    [](const clap::Plugin* p, const IStream* stream) noexcept {
      return stream != nullptr && guard(p, "state.load", false, [&] { return self(p).load(*stream); });
    },
};

// Reads an atomic, so neither guard nor lock is needed and the answer is right even in the middle
// of activation.
const PluginLatency Wrapper::LATENCY{
    [](const clap::Plugin* p) noexcept { return static_cast<Wrapper*>(p->plugin_data)->latency_.load(); },
};

const PluginRender Wrapper::RENDER{
    [](const clap::Plugin*) noexcept { return false; },
    [](const clap::Plugin* p, std::int32_t mode) noexcept {
      if (mode != RENDER_REALTIME && mode != RENDER_OFFLINE) return false;
      // Seen by the plug-in in two ways: process_mode reads it with the next block, while config_
      // takes it over only at the next activate.
      static_cast<Wrapper*>(p->plugin_data)->mode_.store(mode == RENDER_OFFLINE ? ProcessMode::offline
                                                                                 : ProcessMode::realtime);
      return true;
    },
};

const PluginGui Wrapper::GUI{
    [](const clap::Plugin*, const char* api, bool is_floating) noexcept {
      return !is_floating && api != nullptr && std::string_view(api) == window_api();
    },
    [](const clap::Plugin*, const char** api, bool* is_floating) noexcept {
      if (api == nullptr || is_floating == nullptr) return false;
      *api = window_api();
      *is_floating = false;
      return true;
    },
    [](const clap::Plugin* p, const char* api, bool is_floating) noexcept {
      return guard(p, "gui.create", false, [&] { return self(p).gui_create(api, is_floating); });
    },
    [](const clap::Plugin* p) noexcept { guard(p, "gui.destroy", [&] { self(p).gui_destroy(); }); },
    [](const clap::Plugin* p, double scale) noexcept {
      return guard(p, "gui.set_scale", false, [&] { return self(p).gui_set_scale(scale); });
    },
    [](const clap::Plugin* p, std::uint32_t* width, std::uint32_t* height) noexcept {
      return guard(p, "gui.get_size", false, [&] { return self(p).gui_size(width, height); });
    },
    // The editor asks for its own sizes; the host does not drag them.
    [](const clap::Plugin*) noexcept { return false; },
    [](const clap::Plugin*, GuiResizeHints*) noexcept { return false; },
    [](const clap::Plugin*, std::uint32_t*, std::uint32_t*) noexcept { return false; },
    [](const clap::Plugin* p, std::uint32_t width, std::uint32_t height) noexcept {
      return guard(p, "gui.set_size", false, [&] { return self(p).gui_set_size(width, height); });
    },
    [](const clap::Plugin* p, const clap::Window* window) noexcept {
      return guard(p, "gui.set_parent", false, [&] { return self(p).gui_set_parent(window); });
    },
    [](const clap::Plugin*, const clap::Window*) noexcept { return false; },
    [](const clap::Plugin*, const char*) noexcept {},
    [](const clap::Plugin* p) noexcept { return self(p).gui_created_; },
    [](const clap::Plugin* p) noexcept { return self(p).gui_created_; },
};

// The instrument tells nothing about its voices.
const PluginVoiceInfo Wrapper::VOICE_INFO{
    [](const clap::Plugin*, VoiceInfo*) noexcept { return false; },
};

// Names are compared by their text, as the host's string need not be the same pointer. Null means
// not supported; the GUI table is given out only if the plug-in has an editor.
const void* Wrapper::extension(const char* id) const {
  const std::string_view name(id);
  if (name == EXT_AUDIO_PORTS) return &Wrapper::AUDIO_PORTS;
  if (name == EXT_AUDIO_PORTS_CONFIG) return &Wrapper::AUDIO_PORTS_CONFIG;
  if (name == EXT_NOTE_PORTS) return &Wrapper::NOTE_PORTS;
  if (name == EXT_PARAMS) return &Wrapper::PARAMS;
  if (name == EXT_STATE) return &Wrapper::STATE;
  if (name == EXT_LATENCY) return &Wrapper::LATENCY;
  if (name == EXT_RENDER) return &Wrapper::RENDER;
  if (name == EXT_VOICE_INFO) return &Wrapper::VOICE_INFO;
  if (name == EXT_GUI && plugin_->has_editor()) return &Wrapper::GUI;
  return nullptr;
}

// ------------------------------------------------------------------ editor

const char* Wrapper::window_api() {
#if defined(_WIN32)
  return WINDOW_API_WIN32;
#elif defined(__APPLE__)
  return WINDOW_API_COCOA;
#else
  return WINDOW_API_X11;
#endif
}

bool Wrapper::gui_create(const char* api, bool is_floating) {
  if (gui_created_ || is_floating || api == nullptr || std::string_view(api) != window_api()) return false;
  // The editor outlives gui_destroy, so opening the interface again reuses it. Making it takes the
  // lock, which keeps it apart from processing and state loads.
  if (!editor_) {
    const std::lock_guard guard(lock_);
    editor_ = plugin_->editor();
  }
  gui_created_ = editor_ != nullptr;
  return gui_created_;
}

// Closes the window but keeps editor_. It may be called with no window open.
void Wrapper::gui_destroy() {
  editor_window_.reset();
  gui_created_ = false;
}

bool Wrapper::gui_set_scale(double scale) {
  // The test of gui_created_ comes first because editor_ may still be null before a successful
  // gui_create.
  return gui_created_ && editor_->set_scale_factor(static_cast<float>(scale));
}

namespace {

// A logical side in the window's pixels: rounded, within 0..4294967295.
std::uint32_t window_pixels(std::uint32_t side, double scale) {
  const double pixels = std::round(static_cast<double>(side) * scale);
  // Written as a negated comparison so that a scale that is not a number gives 0 too, as it would
  // fail a plain test for pixels <= 0.
  if (!(pixels > 0.0)) return 0;
  // The upper limit is tested before the cast, since turning a double beyond the type's range into
  // an integer is undefined. A side of 333 at scale 1.5 is 499.5 and rounds to 500.
  return pixels >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(pixels);
}

}  // namespace

// The editor counts in logical units and the host in window pixels, so both sides are scaled here,
// in the same way as for a resize request.
bool Wrapper::gui_size(std::uint32_t* width, std::uint32_t* height) {
  if (!gui_created_ || width == nullptr || height == nullptr) return false;
  const EditorSize size = editor_->size();
  const double scale = editor_->window_scale();
  *width = window_pixels(size.width, scale);
  *height = window_pixels(size.height, scale);
  return true;
}

// Accepts just the size the editor already has, in pixels; any other is refused and changes
// nothing.
bool Wrapper::gui_set_size(std::uint32_t width, std::uint32_t height) {
  std::uint32_t w = 0, h = 0;
  return gui_size(&w, &h) && w == width && h == height;
}

bool Wrapper::gui_set_parent(const clap::Window* window) {
  // A second window is refused while one is open; the host has to go through gui_destroy first.
  // The window's api must be this platform's, because it decides which member of the handle may be
  // read below.
  if (!gui_created_ || editor_window_ || window == nullptr || window->api == nullptr ||
      std::string_view(window->api) != window_api())
    return false;
  ParentWindow parent;
#if defined(_WIN32)
  parent = ParentWindow{ParentWindow::Kind::Win32, reinterpret_cast<std::uintptr_t>(window->win32)};
#elif defined(__APPLE__)
  parent = ParentWindow{ParentWindow::Kind::AppKit, reinterpret_cast<std::uintptr_t>(window->cocoa)};
#else
  parent = ParentWindow{ParentWindow::Kind::X11, static_cast<std::uintptr_t>(window->x11)};
#endif
  // The context lives as long as this wrapper, which releases the window
  // before it goes.
  std::shared_ptr<GuiContext> context(std::shared_ptr<void>(), &gui_context());
  editor_window_ = editor_->open_window(parent, std::move(context));
  // A returned object without a window means opening failed. It is dropped, so editor_window_ is
  // empty again and the host may try once more.
  if (editor_window_->has_window()) return true;
  editor_window_.reset();
  return false;
}

bool Wrapper::gui_request_resize() {
  if (!editor_ || host_ext_.gui == nullptr || host_ext_.gui->request_resize == nullptr) return false;
  const EditorResize asked = editor_->resize_request();
  const double scale = editor_->window_scale();
  // The host's answer is passed straight back to the editor, and no later notice follows, which is
  // why resize_response_will_follow is false.
  return host_ext_.gui->request_resize(&host_, window_pixels(asked.size.width, scale),
                                       window_pixels(asked.size.height, scale));
}

}  // namespace plugin_framework::clap
