#include "zl58_panel/keyboard.h"

#include <algorithm>

namespace zl58_panel::keyboard {

std::uint8_t shifted(std::uint8_t note, bool up) {
  if (up) return static_cast<std::uint8_t>(std::min(note + 12, 84));
  return note < 12 ? 0 : static_cast<std::uint8_t>(note - 12);
}

std::uint8_t shifted_typing(std::uint8_t base, bool up) {
  const int rounded = std::min<int>(base, 120) / 12 * 12;
  if (up) return static_cast<std::uint8_t>(std::min(rounded + 12, 120));
  return rounded < 12 ? 0 : static_cast<std::uint8_t>(rounded - 12);
}

}  // namespace zl58_panel::keyboard
