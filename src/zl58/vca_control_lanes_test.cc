#include "zl58/vca_control_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"

namespace zl58::vca {
namespace {

using lanes::testing::sample_bits;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// One amplifier control of the table: its resistor and ENV 1's output and
// mean at step s (what a voice primes its cache with).
struct ControlCase {
  const char* name;
  double r;
  std::function<std::array<double, 2>(int)> env;
};

// An envelope rising over the control range and falling back: the solves
// cross rows at their first steps.
std::array<double, 2> moving(int s) {
  const double out = 5.0 - 4.9 * std::cos(0.05 * s);
  return {out, out - 0.01};
}

const std::vector<ControlCase>& control_cases() {
  static const std::vector<ControlCase> table = {
      {.name = "moving, 53.6 kΩ", .r = 53600.0, .env = moving},
      {.name = "moving, nominal (nothing cached)", .r = NOMINAL_R, .env = moving},
      {.name = "moving, 41.2 kΩ", .r = 41200.0, .env = moving},
      {.name = "at rest (both hit after the first step)", .r = 61900.0,
       .env = [](int) { return std::array<double, 2>{0.0, 0.0}; }},
      {.name = "the mean where the output was (b hits, a misses)", .r = 53600.0,
       .env = [](int s) { return std::array<double, 2>{2.0 + 0.001 * (s + 1), 2.0 + 0.001 * s}; }},
      {.name = "the output where the mean was (a hits, b misses)", .r = 41200.0,
       .env = [](int s) { return std::array<double, 2>{3.0 + 0.002 * s, 3.0 + 0.002 * (s + 1)}; }},
      {.name = "beyond both ends of the table", .r = 61900.0,
       .env = [](int s) { return std::array<double, 2>{s % 3 == 0 ? -4.0 : 19.0, 16.5 + 0.01 * s}; }},
      {.name = "on the grid's points", .r = 53600.0,
       .env = [](int s) { return std::array<double, 2>{-1.0 + 0.05 * (s % 40), 0.05 * (s % 7)}; }},
      {.name = "a NaN output for a while", .r = 41200.0,
       .env = [](int s) {
         std::array<double, 2> e = moving(s);
         if (s >= 20 && s < 30) e[0] = NOT_A_NUMBER;
         return e;
       }},
      {.name = "moving slower, 47.47 kΩ", .r = 47470.0,
       .env = [](int s) { return std::array<double, 2>{8.0 + std::sin(0.01 * s), 8.0 + std::sin(0.01 * s - 0.01)}; }},
      {.name = "in the last row, up to just past the clamp", .r = 61900.0,
       .env = [](int s) {
         const double out = s % 5 == 0 ? 15.99999999998 : 15.96 + 0.0002 * (s % 50);
         return std::array<double, 2>{out, 15.99 - 0.0001 * s};
       }},
      {.name = "a NaN resistance", .r = NOT_A_NUMBER, .env = moving},
  };
  return table;
}

TEST(VcaControlLanes, EveryCachePrimesAsAloneBitForBit) {
  // Groups up to past lanes::MAX, so that a call takes more than one batch;
  // each call afresh, and through one Primer whose rows of the call before
  // come from whichever solve held the place (caches that hit or take
  // nothing leave their places to others).
  const std::vector<ControlCase>& table = control_cases();
  constexpr int STEPS = 120;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count = 1; count <= table.size(); ++count) {
      for (bool kept : {false, true}) {
        std::vector<const ControlCase*> cases;
        for (std::size_t k = 0; k < count; ++k) cases.push_back(&table[(k + count) % table.size()]);
        std::vector<ControlMemo> alone(count), laned(count);
        Primer primer;
        for (int s = 0; s < STEPS; ++s) {
          std::vector<Priming> members;
          for (std::size_t k = 0; k < count; ++k) {
            const auto [a, b] = cases[k]->env(s);
            alone[k].prime(a, b, cases[k]->r);
            members.push_back({&laned[k], a, b, cases[k]->r});
          }
          if (kept) {
            primer.prime(members);
          } else {
            prime(members);
          }
          for (std::size_t k = 0; k < count; ++k) {
            ASSERT_TRUE(laned[k].same_as(alone[k]))
                << "width " << width << " " << cases[k]->name << " step " << s << (kept ? " kept" : "");
            // And what the caches give from here on.
            const auto [a, b] = cases[k]->env(s);
            ASSERT_EQ(sample_bits(laned[k].control_v(b, cases[k]->r)),
                      sample_bits(control_v(b, cases[k]->r)));
            ASSERT_EQ(sample_bits(alone[k].control_v(b, cases[k]->r)),
                      sample_bits(control_v(b, cases[k]->r)));
            ASSERT_EQ(sample_bits(laned[k].control_v(a, cases[k]->r)),
                      sample_bits(control_v(a, cases[k]->r)));
            ASSERT_EQ(sample_bits(alone[k].control_v(a, cases[k]->r)),
                      sample_bits(control_v(a, cases[k]->r)));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zl58::vca
