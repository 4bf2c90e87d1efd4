// The editor's reading of one key event of the window shell (in the W3C
// UI Events model; keys a host forwards arrive as the same record): whether
// it is a modifier key itself, whether a chord modifier is held, which arrow
// it is, and the records that the preset browser and the playing state take.
#pragma once

#include <optional>

#include "platform/window/key_event.h"
#include "zl58_plugin/editor/playing.h"
#include "zl58_plugin/core/presets/presets.h"

namespace zl58_plugin::editor {

// Whether the event presses or releases a modifier key itself (Shift,
// Control, Alt, Meta, a lock key and the rest of the W3C modifiers).
bool modifier(const platform::window::KeyEvent& event);

// Whether Alt, Control or Meta is held, on every platform.
bool chord_held(const platform::window::KeyEvent& event);

// An arrow's step: −1 for ArrowDown and ArrowLeft, +1 for ArrowRight and
// ArrowUp; none for any other key.
std::optional<int> arrow_step(const platform::window::KeyEvent& event);

// The event as the preset browser reads it.
presets::Key browser_key(const platform::window::KeyEvent& event);

// The event as the playing state reads it; its text is the event's key
// value, so the event must outlive it.
playing::Key playing_key(const platform::window::KeyEvent& event);

}  // namespace zl58_plugin::editor
