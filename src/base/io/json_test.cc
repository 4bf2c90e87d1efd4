/*
 * Checks the JSON reader and the helpers that word its errors, mostly through tables of short
 * texts with the value or message each must give. Messages worded by the module are mostly
 * compared whole, the library's own mostly by a part. The tests share no state, so their order
 * does not matter.
 */
#include "base/io/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

namespace base::json {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(Json, ParseTakesOneValueWithWhiteSpaceAroundIt) {
  for (std::string_view text : {"12", " 12 ", "12\n", "\t{\"a\":[1,2]}\r\n"}) {
    EXPECT_TRUE(parse(text).has_value()) << '"' << text << '"';
  }
  struct Case {
    std::string_view text;
    std::string_view error;  // a part of the reader's text
  };
  // A vertical tab is not JSON white space, so "12\v" fails where "12\n" above passes.
  const Case cases[] = {
      {"12x", "parse error"},      {"12 3", "expected end of input"},      {"", "unexpected end of input"},
      {"bare", "invalid literal"}, {"{\"a\":", "unexpected end of input"}, {"12\v", "parse error"},
  };
  for (const Case& c : cases) {
    const auto value = parse(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_THAT(value.error(), HasSubstr(c.error)) << c.text;
    EXPECT_THAT(value.error(), Not(StartsWith("[json.exception"))) << "the library's tag is dropped";
  }
}

TEST(Json, WithoutInputDropsTheTextTheReaderQuotes) {
  struct Case {
    std::string_view text;
    std::string_view secret;
  };
  // A bad number, a raw line feed within a string, and two texts that imitate the reader's own "';
  // expected ..." ending. A control character follows each imitation, so the message does not end
  // with it and it must go with the rest of the quoted text.
  const Case cases[] = {{"1234567e", "1234567"},
                        {"{\"key\": \"hunter2\n\"}", "hunter2"},
                        {"[\"x'; expected ']'\u0001\"]", "x'"},
                        {"{\"x'; expected end of input\u0001\": 1}", "x'"}};
  for (const Case& c : cases) {
    const auto value = parse(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    // Without this, the check below could pass on a message that never held the text.
    ASSERT_THAT(value.error(), HasSubstr(c.secret)) << "the reader quotes it";
    const std::string quiet = without_input(value.error());
    EXPECT_THAT(quiet, Not(HasSubstr(c.secret))) << quiet;
    EXPECT_THAT(quiet, StartsWith("parse error at line ")) << quiet;
  }
  // The quoted text stood between these two parts, so this shows they are joined properly once it
  // is gone.
  const std::string expecting = without_input(parse("{\"a\" x").error());
  EXPECT_THAT(expecting, HasSubstr("invalid literal; expected ':'")) << expecting;
  EXPECT_THAT(without_input(parse("[1 2]").error()), HasSubstr("expected ']'")) << "no quoted text to drop";
  EXPECT_EQ(without_input("syntax error - unexpected end of input"), "syntax error - unexpected end of input");
  EXPECT_EQ(kind(nlohmann::json("x").type()), "string");
  EXPECT_EQ(kind(nlohmann::json(-1).type()), "integer");
  EXPECT_EQ(kind(nlohmann::json::object().type()), "map");
}

TEST(Json, ParseRefusesDeepNesting) {
  // The brackets balance, so no syntax error can take the place of the refusal in the message.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse(deep).error(), "recursion limit exceeded");
  const std::string fine = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parse(fine).has_value());
  EXPECT_FALSE(parse(fine, {.max_depth = 5}).has_value());
}

TEST(Json, UniqueKeysRefusesAKeyNamedTwiceInOneObject) {
  const Options unique{.unique_keys = true};
  EXPECT_EQ(parse(R"({"a":1,"b":2,"a":3})", unique).error(), "duplicate field `a`");
  EXPECT_EQ(parse(R"({"x":{"a":1,"a":2}})", unique).error(), "duplicate field `a`");
  // The same key in sibling objects, or in an object and the one inside it,
  // is no repeat.
  EXPECT_TRUE(parse(R"([{"a":1},{"a":2}])", unique).has_value());
  EXPECT_TRUE(parse(R"({"a":{"a":{"a":1}},"b":{"a":2}})", unique).has_value());
  // Without the option the last one wins, as in any JSON reader.
  EXPECT_EQ(parse(R"({"a":1,"a":3})").value()["a"], 3);
}

TEST(Json, ParseOrderedKeepsKeysAsWrittenWithTheSameChecks) {
  const auto value = parse_ordered(R"( {"z":1,"a":{"y":2,"b":3}} )");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  // The plain object sorts its keys, so here the same kind of text comes back in another order.
  EXPECT_EQ(parse(R"({"z":1,"a":2})")->dump(), R"({"a":2,"z":1})");
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_ordered(deep).error(), "recursion limit exceeded");
  EXPECT_EQ(parse_ordered(R"({"a":1,"a":3})", {.unique_keys = true}).error(), "duplicate field `a`");
  EXPECT_THAT(parse_ordered("hello").error(), HasSubstr("invalid literal"));
}

// The reader builds objects of many keys in time linear in their number
// (bench/agent_set_bench.cc); they read as the library's own objects do: a
// later value for a key replaces the earlier in its place.
TEST(Json, ObjectsOfManyKeysKeepTheirOrderAndALaterValueReplacesTheEarlier) {
  // b stands at index 0 and a at 1; the second b finds index 0, so 3 replaces 1 there and b stays
  // ahead of a. The inner y goes from 2 to 4 the same way.
  EXPECT_EQ(parse_ordered(R"({"b":1,"a":{"x":[1,{"y":2,"y":4}]},"b":3})")->dump(), R"({"b":3,"a":{"x":[1,{"y":4}]}})");
  EXPECT_EQ(parse(R"({"b":1,"a":2,"b":3})")->dump(), R"({"a":2,"b":3})");
  EXPECT_EQ(parse(R"({"a":1,"a":3})", {.unique_keys = true}).error(), "duplicate field `a`");
  // Five different objects name a here, each of them once, so nothing is refused.
  EXPECT_EQ(parse_ordered(R"({"a":{"a":1},"b":{"a":2},"c":[{"a":3},{"a":4}]})", {.unique_keys = true})->dump(),
            R"({"a":{"a":1},"b":{"a":2},"c":[{"a":3},{"a":4}]})");
  // A refusal does not hide a syntax error later in the text.
  EXPECT_THAT(parse_ordered(R"({"a":1,"a":2,)", {.unique_keys = true}).error(), HasSubstr("syntax error"));
  // Forty levels pass the limit of 32 first, yet the bad word after them is what gets reported.
  EXPECT_THAT(parse_ordered(std::string(40, '[') + "x").error(), HasSubstr("invalid literal"));

  std::string text = "{";
  // Keys run down from k19999 to k0 while values run up from 0, so an object that sorted its keys
  // could not give the order written. The first pair alone takes no comma.
  for (int i = 0; i < 20000; ++i) text += fmt::format(R"({}"k{}":{})", i == 0 ? "" : ",", 19999 - i, i);
  text += "}";
  const auto many = parse_ordered(text, {.unique_keys = true});
  ASSERT_TRUE(many.has_value()) << many.error();
  ASSERT_EQ(many->size(), 20000u);
  int i = 0;
  for (const auto& [key, value] : many->items()) {
    EXPECT_EQ(key, fmt::format("k{}", 19999 - i));
    EXPECT_EQ(value, i);
    // Stops after four entries; the comparison of the whole dump below covers the rest.
    if (++i > 3) break;
  }
  EXPECT_EQ(many->back(), 19999);
  // The text is written as a compact dump writes it, so the whole object
  // dumped in its order is the text itself (the library's own ordered
  // reader would take seconds over so many keys: it looks each one up from
  // the start).
  EXPECT_EQ(many->dump(), text);
}

TEST(Json, ReadUnsignedNamesTheTypeOrTheValueThatDoesNotFit) {
  struct Case {
    std::string_view text;
    base::expected<std::uint32_t, std::string> value;
  };
  // 4294967295 is 2^32 - 1, the largest u32, and the number after it is the first refused. An
  // integer that does not fit is a bad value; anything else, 1.0 included, is a bad type.
  const Case cases[] = {
      {"0", 0u},
      {"4294967295 ", 4294967295u},
      {"4294967296", tl::unexpected(std::string("invalid value: integer `4294967296`, expected u32"))},
      {"-1", tl::unexpected(std::string("invalid value: integer `-1`, expected u32"))},
      {"1.0", tl::unexpected(std::string("invalid type: floating point `1.0`, expected u32"))},
      {"\"7\"", tl::unexpected(std::string("invalid type: string \"7\", expected u32"))},
      {"true", tl::unexpected(std::string("invalid type: boolean `true`, expected u32"))},
      {"null", tl::unexpected(std::string("invalid type: null, expected u32"))},
      {"[1]", tl::unexpected(std::string("invalid type: sequence, expected u32"))},
  };
  for (const Case& c : cases) EXPECT_EQ(read_unsigned<std::uint32_t>(c.text), c.value) << c.text;
  EXPECT_EQ(read_unsigned<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_unsigned<std::uint64_t>("{}").error(), "invalid type: map, expected u64");
}

TEST(Json, ReadBoolAndString) {
  EXPECT_EQ(read_bool(" false "), false);
  EXPECT_EQ(read_bool("1").error(), "invalid type: integer `1`, expected a boolean");
  // The raw literal hands its backslashes to the reader, which decodes the escapes; on the right
  // the compiler does it.
  EXPECT_EQ(read_string(R"("a \"b\" \u00e9")"), "a \"b\" \u00e9");
  EXPECT_EQ(read_string("1.5").error(), "invalid type: floating point `1.5`, expected a string");
  EXPECT_FALSE(read_string("name").has_value()) << "a bare word is no JSON string";
}

TEST(Json, WidenShortestWritesTheFloatsShortestText) {
  // dump writes a double with the digits it needs, so extra digits from a plain widening would
  // show up here.
  const auto text = [](float f) { return nlohmann::json(widen_shortest(f)).dump(); };
  EXPECT_EQ(text(0.25151f), "0.25151");
  EXPECT_EQ(text(-5.82f), "-5.82");
  EXPECT_EQ(text(3.0f), "3.0");
  EXPECT_EQ(text(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(text(-std::numeric_limits<float>::infinity()), "null");
  // Ordinary values, a tiny one and one near the float's largest, about 3.4028e38, must each
  // survive the trip through text.
  for (float f : {0.1f, -11.3f, 1e-30f, 3.4e38f}) {
    EXPECT_EQ(static_cast<float>(parse(text(f))->get<double>()), f);
  }
}

TEST(Json, ToFloatGoesToInfinityBeyondTheFloatRange) {
  EXPECT_EQ(to_float(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(to_float(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(to_float(-18.7), -18.7f);
  // NaN equals nothing, itself included, so it cannot be tested with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(to_float(std::nan(""))));
}

}  // namespace
}  // namespace base::json
