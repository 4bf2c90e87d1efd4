#include "base/io/json_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace base::json_lines {
namespace {

using nlohmann::ordered_json;

// A source that hands out `bytes` at most `piece` bytes a read; with
// `fail_at`, the read that would start there fails with that errno. (A
// reader calls it through a const reference, so its position is mutable.)
struct Source {
  std::string bytes;
  std::size_t piece = 1 << 20;
  mutable std::size_t at = 0;
  std::size_t fail_at = std::string::npos;
  int fail_errno = EIO;
  mutable int interruptions = 0;  // reads that fail with EINTR first

  std::ptrdiff_t operator()(char* into, std::size_t size) const {
    if (interruptions > 0) {
      --interruptions;
      errno = EINTR;
      return -1;
    }
    if (at == fail_at) {
      errno = fail_errno;
      return -1;
    }
    std::size_t count = std::min({size, piece, bytes.size() - at});
    if (fail_at != std::string::npos && at < fail_at) count = std::min(count, fail_at - at);
    std::memcpy(into, bytes.data() + at, count);
    at += count;
    return static_cast<std::ptrdiff_t>(count);
  }
};

// Every outcome of reading the whole source: lines as themselves, the
// others as "<too long>", "<end>" and "<failed>".
std::vector<std::string> read_all(Source& source, std::size_t max_line) {
  LineReader reader(max_line);
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    const Status status = reader.next(source, line);
    switch (status) {
      case Status::line: out.push_back(line); break;
      case Status::too_long: out.push_back("<too long>"); break;
      case Status::end: out.push_back("<end>"); return out;
      case Status::failed: out.push_back("<failed>"); return out;
    }
    if (status != Status::line) {
      EXPECT_TRUE(line.empty());
    }
  }
}

TEST(JsonLines, LinesAreSplitAtLineFeedsWhateverThePieceSize) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {"<end>"}},
      {"\n", {"", "<end>"}},
      {"a\nbc\n", {"a", "bc", "<end>"}},
      {"a\r\n\n  \nlast", {"a\r", "", "  ", "last", "<end>"}},
      // Exactly the limit is a line; one byte more is dropped whole, and
      // the reader goes on with the next line.
      {"12345678\n123456789\nok\n", {"12345678", "<too long>", "ok", "<end>"}},
      {"123456789", {"<too long>", "<end>"}},
      {"12345678", {"12345678", "<end>"}},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
       {"<too long>", "<too long>", "<end>"}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1u, 3u, 8u, 9u, 1000u}) {
      Source source{c.input, piece};
      EXPECT_EQ(read_all(source, 8), c.lines) << '"' << c.input << "\" in pieces of " << piece;
    }
  }
}

TEST(JsonLines, TheFullLimitIsOneMebibyte) {
  // Built in place: g++ 12 takes a concatenation of such long strings for
  // a write past a short one.
  std::string input(MAX_LINE, 'a');
  input += '\n';
  input.append(MAX_LINE + 1, 'b');
  input += "\nnext\n";
  Source source{input, 4096};
  LineReader reader;
  std::string line;
  ASSERT_EQ(reader.next(source, line), Status::line);
  EXPECT_EQ(line.size(), MAX_LINE);
  ASSERT_EQ(reader.next(source, line), Status::too_long);
  ASSERT_EQ(reader.next(source, line), Status::line);
  EXPECT_EQ(line, "next");
  // The dropped line was never held: nothing grew past the limit.
  EXPECT_LE(line.capacity(), MAX_LINE + 64 * 1024);
  EXPECT_EQ(reader.next(source, line), Status::end);
}

TEST(JsonLines, AStoppingReaderReadsNoFurtherThanTheOverlongPiece) {
  // An endless line: the reader must give up without waiting for its end.
  for (std::size_t piece : {1u, 5u, 64u}) {
    Source source{"ab\n" + std::string(1000, 'x'), piece};
    LineReader reader(8, Overlong::stop);
    std::string line;
    ASSERT_EQ(reader.next(source, line), Status::line);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(reader.next(source, line), Status::too_long) << piece;
    EXPECT_TRUE(line.empty());
    EXPECT_LE(source.at, 3 + 8 + piece) << piece;
  }
  // Exactly the limit is still a line.
  Source exact{"12345678\n", 3};
  LineReader reader(8, Overlong::stop);
  std::string line;
  ASSERT_EQ(reader.next(exact, line), Status::line);
  EXPECT_EQ(line, "12345678");
}

TEST(JsonLines, InterruptedReadsAreRepeatedAndFailuresReported) {
  Source interrupted{"one\ntwo", 2};
  interrupted.interruptions = 3;
  EXPECT_EQ(read_all(interrupted, 100), (std::vector<std::string>{"one", "two", "<end>"}));

  // A failure part way through a line loses that line; one while skipping
  // an over-long line too.
  Source failing{"one\ntw", 3, 0, 6, EIO};
  LineReader reader(100);
  std::string line;
  ASSERT_EQ(reader.next(failing, line), Status::line);
  EXPECT_EQ(reader.next(failing, line), Status::failed);
  EXPECT_EQ(reader.error(), EIO);
  EXPECT_TRUE(line.empty());

  Source skipping{std::string(20, 'x'), 4, 0, 12, ECONNRESET};
  LineReader small(8);
  EXPECT_EQ(small.next(skipping, line), Status::failed);
  EXPECT_EQ(small.error(), ECONNRESET);
}

TEST(JsonLines, DecodeTrimsParsesAndKeepsKeyOrder) {
  const auto message = decode(" \t{\"z\":1,\"a\":{\"y\":2,\"b\":3}}\r");
  ASSERT_TRUE(message.has_value()) << message.error();
  ASSERT_TRUE(message->has_value());
  EXPECT_EQ((*message)->dump(), R"({"z":1,"a":{"y":2,"b":3}})");

  // Blank: nothing, not a fault. U+00A0 and U+3000 are white space too.
  for (std::string_view blank : {"", "   ", "\r", "\xc2\xa0\xe3\x80\x80"}) {
    const auto none = decode(blank);
    ASSERT_TRUE(none.has_value()) << blank;
    EXPECT_FALSE(none->has_value()) << blank;
  }
}

TEST(JsonLines, DecodeReplacesInvalidUtf8InsteadOfFailing) {
  const auto message = decode("{\"s\":\"a\xff\xc3(b\"}");
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ((**message)["s"], "a\xef\xbf\xbd\xef\xbf\xbd(b");
}

TEST(JsonLines, DecodeFaultsCarryTheReadersDescription) {
  struct Case {
    std::string line;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"{} {}", "expected end of input"},
      {"{\"a\":", "unexpected end of input"},
      {"nope", "invalid literal"},
      {std::string(json::MAX_DEPTH + 1, '[') + std::string(json::MAX_DEPTH + 1, ']'), "recursion limit exceeded"},
      // Far deeper than any stack could recurse: refused, never built.
      {std::string(500'000, '[') + std::string(500'000, ']'), "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    const auto fault = decode(c.line);
    ASSERT_FALSE(fault.has_value()) << c.line.substr(0, 40);
    EXPECT_NE(fault.error().find(c.error_part), std::string::npos) << fault.error();
  }
  const std::string deepest = std::string(json::MAX_DEPTH, '[') + std::string(json::MAX_DEPTH, ']');
  EXPECT_TRUE(decode(deepest).has_value());
}

}  // namespace
}  // namespace base::json_lines
