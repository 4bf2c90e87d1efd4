/*
 * Checks typed values from both ends: the conversions between text and normalized value, and the
 * edits that keys make to an entry or a slider's readout. The conversion tests run tables of
 * inputs through the pure functions. The editing tests feed key events to one Entry in sequence,
 * so each expectation depends on the steps before it, and they often compare the whole Entry to
 * show that the control and both flags are right as well as the text.
 */
#include "zl58_plugin/editor/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zl58_plugin/editor/keys_testing.h"

namespace zl58_plugin::editor::entry {
namespace {

using platform::window::Key;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::Modifiers;
using platform::window::NamedKey;
using zl58_panel::strip::Slider;

// Two names share their first letter, so one table can show a beginning that is ambiguous and a
// longer one that is not.
const Scale PRIORITY = Names{{"LOW", "LAST", "HIGH"}};

using editor::testing::typed;

KeyEvent named(NamedKey key, KeyState state = KeyState::Down) {
  return editor::testing::key_event(Key::of(key), {}, state);
}

TEST(TypedEntry, NormalizedReadsEachScale) {
  struct Case {
    Scale scale;
    std::string text;
    std::optional<double> value;
  };
  // The results compare exactly because each expected value is a multiple of a quarter, which a
  // double holds without error. For instance, -0.5 on the bipolar scale is (-0.5 + 1) / 2 = 0.25.
  const std::vector<Case> cases = {
      {Unipolar{}, "7", 1.0},
      {Unipolar{}, " 0.25 ", 0.25},
      {Unipolar{}, "\u00A00.25\t", 0.25},  // Unicode white space
      {Unipolar{}, "-3", 0.0},
      {Unipolar{}, "+0.5", 0.5},
      {Unipolar{}, "5e-1", 0.5},
      {Unipolar{}, ".5", 0.5},
      {Unipolar{}, "1.", 1.0},
      {Unipolar{}, "1e-400", 0.0},  // too small to hold: zero
      {Bipolar{}, "\u22120.5", 0.25},
      {Bipolar{}, "-0.5", 0.25},
      {Bipolar{}, "0", 0.5},
      {Bipolar{}, "9", 1.0},
      {PRIORITY, "la", 0.5},
      {PRIORITY, "h", 1.0},
      {PRIORITY, " High ", 1.0},
      {PRIORITY, "l", std::nullopt},  // two names begin with it, none is it
      {PRIORITY, "low", 0.0},
      {PRIORITY, "2", 0.5},
      {PRIORITY, "9", 1.0},
      {PRIORITY, "-4", 0.0},
      {PRIORITY, "1.5", 0.5},  // halves away from zero
      {PRIORITY, "x", std::nullopt},
      {Names{{"ENV 1", "EXT", "LFO"}}, "e", std::nullopt},
      {Names{{"ENV 1", "EXT", "LFO"}}, "en", 0.0},
      {Names{{"LO", "HI", "ULTRA"}}, "lo", 0.0},
      {Names{{"STRASSE", "B", "C"}}, "stra\u00DF", 0.0},  // full upper case: ß is SS
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized(c.scale, c.text), c.value) << '"' << c.text << '"';
  }
  // The texts fail for different reasons: "1e400" has the right form but is not finite, "1e+"
  // lacks exponent digits, and the last one becomes "-1-", whose second sign is left over.
  for (const char* bad : {"", "  ", "-", "+", ".", "inf", "-inf", "nan", "1e400", "-1e400", "0x1p3", "1e", "1e+",
                          "++1", "+-1", "1 2", "1,5", "\u22121\u2212"}) {
    EXPECT_EQ(normalized(Unipolar{}, bad), std::nullopt) << '"' << bad << '"';
    EXPECT_EQ(normalized(Bipolar{}, bad), std::nullopt) << '"' << bad << '"';
  }
}

TEST(TypedEntry, NumberShowsAtMostThreeDecimals) {
  // 0.9996 prints as "1.000" and is then cut to "1", whereas 0.0004 is set to zero before
  // printing. 10 and 100 show that zeros before the point are kept.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.5, "0.5"}, {1.0, "1"},         {0.125, "0.125"}, {-0.0004, "0"},  {10.0, "10"},
      {-0.25, "-0.25"}, {0.0, "0"},     {-0.0, "0"},      {0.0004, "0"},  
      {0.9996, "1"},    {-1.0, "-1"},   {100.0, "100"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(number(x), text) << x;
}

TEST(TypedEntry, HintsAndOpeningTexts) {
  EXPECT_EQ(hint(Unipolar{}), "0 TO 1");
  EXPECT_EQ(hint(Bipolar{}), "\u22121 TO +1");
  EXPECT_EQ(hint(PRIORITY), "LOW \u00B7 LAST \u00B7 HIGH");

  EXPECT_EQ(initial_text(Unipolar{}, 0.5), "0.5");
  EXPECT_EQ(initial_text(Bipolar{}, 0.5), "0");
  EXPECT_EQ(initial_text(Bipolar{}, 0.0), "-1");
  EXPECT_EQ(initial_text(PRIORITY, 0.0), "LOW");
  EXPECT_EQ(initial_text(PRIORITY, 0.25), "LAST");  // 0.5 rounds away from zero
  EXPECT_EQ(initial_text(PRIORITY, 1.0), "HIGH");
  // Positions beyond the names are held at the ends: 2 × 7 = 14 becomes index 2, and 2 × -1 = -2
  // becomes index 0.
  EXPECT_EQ(initial_text(PRIORITY, 7.0), "HIGH");
  EXPECT_EQ(initial_text(PRIORITY, -1.0), "LOW");
  EXPECT_EQ(initial_text(PRIORITY, std::nan("")), "LOW");
}

TEST(TypedEntry, TypingFillsTheTextUpToSixteenCharacters) {
  Entry entry{"0.5", 11, true, false};
  EXPECT_EQ(edit(entry, typed("1234567890")), Step::OPEN);  // replaces the selected text
  EXPECT_EQ(entry, (Entry{"1234567890", 11, false, true}));
  // Ten characters are already there, so six of these seven fit. The limit counts characters: the
  // result is 16 of them in 22 bytes.
  edit(entry, typed("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"));  // two bytes each, one character
  EXPECT_EQ(entry.text, "1234567890\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");
  edit(entry, typed("x"));  // the seventeenth
  EXPECT_EQ(entry.text, "1234567890\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");
  EXPECT_TRUE(entry.edited);

  Entry controls{"", 0, false, false};
  // The literal is split after \x7f because a hexadecimal escape would otherwise take the 3 as one
  // of its own digits.
  edit(controls, typed("1\t2\x7f" "3\u0085"));  // control characters are dropped
  EXPECT_EQ(controls.text, "123");
  Entry nothing{"0", 0, true, false};
  edit(nothing, typed("\r"));  // nothing appended, yet typed into
  EXPECT_EQ(nothing, (Entry{"", 0, false, true}));
}

TEST(TypedEntry, ShortcutASelectsAllAndOtherChordsDoNothing) {
  Entry entry{"0.5", 3, true, false};
  edit(entry, typed("0.2"));
  EXPECT_FALSE(entry.all_selected);
  // Selecting leaves the text and the edited flag alone; the 9 typed next is what replaces "0.2".
  edit(entry, typed("a", shortcut()));
  EXPECT_EQ(entry, (Entry{"0.2", 3, true, true}));
  edit(entry, typed("9"));
  EXPECT_EQ(entry, (Entry{"9", 3, false, true}));
  // Shift may be held too, since edit only asks that the shortcut modifier is among those pressed,
  // and it accepts a capital A.
  edit(entry, typed("A", shortcut() | Modifier::Shift));
  EXPECT_TRUE(entry.all_selected);
  edit(entry, named(NamedKey::Backspace));  // on an all-selected text: empty
  EXPECT_EQ(entry, (Entry{"", 3, false, true}));

  Entry chord{"0.5", 3, false, false};
  // One of these modifiers is the platform's shortcut, so this also shows that the shortcut with
  // another key types nothing.
  for (Modifier m : {Modifier::Alt, Modifier::Control, Modifier::Meta}) edit(chord, typed("7", m));
  edit(chord, typed("ab", shortcut()));  // not one byte: no select-all either
  EXPECT_EQ(chord, (Entry{"0.5", 3, false, false}));
}

TEST(TypedEntry, KeysThatEndOrRemove) {
  Entry entry{"0.5", 3, false, false};
  EXPECT_EQ(edit(entry, named(NamedKey::Enter, KeyState::Up)), Step::OPEN);
  EXPECT_EQ(edit(entry, typed("7", {}) /* pressed */), Step::OPEN);
  // The release of a character key carries the same text as its press; if it were not ignored, the
  // 8 would be typed here.
  KeyEvent released = typed("8");
  released.state = KeyState::Up;
  EXPECT_EQ(edit(entry, released), Step::OPEN);
  EXPECT_EQ(entry.text, "0.57");
  edit(entry, named(NamedKey::Delete));  // also removes backwards
  edit(entry, named(NamedKey::Backspace));
  EXPECT_EQ(entry.text, "0.");
  for (NamedKey other : {NamedKey::Tab, NamedKey::ArrowLeft, NamedKey::Home, NamedKey::F1})
    EXPECT_EQ(edit(entry, named(other)), Step::OPEN);
  EXPECT_EQ(entry.text, "0.");
  // Ending keys only report a step and leave the entry as it was, which is why Escape can follow
  // Enter on the same object.
  EXPECT_EQ(edit(entry, named(NamedKey::Enter)), Step::ENTERED);
  EXPECT_EQ(edit(entry, named(NamedKey::Escape)), Step::CANCELLED);

  Entry wide{"\u00E9\u00E9", 0, false, false};
  edit(wide, named(NamedKey::Backspace));  // a whole character
  EXPECT_EQ(wide.text, "\u00E9");
  // Removing from an empty text still marks the entry as edited, though there was nothing to
  // erase.
  Entry empty{"", 0, false, false};
  edit(empty, named(NamedKey::Backspace));
  EXPECT_EQ(empty, (Entry{"", 0, false, true}));
}

TEST(TypedEntry, ReadoutsTakeDigitsWithinTheirRoom) {
  struct Case {
    Slider slider;
    std::vector<std::string> keys;
    std::string text;
  };
  // DRIVE has room for four: "12.56" fills it because the point is not counted, so the 7 is
  // dropped. On LEVEL the sign takes one of the places. In the WIDTH case the Arabic-Indic digit
  // U+0662 is dropped, as only ASCII digits are taken.
  const std::vector<Case> cases = {
      {Slider::DRIVE, {"1", "2", ".", "5", "6", "7"}, "12.56"},
      {Slider::DRIVE, {"1234", "."}, "1234"},  // the point needs a free place
      {Slider::LEVEL, {"-", "1", "2", "3", "4"}, "-123"},
      {Slider::LEVEL, {"1", "-"}, "1"},
      {Slider::ENTROPY, {"-", "5"}, "5"},
      {Slider::ENTROPY, {"."}, "0."},
      {Slider::ENTROPY, {".", ".", "5"}, "0.5"},
      {Slider::VOICES, {"12"}, "12"},
      {Slider::WIDTH, {"a1b\u0662 2", "+", "e3"}, "123"},
      {Slider::DETUNE, {"9999"}, "999"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& key : c.keys) type_into(text, c.slider, key);
    EXPECT_EQ(text, c.text) << static_cast<int>(c.slider);
  }
  EXPECT_EQ(digits(Slider::DRIVE), 4u);
  EXPECT_EQ(digits(Slider::VOICES), 3u);
  EXPECT_EQ(counted("-1.2"), 3u);
}

// Unlike normalized, read_number does not trim, so " 1" and "1 " are refused here although
// normalized would accept them.
TEST(TypedEntry, ReadNumberIsStrict) {
  EXPECT_EQ(read_number("12."), 12.0);
  EXPECT_EQ(read_number("-0.5"), -0.5);
  EXPECT_EQ(read_number("+2E2"), 200.0);
  for (const char* bad : {"", "-", "-.", "e5", " 1", "1 ", "Infinity", "NaN", "0x10", "1e400"})
    EXPECT_EQ(read_number(bad), std::nullopt) << '"' << bad << '"';
}

}  // namespace
}  // namespace zl58_plugin::editor::entry
