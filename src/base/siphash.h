// SipHash-1-3: a keyed 64-bit hash of a byte string (one compression round a
// word, three finalisation rounds). With both key halves 0 it gives the same
// values as CPython's hash of non-empty bytes with PYTHONHASHSEED=0, so files
// can be recognised again by their content without a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

// Hashes bytes given in any number of pieces: the result depends only on
// their concatenation.
class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

  void update(const void* bytes, std::size_t count) noexcept;
  void update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }

  // The hash of everything given so far; more may still be added after.
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t word) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;       // the bytes of an unfinished word, little-endian
  std::size_t tail_bytes_ = 0;   // how many of them (0 to 7)
  std::uint64_t length_ = 0;     // bytes given in all
};

// SipHash-1-3 of `bytes` with both key halves 0.
std::uint64_t siphash13(std::string_view bytes) noexcept;

}  // namespace base
