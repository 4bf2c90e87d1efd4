#include "zl58/elementary.h"

// The vector forms are instantiated here, in code built for the baseline
// instruction set: the compilers note their vectors by value as an ABI
// change, which matters only between functions that are not inlined.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "zl58/lanes.h"

namespace zl58::elementary {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Doubles in order: the distance of two finite results in ulps.
std::int64_t ordinal(double x) {
  const auto i = std::bit_cast<std::int64_t>(x);
  return i < 0 ? INT64_MIN - i : i;
}
std::int64_t ulps(double a, double b) { return std::llabs(ordinal(a) - ordinal(b)); }

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// The error of `y` against the long double `exact`, in ulps of the double
// nearest to it.
double error_of(double y, long double exact) {
  const double near = static_cast<double>(exact);
  if (!std::isfinite(near) || near == 0.0) return 0.0;
  const double up = std::nextafter(std::fabs(near), INF) - std::fabs(near);
  return static_cast<double>(std::fabs(static_cast<long double>(y) - exact) / up);
}

// `count` arguments ±m·2^e, e uniform in [e_lo, e_hi] and m uniform in
// [1, 2) (all 52 bits), the sign drawn where `signed_too`.
std::vector<double> spread(std::size_t count, int e_lo, int e_hi, bool signed_too) {
  std::mt19937_64 random(0x5eed);
  std::uniform_int_distribution<int> exponent(e_lo, e_hi);
  std::vector<double> xs(count);
  for (double& x : xs) {
    const std::uint64_t bits = random();
    x = std::ldexp(1.0 + static_cast<double>(bits >> 12) * 0x1p-52, exponent(random));
    if (signed_too && (bits & 1) != 0) x = -x;
  }
  return xs;
}

// How a function compares with the C library's over a set of arguments.
struct Tally {
  std::size_t count = 0;
  std::size_t differ = 0;        // results not bit for bit the library's
  std::int64_t most = 0;         // the largest distance in ulps
  double most_at = 0.0;          // where it was
  std::size_t beyond_one = 0;    // results more than 1 ulp away
  double worst = 0.0;            // largest error against the exact value
  double library_worst = 0.0;    // the library's own
  std::size_t lanes_differ = 0;  // lanes that did not give the scalar's bits

  std::string text(const char* name) const {
    return std::string(name) + ": " + std::to_string(differ) + " of " + std::to_string(count) +
           " results differ from the C library's, " + std::to_string(beyond_one) +
           " by more than 1 ulp, at most " + std::to_string(most) + " ulp (at " + std::to_string(most_at) +
           "); largest error " + std::to_string(worst) + " ulp, the library's " +
           std::to_string(library_worst);
  }
};

// `ours` against `library` and `exact` at every argument, and the
// vector forms of every width against the scalar one.
template <class Ours, class Library, class Exact>
Tally compare(const std::vector<double>& xs, Ours ours, Library library, Exact exact) {
  Tally t;
  for (std::size_t i = 0; i + 8 <= xs.size(); i += 8) {
    const lanes::D<8> x8 = lanes::segment<8>(&xs[i]);
    const lanes::D<8> y8 = ours(x8);
    const lanes::D<4> y4 = ours(lanes::segment<4>(&xs[i + (i / 8) % 2 * 4]));
    const lanes::D<2> y2 = ours(lanes::segment<2>(&xs[i + (i / 8) % 4 * 2]));
    for (std::size_t n = 0; n < 8; ++n) {
      const double x = xs[i + n];
      const double y = ours(x);
      if (!same_bits(y, y8[n])) ++t.lanes_differ;
      const double want = library(x);
      ++t.count;
      if (same_bits(y, want)) continue;
      ++t.differ;
      const std::int64_t d = ulps(y, want);
      if (d > 1) ++t.beyond_one;
      if (d > t.most) {
        t.most = d;
        t.most_at = x;
      }
    }
    for (std::size_t n = 0; n < 4; ++n) {
      if (!same_bits(y4[n], ours(xs[i + (i / 8) % 2 * 4 + n]))) ++t.lanes_differ;
    }
    for (std::size_t n = 0; n < 2; ++n) {
      if (!same_bits(y2[n], ours(xs[i + (i / 8) % 4 * 2 + n]))) ++t.lanes_differ;
    }
    // The exact value at one argument of the eight (long double is slow).
    const double x = xs[i + (i / 8) % 8];
    const long double e = exact(static_cast<long double>(x));
    t.worst = std::max(t.worst, error_of(ours(x), e));
    t.library_worst = std::max(t.library_worst, error_of(library(x), e));
  }
  return t;
}

constexpr std::size_t MANY = 10'000'000;

// compare over MANY arguments with |x| from 2^e_lo to 2^(e_hi + 1), each
// sign where `signed_too`, reported on the test's output; every lane gives
// the scalar's bits.
template <class Ours, class Library, class Exact>
Tally compared(const char* name, int e_lo, int e_hi, bool signed_too, Ours ours, Library library,
               Exact exact) {
  const Tally t = compare(spread(MANY, e_lo, e_hi, signed_too), ours, library, exact);
  EXPECT_EQ(t.lanes_differ, 0u) << t.text(name);
  std::cout << t.text(name) << "\n";
  return t;
}

// exp and expm1 over |x| up to 1024: 1 and 0, the subnormal results, the
// overflow to +inf and the underflow to 0 (exp) or -1 (expm1) included.
TEST(Elementary, ExpAndExpm1AreWithinAnUlpOfTheLibrarysEverywhere) {
  const Tally e = compared(
      "exp", -60, 9, true, [](const auto& x) { return exp(x); }, [](double x) { return std::exp(x); },
      [](long double x) { return expl(x); });
  EXPECT_LE(e.most, 1) << e.text("exp");
  EXPECT_LT(e.worst, 1.0) << e.text("exp");
  const Tally m = compared(
      "expm1", -60, 9, true, [](const auto& x) { return expm1(x); }, [](double x) { return std::expm1(x); },
      [](long double x) { return expm1l(x); });
  EXPECT_LE(m.most, 1) << m.text("expm1");
  EXPECT_LT(m.worst, 1.0) << m.text("expm1");
}

// log over every positive double, the subnormals included (spread in the
// exponent from the smallest to the largest).
TEST(Elementary, LogIsWithinAnUlpOfTheLibrarysEverywhere) {
  const Tally t = compared(
      "log", -1074, 1023, false, [](const auto& x) { return log(x); }, [](double x) { return std::log(x); },
      [](long double x) { return logl(x); });
  EXPECT_LE(t.most, 1) << t.text("log");
  EXPECT_LT(t.worst, 1.0) << t.text("log");
}

// The C library's tanh is itself up to about 2.1 ulp from the exact value
// (t/(t + 2) of t = expm1(2x) gains up to 1.8 times t's rounding), so no
// independent tanh keeps within 1 ulp of it everywhere. Ours is formed
// the same way from its own expm1: bit for bit the library's wherever the
// two expm1 agree, and as close to the exact value.
TEST(Elementary, TanhIsAsCloseToTheExactValueAsTheLibrarys) {
  const Tally t = compared(
      "tanh", -60, 5, true, [](const auto& x) { return tanh(x); }, [](double x) { return std::tanh(x); },
      [](long double x) { return tanhl(x); });
  EXPECT_LT(t.worst, 2.5) << t.text("tanh");
  EXPECT_LE(t.most, 3) << t.text("tanh");
  // More than 1 ulp away from the library's is rare.
  EXPECT_LT(t.beyond_one, t.count / 100) << t.text("tanh");
}

// tan over |x| ≤ π/4, where it takes no reduction (the filter's prewarp
// takes it below 0.2): arguments spread up to 1, those beyond π/4 folded
// back below it.
TEST(Elementary, TanIsWithinAnUlpOfTheLibrarysUpToAQuarterTurn) {
  std::vector<double> xs = spread(MANY, -60, -1, true);
  for (double& x : xs) {
    if (std::fabs(x) > std::numbers::pi / 4) x *= std::numbers::pi / 4;
  }
  const Tally t = compare(xs, [](const auto& x) { return tan(x); }, [](double x) { return std::tan(x); },
                          [](long double x) { return tanl(x); });
  std::cout << t.text("tan") << "\n";
  EXPECT_EQ(t.lanes_differ, 0u) << t.text("tan");
  EXPECT_LE(t.most, 1) << t.text("tan");
  EXPECT_LT(t.worst, 1.25) << t.text("tan");
}

// Beyond π/4 up to the reduction's end: an odd multiple of π/2 away takes
// -1/tan, rounded twice, so up to 2 ulp from the library's.
TEST(Elementary, TanReducesByQuarterTurnsUpTo2To20) {
  const Tally t = compared(
      "tan beyond a quarter turn", -1, 19, true, [](const auto& x) { return tan(x); },
      [](double x) { return std::tan(x); }, [](long double x) { return tanl(x); });
  EXPECT_LE(t.most, 2) << t.text("tan");
  EXPECT_LT(t.worst, 2.0) << t.text("tan");
  // Next to the poles (the double nearest π/2 and its neighbours), at π/4
  // and at whole quarter turns, as close.
  constexpr double HALF_PI = std::numbers::pi / 2;
  for (double x : {HALF_PI, std::nextafter(HALF_PI, 0.0), std::nextafter(HALF_PI, 4.0), -HALF_PI,
                   3 * HALF_PI, std::numbers::pi, std::numbers::pi / 4, std::nextafter(std::numbers::pi / 4, 1.0),
                   -std::numbers::pi / 4, 1.0, 355.0, 0x1p20 - 1.0}) {
    EXPECT_LE(ulps(tan(x), std::tan(x)), 2) << x << ": " << tan(x) << " " << std::tan(x);
  }
}

// At the special points the results are the library's, bit for bit (NaN
// for NaN): the signed zeros, the infinities, the tiny arguments whose
// result is 1 or the argument, the largest finite exp and the first +inf,
// the smallest subnormal and the first 0, and arguments far beyond.
TEST(Elementary, SpecialArgumentsGiveTheLibrarysResults) {
  const double denorm = std::numeric_limits<double>::denorm_min();
  const double min_normal = std::numeric_limits<double>::min();
  for (double x : {0.0,
                   -0.0,
                   INF,
                   -INF,
                   NaN,
                   -NaN,
                   denorm,
                   -denorm,
                   min_normal,
                   -min_normal,
                   1e-300,
                   -1e-300,
                   0x1p-60,
                   -0x1p-60,
                   709.782712893384,
                   std::nextafter(709.782712893384, INF),
                   709.79,
                   710.0,
                   711.0,
                   1e10,
                   1e300,
                   -745.1332191019411,
                   std::nextafter(-745.1332191019411, -INF),
                   -745.2,
                   -746.0,
                   -1e10,
                   -1e300}) {
    EXPECT_TRUE(same_bits(exp(x), std::exp(x))) << x << ": " << exp(x) << " " << std::exp(x);
    EXPECT_TRUE(same_bits(expm1(x), std::expm1(x))) << x << ": " << expm1(x) << " " << std::expm1(x);
    EXPECT_TRUE(same_bits(tanh(x), std::tanh(x))) << x << ": " << tanh(x) << " " << std::tanh(x);
  }
  // tan: the signed zeros and the tiny arguments are themselves, the
  // infinities NaN; from 2^20 on, where the reduction ends, NaN too.
  for (double x : {0.0, -0.0, denorm, -denorm, min_normal, -min_normal, 1e-300, 0x1p-28, -0x1p-28, INF, -INF, NaN}) {
    EXPECT_TRUE(same_bits(tan(x), std::tan(x))) << x << ": " << tan(x) << " " << std::tan(x);
  }
  for (double x : {0x1p20, -0x1p20, 1e10, 1e300}) EXPECT_TRUE(std::isnan(tan(x))) << x;
  // log: -inf at both zeros, NaN below them, 0 at 1, +inf at +inf, and the
  // ends of the subnormals and the normals.
  for (double x : {0.0, -0.0, -1.0, -INF, NaN, 1.0, INF, denorm, min_normal,
                   std::numeric_limits<double>::max(), 0.5, 2.0}) {
    const double want = std::log(x);
    EXPECT_TRUE(same_bits(log(x), want) || (std::isnan(log(x)) && std::isnan(want))) << x << ": " << log(x);
  }
}

// Where the forms turn (the reduction's whole part moving on, exp's table
// row moving on and wrapping into the next power of two, expm1's -1
// joining its tail, tanh's two forms meeting at 1, the first subnormal exp,
// results reaching -1 and ±1) the results stay as close to the library's.
TEST(Elementary, TheFormsMeetWithoutASeam) {
  constexpr double ROW = 0.6931471805599453 / 128;  // exp's table step
  for (double x : {ROW / 2,
                   -ROW / 2,
                   std::nextafter(ROW / 2, 1.0),
                   std::nextafter(-ROW / 2, -1.0),
                   127.5 * ROW,
                   -127.5 * ROW,
                   -128.5 * ROW,
                   0x1p-54,
                   -0x1p-54,
                   0x1p-28,
                   -0x1p-28,
                   0.34657359027997264,
                   -0.34657359027997264,
                   std::nextafter(0.34657359027997264, INF),
                   36.7368005696771,
                   36.74,
                   37.4,
                   -37.4,
                   -40.0,
                   -41.0,
                   1.0,
                   -1.0,
                   std::nextafter(1.0, 0.0),
                   -708.3964185322641,
                   19.1,
                   22.0,
                   -22.0,
                   30.0}) {
    EXPECT_LE(ulps(exp(x), std::exp(x)), 1) << x;
    EXPECT_LE(ulps(expm1(x), std::expm1(x)), 1) << x;
    EXPECT_LE(ulps(tanh(x), std::tanh(x)), 3) << x;
    EXPECT_LT(error_of(tanh(x), tanhl(static_cast<long double>(x))), 2.5) << x;
  }
}

}  // namespace
}  // namespace zl58::elementary
