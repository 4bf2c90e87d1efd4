/*
 * Decides which part of the editor gets a key and translates the event into the form that part
 * reads. Editing::keyed asks the parts in a fixed order, and the first that claims the key ends
 * the search; a part moved up the order would take keys from those below it. The helpers before it
 * classify an event or convert it for the preset drawer and the playing keys. A result of true
 * means the editor used the key, false that it is left to the host.
 */
#include "zl58_plugin/editor/keys.h"

#include "zl58_plugin/editor/compose.h"
#include "zl58_plugin/editor/editing.h"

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

// Lock keys count as well as held modifiers. Character keys never do, and their `named` field is
// not looked at.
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

// Shift and the lock keys are left out, so Shift with an arrow is still no chord.
bool chord_held(const KeyEvent& event) {
  return event.modifiers.contains(Modifier::Alt) || event.modifiers.contains(Modifier::Control) ||
         event.modifiers.contains(Modifier::Meta);
}

// Down and left step back, up and right step forward; callers that want only one axis must check
// the key themselves.
std::optional<int> arrow_step(const KeyEvent& event) {
  if (event.key.is(NamedKey::ArrowDown) || event.key.is(NamedKey::ArrowLeft)) return -1;
  if (event.key.is(NamedKey::ArrowRight) || event.key.is(NamedKey::ArrowUp)) return +1;
  return std::nullopt;
}

// Carries over Control and Meta but neither Alt nor Shift. A named key the drawer has no code for
// still arrives, as OTHER.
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
  // The assertion at the top keeps real codes below the marker, so the cast cannot produce it by
  // accident. Keys forwarded by a VST3 host have no physical code and always get the marker.
  key.code = event.code == Code::Unidentified ? playing::UNIDENTIFIED : static_cast<std::uint8_t>(event.code);
  key.repeat = event.repeat;
  key.control = event.modifiers.contains(Modifier::Control);
  key.alt = event.modifiers.contains(Modifier::Alt);
  key.meta = event.modifiers.contains(Modifier::Meta);
  return key;
}

// ---- The order in which the editor's parts take a key

bool Editing::arrows_step() const {
  // One open or armed part is enough to keep the arrows from changing the preset.
  return !typing && !entry && !browser.is_open() && !learning.menu_open() && !learning.armed(*params->midi_map);
}

bool Editing::keyed(const KeyEvent& event) {
  // The quit key first: Ctrl+Q quits even with the dialog open or a value typed.
  if (quits(event)) {
    if (auto* requests = watched.standalone_requests()) requests->request_quit();
    return true;
  }
  reconcile_resize();
  // The dialog's own answer is passed on, whereas an open value entry or text field claims every
  // key, used or not.
  if (dialog) return dialog_key(event);
  if (entry) {
    knob_key(event);
    return true;
  }
  if (typing) {
    type_key(event);
    return true;
  }
  wrenfold_learn::MidiMap& map = *params->midi_map;
  const bool up = event.state == KeyState::Up;
  // A release still ends the note of a typing key that holds one.
  const bool may_press = playing.holds_keys() && !browser.is_open() && !learning.holds_keys(map);
  // A press is offered only when the playing keys may have it, a release in any case. The last
  // argument tells the playing state that new notes are barred; with it true, only releases get
  // here.
  if ((may_press || up) && playing.key(playing_key(event), !may_press)) return true;
  const bool free = !holds_keys();

  // The drawer's MIDI assignments list, shown.
  const auto list_key = [&] {
    // The list asks to be closed through this flag, and the drawer is hidden only after the list
    // has finished with the key.
    bool close = false;
    const bool answer = learning.list_key(event, map, close);
    if (close) browser.show(*params, false);
    return answer;
  };
  // `list_shown` alone is not enough, since the list is part of the drawer and the drawer may be
  // closed.
  const bool list = browser.is_open() && learning.list_shown;
  // Releases end here, so everything below deals with presses only.
  if (up) return list ? list_key() : browser.key(*params, watched, browser_key(event));
  // Escape undoes one layer per press: an open menu first, then the list, then an armed learn.
  // With none of these it goes on to the drawer at the end.
  if (event.key.is(NamedKey::Escape)) {
    if (learning.menu_open()) {
      learning.close_menu();
      return true;
    }
    if (list) return list_key();
    if (learning.armed(map)) {
      learning.cancel(map);
      return true;
    }
  } else if (list) {
    return list_key();
  }

  // A modifier pressed alone skips the arrows and ends no gesture, but the drawer still sees it.
  if (!modifier(event)) {
    const std::optional<int> step = arrow_step(event);
    // VOICES by whole voices while the pointer is over its track or readout.
    using zl58_panel::strip::Slider;
    using zl58_panel::strip::StripTarget;
    const std::optional<StripTarget>& over = strip_scene.hover;
    const bool on_voices = over && over->slider == Slider::VOICES &&
                           (over->kind == StripTarget::Kind::SLIDER || over->kind == StripTarget::Kind::READOUT);
    // Comes before the preset step, so over VOICES the left arrow removes a voice and does not
    // load the previous preset. If one condition fails, the key goes on to the check below.
    if (free && step && on_voices && !chord_held(event) && slider_operable(*params, Slider::VOICES)) {
      end_gestures();
      step_voices(*step);
      return true;
    }
    // The previous or next preset; with any modifier (a lock key on
    // included) the key is the host's.
    if (step && arrows_step() && (event.key.is(NamedKey::ArrowLeft) || event.key.is(NamedKey::ArrowRight))) {
      // Returns before end_gestures, so a key left to the host changes nothing here.
      if (!event.modifiers.empty()) return false;
      end_gestures();
      browser.step(*params, watched, *step);
      return true;
    }
    if (browser.is_open()) end_gestures();
  }
  // Answers false while the drawer is closed: the host gets the key.
  return browser.key(*params, watched, browser_key(event));
}

}  // namespace zl58_plugin::editor
