// How X11 input becomes the shell's events: the core state mask as W3C
// modifiers, keysyms as key values and locations, key codes as physical
// keys, pointer buttons as mouse events. Pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/window/event.h"
#include "platform/window/key_event.h"

namespace platform::window::x11 {

// The modifiers of an event's state mask: Shift, Lock (CapsLock on),
// Control, Mod1 (Alt), Mod2 (NumLock on), Mod4 (Meta), Mod5 (AltGraph).
Modifiers modifiers_of_state(std::uint16_t state);

// The key value of a keysym: a named key, the character it stands for, or
// Unidentified.
Key key_of_keysym(std::uint32_t keysym);
KeyLocation location_of_keysym(std::uint32_t keysym);

// The physical key of an X11 key code (evdev code + 8).
Code code_of_keycode(std::uint32_t keycode);

// A pointer button press or release: buttons 1, 2, 3 are left, middle and
// right, 8 and 9 back and forward; presses of 4 to 7 are wheel steps of one
// line (up, down, left, right) and their releases give nothing.
std::optional<MouseEvent> mouse_button(std::uint8_t button, bool press, Modifiers modifiers);

}  // namespace platform::window::x11
