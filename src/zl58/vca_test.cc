#include "zl58/vca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "zl58/lookup.h"
#include "zl58/tables_ctl.h"
#include "zl58/vcf.h"

namespace zl58::vca {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double IDLE_INPUT = -2.4125178415818645e-5;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(VcaControl, ReadsRowsAndHoldsTheEnds) {
  for (std::size_t j : {0u, 1u, 20u, 30u, 100u, 339u}) {
    const ControlCurrents c = vca_control(-1.0 + 0.05 * static_cast<double>(j));
    EXPECT_DOUBLE_EQ(c.control, tables_ctl::CTL[j][0]) << j;
    EXPECT_DOUBLE_EQ(c.bias, tables_ctl::CTL[j][1]) << j;
  }
  const ControlCurrents mid = vca_control(4.025);  // halfway between rows 100 and 101
  EXPECT_NEAR(mid.control, 0.5 * (tables_ctl::CTL[100][0] + tables_ctl::CTL[101][0]), 1e-18);

  struct Case {
    double beyond, end;
  } ends[] = {{-5.0, -1.0}, {-1e300, -1.0}, {-INF, -1.0}, {20.0, 16.0}, {INF, 16.0}};
  for (const auto& c : ends) {
    EXPECT_EQ(vca_control(c.beyond).control, vca_control(c.end).control) << c.beyond;
    EXPECT_EQ(vca_control(c.beyond).bias, vca_control(c.end).bias) << c.beyond;
  }
  const ControlCurrents nan = vca_control(NaN);
  EXPECT_TRUE(std::isnan(nan.control));
  EXPECT_TRUE(std::isnan(nan.bias));
}

TEST(ControlV, NominalResistanceReturnsTheSourceBitForBit) {
  for (double s : {-3.0, 0.0, 0.4, 10.0, 16.0, 40.0, NaN})
    EXPECT_EQ(bits(control_v(s, 47000.0)), bits(s)) << s;
}

TEST(ControlV, OtherResistancesSolveTheInput) {
  // Resistances around the nominal one, as the instrument's parts have them.
  struct Case {
    double source, r;
  } cases[] = {{10.0, 53600.0}, {4.0, 49350.0}, {2.0, 44650.0}, {0.6, 53600.0}, {16.0, 40000.0}};
  for (const auto& c : cases) {
    const double v = control_v(c.source, c.r);
    // The input current through the extra resistance accounts for the drop.
    EXPECT_NEAR(v, c.source - (c.r - 47000.0) * vca_control(v).control, 1e-5) << c.source << " V, " << c.r;
  }
  // More resistance, less voltage at the input, once the input conducts.
  EXPECT_LT(control_v(10.0, 53600.0), 10.0);
  EXPECT_GT(control_v(10.0, 40000.0), 10.0);
  // Below its threshold the input draws nothing, so the source passes.
  EXPECT_NEAR(control_v(0.1, 53600.0), 0.1, 1e-6);
}

TEST(ControlV, IsEightStepsOfTheFixedPointBitForBit) {
  // The solve takes shortcuts inside a grid row; it must give the plain
  // iteration's bits everywhere: across rows and their edges, at and beyond
  // the table's ends, and with less resistance than nominal.
  const auto plain = [](double source, double r) {
    double v = source;
    for (int n = 0; n < 8; ++n) v = source - (r - 47000.0) * vca_control(v).control;
    return v;
  };
  std::vector<double> sources = {-INF, -1e300, -5.0, -1.0, -0.0, 0.0, 15.95, 16.0, 16.05, 40.0, 1e300, INF, NaN};
  for (int j = 0; j <= 3500; ++j) {
    const double s = -2.0 + 0.005 * j;
    sources.insert(sources.end(), {s, std::nextafter(s, -INF), std::nextafter(s, INF)});
  }
  for (double r : {53600.0, 49350.0, 47000.5, 44650.0, 40000.0, 100000.0, 1000.0}) {
    for (double s : sources) EXPECT_EQ(bits(control_v(s, r)), bits(plain(s, r))) << s << " V, " << r;
  }
}

TEST(ControlMemo, GivesControlVsBitsWhateverItHolds) {
  // A few sources and resistances, so that entries are hit, replaced and
  // asked for with the same source through another resistance; a copy goes
  // on from the same entries.
  const double sources[] = {6.25, 6.25000001, -0.0, 0.0, 11.0, 16.5};
  const double rs[] = {53600.0, 47000.0, 41200.0};
  std::mt19937 rng(7);
  const auto pick_source = [&] { return sources[rng() % std::size(sources)]; };
  const auto pick_r = [&] { return rs[rng() % std::size(rs)]; };
  ControlMemo memo;
  ControlMemo copy;
  for (int n = 0; n < 2000; ++n) {
    if (n == 1000) copy = memo;
    ControlMemo& m = n > 1000 && n % 2 == 0 ? copy : memo;
    const double s = pick_source();
    const double r = pick_r();
    if (rng() % 3 == 0) {
      const double b = pick_source();
      m.prime(s, b, r);
      EXPECT_EQ(bits(m.control_v(b, r)), bits(control_v(b, r))) << b << " V, " << r;
    }
    EXPECT_EQ(bits(m.control_v(s, r)), bits(control_v(s, r))) << s << " V, " << r;
  }
}

TEST(HeldOn, SolvesTheDividerToFifteenVolts) {
  const double a = v_on();
  EXPECT_NEAR(a, 15.0 - 22000.0 * vca_control(a).control, 1e-9);
  EXPECT_GT(a, 9.0);
  EXPECT_LT(a, 12.0);
  EXPECT_EQ(v_on_with(47000.0), v_on());
  EXPECT_EQ(iabc_on(), vca_control(v_on()).bias);
  // Continuous at the nominal resistance, where v_on_with takes the other road.
  EXPECT_NEAR(v_on_with(47000.001), a, 1e-6);
  EXPECT_NEAR(v_on_with(53600.0), a, 1.0);
}

TEST(BiasAt, MatchesTheCurrentBiasAtRowsAndHoldsTheEnds) {
  const double dt = 1.0 / 192000.0;
  for (std::size_t j : {0u, 30u, 100u, 250u, 339u}) {
    const double v = -1.0 + 0.05 * static_cast<double>(j);
    const Bias table = bias_at(v, dt);
    const Bias direct = Bias::make(tables_ctl::CTL[j][1], dt);
    EXPECT_NEAR(table.gain, direct.gain, 1e-13 * direct.gain) << v;
    EXPECT_NEAR(table.inv_vt2, direct.inv_vt2, 1e-13 * direct.inv_vt2) << v;
    EXPECT_NEAR(table.r_in, direct.r_in, 1e-13 * direct.r_in) << v;
    EXPECT_NEAR(table.coupling, direct.coupling, 1e-13 * direct.coupling) << v;
    EXPECT_FALSE(table.exact);
  }
  EXPECT_EQ(bias_at(-5.0, dt), bias_at(-1.0, dt));
  EXPECT_EQ(bias_at(20.0, dt), bias_at(16.0, dt));
  const Bias nan = bias_at(NaN, dt);
  EXPECT_TRUE(std::isnan(nan.gain));
  EXPECT_TRUE(std::isnan(nan.offset));
}

TEST(BiasAt, IsTheRowsCubicAndLinesBitForBit) {
  // The table keeps each row's cubic coefficients and spans; bias_at must
  // give the bits of Catmull-Rom through ln(gain) of the rows about it
  // (the ends' neighbours clamped) and of the lines between the rows,
  // across rows and their edges, at and beyond the table's ends.
  constexpr std::size_t LAST = tables_ctl::CTL.size() - 1;
  const auto row = [](std::size_t j) {
    const Bias b = Bias::make(std::max(tables_ctl::CTL[j][1], 1e-12), 0.0);
    return std::array<double, 4>{std::log(b.gain),
                                 tables_ctl::VCA_IDLE[j] / b.gain - vcf::tanh(IDLE_INPUT * b.inv_vt2, false),
                                 b.inv_vt2, b.r_in};
  };
  const auto plain = [&](double v, double dt) {
    const lookup::Position p = lookup::position((v + 1.0) / 0.05, CONTROL_TOP, CONTROL_LAST_ROW);
    const std::size_t j = p.row;
    const auto lo = row(j);
    const auto hi = row(j + 1);
    Bias b;
    b.gain = elementary::exp(
        catmull(row(j > 0 ? j - 1 : 0)[0], lo[0], hi[0], row(std::min(j + 2, LAST))[0], p.fraction));
    b.offset = lookup::lerp(lo[1], hi[1], p.fraction) * b.gain;
    b.inv_vt2 = lookup::lerp(lo[2], hi[2], p.fraction);
    b.r_in = lookup::lerp(lo[3], hi[3], p.fraction);
    b.coupling = 1.0 / (b.r_in + 100000.0 + dt / 3e-7);
    return b;
  };
  std::vector<double> vs = {-INF, -5.0, -1.0, -0.0, 0.0, 15.95, 16.0, 16.05, 40.0, INF, NaN};
  for (int j = 0; j <= 700; ++j) {
    const double v = -1.2 + 0.025 * j;
    vs.insert(vs.end(), {v, std::nextafter(v, -INF), std::nextafter(v, INF), v + 0.0137});
  }
  for (double dt : {1.0 / 192000.0, 0.0}) {
    for (double v : vs) {
      const Bias got = bias_at(v, dt);
      const Bias want = plain(v, dt);
      EXPECT_EQ(bits(got.gain), bits(want.gain)) << v;
      EXPECT_EQ(bits(got.offset), bits(want.offset)) << v;
      EXPECT_EQ(bits(got.inv_vt2), bits(want.inv_vt2)) << v;
      EXPECT_EQ(bits(got.r_in), bits(want.r_in)) << v;
      EXPECT_EQ(bits(got.coupling), bits(want.coupling)) << v;
    }
  }
}

TEST(BiasAt, GainFollowsTheBiasSmoothlyBetweenRows) {
  // Where the bias grows almost linearly, the cubic through ln(gain) meets
  // the gain of the interpolated bias current between the rows.
  for (double v : {1.03, 2.51, 7.77, 15.98}) {
    const double between = bias_at(v, 0.0).gain;
    const double direct = Bias::make(vca_control(v).bias, 0.0).gain;
    EXPECT_NEAR(between, direct, 1e-3 * direct) << v;
  }
}

TEST(Vca, SettledAmplifierDeliversTheIdleCurrent) {
  for (double v : {-1.0, 0.5, 4.0, 4.02, 9.33, 16.0}) {
    const Bias bias = bias_at(v, 1.0 / 192000.0);
    Vca vca;
    vca.settle(bias, 0.0, IDLE_INPUT, 0.0);
    const double idle = -vca.v_op / 100000.0;
    const double x = (v + 1.0) / 0.05;
    const auto j = static_cast<std::size_t>(std::min(x, 339.0));
    const double f = x - static_cast<double>(j);
    const double want = tables_ctl::VCA_IDLE[j] + f * (tables_ctl::VCA_IDLE[j + 1] - tables_ctl::VCA_IDLE[j]);
    // Up to interpolation: exact at the rows, close between them.
    EXPECT_NEAR(idle, want, 1e-12 * std::fabs(want) + (f > 0.0 ? 0.01 * std::fabs(want) : 0.0)) << v;
  }
}

TEST(Vca, SettledThenTickedStaysAtZero) {
  struct Case {
    double control, x, w, y, dt;
  } cases[] = {
      {-1.0, 0.0, IDLE_INPUT, 0.0, 1.0 / 192000.0},
      {4.0, 0.3, IDLE_INPUT, 0.0, 1.0 / 192000.0},
      {10.4, -2.5, IDLE_INPUT, 0.7, 1.0 / 384000.0},
      {16.0, 5.0, 0.01, -1.0, 1.0 / 176400.0},
  };
  for (const auto& c : cases) {
    for (bool exact : {false, true}) {
      Bias bias = bias_at(c.control, c.dt);
      bias.exact = exact;
      Vca vca;
      vca.settle(bias, c.x, c.w, c.y);
      const Vca settled = vca;
      for (int n = 0; n < 1000; ++n) ASSERT_EQ(vca.tick(bias, c.x, c.w, c.y, c.dt), 0.0) << c.control << " V";
      EXPECT_EQ(vca, settled);
    }
  }
}

TEST(Vca, OutputStageSlewsAtMostHalfAVoltPerMicrosecond) {
  const double dt = 1.0 / 192000.0;
  const double m = 5e5 * dt;
  const Bias bias = bias_at(4.0, dt);
  Vca vca;
  vca.settle(bias, 0.0, IDLE_INPUT, 0.0);
  // The added voltage goes straight to the inverting stage: a 10 V jump
  // asks for -10 V at once, far beyond one step's limit.
  double before = vca.v_op;
  vca.tick(bias, 0.0, IDLE_INPUT, 10.0, dt);
  EXPECT_DOUBLE_EQ(before - vca.v_op, m);
  before = vca.v_op;
  vca.tick(bias, 0.0, IDLE_INPUT, 10.0, dt);
  EXPECT_DOUBLE_EQ(before - vca.v_op, m);
  // Ticks later it reaches the target and holds it.
  for (int n = 0; n < 10; ++n) vca.tick(bias, 0.0, IDLE_INPUT, 10.0, dt);
  const double target =
      -100000.0 * (10.0 / 100000.0 + vcf::tanh(IDLE_INPUT * bias.inv_vt2, false) * bias.gain + bias.offset);
  EXPECT_DOUBLE_EQ(vca.v_op, target);
}

TEST(Vca, OutputIsAcCoupled) {
  // A step of the added voltage passes, then the output capacitor charges and
  // the output returns to 0 (time constant 13.6 µF · 49.2 kΩ = 0.67 s).
  const double dt = 1.0 / 48000.0;
  const Bias bias = bias_at(4.0, dt);
  Vca vca;
  vca.settle(bias, 0.0, IDLE_INPUT, 0.0);
  double first = 0.0;
  for (int n = 0; n < 10; ++n) first = vca.tick(bias, 0.0, IDLE_INPUT, 1.0, dt);
  EXPECT_NEAR(first, -1.0 * 47000.0 / 49200.0, 0.01);
  double last = first;
  for (int n = 0; n < 48000 * 6; ++n) last = vca.tick(bias, 0.0, IDLE_INPUT, 1.0, dt);
  EXPECT_LT(std::fabs(last), 1e-3 * std::fabs(first));
}

TEST(Vca, NanInputGivesNanOutput) {
  const double dt = 1.0 / 192000.0;
  Vca vca;
  vca.settle(bias_at(4.0, dt), 0.0, IDLE_INPUT, 0.0);
  EXPECT_TRUE(std::isnan(vca.tick(bias_at(NaN, dt), 0.0, IDLE_INPUT, 0.0, dt)));
}

}  // namespace
}  // namespace zl58::vca
