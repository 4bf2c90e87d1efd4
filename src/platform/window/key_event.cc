/*
 * Turns key names, physical key codes and modifier sets into text. The name tables are expanded
 * from the same list macros as the enums, so an enum value is also the index of its name.
 */
#include "platform/window/key_event.h"

#include <array>

namespace platform::window {

namespace {

#define PLATFORM_WINDOW_NAME_ENTRY(n) std::string_view(#n),
// Order matters: AltGraph is the third entry of the list, so its value is 2 and NAMED_KEYS[2] is
// "AltGraph".
constexpr std::string_view NAMED_KEYS[] = {PLATFORM_WINDOW_NAMED_KEYS(PLATFORM_WINDOW_NAME_ENTRY)};
constexpr std::string_view CODES[] = {PLATFORM_WINDOW_CODES(PLATFORM_WINDOW_NAME_ENTRY)};
#undef PLATFORM_WINDOW_NAME_ENTRY

// Entry 0 is "Unidentified", the name of anything out of range.
template <std::size_t N>
std::string_view pick(const std::string_view (&names)[N], std::size_t i) {
  return i < N ? names[i] : names[0];
}

}  // namespace

std::string_view name(NamedKey key) { return pick(NAMED_KEYS, static_cast<std::size_t>(key)); }
std::string_view name(Code code) { return pick(CODES, static_cast<std::size_t>(code)); }

// Joins the names in table order, whatever order the set was built in: Shift | Control gives
// "Control+Shift".
std::string describe(Modifiers modifiers) {
  static constexpr std::array<std::pair<Modifier, std::string_view>, 14> names = {{
      {Modifier::Alt, "Alt"},
      {Modifier::AltGraph, "AltGraph"},
      {Modifier::CapsLock, "CapsLock"},
      {Modifier::Control, "Control"},
      {Modifier::Fn, "Fn"},
      {Modifier::FnLock, "FnLock"},
      {Modifier::Meta, "Meta"},
      {Modifier::NumLock, "NumLock"},
      {Modifier::ScrollLock, "ScrollLock"},
      {Modifier::Shift, "Shift"},
      {Modifier::Symbol, "Symbol"},
      {Modifier::SymbolLock, "SymbolLock"},
      {Modifier::Hyper, "Hyper"},
      {Modifier::Super, "Super"},
  }};
  std::string text;
  for (const auto& [m, n] : names) {
    if (!modifiers.contains(m)) continue;
    if (!text.empty()) text += '+';
    text += n;
  }
  return text;
}

}  // namespace platform::window
