#include "plugin_framework/clap/note_events.h"

#include <gtest/gtest.h>

namespace plugin_framework::clap {
namespace {

using K = NoteEventKind;

EventNote note(std::uint16_t type, std::int16_t channel, std::int16_t key, double velocity) {
  return EventNote{{sizeof(EventNote), 7, CORE_EVENT_SPACE_ID, type, 0}, -1, 0, channel, key, velocity};
}

EventMidi midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return EventMidi{{sizeof(EventMidi), 9, CORE_EVENT_SPACE_ID, EVENT_MIDI, 0}, 0, {status, data1, data2}};
}

EventNoteExpression expression(std::int32_t id, double value) {
  return EventNoteExpression{{sizeof(EventNoteExpression), 3, CORE_EVENT_SPACE_ID, EVENT_NOTE_EXPRESSION, 0},
                             id, -1, 0, 2, 64, value};
}

TEST(ClapNoteEventsTest, NoteEventsAndExpressions) {
  EXPECT_EQ(to_note_event(note(EVENT_NOTE_ON, 3, 60, 0.5).header, MidiConfig::basic),
            (NoteEvent{K::note_on, 7, 3, 60, 0.5f}));
  EXPECT_EQ(to_note_event(note(EVENT_NOTE_OFF, 0, 127, 0.25).header, MidiConfig::basic),
            (NoteEvent{K::note_off, 7, 0, 127, 0.25f}));
  EXPECT_EQ(to_note_event(note(EVENT_NOTE_CHOKE, 15, 0, 0.9).header, MidiConfig::basic),
            (NoteEvent{K::choke, 7, 15, 0, 0.0f}));
  const std::pair<std::int32_t, K> expressions[] = {
      {NOTE_EXPRESSION_PRESSURE, K::poly_pressure}, {NOTE_EXPRESSION_TUNING, K::poly_tuning},
      {NOTE_EXPRESSION_BRIGHTNESS, K::poly_brightness}, {NOTE_EXPRESSION_VOLUME, K::poly_volume},
      {NOTE_EXPRESSION_PAN, K::poly_pan}, {NOTE_EXPRESSION_VIBRATO, K::poly_vibrato},
      {NOTE_EXPRESSION_EXPRESSION, K::poly_expression}};
  for (const auto& [id, kind] : expressions)
    EXPECT_EQ(to_note_event(expression(id, -2.5).header, MidiConfig::basic), (NoteEvent{kind, 3, 2, 64, -2.5f}));
}

TEST(ClapNoteEventsTest, MidiBytes) {
  struct Case {
    EventMidi event;
    NoteEvent expected;
  };
  const Case cases[] = {
      {midi(0x93, 60, 127), {K::note_on, 9, 3, 60, 1.0f}},
      {midi(0x90, 60, 0), {K::note_off, 9, 0, 60, 0.0f}},
      {midi(0x81, 61, 64), {K::note_off, 9, 1, 61, 64 / 127.0f}},
      {midi(0xA2, 62, 127), {K::poly_pressure, 9, 2, 62, 1.0f}},
      {midi(0xBF, 74, 127), {K::controller_change, 9, 15, 74, 1.0f}},
      {midi(0xB0, 1, 0), {K::controller_change, 9, 0, 1, 0.0f}},
      {midi(0xC4, 12, 0), {K::program_change, 9, 4, 12, 0.0f}},
      {midi(0xD5, 127, 0), {K::channel_pressure, 9, 5, 0, 1.0f}},
      {midi(0xE0, 0, 64), {K::pitch_bend, 9, 0, 0, 8192 / 16383.0f}},
      {midi(0xE0, 0x7F, 0x7F), {K::pitch_bend, 9, 0, 0, 1.0f}},
      {midi(0xE0, 0, 0), {K::pitch_bend, 9, 0, 0, 0.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_note_event(c.event.header, MidiConfig::midi_cc), c.expected)
        << std::hex << int(c.event.data[0]) << " " << int(c.event.data[1]);
  }
}

TEST(ClapNoteEventsTest, WhatIsNotANoteEventGivesNothing) {
  EventNote wildcard_key = note(EVENT_NOTE_CHOKE, 0, -1, 0.0);
  EventNote wildcard_channel = note(EVENT_NOTE_OFF, -1, 60, 0.0);
  EventNote other_space = note(EVENT_NOTE_ON, 0, 60, 1.0);
  other_space.header.space_id = 7;
  EventParamGesture gesture{{sizeof(EventParamGesture), 0, CORE_EVENT_SPACE_ID, EVENT_PARAM_GESTURE_BEGIN, 0}, 1};
  EventMidi clock = midi(0xF8, 0, 0);
  EventNoteExpression unknown = expression(99, 0.0);
  for (const EventHeader* header :
       {&wildcard_key.header, &wildcard_channel.header, &other_space.header, &gesture.header, &clock.header,
        &unknown.header}) {
    EXPECT_FALSE(to_note_event(*header, MidiConfig::midi_cc).has_value()) << header->type;
  }
  // Controllers, programs, channel pressure and bends need the fullest input level.
  EXPECT_FALSE(to_note_event(midi(0xB0, 7, 1).header, MidiConfig::basic).has_value());
  EXPECT_FALSE(to_note_event(midi(0xE0, 7, 1).header, MidiConfig::basic).has_value());
  EXPECT_TRUE(to_note_event(midi(0x90, 7, 1).header, MidiConfig::basic).has_value());
  EXPECT_FALSE(to_note_event(midi(0x90, 7, 1).header, MidiConfig::none).has_value());
}

}  // namespace
}  // namespace plugin_framework::clap
