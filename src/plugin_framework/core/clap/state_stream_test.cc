/*
 * Checks the length-prefixed framing of saved states against in-memory host streams that cut calls
 * short or fail on demand. A helper builds framed bytes by hand, so the writer is compared with an
 * independent encoding and the reader can be fed broken ones. A round trip then joins the two.
 */
#include "plugin_framework/core/clap/state_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin_framework/core/clap/test_host.h"

namespace plugin_framework::clap {
namespace {

using testing::MemoryIStream;
using testing::MemoryOStream;

std::string framed(std::uint64_t length, std::string_view body) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  out.append(body);
  return out;
}

TEST(StateStreamTest, WritesLittleEndianLengthThenDocumentThroughShortWrites) {
  // Three bytes per write split the 8-byte length into 3, 3 and 2, so a writer that made a single
  // call would fail here.
  MemoryOStream out(3);
  ASSERT_TRUE(write_state(out.stream, "{\"version\":\"0.1.2\"}"));
  EXPECT_EQ(out.bytes, framed(19, "{\"version\":\"0.1.2\"}"));
  // The explicit length 8 keeps the zero bytes, which would otherwise end the literal after 0x13.
  EXPECT_EQ(out.bytes.substr(0, 8), std::string("\x13\0\0\0\0\0\0\0", 8));
}

TEST(StateStreamTest, RefusedWriteFails) {
  MemoryOStream out;
  out.fail = true;
  EXPECT_FALSE(write_state(out.stream, "{}"));
}

TEST(StateStreamTest, RoundTripThroughShortReadsInPiecesOfAtMost64KiB) {
  std::string body(200000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  for (std::size_t step : {std::size_t{1} << 30, std::size_t{7}, std::size_t{1}}) {
    if (step == 1) body.resize(3000);  // keep the one-byte walk short
    MemoryOStream out;
    ASSERT_TRUE(write_state(out.stream, body));
    MemoryIStream in(out.bytes + "trailing bytes of the host", step);
    auto document = read_state(in.stream);
    ASSERT_TRUE(document.has_value()) << step;
    EXPECT_EQ(*document, body) << step;
    // The first step would deliver the whole body at once, so there the limit must come from the
    // reader.
    for (std::uint64_t ask : in.asked) EXPECT_LE(ask, STATE_READ_PIECE);
  }
}

TEST(StateStreamTest, ShortFailingOrOversizeStreamsAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    // Read calls count from 0: the header is call 0, so 1 fails the first body read; -1 never
    // fails.
    int fail_at_call;
    StateStreamError error;
  };
  const Case cases[] = {
      {"empty stream", "", -1, StateStreamError::truncated},
      {"half a length", std::string("\x05\0\0", 3), -1, StateStreamError::truncated},
      {"body shorter than its length", framed(10, "{}"), -1, StateStreamError::truncated},
      {"read error in the body", framed(2, "{}"), 1, StateStreamError::read_failed},
      {"one byte over the cap", framed(MAX_STATE_BYTES + 1, "{}"), -1, StateStreamError::too_large},
      {"huge length", framed(~std::uint64_t{0}, "{}"), -1, StateStreamError::too_large},
  };
  for (const Case& c : cases) {
    MemoryIStream in(c.bytes);
    in.fail_at_call = c.fail_at_call;
    auto document = read_state(in.stream);
    ASSERT_FALSE(document.has_value()) << c.what;
    EXPECT_EQ(document.error(), c.error) << c.what;
    EXPECT_FALSE(describe(c.error).empty());
  }
}

TEST(StateStreamTest, HugeLengthIsRefusedWithoutReadingTheBody) {
  MemoryIStream in(framed(1ull << 40, std::string(100, 'x')));
  EXPECT_FALSE(read_state(in.stream).has_value());
  // Only the length field was consumed; the 100 body bytes stay unread.
  EXPECT_EQ(in.pos, 8u);
}

}  // namespace
}  // namespace plugin_framework::clap
