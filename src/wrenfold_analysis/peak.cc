/*
 * Finds the largest sample magnitude of a clip and converts amplitudes to decibels.
 */
#include "wrenfold_analysis/peak.h"

#include <cmath>

#include "wrenfold_analysis/math.h"

namespace wrenfold_analysis::peak {

double sample_peak(std::span<const std::vector<float>> channels) {
  double peak = 0.0;
  for (const auto& channel : channels) {
    for (float s : channel) {
      const double a = std::abs(static_cast<double>(s));
      // The comparison is false for NaN, so such a sample is passed over.
      if (a > peak) peak = a;
    }
  }
  return peak;
}

double db(double amplitude) { return amplitude > 0.0 ? 20.0 * math::log10(amplitude) : -120.0; }

}  // namespace wrenfold_analysis::peak
