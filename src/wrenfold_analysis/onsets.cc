/*
 * Turns a signal into onset times by measuring how much its log spectrum grows from one frame to
 * the next. The rises of each frame are summed into a flux curve, and a second pass picks the
 * peaks that stand out from both the local median and the largest rise. The whole curve must exist
 * before picking starts, since the thresholds look ahead and need the overall maximum.
 */
#include "wrenfold_analysis/onsets.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/math.h"

namespace wrenfold_analysis::onsets {

namespace {

constexpr std::size_t FRAME = 512;
constexpr std::size_t HOP = 128;
constexpr std::size_t NEIGHBOURS = 16;  // each side of the local median

// Log magnitudes of frame j, which is centred on sample HOP j.
std::vector<double> magnitudes(std::span<const double> signal, std::size_t j, std::span<const double> window,
                               std::vector<double>& buffer) {
  const std::size_t centre = HOP * j;
  for (std::size_t i = 0; i < FRAME; ++i) {
    // Position centre - FRAME/2 + i, outside the signal 0.
    const std::size_t at = centre + i;
    // The FRAME / 2 test comes first, so the unsigned subtraction cannot wrap for positions before
    // sample 0.
    buffer[i] = at >= FRAME / 2 && at - FRAME / 2 < signal.size() ? signal[at - FRAME / 2] : 0.0;
  }
  auto p = fft::power(buffer, window);
  for (double& v : p) v = math::log(1.0 + 100.0 * math::sqrt(v));
  return p;
}

}  // namespace

std::vector<double> onsets(std::span<const double> signal, std::uint32_t rate) {
  const auto window = fft::hann(FRAME);
  const std::size_t count = (signal.size() + FRAME / 2 + HOP - 1) / HOP;  // HOP j < length + FRAME/2
  std::vector<double> flux(count, 0.0);
  std::vector<double> buffer(FRAME);
  std::vector<double> previous = magnitudes(signal, 0, window, buffer);
  for (std::size_t j = 1; j < count; ++j) {
    auto current = magnitudes(signal, j, window, buffer);
    double sum = 0.0;
    // Only growth counts, so a note dying away adds nothing.
    for (std::size_t k = 0; k < current.size(); ++k) sum += std::max(current[k] - previous[k], 0.0);
    flux[j] = sum;
    previous = std::move(current);
  }
  if (std::none_of(flux.begin(), flux.end(), [](double f) { return f > 0.0; })) return {};

  double largest = 0.0;
  for (double f : flux) largest = std::max(largest, f);
  // At 48000 Hz this is 18.75, rounded up to 19 frames.
  const auto gap = static_cast<std::size_t>(std::ceil(0.05 * static_cast<double>(rate) / static_cast<double>(HOP)));

  std::vector<double> out;
  std::optional<std::size_t> last;
  std::vector<double> local;
  for (std::size_t j = 1; j < count; ++j) {
    local.assign(flux.begin() + static_cast<std::ptrdiff_t>(j >= NEIGHBOURS ? j - NEIGHBOURS : 0),
                 flux.begin() + static_cast<std::ptrdiff_t>(std::min(j + NEIGHBOURS, count)));
    math::sort_total(local);
    const double median = local[local.size() / 2];
    const bool rising = flux[j] >= flux[j - 1];
    // With >= on the left and > on the right, a flat top gives one candidate, its last frame.
    const bool peak = j + 1 == count || flux[j] > flux[j + 1];
    const bool strong = flux[j] > 1.5 * median + 0.1 * largest;
    // Measured from the last accepted onset; a rejected peak does not restart the gap.
    const bool apart = !last || j - *last >= gap;
    if (rising && peak && strong && apart) {
      out.push_back(static_cast<double>(HOP * j) / static_cast<double>(rate));
      last = j;
    }
  }
  return out;
}

}  // namespace wrenfold_analysis::onsets
