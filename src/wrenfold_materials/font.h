// The kit's dot-matrix font, for texts shown as lit dots: five columns, a
// cell of seven rows and two rows of descenders.
#pragma once

#include <array>
#include <cstdint>

namespace wrenfold_materials::font {

// The rows of a glyph from the top; in each, bit 4 (0x10) is the leftmost of
// the five dot columns and bit 0 the rightmost. Rows 0 to 6 are the cell
// (lowercase letters start at row 2); rows 7 and 8 hold descenders.
using Glyph = std::array<std::uint8_t, 9>;

// The printable ASCII characters, U+0020 to U+007E (code minus 0x20), as
// their seven cell rows; g, j, p, q and y are drawn from DESCENDERS instead.
extern const std::array<std::array<std::uint8_t, 7>, 95> MAIN;

// g, j, p, q and y with their descenders.
extern const std::array<Glyph, 5> DESCENDERS;

// The middle dot (U+00B7), the bullet (U+2022) and the horizontal ellipsis
// (U+2026).
extern const std::array<std::array<std::uint8_t, 7>, 3> EXTRA;

// The glyph of any character: accented Latin letters, curly quotes and
// dashes fold to their plain forms; characters the font lacks show as a
// question mark.
Glyph glyph(char32_t c);

}  // namespace wrenfold_materials::font
