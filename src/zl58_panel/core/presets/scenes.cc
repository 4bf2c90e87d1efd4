/*
 * Edits a one-line UTF-8 text whose caret counts characters, and maps a field number to one of the
 * drawer's text fields. Each edit first limits the caret to the text's length, since both are
 * public and can be set apart, then turns character positions into byte offsets through `byte_of`.
 */
#include "zl58_panel/core/presets/scenes.h"

#include <algorithm>

#include "base/unicode.h"

namespace zl58_panel::presets {

namespace {

// The byte offset of character `chars` (the end when beyond it).
std::size_t byte_of(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < chars && at < text.size(); ++i) base::unicode::next(text, at);
  return at;
}

}  // namespace

// length() reads the member, which is already filled because `text` is declared before `caret`.
Field::Field(std::string text) : text(std::move(text)), caret(length()) {}

std::size_t Field::length() const { return base::unicode::length(text); }

void Field::insert(std::string_view typed) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < typed.size();) {
    const char32_t c = base::unicode::next(typed, at);
    if (c < 32 || (c >= 127 && c < 160)) continue;
    base::unicode::append(kept, c);
    ++count;
  }
  const std::size_t position = std::min(caret, length());
  text.insert(byte_of(text, position), kept);
  caret = position + count;
}

void Field::backspace() {
  const std::size_t position = std::min(caret, length());
  if (position == 0) return;
  const std::size_t from = byte_of(text, position - 1);
  // Both offsets come from the unchanged text: in "né" with the caret at 2 they are 1 and 3, so
  // both bytes of "é" go.
  text.erase(from, byte_of(text, position) - from);
  caret = position - 1;
}

void Field::delete_() {
  const std::size_t position = std::min(caret, length());
  if (position >= length()) return;
  const std::size_t from = byte_of(text, position);
  text.erase(from, byte_of(text, position + 1) - from);
  caret = position;
}

void Field::left() {
  caret = std::min(caret, length());
  if (caret > 0) --caret;
}

void Field::right() { caret = std::min(caret + 1, length()); }

Field& DrawerScene::field(std::uint8_t number) {
  switch (number) {
    case EDIT_FIELD:
      return edit_field;
    case SAVE_NAME_FIELD:
      return save_name;
    case SAVE_TAGS_FIELD:
      return save_tags;
    default:
      return search;
  }
}

const Field& DrawerScene::field(std::uint8_t number) const {
  // The other overload only picks a member and writes nothing; it must stay so, as this call may
  // stand on a const scene.
  return const_cast<DrawerScene&>(*this).field(number);
}

}  // namespace zl58_panel::presets
