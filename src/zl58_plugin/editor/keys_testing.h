// For tests: key events of the window shell, pressed unless told.
#pragma once

#include <string>
#include <utility>

#include "platform/window/key_event.h"

namespace zl58_plugin::editor::testing {

inline platform::window::KeyEvent key_event(platform::window::Key key, platform::window::Modifiers modifiers = {},
                                            platform::window::KeyState state = platform::window::KeyState::Down) {
  platform::window::KeyEvent e;
  e.state = state;
  e.key = std::move(key);
  e.modifiers = modifiers;
  return e;
}
// A named key such as Enter.
inline platform::window::KeyEvent named(platform::window::NamedKey key, platform::window::Modifiers modifiers = {}) {
  return key_event(platform::window::Key::of(key), modifiers);
}
// A character key producing `text`.
inline platform::window::KeyEvent typed(std::string text, platform::window::Modifiers modifiers = {}) {
  return key_event(platform::window::Key::character(std::move(text)), modifiers);
}
inline platform::window::KeyEvent released(platform::window::Key key) {
  return key_event(std::move(key), {}, platform::window::KeyState::Up);
}

}  // namespace zl58_plugin::editor::testing
