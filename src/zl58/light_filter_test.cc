#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "zl58/light.h"
#include "zl58/light_testing.h"
#include "zl58/vca.h"

namespace zl58::light {
namespace {

using testing::NaN;
using testing::PI;

TEST(SoftClip, BendsWithinFifteenVoltsAndHoldsFifteenBeyondThirty) {
  struct Case {
    double in, out;
  } cases[] = {
      {0.0, 0.0}, {5.0, 5.0 * (1.0 - 0.18 / 9.0)}, {15.0, 12.3}, {22.5, 13.65}, {30.0, 15.0}, {100.0, 15.0},
      {1e300, 15.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(soft_clip(c.in), c.out, 1e-12) << c.in;
    EXPECT_NEAR(soft_clip(-c.in), -c.out, 1e-12) << c.in;
  }
  // Continuous where the two pieces meet.
  EXPECT_NEAR(soft_clip(std::nextafter(15.0, 0.0)), soft_clip(15.0), 1e-12);
  EXPECT_TRUE(std::isnan(soft_clip(NaN)));
  // Rising and bounded over the whole range.
  double last = soft_clip(-40.0);
  for (double v = -40.0; v <= 40.0; v += 0.01) {
    const double y = soft_clip(v);
    EXPECT_GE(y, last - 1e-12) << v;
    EXPECT_LE(std::abs(y), 15.0) << v;
    last = y;
  }
}

// A filter with the plain trapezoidal state-variable response: no feedback
// smoothing (q = 1), no sharpening and no saturation.
Filter linear_filter(double cutoff, double k) {
  Filter f;
  f.g = std::tan(PI * cutoff);
  f.k0 = k;
  f.q = 1.0;
  f.G0 = 1.0 / ((f.k0 + f.g) * f.g + 1.0);
  f.sharpen = 0.0;
  f.sat_limit = 1e300;
  return f;
}

// Steady-state gains of the three outputs for a sine of `level` volts at
// `frequency` (cycles per sample). The default level keeps the integrators
// below the 2 V at which loud states start to damp the resonance.
Filter::Outputs amplitudes(Filter f, double frequency, double level = 0.01) {
  Filter::Outputs peak;
  for (int n = 0; n < 4000; ++n) {
    const Filter::Outputs o = f.tick(level * std::sin(2.0 * PI * frequency * n));
    if (n < 2000) continue;
    peak.lp = std::max(peak.lp, std::abs(o.lp) / level);
    peak.bp = std::max(peak.bp, std::abs(o.bp) / level);
    peak.hp = std::max(peak.hp, std::abs(o.hp) / level);
  }
  return peak;
}

TEST(FilterTick, IsAStateVariableFilterAtItsCutoff) {
  // Butterworth damping: low-pass and high-pass 3 dB down at the cutoff, the
  // band-pass at 1/k there; far below, only the low-pass passes.
  const double cutoff = 0.05;
  const double k = std::sqrt(2.0);
  const Filter::Outputs at = amplitudes(linear_filter(cutoff, k), cutoff);
  EXPECT_NEAR(at.lp, std::sqrt(0.5), 2e-3);
  EXPECT_NEAR(at.hp, std::sqrt(0.5), 2e-3);
  EXPECT_NEAR(at.bp, 1.0 / k, 2e-3);
  const Filter::Outputs low = amplitudes(linear_filter(cutoff, k), cutoff / 20.0);
  EXPECT_NEAR(low.lp, 1.0, 2e-3);
  EXPECT_LT(low.hp, 0.01);
  EXPECT_LT(low.bp, 0.1);
  // Less damping, more resonance; until loud states damp it.
  EXPECT_NEAR(amplitudes(linear_filter(cutoff, 0.1), cutoff).bp, 10.0, 0.05);
  EXPECT_LT(amplitudes(linear_filter(cutoff, 0.1), cutoff, 1.0).bp, 7.0);
}

TEST(FilterTick, DcPassesTheLowPassAndOutputsLagOneStep) {
  // With its default sharpening the low-pass still settles at the input.
  Filter f;
  f.g = 0.3;
  f.G0 = 1.0 / ((f.k0 + f.g) * f.g + 1.0);
  Filter::Outputs last;
  for (int n = 0; n < 20000; ++n) last = f.tick(2.0);
  EXPECT_NEAR(last.lp, 2.0, 1e-9);
  EXPECT_NEAR(last.bp, 0.0, 1e-9);
  EXPECT_NEAR(last.hp, 0.0, 1e-9);

  // Without sharpening, an impulse shows at the outputs one step later.
  Filter fresh = linear_filter(0.1, 1.0);
  const Filter::Outputs first = fresh.tick(1.0);
  EXPECT_EQ(first.lp, 0.0);
  EXPECT_EQ(first.bp, 0.0);
  EXPECT_EQ(first.hp, 0.0);
  const Filter::Outputs second = fresh.tick(0.0);
  EXPECT_GT(second.lp, 0.0);
  EXPECT_GT(second.bp, 0.0);
  EXPECT_GT(second.hp, 0.5);
}

TEST(FilterTick, SaturationTamesALoudResonance) {
  // Nearly self-oscillating and driven hard at its cutoff: the saturation
  // keeps the band-pass well below what the filter without it reaches.
  Filter unlimited = linear_filter(0.05, 0.025);
  Filter saturating = unlimited;
  saturating.sat_gain = 1.0 / 24.0;
  saturating.sat_limit = 3.6;
  const double without = amplitudes(unlimited, 0.05, 10.0).bp;
  const double with = amplitudes(saturating, 0.05, 10.0).bp;
  EXPECT_LT(with, 0.5 * without);
  EXPECT_GT(with, 1.0);
  // Quiet signals stay below the threshold and see the linear filter.
  EXPECT_NEAR(amplitudes(saturating, 0.05).bp, 40.0, 0.2);
}

TEST(FilterTick, HardDrivenResonanceRecoversWhenTheInputStops) {
  // Near self-oscillation (as at full RESONANCE) and driven with a 100 V
  // square (full DRIVE) at its cutoff: the states stay within three times
  // the saturation scale, where the saturation is complete, and die away
  // once the input stops. Unbounded, they ran away to millions of volts and
  // stayed there.
  Filter f = linear_filter(0.05, 0.025);
  f.q = 0.9998;
  f.sat_gain = 1.0 / 24.46;
  f.sat_limit = 0.15 * 24.46;
  f.sharpen = 0.16;
  double largest = 0.0;
  for (int n = 0; n < 40000; ++n) {
    f.tick(n % 20 < 10 ? 100.0 : -100.0);
    largest = std::max({largest, std::abs(f.s1), std::abs(f.s2)});
  }
  EXPECT_LE(largest, 3.0 * 24.46 + 1e-9);
  EXPECT_GT(largest, 3.0 * 24.46 - 1e-9);
  for (int n = 0; n < 192000; ++n) f.tick(0.0);
  EXPECT_LT(std::abs(f.s1), 1e-6);
  EXPECT_LT(std::abs(f.s2), 1e-6);
}

TEST(Amp, SettledAmplifierIsSilentAndTheOutputStageSlews) {
  const double dt = 1.0 / 48000.0;
  const vca::Bias bias = vca::bias_at(vca::v_on(), dt);
  constexpr double OFFSET = -2.4125178415818645e-5;
  Amp amp = Amp::make(dt);
  amp.settle(bias, OFFSET, 0.0);
  for (int n = 0; n < 1000; ++n) EXPECT_NEAR(amp.tick(0.0, bias, OFFSET, 0.0), 0.0, 1e-9) << n;

  // A 40 V step into the output stage moves it by 500000·dt (10.4 V) a
  // sample, so it arrives in the fourth.
  const double start = amp.opamp;
  const double slew = 500000.0 * dt;
  EXPECT_DOUBLE_EQ(amp.slew, slew);
  for (int n = 1; n <= 3; ++n) {
    amp.tick(0.0, bias, OFFSET, 40.0);
    EXPECT_NEAR(amp.opamp, start - slew * n, 1e-9) << n;
  }
  double out = amp.tick(0.0, bias, OFFSET, 40.0);
  EXPECT_NEAR(amp.opamp, start - 40.0, 1e-9);
  EXPECT_LT(out, -0.9 * 40.0 * 47000.0 / 49200.0);
  // The output capacitor (13.6 µF into 49.2 kΩ) lets the step decay.
  for (int n = 0; n < 8 * 48000; ++n) out = amp.tick(0.0, bias, OFFSET, 40.0);
  EXPECT_NEAR(out, 0.0, 1e-3);
}

TEST(FilterSteps, FactorByRate) {
  struct Case {
    double rate;
    std::size_t factor;
  } cases[] = {{8000.0, 4},  {44100.0, 4}, {48000.0, 4}, {87999.0, 4},  {88000.0, 2},
               {96000.0, 2}, {175999.0, 2}, {176000.0, 1}, {192000.0, 1}, {768000.0, 1}};
  for (const auto& c : cases) EXPECT_EQ(filter_steps(c.rate), c.factor) << c.rate;
}

TEST(Steps, DelayIsWhatTheChainDelaysBy) {
  // An identity at the filter's rate: a slow sine comes out delayed by
  // `delay` host samples, with one output for every input.
  for (const std::size_t factor : {1u, 2u, 4u}) {
    Steps steps = Steps::make(factor);
    steps.reset();
    const double f = 0.01;  // cycles per host sample
    int filter_steps_run = 0;
    double worst = 0.0;
    for (int n = 0; n < 400; ++n) {
      const double y = steps.run(std::sin(2.0 * PI * f * n), [&](double v) {
        ++filter_steps_run;
        return v;
      });
      if (n > 100) worst = std::max(worst, std::abs(y - std::sin(2.0 * PI * f * (n - steps.delay()))));
    }
    EXPECT_LT(worst, 1e-3) << factor;
    EXPECT_EQ(filter_steps_run, 400 * static_cast<int>(factor));
  }
}

}  // namespace
}  // namespace zl58::light
