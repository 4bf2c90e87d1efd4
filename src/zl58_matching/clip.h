// What every measurement of a decoded clip shares: the check that a clip
// may be measured at all, decibels of power, a clip's mean power and the
// averaged one-sided power spectrum of one windowed frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include "base/expected.h"
#include <vector>

namespace zl58_matching {

// The name of the threads a clip's measurements run on beside the caller.
inline constexpr const char* MEASURE_THREAD = "zl58-measure";

// A clip's channels: one or two lists of samples of equal length.
using Channels = std::span<const std::vector<float>>;

inline constexpr const char* BAD_SHAPE = "use mono or stereo audio at 8000 to 192000 Hz";
inline constexpr const char* BAD_LENGTH = "select at least 1024 samples and at most 60 seconds";
inline constexpr const char* BAD_SAMPLES = "audio has unequal channel lengths or non-finite samples";

// Nothing when the clip may be measured: one or two channels at 8000 to
// 192000 Hz; the first channel at least 1024 samples and at most 60.0 s;
// a second channel of the same length; every sample finite. Otherwise the
// first of BAD_SHAPE, BAD_LENGTH, BAD_SAMPLES that applies.
base::expected<void, std::string> validate(Channels channels, std::uint32_t rate);

// 10 log10 of a power, never below -120 (a power that is not a number
// counts as 1e-12).
double db(double power);

// The mean power of a clip: the sum of the squares of every sample over
// (the first channel's length x the number of channels).
double energy(Channels channels);

// The n/2 + 1 powers of the frame of n samples from `start` of every
// channel (0 past a channel's end) under `window` (n values, n a power of
// two): one-sided and averaged over the channels, so that for a steady
// signal the bins add up to about its mean power.
std::vector<double> frame(Channels channels, std::size_t start, std::size_t n, std::span<const double> window);

}  // namespace zl58_matching
