/*
 * Computes SipHash-1-3, a keyed 64-bit hash, over bytes that may arrive in pieces. Bytes are
 * gathered into 8-byte words, each mixed into the state by one round, and finishing adds three
 * more. How the input is split between updates does not change the result.
 */
#include "base/siphash.h"

#include <bit>

namespace base {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t word) noexcept {
  State s{v0_, v1_, v2_, v3_ ^ word};
  s.round();
  v0_ = s.v0 ^ word;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHash13::update(const void* bytes, std::size_t count) noexcept {
  const auto* at = static_cast<const unsigned char*>(bytes);
  const auto* const end = at + count;
  length_ += count;
  while (at != end) {
    if (tail_bytes_ == 0 && end - at >= 8) {  // a whole word at once
      std::uint64_t word = 0;
      // Assembles the word lowest byte first, matching the tail path on any host byte order.
      for (int i = 7; i >= 0; --i) word = (word << 8) | at[i];
      compress(word);
      at += 8;
      continue;
    }
    tail_ |= std::uint64_t{*at++} << (8 * tail_bytes_);
    if (++tail_bytes_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_bytes_ = 0;
    }
  }
}

std::uint64_t SipHash13::finish() const noexcept {
  // The tail holds at most 7 bytes, leaving the top byte for the length modulo 256: after 10
  // bytes, two sit in bits 0 to 15 and 10 in bits 56 to 63.
  const std::uint64_t last = tail_ | (length_ << 56);
  // Works on a copy, so more bytes can still be added afterwards.
  State s{v0_, v1_, v2_, v3_ ^ last};
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) noexcept {
  SipHash13 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace base
