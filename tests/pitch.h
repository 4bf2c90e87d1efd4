// What the test hosts need to find a played note's pitch in the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pitch {

// One parameter by its place in host order, with its normalized value.
struct Setting {
  std::uint32_t index;
  double normalized;
};

// A plain sound: VCO 1's sawtooth alone through a half-open filter, the
// amplifier with a quick attack and full sustain, no entropy.
inline constexpr Setting PLAIN_SOUND[] = {
    {1, 0.5},   // vco1_frequency
    {12, 0.7},  // vcf_frequency
    {14, 0.5},  // vcf_modulation 0
    {18, 0.0},  // mixer_vco1 -1
    {19, 0.5},  // mixer_vco2 0
    {21, 0.0},  // env1_attack
    {22, 0.1},  // env1_decay
    {23, 1.0},  // env1_sustain
    {32, 0.0},  // entropy
};

// Upward zero crossings: twice as many for a note an octave up.
inline std::size_t upward_crossings(std::span<const float> x) {
  std::size_t n = 0;
  for (std::size_t i = 1; i < x.size(); ++i) n += x[i - 1] < 0.0f && x[i] >= 0.0f;
  return n;
}

}  // namespace pitch
