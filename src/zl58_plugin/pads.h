// The two preset pads, PREVIOUS PRESET and NEXT PRESET, each of which can be
// bound to one MIDI note or controller.
#pragma once

#include <cstdint>

namespace zl58_plugin::pads {

// A MIDI message a pad can be bound to.
struct Binding {
  enum class Kind : std::uint8_t { CONTROLLER = 0, NOTE = 1 };

  Kind kind = Kind::NOTE;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t number = 0;   // note or controller number, 0..127

  // Every note on channels 0..15 with a number below 128; a controller
  // likewise, except those that cannot be learned (0, 1, 6, 32, 38, 96 to
  // 101, 120 to 127).
  bool learnable() const;

  bool operator==(const Binding&) const = default;
};

}  // namespace zl58_plugin::pads
