#include "zl58/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zl58/curve_checks.h"

namespace zl58::env {
namespace {

using ::testing::IsEmpty;

constexpr double HOST = 1.0 / 48000.0;

Settings settings_for(double attack, double decay, double sustain) {
  return Settings::make(panel::Env{attack, decay, sustain});
}

TEST(Tables, MeasuredPointsAndShape) {
  EXPECT_EQ(ATTACK.front(), 14.992560272214108);
  EXPECT_EQ(ATTACK.back(), 14.88833);
  EXPECT_EQ(EXTRA_ATTACK[100], 0.0002017649);
  EXPECT_EQ(EXTRA_DECAY[24], 0.0);
  EXPECT_EQ(SINK_HIGH[10][0], 2.1008);
  EXPECT_EQ(SINK_HIGH[10][80], 6.8105);
  for (const auto* table : {&SINK_HIGH, &SINK_LOW}) {
    for (std::size_t r = 0; r < 21; ++r) {
      EXPECT_THAT(curve_checks::not_rising((*table)[r], true), IsEmpty()) << r;
      EXPECT_THAT(curve_checks::kinks((*table)[r]), IsEmpty()) << r;
    }
    // The sink's voltage rises with the sustain pot at every current.
    for (std::size_t n = 0; n < 162; ++n) {
      EXPECT_THAT(curve_checks::not_rising(curve_checks::column(*table, n), true), IsEmpty()) << n;
    }
  }
  // At sustain 0 the sink is the same with and without the gate: a decay to
  // zero sustain ends where a release ends.
  EXPECT_EQ(SINK_HIGH[0], SINK_LOW[0]);
}

TEST(Settings, ResistancesFromThePots) {
  const Settings zero = settings_for(0.0, 0.0, -1.0);
  EXPECT_EQ(zero.attack_r, 470.0);
  EXPECT_EQ(zero.decay_r, 0.0);
  EXPECT_EQ(zero.sustain, 0.0);
  const Settings full = settings_for(1.0, 1.0, 2.0);
  EXPECT_EQ(full.attack_r, 1000470.0);
  EXPECT_EQ(full.decay_r, 1000000.0);
  EXPECT_EQ(full.sustain, 1.0);
  EXPECT_NEAR(settings_for(0.5, 0.5, 0.5).decay_r, 100000.0, 1e-9);
}

TEST(Settings, NewFromKeepsResistancesOfUnchangedPots) {
  const panel::Env knobs{0.3, 0.6, 0.2};
  Settings previous = Settings::make(knobs);
  previous.attack_r = 1234.0;  // marks what was kept
  previous.decay_r = 5678.0;
  previous.load = 1e-5;
  previous.drives_vca = true;

  panel::Env sustain_only = knobs;
  sustain_only.sustain = 0.9;
  const Settings kept = Settings::new_from(sustain_only, knobs, previous);
  EXPECT_EQ(kept.attack_r, 1234.0);
  EXPECT_EQ(kept.decay_r, 5678.0);
  EXPECT_EQ(kept.sustain, 0.9);
  EXPECT_EQ(kept.load, 1e-5);
  EXPECT_TRUE(kept.drives_vca);

  panel::Env attack_moved = knobs;
  attack_moved.attack = 0.31;
  const Settings rebuilt = Settings::new_from(attack_moved, knobs, previous);
  EXPECT_EQ(rebuilt.attack_r, Settings::make(attack_moved).attack_r);
  EXPECT_EQ(rebuilt.decay_r, Settings::make(attack_moved).decay_r);
}

TEST(Sink, SolveMeetsTheCurveFromAnyStartingColumn) {
  for (double sustain : {0.0, 0.33, 0.5, 1.0}) {
    for (double decay_r : {0.0, 2000.0, 100000.0, 1000000.0}) {
      for (double v : {0.8, 3.0, 6.5, 11.0, 14.5}) {
        const double i = sink_current(SINK_HIGH, sustain, decay_r, v, 0.0);
        const double lowest = -6.51e-4;
        const double highest = std::pow(0.007 + 0.0015 * 161, 2) - 7e-4;
        if (i > lowest + 1e-12 && i < highest - 1e-12) {
          EXPECT_NEAR(decay_r * i + sink(SINK_HIGH, sustain, i).volts, v, 1e-9) << sustain << " " << decay_r << " " << v;
        }
        for (double guess : {-1.0, 1e-3, 0.05, 5.0, std::nan("")}) {
          EXPECT_NEAR(sink_current(SINK_HIGH, sustain, decay_r, v, guess), i, 1e-15) << guess;
        }
      }
    }
  }
  // Beyond the curve's ends the current holds at the end columns.
  EXPECT_NEAR(sink_current(SINK_LOW, 0.5, 1000.0, -50.0, 0.0), -6.51e-4, 1e-15);
  EXPECT_NEAR(sink_current(SINK_LOW, 0.5, 0.0, 50.0, 0.0), std::pow(0.007 + 0.0015 * 161, 2) - 7e-4, 1e-15);
}

TEST(Sink, ValueAndSlopeOnTheSquareRootGrid) {
  // At a column the value is the table's; the slope is the cell's change per
  // column step turned into volts per ampere.
  const double i = std::pow(0.007 + 0.0015 * 80, 2) - 7e-4;
  const SinkPoint p = sink(SINK_HIGH, 0.5, i);
  EXPECT_NEAR(p.volts, 6.8105, 1e-12);
  const double per_column = SINK_HIGH[10][81] - SINK_HIGH[10][80];
  EXPECT_NEAR(p.slope, per_column / (2.0 * (0.007 + 0.0015 * 80) * 0.0015), 1e-9);
  // Below the grid: the first value and a finite slope.
  const SinkPoint below = sink(SINK_HIGH, 0.5, -0.01);
  EXPECT_EQ(below.volts, SINK_HIGH[10][0]);
  EXPECT_TRUE(std::isfinite(below.slope));
}

// Times (s) at which the gate in force changes, stepping by `dt`.
std::vector<double> gate_changes(const Settings& s, const std::vector<std::pair<double, bool>>& requests, double dt,
                                 double until) {
  Env e;
  e.settle(s);
  std::vector<double> changes;
  std::size_t next = 0;
  bool g = false;
  for (double t = 0.0; t < until; t += dt) {
    while (next < requests.size() && requests[next].first <= t + dt / 2) g = requests[next++].second;
    const bool before = e.gate;
    e.step(s, g, dt);
    if (e.gate != before) changes.push_back(t + dt);
  }
  return changes;
}

TEST(Gate, ChangesActAfterTheirDelays) {
  const Settings s = settings_for(0.5, 0.5, 0.5);
  const double dt = 0.05e-6;
  struct Case {
    std::vector<std::pair<double, bool>> requests;
    std::vector<double> changes;
  } cases[] = {
      // On, then off 2 µs later while the attack runs.
      {{{0.0, true}, {2e-6, false}}, {1.65e-6, 5.65e-6}},
      // Toggled back before the delay ran out: cancelled.
      {{{0.0, true}, {1e-6, false}}, {}},
      {{{0.0, true}, {1e-6, false}, {1.5e-6, true}}, {3.15e-6}},
  };
  for (const auto& c : cases) {
    const auto changes = gate_changes(s, c.requests, dt, 10e-6);
    ASSERT_EQ(changes.size(), c.changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_NEAR(changes[i], c.changes[i], 1.5 * dt) << i;
  }
}

TEST(Gate, OffDelayIsShorterOnceTheAttackHasEnded) {
  const Settings s = settings_for(0.0, 0.5, 0.5);
  Env e;
  e.settle(s);
  for (int n = 0; n < 48000 / 10 && (e.attack || !e.gate); ++n) e.step(s, true, HOST);
  ASSERT_FALSE(e.attack);
  const double dt = 0.05e-6;
  double t = 0.0;
  while (e.gate) {
    e.step(s, false, dt);
    t += dt;
  }
  EXPECT_NEAR(t, 3e-6, dt);
}

TEST(Attack, EndsInsideTheStepWhereTheComparatorFires) {
  // A fast attack: the comparator fires a few microseconds into a host-rate
  // step, and the attack ends 4.12 µs later in that same step. Fine steps
  // show where the end really lies.
  const Settings s = settings_for(0.0, 0.3, 0.5);
  Env fine;
  fine.settle(s);
  const double small = HOST / 400.0;
  double fine_end = 0.0;
  std::vector<double> fine_out;
  for (int n = 1; n <= 400 * 400; ++n) {
    const bool was = fine.attack;
    fine.step(s, true, small);
    if (was && !fine.attack) fine_end = n * small;
    if (n % 400 == 0) fine_out.push_back(fine.out);
  }
  ASSERT_GT(fine_end, 0.0);

  Env coarse;
  coarse.settle(s);
  int ending_step = 0;
  for (int k = 1; k <= 400; ++k) {
    const bool was = coarse.attack || !coarse.gate;
    coarse.step(s, true, HOST);
    if (was && !coarse.attack && coarse.gate) {
      // This step holds the end; the end is not at the step's edge.
      ending_step = k;
      EXPECT_GT(fine_end, (k - 1) * HOST);
      EXPECT_LT(fine_end, k * HOST);
      EXPECT_GT(fine_end - (k - 1) * HOST, 1e-6);
    }
    ASSERT_NEAR(coarse.out, fine_out[k - 1], 2e-3) << k;
  }
  EXPECT_GT(ending_step, 0);
}

TEST(Attack, PeakDoesNotDependOnTheStep) {
  // The attack ends at the same output whether the step is long or short.
  const Settings s = settings_for(0.2, 0.6, 0.3);
  double peaks[2] = {0.0, 0.0};
  const double steps[2] = {HOST, HOST / 8.0};
  for (int i = 0; i < 2; ++i) {
    Env e;
    e.settle(s);
    for (double t = 0.0; t < 0.3; t += steps[i]) peaks[i] = std::max(peaks[i], e.step(s, true, steps[i]));
  }
  EXPECT_NEAR(peaks[0], peaks[1], 2e-3);
  EXPECT_GT(peaks[0], ATTACK_THRESHOLD);
  EXPECT_LT(peaks[0], ATTACK_THRESHOLD + 0.05);
}

TEST(Rest, SettledEnvelopeStaysPut) {
  for (double sustain : {0.0, 0.5, 1.0}) {
    for (double decay : {0.0, 0.5, 1.0}) {
      Settings s = settings_for(0.4, decay, sustain);
      s.drives_vca = sustain == 0.5;
      s.vca_r = 53600.0;
      Env e;
      const double rest = e.settle(s);
      EXPECT_NEAR(rest, -0.08, 0.05) << "rest output near 0 V";
      for (int n = 0; n < 48000; ++n) e.step(s, false, HOST);
      EXPECT_NEAR(e.out, rest, 1e-9) << sustain << " " << decay;
    }
  }
}

TEST(Rest, RestingStepsMatchFullStepsBitForBit) {
  // Rest, a note held into its sustain, a sustain change while settled, the
  // release, a change of step length at rest and a second note.
  struct Phase {
    bool gate;
    int steps;
    double sustain;
    double dt;
  };
  const std::vector<Phase> phases = {
      {false, 3000, 0.7, HOST},  {true, 60000, 0.7, HOST},       {true, 40000, 0.3, HOST},
      {false, 60000, 0.3, HOST}, {false, 3000, 0.3, HOST / 2.0}, {true, 20000, 0.3, HOST / 2.0},
  };
  for (double decay : {0.0, 0.1}) {
    Settings s = settings_for(0.05, decay, phases[0].sustain);
    Env plain;
    plain.settle(s);
    Env skipped = plain;
    Resting resting;
    for (const Phase& phase : phases) {
      s.sustain = phase.sustain;
      for (int n = 0; n < phase.steps; ++n) {
        const double want = plain.step(s, phase.gate, phase.dt);
        const double got = resting.step(skipped, s, phase.gate, phase.dt);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << decay << " " << n;
        ASSERT_TRUE(skipped == plain) << decay << " " << n;
      }
    }
  }
}

TEST(Decay, SustainLevelRisesWithTheSustainPot) {
  double previous = -1.0;
  for (double sustain : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const Settings s = settings_for(0.1, 0.2, sustain);
    Env e;
    const double rest = e.settle(s);
    for (int n = 0; n < 48000 * 2; ++n) e.step(s, true, HOST);
    EXPECT_GT(e.out, previous) << sustain;
    if (sustain == 0.0) {
      EXPECT_NEAR(e.out, rest, 1e-3);
    }
    previous = e.out;
    // Release returns to rest.
    for (int n = 0; n < 48000 * 3; ++n) e.step(s, false, HOST);
    EXPECT_NEAR(e.out, rest, 1e-3) << sustain;
  }
  EXPECT_GT(previous, 10.0);
}

TEST(Exact, ShortcutsStayCloseToTheLibraryFunctions) {
  const Settings s = settings_for(0.3, 0.4, 0.6);
  Env quick;
  Env exact;
  exact.exact = true;
  quick.settle(s);
  exact.settle(s);
  double worst = 0.0;
  for (int n = 0; n < 48000; ++n) {
    const bool g = n < 30000;
    worst = std::max(worst, std::abs(quick.step(s, g, HOST) - exact.step(s, g, HOST)));
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(OutputStage, LoadPullsTheOutputDown) {
  Settings s = settings_for(0.1, 0.5, 0.7);
  Env free;
  free.settle(s);
  Settings loaded_s = s;
  loaded_s.load = 1.0 / 22000.0;
  Env loaded;
  loaded.settle(loaded_s);
  // At the sustain level both capacitors sit at the sink's voltage.
  for (int n = 0; n < 48000 * 3; ++n) {
    free.step(s, true, HOST);
    loaded.step(loaded_s, true, HOST);
  }
  EXPECT_LT(loaded.out, free.out - 0.1);
}

TEST(OutputStage, DrivingTheAmplifierLoadsTheOutput) {
  // The amplifier's control input draws current once the output is well
  // above +0.2 V; a larger series resistor lowers its voltage and so the
  // current.
  const Settings free_s = settings_for(0.1, 0.5, 0.6);
  Settings nominal_s = free_s;
  nominal_s.drives_vca = true;
  Settings series_s = nominal_s;
  series_s.vca_r = 53600.0;
  Env free, nominal, series;
  const double rest_free = free.settle(free_s);
  EXPECT_NEAR(nominal.settle(nominal_s), rest_free, 1e-6);  // nothing flows at rest
  series.settle(series_s);
  for (int n = 0; n < 48000 * 3; ++n) {
    free.step(free_s, true, HOST);
    nominal.step(nominal_s, true, HOST);
    series.step(series_s, true, HOST);
  }
  EXPECT_LT(nominal.out, free.out - 0.01);
  EXPECT_GT(series.out, nominal.out);
  EXPECT_LT(series.out, free.out);
}

}  // namespace
}  // namespace zl58::env
