/*
 * Checks the argument readers against parsed JSON, mostly through tables of cases. Each table
 * mixes inputs that read with inputs that fail, and compares failures as whole errors, code and
 * message together. Missing, null and non-object inputs recur because the readers must treat them
 * alike.
 */
#include "zl58_plugin/core/agent/args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zl58_plugin::agent {
namespace {

using nlohmann::ordered_json;

TEST(Arg, GivesTheMemberUnlessItIsMissingOrNull) {
  const ordered_json arguments = ordered_json::parse(R"({"ids":["a"],"none":null,"zero":0})");
  EXPECT_EQ(arg(arguments, "ids"), ordered_json::parse(R"(["a"])"));
  // Zero is a given value: only null and absence count as not given.
  EXPECT_EQ(arg(arguments, "zero"), ordered_json(0));
  EXPECT_EQ(arg(arguments, "none"), std::nullopt);
  EXPECT_EQ(arg(arguments, "gone"), std::nullopt);
  EXPECT_EQ(arg(ordered_json::array(), "ids"), std::nullopt);
}

TEST(TextArg, GivesTheTextAsSentOrSaysWhatIsWrong) {
  struct Case {
    const char* arguments;
    std::string text;   // when it reads
    std::string error;  // else
  };
  const Case cases[] = {
      {R"({"name":"  Leap "})", "  Leap ", ""},
      {R"({"name":""})", "", ""},
      {R"({"name":"caf\u00e9"})", "caf\xc3\xa9", ""},
      {R"({})", "", "`name` is required"},
      {R"({"name":null})", "", "`name` is required"},
      {R"({"Name":"x"})", "", "`name` is required"},
      {R"([])", "", "`name` is required"},
      {R"({"name":3})", "", "`name` must be a string"},
      {R"({"name":true})", "", "`name` must be a string"},
      {R"({"name":["x"]})", "", "`name` must be a string"},
      {R"({"name":{"text":"x"}})", "", "`name` must be a string"},
  };
  for (const Case& c : cases) {
    const auto read = text_arg(ordered_json::parse(c.arguments), "name");
    // An empty `error` marks success; `text` cannot serve as the mark, because an empty text is
    // itself a valid result.
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.arguments;
      EXPECT_EQ(*read, c.text) << c.arguments;
    } else {
      ASSERT_FALSE(read.has_value()) << c.arguments;
      EXPECT_EQ(read.error(), ApiError::params(c.error)) << c.arguments;
      EXPECT_EQ(read.error().data(), nullptr);
    }
  }
}

TEST(FlagArg, GivesTheBooleanOrTheDefaultWhenNotGiven) {
  struct Case {
    const char* arguments;
    bool fallback;
    bool value;  // when it reads
    bool fails;
  };
  // Where the flag is given, the fallback is its opposite, so returning the fallback by mistake
  // would show. The numbers 1 and 0 and the text "true" are refused, and a fallback does not hide
  // the error.
  const Case cases[] = {
      {R"({"check":true})", false, true, false},
      {R"({"check":false})", true, false, false},
      {R"({})", false, false, false},
      {R"({})", true, true, false},
      {R"({"check":null})", true, true, false},
      {R"({"check":null})", false, false, false},
      {R"(null)", true, true, false},
      {R"({"check":"true"})", false, false, true},
      {R"({"check":1})", true, false, true},
      {R"({"check":0})", false, false, true},
      {R"({"check":[true]})", false, false, true},
  };
  for (const Case& c : cases) {
    const auto read = flag_arg(ordered_json::parse(c.arguments), "check", c.fallback);
    if (!c.fails) {
      ASSERT_TRUE(read.has_value()) << c.arguments;
      EXPECT_EQ(*read, c.value) << c.arguments;
    } else {
      ASSERT_FALSE(read.has_value()) << c.arguments;
      EXPECT_EQ(read.error(), ApiError::params("`check` must be true or false")) << c.arguments;
    }
  }
  // Left out, the fallback parameter is false.
  EXPECT_EQ(flag_arg(ordered_json::object(), "check"), false);
}

}  // namespace
}  // namespace zl58_plugin::agent
