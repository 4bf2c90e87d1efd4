// Typed values: the value entry of a face control (a small box at the
// control where its value is typed and applied with Enter) and the digits
// typed into a strip slider's readout. The texts, how they are read under a
// control's scale and how keys edit them; the editor applies the results as
// gestures. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/window/key_event.h"
#include "zl58_panel/strip.h"

namespace zl58_plugin::editor::entry {

// The modifier of the editor's shortcuts (the click that opens a value
// entry, select-all): Command on macOS, Control elsewhere.
constexpr platform::window::Modifier shortcut() {
#if defined(__APPLE__)
  return platform::window::Modifier::Meta;
#else
  return platform::window::Modifier::Control;
#endif
}

// The longest text an entry holds, in characters.
inline constexpr std::size_t MAX_CHARS = 16;

// An open value entry.
struct Entry {
  std::string text;
  std::size_t control = 0;    // the face control, 0 to 30
  bool all_selected = true;   // the next typed character replaces the text
  bool edited = false;        // typed into since it opened; only then does Enter apply
  bool operator==(const Entry&) const = default;
};

// How a control's value is typed: the normalized value itself (0 to 1), a
// value from −1 to +1 about the centre, or one of three positions by number
// (1 to 3) or name.
struct Unipolar {
  bool operator==(const Unipolar&) const = default;
};
struct Bipolar {
  bool operator==(const Bipolar&) const = default;
};
struct Names {
  std::array<std::string, 3> names;  // upper case
  bool operator==(const Names&) const = default;
};
using Scale = std::variant<Unipolar, Bipolar, Names>;

// The scale's hint beside the box: "0 TO 1", "−1 TO +1", or the names
// joined with " · ".
std::string hint(const Scale& scale);

// A decimal number: an optional sign, digits with an optional point (at
// least one digit), an optional exponent; nothing else. None unless it is
// finite (so "inf", "nan", "1e400" and hexadecimal read as nothing); a
// number too small to hold reads as 0.
std::optional<double> read_number(std::string_view text);

// The normalized value (0 to 1) a text stands for under a scale, white space
// around it ignored and the minus sign U+2212 read as "-"; values beyond the
// scale are held at its ends. None for a text that does not read.
std::optional<double> normalized(const Scale& scale, std::string_view text);

// A value as the entry shows it: three decimals at most, trailing zeros
// and point dropped, never "-0".
std::string number(double x);

// The text an entry opens with for a control at normalized value `v`.
std::string initial_text(const Scale& scale, double v);

// What a key did to an open entry.
enum class Step { OPEN, CANCELLED, ENTERED };

// One key for an open entry: typing, select-all (the shortcut with A),
// Backspace and Delete edit it; Enter and Escape end it (the caller closes
// it, and applies its text after Enter when it was edited).
Step edit(Entry& entry, const platform::window::KeyEvent& key);

// The characters a slider's readout takes, the point not counted.
std::size_t digits(zl58_panel::strip::Slider slider);

// The characters of a readout's text that count against its digits: all
// but the point.
std::size_t counted(std::string_view text);

// The key text typed into a slider's readout: digits while there is room,
// one point (as "0." into an empty text), and a leading "-" on LEVEL;
// anything else is dropped.
void type_into(std::string& text, zl58_panel::strip::Slider slider, std::string_view key_text);

}  // namespace zl58_plugin::editor::entry
