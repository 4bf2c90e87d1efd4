// WAV files: the decoder (RIFF/WAVE with PCM of 8, 16, 24 or 32 bits or IEEE
// float of 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE), lenient on its
// own (a data chunk cut short is taken as far as it goes) but safe on any
// bytes; the strict gate in front of it for outside files; and the writer
// of 32-bit float files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include "base/expected.h"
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
base::expected<Wav, std::string> read(std::span<const std::uint8_t> bytes);

// Every structural failure of the strict reader.
inline constexpr const char* INVALID_WAV = "an invalid or truncated WAV: use a complete mono or stereo PCM or IEEE float WAV";
inline constexpr const char* NOT_FINITE = "the WAV holds samples that are not finite";

// The strict reader of outside files: a complete mono or stereo WAV at 8000
// to 192000 Hz with 8, 16, 24, 32 or 64 bits a sample, every chunk inside
// the file (an odd one with its pad byte), exactly one fmt and one
// non-empty data chunk of whole frames, and only finite samples; decoded
// by read. The error is INVALID_WAV, read's text for an unsupported
// encoding, or NOT_FINITE. Every size is checked against the file's length
// before any sample is decoded.
base::expected<Wav, std::string> strict_read(std::span<const std::uint8_t> bytes);

// The bytes of a WAV file of 32-bit IEEE float samples: a 44-byte header,
// then frame by frame, channel by channel. The frame count is the first
// channel's length; a shorter channel is written as if padded with zeros.
// A file of one or two channels at 8000 to 192000 Hz with at least one
// frame of finite samples passes strict_read and decodes to the same bits.
std::vector<std::uint8_t> write(std::uint32_t sample_rate, std::span<const std::vector<float>> channels);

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
