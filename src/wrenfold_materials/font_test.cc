/*
 * Checks the dots that `glyph` returns. One test compares chosen characters with bitmaps written
 * out by hand, covering plain letters, folded accents and dashes, and the question mark fallback;
 * the other sweeps a range of code points for what must hold whatever the shape.
 */
#include "wrenfold_materials/font.h"

#include <gtest/gtest.h>

namespace wrenfold_materials::font {
namespace {

// Bitmaps shared by several cases pin down the folding: é, è and ê must give exactly the dots of
// e. A row byte reads as five dots, so 0x11 is 10001, the two outer ones.
TEST(Font, Glyphs) {
  const Glyph QUESTION{0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0, 0};
  const Glyph LOWER_E{0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0, 0};
  const Glyph LOWER_Y{0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E};
  const Glyph HYPHEN{0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0, 0};
  const struct {
    char32_t c;
    Glyph g;
  } cases[] = {
      {U'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0, 0}},
      {U'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
      {U'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
      {U'~', {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0, 0}},
      {U'e', LOWER_E},
      {U'é', LOWER_E},
      {U'è', LOWER_E},
      {U'ê', LOWER_E},
      {U'Ø', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0, 0}},
      {U'Ç', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0, 0}},
      {U'ý', LOWER_Y},
      {U'ÿ', LOWER_Y},
      {U'y', LOWER_Y},
      {U'Ý', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0, 0}},
      {U'-', HYPHEN},
      {U'\u2013', HYPHEN},  // en dash
      {U'\u2212', HYPHEN},  // minus sign
      {U'\u2018', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0, 0}},
      {U'\u201D', {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0, 0}},
      {U'?', QUESTION},
      {U'€', QUESTION},
      {U'ß', QUESTION},
      {U'Æ', QUESTION},
      {U'\t', QUESTION},
      {U'\u007F', QUESTION},
      {U'\u00A0', QUESTION},
      {U'\U0001F600', QUESTION},
      {U' ', {}},
      {U'\u2026', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0, 0}},
      {U'\u00B7', {0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00, 0x00, 0, 0}},
      {U'\u2022', {0x00, 0x00, 0x0E, 0x0E, 0x0E, 0x00, 0x00, 0, 0}},
  };
  // The cast makes a failure print the code point as a number.
  for (const auto& c : cases) EXPECT_EQ(glyph(c.c), c.g) << static_cast<std::uint32_t>(c.c);
}

TEST(Font, OnlyDescenderLettersReachBelowTheCellAndNoRowIsWiderThanFiveDots) {
  // The sweep runs to U+22FF, past the dashes, curly quotes and minus sign, so folded glyphs are
  // checked as well.
  for (char32_t c = 0; c < 0x2300; ++c) {
    const Glyph g = glyph(c);
    const bool descends = g[7] != 0 || g[8] != 0;
    const bool descender_letter = c == U'g' || c == U'j' || c == U'p' || c == U'q' || c == U'y' || c == U'ý' ||
                                  c == U'ÿ';
    EXPECT_EQ(descends, descender_letter) << static_cast<std::uint32_t>(c);
    // 0xE0 covers bits 5 to 7, left of the leftmost dot at bit 4.
    for (std::uint8_t row : g) EXPECT_EQ(row & 0xE0, 0) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace wrenfold_materials::font
