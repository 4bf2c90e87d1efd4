/*
 * Checks the SVG text layer: number formatting, XML escaping, the shared gradient definitions and
 * the builder that appends formatted text. The expected strings are exact, so a change in
 * rounding, quoting or spacing fails here.
 */
#include "zl58_panel/core/svg.h"

#include <gtest/gtest.h>

namespace zl58_panel::svg {
namespace {

TEST(SvgN, NumberFormExamples) {
  // Ties round away from zero (0.0005 gives 0.001), trailing zeros are dropped, and -0.0004 must
  // lose its sign instead of printing as -0.
  const struct {
    double value;
    const char* text;
  } cases[] = {{12.5, "12.5"},      {3.0, "3"},       {0.1234, "0.123"}, {1.0 / 3, "0.333"},
               {2.0 / 3, "0.667"}, {-2.5, "-2.5"},   {0.0005, "0.001"}, {-0.0005, "-0.001"},
               {-0.0004, "0"},     {1.0, "1"}};
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", N{c.value}), c.text) << c.value;
}

TEST(SvgEscape, Table) {
  const struct {
    // Views rather than C strings, because the NUL case needs its explicit length of 5 to carry
    // the bytes after "nul".
    std::string_view in, out;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"R&D", "R&amp;D"},
      {"it's", "it&apos;s"},
      {"\"q\"", "&quot;q&quot;"},
      {"a>b", "a&gt;b"},
      {"tab\there\nline\rcr", "tab\there\nline\rcr"},
      {std::string_view("nul\0!", 5), "nul!"},
      {"form\ffeed\x01\x1f", "formfeed"},
      {"\xEF\xBF\xBF\xEF\xBF\xBEok", "ok"},     // U+FFFF and U+FFFE vanish
      {"caf\xC3\xA9 \x7F", "caf\xC3\xA9 \x7F"},  // é and DEL pass through
      {"bad\xFF", "bad\xEF\xBF\xBD"},            // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

TEST(SvgDefs, FiveGradientsInOneFixedText) {
  const std::string& d = defs();
  EXPECT_EQ(d.size(), 1010u);
  // Both calls must return the same object, so callers can share the reference.
  EXPECT_EQ(&d, &defs());
  EXPECT_TRUE(d.starts_with("<defs><radialGradient id='skirt' cx='0.5' cy='0.5' r='0.5' fx='0.32' fy='0.28'>"
                            "<stop offset='0' stop-color='#57534c'/><stop offset='0.5' stop-color='#141312'/>"));
  EXPECT_NE(d.find("<radialGradient id='gloss' ><stop offset='0' stop-color='#f4f0e2' stop-opacity='0.35'/>"),
            std::string::npos);
  EXPECT_TRUE(d.ends_with("<stop offset='1' stop-color='#5c2219'/></radialGradient></defs>"));
}

TEST(SvgBuilder, AppendsFormattedText) {
  Svg s;
  s.put("<rect x='{}' width='{}'/>", N{1.23456}, 4);
  s.put("<g/>");
  EXPECT_EQ(s.text(), "<rect x='1.235' width='4'/><g/>");
  EXPECT_EQ(std::move(s).take(), "<rect x='1.235' width='4'/><g/>");
}

}  // namespace
}  // namespace zl58_panel::svg
