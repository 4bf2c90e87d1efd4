#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zl58/decimator_lanes.h"
#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58/resample.h"

namespace zl58::resample {
namespace {

// What an interpolator is fed at host sample n: patterns that cross the
// 17-zero silence inside chunks and over their ends.
using Signal = std::function<double(int)>;
const std::vector<Signal>& signals() {
  static const std::vector<Signal> made = {
      [](int n) { return std::sin(0.37 * n) * 3.0; },           // sound throughout
      [](int) { return 0.0; },                                  // silence throughout
      [](int n) { return n >= 10 && n < 14 ? 1.0 + n : 0.0; },  // one burst, then silence
      [](int n) {
        return n % 20 == 7 ? 1.0 : n % 2 ? -0.0 : 0.0;
      },                                                       // zeros of either sign, a click now and then
      [](int n) { return n == 45 ? std::nan("") : 0.0; },      // a NaN in silence
      [](int n) { return n < 30 ? std::cos(0.2 * n) : 0.0; },  // sound, then silence to the end
      [](int n) { return n % 40 < 25 ? 0.0 : 0.5 * n; },       // long silences between sounds
  };
  return made;
}

// One push of an interpolator alone: its F outputs.
template <std::size_t F>
std::array<double, F> push_alone(Interpolator& i, double x) {
  return i.push(x);
}
template <std::size_t F>
std::array<double, F> push_alone(WideInterpolator& i, double x) {
  std::array<double, F> out;
  i.push_into(x, out);
  return out;
}

// Groups of 2 .. lanes::MAX voices' interpolators T of factor F, over
// chunks of 1 to 64 host samples, each a begin .. end, against the same
// interpolators alone; after the last chunk the voices' go on alone.
template <class T, std::size_t F>
void expect_groups_as_alone() {
  const std::vector<int> chunks = {1, 5, 17, 30, 3, 2};
  constexpr std::size_t S = InterpolatorLanes::SIGNALS;
  for (std::size_t width : lanes::widths()) {
    if (width == 1) continue;  // no lanes
    const lanes::testing::Forced forced(width);
    for (std::size_t count : {2u, 3u, 5u, 8u}) {
      const T one = [] {
        if constexpr (F == 4) {
          return T();
        } else {
          return T(F);
        }
      }();
      std::vector<std::array<T, S>> alone(count, {one, one, one}), grouped(count, {one, one, one});
      std::vector<std::array<T, S>*> sets;
      for (auto& set : grouped) sets.push_back(&set);
      // Signal of voice k, interpolator s.
      const auto feed = [&](std::size_t k, std::size_t s, int n) {
        return signals()[(3 * k + s + count) % signals().size()](n);
      };
      const auto expect_alone = [&](std::size_t k, std::size_t s, int n, const double* got) {
        const std::array<double, F> want = push_alone<F>(alone[k][s], feed(k, s, n));
        for (std::size_t j = 0; j < F; ++j) {
          ASSERT_EQ(lanes::testing::sample_bits(got[j]), lanes::testing::sample_bits(want[j]))
              << "factor " << F << " width " << width << " count " << count << " voice " << k << " signal "
              << s << " sample " << n << " output " << j;
        }
      };
      int n = 0;
      for (int length : chunks) {
        InterpolatorLanes lanes;
        ASSERT_TRUE(lanes.begin(std::span<std::array<T, S>* const>(sets))) << width;
        ASSERT_EQ(lanes.factor(), F);
        for (int i = 0; i < length; ++i, ++n) {
          std::array<std::array<double, F * S>, lanes::MAX> out;
          out.fill({});
          for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t s = 0; s < S; ++s) lanes.in()[s][k] = feed(k, s, n);
          }
          lanes.push(out[0].data(), F * S);
          for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t s = 0; s < S; ++s) expect_alone(k, s, n, out[k].data() + F * s);
          }
        }
        lanes.end();
      }
      for (int rest = 0; rest < 30; ++rest, ++n) {
        for (std::size_t k = 0; k < count; ++k) {
          for (std::size_t s = 0; s < S; ++s)
            expect_alone(k, s, n, push_alone<F>(grouped[k][s], feed(k, s, n)).data());
        }
      }
    }
  }
}

TEST(InterpolatorLanes, GroupsOverChunksGiveEachInterpolatorAloneBitForBit) {
  expect_groups_as_alone<Interpolator, 4>();
  expect_groups_as_alone<WideInterpolator, 8>();
  expect_groups_as_alone<WideInterpolator, 16>();
  expect_groups_as_alone<WideInterpolator, 32>();
  expect_groups_as_alone<WideInterpolator, 64>();
}

TEST(InterpolatorLanes, WideSetsOfMixedOrOtherFactorsStayAlone) {
  for (const std::array<std::size_t, 2>& factors :
       std::vector<std::array<std::size_t, 2>>{{8, 16}, {4, 4}, {0, 0}, {24, 24}}) {
    using Set = InterpolatorLanes::WideSet;
    std::vector<Set> sets = {
        Set{WideInterpolator(factors[0]), WideInterpolator(factors[0]), WideInterpolator(factors[0])},
        Set{WideInterpolator(factors[1]), WideInterpolator(factors[1]), WideInterpolator(factors[1])}};
    const std::vector<Set*> pointers = {&sets[0], &sets[1]};
    InterpolatorLanes lanes;
    EXPECT_FALSE(lanes.begin(std::span<Set* const>(pointers))) << factors[0] << " " << factors[1];
  }
}

TEST(DecimatorLanes, GroupsOverChunksGiveEachPathAloneBitForBit) {
  // Every factor the lanes take, each chunk a begin .. end of whole host
  // samples, pushed a step at a time or a host sample's steps at once;
  // after the last chunk the paths go on alone.
  const std::vector<int> chunks = {1, 2, 17, 3, 6};
  for (std::size_t width : lanes::widths()) {
    if (width == 1) continue;  // no lanes
    const lanes::testing::Forced forced(width);
    for (std::size_t factor : {4u, 8u, 16u, 32u, 64u}) {
      for (std::size_t count : {2u, 3u, 5u, 8u}) {
        std::vector<Decimator> alone(count, Decimator(factor)), grouped(count, Decimator(factor));
        std::vector<Decimator*> paths;
        for (Decimator& d : grouped) paths.push_back(&d);
        const auto feed = [&](std::size_t k, std::size_t i) {
          return signals()[(k + factor) % signals().size()](static_cast<int>(i / 3)) +
                 0.001 * static_cast<double>(i % 5);
        };
        const auto want = [&](std::size_t k, std::size_t i) {
          std::optional<double> y;
          for (std::size_t j = 0; j < factor; ++j) y = alone[k].push(feed(k, i + j));
          return *y;
        };
        std::size_t i = 0;  // oversampled steps so far
        for (std::size_t c = 0; c < chunks.size(); ++c) {
          DecimatorLanes lanes;
          ASSERT_TRUE(lanes.begin(paths)) << width;
          for (int host = 0; host < chunks[c]; ++host, i += factor) {
            std::array<double, lanes::MAX> got{};
            if (c % 2 == 0) {
              for (std::size_t j = 0; j < factor; ++j) {
                for (std::size_t k = 0; k < count; ++k) lanes.in(j)[k] = feed(k, i + j);
              }
              ASSERT_TRUE(lanes.push(factor));
              got = lanes.out();
            } else {
              for (std::size_t j = 0; j < factor; ++j) {
                for (std::size_t k = 0; k < count; ++k) lanes.in()[k] = feed(k, i + j);
                ASSERT_EQ(lanes.push(), j + 1 == factor) << j;
              }
              got = lanes.out();
            }
            for (std::size_t k = 0; k < count; ++k) {
              ASSERT_EQ(lanes::testing::sample_bits(got[k]), lanes::testing::sample_bits(want(k, i)))
                  << "width " << width << " factor " << factor << " count " << count << " path " << k
                  << " step " << i;
            }
          }
          lanes.end();
        }
        for (int host = 0; host < 3; ++host, i += factor) {
          for (std::size_t k = 0; k < count; ++k) {
            std::optional<double> y;
            for (std::size_t j = 0; j < factor; ++j) y = grouped[k].push(feed(k, i + j));
            ASSERT_EQ(lanes::testing::sample_bits(*y), lanes::testing::sample_bits(want(k, i))) << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zl58::resample
