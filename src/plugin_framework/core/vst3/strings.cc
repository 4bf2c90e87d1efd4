/*
 * Converts UTF-8 strings to fixed-size text fields and host UTF-16 back to UTF-8. Both copy
 * functions step through the text with decode, hold back one unit for the zero and stop before a
 * character that does not fit. copy_utf16 stores the decoded code, while copy_utf8 uses just the
 * length and copies the original bytes. utf8_of joins surrogate pairs and encodes through
 * append_utf8.
 */
#include "plugin_framework/core/vst3/strings.h"

#include <cstdint>

namespace plugin_framework::vst3 {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
  char32_t code;
  std::size_t length;  // bytes taken; at least 1
};

// The character at the start of `text` (not empty). A byte that does not
// begin a valid sequence (stray continuation, overlong form, surrogate, value
// above U+10FFFF, cut-off sequence) decodes as U+FFFD and takes one byte.
Decoded decode(std::string_view text) {
  // char may be signed, so bytes are widened as unsigned before the comparisons and masks.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  // The smallest code that needs the chosen length; a lower result is an overlong form.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {REPLACEMENT, 1};
  }
  if (text.size() < length) return {REPLACEMENT, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {REPLACEMENT, 1};
    // Each continuation byte adds six bits: E2 80 94 goes 0x2, 0x80, 0x2014.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // C0 AF gives 0x2F, below its least of 0x80, so it is rejected here.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {REPLACEMENT, 1};
  return {code, length};
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void copy_utf16(std::string_view text, std::span<char16_t> field) {
  if (field.empty()) return;
  const std::size_t room = field.size() - 1;
  std::size_t used = 0;
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.code < 0x10000) {
      if (used + 1 > room) break;
      field[used++] = static_cast<char16_t>(d.code);
    } else {
      if (used + 2 > room) break;
      // U+1F3B9 leaves 0xF3B9, whose upper and lower ten bits give the pair D83C DFB9.
      const char32_t v = d.code - 0x10000;
      field[used++] = static_cast<char16_t>(0xD800 + (v >> 10));
      field[used++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    text.remove_prefix(d.length);
  }
  field[used] = u'\0';
}

void copy_utf8(std::string_view text, std::span<char> field) {
  if (field.empty()) return;
  const std::size_t room = field.size() - 1;
  std::size_t used = 0;
  while (used < text.size()) {
    // An invalid byte counts as length 1 and is copied unchanged, not replaced as in copy_utf16.
    const std::size_t length = decode(text.substr(used)).length;
    if (used + length > room) break;
    used += length;
  }
  text.copy(field.data(), used);
  field[used] = '\0';
}

std::string utf8_of(const char16_t* text, std::size_t max_units) {
  std::string out;
  if (text == nullptr) return out;
  for (std::size_t i = 0; i < max_units && text[i] != u'\0'; ++i) {
    const char16_t unit = text[i];
    // The limit is checked before the next unit is read, so a pair cut by max_units yields U+FFFD
    // for its first half.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < max_units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // The low half is already used; without this step it would be read again as unpaired.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace plugin_framework::vst3
