/*
 * Decodes, checks, trims, splits and case-maps UTF-8 one code point at a time. decode_one holds
 * the rules for well-formed input; next turns its failures into U+FFFD, while valid calls it
 * directly and so can tell a failure from a genuine U+FFFD in the text. The scanning functions
 * share one pattern: a byte index that next moves forward until it reaches the end. Case mapping
 * looks code points up in the tables by binary search and writes the results back through append.
 */
#include "base/unicode.h"

#include <algorithm>
#include <optional>
#include <span>

#include "base/unicode_data.h"

namespace base::unicode {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The ranges must be sorted and must not overlap. The search finds the first range starting after
// c, so only the one before it can contain c; if there is none before it, c lies below them all.
bool in(std::span<const data::Range> ranges, char32_t c) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const data::Range& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// Appends the mapping of `c` from `table`, or `c` itself when it has none.
void append_mapped(std::string& out, std::span<const data::CaseMapping> table, char32_t c) {
  // The binary search relies on the table being sorted by `from`.
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const data::CaseMapping& m, char32_t value) { return m.from < value; });
  if (it == table.end() || it->from != c) {
    append(out, c);
    return;
  }
  // One character may map to several; zero entries are unused places and are skipped.
  for (char32_t to : it->to) {
    if (to != 0) append(out, to);
  }
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // Each decoded code point takes at least one byte, so the byte count is room enough.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) out.push_back(next(utf8, at));
  return out;
}

// Whether the first code point of `chars` that is not case-ignorable is cased.
template <class It>
bool cased_after_ignorable(It begin, It end) {
  // The ignorable test comes first, so a character in both tables is skipped, not taken as cased.
  const auto it = std::find_if(begin, end, [](char32_t c) { return !in(data::CASE_IGNORABLE, c); });
  return it != end && in(data::CASED, *it);
}

// The code point at byte `at`, advancing `at` past it; none for a maximal
// ill-formed subsequence, which is skipped whole.
std::optional<char32_t> decode_one(std::string_view utf8, std::size_t& at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  // The index moves past the first byte whatever follows, which is what ends the callers' loops on
  // ill-formed input. Nothing checks the bound here: `at` must be below the size.
  const unsigned char b0 = byte(at++);
  if (b0 < 0x80) return b0;
  int need = 0;
  char32_t c = 0;
  // These bounds apply to the second byte, the only one whose range depends on the first; the loop
  // widens them again after it.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return std::nullopt;
  }
  for (; need > 0; --need) {
    if (at >= utf8.size()) return std::nullopt;
    const unsigned char b = byte(at);
    // For E2 82 41 the 82 is taken, then 41 is out of range: the result is none with `at` on 41,
    // which the next call reads as "A".
    if (b < lo || b > hi) return std::nullopt;  // the byte starts what follows
    // Each following byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives U+00E9.
    c = (c << 6) | (b & 0x3Fu);
    ++at;
    lo = 0x80;
    hi = 0xBF;
  }
  return c;
}

}  // namespace

char32_t next(std::string_view utf8, std::size_t& at) noexcept { return decode_one(utf8, at).value_or(REPLACEMENT); }

bool valid(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    if (!decode_one(bytes, at)) return false;
  }
  return true;
}

void append(std::string& out, char32_t c) {
  // This keeps the output well-formed for whatever value a caller passes.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: a lone bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) append(out, next(bytes, at));
  return out;
}

std::size_t length(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (std::size_t at = 0; at < utf8.size(); ++count) next(utf8, at);
  return count;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::optional<char32_t> first_control(std::string_view utf8) noexcept {
  for (std::size_t at = 0; at < utf8.size();) {
    if (const char32_t c = next(utf8, at); is_control(c)) return c;
  }
  return std::nullopt;
}

std::string_view trim_end(std::string_view utf8) noexcept {
  std::size_t end = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    // next has already moved `at` past the character, so end lies just behind the last one that is
    // not white space. It stays 0 when there is none, which gives an empty view.
    if (!is_white_space(next(utf8, at))) end = at;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) noexcept {
  std::size_t at = 0;
  while (at < utf8.size()) {
    // A trial index is used so that `at` stays in front of the first character to keep.
    std::size_t after = at;
    if (!is_white_space(next(utf8, after))) break;
    at = after;
  }
  return trim_end(utf8.substr(at));
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t here = at;
    if (is_white_space(next(utf8, at))) {
      // Leading or repeated white space leaves here equal to start, so no empty piece is added.
      // For " a  b" this adds "a", and "b" is added after the loop.
      if (here > start) pieces.push_back(utf8.substr(start, here - start));
      start = at;
    }
  }
  if (utf8.size() > start) pieces.push_back(utf8.substr(start));
  return pieces;
}

std::string to_lower(std::string_view utf8) {
  // The text is decoded whole because the sigma rule looks both backwards and forwards from a
  // character.
  const std::u32string chars = decode(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Sigma is handled before the table, which knows no context. The reverse iterator advanced by
    // size - i stands on chars[i - 1]: with four characters and i = 3 it skips one and starts at
    // index 2. For i = 0 it equals rend, so nothing cased is found.
    if (chars[i] == 0x03A3) {
      // A capital sigma that ends a word (a cased letter before it, none
      // after it, case-ignorable marks skipped) becomes the final form.
      const bool final =
          cased_after_ignorable(chars.rbegin() + static_cast<std::ptrdiff_t>(chars.size() - i),
                                chars.rend()) &&
          !cased_after_ignorable(chars.begin() + static_cast<std::ptrdiff_t>(i + 1), chars.end());
      append(out, final ? 0x03C2 : 0x03C3);
      continue;
    }
    append_mapped(out, data::LOWER, chars[i]);
  }
  return out;
}

std::string to_upper(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // No upper-case mapping here depends on its neighbours, so one forward pass is enough.
  for (std::size_t at = 0; at < utf8.size();) append_mapped(out, data::UPPER, next(utf8, at));
  return out;
}

}  // namespace base::unicode
