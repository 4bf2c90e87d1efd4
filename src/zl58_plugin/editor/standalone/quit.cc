/*
 * Tells the quit key by the text a key press gives, so a capital counts too; modifiers that are
 * not named here, such as Shift, do not prevent it.
 */
#include "zl58_plugin/editor/standalone/quit.h"

#include <variant>

namespace zl58_plugin::standalone_quit {

using platform::window::Modifier;

bool quits(const platform::window::Event& event) {
  const auto* key = std::get_if<platform::window::KeyEvent>(&event);
  if (key == nullptr || key->state != platform::window::KeyState::Down) return false;
  if (key->key.text != "q" && key->key.text != "Q") return false;
  const auto& m = key->modifiers;
  return m.contains(Modifier::Control) && !m.contains(Modifier::Alt) && !m.contains(Modifier::AltGraph) &&
         !m.contains(Modifier::Meta) && !m.contains(Modifier::Super);
}

}  // namespace zl58_plugin::standalone_quit
