// Region modulation: tremolo and vibrato depths of one carrier at a
// supplied rate, from the level and phase of the carrier demodulated every
// 10 ms over 50 ms Hann frames.
#include <algorithm>
#include <array>
#include <cmath>

#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/math.h"
#include "zl58_matching/regions.h"

namespace zl58_matching::regions {

namespace math = wrenfold_analysis::math;

// Takes each channel's mean off before comparing, so a constant offset cannot make a channel win.
// Without channels the result is empty.
std::vector<double> ac_strongest(Channels channels) {
  std::vector<double> best;
  // Below any possible power, so a silent first channel with power 0 is still taken.
  double best_power = -1.0;
  for (const auto& channel : channels) {
    double mean = 0.0;
    for (float s : channel) mean += static_cast<double>(s);
    if (!channel.empty()) mean /= static_cast<double>(channel.size());
    std::vector<double> x(channel.size());
    double power = 0.0;
    for (std::size_t i = 0; i < channel.size(); ++i) {
      x[i] = static_cast<double>(channel[i]) - mean;
      power += x[i] * x[i];
    }
    if (power >= best_power) {  // the later channel on equal power
      best_power = power;
      best = std::move(x);
    }
  }
  return best;
}

// Amplitude of the component at f, from a least-squares fit of an offset, a slope and a sinusoid
// together; the slope keeps a steady drift out of the amplitude. None when there are too few
// points, too short a span or no unique solution.
std::optional<double> periodic(std::span<const double> times, std::span<const double> values, double f) {
  // The count is tested first, so front() and back() are not reached on empty times. At 3 Hz the
  // span must be at least 1 s.
  if (times.size() < 12 || times.back() - times.front() < 3.0 / f) return std::nullopt;
  const std::size_t n = std::min(times.size(), values.size());
  const double w = math::TWO_PI * f;

  // The normal equations of the basis (1, t, cos wt, sin wt), with the
  // right-hand side as a fifth column.
  std::array<std::array<double, 5>, 4> m{};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = times[i];
    const std::array<double, 4> basis{1.0, t, math::cos(w * t), math::sin(w * t)};
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t c = 0; c < 4; ++c) m[r][c] += basis[r] * basis[c];
      m[r][4] += basis[r] * values[i];
    }
  }

  // Gauss-Jordan elimination with partial pivoting (the later row on equal magnitude).
  for (std::size_t col = 0; col < 4; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < 4; ++r) {
      if (std::abs(m[r][col]) >= std::abs(m[pivot][col])) pivot = r;
    }
    // Written as a negation so that a NaN pivot is refused along with a tiny one.
    if (!(std::abs(m[pivot][col]) >= 1e-10)) return std::nullopt;
    std::swap(m[col], m[pivot]);
    const double divisor = m[col][col];
    for (double& v : m[col]) v /= divisor;
    // Clearing the column in the rows above as well as below leaves the solution in column 4, with
    // no back-substitution.
    for (std::size_t r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double factor = m[r][col];
      for (std::size_t c = 0; c < 5; ++c) m[r][c] -= factor * m[col][c];
    }
  }
  // Rows 2 and 3 hold the cosine and sine coefficients; 1.5 and -2 give 2.5 whatever the phase.
  return math::sqrt(m[2][4] * m[2][4] + m[3][4] * m[3][4]);
}

// Demodulates the strongest channel at fc frame by frame, then fits the level track and the pitch
// track at fm with periodic(). Each depth is divided by what the averaging took from it. Any step
// that cannot be trusted ends in none.
std::optional<Modulation> modulation(Channels channels, std::uint32_t rate, double fc, double fm) {
  const double r = static_cast<double>(rate);
  const std::vector<double> x = ac_strongest(channels);
  const std::size_t n = x.size();
  const std::size_t w_length = sample_count(0.05, rate);
  if (w_length == 0 || n < w_length) return std::nullopt;
  const std::vector<double> window = wrenfold_analysis::fft::hann(w_length);

  // The window's response at the modulation rate: how much of the swing a
  // 50 ms frame keeps.
  double weighted = 0.0, total = 0.0;
  const double half = static_cast<double>(w_length) / 2.0;
  for (std::size_t i = 0; i < w_length; ++i) {
    weighted += window[i] * math::cos(math::TWO_PI * fm * (static_cast<double>(i) - half) / r);
    total += window[i];
  }
  const double response = weighted / total;
  // A Hann window of 50 ms keeps about 0.82 of a swing at 11 Hz and 0.79 at 12 Hz, so the limit
  // falls between them.
  if (response < 0.8) return std::nullopt;

  const std::size_t hop = rate / 100;
  // A zero hop would keep the frame loop from ever advancing.
  if (hop == 0) return std::nullopt;
  std::vector<double> times, levels, unwrapped;
  const double step = math::TWO_PI * fc / r;
  const double step_cos = math::cos(step), step_sin = math::sin(step);
  double previous_phase = 0.0;
  for (std::size_t a = 0; a + w_length <= n; a += hop) {
    // The carrier's phase is exact at the frame's start and advanced by a
    // constant rotation within it.
    double c = math::cos(step * static_cast<double>(a));
    double s = math::sin(step * static_cast<double>(a));
    double in_phase = 0.0, quadrature = 0.0;
    for (std::size_t i = 0; i < w_length; ++i) {
      const double v = x[a + i] * window[i];
      in_phase += v * c;
      // The minus sign multiplies by the conjugate carrier, so the phase rises when the tone lies
      // above fc.
      quadrature -= v * s;
      const double next_c = c * step_cos - s * step_sin;
      s = s * step_cos + c * step_sin;
      c = next_c;
    }
    const double phase = std::atan2(quadrature, in_phase);
    times.push_back(static_cast<double>(a + w_length / 2) / r);
    levels.push_back(db(in_phase * in_phase + quadrature * quadrature));
    if (unwrapped.empty()) {
      unwrapped.push_back(0.0);
    } else {
      // Brings the phase step into -pi to pi. From 3.0 to -3.0 the raw step is -6.0; adding pi,
      // wrapping and taking pi off again gives 0.28, the short way round. Steps of more than half
      // a turn per hop, about 50 Hz from fc, cannot be told apart from smaller ones.
      double d = std::fmod(phase - previous_phase + math::PI, math::TWO_PI);
      if (d < 0.0) d += math::TWO_PI;
      unwrapped.push_back(unwrapped.back() + d - math::PI);
    }
    previous_phase = phase;
  }
  if (times.empty()) return std::nullopt;

  const auto [lowest, highest] = std::minmax_element(levels.begin(), levels.end());
  if (*highest - *lowest > 40.0) return std::nullopt;

  std::vector<double> mids, cents;
  for (std::size_t k = 0; k + 1 < times.size(); ++k) {
    // The phase slope is the offset from fc: 0.1 rad in 10 ms is about 1.6 Hz. It belongs to the
    // midpoint of the two frames, so this track has one point fewer than the levels.
    const double f = (unwrapped[k + 1] - unwrapped[k]) / (times[k + 1] - times[k]) / math::TWO_PI + fc;
    // The logarithm below needs a positive frequency.
    if (!(f > 0.0)) return std::nullopt;
    cents.push_back(1200.0 * math::log2(f / fc));
    mids.push_back((times[k] + times[k + 1]) / 2.0);
  }

  const auto am = periodic(times, levels, fm);
  if (!am) return std::nullopt;
  const auto pitch = periodic(mids, cents, fm);
  if (!pitch) return std::nullopt;

  const double hop_angle = math::PI * fm * static_cast<double>(hop) / r;
  // Differencing over one hop averages the frequency across it, which shrinks the swing by sin(x)
  // / x: about 0.996 at 5 Hz with a 10 ms hop. With fm = 0 periodic() has already returned none,
  // so the division is not reached.
  const double hop_response = math::sin(hop_angle) / hop_angle;
  return Modulation{fm, *am / response, *pitch / (hop_response * response), times.size()};
}

}  // namespace zl58_matching::regions
