/*
 * Converts between typed text and a control's normalized value, and applies key events to text
 * that is being typed. For a value entry, initial_text supplies the opening text, edit changes the
 * Entry one key at a time and reports when it ends, and normalized turns the final text into a
 * value or nothing. A strip slider's readout takes a separate path through type_into, which
 * filters characters as they arrive. No state is kept between calls: the caller owns the Entry or
 * the text, which has to stay valid UTF-8 for whole characters to be counted and removed.
 */
#include "zl58_plugin/editor/entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/index.h"
#include "base/unicode.h"
#include "plugin_framework/core/param.h"

namespace zl58_plugin::editor::entry {

namespace {

using platform::window::KeyEvent;
using platform::window::Modifier;
using platform::window::NamedKey;

constexpr char32_t MINUS_SIGN = U'\u2212';

bool digit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at `at`.
std::size_t digits_at(std::string_view text, std::size_t at) {
  std::size_t n = 0;
  while (at + n < text.size() && digit(text[at + n])) ++n;
  return n;
}

// Whether the whole text is [sign] digits [. digits] [e [sign] digits] with
// a digit in the part before the exponent.
bool decimal_form(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t mantissa = digits_at(text, at);
  at += mantissa;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t fraction = digits_at(text, at);
    mantissa += fraction;
    at += fraction;
  }
  // Digits on both sides of the point count together, so "1." and ".5" pass while "-" and "." stop
  // here.
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = digits_at(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  // A leftover character fails the whole text: "0x10" stops at the x and "1 2" at the space.
  return at == text.size();
}

bool control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The byte where the last character of valid UTF-8 starts.
std::size_t last_character(std::string_view text) {
  // Steps back over continuation bytes (10xxxxxx) to the byte that begins the character. An empty
  // text gives 0, which the erase in edit accepts.
  std::size_t at = text.size();
  while (at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
  }
  return at;
}

// The position (0, 1 or 2) that a text names: the one name it begins,
// else the first it equals.
std::optional<std::size_t> named(const Names& scale, std::string_view text) {
  const std::string upper = base::unicode::to_upper(text);
  if (upper.empty()) return std::nullopt;
  std::optional<std::size_t> begun;
  std::size_t begins = 0;
  for (std::size_t i = 0; i < scale.names.size(); ++i) {
    if (std::string_view(scale.names[i]).starts_with(upper)) {
      begun = i;
      ++begins;
    }
  }
  // Of LOW, LAST and HIGH, "la" begins only LAST, while "l" begins two and goes on to the exact
  // comparison. That second pass lets a name be chosen by typing it in full even when it also
  // begins another one.
  if (begins == 1) return begun;
  for (std::size_t i = 0; i < scale.names.size(); ++i) {
    if (scale.names[i] == upper) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string hint(const Scale& scale) {
  if (std::holds_alternative<Unipolar>(scale)) return "0 TO 1";
  if (std::holds_alternative<Bipolar>(scale)) return "\u22121 TO +1";
  const auto& names = std::get<Names>(scale).names;
  return fmt::format("{} \u00B7 {} \u00B7 {}", names[0], names[1], names[2]);
}

std::optional<double> read_number(std::string_view text) {
  if (!decimal_form(text)) return std::nullopt;
  return plugin_framework::parse_number(text);
}

std::optional<double> normalized(const Scale& scale, std::string_view text) {
  const std::string_view t = base::unicode::trim(text);
  std::string ascii;
  for (std::size_t at = 0; at < t.size();) {
    const char32_t c = base::unicode::next(t, at);
    // Only this copy, made for reading a number, gets the ASCII sign; names are compared with the
    // trimmed text as typed.
    if (c == MINUS_SIGN) {
      ascii.push_back('-');
    } else {
      base::unicode::append(ascii, c);
    }
  }
  const std::optional<double> n = read_number(ascii);
  if (std::holds_alternative<Unipolar>(scale)) {
    if (!n) return std::nullopt;
    return std::clamp(*n, 0.0, 1.0);
  }
  if (std::holds_alternative<Bipolar>(scale)) {
    if (!n) return std::nullopt;
    return (std::clamp(*n, -1.0, 1.0) + 1.0) / 2.0;
  }
  // A number is tried before the names: 1.5 rounds to 2 and gives (2 − 1) × 0.5 = 0.5, while 9 is
  // held at 3 and gives 1.
  if (n) return (std::clamp(std::round(*n), 1.0, 3.0) - 1.0) * 0.5;
  const std::optional<std::size_t> position = named(std::get<Names>(scale), t);
  if (!position) return std::nullopt;
  return static_cast<double>(*position) * 0.5;
}

std::string number(double x) {
  // Values that would round to zero become plain zero first; -0.0004 would otherwise print as
  // "-0.000" and keep its sign.
  if (std::abs(x) < 0.0005) x = 0.0;
  std::string text = fmt::format("{:.3f}", x);
  // The point ends the run of zeros removed, so "10.000" becomes "10." and then "10", with the
  // zero of the 10 intact.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
  }
  return text;
}

std::string initial_text(const Scale& scale, double v) {
  if (std::holds_alternative<Unipolar>(scale)) return number(v);
  // Undoes the mapping in normalized: 0.25 shows as "-0.5".
  if (std::holds_alternative<Bipolar>(scale)) return number(2.0 * v - 1.0);
  // A value that is no number counts as the first position.
  return std::get<Names>(scale).names[base::saturating_index(std::round(2.0 * v), 2)];
}

Step edit(Entry& entry, const KeyEvent& key) {
  if (key.state == platform::window::KeyState::Up) return Step::OPEN;
  if (key.key.is_character()) {
    const std::string& text = key.key.text;
    // Has to come before the chord test below, which would drop it, because the shortcut modifier
    // is itself Control or Meta.
    if (key.modifiers.contains(shortcut()) && text.size() == 1 && (text[0] == 'a' || text[0] == 'A')) {
      entry.all_selected = true;
      return Step::OPEN;
    }
    if (key.modifiers.contains(Modifier::Alt) || key.modifiers.contains(Modifier::Control) ||
        key.modifiers.contains(Modifier::Meta)) {
      return Step::OPEN;
    }
    // Clearing comes before the length is taken, so the replacement gets the full room. It happens
    // even if the key text then adds nothing.
    if (entry.all_selected) {
      entry.text.clear();
      entry.all_selected = false;
    }
    std::size_t length = base::unicode::length(entry.text);
    for (std::size_t at = 0; at < text.size() && length < MAX_CHARS;) {
      const char32_t c = base::unicode::next(text, at);
      if (control_character(c)) continue;
      base::unicode::append(entry.text, c);
      ++length;
    }
    entry.edited = true;
    return Step::OPEN;
  }
  if (key.key.is(NamedKey::Enter)) return Step::ENTERED;
  if (key.key.is(NamedKey::Escape)) return Step::CANCELLED;
  if (key.key.is(NamedKey::Backspace) || key.key.is(NamedKey::Delete)) {
    if (entry.all_selected) {
      entry.text.clear();
      entry.all_selected = false;
    } else {
      entry.text.erase(last_character(entry.text));
    }
    entry.edited = true;
  }
  return Step::OPEN;
}

std::size_t digits(zl58_panel::strip::Slider slider) {
  return zl58_panel::strip::readout(zl58_panel::strip::Layout::standard(), slider).digits;
}

std::size_t counted(std::string_view text) {
  return text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
}

void type_into(std::string& text, zl58_panel::strip::Slider slider, std::string_view key_text) {
  const std::size_t room = digits(slider);
  for (std::size_t at = 0; at < key_text.size();) {
    const char32_t c = base::unicode::next(key_text, at);
    const bool free = counted(text) < room;
    if (c >= U'0' && c <= U'9') {
      if (free) text.push_back(static_cast<char>(c));
    } else if (c == U'-') {
      // The sign is accepted only in first place, but it then uses up room like a digit: "-1234"
      // on LEVEL ends as "-123".
      if (text.empty() && slider == zl58_panel::strip::Slider::LEVEL) text.push_back('-');
    } else if (c == U'.') {
      // The point takes no place itself, yet it is refused once no digit could follow it. In an
      // empty text the added 0 does take a place.
      if (free && text.find('.') == std::string::npos) text += text.empty() ? "0." : ".";
    }
  }
}

}  // namespace zl58_plugin::editor::entry
