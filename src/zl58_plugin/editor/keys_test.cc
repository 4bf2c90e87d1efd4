#include "zl58_plugin/editor/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zl58_plugin::editor {
namespace {

using platform::window::Code;
using platform::window::Key;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::Modifiers;
using platform::window::NamedKey;

KeyEvent event(Key key, Modifiers modifiers = {}, KeyState state = KeyState::Down) {
  KeyEvent e;
  e.state = state;
  e.key = std::move(key);
  e.modifiers = modifiers;
  return e;
}

TEST(EditorKeyReading, ModifierKeysChordsAndArrows) {
  for (NamedKey k : {NamedKey::Alt, NamedKey::AltGraph, NamedKey::CapsLock, NamedKey::Control, NamedKey::Fn,
                     NamedKey::FnLock, NamedKey::Meta, NamedKey::NumLock, NamedKey::ScrollLock, NamedKey::Shift,
                     NamedKey::Symbol, NamedKey::SymbolLock, NamedKey::Hyper, NamedKey::Super}) {
    EXPECT_TRUE(modifier(event(Key::of(k)))) << name(k);
    EXPECT_TRUE(modifier(event(Key::of(k), {}, KeyState::Up))) << name(k);
  }
  for (NamedKey k : {NamedKey::Enter, NamedKey::ArrowUp, NamedKey::Escape, NamedKey::Unidentified, NamedKey::F1})
    EXPECT_FALSE(modifier(event(Key::of(k)))) << name(k);
  EXPECT_FALSE(modifier(event(Key::character("Shift"))));  // typed text is never a modifier key

  EXPECT_TRUE(chord_held(event(Key::character("a"), Modifier::Alt)));
  EXPECT_TRUE(chord_held(event(Key::character("a"), Modifier::Control | Modifier::Shift)));
  EXPECT_TRUE(chord_held(event(Key::character("a"), Modifier::Meta)));
  EXPECT_FALSE(chord_held(event(Key::character("a"), Modifier::Shift | Modifier::CapsLock | Modifier::AltGraph)));

  EXPECT_EQ(arrow_step(event(Key::of(NamedKey::ArrowDown))), -1);
  EXPECT_EQ(arrow_step(event(Key::of(NamedKey::ArrowLeft))), -1);
  EXPECT_EQ(arrow_step(event(Key::of(NamedKey::ArrowRight))), +1);
  EXPECT_EQ(arrow_step(event(Key::of(NamedKey::ArrowUp))), +1);
  EXPECT_EQ(arrow_step(event(Key::of(NamedKey::PageUp))), std::nullopt);
  EXPECT_EQ(arrow_step(event(Key::character("ArrowUp"))), std::nullopt);
}

TEST(EditorKeyReading, TheBrowsersRecord) {
  using BrowserCode = presets::Key::Code;
  const std::vector<std::pair<NamedKey, BrowserCode>> named = {
      {NamedKey::Enter, BrowserCode::ENTER},     {NamedKey::Tab, BrowserCode::TAB},
      {NamedKey::ArrowUp, BrowserCode::UP},      {NamedKey::ArrowDown, BrowserCode::DOWN},
      {NamedKey::ArrowLeft, BrowserCode::LEFT},  {NamedKey::ArrowRight, BrowserCode::RIGHT},
      {NamedKey::Home, BrowserCode::HOME},       {NamedKey::End, BrowserCode::END},
      {NamedKey::Backspace, BrowserCode::BACKSPACE}, {NamedKey::Delete, BrowserCode::DELETE},
      {NamedKey::Escape, BrowserCode::ESCAPE},   {NamedKey::PageDown, BrowserCode::OTHER},
      {NamedKey::Shift, BrowserCode::OTHER},
  };
  for (const auto& [k, code] : named) {
    const presets::Key key = browser_key(event(Key::of(k)));
    EXPECT_EQ(key.code, code) << name(k);
    EXPECT_TRUE(key.text.empty());
  }
  const presets::Key text = browser_key(event(Key::character("\u00E9t\u00E9"), Modifier::Control | Modifier::Meta,
                                              KeyState::Up));
  EXPECT_EQ(text.code, BrowserCode::TEXT);
  EXPECT_EQ(text.text, "\u00E9t\u00E9");
  EXPECT_TRUE(text.release && text.control && text.meta);
  const presets::Key plain = browser_key(event(Key::character("a"), Modifier::Alt | Modifier::Shift));
  EXPECT_FALSE(plain.release || plain.control || plain.meta);
}

TEST(EditorKeyReading, ThePlayingStatesRecord) {
  KeyEvent e = event(Key::character("a"), Modifier::Control | Modifier::Alt | Modifier::Meta, KeyState::Up);
  e.code = Code::KeyA;
  e.repeat = true;
  const playing::Key key = playing_key(e);
  EXPECT_FALSE(key.pressed);
  EXPECT_EQ(key.text, "a");
  EXPECT_EQ(key.code, static_cast<std::uint8_t>(Code::KeyA));
  EXPECT_TRUE(key.repeat && key.control && key.alt && key.meta);

  const KeyEvent enter = event(Key::of(NamedKey::Enter), Modifier::Shift);
  const playing::Key named = playing_key(enter);
  EXPECT_TRUE(named.pressed);
  EXPECT_EQ(named.text, "Enter");
  EXPECT_EQ(named.code, playing::UNIDENTIFIED);
  EXPECT_FALSE(named.repeat || named.control || named.alt || named.meta);
}

}  // namespace
}  // namespace zl58_plugin::editor
