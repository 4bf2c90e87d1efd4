// The WAV decoder: RIFF/WAVE with PCM of 8, 16, 24 or 32 bits or IEEE float
// of 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE. Lenient on its own
// (a data chunk cut short is taken as far as it goes) but safe on any
// bytes; outside input reaches it through a strict gate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace wrenfold_analysis::wav {

// Decoded audio: the sample rate of the fmt chunk and one list of samples
// per channel, each as long as the data chunk's whole frames.
struct Wav {
  std::uint32_t sample_rate = 0;
  std::vector<std::vector<float>> channels;
};

// Decodes a WAV file's bytes, or gives one of "not a WAV file", "truncated
// chunk", "short fmt chunk", "short extensible fmt chunk", "no fmt chunk",
// "no data chunk", "no channels" or "unsupported WAV sample format {tag}
// with {bits} bits".
tl::expected<Wav, std::string> read(std::span<const std::uint8_t> bytes);

// Little-endian fields of a byte buffer (the caller keeps `at` in range).
inline std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Whether the four bytes at `at` are `id` ("RIFF", "fmt ").
bool is_id(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]);

inline constexpr std::uint16_t FORMAT_PCM = 1;
inline constexpr std::uint16_t FORMAT_FLOAT = 3;
inline constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

}  // namespace wrenfold_analysis::wav
