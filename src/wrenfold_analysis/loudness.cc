#include "wrenfold_analysis/loudness.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/index.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"

namespace wrenfold_analysis::loudness {

namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The K-weighting pair for `fs`: a high shelf near 1.7 kHz, then a high pass
// near 38 Hz. The products pi f0 are held as written so that every build
// starts from the same numbers.
struct KWeighting {
  Biquad shelf, high_pass;
};

KWeighting k_weighting(double fs) {
  KWeighting k{};
  {
    const double vh = math::pow(10.0, 0.19999219269866736);
    const double vb = math::pow(vh, 0.4996667741545416);
    const double q = 0.7071752369554196;
    const double kk = math::tan(5284.078578647628 / fs);
    const double a0 = 1.0 + kk / q + kk * kk;
    k.shelf.b0 = (vh + vb * kk / q + kk * kk) / a0;
    k.shelf.b1 = 2.0 * (kk * kk - vh) / a0;
    k.shelf.b2 = (vh - vb * kk / q + kk * kk) / a0;
    k.shelf.a1 = 2.0 * (kk * kk - 1.0) / a0;
    k.shelf.a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  {
    const double q = 0.5003270373238773;
    const double kk = math::tan(119.8061151453059 / fs);
    const double a0 = 1.0 + kk / q + kk * kk;
    k.high_pass.b0 = 1.0;
    k.high_pass.b1 = -2.0;
    k.high_pass.b2 = 1.0;
    k.high_pass.a1 = 2.0 * (kk * kk - 1.0) / a0;
    k.high_pass.a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  return k;
}

// Direct form I, from zero state.
struct Filter {
  Biquad c;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  double step(double x) {
    const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The cumulative sums of squares of one K-weighted channel.
std::vector<double> weighted_sums(std::span<const float> samples, const KWeighting& k) {
  std::vector<double> sums(samples.size() + 1);
  Filter shelf{k.shelf}, high_pass{k.high_pass};
  double e = 0.0;
  sums[0] = e;
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const double y = high_pass.step(shelf.step(static_cast<double>(samples[t])));
    e = e + y * y;
    sums[t + 1] = e;
  }
  return sums;
}

// x rounded half away from zero, as an index (0 for negative values).
std::size_t nearest(double x) { return base::saturating_index(math::round(x), SIZE_MAX); }

double level(double z) { return 10.0 * math::log10(z) - 0.691; }

// The blocks that pass the absolute gate: power above 0 (a NaN never is)
// and level above -70.
std::vector<double> above_absolute_gate(std::span<const double> z) {
  std::vector<double> kept;
  for (double v : z) {
    if (v > 0.0 && level(v) > -70.0) kept.push_back(v);
  }
  return kept;
}

double mean(std::span<const double> values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::optional<double> largest_level(std::span<const double> z) {
  std::optional<double> largest;
  for (double v : z) {
    if (v > 0.0 && (!largest || v > *largest)) largest = v;
  }
  if (!largest) return std::nullopt;
  return level(*largest);
}

// The blocks that pass the absolute gate and then the relative gate `drop`
// LU below the level of their mean.
std::vector<double> gated(std::span<const double> z, double drop) {
  const auto kept = above_absolute_gate(z);
  if (kept.empty()) return {};
  const double gate = level(mean(kept)) - drop;
  std::vector<double> out;
  for (double v : kept) {
    if (level(v) > gate) out.push_back(v);
  }
  return out;
}

std::optional<double> integrated(std::span<const double> momentary) {
  const auto loud = gated(momentary, 10.0);
  if (loud.empty()) return std::nullopt;
  return level(mean(loud));
}

std::optional<double> range(std::span<const double> short_term) {
  auto levels = gated(short_term, 20.0);
  if (levels.empty()) return std::nullopt;
  for (double& v : levels) v = level(v);
  math::sort_total(levels);
  const double last = static_cast<double>(levels.size() - 1);
  const auto at = [&](double fraction) { return levels[std::min(nearest(fraction * last), levels.size() - 1)]; };
  return at(0.95) - at(0.10);
}

}  // namespace

std::vector<double> blocks(std::span<const std::vector<double>> sums, std::size_t length, std::size_t hop) {
  if (sums.empty() || length == 0 || hop == 0) return {};
  // Every channel should be as long as the first; a shorter one bounds the
  // blocks rather than be read past its end.
  std::size_t n = sums[0].size();
  for (const auto& e : sums) n = std::min(n, e.size());
  if (n == 0 || n - 1 < length) return {};
  const std::size_t count = (n - 1 - length) / hop + 1;
  std::vector<double> z(count);
  const double l = static_cast<double>(length);
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t start = j * hop;
    double sum = 0.0;
    for (const auto& e : sums) sum += (e[start + length] - e[start]) / l;
    z[j] = sum;
  }
  return z;
}

Loudness loudness(std::span<const std::vector<float>> channels, std::uint32_t sample_rate) {
  const double fs = static_cast<double>(sample_rate);
  const KWeighting k = k_weighting(fs);
  std::vector<std::vector<double>> sums;
  sums.reserve(channels.size());
  for (const auto& channel : channels) sums.push_back(weighted_sums(channel, k));

  const std::size_t hop = nearest(0.1 * fs);
  const auto momentary = blocks(sums, nearest(0.4 * fs), hop);
  const auto short_term = blocks(sums, nearest(3.0 * fs), hop);

  Loudness out;
  out.integrated = integrated(momentary);
  out.range = range(short_term);
  out.momentary_max = largest_level(momentary);
  out.short_term_max = largest_level(short_term);
  return out;
}

void to_json(nlohmann::ordered_json& out, const Loudness& value) {
  out = nlohmann::ordered_json::object();
  out["integrated"] = number_or_null(value.integrated);
  out["momentary_max"] = number_or_null(value.momentary_max);
  out["short_term_max"] = number_or_null(value.short_term_max);
  out["range"] = number_or_null(value.range);
}

}  // namespace wrenfold_analysis::loudness
