// One keyboard event in the W3C UI Events model: the key value (a named key
// or the text a character key produces), the physical key, its location, the
// modifier set (lock keys that are on are members), the repeat and
// composition flags. The window shell delivers these for its own windows;
// keys that a host forwards are turned into the same record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::window {

enum class KeyState : std::uint8_t { Down, Up };

// Named key values of the W3C list that keyboards here can produce.
#define PLATFORM_WINDOW_NAMED_KEYS(X)                                                                             \
  X(Unidentified) X(Alt) X(AltGraph) X(CapsLock) X(Control) X(Fn) X(FnLock) X(Meta) X(NumLock) X(ScrollLock)    \
  X(Shift) X(Symbol) X(SymbolLock) X(Hyper) X(Super) X(Enter) X(Tab) X(ArrowDown) X(ArrowLeft) X(ArrowRight)    \
  X(ArrowUp) X(End) X(Home) X(PageDown) X(PageUp) X(Backspace) X(Clear) X(Copy) X(Cut) X(Delete) X(Insert)      \
  X(Paste) X(Redo) X(Undo) X(ContextMenu) X(Escape) X(Find) X(Help) X(Pause) X(PrintScreen) X(Dead)             \
  X(AudioVolumeDown) X(AudioVolumeUp) X(AudioVolumeMute) X(MediaPlayPause) X(MediaStop) X(MediaTrackNext)       \
  X(MediaTrackPrevious) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) \
  X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)

enum class NamedKey : std::uint8_t {
#define PLATFORM_WINDOW_ENUM_ENTRY(name) name,
  PLATFORM_WINDOW_NAMED_KEYS(PLATFORM_WINDOW_ENUM_ENTRY)
#undef PLATFORM_WINDOW_ENUM_ENTRY
};

// The W3C name ("ArrowUp", "F12").
std::string_view name(NamedKey key);

// Physical keys ("code" values) of a standard PC keyboard.
#define PLATFORM_WINDOW_CODES(X)                                                                                   \
  X(Unidentified) X(Escape) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8)       \
  X(Digit9) X(Digit0) X(Minus) X(Equal) X(Backspace) X(Tab) X(KeyQ) X(KeyW) X(KeyE) X(KeyR) X(KeyT) X(KeyY)        \
  X(KeyU) X(KeyI) X(KeyO) X(KeyP) X(BracketLeft) X(BracketRight) X(Enter) X(ControlLeft) X(KeyA) X(KeyS) X(KeyD)  \
  X(KeyF) X(KeyG) X(KeyH) X(KeyJ) X(KeyK) X(KeyL) X(Semicolon) X(Quote) X(Backquote) X(ShiftLeft) X(Backslash)    \
  X(KeyZ) X(KeyX) X(KeyC) X(KeyV) X(KeyB) X(KeyN) X(KeyM) X(Comma) X(Period) X(Slash) X(ShiftRight)               \
  X(NumpadMultiply) X(AltLeft) X(Space) X(CapsLock) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10)  \
  X(NumLock) X(ScrollLock) X(Numpad7) X(Numpad8) X(Numpad9) X(NumpadSubtract) X(Numpad4) X(Numpad5) X(Numpad6)   \
  X(NumpadAdd) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad0) X(NumpadDecimal) X(IntlBackslash) X(F11) X(F12)       \
  X(IntlRo) X(NumpadEnter) X(ControlRight) X(NumpadDivide) X(PrintScreen) X(AltRight) X(Home) X(ArrowUp)         \
  X(PageUp) X(ArrowLeft) X(ArrowRight) X(End) X(ArrowDown) X(PageDown) X(Insert) X(Delete) X(AudioVolumeMute)    \
  X(AudioVolumeDown) X(AudioVolumeUp) X(NumpadEqual) X(Pause) X(NumpadComma) X(IntlYen) X(MetaLeft)              \
  X(MetaRight) X(ContextMenu) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)

enum class Code : std::uint8_t {
#define PLATFORM_WINDOW_ENUM_ENTRY(name) name,
  PLATFORM_WINDOW_CODES(PLATFORM_WINDOW_ENUM_ENTRY)
#undef PLATFORM_WINDOW_ENUM_ENTRY
};

std::string_view name(Code code);

enum class KeyLocation : std::uint8_t { Standard, Left, Right, Numpad };

// The W3C modifiers, one bit each.
enum class Modifier : std::uint16_t {
  Alt = 1u << 0,
  AltGraph = 1u << 1,
  CapsLock = 1u << 2,
  Control = 1u << 3,
  Fn = 1u << 4,
  FnLock = 1u << 5,
  Meta = 1u << 6,
  NumLock = 1u << 7,
  ScrollLock = 1u << 8,
  Shift = 1u << 9,
  Symbol = 1u << 10,
  SymbolLock = 1u << 11,
  Hyper = 1u << 12,
  Super = 1u << 13,
};

// A set of modifiers.
class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr Modifiers(Modifier m) : bits_(static_cast<std::uint16_t>(m)) {}  // NOLINT: a set of one

  constexpr bool contains(Modifier m) const { return (bits_ & static_cast<std::uint16_t>(m)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr Modifiers operator|(Modifiers other) const { return from_bits(bits_ | other.bits_); }
  constexpr Modifiers& operator|=(Modifiers other) {
    bits_ = static_cast<std::uint16_t>(bits_ | other.bits_);
    return *this;
  }
  constexpr std::uint16_t bits() const { return bits_; }
  static constexpr Modifiers from_bits(unsigned bits) {
    Modifiers m;
    m.bits_ = static_cast<std::uint16_t>(bits);
    return m;
  }
  constexpr bool operator==(const Modifiers&) const = default;

 private:
  std::uint16_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | Modifiers(b); }

// "Shift+Control" style text, in the order of the enum; "" for none.
std::string describe(Modifiers modifiers);

// The key value: a named key, or the characters that a character key
// produces (then `named` is Unidentified and unused).
struct Key {
  NamedKey named = NamedKey::Unidentified;
  std::string text;

  static Key of(NamedKey k) { return Key{k, {}}; }
  static Key character(std::string t) { return Key{NamedKey::Unidentified, std::move(t)}; }

  bool is_character() const { return !text.empty(); }
  bool is(NamedKey k) const { return text.empty() && named == k; }
  // The W3C key string: the text, or the named key's name.
  std::string_view value() const { return text.empty() ? name(named) : std::string_view(text); }
  bool operator==(const Key&) const = default;
};

struct KeyEvent {
  KeyState state = KeyState::Down;
  Key key;
  Code code = Code::Unidentified;
  KeyLocation location = KeyLocation::Standard;
  Modifiers modifiers;
  bool repeat = false;     // an automatic repetition of a held key
  bool composing = false;  // part of an input-method composition

  bool operator==(const KeyEvent&) const = default;
};

}  // namespace platform::window
