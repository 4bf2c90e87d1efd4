/*
 * Mixes in the caller's own storage, so a non-empty result is valid only while that buffer lives.
 */
#include "zl58_plugin/blocks.h"

#include <cmath>

namespace zl58_plugin::blocks {

std::span<const float> mixed_input(const plugin_framework::AuxiliaryBuffers& aux, std::size_t pos,
                                   std::span<float> out) {
  if (aux.inputs.empty() || aux.inputs[0].channels() == 0) return {};
  const plugin_framework::Buffer& input = aux.inputs[0];
  // Channels add onto this; frames past their end keep it.
  std::fill(out.begin(), out.end(), 0.0f);
  for (std::size_t c = 0; c < input.channels(); ++c) {
    const std::span<float> channel = input.channel(c);
    for (std::size_t i = 0; i < out.size() && pos + i < channel.size(); ++i) {
      const float sample = channel[pos + i];
      if (std::isfinite(sample)) out[i] += sample;
    }
  }
  // Skipped samples still count in the divisor: 1.0 beside a NaN gives 0.5, not 1.0.
  const auto count = static_cast<float>(input.channels());
  for (float& sample : out) sample /= count;
  return out;
}

}  // namespace zl58_plugin::blocks
