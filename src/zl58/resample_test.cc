#include "zl58/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "base/death_message.h"

namespace zl58::resample {
namespace {

constexpr double PI = std::numbers::pi;

// |H(f)| of an FIR at `f` cycles per sample: a one-bin DFT of its taps.
template <std::size_t N>
double response(const std::array<double, N>& h, double f) {
  std::complex<double> sum = 0.0;
  for (std::size_t j = 0; j < N; ++j) sum += h[j] * std::polar(1.0, -2.0 * PI * f * static_cast<double>(j));
  return std::abs(sum);
}

// The worst gain from `edge` up to half the sample rate, in dB.
template <std::size_t N>
double stop_band_db(const std::array<double, N>& h, double edge) {
  double worst = 0.0;
  for (int i = 0; i <= 400; ++i) worst = std::max(worst, response(h, edge + (0.5 - edge) * i / 400.0));
  return 20.0 * std::log10(worst);
}

TEST(BesselI0, KnownValues) {
  EXPECT_EQ(bessel_i0(0.0), 1.0);
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-15);
  EXPECT_NEAR(bessel_i0(8.0) / 427.56411572180478, 1.0, 1e-14);
  EXPECT_EQ(bessel_i0(-3.0), bessel_i0(3.0));
}

TEST(HalfbandDesign, CentreZerosSymmetryAndUnitSum) {
  const auto h = halfband<27>();
  // The centre is the ideal 0.5 divided by the windowed taps' sum
  // (0.9999999910281081, worked out separately).
  EXPECT_DOUBLE_EQ(h[13], 0.5 / 0.9999999910281081);
  double sum = 0.0;
  for (std::size_t j = 0; j < 27; ++j) {
    sum += h[j];
    const long n = static_cast<long>(j) - 13;
    if (n != 0 && n % 2 == 0) {
      EXPECT_EQ(h[j], 0.0) << j;
    } else {
      EXPECT_NE(h[j], 0.0) << j;
    }
    EXPECT_EQ(h[j], h[26 - j]) << j;
  }
  EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST(HalfbandDesign, StopBandAttenuation) {
  // The Kaiser parameter of each design sets its stop-band floor; the edge
  // is where the transition band has ended for its length.
  EXPECT_LT(stop_band_db(halfband<11>(), 0.40), -43.0);
  EXPECT_LT(stop_band_db(halfband<27>(), 0.40), -103.0);
  EXPECT_LT(stop_band_db(halfband<39>(), 0.30), -47.0);
  EXPECT_LT(stop_band_db(halfband<83>(), 0.30), -104.0);
  // Half the rate away from the pass band the gain is symmetric about 1/2.
  EXPECT_NEAR(response(halfband<83>(), 0.25), 0.5, 1e-6);
}

template <std::size_t N>
void expect_halfband_stage() {
  Halfband<N> stage;
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(stage.push(1.0).has_value()) << N;
    std::optional<double> y = stage.push(1.0);
    ASSERT_TRUE(y.has_value()) << N;
    for (std::size_t n = 0; n < 2 * N; ++n) {
      y = stage.push(1.0);
      if (!y) y = stage.push(1.0);
    }
    EXPECT_EQ(*y, 1.0) << "a constant settles at exactly 1, N=" << N;
    // Reset: silence, and the first output on the second push again.
    stage.push(7.0);
    stage.reset();
  }
  EXPECT_FALSE(stage.push(0.0).has_value());
  EXPECT_EQ(stage.push(0.0), 0.0);
}

TEST(Halfband, FirstOutputOnSecondPushAndExactUnityAtDc) {
  expect_halfband_stage<11>();
  expect_halfband_stage<27>();
  expect_halfband_stage<39>();
  expect_halfband_stage<83>();
}

TEST(Halfband, ImpulseResponseIsTheDesign) {
  Halfband<11> stage;
  const auto h = halfband<11>();
  // An impulse followed by zeros: the outputs walk the taps two at a time.
  std::vector<double> out;
  for (int n = 0; n < 24; ++n) {
    if (auto y = stage.push(n == 1 ? 1.0 : 0.0)) out.push_back(*y);
  }
  for (std::size_t m = 0; m < 6; ++m) EXPECT_EQ(out[m], h[2 * m]) << m;
}

TEST(HalfbandUp, PassesTheMiddleSampleAndFiltersTheOther) {
  HalfbandUp<11> up;  // window of 6
  const auto h = halfband<11>();
  for (int n = 0; n < 9; ++n) {
    const auto [filtered, passed] = up.push(n == 0 ? 1.0 : 0.0);
    // The pass-through sample is the input from two pushes earlier.
    EXPECT_EQ(passed, n == 2 ? 1.0 : 0.0) << n;
    // The filtered one walks twice the even taps of the design, out and back.
    EXPECT_EQ(filtered, n <= 5 ? 2.0 * h[2 * std::min(n, 5 - n)] : 0.0) << n;
  }
}

// A sine of `f` cycles per host sample fed at `factor` times the host rate;
// the outputs, one per host sample.
std::vector<double> decimate_sine(std::size_t factor, double f, int host_samples) {
  Decimator d(factor);
  std::vector<double> out;
  for (long i = 0; out.size() < static_cast<std::size_t>(host_samples); ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(factor);
    if (auto y = d.push(std::sin(2.0 * PI * f * t))) out.push_back(*y);
  }
  return out;
}

TEST(Decimator, PassBandToneArrivesWholeAfterItsDelay) {
  for (std::size_t factor : {2u, 4u, 8u, 16u, 32u, 64u}) {
    Decimator d(factor);
    const double delay = d.delay();
    const double f = 0.05;
    const auto out = decimate_sine(factor, f, 400);
    for (std::size_t m = 100; m < out.size(); ++m) {
      const double want = std::sin(2.0 * PI * f * (static_cast<double>(m) - delay));
      ASSERT_NEAR(out[m], want, 2e-4) << "factor " << factor << " m " << m;
    }
  }
}

TEST(Decimator, ToneAboveTheHostNyquistIsRemoved) {
  for (std::size_t factor : {4u, 8u}) {
    // 0.7 and 1.3 cycles per host sample would alias to 0.3.
    for (double f : {0.7, 1.3}) {
      const auto out = decimate_sine(factor, f, 600);
      double peak = 0.0;
      for (std::size_t m = 200; m < out.size(); ++m) peak = std::max(peak, std::abs(out[m]));
      EXPECT_LT(20.0 * std::log10(peak), -100.0) << "factor " << factor << " f " << f;
    }
  }
}

TEST(Decimator, OtherFactorsPassThrough) {
  for (std::size_t factor : {0u, 1u, 3u, 6u, 12u, 128u}) {
    Decimator d(factor);
    for (double x : {0.5, -2.0, 1e-300}) EXPECT_EQ(d.push(x), x) << factor;
    EXPECT_EQ(d.delay(), 0.0) << factor;
  }
}

TEST(Decimator, OneOutputPerFactorInputsAfterSetFactor) {
  Decimator d(8);
  for (int i = 0; i < 13; ++i) d.push(1.0);
  d.set_factor(4);
  EXPECT_EQ(d.factor(), 4u);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(d.push(0.0).has_value(), i % 4 == 0) << i;
}

TEST(Decimator, DelayAndHistoryTables) {
  struct Case {
    std::size_t factor;
    double delay;
    std::size_t history;
  } cases[] = {{2, 20.0, 41},     {4, 23.0, 48},     {8, 24.5, 51},      {16, 25.25, 53},
               {32, 25.625, 54},  {64, 25.8125, 54}, {1, 0.0, 41}};
  for (const auto& c : cases) {
    const Decimator d(c.factor);
    EXPECT_EQ(d.delay(), c.delay) << c.factor;
    EXPECT_EQ(d.history_samples(), c.history) << c.factor;
  }
}

TEST(Decimator, HistorySamplesCoverTheWholeImpulseResponse) {
  // A fresh chain has forgotten one host sample's worth of input after
  // history_samples outputs: that many host samples fill every stage.
  for (std::size_t factor : {2u, 4u, 8u, 16u, 32u, 64u}) {
    Decimator d(factor);
    std::vector<double> out;
    for (long i = 0; out.size() < 80; ++i) {
      if (auto y = d.push(i < static_cast<long>(factor) ? 1.0 : 0.0)) out.push_back(*y);
    }
    std::size_t last = 0;
    for (std::size_t m = 0; m < out.size(); ++m) {
      if (out[m] != 0.0) last = m;
    }
    EXPECT_LE(last, d.history_samples()) << factor;
    EXPECT_GE(last + 2, d.history_samples()) << factor;
  }
}

// The interpolators' kernel, written out here from its definition.
double kernel(double f, double x) {
  if (std::abs(x) > 8.0) return 0.0;
  const double sinc = x == 0.0 ? 1.0 : std::sin(PI * x) / (PI * x);
  const double r = x / (8.0 + 1.0 / f);
  return sinc * bessel_i0(8.0 * std::sqrt(std::max(1.0 - r * r, 0.0))) / bessel_i0(8.0);
}

TEST(Interpolator, OutputsAreTheKernelConvolution) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise;
  std::vector<double> x;
  Interpolator interp;
  for (int n = 0; n < 60; ++n) {
    x.push_back(n % 7 == 3 ? 0.0 : noise(rng));
    const auto out = interp.push(x.back());
    for (int j = 0; j < 4; ++j) {
      // Output j is the input at n - 8 + j/4.
      double want = 0.0;
      for (int m = 0; m <= n; ++m) want += x[m] * kernel(4.0, (n - 8.0 + j / 4.0) - m);
      ASSERT_NEAR(out[j], want, 1e-12) << n << " " << j;
    }
    EXPECT_NEAR(out[0], n >= 8 ? x[n - 8] : 0.0, 1e-12);
  }
}

TEST(Interpolator, ZeroRunSkipsWorkAndResumes) {
  Interpolator interp;
  // A fresh interpolator reports silence at once.
  EXPECT_EQ(interp.push(0.0), (std::array<double, 4>{}));
  interp.push(1.0);
  for (int n = 1; n <= 16; ++n) {
    const auto out = interp.push(n % 2 ? 0.0 : -0.0);
    if (n == 8) {
      EXPECT_NEAR(out[0], 1.0, 1e-12);
    }
  }
  EXPECT_EQ(interp.push(0.0), (std::array<double, 4>{}));  // the 17th zero
  const auto resumed = interp.push(2.0);
  EXPECT_NE(resumed[3], 0.0);
  // NaN is not a zero: it is computed (and spreads into the outputs).
  Interpolator nan;
  EXPECT_TRUE(std::isnan(nan.push(std::nan(""))[0]));
}

TEST(WideInterpolator, FillsFactorOutputsAndZerosTheRest) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> noise;
  for (std::size_t factor : {8u, 16u, 32u, 64u}) {
    WideInterpolator wide(factor);
    std::vector<double> x;
    std::array<double, 64> out{};
    for (int n = 0; n < 30; ++n) {
      x.push_back(noise(rng));
      wide.push_into(x.back(), out);
      const double f = static_cast<double>(factor);
      for (std::size_t j = 0; j < 64; ++j) {
        if (j >= factor) {
          ASSERT_EQ(out[j], 0.0);
          continue;
        }
        double want = 0.0;
        for (int m = std::max(0, n - 16); m <= n; ++m) want += x[m] * kernel(f, (n - 8.0 + j / f) - m);
        ASSERT_NEAR(out[j], want, 1e-12) << factor << " " << n << " " << j;
      }
    }
  }
  WideInterpolator eight(8);
  std::array<double, 16> out16;
  out16.fill(5.0);
  eight.push_into(1.0, out16);
  for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(out16[j] != 0.0, j < 8) << j;
}

TEST(WideInterpolator, SumsEachPhaseInTapOrderBitForBit) {
  // Whatever lanes it sums in, each output is its phase's kernel row times
  // the window, summed tap by tap from the oldest sample: odd factors (a
  // last output without a partner) and outputs fewer than the factor too.
  std::mt19937_64 rng(17);
  std::normal_distribution<double> noise;
  const Kernels& rows = kernels();
  for (std::size_t factor : {4u, 5u, 8u, 9u, 16u, 23u, 32u, 64u, 127u}) {
    WideInterpolator wide(factor);
    std::vector<double> x(Interpolator::TAPS, 0.0);
    std::array<double, 64> out{};
    for (int n = 0; n < 40; ++n) {
      x.push_back(n % 7 == 3 ? -0.0 : noise(rng) * 1e3);
      wide.push_into(x.back(), out);
      const auto& row = rows[static_cast<std::size_t>(std::bit_width(factor)) - 3];
      for (std::size_t j = 0; j < std::min<std::size_t>(factor, 64); ++j) {
        double want = 0.0;
        for (std::size_t t = 0; t < Interpolator::TAPS; ++t)
          want += row[j][t] * x[x.size() - Interpolator::TAPS + t];
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[j]), std::bit_cast<std::uint64_t>(want))
            << factor << " " << n << " " << j;
      }
    }
  }
}

TEST(WideInterpolator, ResetSilenceAndFactorZero) {
  WideInterpolator wide(16);
  std::array<double, 16> out{};
  wide.push_into(3.0, out);
  wide.reset();
  out.fill(1.0);
  wide.push_into(0.0, out);
  EXPECT_EQ(out, (std::array<double, 16>{}));
  wide.push_into(1.0, out);
  wide.set_factor(0);
  out.fill(1.0);
  wide.push_into(1.0, out);
  EXPECT_EQ(out, (std::array<double, 16>{}));
}

TEST(WideInterpolator, RowZeroContinuesTheFourTimesInterpolatorExactly) {
  // A voice leaving factor 4 hands its history over: from then on the wide
  // interpolator at 4 gives the 4-times interpolator's outputs bit for bit.
  std::mt19937_64 rng(3);
  std::normal_distribution<double> noise;
  Interpolator four;
  for (int n = 0; n < 23; ++n) four.push(noise(rng));
  WideInterpolator wide(4);
  wide.copy_history(four);
  std::array<double, 8> out{};
  for (int n = 0; n < 40; ++n) {
    const double x = n > 25 ? 0.0 : noise(rng);
    const auto want = four.push(x);
    wide.push_into(x, out);
    for (int j = 0; j < 4; ++j) ASSERT_EQ(out[j], want[j]) << n << " " << j;
    for (int j = 4; j < 8; ++j) ASSERT_EQ(out[j], 0.0);
  }
}

TEST(Kernels, RowsFillTheirPhasesOnly) {
  const Kernels& k = kernels();
  EXPECT_EQ(&k, &kernels());
  for (std::size_t r = 0; r < 5; ++r) {
    const std::size_t factor = std::size_t{4} << r;
    for (std::size_t p = 0; p < 64; ++p) {
      double energy = 0.0;
      for (double tap : k[r][p]) energy += std::abs(tap);
      EXPECT_EQ(energy > 0.0, p < factor) << r << " " << p;
    }
    EXPECT_EQ(k[r][0][8], 1.0);
  }
}

TEST(WideInterpolatorDeathTest, FactorOutsideTheTableStops) {
  const std::string message = "assertion failed: WideInterpolator factor is 0 or in 4..127";
  for (std::size_t factor : {1u, 2u, 3u, 128u, 1000u}) {
    EXPECT_DEATH(WideInterpolator{factor}, base::death_message(message)) << factor;
    WideInterpolator wide(8);
    EXPECT_DEATH(wide.set_factor(factor), base::death_message(message)) << factor;
  }
}

}  // namespace
}  // namespace zl58::resample
