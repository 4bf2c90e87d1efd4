/*
 * Checks the hash in three ways: against fixed values from another implementation, over many
 * splits of one input into three pieces, and with a result taken midway. The last two use the
 * one-shot siphash13 as their reference, so the fixed values alone tie the results to an outside
 * source.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace base {
namespace {

// Byte strings 0, 1, 2, … n-1 (wrapping at 256).
std::string counting(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i & 0xff);
  return bytes;
}

// Values from CPython 3.11: PYTHONHASHSEED=0 python3 -c 'print(hash(b"abc") % 2**64)'.
TEST(SipHash13, MatchesCPythonWithZeroKeys) {
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"a", 4644417185603328019ULL},
      {"abc", 13851880170939887858ULL},
      {counting(7), 3389392686435873370ULL},    // one short of a word
      {counting(8), 16921169381604339434ULL},   // exactly one word
      {counting(15), 17514137373579004394ULL},  // a word and seven bytes
      {counting(64), 8493894268803903686ULL},
      {counting(1024), 4684636520149122054ULL},  // bytes(range(256)) * 4
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13(c.bytes), c.hash) << c.bytes.size() << " bytes";
  }
}

TEST(SipHash13, PiecesHashLikeTheirConcatenation) {
  const std::string bytes = counting(100);
  const std::uint64_t whole = siphash13(bytes);
  // Both lengths run from 0 to 17, past two 8-byte words, so cuts fall at each offset within a
  // word and empty pieces occur too. With 3 and 5, the second piece exactly completes the word the
  // first began.
  for (std::size_t first = 0; first <= 17; ++first) {
    for (std::size_t second = 0; second <= 17; ++second) {
      SipHash13 hash;
      hash.update(bytes.substr(0, first));
      hash.update(bytes.substr(first, second));
      hash.update(bytes.substr(first + second));
      EXPECT_EQ(hash.finish(), whole) << first << " + " << second;
    }
  }
}

TEST(SipHash13, FinishLeavesTheStateToGoOn) {
  SipHash13 hash;
  hash.update("ab");
  EXPECT_NE(hash.finish(), siphash13("abc"));
  // Had finish altered the state above, adding the last byte could not give the hash of the whole
  // string.
  hash.update("c");
  EXPECT_EQ(hash.finish(), siphash13("abc"));
}

}  // namespace
}  // namespace base
