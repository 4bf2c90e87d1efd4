// The offline tools' WAV files as agent operations see them: the strict
// gate that every WAV they read passes, and the writer of every WAV they
// produce (32-bit IEEE float). The kit's reader and writer do the work; the
// gate lives there so that its tests and fuzzing need no more than the kit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include "base/expected.h"
#include <vector>

#include "wrenfold_analysis/wav.h"
#include "zl58_plugin/core/agent/agent.h"

namespace zl58_plugin::agent::audio {

// The only way the offline tools read a WAV: wrenfold_analysis::wav's
// strict_read, its error text an INVALID_PARAMS error with no data.
base::expected<wrenfold_analysis::wav::Wav, ApiError> strict_wav(std::span<const std::uint8_t> bytes);

// The bytes of a WAV file of 32-bit float samples
// (wrenfold_analysis::wav::write).
std::vector<std::uint8_t> wav(std::uint32_t sample_rate, std::span<const std::vector<float>> channels);

}  // namespace zl58_plugin::agent::audio
