/*
 * Runs decoding, white space, control characters and case mapping on short inputs with known
 * results. Many inputs sit on a boundary: sequences cut short or just out of range, look-alikes of
 * white space, and mappings that change the number of characters.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace base::unicode {
namespace {

TEST(Unicode, IllFormedBytesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // Some literals are split because a hex escape takes in all hex digits that follow: "\xFF"
  // directly followed by "b" would be read as one longer escape.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "été"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},                   // a byte that never starts a sequence
      {"\xE2\x82", "\uFFFD"},  // a sequence cut short: one replacement
      {"\xE2\x82"
       "A",
       "\uFFFD"
       "A"},                                             // the byte that breaks it starts the next
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // an overlong form: two lone bytes
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x8E\xB9", "\U0001F3B9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy(c.bytes), c.text) << c.text;
    // No input contains a genuine U+FFFD, so lossy leaves the bytes unchanged exactly when they
    // are well-formed.
    EXPECT_EQ(valid(c.bytes), c.bytes == c.text) << c.text;
  }
  // Seven bytes make four code points: é, t, é and one replacement for the unfinished sequence.
  EXPECT_EQ(length("\xC3\xA9t\xC3\xA9\xE2\x82"), 4u);
}

TEST(Unicode, WhiteSpaceIsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\u00A0name\u3000\u2029"), "name");
  EXPECT_EQ(trim_end(" a b\u2003 "), " a b");
  EXPECT_EQ(trim("\u200B"), "\u200B") << "a zero-width space is not white space";
  EXPECT_EQ(trim(" \u0085 "), "");
  EXPECT_EQ(split_white_space("  WIND\u00A0noise\tx "),
            (std::vector<std::string_view>{"WIND", "noise", "x"}));
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(Unicode, ControlCharactersAreC0DeleteAndC1) {
  // The length is given because a plain literal would end at the zero byte. The result must be
  // U+0000 itself, distinct from finding nothing.
  EXPECT_EQ(first_control(std::string_view("a\0b", 3)), U'\0');
  EXPECT_EQ(first_control("/tmp/x\x1B[1m\n"), U'\x1B');
  EXPECT_EQ(first_control("caf\u00E9\u0085"), U'\u0085');
  EXPECT_EQ(first_control("a\x7F"), U'\x7F');
  // The encoding of U+2028 contains the byte 0x80, which is a control character as a code point;
  // it must not be reported, since the test is on decoded characters.
  EXPECT_EQ(first_control("/tmp/caf\u00E9 \u00A0\u2028"), std::nullopt);
  EXPECT_EQ(first_control("\xC2"), std::nullopt) << "an ill-formed byte is no control character";
}

TEST(Unicode, FullCaseMapping) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  // The cases cover mappings that grow (ß, ﬀ and, in lower case, İ), a title-case letter that
  // changes both ways, a four-byte character and characters without case.
  const Case cases[] = {
      {"Bass", "bass", "BASS"},
      {"Straße", "straße", "STRASSE"},
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
      {"ﬀ", "ﬀ", "FF"},
      {"ǅ", "ǆ", "Ǆ"},
      {"conın$", "conın$", "CONIN$"},  // dotless i upper-cases to I
      {"\U00010400", "\U00010428", "\U00010400"},
      {"1²3 ¹", "1²3 ¹", "1²3 ¹"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
  }
}

TEST(Unicode, CapitalSigmaEndingAWordTakesTheFinalForm) {
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
  // The space is neither cased nor ignorable, so it stops the search and each word gets its own
  // final sigma.
  EXPECT_EQ(to_lower("ΟΔΟΣ ΑΣ"), "οδος ας");
  EXPECT_EQ(to_lower("ΣΑ"), "σα") << "no cased letter before it";
  EXPECT_EQ(to_lower("Σ"), "σ");
  EXPECT_EQ(to_lower("ΑΣ'Α"), "ασ'α") << "the apostrophe is skipped: a letter follows";
  // Looking back, the apostrophe is skipped and Α is found; looking ahead, there is no cased
  // letter, so the sigma is final.
  EXPECT_EQ(to_lower("Α'Σ."), "α'ς.");
}

}  // namespace
}  // namespace base::unicode
