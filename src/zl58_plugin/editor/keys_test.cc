/*
 * Checks how a key event is read, and then which part of an open editor takes a key and what that
 * changes. The EditorKeyReading tests pass hand-made events to the plain reader functions and
 * compare the results; they open no editor. The EditorKeys tests send events through
 * Editing::keyed and look at its answer, at the editor's state and at the recorded host calls. The
 * table test shares one editor among its cases, so its loop must first undo whatever an earlier
 * case left behind.
 */
#include "zl58_plugin/editor/keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin_framework/core/state.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/editor/keys_testing.h"

namespace zl58_plugin::editor {
namespace {

using platform::window::Code;
using platform::window::Key;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::Modifiers;
using platform::window::NamedKey;
using presets::testing::GestureRecorder;
using zl58_panel::strip::Slider;
using zl58_panel::strip::StripTarget;

using testing::named;
using testing::released;
using testing::key_event;
// The physical code keeps its default here, so only the text tells the letter; a test that needs
// the code sets it on the returned event.
KeyEvent letter(std::string text, Modifiers modifiers = {}) { return testing::typed(std::move(text), modifiers); }

// The reading tests use another suite name because googletest does not let TEST and TEST_F share
// one.
class EditorKeys : public testing::Headless {};

TEST(EditorKeyReading, ModifierKeysChordsAndArrows) {
  for (NamedKey k : {NamedKey::Alt, NamedKey::AltGraph, NamedKey::CapsLock, NamedKey::Control, NamedKey::Fn,
                     NamedKey::FnLock, NamedKey::Meta, NamedKey::NumLock, NamedKey::ScrollLock, NamedKey::Shift,
                     NamedKey::Symbol, NamedKey::SymbolLock, NamedKey::Hyper, NamedKey::Super}) {
    EXPECT_TRUE(modifier(key_event(Key::of(k)))) << name(k);
    // The answer depends on the key and not on its direction, so a Shift going up is still a
    // modifier key.
    EXPECT_TRUE(modifier(key_event(Key::of(k), {}, KeyState::Up))) << name(k);
  }
  for (NamedKey k : {NamedKey::Enter, NamedKey::ArrowUp, NamedKey::Escape, NamedKey::Unidentified, NamedKey::F1})
    EXPECT_FALSE(modifier(key_event(Key::of(k)))) << name(k);
  EXPECT_FALSE(modifier(key_event(Key::character("Shift"))));  // typed text is never a modifier key

  EXPECT_TRUE(chord_held(key_event(Key::character("a"), Modifier::Alt)));
  // One of the three held is enough; Shift beside Control does not hide the chord.
  EXPECT_TRUE(chord_held(key_event(Key::character("a"), Modifier::Control | Modifier::Shift)));
  EXPECT_TRUE(chord_held(key_event(Key::character("a"), Modifier::Meta)));
  // AltGraph is used to type ordinary characters on many layouts, so it must not turn them into
  // chords.
  EXPECT_FALSE(chord_held(key_event(Key::character("a"), Modifier::Shift | Modifier::CapsLock | Modifier::AltGraph)));

  EXPECT_EQ(arrow_step(key_event(Key::of(NamedKey::ArrowDown))), -1);
  EXPECT_EQ(arrow_step(key_event(Key::of(NamedKey::ArrowLeft))), -1);
  EXPECT_EQ(arrow_step(key_event(Key::of(NamedKey::ArrowRight))), +1);
  EXPECT_EQ(arrow_step(key_event(Key::of(NamedKey::ArrowUp))), +1);
  // A key that is no arrow gives no value rather than 0, so a caller can tell it from a step.
  EXPECT_EQ(arrow_step(key_event(Key::of(NamedKey::PageUp))), std::nullopt);
  // The same spelling as typed text is a character key, so the reader has to compare the named key
  // and not the string.
  EXPECT_EQ(arrow_step(key_event(Key::character("ArrowUp"))), std::nullopt);
}

TEST(EditorKeyReading, TheBrowsersRecord) {
  using BrowserCode = presets::Key::Code;
  // PageDown and Shift sample the named keys that come out as OTHER.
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
    const presets::Key key = browser_key(key_event(Key::of(k)));
    EXPECT_EQ(key.code, code) << name(k);
    // A named key brings no text, so Enter cannot be read as five typed letters.
    EXPECT_TRUE(key.text.empty());
  }
  // Three characters in five UTF-8 bytes, as each accented letter takes two: the text must come
  // through whole.
  const presets::Key text = browser_key(key_event(Key::character("\u00E9t\u00E9"), Modifier::Control | Modifier::Meta,
                                              KeyState::Up));
  EXPECT_EQ(text.code, BrowserCode::TEXT);
  EXPECT_EQ(text.text, "\u00E9t\u00E9");
  EXPECT_TRUE(text.release && text.control && text.meta);
  // Alt and Shift must not show up as control or meta, and a press must not read as a release.
  const presets::Key plain = browser_key(key_event(Key::character("a"), Modifier::Alt | Modifier::Shift));
  EXPECT_FALSE(plain.release || plain.control || plain.meta);
}

TEST(EditorKeyReading, ThePlayingStatesRecord) {
  // Kept in a variable because the record's text refers to the event's own string; a temporary
  // would be gone by the checks.
  KeyEvent e = key_event(Key::character("a"), Modifier::Control | Modifier::Alt | Modifier::Meta, KeyState::Up);
  e.code = Code::KeyA;
  e.repeat = true;
  const playing::Key key = playing_key(e);
  EXPECT_FALSE(key.pressed);
  EXPECT_EQ(key.text, "a");
  // The record carries the physical key as a bare byte, so the enumerator is cast for the
  // comparison.
  EXPECT_EQ(key.code, static_cast<std::uint8_t>(Code::KeyA));
  EXPECT_TRUE(key.repeat && key.control && key.alt && key.meta);

  const KeyEvent enter = key_event(Key::of(NamedKey::Enter), Modifier::Shift);
  const playing::Key named = playing_key(enter);
  EXPECT_TRUE(named.pressed);
  EXPECT_EQ(named.text, "Enter");
  // No code was set on this event, and the record must say so instead of naming some real key.
  EXPECT_EQ(named.code, playing::UNIDENTIFIED);
  EXPECT_FALSE(named.repeat || named.control || named.alt || named.meta);
}

TEST_F(EditorKeys, WhoTakesAKey) {
  // The states a key can meet, each made on the editor as it was opened.
  enum class State { NOTHING, ENTRY, ENTRY_IN_DRAWER, TYPING, DRAWER, MENU, MENU_AND_ARMED, ARMED, LIST };
  // One row of the table: the state to build, the key to send, the answer expected of keyed, and a
  // check of what changed. A false in consumed leaves the key to the host.
  struct Case {
    const char* what;
    State state;
    bool over_voices;  // the pointer on the VOICES track
    KeyEvent key;
    bool consumed;
    std::function<void(const Editing&, const GestureRecorder&)> effect;
  };
  const auto nothing_set = [](const Editing&, const GestureRecorder& gui) { EXPECT_TRUE(gui.calls.empty()); };
  // Counted from the 8 voices each case starts with: voices_are(9) expects three host calls, one
  // whole gesture, while voices_are(8) expects none.
  const auto voices_are = [](std::int32_t n) {
    return [n](const Editing& e, const GestureRecorder& gui) {
      EXPECT_EQ(e.params->voices.value(), n);
      EXPECT_EQ(gui.calls.size(), n == 8 ? 0u : 3u);
    };
  };
  // Neighbouring rows differ in one thing. Over VOICES an arrow changes the voices when nothing is
  // open; with the drawer open it is taken but changes none, and with a menu open it is left to
  // the host.
  const std::vector<Case> cases = {
      {"an entry takes a release", State::ENTRY, false, released(Key::character("a")), true, nothing_set},
      {"an entry takes Tab", State::ENTRY_IN_DRAWER, false, named(NamedKey::Tab), true,
       [](const Editing& e, const GestureRecorder& gui) {
         EXPECT_TRUE(gui.calls.empty());
         // The drawer under the entry starts with no focus, so a focus set now would mean that Tab
         // had got past the entry.
         EXPECT_EQ(e.browser.drawer.focus, std::nullopt);
       }},
      {"an entry takes a Control chord", State::ENTRY, false, letter("s", Modifier::Control), true, nothing_set},
      {"an entry takes ArrowRight", State::ENTRY, false, named(NamedKey::ArrowRight), true, nothing_set},
      {"a typing letter plays", State::TYPING, false, letter("a"), true,
       [](const Editing& e, const GestureRecorder&) { EXPECT_EQ(e.playing.holds(e.playing.typing_base()), 1); }},
      {"Control+letter falls through", State::TYPING, false, letter("a", Modifier::Control), false,
       [](const Editing& e, const GestureRecorder&) { EXPECT_EQ(e.playing.holds(e.playing.typing_base()), 0); }},
      {"Escape closes a menu only", State::MENU_AND_ARMED, false, named(NamedKey::Escape), true,
       [](const Editing& e, const GestureRecorder&) {
         // The menu lies over an armed learn, and one Escape may take away only the upper of the
         // two.
         EXPECT_FALSE(e.learning.menu_open());
         EXPECT_TRUE(e.learning.armed(*e.params->midi_map).has_value());
       }},
      {"Escape cancels a learn", State::ARMED, false, named(NamedKey::Escape), true,
       [](const Editing& e, const GestureRecorder&) {
         EXPECT_FALSE(e.learning.armed(*e.params->midi_map).has_value());
       }},
      {"Escape closes the drawer", State::DRAWER, false, named(NamedKey::Escape), true,
       [](const Editing& e, const GestureRecorder&) { EXPECT_FALSE(e.browser.is_open()); }},
      {"Escape with nothing open is the host's", State::NOTHING, false, named(NamedKey::Escape), false, nothing_set},
      {"Escape in the MIDI list closes the drawer", State::LIST, false, named(NamedKey::Escape), true,
       [](const Editing& e, const GestureRecorder&) { EXPECT_FALSE(e.browser.is_open()); }},
      {"ArrowDown in the MIDI list selects", State::LIST, false, named(NamedKey::ArrowDown), true,
       [](const Editing& e, const GestureRecorder&) { EXPECT_EQ(e.learning.selected, 1u); }},
      {"ArrowUp over VOICES adds a voice", State::NOTHING, true, named(NamedKey::ArrowUp), true, voices_are(9)},
      {"ArrowLeft over VOICES removes one", State::NOTHING, true, named(NamedKey::ArrowLeft), true, voices_are(7)},
      {"Shift does not matter over VOICES", State::NOTHING, true, named(NamedKey::ArrowDown, Modifier::Shift), true,
       voices_are(7)},
      {"a chord over VOICES", State::NOTHING, true, named(NamedKey::ArrowUp, Modifier::Control), false,
       voices_are(8)},
      {"the drawer keeps VOICES", State::DRAWER, true, named(NamedKey::ArrowLeft), true, voices_are(8)},
      {"a menu keeps VOICES", State::MENU, true, named(NamedKey::ArrowUp), false, voices_are(8)},
      {"typing keeps VOICES", State::TYPING, true, named(NamedKey::ArrowUp), false, voices_are(8)},
      {"ArrowUp away from VOICES is the host's", State::NOTHING, false, named(NamedKey::ArrowUp), false, nothing_set},
      {"ArrowRight loads the next preset", State::NOTHING, false, named(NamedKey::ArrowRight), true,
       [](const Editing& e, const GestureRecorder& gui) {
         EXPECT_FALSE(gui.calls.empty());
         // No preset is current when a case starts, so a name here shows that one was loaded.
         EXPECT_FALSE(presets::Browser::current(*e.params).empty());
       }},
      {"Shift+ArrowRight is the host's", State::NOTHING, false, named(NamedKey::ArrowRight, Modifier::Shift), false,
       nothing_set},
      {"ArrowRight with NumLock on", State::NOTHING, false, named(NamedKey::ArrowRight, Modifier::NumLock), false,
       nothing_set},
      {"ArrowLeft with CapsLock on", State::NOTHING, false, named(NamedKey::ArrowLeft, Modifier::CapsLock), false,
       nothing_set},
      {"ArrowRight in a menu", State::MENU, false, named(NamedKey::ArrowRight), false, nothing_set},
      {"Shift alone", State::NOTHING, true, named(NamedKey::Shift), false, nothing_set},
      {"Shift alone with the drawer open", State::DRAWER, false, named(NamedKey::Shift), false, nothing_set},
  };
  // Set before the state document is taken, so that restoring it brings back the 8 voices the
  // cases count from.
  params_->poly.set_value(true);
  params_->voices.set_value(8);
  // One editor for every case (opening one draws the whole face, most of
  // this test's time): each case first puts back the parameters and the
  // editor state that the opening left.
  const nlohmann::json opened = plugin_framework::state_document(*params_, "");
  Editing e = open();
  wrenfold_learn::MidiMap& map = *params_->midi_map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plugin_framework::apply_state(opened, *params_);
    // This cancels a learn and shuts the menu but leaves the list flag and the selection, which
    // are therefore put back separately.
    e.learning.close(map);
    e.learning.list_shown = false;
    e.learning.choose(0);
    e.browser.close_for_page(*params_);
    e.entry.reset();
    e.typing.reset();
    // A typing case sends only the press, so its note would still be held in the next case.
    e.playing.release();
    e.playing.set_typing(false);
    e.playing.set_focused(false);
    // As an opening in the standalone application sets it.
    e.playing.set_standalone(c.state == State::TYPING);
    e.strip_scene.hover.reset();
    // These stop the test before the key is sent, so that something left by an earlier case is not
    // mistaken for a wrong reaction to the key.
    ASSERT_FALSE(e.holds_keys());
    ASSERT_TRUE(e.arrows_step());
    ASSERT_EQ(presets::Browser::current(*params_), "");
    ASSERT_EQ(e.params->voices.value(), 8);
    e.browser.reread(*params_);  // as the first frame does
    switch (c.state) {
      case State::NOTHING: break;
      // The focus is cleared after the drawer opens so that a Tab reaching it would show; the
      // entry is then put on top.
      case State::ENTRY_IN_DRAWER:
        e.browser.show(*params_, true);
        e.browser.drawer.focus.reset();
        [[fallthrough]];
      case State::ENTRY: e.entry = entry::Entry{"0.5", 11, true, false}; break;
      case State::TYPING:
        e.playing.set_typing(true);
        e.playing.set_focused(true);
        break;
      case State::DRAWER: e.browser.show(*params_, true); break;
      case State::MENU_AND_ARMED: e.learning.learn(map, 11); [[fallthrough]];
      // A menu without rows will do, since the cases send keys and never press a row.
      case State::MENU: e.learning.open = learning::Open{}; break;
      case State::ARMED: e.learning.learn(map, 11); break;
      // With no target given the selection stays on row 0, so a single ArrowDown must select row
      // 1.
      case State::LIST:
        e.browser.show(*params_, true);
        e.learning.show_list(std::nullopt);
        break;
    }
    // Setting the hover target directly stands for the pointer, so no pointer event is needed.
    if (c.over_voices) e.strip_scene.hover = StripTarget::on(StripTarget::Kind::SLIDER, Slider::VOICES);
    // Drops the calls made while the state was built; the checks count only what the key causes.
    gui_->calls.clear();
    EXPECT_EQ(e.keyed(c.key), c.consumed);
    c.effect(e, *gui_);
  }
}

TEST_F(EditorKeys, ATypingKeyReleasedWhileTheDrawerIsOpenEndsItsNote) {
  // Has to be set before the editor opens, since the opening is what looks at it.
  gui_->api = plugin_framework::PluginApi::standalone;
  Editing e = open();
  e.playing.set_typing(true);
  e.playing.set_focused(true);
  KeyEvent a = letter("a");
  // The code names the physical key, and the same event is sent again later as the release, so
  // that both match.
  a.code = platform::window::Code::KeyA;
  EXPECT_TRUE(e.keyed(a));
  const std::uint8_t note = e.playing.typing_base();
  EXPECT_EQ(e.playing.holds(note), 1);
  e.browser.show(*params_, true);
  KeyEvent b = letter("s");
  // In the typing layout S lies two semitones above A, so note + 2 is what it would sound.
  EXPECT_FALSE(e.playing.holds(note + 2));
  e.keyed(b);  // the drawer's search field takes it; nothing plays
  EXPECT_EQ(e.playing.holds(note + 2), 0);
  // The press became a note before the drawer opened, so its release must still reach the playing
  // state; otherwise the note would go on sounding.
  a.state = KeyState::Up;
  EXPECT_TRUE(e.keyed(a));
  EXPECT_EQ(e.playing.holds(note), 0);
}

}  // namespace
}  // namespace zl58_plugin::editor
