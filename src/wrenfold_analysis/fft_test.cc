/*
 * Checks the transform against two references: a direct sum over all samples, compared within a
 * tolerance, and a plain radix-2 loop, compared bit for bit at each vector width. Random inputs
 * come from generators with fixed seeds, so a failure repeats. Small cases worked by hand cover
 * the impulse, lengths 0 and 1, the window and the power spectrum. The forced width is shared by
 * every thread's transforms, so the bit test sets it back to 0 after each length.
 */
#include "wrenfold_analysis/fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace wrenfold_analysis::fft {
namespace {

// The generator is taken by reference and moves on with each call, so re and im get different
// values.
std::vector<double> random_vector(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(rng);
  return v;
}

TEST(Fft, MatchesANaiveTransformFromTwoTo4096Points) {
  std::mt19937_64 rng(7);
  for (std::size_t n = 2; n <= 4096; n *= 2) {
    auto re = random_vector(n, rng), im = random_vector(n, rng);
    std::vector<std::complex<double>> expected(n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t t = 0; t < n; ++t) {
        // k t mod n keeps the angle small and exact.
        const double angle = -2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
        expected[k] += std::complex<double>(re[t], im[t]) * std::polar(1.0, angle);
      }
    }
    fft(re, im);
    // A bin sums n terms, so the allowance grows with n: 4096 points get about 4.1e-9.
    const double tolerance = 1e-12 * static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_NEAR(re[k], expected[k].real(), tolerance) << "n " << n << " bin " << k;
      ASSERT_NEAR(im[k], expected[k].imag(), tolerance) << "n " << n << " bin " << k;
    }
  }
}

// The transform as first written: stage by stage, k outside the blocks,
// each twiddle from its own angle.
void plain_fft(std::vector<double>& re, std::vector<double>& im) {
  const std::size_t n = re.size();
  std::size_t j = 0;
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t bit = n / 2;
    // Adds one to j from the top bit down, carrying towards the low bits, so j stays the bit
    // reversal of i: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7.
    while (j & bit) {
      j &= ~bit;
      bit /= 2;
    }
    j |= bit;
    // Each pair is met twice, and a second swap would undo the first.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::size_t len = 2; len <= n; len *= 2) {
    for (std::size_t k = 0; k < len / 2; ++k) {
      // Multiplied first and then divided, as in the twiddle table: an angle rounded differently
      // could change the bits.
      const double angle = (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(len);
      const double wr = std::cos(angle), wi = std::sin(angle);
      for (std::size_t s = 0; s < n; s += len) {
        const std::size_t a = s + k, b = a + len / 2;
        const double tr = wr * re[b] - wi * im[b];
        const double ti = im[b] * wr + re[b] * wi;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] = re[a] + tr;
        im[a] = im[a] + ti;
      }
    }
  }
}

TEST(Fft, GivesThePlainFormsBitsWithInfinitiesAndSignedZeros) {
  std::mt19937_64 rng(11);
  // Longer transforms after shorter ones and the other way round, so that
  // what a thread keeps between transforms is exercised both ways.
  for (std::size_t n : {2u, 8u, 512u, 8192u, 64u, 4u, 16384u, 1024u}) {
    auto re = random_vector(n, rng), im = random_vector(n, rng);
    re[1] = -0.0;
    // Index 0 stays in place under the reversal and enters each butterfly on the side that is not
    // multiplied, so every imaginary bin ends infinite while the real ones stay finite.
    im[0] = INFINITY;
    if (n > 4) re[3] = 0.0, im[3] = -0.0;
    auto plain_re = re, plain_im = im;
    plain_fft(plain_re, plain_im);
    // At every vector width this processor runs.
    for (const std::size_t width : widths()) {
      ASSERT_TRUE(force_width(width));
      // The transform works in place, so each width starts from a fresh copy.
      auto got_re = re, got_im = im;
      fft(got_re, got_im);
      for (std::size_t k = 0; k < n; ++k) {
        // Compared as bits because == takes -0.0 and 0.0 for equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got_re[k]), std::bit_cast<std::uint64_t>(plain_re[k])) << n << " " << k << " width " << width;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got_im[k]), std::bit_cast<std::uint64_t>(plain_im[k])) << n << " " << k << " width " << width;
      }
    }
    ASSERT_TRUE(force_width(0));
  }
  EXPECT_EQ(widths().back(), 1u);
  EXPECT_FALSE(force_width(3));
}

TEST(Fft, ImpulseGivesOnesAndShortLengthsStayAsTheyAre) {
  std::vector<double> re{1, 0, 0, 0}, im(4, 0.0);
  fft(re, im);
  EXPECT_EQ(re, (std::vector<double>{1, 1, 1, 1}));
  for (double v : im) EXPECT_EQ(v, 0.0);

  std::vector<double> one_re{0.5}, one_im{-2.0}, none;
  fft(one_re, one_im);
  EXPECT_EQ(one_re, std::vector<double>{0.5});
  EXPECT_EQ(one_im, std::vector<double>{-2.0});
  // One vector can serve as both arrays here, since a length below 2 returns before either is
  // touched.
  fft(none, none);
  EXPECT_TRUE(none.empty());
}

TEST(Hann, IsPeriodic) {
  EXPECT_TRUE(hann(0).empty());
  EXPECT_EQ(hann(1), std::vector<double>{0.0});
  const auto w = hann(4);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[1], 0.5, 1e-15);
  // Exact, as the cosine of the double nearest pi rounds to -1; a quarter turn does not give
  // exactly 0, hence the tolerance on the others.
  EXPECT_EQ(w[2], 1.0);
  EXPECT_NEAR(w[3], 0.5, 1e-15);
}

TEST(Power, ZerosAndASineInItsBin) {
  EXPECT_EQ(power(std::vector<double>(8, 0.0), hann(8)), std::vector<double>(5, 0.0));

  // A cosine on bin 8 of 64 under a Hann window: bins 7, 8, 9 hold
  // (n/8)^2, (n/4)^2, (n/8)^2 and nothing else does.
  const std::size_t n = 64;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::cos(2.0 * M_PI * 8.0 * static_cast<double>(i) / n);
  const auto p = power(x, hann(n));
  ASSERT_EQ(p.size(), n / 2 + 1);
  for (std::size_t k = 0; k < p.size(); ++k) {
    // With n = 64 the peak is (64/4)^2 = 256 and each neighbour (64/8)^2 = 64.
    const double expected = k == 8 ? 256.0 : (k == 7 || k == 9) ? 64.0 : 0.0;
    EXPECT_NEAR(p[k], expected, 1e-9) << k;
  }
}

}  // namespace
}  // namespace wrenfold_analysis::fft
