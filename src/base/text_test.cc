/*
 * Pins down the edge cases of trim and parse_decimal: blank and empty input, signs, leading zeros,
 * stray characters and the limit of the number type.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace base {
namespace {

TEST(Text, TrimRemovesSurroundingWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b \n"), "a b");
  EXPECT_EQ(trim("\t\r\v\f x"), "x");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Text, ParseDecimalTakesOnlyAWholeUnsignedNumber) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value, and one more gives none instead of wrapping to 0.
  // "++1" fails because one plus is dropped and a digit must follow.
  const Case cases[] = {
      {"0", 0u},         {"42", 42u},          {"+7", 7u},          {"007", 7u},
      {"4294967295", 4294967295u},             {"4294967296", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"-1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1a", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal<std::uint32_t>(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace base
