// Octave steps of the on-screen keyboard and of the typing keys.
#pragma once

#include <cstdint>

namespace zl58_panel::keyboard {

// The on-screen keyboard's lowest note one octave up (at most 84) or down
// (0 below 12).
std::uint8_t shifted(std::uint8_t note, bool up);

// The typing base note rounded down to a whole octave (at most 120), then one
// octave up (at most 120) or down (0 below 12).
std::uint8_t shifted_typing(std::uint8_t base, bool up);

}  // namespace zl58_panel::keyboard
