#include "base/io/toml_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/temp_dir.h"

namespace base::toml_file {
namespace {

TEST(TomlFile, WritesATableItReadsBackAndSaysWhereTextIsBroken) {
  const base::TempDir dir;
  const auto target = dir.path() / "a" / "settings.toml";
  const toml::table table{{"name", "Bass"}, {"values", toml::table{{"level", 1}}}};
  const auto written = write(target, table);
  ASSERT_TRUE(written.has_value()) << written.error();
  std::ifstream in(target, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().back(), '\n');
  EXPECT_EQ(parse(text.str()), table);

  // toml++ writes these keys bare; the writer refuses them.
  for (const char* key : {"Bob's", "a\tb"}) {
    const auto refused = write(dir.path() / "b.toml", toml::table{{"presets", toml::table{{key, 1}}}});
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_NE(refused.error().find("cannot be written"), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.toml"));

  const auto broken = parse("name = 'x'\nlevel = = 1\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("(line 2, column "), std::string::npos) << broken.error();
}

// toml++ 3.3.0 reaches undefined behaviour on a non-ASCII byte or a control
// character where a key or white space belongs; such bytes are fine inside
// strings and comments, and refused everywhere else before the parser runs.
TEST(TomlFile, NonAsciiAndControlBytesAreReadOnlyInsideStringsAndComments) {
  const char* const accepted[] = {
      "a = \"k\xC3\xA9\"\n",
      "a = 'k\xC3\xA9'\n",
      "a = \"\"\"\nk\xC3\xA9\n\xE2\x80\xA8\"\"\"\n",
      "a = '''\nk\xC3\xA9\n'''\n",
      "\"k\xC3\xA9\" = 1\n",
      "t.'k\xC3\xA9' = 1\n",
      "a = 1 # k\xC3\xA9\n",
      "# \xC2\xA0\nb = [\"\\\"\xC3\xA9\", 'x'] # \xE3\x80\x80\n",
      "a = \"\"\"x\"\"\"\"\" # \xC3\xA9\n",  // two quotes of the content before the closing three
      "a = '''x'''''\nb = 1\n",
      "a = \"\"\"x\\\n  y\xC3\xA9\"\"\"\n",  // a line-ending backslash
      "a = \"\\\\\xC3\xA9\"\n",                 // an escaped backslash
      ("\xEF\xBB\xBF" "a = 1\n"),           // a byte-order mark
      "a = 1\r\nb = \"\t\"\r\n",
      "[presets.\"Caf\xC3\xA9\"]\nx.\"\xC3\xA9\" = [\n  \"\xC3\xA9\", { \"\xC3\xA9\" = 1, y.'\xC3\xA9' = 2 }]\n",
      "[[l.\"\xC3\xA9\"]]\n",
  };
  for (const char* text : accepted) {
    EXPECT_EQ(stray_byte(text), std::nullopt) << text;
    const auto parsed = parse(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  }

  const struct {
    std::string_view text;
    std::uint32_t line, column;
    const char* says;
  } refused[] = {
      {"k\xC3\xA9 = 1\n", 1, 2, "non-ASCII"},
      {"a = 1\nb = 2 \xC2\xA0\n", 2, 7, "non-ASCII"},
      {"[\x1B]\n", 1, 2, "U+001B"},
      {"a = 1\x7F\n", 1, 6, "U+007F"},
      {"a = \"\xC3\xA9\" \xC3\xA9\n", 1, 9, "non-ASCII"},             // after a string on its line
      {"a = \"\"\"x\"\"\"\"\"\xC3\xA9\n", 1, 14, "non-ASCII"},        // after a multi-line string's closing quotes
      {"a = 'x' # c\nb\xC3\xA9 = 1\n", 2, 2, "non-ASCII"},             // a comment ends at its line
      {"a = \"x\nb\xC3\xA9 = 1\n", 2, 2, "non-ASCII"},                 // so does an unclosed basic string
      {"a = \"\\\"\" \x01\n", 1, 10, "U+0001"},                        // an escaped quote ends no string
      {std::string_view("\0", 1), 1, 1, "U+0000"},
      {"b =0'k\xC3\xA9'\n", 1, 7, "non-ASCII"},   // a quote inside a bare value opens no string
      {"a = \"x\"\"\xC3\xA9\"\n", 1, 9, "non-ASCII"},  // nor does one right after a string
      {"a = 1.\"\xC3\xA9\"\n", 1, 8, "non-ASCII"},     // or after a dot in a value
      {"a = [1.\"\xC3\xA9\"]\n", 1, 9, "non-ASCII"},
      // toml++ checks what follows a backslash and white space for more
      // white space, with the same fault.
      {"a = \"\"\"x\\\n  \xC3\xA9\"\"\"\n", 2, 3, "backslash"},
      {"a = \"\"\"x\\ \xC3\xA9\"\"\"\n", 1, 11, "backslash"},
      {"a = \"x\\\xC3\xA9\"\n", 1, 8, "backslash"},
  };
  for (const auto& c : refused) {
    const auto stray = stray_byte(c.text);
    ASSERT_TRUE(stray.has_value()) << c.text;
    EXPECT_EQ(stray->line, c.line) << c.text;
    EXPECT_EQ(stray->column, c.column) << c.text;
    EXPECT_NE(stray->description.find(c.says), std::string::npos) << stray->description;
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), fmt::format("{} (line {}, column {})", stray->description, c.line, c.column));
  }
}

// toml++ 3.3.0 reaches undefined behaviour measuring an array that holds a
// float of magnitude below 1 (the sanitizer tree runs this suite), so the
// writer formats every number itself; each reads back as the same double.
TEST(TomlFile, NumbersOfEveryMagnitudeAreWrittenByTheWriterAndReadBack) {
  const double magnitudes[] = {1e-300, 0.05, 0.1, 1e300, 0.0, 2.0, 1.5e-7, 123456.75};
  toml::array curve, integers;
  toml::table values;
  for (const double m : magnitudes) {
    for (const double v : {m, -m}) {
      curve.push_back(v);
      values.insert_or_assign(fmt::format("v{}", values.size()), v);
    }
  }
  integers.push_back(std::numeric_limits<std::int64_t>::min());
  integers.push_back(std::numeric_limits<std::int64_t>::max());
  integers.push_back(0);
  // Arrays of tables and inline tables are measured through the same code.
  toml::array presets;
  presets.push_back(toml::table{{"drive_curve", curve}, {"level", -0.05}});
  toml::table table{{"curve", curve},           {"values", values},
                    {"integers", integers},     {"nested", toml::array{curve, toml::array{0.1}}},
                    {"preset", presets},        {"inline", toml::array{toml::table{{"x", -0.1}}}},
                    {"words", toml::array{"\x7F" "0\x7F", "\"\x7F\x7F" "1"}}};
  const auto written = text(table);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto again = parse(*written);
  ASSERT_TRUE(again.has_value()) << again.error() << "\n" << *written;
  EXPECT_EQ(*again, table) << *written;
  EXPECT_NE(written->find("-0.05"), std::string::npos) << *written;
  EXPECT_NE(written->find("1e-300"), std::string::npos) << *written;
  EXPECT_NE(written->find("2.0"), std::string::npos) << *written;

  const struct {
    double value;
    const char* text;
  } texts[] = {{0.05, "0.05"},       {-0.1, "-0.1"},         {1e300, "1e+300"}, {-1e-300, "-1e-300"},
               {2.0, "2.0"},         {-0.0, "-0.0"},         {std::nan(""), "nan"},
               {-HUGE_VAL, "-inf"},  {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& t : texts) {
    EXPECT_EQ(number_text(t.value), t.text);
    EXPECT_EQ(value_text(toml::value<double>(t.value)), t.text);
  }
  EXPECT_EQ(value_text(toml::value<std::string>("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(value_text(toml::array{0.05, 1}), "[ 0.05, 1 ]");
}

}  // namespace
}  // namespace base::toml_file
