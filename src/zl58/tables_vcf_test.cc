#include "zl58/tables_vcf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "zl58/curve_checks.h"

namespace zl58::tables_vcf {
namespace {

using ::testing::IsEmpty;

TEST(TablesVcf, MeasuredPointsAreExact) {
  struct Case {
    double got, want;
  } cases[] = {
      {FOLLOWER[0], -12.315016376906259},
      {FOLLOWER[112], 0.5928627180901911},
      {FOLLOWER[120], 1.5411923936996468},
      {FOLLOWER[224], 13.71697294486716},
      {VCONV[600][0], -0.0017496186138976633},
      {VCONV[600][1], -13.450592884660708},
      {VCONV[1000][0], -0.0017289968645764486},
      {VCONV[1000][1], -10.67946069046214},
      {VCONV[2200][0], -0.0016671316057728092},
      {VCONV[2200][1], -6.960270745948445},
      {OTA[0][0], 1.52953211},
      {OTA[14][2], -8.70599812e-08},
      {OTA[28][5], -3.21629309e-09},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TablesVcf, FollowerIsSmoothBetweenItsRails) {
  EXPECT_THAT(curve_checks::not_rising(FOLLOWER, true), IsEmpty());
  // Past the curved start, third differences stay at the level of the printed
  // digits until the output reaches its rail above +13 V; a mistyped digit
  // stands out.
  for (std::size_t n = 10; n <= 214; ++n) {
    const double d3 = FOLLOWER[n + 1] - 3.0 * FOLLOWER[n] + 3.0 * FOLLOWER[n - 1] - FOLLOWER[n - 2];
    EXPECT_LT(std::fabs(d3), 1e-4) << "n=" << n;
  }
  // Near 0 V the output sits about 0.6 V above the input.
  EXPECT_NEAR(FOLLOWER[112], 0.6, 0.01);  // at 0 V
}

TEST(TablesVcf, ConverterDoublesPerVoltThenSaturates) {
  const auto node = curve_checks::column(VCONV, 0);
  const auto ln_current = curve_checks::column(VCONV, 1);
  EXPECT_THAT(curve_checks::not_rising(node, true), IsEmpty());
  EXPECT_THAT(curve_checks::not_rising(ln_current, true), IsEmpty());
  EXPECT_THAT(curve_checks::kinks(node), IsEmpty());
  EXPECT_THAT(curve_checks::kinks(ln_current), IsEmpty());
  for (double e : node) {
    EXPECT_GT(e, -1.785e-3);
    EXPECT_LT(e, -1.665e-3);
  }
  // Straight part: ln 2 a volt (rows are 10 mV apart).
  for (std::size_t j = 0; j + 100 <= 1200; j += 100) {
    EXPECT_NEAR(ln_current[j + 100] - ln_current[j], std::numbers::ln2, 0.01 * std::numbers::ln2)
        << "row " << j;
  }
  // Saturated near 0.95 mA above +10 V.
  for (std::size_t j = 1650; j < VCONV.size(); ++j) {
    EXPECT_NEAR(std::exp(ln_current[j]), 0.95e-3, 0.02e-3) << "row " << j;
  }
}

}  // namespace
}  // namespace zl58::tables_vcf
