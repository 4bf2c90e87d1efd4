#include "zl58_plugin/editor/keys.h"

namespace zl58_plugin::editor {

namespace {

using platform::window::Code;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::NamedKey;

// Every physical code fits below the playing state's "unidentified".
static_assert(static_cast<unsigned>(Code::F24) < playing::UNIDENTIFIED);

}  // namespace

bool modifier(const KeyEvent& event) {
  if (event.key.is_character()) return false;
  switch (event.key.named) {
    case NamedKey::Alt:
    case NamedKey::AltGraph:
    case NamedKey::CapsLock:
    case NamedKey::Control:
    case NamedKey::Fn:
    case NamedKey::FnLock:
    case NamedKey::Meta:
    case NamedKey::NumLock:
    case NamedKey::ScrollLock:
    case NamedKey::Shift:
    case NamedKey::Symbol:
    case NamedKey::SymbolLock:
    case NamedKey::Hyper:
    case NamedKey::Super:
      return true;
    default:
      return false;
  }
}

bool chord_held(const KeyEvent& event) {
  return event.modifiers.contains(Modifier::Alt) || event.modifiers.contains(Modifier::Control) ||
         event.modifiers.contains(Modifier::Meta);
}

std::optional<int> arrow_step(const KeyEvent& event) {
  if (event.key.is(NamedKey::ArrowDown) || event.key.is(NamedKey::ArrowLeft)) return -1;
  if (event.key.is(NamedKey::ArrowRight) || event.key.is(NamedKey::ArrowUp)) return +1;
  return std::nullopt;
}

presets::Key browser_key(const KeyEvent& event) {
  using BrowserCode = presets::Key::Code;
  presets::Key key;
  key.release = event.state == KeyState::Up;
  key.control = event.modifiers.contains(Modifier::Control);
  key.meta = event.modifiers.contains(Modifier::Meta);
  if (event.key.is_character()) {
    key.code = BrowserCode::TEXT;
    key.text = event.key.text;
    return key;
  }
  switch (event.key.named) {
    case NamedKey::Enter: key.code = BrowserCode::ENTER; break;
    case NamedKey::Tab: key.code = BrowserCode::TAB; break;
    case NamedKey::ArrowUp: key.code = BrowserCode::UP; break;
    case NamedKey::ArrowDown: key.code = BrowserCode::DOWN; break;
    case NamedKey::ArrowLeft: key.code = BrowserCode::LEFT; break;
    case NamedKey::ArrowRight: key.code = BrowserCode::RIGHT; break;
    case NamedKey::Home: key.code = BrowserCode::HOME; break;
    case NamedKey::End: key.code = BrowserCode::END; break;
    case NamedKey::Backspace: key.code = BrowserCode::BACKSPACE; break;
    case NamedKey::Delete: key.code = BrowserCode::DELETE; break;
    case NamedKey::Escape: key.code = BrowserCode::ESCAPE; break;
    default: key.code = BrowserCode::OTHER; break;
  }
  return key;
}

playing::Key playing_key(const KeyEvent& event) {
  playing::Key key;
  key.pressed = event.state == KeyState::Down;
  key.text = event.key.value();
  key.code = event.code == Code::Unidentified ? playing::UNIDENTIFIED : static_cast<std::uint8_t>(event.code);
  key.repeat = event.repeat;
  key.control = event.modifiers.contains(Modifier::Control);
  key.alt = event.modifiers.contains(Modifier::Alt);
  key.meta = event.modifiers.contains(Modifier::Meta);
  return key;
}

}  // namespace zl58_plugin::editor
