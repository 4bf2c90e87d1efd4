#include "plugin_framework/core/vst3/strings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace plugin_framework::vst3 {
namespace {

TEST(Vst3StringsTest, Utf16FieldsHoldWholeCharactersAndAZero) {
  struct Case {
    const char* text;
    std::size_t field;
    std::u16string want;
  } cases[] = {
      {"Brackmoor", 16, u"Brackmoor"},
      {"12\xC2\xA2", 8, u"12\u00A2"},                     // two-byte sequence
      {"\xE2\x80\x94", 8, u"\u2014"},                     // three bytes
      {"a\xF0\x9F\x8E\xB9", 8, u"a\U0001F3B9"},           // surrogate pair
      {"a\xF0\x9F\x8E\xB9", 3, u"a"},                     // a pair that does not fit is left out whole
      {"abcdef", 4, u"abc"},                              // cut, zero kept
      {"a\xFFz", 8, u"a\uFFFDz"},                         // invalid byte
      {"\xC0\xAF", 8, u"\uFFFD\uFFFD"},                   // overlong form
      {"\xED\xA0\x80", 8, u"\uFFFD\uFFFD\uFFFD"},         // encoded surrogate
      {"\xE2\x80", 8, u"\uFFFD\uFFFD"},                   // cut-off sequence
      {"", 4, u""},
  };
  for (const Case& c : cases) {
    std::array<char16_t, 16> field;
    field.fill(u'#');
    copy_utf16(c.text, std::span(field).first(c.field));
    EXPECT_EQ(std::u16string(field.data()), c.want) << c.text;
  }
}

TEST(Vst3StringsTest, EightBitFieldsAreCutBeforeASequence) {
  struct Case {
    const char* text;
    std::size_t field;
    const char* want;
  } cases[] = {
      {"Quellmark", 64, "Quellmark"},
      {"Instrument|Synth", 8, "Instrum"},
      {"ab\xC2\xA2", 4, "ab"},  // the cent sign needs two bytes; one is left
      {"ab\xC2\xA2", 5, "ab\xC2\xA2"},
  };
  for (const Case& c : cases) {
    std::array<char, 64> field;
    field.fill('#');
    copy_utf8(c.text, std::span(field).first(c.field));
    EXPECT_STREQ(field.data(), c.want) << c.text;
  }
}

TEST(Vst3StringsTest, HostTextsReadAsUtf8) {
  EXPECT_EQ(utf8_of(u"0.25 octaves", MAX_HOST_TEXT_UNITS), "0.25 octaves");
  EXPECT_EQ(utf8_of(u"12\u00A2", MAX_HOST_TEXT_UNITS), "12\xC2\xA2");
  EXPECT_EQ(utf8_of(u"\U0001F3B9!", MAX_HOST_TEXT_UNITS), "\xF0\x9F\x8E\xB9!");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(utf8_of(lone, MAX_HOST_TEXT_UNITS), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // A text without its zero is read no further than the limit.
  const char16_t unterminated[] = {u'x', u'y', u'z'};
  EXPECT_EQ(utf8_of(unterminated, 2), "xy");
  EXPECT_EQ(utf8_of(nullptr, 8), "");
}

}  // namespace
}  // namespace plugin_framework::vst3
