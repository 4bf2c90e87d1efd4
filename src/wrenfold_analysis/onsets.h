// Note onsets of one signal: a spectral-flux detector on 512-sample frames
// every 128 samples, with a local-median threshold and a 50 ms minimum gap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace wrenfold_analysis::onsets {

// The onset times of `signal` at `rate` Hz in seconds, ascending. Silence
// has none; frame 0 never is one.
std::vector<double> onsets(std::span<const double> signal, std::uint32_t rate);

}  // namespace wrenfold_analysis::onsets
