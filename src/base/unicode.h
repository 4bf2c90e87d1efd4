// Unicode text helpers on UTF-8: lossy decoding, white space and full case
// mapping (the tables are generated from the Unicode Character Database by
// tools/unicode_case.py). Language-specific case rules (Turkish, Lithuanian)
// are not applied; the context rule for a final capital sigma is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::unicode {

// The code point that starts at byte `at` of `utf8`, advancing `at` past it.
// A maximal ill-formed subsequence gives U+FFFD and is skipped whole.
// `at` must be below utf8.size().
char32_t next(std::string_view utf8, std::size_t& at) noexcept;

// Whether `bytes` are well-formed UTF-8 throughout.
bool valid(std::string_view bytes) noexcept;

// Appends the UTF-8 form of `c` (a surrogate or a value beyond U+10FFFF
// gives U+FFFD).
void append(std::string& out, char32_t c);

// `bytes` as valid UTF-8: every ill-formed subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The number of code points (an ill-formed subsequence counts as one).
std::size_t length(std::string_view utf8) noexcept;

// Whether `c` has the White_Space property.
bool is_white_space(char32_t c) noexcept;

// Whether `c` is a control character: U+0000 to U+001F or U+007F to U+009F.
bool is_control(char32_t c) noexcept;

// The first control character of `utf8`, if any.
std::optional<char32_t> first_control(std::string_view utf8) noexcept;

// `utf8` without white space at both ends / at its end.
std::string_view trim(std::string_view utf8) noexcept;
std::string_view trim_end(std::string_view utf8) noexcept;

// The pieces of `utf8` between runs of white space, none of them empty.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// Full lower-case and upper-case mappings of the whole text (ß becomes SS,
// İ becomes i and a combining dot); ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

}  // namespace base::unicode
