#include "zl58/voice.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/death_message.h"

namespace zl58::voice {
namespace {

TEST(Numerics, HiIsTheDefault) {
  EXPECT_EQ(numerics(Quality::HI), Numerics::defaults());
  const Numerics hi = numerics(Quality::HI);
  EXPECT_EQ(hi.oversample, 4u);
  EXPECT_EQ(hi.newton_iterations, 6u);
  EXPECT_EQ(hi.newton_step, 0.1);
  EXPECT_FALSE(hi.exact);
}

TEST(Numerics, Ultra) {
  const Numerics u = numerics(Quality::ULTRA);
  EXPECT_EQ(u.oversample, 8u);
  EXPECT_EQ(u.summer_iterations, 1u);
  EXPECT_EQ(u.newton_step, 1e-9);
  EXPECT_EQ(u.filter_rate, 700000.0);
  EXPECT_EQ(u.newton_iterations, 32u);
  EXPECT_FALSE(u.control_every_step);
  EXPECT_TRUE(u.accurate_ramp);
  EXPECT_TRUE(u.exact);
  EXPECT_TRUE(u.exact_filter);
  EXPECT_FALSE(u.derive_every_step);
  EXPECT_NE(u, Numerics::defaults());
}

TEST(Numerics, ValidSettingsPass) {
  check_invariants(numerics(Quality::HI));
  check_invariants(numerics(Quality::ULTRA));
  for (std::size_t os : {4u, 8u, 16u, 32u, 64u}) {
    Numerics n;
    n.oversample = os;
    check_invariants(n);
  }
}

TEST(NumericsDeathTest, BrokenInvariantsStopWithTheirMessage) {
  const std::string oversample = "assertion failed: matches!(numerics.oversample, 4 | 8 | 16 | 32 | 64)";
  const std::string step = "assertion failed: numerics.newton_step.is_finite() && numerics.newton_step > 0.0";
  struct Case {
    void (*edit)(Numerics&);
    std::string message;
  } cases[] = {
      {[](Numerics& n) { n.oversample = 2; }, oversample},
      {[](Numerics& n) { n.oversample = 12; }, oversample},
      {[](Numerics& n) { n.summer_iterations = 0; }, "assertion failed: numerics.summer_iterations > 0"},
      {[](Numerics& n) { n.newton_iterations = 0; }, "assertion failed: numerics.newton_iterations > 0"},
      {[](Numerics& n) { n.newton_step = 0.0; }, step},
      {[](Numerics& n) { n.newton_step = -1.0; }, step},
      {[](Numerics& n) { n.newton_step = std::numeric_limits<double>::infinity(); }, step},
      {[](Numerics& n) { n.newton_step = std::numeric_limits<double>::quiet_NaN(); }, step},
  };
  for (const auto& c : cases) {
    Numerics n;
    c.edit(n);
    EXPECT_DEATH(check_invariants(n), base::death_message(c.message));
  }
}

}  // namespace
}  // namespace zl58::voice
