/*
 * Passes WAV reading and writing on to wrenfold_analysis::wav, turning the strict reader's error
 * text into the agent's own error type and leaving a good result untouched.
 */
#include "zl58_plugin/core/agent/audio/wav.h"

namespace zl58_plugin::agent::audio {

base::expected<wrenfold_analysis::wav::Wav, ApiError> strict_wav(std::span<const std::uint8_t> bytes) {
  return wrenfold_analysis::wav::strict_read(bytes).map_error([](std::string message) {
    return ApiError::params(std::move(message));
  });
}

std::vector<std::uint8_t> wav(std::uint32_t sample_rate, std::span<const std::vector<float>> channels) {
  return wrenfold_analysis::wav::write(sample_rate, channels);
}

}  // namespace zl58_plugin::agent::audio
