// Note and MIDI input as the framework hands it to a plug-in, whatever the
// plug-in format delivered.
#pragma once

#include <cstdint>

namespace plugin_framework {

enum class NoteEventKind : std::uint8_t {
  note_on,           // value: velocity 0..1
  note_off,          // value: release velocity 0..1
  choke,             // the note stops at once; value unused
  voice_terminated,  // a voice ended (plug-in to host); value unused
  poly_modulation,   // per-voice parameter modulation; value: amount
  mono_automation,   // value: normalized
  poly_pressure,     // 0..1
  poly_volume,       // linear gain, 0..4
  poly_pan,          // 0 left, 0.5 centre, 1 right
  poly_tuning,       // semitones
  poly_vibrato,      // 0..1
  poly_expression,   // 0..1
  poly_brightness,   // 0..1
  channel_pressure,  // 0..1
  pitch_bend,        // 0..1, centre 0.5
  controller_change, // 0..1: the 7-bit value divided by 127
  program_change,    // number: the program; value unused
};

struct NoteEvent {
  NoteEventKind kind = NoteEventKind::note_on;
  std::uint32_t timing = 0;  // frame offset inside the current process call
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t number = 0;   // note or controller number, 0..127
  float value = 0.0f;

  bool operator==(const NoteEvent&) const = default;
};

}  // namespace plugin_framework
