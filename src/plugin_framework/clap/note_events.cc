#include "plugin_framework/clap/note_events.h"

#include <cstdint>

namespace plugin_framework::clap {
namespace {

bool in_range(std::int32_t value, std::int32_t last) { return value >= 0 && value <= last; }

std::optional<NoteEvent> make(NoteEventKind kind, std::uint32_t time, std::int32_t channel,
                              std::int32_t number, double value) {
  if (!in_range(channel, 15) || !in_range(number, 127)) return std::nullopt;
  return NoteEvent{kind, time, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(number),
                   static_cast<float>(value)};
}

std::optional<NoteEventKind> expression_kind(std::int32_t id) {
  switch (id) {
    case NOTE_EXPRESSION_VOLUME: return NoteEventKind::poly_volume;
    case NOTE_EXPRESSION_PAN: return NoteEventKind::poly_pan;
    case NOTE_EXPRESSION_TUNING: return NoteEventKind::poly_tuning;
    case NOTE_EXPRESSION_VIBRATO: return NoteEventKind::poly_vibrato;
    case NOTE_EXPRESSION_EXPRESSION: return NoteEventKind::poly_expression;
    case NOTE_EXPRESSION_BRIGHTNESS: return NoteEventKind::poly_brightness;
    case NOTE_EXPRESSION_PRESSURE: return NoteEventKind::poly_pressure;
  }
  return std::nullopt;
}

std::optional<NoteEvent> from_midi(const EventMidi& midi, MidiConfig input) {
  const std::uint8_t status = midi.data[0] & 0xF0;
  const std::int32_t channel = midi.data[0] & 0x0F;
  const std::int32_t data1 = midi.data[1] & 0x7F;
  const std::int32_t data2 = midi.data[2] & 0x7F;
  const std::uint32_t time = midi.header.time;
  const double seven = data2 / 127.0;
  switch (status) {
    case 0x80: return make(NoteEventKind::note_off, time, channel, data1, seven);
    case 0x90:
      // A note-on with velocity 0 is a note-off by MIDI's running-status convention.
      return make(data2 == 0 ? NoteEventKind::note_off : NoteEventKind::note_on, time, channel, data1, seven);
    case 0xA0: return make(NoteEventKind::poly_pressure, time, channel, data1, seven);
  }
  if (input != MidiConfig::midi_cc) return std::nullopt;
  switch (status) {
    case 0xB0: return make(NoteEventKind::controller_change, time, channel, data1, seven);
    case 0xC0: return make(NoteEventKind::program_change, time, channel, data1, 0.0);
    case 0xD0: return make(NoteEventKind::channel_pressure, time, channel, 0, data1 / 127.0);
    case 0xE0: return make(NoteEventKind::pitch_bend, time, channel, 0, ((data2 << 7) | data1) / 16383.0);
  }
  return std::nullopt;  // system messages and stray data bytes
}

}  // namespace

std::optional<NoteEvent> to_note_event(const EventHeader& event, MidiConfig input) {
  if (input == MidiConfig::none || event.space_id != CORE_EVENT_SPACE_ID) return std::nullopt;
  switch (event.type) {
    case EVENT_NOTE_ON:
    case EVENT_NOTE_OFF:
    case EVENT_NOTE_CHOKE: {
      if (event.size < sizeof(EventNote)) return std::nullopt;
      const auto& note = reinterpret_cast<const EventNote&>(event);
      const NoteEventKind kind = event.type == EVENT_NOTE_ON    ? NoteEventKind::note_on
                                 : event.type == EVENT_NOTE_OFF ? NoteEventKind::note_off
                                                               : NoteEventKind::choke;
      return make(kind, event.time, note.channel, note.key, kind == NoteEventKind::choke ? 0.0 : note.velocity);
    }
    case EVENT_NOTE_EXPRESSION: {
      if (event.size < sizeof(EventNoteExpression)) return std::nullopt;
      const auto& expression = reinterpret_cast<const EventNoteExpression&>(event);
      const std::optional<NoteEventKind> kind = expression_kind(expression.expression_id);
      if (!kind) return std::nullopt;
      return make(*kind, event.time, expression.channel, expression.key, expression.value);
    }
    case EVENT_MIDI:
      if (event.size < sizeof(EventMidi)) return std::nullopt;
      return from_midi(reinterpret_cast<const EventMidi&>(event), input);
  }
  return std::nullopt;
}

}  // namespace plugin_framework::clap
