#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zl58/light.h"
#include "zl58/light_testing.h"

namespace zl58::light {
namespace {

using testing::NaN;

// A ramp from 0.5 V to 10.5 V and a 9 V pulse.
Shape shape_at(double inc, double duty = 0.5) {
  Shape s;
  s.inc = inc;
  s.period = 1.0 / inc;
  s.duty = duty;
  s.bottom = 0.5;
  s.span = 10.0;
  s.height = 9.0;
  return s;
}

TEST(SincStep, RisesFromZeroToOneThroughAHalfInTheMiddle) {
  const SincTable t = sinc_step();
  ASSERT_EQ(t.size(), 8193u);
  EXPECT_EQ(t[0], 0.0);
  EXPECT_NEAR(t[8192], 1.0, 1e-12);
  EXPECT_NEAR(t[4096], 0.5, 1e-12);
  // The windowed sinc is even, so the step is odd about its middle.
  for (std::size_t i : {1u, 100u, 2000u, 3900u, 4095u}) EXPECT_NEAR(t[i] + t[8192 - i], 1.0, 1e-12) << i;
  // Shared: every call sees the same table.
  EXPECT_EQ(sinc_step().data(), t.data());
}

TEST(SincStep, IsBandLimitedBelowTheHostNyquist) {
  // The table's slope is the windowed sinc: its spectrum passes up to about
  // 0.96 of the host's Nyquist frequency and stops soon above it.
  const SincTable t = sinc_step();
  auto response = [&](double cycles_per_sample) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const double phase = 2.0 * M_PI * cycles_per_sample * static_cast<double>(i) / 256.0;
      re += (t[i] - t[i - 1]) * std::cos(phase);
      im += (t[i] - t[i - 1]) * std::sin(phase);
    }
    return std::hypot(re, im);
  };
  EXPECT_NEAR(response(0.0), 1.0, 1e-12);
  EXPECT_NEAR(response(0.2), 1.0, 1e-3);
  EXPECT_NEAR(response(0.4), 1.0, 1e-3);
  EXPECT_LT(response(0.6), 1e-3);
  EXPECT_LT(response(1.0), 1e-4);
  EXPECT_LT(response(3.0), 1e-4);
}

TEST(SincAt, ResidualIsOddAndEndsAtTheWindow) {
  const SincTable t = sinc_step();
  // At the edge the band-limited step is halfway: half the jump still owed.
  EXPECT_NEAR(sinc_at(t, 0.0), -0.5, 1e-12);
  EXPECT_NEAR(sinc_at(t, -1e-9), 0.5, 1e-6);
  for (double tau : {0.3, 1.0, 2.7, 7.5, 15.9}) EXPECT_NEAR(sinc_at(t, tau), -sinc_at(t, -tau), 1e-12) << tau;
  for (double tau : {16.0, -16.0, 17.0, -1e9, NaN}) EXPECT_EQ(sinc_at(t, tau), 0.0) << tau;
}

TEST(Around, SumsEveryEdgeOfTheTrainInTheWindow) {
  // A brute-force sum over many periods, each term read with sinc_at.
  const SincTable t = sinc_step();
  struct Case {
    double x, period;
  } cases[] = {{0.0, 2.3}, {0.37, 2.3}, {0.99, 2.2222222}, {-0.25, 5.0}, {0.5, 40.0}, {0.1, 1000.0}, {0.0, 17.0}};
  for (const auto& c : cases) {
    const double since = c.x < 0.0 ? c.x + 1.0 : c.x;
    double expected = 0.0;
    for (int k = -40; k <= 40; ++k) expected += sinc_at(t, (since + k) * c.period);
    EXPECT_NEAR(around(t, c.x, c.period), expected, 1e-12) << c.x << " " << c.period;
  }
}

TEST(TickSinc, EqualsTheIdealRampAwayFromTheWraps) {
  const SincTable t = sinc_step();
  const Shape s = shape_at(1.0 / 100.25);
  Osc osc;
  osc.start(0.0, s);
  int compared = 0;
  for (int n = 0; n < 1000; ++n) {
    const double phase = osc.phase;
    const RampPulse ideal = osc.ideal(s);
    const RampPulse out = osc.tick_sinc(s, t);
    // Samples from the last wrap and to the next one, counting the pulse's fall.
    const double since_wrap = phase * s.period;
    const double to_wrap = (1.0 - phase) * s.period;
    const double to_fall = std::abs(phase - s.duty) * s.period;
    if (since_wrap > 16.0 && to_wrap > 16.0) {
      EXPECT_NEAR(out.ramp, ideal.ramp, 1e-12) << n;
      ++compared;
      if (to_fall > 16.0) {
        EXPECT_NEAR(out.pulse, ideal.pulse, 1e-12) << n;
      }
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(TickSinc, RingsSymmetricallyAroundAWrap) {
  // A wrap exactly on a sample: the samples before and after it deviate
  // from the ideal ramp by mirror-image amounts, and the wrap's own sample
  // lies halfway down the jump.
  const SincTable t = sinc_step();
  const Shape s = shape_at(1.0 / 64.0);
  Osc osc;
  osc.start(0.0, s);
  std::vector<double> error;
  for (int n = 0; n < 3 * 64; ++n) {
    const RampPulse ideal = osc.ideal(s);
    error.push_back(osc.tick_sinc(s, t).ramp - ideal.ramp);
  }
  const std::size_t wrap = 128;  // phase 0 again after two periods
  EXPECT_NEAR(error[wrap], s.span / 2.0, 1e-9);
  for (std::size_t k = 1; k < 16; ++k) EXPECT_NEAR(error[wrap - k], -error[wrap + k], 1e-9) << k;
  EXPECT_GT(error[wrap - 1], 0.0);  // the Gibbs overshoot above the top before the fall
}

TEST(TickSinc, SilentComponentsKeepTheirIdealValues) {
  // Duty 0 or 1, a pulse of height 0, or a pulse nobody hears: the pulse is
  // exactly the ideal one; an unheard ramp likewise.
  const SincTable t = sinc_step();
  struct Case {
    double duty, height;
    bool ramp_heard, pulse_heard;
  } cases[] = {
      {0.0, 9.0, true, true}, {1.0, 9.0, true, true}, {0.4, 0.0, true, true}, {0.4, 9.0, false, false},
  };
  for (const auto& c : cases) {
    Shape s = shape_at(0.31);
    s.duty = c.duty;
    s.height = c.height;
    s.ramp_heard = c.ramp_heard;
    s.pulse_heard = c.pulse_heard;
    Osc osc;
    osc.start(0.2, s);
    for (int n = 0; n < 50; ++n) {
      const RampPulse ideal = osc.ideal(s);
      const RampPulse out = osc.tick_sinc(s, t);
      EXPECT_EQ(out.pulse, ideal.pulse) << c.duty << " " << c.height << " sample " << n;
      if (c.duty == 0.0) {
        EXPECT_EQ(out.pulse, 0.0);
      } else if (c.duty == 1.0) {
        EXPECT_EQ(out.pulse, c.height);
      }
      if (!c.ramp_heard) {
        EXPECT_EQ(out.ramp, ideal.ramp);
      }
    }
  }
}

TEST(TickSynced, WithoutMasterWrapsMatchesTheFreeRunningOscillator) {
  // With the master far out of reach the sync path's recorded past and
  // look-ahead reproduce the free-running band-limited waveform, once the
  // first 16 samples (whose earlier edges were never recorded) are over.
  const SincTable t = sinc_step();
  for (const double inc : {0.013, 0.11, 0.45}) {
    const Shape s = shape_at(inc, 0.3);
    Osc free, synced;
    free.start(0.6, s);
    synced.start(0.6, s);
    const Master far{0.0, 1e12, std::nullopt};
    for (int n = 0; n < 400; ++n) {
      const RampPulse a = free.tick_sinc(s, t);
      const RampPulse b = synced.tick_synced(s, far, t);
      if (n >= 16) {
        EXPECT_NEAR(b.ramp, a.ramp, 1e-9) << inc << " sample " << n;
        EXPECT_NEAR(b.pulse, a.pulse, 1e-9) << inc << " sample " << n;
      }
      // The same phase, up to a wrap that rounding places on either side of
      // the sample boundary.
      const double apart = std::abs(synced.phase - free.phase);
      EXPECT_LT(std::min(apart, 1.0 - apart), 1e-12) << inc << " sample " << n;
    }
  }
}

TEST(TickSynced, MasterWrapRecordsOneEdgeAtTheSlavesPhase) {
  // The master wraps halfway through the sample: VCO 2, at 0.3 + 0.5·0.01
  // there, restarts from 0; its ramp falls by span·0.305 and its pulse rises
  // when it was already low (duty at or below 0.305).
  const SincTable t = sinc_step();
  struct Case {
    double duty, pulse_jump;
  } cases[] = {{0.2, 9.0}, {0.305, 9.0}, {0.5, 0.0}};
  for (const auto& c : cases) {
    const Shape s = shape_at(0.01, c.duty);
    Osc osc;
    osc.start(0.3, s);
    osc.tick_synced(s, Master{0.9, 20.0, 0.5}, t);
    ASSERT_EQ(osc.past.len, 1u) << c.duty;
    EXPECT_DOUBLE_EQ(osc.past.times[0], 0.5);
    EXPECT_NEAR(osc.past.jumps[0].ramp, -10.0 * 0.305, 1e-12);
    EXPECT_EQ(osc.past.jumps[0].pulse, c.pulse_jump);
    EXPECT_NEAR(osc.phase, 0.005, 1e-15);
  }
}

TEST(TickSynced, OutputRepeatsWithTheMastersPeriod) {
  // Hard sync to a master of exactly 64 samples: whatever the slave's own
  // pitch, the band-limited output repeats every 64 samples.
  const SincTable t = sinc_step();
  const Shape s = shape_at(1.0 / 23.7, 0.4);
  Osc master, slave;
  master.start(0.0, shape_at(1.0 / 64.0));
  slave.start(0.0, s);
  std::vector<RampPulse> out;
  for (int n = 0; n < 6 * 64; ++n) {
    const Master m{master.phase, 64.0, master.wrap_within(1.0 / 64.0)};
    master.tick_sinc(shape_at(1.0 / 64.0), t);
    out.push_back(slave.tick_synced(s, m, t));
  }
  for (std::size_t n = 2 * 64; n < 5 * 64; ++n) {
    EXPECT_NEAR(out[n + 64].ramp, out[n].ramp, 1e-9) << n;
    EXPECT_NEAR(out[n + 64].pulse, out[n].pulse, 1e-9) << n;
  }
  // And it is not the free-running saw: the sync resets do show.
  Osc free;
  free.start(0.0, s);
  double largest = 0.0;
  for (std::size_t n = 0; n < out.size(); ++n) largest = std::max(largest, std::abs(free.tick_sinc(s, t).ramp - out[n].ramp));
  EXPECT_GT(largest, 1.0);
}

TEST(SyncPast, CapsAtThirtyTwoAndForgetsEdgesSixteenSamplesOld) {
  SyncPast past;
  for (int i = 0; i < 40; ++i) past.push(static_cast<double>(i) * 0.1, {static_cast<double>(i), 0.0});
  EXPECT_EQ(past.len, 32u);
  EXPECT_EQ(past.jumps[31].ramp, 31.0);  // the later ones were dropped

  past.clear();
  past.push(15.0, {1.0, 0.0});  // ages to 16: gone
  past.push(3.0, {2.0, 0.0});
  past.push(14.5, {3.0, 0.0});  // moves into the first slot, aged there to 15.5
  past.age();
  ASSERT_EQ(past.len, 2u);
  EXPECT_EQ(past.times[0], 15.5);
  EXPECT_EQ(past.jumps[0].ramp, 3.0);
  EXPECT_EQ(past.times[1], 4.0);
  past.age();
  ASSERT_EQ(past.len, 1u);
  EXPECT_EQ(past.jumps[0].ramp, 2.0);
}

TEST(Tick, HeldResetLandsHalfwayThenHoldsPhaseZero) {
  const Shape s = shape_at(0.05, 0.3);
  Osc osc;
  osc.start(0.6, s);
  const RampPulse before = osc.ideal(s);  // ramp 6.5 V, pulse low
  const RampPulse at_reset = osc.tick(s, true, std::nullopt);
  EXPECT_DOUBLE_EQ(at_reset.ramp, (before.ramp + s.bottom) / 2.0);
  EXPECT_DOUBLE_EQ(at_reset.pulse, (before.pulse + s.height) / 2.0);
  EXPECT_EQ(osc.phase, 0.0);
  for (int n = 0; n < 3; ++n) {
    const RampPulse held = osc.tick(s, true, std::nullopt);
    EXPECT_EQ(held.ramp, s.bottom);
    EXPECT_EQ(held.pulse, s.height);
    EXPECT_EQ(osc.phase, 0.0);
  }
  // Released, it runs on from phase 0.
  osc.tick(s, false, std::nullopt);
  EXPECT_DOUBLE_EQ(osc.phase, 0.05);
}

TEST(Tick, SplitsAWrapBetweenTwoSamples) {
  // A wrap at fraction d of the coming sample: the jump is shared between
  // this sample and the next, (1 - d)²/2 now and the rest then, and the
  // pair averages out to the ideal values around it.
  const Shape s = shape_at(0.2, 0.5);
  struct Case {
    double phase, d;
  } cases[] = {{0.9, 0.5}, {0.85, 0.75}, {0.99, 0.05}};
  for (const auto& c : cases) {
    Osc osc;
    osc.start(c.phase, s);
    const RampPulse first = osc.tick(s, false, std::nullopt);
    const RampPulse second = osc.tick(s, false, std::nullopt);
    const double jump = -s.span * 1.0;  // the ramp falls from its top
    EXPECT_NEAR(first.ramp, s.bottom + s.span * c.phase + 0.5 * jump * (1 - c.d) * (1 - c.d), 1e-12) << c.phase;
    EXPECT_NEAR(second.ramp, s.bottom + s.span * (1.0 - c.d) * 0.2 - 0.5 * jump * c.d * c.d, 1e-12) << c.phase;
    EXPECT_NEAR(osc.phase, (1.0 - c.d) * 0.2 + 0.2, 1e-12);
  }
}

TEST(Tick, MasterWrapResetsTheSlaveWithinTheSample) {
  // With sync, a master wrap at 0.25 of the sample restarts the slave there.
  const Shape s = shape_at(0.1, 0.5);
  Osc osc;
  osc.start(0.4, s);
  osc.tick(s, false, 0.25);
  EXPECT_NEAR(osc.phase, 0.75 * 0.1, 1e-15);
  // A master reset at the start of the sample (held reset of VCO 1).
  osc.tick(s, false, 0.0);
  EXPECT_NEAR(osc.phase, 0.1, 1e-15);
}

}  // namespace
}  // namespace zl58::light
