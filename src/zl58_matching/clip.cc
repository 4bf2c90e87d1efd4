/*
 * Decides whether a clip can be measured and turns its samples into powers. validate comes first:
 * energy divides by the first channel's length unchecked, and neither it nor frame looks for NaN.
 * Both average over the channels in doubles, and db puts such powers in decibels.
 */
#include "zl58_matching/clip.h"

#include <algorithm>
#include <cmath>

#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/math.h"

namespace zl58_matching {

namespace math = wrenfold_analysis::math;

namespace {

bool all_finite(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

}  // namespace

base::expected<void, std::string> validate(Channels channels, std::uint32_t rate) {
  // Must precede the rest, which reads channels[0].
  if (channels.empty() || channels.size() > 2 || rate < 8000 || rate > 192000) return tl::unexpected(BAD_SHAPE);
  const std::size_t length = channels[0].size();
  // 2880000 samples at 48000 Hz are exactly 60.0 s and pass; one more fails.
  if (length < 1024 || static_cast<double>(length) / static_cast<double>(rate) > 60.0) {
    return tl::unexpected(BAD_LENGTH);
  }
  if (!all_finite(channels[0])) return tl::unexpected(BAD_SAMPLES);
  if (channels.size() == 2 && (channels[1].size() != length || !all_finite(channels[1]))) {
    return tl::unexpected(BAD_SAMPLES);
  }
  return {};
}

double db(double power) {
  const double p = power > 1e-12 ? power : 1e-12;  // NaN fails the test too
  // The outer max keeps rounding in log10 from slipping below -120.
  return std::max(10.0 * math::log10(p), -120.0);
}

double energy(Channels channels) {
  double sum = 0.0;
  for (const auto& channel : channels) {
    for (float s : channel) sum += static_cast<double>(s) * static_cast<double>(s);
  }
  const std::size_t length = channels.empty() ? 0 : channels[0].size();
  // With no samples this is 0/0, a NaN, which db reports as -120.
  return sum / (static_cast<double>(length) * static_cast<double>(channels.size()));
}

std::vector<double> frame(Channels channels, std::size_t start, std::size_t n, std::span<const double> window) {
  double window_power = 0.0;
  for (double w : window) window_power += w * w;
  // The squared DFT bins sum to n times the windowed samples' energy, so dividing by n and the
  // window's power leaves a mean power.
  const double normaliser = static_cast<double>(channels.size()) * static_cast<double>(n) * window_power;
  std::vector<double> out(n / 2 + 1, 0.0);
  std::vector<double> buffer(n);
  for (const auto& channel : channels) {
    for (std::size_t i = 0; i < n; ++i) {
      // start is compared first because the unsigned subtraction would wrap.
      buffer[i] = start < channel.size() && i < channel.size() - start ? static_cast<double>(channel[start + i]) : 0.0;
    }
    const auto p = wrenfold_analysis::fft::power(buffer, window);
    out[0] += p[0] / normaliser;
    // Inner bins count twice for their mirrored negative frequencies; DC and n/2 have none.
    for (std::size_t k = 1; k <= n / 2 && k < p.size(); ++k) out[k] += p[k] * (k == n / 2 ? 1.0 : 2.0) / normaliser;
  }
  return out;
}

}  // namespace zl58_matching
