/*
 * Turns the raw numbers of X11 input into the window layer's event values. A key is looked at from
 * two sides: its keysym tells what the key means under the current layout and on which side or
 * block it sits, while its key code tells which physical key it is, whatever the layout. Pointer
 * buttons become press, release or wheel events that carry the caller's modifiers along unchanged.
 * No function relies on an earlier call, so the order of calls is free.
 */
#include "platform/window/x11_keys.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace platform::window::x11 {

Modifiers modifiers_of_state(std::uint16_t state) {
  // Bits without a row, such as Mod3 (bit 5) and the pointer button bits from 8 up, simply drop
  // out. For example 0x0141 has bits 0, 6 and 8 set and gives Shift and Meta.
  static constexpr std::array<std::pair<std::uint16_t, Modifier>, 7> bits = {{
      {1u << 0, Modifier::Shift},
      {1u << 1, Modifier::CapsLock},
      {1u << 2, Modifier::Control},
      {1u << 3, Modifier::Alt},
      {1u << 4, Modifier::NumLock},
      {1u << 6, Modifier::Meta},
      {1u << 7, Modifier::AltGraph},
  }};
  Modifiers m;
  for (const auto& [bit, modifier] : bits)
    if ((state & bit) != 0) m |= modifier;
  return m;
}

namespace {

// Must be asked before the keysym is turned into text: Return, Tab, BackSpace and Escape also
// convert to control characters, which key_of_keysym reports as Unidentified. An empty result is
// no failure, it only sends the caller on to try the text.
std::optional<NamedKey> named_of_keysym(std::uint32_t sym) {
  // Needs F1 to F24 to stand in unbroken order in NamedKey as they do among the keysyms:
  // XKB_KEY_F3 is 2 past XKB_KEY_F1 and so gives the entry 2 past NamedKey::F1.
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24)
    return static_cast<NamedKey>(static_cast<unsigned>(NamedKey::F1) + (sym - XKB_KEY_F1));
  // Every dead accent in this range gives the same value, so which accent it was is not kept.
  if (sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek) return NamedKey::Dead;
  switch (sym) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
    case XKB_KEY_ISO_Enter:
      return NamedKey::Enter;
    case XKB_KEY_Tab:
    case XKB_KEY_KP_Tab:
    // Shift with Tab usually arrives as this keysym, so without it the Tab key would lose its name
    // while Shift is held.
    case XKB_KEY_ISO_Left_Tab:
      return NamedKey::Tab;
    case XKB_KEY_BackSpace:
      return NamedKey::Backspace;
    case XKB_KEY_Escape:
      return NamedKey::Escape;
    case XKB_KEY_Delete:
    // With NumLock off the keypad sends its own navigation keysyms. They share the value of the
    // main keys here and are told apart by location_of_keysym.
    case XKB_KEY_KP_Delete:
      return NamedKey::Delete;
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert:
      return NamedKey::Insert;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
      return NamedKey::Home;
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
      return NamedKey::End;
    case XKB_KEY_Page_Up:
    case XKB_KEY_KP_Page_Up:
      return NamedKey::PageUp;
    case XKB_KEY_Page_Down:
    case XKB_KEY_KP_Page_Down:
      return NamedKey::PageDown;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left:
      return NamedKey::ArrowLeft;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right:
      return NamedKey::ArrowRight;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
      return NamedKey::ArrowUp;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down:
      return NamedKey::ArrowDown;
    case XKB_KEY_Clear:
    // The keypad's 5 with NumLock off.
    case XKB_KEY_KP_Begin:
      return NamedKey::Clear;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return NamedKey::Shift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return NamedKey::Control;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
      return NamedKey::Alt;
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
    // Super counts as Meta, in step with modifiers_of_state, which reads Mod4 as Modifier::Meta.
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
      return NamedKey::Meta;
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R:
      return NamedKey::Hyper;
    case XKB_KEY_ISO_Level3_Shift:
    case XKB_KEY_Mode_switch:
      return NamedKey::AltGraph;
    case XKB_KEY_Caps_Lock:
      return NamedKey::CapsLock;
    case XKB_KEY_Num_Lock:
      return NamedKey::NumLock;
    case XKB_KEY_Scroll_Lock:
      return NamedKey::ScrollLock;
    case XKB_KEY_Menu:
      return NamedKey::ContextMenu;
    case XKB_KEY_Pause:
    // Common layouts give Break for Ctrl with Pause, and Sys_Req for Alt with Print, so both pairs
    // keep the key's name under a modifier.
    case XKB_KEY_Break:
      return NamedKey::Pause;
    case XKB_KEY_Print:
    case XKB_KEY_Sys_Req:
      return NamedKey::PrintScreen;
    case XKB_KEY_Help:
      return NamedKey::Help;
    case XKB_KEY_Find:
      return NamedKey::Find;
    case XKB_KEY_Undo:
      return NamedKey::Undo;
    case XKB_KEY_Redo:
      return NamedKey::Redo;
    case XKB_KEY_XF86Copy:
      return NamedKey::Copy;
    case XKB_KEY_XF86Cut:
      return NamedKey::Cut;
    case XKB_KEY_XF86Paste:
      return NamedKey::Paste;
    case XKB_KEY_XF86AudioLowerVolume:
      return NamedKey::AudioVolumeDown;
    case XKB_KEY_XF86AudioRaiseVolume:
      return NamedKey::AudioVolumeUp;
    case XKB_KEY_XF86AudioMute:
      return NamedKey::AudioVolumeMute;
    case XKB_KEY_XF86AudioPlay:
      return NamedKey::MediaPlayPause;
    case XKB_KEY_XF86AudioStop:
      return NamedKey::MediaStop;
    case XKB_KEY_XF86AudioNext:
      return NamedKey::MediaTrackNext;
    case XKB_KEY_XF86AudioPrev:
      return NamedKey::MediaTrackPrevious;
    default:
      return std::nullopt;
  }
}

}  // namespace

Key key_of_keysym(std::uint32_t keysym) {
  if (const auto named = named_of_keysym(keysym)) return Key::of(*named);
  // Room for the longest UTF-8 character, four bytes, and the terminating zero.
  char text[8] = {};
  const int n = xkb_keysym_to_utf8(keysym, text, sizeof text);
  // n counts the terminating zero; control characters name no character.
  if (n <= 1) return Key::of(NamedKey::Unidentified);
  // Plain char may be signed; the lead byte 0xC3 of "é" would then be negative, pass as below 0x20
  // and be taken for a control character.
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x20 || first == 0x7F) return Key::of(NamedKey::Unidentified);
  // The terminating zero is left out: "é" gives n = 3 and a string of two bytes.
  return Key::character(std::string(text, static_cast<std::size_t>(n - 1)));
}

// Modifiers that have no left and right keysym, such as ISO_Level3_Shift, end as Standard. The
// keypad range must stop at KP_Equal, because the F1 keysym follows directly after it.
KeyLocation location_of_keysym(std::uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Control_L:
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Super_L:
    case XKB_KEY_Hyper_L:
      return KeyLocation::Left;
    case XKB_KEY_Shift_R:
    case XKB_KEY_Control_R:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_R:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_R:
      return KeyLocation::Right;
    default:
      break;
  }
  // The keypad's keysyms, from KP_Space to KP_Equal.
  if (keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal) return KeyLocation::Numpad;
  return KeyLocation::Standard;
}

Code code_of_keycode(std::uint32_t keycode) {
  // The subtraction below is unsigned, so key code 7 would wrap round to 4294967295.
  if (keycode < 8) return Code::Unidentified;
  const std::uint32_t evdev = keycode - 8;
  // Evdev codes 1 to 83 follow the order of the Code list.
  static_assert(static_cast<unsigned>(Code::NumpadDecimal) - static_cast<unsigned>(Code::Escape) == KEY_KPDOT - KEY_ESC);
  // Key code 38 is evdev 30, which lies 29 past KEY_ESC, so the result is the entry 29 past
  // Code::Escape, KeyA. The assertion above compares only the distance between the two ends; a
  // swap of entries inside the run still compiles and gives wrong keys.
  if (evdev >= KEY_ESC && evdev <= KEY_KPDOT)
    return static_cast<Code>(static_cast<unsigned>(Code::Escape) + (evdev - KEY_ESC));
  if (evdev >= KEY_F13 && evdev <= KEY_F24)
    return static_cast<Code>(static_cast<unsigned>(Code::F13) + (evdev - KEY_F13));
  // These codes lie outside the two runs, F11 and F12 included, so each needs its own row.
  switch (evdev) {
    case KEY_102ND: return Code::IntlBackslash;
    case KEY_F11: return Code::F11;
    case KEY_F12: return Code::F12;
    case KEY_RO: return Code::IntlRo;
    case KEY_KPENTER: return Code::NumpadEnter;
    case KEY_RIGHTCTRL: return Code::ControlRight;
    case KEY_KPSLASH: return Code::NumpadDivide;
    case KEY_SYSRQ: return Code::PrintScreen;
    case KEY_RIGHTALT: return Code::AltRight;
    case KEY_HOME: return Code::Home;
    case KEY_UP: return Code::ArrowUp;
    case KEY_PAGEUP: return Code::PageUp;
    case KEY_LEFT: return Code::ArrowLeft;
    case KEY_RIGHT: return Code::ArrowRight;
    case KEY_END: return Code::End;
    case KEY_DOWN: return Code::ArrowDown;
    case KEY_PAGEDOWN: return Code::PageDown;
    case KEY_INSERT: return Code::Insert;
    case KEY_DELETE: return Code::Delete;
    case KEY_MUTE: return Code::AudioVolumeMute;
    case KEY_VOLUMEDOWN: return Code::AudioVolumeDown;
    case KEY_VOLUMEUP: return Code::AudioVolumeUp;
    case KEY_KPEQUAL: return Code::NumpadEqual;
    case KEY_PAUSE: return Code::Pause;
    case KEY_KPCOMMA: return Code::NumpadComma;
    case KEY_YEN: return Code::IntlYen;
    case KEY_LEFTMETA: return Code::MetaLeft;
    case KEY_RIGHTMETA: return Code::MetaRight;
    case KEY_COMPOSE: return Code::ContextMenu;
    default: return Code::Unidentified;
  }
}

std::optional<MouseEvent> mouse_button(std::uint8_t button, bool press, Modifiers modifiers) {
  if (button >= 4 && button <= 7) {
    // X11 reports each wheel step as a press and a release; counting both would scroll twice as
    // far.
    if (!press) return std::nullopt;
    ScrollDelta delta;
    delta.unit = ScrollDelta::Unit::Lines;
    switch (button) {
      case 4: delta.y = 1.0f; break;
      case 5: delta.y = -1.0f; break;
      case 6: delta.x = -1.0f; break;
      // Only 7 can get here, as the outer test admits just 4 to 7.
      default: delta.x = 1.0f; break;
    }
    return WheelScrolled{delta, modifiers};
  }
  // Buttons without a name stay Other, but the event also carries the raw number, so 10 and 12 can
  // still be told apart.
  MouseButton b = MouseButton::Other;
  switch (button) {
    case 1: b = MouseButton::Left; break;
    case 2: b = MouseButton::Middle; break;
    case 3: b = MouseButton::Right; break;
    case 8: b = MouseButton::Back; break;
    case 9: b = MouseButton::Forward; break;
    default: break;
  }
  if (press) return ButtonPressed{b, button, modifiers};
  return ButtonReleased{b, button, modifiers};
}

}  // namespace platform::window::x11
