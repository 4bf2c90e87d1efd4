/*
 * Checks the text made for N and Exact, through to_string and through fmt::format, since each type
 * has its own write and its own formatter. The tables pair a value with its text, while separate
 * tests cover NaN, the infinities, the ends of the double range and ignored format options.
 */
#include "base/io/number_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

// 0.0005 scales to 0.5, which rounds away from zero to 1 and gives 0.001; -0.0004 rounds to a
// negative zero, which must lose its sign.
TEST(NumberForm, WritesThreeDecimalsWithoutExponentOrTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12.5"},      {3.0, "3"},         {1.0, "1"},         {0.1234, "0.123"},
      {1.0 / 3.0, "0.333"}, {2.0 / 3.0, "0.667"}, {-2.5, "-2.5"},   {0.0005, "0.001"},
      {-0.0005, "-0.001"}, {-0.0004, "0"},     {0.0, "0"},         {-0.0, "0"},
      {12.3456, "12.346"}, {133.3333333, "133.333"}, {1e21, "1000000000000000000000"},
      {-3002.0, "-3002"},  {0.1 + 0.2, "0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(N{c.value}), c.text) << c.value;
    EXPECT_EQ(fmt::format("<{}>", N{c.value}), fmt::format("<{}>", c.text));
  }
}

TEST(NumberForm, NonFiniteValuesAndHugeOnesKeepTheirMeaning) {
  EXPECT_EQ(to_string(N{std::nan("")}), "NaN");
  EXPECT_EQ(to_string(N{std::numeric_limits<double>::infinity()}), "inf");
  EXPECT_EQ(to_string(N{-std::numeric_limits<double>::infinity()}), "-inf");
  // The product by 1000 overflows here; the value itself is written.
  const std::string max = to_string(N{std::numeric_limits<double>::max()});
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(max.substr(0, 6), "179769");
  // The minus sign adds one character to the 309 digits.
  EXPECT_EQ(to_string(N{-std::numeric_limits<double>::max()}).size(), 310u);
}

// Honoured options would give padding with five decimals, and an exponent.
TEST(NumberForm, FormatOptionsAreIgnored) {
  EXPECT_EQ(fmt::format("{:>10.5f}", N{0.1234}), "0.123");
  EXPECT_EQ(fmt::format("{:e}", N{1500.0}), "1500");
}

TEST(NumberForm, ExactKeepsEveryDigitWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, "0.30000000000000004"}, {2.0, "2"}, {-2.5, "-2.5"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {0.0, "0"}, {2549.7999999999997, "2549.7999999999997"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(Exact{c.value}), c.text) << c.value;
    EXPECT_EQ(fmt::format("<{}>", Exact{c.value}), fmt::format("<{}>", c.text));
  }
  EXPECT_EQ(to_string(Exact{std::nan("")}), "NaN");
  // The smallest subnormal still fits.
  const std::string tiny = to_string(Exact{-std::numeric_limits<double>::denorm_min()});
  // The shortest digits are 5e-324, so the text takes 327 characters: sign, "0.", 323 zeros and
  // the 5.
  EXPECT_EQ(tiny.substr(0, 4), "-0.0");
  EXPECT_EQ(tiny.back(), '5');
}

}  // namespace
}  // namespace base
