// Texts between our UTF-8 strings and the fixed-size fields of the VST3
// structures: UTF-16 fields (String128 and the wide class info) and 8-bit
// fields (factory and class info). Every field a host reads ends with a zero;
// a text too long for its field is cut at a whole character.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace plugin_framework::vst3 {

// Writes `text` (UTF-8) into `field` as UTF-16 with a closing zero. A byte
// that does not begin a valid UTF-8 sequence becomes U+FFFD. An empty field
// is left alone.
void copy_utf16(std::string_view text, std::span<char16_t> field);

// Writes `text` into `field` with a closing zero, cut before a UTF-8
// sequence that would not fit whole. An empty field is left alone.
void copy_utf8(std::string_view text, std::span<char> field);

// A zero-terminated UTF-16 text from a host, read up to `max_units` units, as
// UTF-8; an unpaired surrogate becomes U+FFFD. A null text reads as empty.
std::string utf8_of(const char16_t* text, std::size_t max_units);

// UTF-16 fields hold at most this many units before their zero.
inline constexpr std::size_t MAX_HOST_TEXT_UNITS = 4096;

}  // namespace plugin_framework::vst3
