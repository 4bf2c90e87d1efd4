// Loudness after ITU-R BS.1770: K-weighting, gated 400 ms blocks, 3 s
// blocks and the loudness range, every channel with weight 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <vector>

namespace wrenfold_analysis::loudness {

// A clip's loudness; each value is absent when no block qualifies.
struct Loudness {
  std::optional<double> integrated;      // LUFS
  std::optional<double> momentary_max;   // LUFS
  std::optional<double> short_term_max;  // LUFS
  std::optional<double> range;           // LU

  friend bool operator==(const Loudness&, const Loudness&) = default;
};

// The loudness of equal-length channels (one or more) at `sample_rate`
// (8000 Hz or more). A mono clip is measured as one channel, about 3.01 dB
// below the same signal on two. Too short a clip gives absent values.
Loudness loudness(std::span<const std::vector<float>> channels, std::uint32_t sample_rate);

// The powers of the blocks of `length` samples every `hop` samples, from
// each channel's cumulative sums of squares E (E[0] = 0, E[j] the sum of
// the first j squares): block j is the sum over the channels of
// (E[j hop + length] - E[j hop]) / length. No block fits a clip shorter
// than one block (or a length or hop of 0).
std::vector<double> blocks(std::span<const std::vector<double>> sums, std::size_t length, std::size_t hop);

// {"integrated", "momentary_max", "short_term_max", "range"} in that order,
// null for an absent or non-finite value.
void to_json(nlohmann::ordered_json& out, const Loudness& value);

}  // namespace wrenfold_analysis::loudness
