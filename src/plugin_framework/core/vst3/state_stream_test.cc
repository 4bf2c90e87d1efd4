#include "plugin_framework/core/vst3/state_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin_framework/core/vst3/test_host.h"

namespace plugin_framework::vst3 {
namespace {

TEST(Vst3StateStreamTest, DocumentEndsWhereItsOuterObjectCloses) {
  struct Case {
    std::string text;
    std::optional<std::size_t> end;
  } cases[] = {
      {R"({"a":1})", 7},
      {R"(  {"a":{"b":[1,2]}}TRAILING)", 19},
      {R"({"s":"}]{\"}"} more)", 14},  // brackets and escaped quotes inside a string
      {R"({"s":"\\"})", 10},           // an escaped backslash ends before the quote
      {R"([1,{"x":2}])", 11},
      {R"({"open":[)", std::nullopt},
      {"42", std::nullopt},  // not a state; read to the end
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentEnd().feed(c.text), c.end) << c.text;

  // Fed in pieces, the offset is within the piece that closes it.
  DocumentEnd split;
  EXPECT_EQ(split.feed(R"({"s":"a\)"), std::nullopt);
  EXPECT_EQ(split.feed(R"("b"} tail)"), 4u);
}

TEST(Vst3StateStreamTest, ReadsTheDocumentAndLeavesWhatFollows) {
  const std::string document = R"({"fields":{},"params":{"gain":{"f32":0.5}},"version":"0.1.2"})";
  std::string bytes = document;
  bytes += "List\x01\x02 more chunks";
  test::MemoryStream stream(bytes);
  stream.set_piece(7);  // a host that delivers a few bytes per call
  const auto read = read_state(stream);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, document);
}

TEST(Vst3StateStreamTest, ReadsToTheEndWhenTheDocumentDoesNotClose) {
  test::MemoryStream stream(R"({"open":)");
  EXPECT_EQ(read_state(stream).value(), R"({"open":)");
  test::MemoryStream empty;
  EXPECT_EQ(read_state(empty).value(), "");
}

TEST(Vst3StateStreamTest, FailingOrEndlessStreamsAreRefused) {
  test::MemoryStream failing("{}");
  failing.set_failing(true);
  EXPECT_EQ(read_state(failing).error(), StateStreamError::read_failed);

  test::MemoryStream endless("[" + std::string(MAX_STATE_BYTES, ' '));
  EXPECT_EQ(read_state(endless).error(), StateStreamError::too_large);
}

TEST(Vst3StateStreamTest, WritesEveryByteThroughShortWrites) {
  const std::string document(100000, 'x');
  test::MemoryStream stream;
  stream.set_piece(4096);
  ASSERT_TRUE(write_state(stream, document));
  EXPECT_EQ(stream.data(), document);

  test::MemoryStream refusing;
  refusing.set_failing(true);
  EXPECT_FALSE(write_state(refusing, document));
}

}  // namespace
}  // namespace plugin_framework::vst3
