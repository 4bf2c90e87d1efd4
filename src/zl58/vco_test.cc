#include "zl58/vco.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "base/death_message.h"
#include "zl58/resample.h"
#include "zl58/tables_vco.h"
#include "zl58/vco_testing.h"

namespace zl58::vco {
namespace {

using tables_vco::CORE;
using tables_vco::EXPO_LN_IC;
using tables_vco::EXPO_VS;
using tables_vco::SAW_OUT;
using testing::AMPLITUDE;
using testing::core;

constexpr double HI_STEP = 1.0 / 192000.0;     // 48 kHz, 4 times
constexpr double ULTRA_STEP = 1.0 / 384000.0;  // 48 kHz, 8 times
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double row_cv(std::size_t i) { return -3.0 + 0.25 * static_cast<double>(i); }

// Runs `osc` free for `steps` steps from step number `first` and gives the
// times (s, from step `first`) of its resets.
std::vector<double> run_free(Osc& osc, const Drive& drive, double dt, long steps, double pw_level = 5.0,
                             std::uint64_t first = 0) {
  std::vector<double> resets;
  for (long n = 0; n < steps; ++n) {
    osc.tick_at(drive, {}, first + n, dt, pw_level, AMPLITUDE, dt);
    for (double t : osc.reset_times()) resets.push_back((static_cast<double>(n) + t) * dt);
  }
  return resets;
}

double mean_period(const std::vector<double>& resets) {
  // The first cycle starts from 14.5 V on the first-ramp scale; skip it.
  return (resets.back() - resets[1]) / static_cast<double>(resets.size() - 2);
}

TEST(Tables, MeasuredRowsAreKeptExactly) {
  EXPECT_EQ(EXPO_LN_IC[400][0], -14.8125);
  EXPECT_EQ(EXPO_LN_IC[400][1], -14.7267);
  EXPECT_EQ(EXPO_LN_IC[400][2], -14.6477);
  EXPECT_EQ(EXPO_VS[675], -0.0017334703735611967);  // the node at the keyboard's zero, 2.75 V
  EXPECT_EQ(CORE[0][0], 4.08403551);
  EXPECT_EQ(CORE[56][4], 1.23547276e-05);
  EXPECT_EQ(SAW_OUT[0], 12.17748);
  EXPECT_EQ(SAW_OUT[120], 0.4535796);
}

TEST(Tables, SimulatedConverterHasTheMeasuredShape) {
  for (std::size_t i = 1; i < EXPO_LN_IC.size(); ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_GT(EXPO_LN_IC[i][c], EXPO_LN_IC[i - 1][c]) << i;
    ASSERT_LT(EXPO_LN_IC[i][0], EXPO_LN_IC[i][1]);  // a fuller capacitor draws more
    ASSERT_LT(EXPO_LN_IC[i][1], EXPO_LN_IC[i][2]);
    ASSERT_GT(EXPO_VS[i], EXPO_VS[i - 1]) << i;
  }
  // About ln 2 a volt (the frequency doubles per volt) in the straight part,
  // less at the top where the converter saturates.
  const double per_volt = (EXPO_LN_IC[800][1] - EXPO_LN_IC[100][1]) / 7.0;
  EXPECT_NEAR(per_volt / std::log(2.0), 1.0, 0.01);
  EXPECT_LT(EXPO_LN_IC[1800][1] - EXPO_LN_IC[1700][1], std::log(2.0));
  EXPECT_NEAR(EXPO_VS[0], -1.77e-3, 0.01e-3);
  EXPECT_NEAR(EXPO_VS[1800], -1.67e-3, 0.01e-3);
}

TEST(Lookups, ClampToTheTablesAndReachTheirEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double got, want;
  } cases[] = {
      {"vs at -4 V", vs(-4.0), EXPO_VS[0]},
      {"vs far below", vs(-1e9), EXPO_VS[0]},
      {"vs at +14 V", vs(14.0), EXPO_VS[1800]},
      {"vs at +inf", vs(inf), EXPO_VS[1800]},
      {"vs between rows", vs(-4.0 + 0.005), (EXPO_VS[0] + EXPO_VS[1]) / 2.0},
      {"saw at 1 V", saw_out(1.0), SAW_OUT[0]},
      {"saw at 16 V", saw_out(16.0), SAW_OUT[120]},
      {"saw beyond 16 V", saw_out(40.0), SAW_OUT[120]},
      {"saw at 0 V", saw_out(0.0), SAW_OUT[0]},
      {"saw between rows", saw_out(1.0625), (SAW_OUT[0] + SAW_OUT[1]) / 2.0},
      {"row at -3 V", core().at(-3.0).v_low, core().rows[0].v_low},
      {"row below", core().at(-10.0).scale_first, core().rows[0].scale_first},
      {"row at +11 V", core().at(11.0).v_restart, core().rows[56].v_restart},
      {"row above", core().at(1e6).t_reset, core().rows[56].t_reset},
      {"row between", core().at(-2.875).t_reset, (core().rows[0].t_reset + core().rows[1].t_reset) / 2.0},
      {"converter at +14 V", ln_ic_coeffs(14.0).x, EXPO_LN_IC[1800][1]},
      {"converter above", ln_ic_coeffs(30.0).x, EXPO_LN_IC[1800][1]},
      {"converter at -4 V", ln_ic_coeffs(-4.0).x, EXPO_LN_IC[0][1]},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-15 * std::abs(c.want)) << c.what;

  EXPECT_TRUE(std::isnan(vs(NaN)));
  EXPECT_TRUE(std::isnan(saw_out(NaN)));
  EXPECT_TRUE(std::isnan(core().at(NaN).v_low));
  EXPECT_TRUE(std::isnan(ln_ic_coeffs(NaN).x));
}

TEST(Lookups, ConverterIsTheParabolaThroughItsColumns) {
  const LnIc c = ln_ic_coeffs(0.0);
  EXPECT_NEAR(c.x, -14.7267, 1e-12);
  EXPECT_NEAR(c.y, (-14.6477 + 14.8125) / 12.0, 1e-12);
  EXPECT_NEAR(c.z, (-14.6477 - 2.0 * -14.7267 + -14.8125) / 72.0, 1e-12);
  // The cubic interpolation joins the rows without steps: halfway between
  // rows it lies between them, and it meets each row.
  for (double v : {-3.995, -1.234, 5.555, 13.995}) {
    const double lo = ln_ic_coeffs(v - 0.005).x;
    const double hi = ln_ic_coeffs(v + 0.005).x;
    const double mid = ln_ic_coeffs(v).x;
    EXPECT_GT(mid, lo) << v;
    EXPECT_LT(mid, hi) << v;
  }
}

TEST(RampShape, HeldBeyondItsReach) {
  EXPECT_EQ(ramp_shape(9.0), 2.5808701433852944e-4);
  EXPECT_EQ(ramp_shape(15.5), ramp_shape(40.0));
  EXPECT_EQ(ramp_shape(2.5), ramp_shape(-5.0));
  EXPECT_NE(ramp_shape(15.4), ramp_shape(15.5));
}

TEST(Summer, PassesAndNodeVoltage) {
  const Summer s{.in1 = 1.0, .in2 = 0.5, .knob = 0.0, .modulation = 0.0, .modulation_r = 25000.0};
  double node = -0.0017;
  EXPECT_EQ(s.cv_equivalent_from(node, 0), 0.0);
  EXPECT_EQ(node, -0.0017);
  // Three passes settle the node: more change nothing that matters.
  double settled = vs(1.5);
  const double many = s.cv_equivalent_from(settled, 20);
  EXPECT_NEAR(s.cv_equivalent(), many, 1e-12);
  EXPECT_EQ(settled, vs(many));
  // The inputs add at unity; the node's offset shifts the sum by a fraction
  // of a millivolt.
  EXPECT_NEAR(many, 1.5, 1e-3);
  // Fully clockwise the coarse knob adds 15 V through 374 kΩ.
  const Summer top{.in1 = 0.0, .in2 = 0.0, .knob = 1.0, .modulation = 0.0, .modulation_r = 25000.0};
  EXPECT_NEAR(top.cv_equivalent(), 15.0 * 100000.0 / 374000.0, 1e-3);
  const Summer beyond{.in1 = 0.0, .in2 = 0.0, .knob = 3.0, .modulation = 0.0, .modulation_r = 25000.0};
  EXPECT_EQ(beyond.cv_equivalent(), top.cv_equivalent());
}

TEST(Core, ChargeScalesAreOneCapacitance) {
  // The converter curves were made so that every measured row is met with
  // the same timing capacitor (about 1 nF): the pitch between rows then
  // follows the converter, not a blend of two capacitances.
  for (const Row& r : core().rows) {
    EXPECT_NEAR(r.scale_charge / core().rows[12].scale_charge, 1.0, 1e-9);
  }
  EXPECT_NEAR(core().rows[12].scale_charge, 1.0e-9, 0.01e-9);
}

TEST(Osc, FreeRunningPeriodIsTheMeasuredOne) {
  struct Case {
    std::size_t row;
    bool accurate;
    double tolerance;  // relative
  } cases[] = {
      {0, false, 1e-8},  {12, false, 1e-8}, {24, false, 1e-8}, {36, false, 1e-7},
      {44, false, 1e-6}, {52, false, 1e-4}, {56, false, 1e-3}, {0, true, 1e-8},
      {24, true, 1e-8},  {44, true, 1e-8},  {52, true, 1e-7},  {56, true, 2e-6},
  };
  for (const auto& c : cases) {
    const double dt = c.accurate ? ULTRA_STEP : HI_STEP;
    const double f = CORE[c.row][0];
    Osc osc;
    osc.accurate_ramp = c.accurate;
    osc.exact = c.accurate;
    const auto resets = run_free(osc, core().drive(row_cv(c.row)), dt, static_cast<long>(8.0 / (f * dt)));
    ASSERT_GE(resets.size(), 6u);
    EXPECT_NEAR(mean_period(resets) * f, 1.0, c.tolerance) << "row " << c.row << " accurate " << c.accurate;
    EXPECT_EQ(osc.unconverged, 0u);
    EXPECT_EQ(osc.dropped, 0u);
  }
}

TEST(Osc, PitchBetweenRowsFollowsTheLogarithmicInterpolation) {
  for (double cv : {-2.9, -1.13, 0.4, 2.07, 4.61, 7.3}) {
    const double x = (cv + 3.0) * 4.0;
    const auto i = static_cast<std::size_t>(x);
    const double f =
        std::exp(std::log(CORE[i][0]) + (x - i) * (std::log(CORE[i + 1][0]) - std::log(CORE[i][0])));
    Osc osc;
    const auto resets = run_free(osc, core().drive(cv), HI_STEP, static_cast<long>(6.0 / (f * HI_STEP)));
    const double cents = 1200.0 * std::log2(1.0 / (mean_period(resets) * f));
    EXPECT_NEAR(cents, 0.0, 0.05) << cv;
  }
}

TEST(Osc, FirstCycleRunsTheFirstRamp) {
  const std::size_t row = 30;
  Osc osc;
  const auto resets = run_free(osc, core().drive(row_cv(row)), ULTRA_STEP, 8000);
  ASSERT_GE(resets.size(), 2u);
  EXPECT_NEAR(resets[0], CORE[row][4], 2e-6);  // from 14.5 V down to the threshold
  EXPECT_TRUE(osc.reset_seen);
}

TEST(Osc, SettledOutputsAreTheNaiveValues) {
  struct Case {
    double pw_level;
    bool high;
  } cases[] = {{12.0, true}, {0.2, false}, {saw_out(14.5) + 0.03, false}, {saw_out(14.5) + 0.05, true}};
  for (const auto& c : cases) {
    Osc osc;
    osc.settle(c.pw_level, AMPLITUDE);
    EXPECT_EQ(osc.pulse_high, c.high) << c.pw_level;
    EXPECT_EQ(osc.outputs().saw, saw_out(14.5));
    EXPECT_EQ(osc.outputs().pulse, c.high ? AMPLITUDE : 0.0);
    // The first steps continue from there: the outputs run one step late.
    const Outputs first = osc.tick_at(core().drive(0.0), {}, 0, HI_STEP, c.pw_level, AMPLITUDE, HI_STEP);
    EXPECT_EQ(first.saw, saw_out(14.5));
    EXPECT_EQ(first.pulse, c.high ? AMPLITUDE : 0.0);
  }
}

// An oscillator just before a step in which it crosses its threshold at
// time `crossing` (0..1), found by running at `cv`.
struct AtCrossing {
  Osc osc;
  std::uint64_t step = 0;
  double crossing = 0.0;
};

AtCrossing before_crossing(double cv, double dt, double earliest, double latest) {
  Osc osc;
  const Drive drive = core().drive(cv);
  for (std::uint64_t n = 0; n < 2000000; ++n) {
    const Osc before = osc;
    osc.tick_at(drive, {}, n, dt, 5.0, AMPLITUDE, dt);
    if (osc.reset_count == 1 && osc.reset_seen && osc.resets[0] >= earliest && osc.resets[0] <= latest &&
        n > 100000) {
      return {before, n, osc.resets[0]};
    }
  }
  ADD_FAILURE() << "no crossing found";
  return {};
}

TEST(Osc, SyncDuringTheResetHoldStartsNoSecondReset) {
  const double cv = 2.0;
  const Drive drive = core().drive(cv);
  const AtCrossing at = before_crossing(cv, HI_STEP, 0.05, 0.3);
  const double held = drive.row.t_reset / HI_STEP;  // the hold, in steps
  struct Case {
    double sync;  // time of the request after the crossing, in steps
    std::size_t resets;
  } cases[] = {{0.0, 1}, {0.5 * held, 1}, {0.99 * held, 1}, {held + 0.05, 2}};
  for (const auto& c : cases) {
    Osc osc = at.osc;
    const double sync[] = {at.crossing + c.sync};
    osc.tick_at(drive, sync, at.step, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
    ASSERT_EQ(osc.reset_count, c.resets) << c.sync;
    EXPECT_NEAR(osc.resets[0], at.crossing, 1e-12);
    if (c.resets == 2) {
      EXPECT_EQ(osc.resets[1], sync[0]);
    }
  }
}

TEST(Osc, HardSyncLocksTheCycleToTheRequests) {
  // A slow oscillator reset every 300 steps at a fraction of a step.
  const Drive drive = core().drive(-1.0);
  Osc osc;
  std::vector<double> resets;
  for (std::uint64_t n = 0; n < 3000; ++n) {
    const double at = 0.37;
    const std::span<const double> none;
    const double request[] = {at};
    const double held = osc.v;
    osc.tick_at(drive, n % 300 == 299 ? std::span<const double>(request) : none, n, HI_STEP, 5.0, AMPLITUDE,
                HI_STEP);
    for (double t : osc.reset_times()) resets.push_back(static_cast<double>(n) + t);
    if (n % 300 == 0 && n > 0) {
      // Held for one step, then the capacitor restarts and moves on.
      EXPECT_LT(osc.v, drive.row.v_restart) << n;
      EXPECT_GT(osc.v, held) << n;
    }
  }
  ASSERT_EQ(resets.size(), 10u);
  for (std::size_t i = 0; i < resets.size(); ++i) EXPECT_DOUBLE_EQ(resets[i], 299.37 + 300.0 * i);
}

TEST(Osc, SyncedPairFollowsTheMaster) {
  // Wired as in a voice: VCO 2 takes VCO 1's resets of each step as
  // requests and is held for VCO 1's reset time. Every request resets VCO 2
  // at the request's time unless it finds VCO 2 still held by a reset of
  // its own, at any pitches (near 2:1 the requests keep landing in that
  // hold) and step lengths.
  for (double dt : {HI_STEP, ULTRA_STEP, 1.0 / 176400.0}) {
    for (double master_cv : {4.0, 5.5, 8.0, 10.5}) {
      for (double slave_cv : {-1.0, 4.0, 9.0, 11.0}) {
        Osc master;
        Osc slave;
        const Drive m = core().drive(master_cv);
        const Drive s = core().drive(slave_cv);
        const double longest_hold = std::max(m.row.t_reset, s.row.t_reset) / dt;  // steps
        std::vector<double> requests;
        std::vector<double> resets;
        for (std::uint64_t n = 0; n < 20000; ++n) {
          master.tick_at(m, {}, n, dt, 5.0, AMPLITUDE, dt);
          slave.tick_at(s, master.reset_times(), n, dt, 5.0, AMPLITUDE, m.row.t_reset);
          for (double t : master.reset_times()) requests.push_back(static_cast<double>(n) + t);
          for (double t : slave.reset_times()) resets.push_back(static_cast<double>(n) + t);
        }
        ASSERT_GT(requests.size(), 10u);
        std::size_t followed = 0;
        for (double r : requests) {
          const auto after = std::upper_bound(resets.begin(), resets.end(), r);
          ASSERT_NE(after, resets.begin());
          const double latest = *(after - 1);
          if (latest == r) {
            ++followed;
          } else {
            EXPECT_LT(r - latest, longest_hold * (1.0 + 1e-9)) << master_cv << " " << slave_cv << " at " << r;
          }
        }
        if (slave_cv < master_cv) {
          EXPECT_EQ(followed, requests.size()) << master_cv << " " << slave_cv;
        }
        EXPECT_EQ(slave.dropped, 0u);
      }
    }
  }
}

TEST(Osc, RequestsBeyondTheStepWaitForTheirStep) {
  Osc osc;
  const Drive drive = core().drive(-1.0);
  const double request[] = {1.25};
  osc.tick_at(drive, request, 0, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
  EXPECT_EQ(osc.reset_count, 0u);
  osc.tick_at(drive, {}, 1, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
  ASSERT_EQ(osc.reset_count, 1u);
  EXPECT_EQ(osc.resets[0], 0.25);
}

TEST(Osc, RequestsAtNoTimeAreDropped) {
  Osc osc;
  const Drive drive = core().drive(-1.0);
  const double nan[] = {NaN};
  for (std::uint64_t n = 0; n < 20; ++n) osc.tick_at(drive, nan, n, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
  EXPECT_EQ(osc.dropped, 20u);
  EXPECT_EQ(osc.event_count, 0u);
  const double request[] = {0.5};
  osc.tick_at(drive, request, 20, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
  EXPECT_EQ(osc.reset_count, 1u);
}

TEST(Osc, OppositeEdgeCancelsOrTurnsRoundAPendingOne) {
  const double slew = 1e5;  // edges about two steps wide at this step length
  struct Case {
    const char* what;
    double rise_at;     // centre of the rising edge
    int ticks_between;  // steps run before the falling edge is asked for
    double fall_at;     // centre of the falling edge, from then
    std::size_t events;
    double highest;  // of the pulse state at the ends of the steps
  } cases[] = {
      {"falls before the rise begins", 3.0, 0, 2.5, 0, 0.0},
      {"falls once the rise is over", 1.5, 0, 6.0, 4, 1.0},
      // Turns round at 0.52, half a step before the second step ends.
      {"falls while the rise is under way", 1.5, 1, 1.5, 3, 0.52 - 0.46 / 1.92},
  };
  for (const auto& c : cases) {
    Osc osc;
    osc.settle(-50.0, AMPLITUDE);  // low, and no falling edge of its own
    osc.push_edge(true, c.rise_at, slew, HI_STEP);
    double highest = 0.0;
    std::uint64_t n = 0;
    auto tick = [&] {
      osc.tick_at(core().drive(-3.0), {}, n++, HI_STEP, -50.0, AMPLITUDE, HI_STEP);
      ASSERT_GE(osc.pulse, 0.0) << c.what;
      highest = std::max(highest, osc.pulse);
    };
    for (int i = 0; i < c.ticks_between; ++i) tick();
    osc.push_edge(false, c.fall_at, slew, HI_STEP);
    EXPECT_EQ(osc.event_count, c.events) << c.what;
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_NEAR(highest, c.highest, 0.01) << c.what;
    EXPECT_EQ(osc.pulse, 0.0) << c.what;
    EXPECT_EQ(osc.pulse_slope, 0.0) << c.what;
  }
}

TEST(Osc, PulseStaysBetweenItsLevels) {
  // Across pulse widths from beyond one end to beyond the other the naive
  // pulse never leaves 0..1, also at a high pitch where edges crowd each
  // other and the comparator may miss a cycle. At a moderate pitch the
  // pulse's width follows the level.
  for (double cv : {4.0, 8.5}) {
    double previous_duty = -1.0;
    for (double level : {-2.0, 0.3, 0.6, 1.0, 2.0, 2.5, 4.0, 6.0, 8.0, 9.5, 10.4, 10.6, 13.0}) {
      Osc osc;
      const Drive drive = core().drive(cv);
      osc.settle(level, AMPLITUDE);
      long high = 0;
      const long steps = 40000;
      for (long n = 0; n < steps; ++n) {
        osc.tick_at(drive, {}, n, HI_STEP, level, AMPLITUDE, HI_STEP);
        ASSERT_GE(osc.pulse, -1e-12) << level;
        ASSERT_LE(osc.pulse, 1.0 + 1e-12) << level;
        high += osc.pulse > 0.5;
      }
      EXPECT_EQ(osc.dropped, 0u) << level;
      if (cv > 5.0) continue;
      const double duty = static_cast<double>(high) / steps;
      EXPECT_GE(duty, previous_duty) << level;
      previous_duty = duty;
    }
    if (cv < 5.0) {
      EXPECT_EQ(previous_duty, 1.0);
    }
  }
}

TEST(Osc, ChangeOfStepLengthContinuesTheWaveform) {
  // One oscillator runs at ULTRA's step throughout; its twin runs at HI's
  // step and switches in the middle of a cycle, with a flyback and a pulse
  // edge pending. Resets and pulse edges must land at the same times (s),
  // and the saw must not jump at the switch.
  const double cv = 4.3;
  const Drive drive = core().drive(cv);
  const double level = 6.0;
  Osc fine;
  Osc twin;
  fine.accurate_ramp = twin.accurate_ramp = true;
  std::vector<double> fine_resets;
  std::vector<double> twin_resets;
  std::vector<double> fine_edges;
  std::vector<double> twin_edges;
  auto track = [](const Osc& o, double time, double dt, std::vector<double>& resets,
                  std::vector<double>& edges, bool& was_high) {
    for (double t : o.reset_times()) resets.push_back(time + t * dt);
    const bool high = o.pulse > 0.5;
    if (high != was_high) edges.push_back(time);
    was_high = high;
  };
  bool fine_high = false;
  bool twin_high = false;
  std::uint64_t n = 0;
  // Run the twin at HI until just after a reset, so corners are pending.
  for (;; ++n) {
    fine.tick_at(drive, {}, 2 * n, ULTRA_STEP, level, AMPLITUDE, ULTRA_STEP);
    track(fine, (2 * n) * ULTRA_STEP, ULTRA_STEP, fine_resets, fine_edges, fine_high);
    fine.tick_at(drive, {}, 2 * n + 1, ULTRA_STEP, level, AMPLITUDE, ULTRA_STEP);
    track(fine, (2 * n + 1) * ULTRA_STEP, ULTRA_STEP, fine_resets, fine_edges, fine_high);
    twin.tick_at(drive, {}, n, HI_STEP, level, AMPLITUDE, HI_STEP);
    track(twin, n * HI_STEP, HI_STEP, twin_resets, twin_edges, twin_high);
    if (n > 2000 && twin.reset_count > 0) break;
  }
  ASSERT_GT(twin.event_count, 0u);
  const double before = twin.outputs().saw;
  twin.change_step_at(HI_STEP / ULTRA_STEP, 2 * (n + 1));
  double largest_step = 0.0;
  double previous = before;
  for (std::uint64_t m = 2 * (n + 1); m < 2 * (n + 1) + 20000; ++m) {
    fine.tick_at(drive, {}, m, ULTRA_STEP, level, AMPLITUDE, ULTRA_STEP);
    track(fine, m * ULTRA_STEP, ULTRA_STEP, fine_resets, fine_edges, fine_high);
    const Outputs out = twin.tick_at(drive, {}, m, ULTRA_STEP, level, AMPLITUDE, ULTRA_STEP);
    track(twin, m * ULTRA_STEP, ULTRA_STEP, twin_resets, twin_edges, twin_high);
    if (m < 2 * (n + 1) + 40) {
      largest_step = std::max(largest_step, std::abs(out.saw - previous));
      previous = out.saw;
    }
  }
  ASSERT_EQ(fine_resets.size(), twin_resets.size());
  for (std::size_t i = 0; i < fine_resets.size(); ++i) {
    EXPECT_NEAR(twin_resets[i], fine_resets[i], 1e-9) << i;
  }
  // Edges are seen at whole steps: a HI step (two ULTRA steps) apart at most
  // before the switch, one ULTRA step after.
  ASSERT_EQ(fine_edges.size(), twin_edges.size());
  for (std::size_t i = 0; i < fine_edges.size(); ++i) {
    EXPECT_NEAR(twin_edges[i], fine_edges[i], 1.01 * HI_STEP) << i;
  }
  EXPECT_NEAR(twin_edges.back(), fine_edges.back(), 0.01 * ULTRA_STEP);
  // Right after the switch the saw is still flying back (1.5 V/µs, about
  // 4 V a step at this rate) or rising slowly; no larger jump.
  EXPECT_LT(largest_step, FLYBACK_RATE * ULTRA_STEP * 1.2);
}

// Magnitude spectrum (positive frequencies) of `x` under a 4-term
// Blackman-Harris window, whose leakage stays below -90 dB a few bins away.
std::vector<double> spectrum(const std::vector<double>& x) {
  const std::size_t n = x.size();  // a power of two
  double mean = 0.0;
  for (double v : x) mean += v / static_cast<double>(n);
  std::vector<std::complex<double>> a(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
    a[k] = w * (x[k] - mean);
  }
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1.0;
      for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> mag(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) mag[k] = std::abs(a[k]);
  return mag;
}

TEST(Osc, BandLimitedCornersKeepAliasesDown) {
  // A free-running oscillator at a high pitch, rendered at HI's four times
  // 48 kHz and decimated to 48 kHz: everything below 20 kHz that is not a
  // harmonic of the pitch is aliasing folded down from above. Without the
  // corner corrections the saw's aliases reach about -40 dB at 10 kHz and
  // the pulse's about -50 dB at 3 kHz.
  struct Case {
    double cv;
    bool pulse;
    double limit_db;  // largest non-harmonic component against the fundamental
  } cases[] = {{8.3, false, -75.0}, {6.5, false, -85.0}, {6.5, true, -60.0}};
  for (const auto& c : cases) {
    const std::size_t n = 1 << 14;
    const std::size_t settle = 2000;
    Osc osc;
    const Drive drive = core().drive(c.cv);
    osc.settle(5.0, AMPLITUDE);
    resample::Decimator decimator(4);
    std::vector<double> out;
    for (std::uint64_t step = 0; out.size() < settle + n; ++step) {
      const Outputs o = osc.tick_at(drive, {}, step, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
      if (auto y = decimator.push(c.pulse ? o.pulse : o.saw)) out.push_back(*y);
    }
    const std::vector<double> mag = spectrum({out.begin() + settle, out.end()});
    const double bin_hz = 48000.0 / static_cast<double>(n);
    std::size_t f0 = 8;
    for (std::size_t k = 8; k < mag.size(); ++k) f0 = mag[k] > mag[f0] ? k : f0;
    double worst = 0.0;
    for (std::size_t k = 8; k * bin_hz < 20000.0; ++k) {
      const double h = static_cast<double>(k) / static_cast<double>(f0);
      if (std::abs(h - std::round(h)) * static_cast<double>(f0) > 6.0) worst = std::max(worst, mag[k]);
    }
    EXPECT_LT(20.0 * std::log10(worst / mag[f0]), c.limit_db)
        << "cv " << c.cv << (c.pulse ? " pulse" : " saw");
  }
}

TEST(Osc, FullEventListDropsAndCounts) {
  Osc osc;
  std::vector<double> requests(20, 0.5);
  osc.tick_at(core().drive(0.0), requests, 0, HI_STEP, 5.0, AMPLITUDE, HI_STEP);
  // Sixteen requests fit; the reset's own corners and edge then find the
  // list full too.
  EXPECT_GE(osc.dropped, 4u);
  EXPECT_EQ(osc.reset_count, 1u);  // the first reset holds; the others find it held
  EXPECT_LE(osc.event_count, Osc::MAX_EVENTS);
  // It recovers: the next cycle runs its full measured length.
  const auto resets =
      run_free(osc, core().drive(0.0), HI_STEP, static_cast<long>(3.5 / (CORE[12][0] * HI_STEP)), 5.0, 1);
  ASSERT_EQ(resets.size(), 3u);
  EXPECT_NEAR((resets[2] - resets[1]) * CORE[12][0], 1.0, 1e-8);
}

TEST(Osc, AccurateCrossingsConverge) {
  Osc osc;
  osc.accurate_ramp = osc.exact = true;
  const auto resets = run_free(osc, core().drive(9.0), ULTRA_STEP, 200000);
  EXPECT_GT(resets.size(), 1000u);
  EXPECT_EQ(osc.unconverged, 0u);
}

TEST(OscDeathTest, RequestBeforeTheStepStopsTheProgram) {
  Osc osc;
  const double request[] = {-0.25};
  EXPECT_DEATH(
      osc.tick_at(core().drive(0.0), request, 0, HI_STEP, 5.0, AMPLITUDE, HI_STEP),
      base::death_message("assertion failed: oscillator sub-interval must be >= 0, not negative or NaN"));
}

TEST(PwLevel, KnobTrimAndModulation) {
  panel::Parts parts;
  // Centre of the knob and trim, no modulation.
  const double centre = pw_level_with(0.5, 0.5, 0.0, 0.0, 0.0, parts);
  EXPECT_NEAR(centre, 100000.0 * (7.5 / (12500.0 + 180000.0) + 8e-8), 1e-9);
  // The knob raises the level; positive modulation lowers it unless the
  // instrument's modulation widens the pulse.
  EXPECT_GT(pw_level_with(0.8, 0.5, 0.0, 0.0, 0.0, parts), centre);
  EXPECT_EQ(pw_level_with(1.0, 0.5, 0.0, 0.0, 0.0, parts), pw_level_with(7.0, 0.5, 0.0, 0.0, 0.0, parts));
  const double mod = pw_level_with(0.5, 0.5, 2.0, 0.4, 10000.0, parts);
  EXPECT_NEAR(centre - mod, 100000.0 * 2.0 * 0.4 / 57000.0, 1e-9);
  parts.pwm_widens = true;
  EXPECT_NEAR(pw_level_with(0.5, 0.5, 2.0, 0.4, 10000.0, parts) - centre, centre - mod, 1e-9);
  // init_pw adds to the trim, and the sum is clamped.
  parts.init_pw = 0.25;
  EXPECT_EQ(pw_level_with(0.5, 0.25, 0.0, 0.0, 0.0, parts), centre);
  EXPECT_EQ(pw_level_with(0.5, 5.0, 0.0, 0.0, 0.0, parts), pw_level_with(0.5, 0.75, 0.0, 0.0, 0.0, parts));
}

}  // namespace
}  // namespace zl58::vco
