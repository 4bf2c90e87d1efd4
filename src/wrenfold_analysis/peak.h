// The sample peak of a clip and its level in dBFS.
#pragma once

#include <span>
#include <vector>

namespace wrenfold_analysis::peak {

// The largest absolute sample of any channel, 0 when there is none.
double sample_peak(std::span<const std::vector<float>> channels);

// 20 log10(amplitude) above 0, else -120; a tiny amplitude is not floored
// (1e-9 gives -180).
double db(double amplitude);

}  // namespace wrenfold_analysis::peak
