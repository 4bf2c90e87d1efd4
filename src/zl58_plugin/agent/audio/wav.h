// The offline tools' WAV files: the strict gate that every WAV they read
// passes before it is decoded, and the writer of every WAV they produce
// (32-bit IEEE float).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "wrenfold_analysis/wav.h"
#include "zl58_plugin/agent.h"

namespace zl58_plugin::agent::audio {

// Every structural failure of the gate.
inline constexpr const char* INVALID_WAV = "an invalid or truncated WAV: use a complete mono or stereo PCM or IEEE float WAV";
inline constexpr const char* NOT_FINITE = "the WAV holds samples that are not finite";

// A complete mono or stereo WAV at 8000 to 192000 Hz with 8, 16, 24, 32 or
// 64 bits a sample, every chunk inside the file (an odd one with its pad
// byte), exactly one fmt and one non-empty data chunk of whole frames, and
// only finite samples; decoded. Every failure is INVALID_PARAMS: INVALID_WAV,
// the decoder's text for an unsupported encoding, or NOT_FINITE. Nothing
// is allocated for samples before the structure has passed.
tl::expected<wrenfold_analysis::wav::Wav, ApiError> strict_wav(std::span<const std::uint8_t> bytes);

// The bytes of a WAV file of 32-bit float samples: a 44-byte header, then
// frame by frame, channel by channel. The frame count is the first
// channel's length; a shorter channel is written as if padded with zeros.
std::vector<std::uint8_t> wav(std::uint32_t sample_rate, std::span<const std::vector<float>> channels);

}  // namespace zl58_plugin::agent::audio
