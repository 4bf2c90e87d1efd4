// One MIDI channel message as the standalone's processor receives it.
#pragma once

#include <cstdint>

namespace wrenfold_standalone {

// Six bytes, no padding: the audio callback keeps 256 of them per chunk.
struct MidiEvent {
  std::uint16_t source = 0;  // the input the event is attributed to (1..64)
  std::uint8_t status = 0;   // 0x80..0xEF
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t len = 0;  // 1, 2 or 3

  friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

static_assert(sizeof(MidiEvent) == 6, "MidiEvent must stay six bytes");

}  // namespace wrenfold_standalone
