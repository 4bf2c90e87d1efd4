/*
 * Checks the control-input curves two ways: a few rows against exact literals, then whole columns
 * for shape, so that rows without a literal are covered too.
 */
#include "zl58/tables_ctl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zl58/curve_checks.h"

namespace zl58::tables_ctl {
namespace {

using ::testing::IsEmpty;

// Inverts the grid's row index: row 20 is 0 V, row 100 is 4 V and row 340 is 16 V.
double volts(std::size_t j) { return -1.0 + 0.05 * static_cast<double>(j); }

TEST(TablesCtl, MeasuredPointsAreExact) {
  struct Case {
    double got, want;
  } cases[] = {
      {CTL[0][0], -1.0103987891046766e-12},   {CTL[0][1], 1.4729883979214264e-11},
      {CTL[20][0], 1.1840757544234499e-14},   {CTL[20][1], 1.473987598643589e-11},
      {CTL[30][0], 7.928403440627737e-7},     {CTL[30][1], 7.835886222662403e-7},
      {CTL[100][0], 7.278744811604631e-5},    {CTL[100][1], 7.205144394051288e-5},
      {CTL[340][0], 0.00032728010925477086},  {CTL[340][1], 0.00032402122791691523},
      {VCA_IDLE[0], -5.6953742872165444e-11}, {VCA_IDLE[30], -2.3644663497971086e-10},
      {VCA_IDLE[100], 1.9490415246180856e-8}, {VCA_IDLE[340], 1.4025543045414058e-7},
  };
  // Compared without tolerance, so regenerating the tables means updating these literals to the
  // last digit.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TablesCtl, NothingFlowsBelowThresholdThenAlmostLinear) {
  const auto control = curve_checks::column(CTL, 0);
  const auto bias = curve_checks::column(CTL, 1);
  EXPECT_THAT(curve_checks::not_rising(control, true), IsEmpty());
  EXPECT_THAT(curve_checks::not_rising(bias, false), IsEmpty());
  for (const auto* f : {&control, &bias}) EXPECT_THAT(curve_checks::kinks(*f), IsEmpty());
  EXPECT_THAT(curve_checks::kinks(VCA_IDLE), IsEmpty());
  // Rows between 0.2 V and 1 V, the knee, meet neither limit below; only the checks above cover
  // them.
  for (std::size_t j = 0; j < CTL.size(); ++j) {
    const double v = volts(j);
    if (v <= 0.2) {
      // The magnitude, because the current can be slightly negative here: about -1e-12 A at -1 V.
      EXPECT_LT(std::fabs(control[j]), 1e-10) << v << " V";
      EXPECT_LT(bias[j], 1e-10) << v << " V";
    }
    if (v >= 1.0) {
      // Slope close to that of the 47 kΩ the input is driven through; the
      // bias about 1 % below the control current.
      if (j + 1 < CTL.size()) {
        // Slope times resistance is 1 when the whole 0.05 V step drops across the 47 kΩ.
        EXPECT_NEAR((control[j + 1] - control[j]) / 0.05 * 47000.0, 1.0, 0.06) << v << " V";
      }
      // At row 100, 7.205e-5 / 7.279e-5 gives about 0.990.
      EXPECT_NEAR(bias[j] / control[j], 0.99, 0.005) << v << " V";
    }
  }
}

}  // namespace
}  // namespace zl58::tables_ctl
