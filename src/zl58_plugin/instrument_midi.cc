// The instrument's note and MIDI input on the audio thread: host events,
// preset pads, learned controllers and the notes played inside the
// instrument.
#include "zl58_plugin/instrument.h"

#include <cmath>

#include "wrenfold_learn/midi_map.h"
#include "zl58_plugin/core/presets/pads.h"

namespace zl58_plugin {

using engine::Event;
using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;

namespace {

bool note_kind(NoteEventKind kind) {
  return kind == NoteEventKind::note_on || kind == NoteEventKind::note_off || kind == NoteEventKind::choke;
}

// Whether `number` is the controller the mod wheel follows.
bool follows(const midi::mod_wheel::Wheel& wheel, unsigned number) {
  // Only the controller number is compared, so the match holds on every channel.
  return wheel.source().kind() == midi::mod_wheel::Source::Kind::Controller && number == wheel.source().number();
}

}  // namespace

bool Zl58::midi(const NoteEvent& event, plugin_framework::ProcessContext& context) {
  // A pad's event goes no further. The result is false even when it asked for a preset step,
  // because that step changes parameters only when a later process() applies it.
  if (pad(event)) return false;
  // A note's expression goes out before the note; member channels' pressure,
  // bend and timbre speak for their own notes only.
  const bool consumed = expressions_->event(event, engine_.receiver());
  // The wheel is offered the event even when the expressions consumed it, which is why the early
  // return comes after this line.
  if (const auto wheel = wheel_.event(event, *expressions_)) engine_.event(Event::Wheel{*wheel});
  if (consumed) return false;
  switch (event.kind) {
    case NoteEventKind::note_on:
      // physical() tells whether the engine needs to hear of the event. Note 60 held on channels 0
      // and 1 sounds on when channel 0 lets go and ends with channel 1.
      if (sources_.physical(event.channel, event.number, true)) engine_.event(Event::Note{event.number, true});
      break;
    case NoteEventKind::note_off:
    case NoteEventKind::choke:
      if (sources_.physical(event.channel, event.number, false)) engine_.event(Event::Note{event.number, false});
      break;
    case NoteEventKind::pitch_bend:
      // Maps 0..1 to -1..1: 0 gives -1, 0.5 gives 0 and 1 gives 1.
      engine_.event(Event::Bend{2.0f * event.value - 1.0f});
      break;
    case NoteEventKind::controller_change:
      return controller(event, context);
    default:
      break;
  }
  return false;
}

bool Zl58::controller(const NoteEvent& event, plugin_framework::ProcessContext& context) {
  wrenfold_learn::MidiMap& map = *params_->midi_map;
  const unsigned number = event.number;
  // The wheel took the value already; its controllers cannot be learned.
  if (number == 1 || follows(wheel_, number)) {
    // A refusal leaves learning armed, so the next controller moved can still be captured.
    map.refuse(number);
    return false;
  }
  switch (number) {
    case 121:  // reset all controllers
      // Held notes are left alone: only the wheel and the engine's controllers go back.
      wheel_.release();
      map.refuse(number);
      engine_.event(Event::ResetControllers{});
      return false;
    case 120:  // all sound off
      map.refuse(number);
      // This also moves the local notes' generation on, so notes still queued by the editor do not
      // start after the message. Number 123 does the same and differs only in the engine event.
      clear_note_sources();
      engine_.event(Event::AllSoundOff{});
      return false;
    case 123:  // all notes off
      map.refuse(number);
      clear_note_sources();
      engine_.event(Event::ReleaseAll{});
      return false;
    default:
      break;
  }
  // Covers numbers with a fixed MIDI role, such as bank select (0 and 32) and data entry (6 and
  // 38).
  if (wrenfold_learn::reserved(number)) {
    map.refuse(number);
    return false;
  }
  // While learning is armed, this call may capture the controller instead. Only a controller
  // already mapped goes on to move a parameter.
  const wrenfold_learn::Incoming incoming = map.incoming(event.channel, number);
  if (incoming.kind != wrenfold_learn::Incoming::Kind::Mapped) return false;
  return learned(incoming.target, event.timing, context, event.value);
}

bool Zl58::learned(std::size_t target, std::uint32_t timing, plugin_framework::ProcessContext& context,
                   float value) {
  const wrenfold_learn::Target* found = params_->target(target);
  if (found == nullptr) return false;
  const float normalized = found->normalized_for(wrenfold_learn::seven(value));
  // A value the parameter already has ends here, so a controller repeating itself sends the host
  // no further changes.
  if (found->at(normalized)) return false;
  context.set_parameter_normalized(found->ptr(), timing, normalized);
  // Rows without smoothing have no slot. For the others the move gets a quick glide, 480 frames at
  // 48 kHz.
  if (target < learn_slots_.size() && learn_slots_[target]) smooth_.learned(*learn_slots_[target]);
  return true;
}

bool Zl58::pad(const NoteEvent& event) {
  const bool note = note_kind(event.kind);
  if (!note && event.kind != NoteEventKind::controller_change) return false;
  if (event.channel >= 16 || event.number >= 128) return false;
  const presets::pads::Binding binding{note ? presets::pads::Binding::Kind::NOTE : presets::pads::Binding::Kind::CONTROLLER, event.channel,
                              event.number};
  // The range check above keeps this inside the 16 * 128 flags: channel 15, number 127 gives 2047,
  // the last one.
  const std::size_t message = 128 * std::size_t{event.channel} + event.number;
  bool pressed = false;
  if (note) {
    pressed = event.kind == NoteEventKind::note_on;
  } else {
    // While MIDI learn is armed, controllers pass the pads by so that learning can capture them,
    // even one bound to a pad.
    if (!binding.learnable() || params_->midi_map->armed()) return false;
    if (follows(wheel_, event.number)) return false;
    pressed = presets::pads::controller_pressed(event.value);
  }
  // Called for releases too, since it has to see the control go up before the next press counts.
  // Values 0.6, 0.7, 0.3, 0.6 make two presses.
  const bool press = pad_pressed_.edge(binding, pressed);

  const presets::pads::Taken taken = params_->pads->incoming(binding, press);
  // Only a request: the preset thread prepares the step, and process() applies it at the start of
  // a later block.
  if (taken.step && preset_actions_) preset_actions_->request(*taken.step);
  const bool bound = taken.taken;
  if (!note) return bound;
  if (event.kind == NoteEventKind::note_on) {
    const bool swallowed = pad_swallowed_[message];
    // The mark makes the release follow its note-on: if the binding moves away while the key is
    // down, the release is still kept from the engine. A repeated note-on under the mark is
    // swallowed as well.
    if (bound) pad_swallowed_[message] = true;
    return bound || swallowed;
  }
  const bool marked = pad_swallowed_[message];
  pad_swallowed_[message] = false;
  if (!bound && !marked) return false;
  // A note that sounded before it was bound still ends.
  if (sources_.physical(event.channel, event.number, false)) {
    // midi() returns before its own expression and note handling once a pad took the event, so
    // both have to be ended here.
    expressions_->end_note(event.channel, event.number);
    engine_.event(Event::Note{event.number, false});
  }
  return true;
}

void Zl58::express_note(std::uint8_t channel, std::uint8_t note, bool on) {
  if (on) {
    expressions_->start_note(channel, note, engine_.receiver());
  } else {
    expressions_->end_note(channel, note);
  }
}

void Zl58::local_events(bool serving, bool finish, std::uint64_t token) {
  if (!local_reset(serving, finish, token)) return;
  // The bound keeps an editor that goes on queueing from holding up the audio thread; the rest
  // waits for the next call.
  for (std::size_t i = 0; i < midi::local_notes::QUEUE_WORDS; ++i) {
    std::optional<midi::local_notes::Packet> packet;
    if (held_back_) {
      // The packet held back was popped before the ones still queued, so it goes first to keep a
      // note's on and off in order.
      packet = held_back_;
      held_back_.reset();
    } else {
      const auto word = local_notes_->pop();
      if (!word) break;
      packet = midi::local_notes::LocalNotes::unpack(*word);
      if (!packet) continue;
    }
    // Asked again for each packet, because a release or panic can arrive from another thread after
    // the pop. If local events must wait, the packet is kept rather than lost.
    if (!local_reset(false, false, 0)) {
      held_back_ = packet;
      break;
    }
    // Drops notes queued before the last release. It has to come after local_reset(), which brings
    // local_generation_ up to date.
    if ((packet->generation & midi::local_notes::GENERATION_MASK) != local_generation_) continue;
    if (sources_.local(packet->note, packet->on)) {
      express_note(0, packet->note, packet->on);
      engine_.event(Event::Note{packet->note, packet->on});
    }
  }
}

bool Zl58::local_reset(bool serving, bool finish, std::uint64_t token) {
  midi::local_notes::LocalNotes& notes = *local_notes_;
  const bool pending = notes.standalone_panic_pending();
  // A standalone panic is waiting to be served by another call. This one only ends stale local
  // notes and leaves the rest queued.
  if (pending && !serving) {
    release_local_generation();
    return false;
  }
  const std::uint64_t panic = notes.panic_generation();
  const bool changed = panic != panic_generation_;
  if (!pending && !serving && !changed) {
    release_local_generation();
    // The flag is read afresh, since a panic may have been raised since the first look.
    return !notes.standalone_panic_pending();
  }
  if (pending || serving) {
    if (finish) {
      notes.finish_standalone_panic(token);
    } else if (!pending && !changed) {
      notes.release();
    }
  }
  // Unlike clear_note_sources(), this leaves the pads' press state and swallow marks as they are.
  sources_.clear();
  wheel_.release();
  expressions_->release();
  expressions_->reset_controllers();
  local_generation_ = notes.generation();
  notes.publish({});
  engine_.event(Event::AllSoundOff{});
  engine_.event(Event::ResetControllers{});
  // Recorded only when no standalone panic is pending; otherwise the change is seen again next
  // time. The value read at the top is stored, so a panic arriving meanwhile still counts as new.
  if (!notes.standalone_panic_pending()) panic_generation_ = panic;
  release_local_generation();
  return !notes.standalone_panic_pending();
}

void Zl58::release_local_generation() {
  const std::uint64_t generation = local_notes_->generation();
  if (generation == local_generation_) return;
  // Taken before the notes are ended, so the same generation change is handled once.
  local_generation_ = generation;
  sources_.release_local([this](std::size_t note) {
    engine_.event(Event::Note{static_cast<std::uint8_t>(note), false});
  });
}

}  // namespace zl58_plugin
