/*
 * Turns the runtime's raw MIDI into the framework's note events and hands them out one at a time
 * for a block. A pending panic comes first, spelled out as controller events unless it is taken
 * whole, and then the block's MIDI in order.
 */
#include "production/processor.h"

namespace production {

using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;

std::optional<NoteEvent> note_event(const wrenfold_standalone::MidiEvent& event) {
  const std::uint8_t length = std::min<std::uint8_t>(event.len, 3);
  // The status byte's low half is the channel and its high half the kind: 0x93 is a note-on for
  // channel 3, counted from 0.
  const auto channel = static_cast<std::uint8_t>(event.status & 0x0F);
  const float data1 = static_cast<float>(event.data1);
  const float data2 = static_cast<float>(event.data2);
  const auto make = [&](NoteEventKind kind, std::uint8_t number, float value) {
    return NoteEvent{kind, 0, channel, number, value};
  };
  if (length < 2) return std::nullopt;
  switch (event.status >> 4) {
    // These two kinds have a single data byte, so they are settled before three bytes are
    // required.
    case 0xC: return make(NoteEventKind::program_change, event.data1, 0.0f);
    case 0xD: return make(NoteEventKind::channel_pressure, 0, data1 / 127.0f);
    default: break;
  }
  if (length < 3) return std::nullopt;
  switch (event.status >> 4) {
    case 0x8: return make(NoteEventKind::note_off, event.data1, data2 / 127.0f);
    case 0x9:
      // In MIDI a note-on with velocity 0 means note-off.
      if (event.data2 == 0) return make(NoteEventKind::note_off, event.data1, 0.0f);
      return make(NoteEventKind::note_on, event.data1, data2 / 127.0f);
    case 0xA: return make(NoteEventKind::poly_pressure, event.data1, data2 / 127.0f);
    case 0xB: return make(NoteEventKind::controller_change, event.data1, data2 / 127.0f);
    // Two 7-bit halves, low one first: 0 and 64 give 8192 / 16383, just above 0.5, and 127 with
    // 127 gives 1.
    case 0xE: return make(NoteEventKind::pitch_bend, 0, (data2 * 128.0f + data1) / 16383.0f);
    default: return std::nullopt;
  }
}

std::optional<NoteEvent> Processing::next_event() {
  if (pending_panic_) {
    const std::uint8_t i = *pending_panic_;
    // Two events for each of 16 channels: 5 gives channel 2 and controller 121. After 31 the panic
    // is over and the MIDI follows.
    pending_panic_ = i < 31 ? std::optional<std::uint8_t>(i + 1) : std::nullopt;
    return NoteEvent{NoteEventKind::controller_change, 0, static_cast<std::uint8_t>(i / 2),
                     static_cast<std::uint8_t>(i % 2 == 0 ? 120 : 121), 0.0f};
  }
  while (cursor_ < events_.size()) {
    // Messages without a note event are passed over, so an empty result means the block has no
    // more.
    if (auto event = note_event(events_[cursor_++])) return event;
  }
  return std::nullopt;
}

void Processing::set_parameter_normalized(const plugin_framework::Param& param, std::uint32_t /*frame*/,
                                          float normalized) {
  session_.set_parameter(param, normalized);
}

std::optional<plugin_framework::StandalonePanic> Processing::take_standalone_panic() {
  if (!pending_panic_) return std::nullopt;
  pending_panic_.reset();
  return plugin_framework::StandalonePanic{.serving = true, .finish = token_.has_value(), .token = token_.value_or(0)};
}

}  // namespace production
