/*
 * Holds the X11 translation functions to exact results. They take plain numbers, so no X server is
 * needed and each test is a list of inputs with the answers expected. Key values and physical keys
 * are compared by their text, which ties the tests to the spelling of those names as well as to
 * the mapping. Many inputs are picked from the ends of the ranges that the code computes with,
 * where a shifted bound would show first.
 */
#include "platform/window/x11_keys.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace platform::window::x11 {
namespace {

TEST(X11Keys, KeysymsGiveW3cValuesAndLocations) {
  struct Case {
    std::uint32_t keysym;
    std::string_view value;
    KeyLocation location;
  };
  // Return and KP_Enter share a value and differ only in location, which is why each row checks
  // both. The two-byte "é" and three-byte "€" exercise the length taken from the UTF-8 conversion,
  // and F1 and F24 are the ends of the computed range.
  const Case cases[] = {
      {XKB_KEY_a, "a", KeyLocation::Standard},
      {XKB_KEY_A, "A", KeyLocation::Standard},
      {XKB_KEY_space, " ", KeyLocation::Standard},
      {XKB_KEY_eacute, "\xC3\xA9", KeyLocation::Standard},
      {XKB_KEY_EuroSign, "\xE2\x82\xAC", KeyLocation::Standard},
      {XKB_KEY_Return, "Enter", KeyLocation::Standard},
      {XKB_KEY_KP_Enter, "Enter", KeyLocation::Numpad},
      {XKB_KEY_KP_1, "1", KeyLocation::Numpad},
      {XKB_KEY_KP_End, "End", KeyLocation::Numpad},
      {XKB_KEY_KP_Begin, "Clear", KeyLocation::Numpad},
      {XKB_KEY_ISO_Left_Tab, "Tab", KeyLocation::Standard},
      {XKB_KEY_BackSpace, "Backspace", KeyLocation::Standard},
      {XKB_KEY_Escape, "Escape", KeyLocation::Standard},
      {XKB_KEY_Left, "ArrowLeft", KeyLocation::Standard},
      {XKB_KEY_Page_Down, "PageDown", KeyLocation::Standard},
      {XKB_KEY_Shift_L, "Shift", KeyLocation::Left},
      {XKB_KEY_Control_R, "Control", KeyLocation::Right},
      {XKB_KEY_Super_L, "Meta", KeyLocation::Left},
      {XKB_KEY_ISO_Level3_Shift, "AltGraph", KeyLocation::Standard},
      {XKB_KEY_Num_Lock, "NumLock", KeyLocation::Standard},
      {XKB_KEY_F1, "F1", KeyLocation::Standard},
      {XKB_KEY_F24, "F24", KeyLocation::Standard},
      {XKB_KEY_dead_acute, "Dead", KeyLocation::Standard},
      {XKB_KEY_Menu, "ContextMenu", KeyLocation::Standard},
      {XKB_KEY_NoSymbol, "Unidentified", KeyLocation::Standard},
      {XKB_KEY_Linefeed, "Unidentified", KeyLocation::Standard},  // a control character names no character
  };
  for (const auto& c : cases) {
    // Every row fails at the same source line, so the trace adds the value that was expected.
    SCOPED_TRACE(c.value);
    const Key key = key_of_keysym(c.keysym);
    EXPECT_EQ(key.value(), c.value);
    EXPECT_EQ(location_of_keysym(c.keysym), c.location);
  }
  // The table compares text only; these check that "a" is held as a character and Enter as a named
  // key.
  EXPECT_TRUE(key_of_keysym(XKB_KEY_a).is_character());
  EXPECT_TRUE(key_of_keysym(XKB_KEY_Return).is(NamedKey::Enter));
}

// Codes 9 and 91 (evdev 1 and 83) are the ends of the run that starts at Escape, and 191 and 202
// (evdev 183 and 194) the ends of F13 to F24. Codes 95, 104, 111 and 133 take the switch, 0 and 7
// stop at the lower bound, and 255 has no entry.
TEST(X11Keys, KeyCodesGivePhysicalKeys) {
  // X11 key codes are evdev codes + 8.
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {9, "Escape"},       {10, "Digit1"},       {19, "Digit0"},   {38, "KeyA"},       {24, "KeyQ"},
      {36, "Enter"},       {50, "ShiftLeft"},    {65, "Space"},    {91, "NumpadDecimal"}, {87, "Numpad1"},
      {95, "F11"},         {104, "NumpadEnter"}, {111, "ArrowUp"}, {133, "MetaLeft"},  {191, "F13"},
      {202, "F24"},        {0, "Unidentified"},  {7, "Unidentified"}, {255, "Unidentified"},
  };
  for (const auto& [keycode, code] : cases) EXPECT_EQ(name(code_of_keycode(keycode)), code) << keycode;
}

TEST(X11Keys, StateMaskGivesModifiers) {
  EXPECT_TRUE(modifiers_of_state(0).empty());
  EXPECT_EQ(modifiers_of_state(1), Modifiers(Modifier::Shift));
  EXPECT_EQ(modifiers_of_state(2), Modifiers(Modifier::CapsLock));
  EXPECT_EQ(modifiers_of_state(4 | 8), Modifier::Control | Modifier::Alt);
  EXPECT_EQ(modifiers_of_state(16), Modifiers(Modifier::NumLock));
  EXPECT_EQ(modifiers_of_state(32), Modifiers());  // Mod3 is no W3C modifier
  EXPECT_EQ(modifiers_of_state(64 | 128), Modifier::Meta | Modifier::AltGraph);
  EXPECT_EQ(modifiers_of_state(256 | 1), Modifiers(Modifier::Shift));  // button bits are not modifiers
  // All eight low bits are set but seven names come out, as Mod3 adds none. The expected text is
  // in alphabetical order, not in the order of the bits.
  EXPECT_EQ(describe(modifiers_of_state(0xFF)), "Alt+AltGraph+CapsLock+Control+Meta+NumLock+Shift");
}

TEST(X11Keys, ButtonsAndWheel) {
  // Passed with a button press and with a wheel step, to see that both kinds of event carry the
  // modifiers.
  const Modifiers shift = Modifier::Shift;
  EXPECT_EQ(mouse_button(1, true, shift), MouseEvent(ButtonPressed{MouseButton::Left, 1, shift}));
  EXPECT_EQ(mouse_button(2, false, {}), MouseEvent(ButtonReleased{MouseButton::Middle, 2, {}}));
  EXPECT_EQ(mouse_button(3, true, {}), MouseEvent(ButtonPressed{MouseButton::Right, 3, {}}));
  EXPECT_EQ(mouse_button(8, true, {}), MouseEvent(ButtonPressed{MouseButton::Back, 8, {}}));
  EXPECT_EQ(mouse_button(9, false, {}), MouseEvent(ButtonReleased{MouseButton::Forward, 9, {}}));
  EXPECT_EQ(mouse_button(12, true, {}), MouseEvent(ButtonPressed{MouseButton::Other, 12, {}}));
  using U = ScrollDelta::Unit;
  // The braces hold unit, x and y, so up is a positive y and, further down, right a positive x.
  EXPECT_EQ(mouse_button(4, true, shift), MouseEvent(WheelScrolled{{U::Lines, 0, 1}, shift}));
  EXPECT_EQ(mouse_button(5, true, {}), MouseEvent(WheelScrolled{{U::Lines, 0, -1}, {}}));
  EXPECT_EQ(mouse_button(6, true, {}), MouseEvent(WheelScrolled{{U::Lines, -1, 0}, {}}));
  EXPECT_EQ(mouse_button(7, true, {}), MouseEvent(WheelScrolled{{U::Lines, 1, 0}, {}}));
  // The cast makes a failure print the button's number; a std::uint8_t would be written as a
  // character.
  for (std::uint8_t b = 4; b <= 7; ++b) EXPECT_FALSE(mouse_button(b, false, {})) << int(b);
}

}  // namespace
}  // namespace platform::window::x11
