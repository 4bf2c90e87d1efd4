#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "zl58/vcf.h"
#include "zl58/vcf_testing.h"

namespace zl58::vcf {
namespace {

using testing::coeffs_for;
using testing::DT;
using testing::INPUT_R;
using testing::Setting;

// The integrators' corner frequency (Hz) at a coefficient record's bias.
double corner_hz(const Coeffs& c) {
  return c.iabc * c.ota_gain * c.k / (3.062e-10 * c.vt2) * 0.944 / (2.0 * std::numbers::pi);
}

Vcf settled(const Coeffs& c, const Channels& in = {}) {
  Vcf v = Vcf::make();
  v.settle(c, in);
  v.counts = {};
  return v;
}

// Every field of the state but the counts.
void expect_same_state(const Vcf& a, const Vcf& b, double tolerance) {
  const auto fields = [](const Vcf& v) {
    return std::vector<double>{v.vc[0], v.vc[1], v.vc[2], v.ic[0], v.ic[1], v.ic[2], v.x0,
                               v.x1,    v.i1p,   v.i2p,   v.i1pp,  v.i2pp,  v.ep,    v.epp,
                               v.ie,    v.f1p,   v.f1pp,  v.f0p,   v.vap,   v.vb,    v.out};
  };
  const std::vector<double> fa = fields(a);
  const std::vector<double> fb = fields(b);
  for (std::size_t n = 0; n < fa.size(); ++n) {
    if (tolerance == 0.0) {
      EXPECT_EQ(fa[n], fb[n]) << "field " << n;
    } else {
      EXPECT_NEAR(fa[n], fb[n], tolerance * (1.0 + std::fabs(fa[n]))) << "field " << n;
    }
  }
}

// Peak-to-peak output over the second half of 40 ms of a 1 V sine at `hz`
// into the first input.
double swing(Vcf v, const Coeffs& c, double hz) {
  const int steps = static_cast<int>(0.04 / c.dt);
  double lo = INFINITY;
  double hi = -INFINITY;
  for (int n = 0; n < steps; ++n) {
    const double y = v.tick(c, {std::sin(2.0 * std::numbers::pi * hz * n * c.dt), 0.0, 0.0});
    if (n > steps / 2) {
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
  }
  return hi - lo;
}

TEST(VcfResponse, ModesShapeTheSpectrumAroundTheCorner) {
  // A two-integrator filter: flat on its pass side and 12 dB an octave on
  // the other (an eighth of the input's swing is far below a tenth at three
  // octaves); band-pass falls on both sides of its peak.
  enum Shape { LOW_PASS, HIGH_PASS, BAND_PASS };
  struct Case {
    Shape shape;
    double mode;
    bool bandpass;
  } cases[] = {{LOW_PASS, 0.0, false}, {HIGH_PASS, 1.0, false}, {BAND_PASS, 0.0, true}};
  for (const Case& k : cases) {
    const Coeffs c = coeffs_for({.iabc = 1e-4, .resonance = 0.6, .mode = k.mode, .bandpass = k.bandpass});
    const Vcf v = settled(c);
    const double f0 = corner_hz(c);
    const double low = swing(v, c, f0 / 8.0) / 2.0;  // gain against the input's 2 V swing
    const double mid = swing(v, c, f0) / 2.0;
    const double high = swing(v, c, f0 * 8.0) / 2.0;
    switch (k.shape) {
      case LOW_PASS:
        EXPECT_GT(low, 0.3);
        EXPECT_LT(high, low / 40.0);
        break;
      case HIGH_PASS:
        EXPECT_GT(high, 0.3);
        EXPECT_LT(low, high / 40.0);
        break;
      case BAND_PASS:
        EXPECT_GT(mid, 4.0 * low);
        EXPECT_GT(mid, 4.0 * high);
        break;
    }
  }
  // Resonance raises the low-pass output at the corner.
  const Coeffs flat = coeffs_for({.resonance = 0.0});
  const Coeffs peaked = coeffs_for({.resonance = 0.95});
  EXPECT_GT(swing(settled(peaked), peaked, corner_hz(peaked)),
            3.0 * swing(settled(flat), flat, corner_hz(flat)));
}

TEST(VcfNewton, ConvergesQuicklyToATightTolerance) {
  // The Jacobian is the residuals' true slope: a tight tolerance is met in
  // under three iterations a step on average and never needs the limit.
  for (double resonance : {0.0, 0.8}) {
    const Coeffs c = coeffs_for({.resonance = resonance});
    Vcf v = settled(c);
    for (int n = 0; n < 4000; ++n) v.tick(c, {3.0 * std::sin(n * 0.02), -1.0, 0.0});
    EXPECT_EQ(v.counts.steps, 4000u);
    EXPECT_EQ(v.counts.at_limit, 0u) << resonance;
    EXPECT_LT(static_cast<double>(v.counts.iterations) / 4000.0, 3.0) << resonance;
  }
}

TEST(VcfNewton, LooseToleranceTracksTheTightSolve) {
  // HI's loose tolerance stops after one iteration; the linearised end of
  // the step keeps it within a fraction of a percent of the exact solve.
  for (double iabc : {1e-5, 1e-4, 5e-4}) {
    const Coeffs loose = coeffs_for({.iabc = iabc, .resonance = 0.5, .tolerance = 0.1, .iterations = 6});
    const Coeffs tight = coeffs_for({.iabc = iabc, .resonance = 0.5});
    Vcf a = settled(tight);
    Vcf b = a;
    double error = 0.0;
    double signal = 0.0;
    for (int n = 0; n < 6000; ++n) {
      const Channels in = {3.0 * std::sin(n * 0.02) + (n % 400 < 200 ? 2.0 : -2.0), -1.0, 0.0};
      const double y = a.tick(loose, in);
      const double want = b.tick(tight, in);
      error += (y - want) * (y - want);
      signal += want * want;
    }
    EXPECT_LT(std::sqrt(error / signal), 0.01) << iabc;
  }
}

TEST(VcfNewton, IterationLimit) {
  // A tolerance of 0 is never met: every step ends at its limit, and a limit
  // of 0 still makes one iteration, the same as a limit of 1.
  struct Case {
    std::uint32_t limit;
    std::uint64_t made;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {6, 6}};
  Vcf one;
  for (const Case& k : cases) {
    const Coeffs c = coeffs_for({.tolerance = 0.0, .iterations = k.limit});
    Vcf v = settled(c);
    v.tick(c, {1.0, 0.0, 0.0});
    EXPECT_EQ(v.counts.iterations, k.made) << k.limit;
    EXPECT_EQ(v.counts.at_limit, 1u) << k.limit;
    if (k.limit == 0) one = v;
    if (k.limit == 1) expect_same_state(v, one, 0.0);
  }
  // A loose tolerance stops after the first iteration.
  const Coeffs loose = coeffs_for({.tolerance = 1e9, .iterations = 6});
  Vcf v = settled(loose);
  v.tick(loose, {1.0, 0.0, 0.0});
  EXPECT_EQ(v.counts.iterations, 1u);
  EXPECT_EQ(v.counts.at_limit, 0u);
}

TEST(VcfOutput, BandPassLeavesUnlimitedWhileOutFollowsAtTheSlewLimit) {
  for (bool bandpass : {false, true}) {
    const Coeffs c = coeffs_for({.iabc = 5e-4, .resonance = 0.9, .bandpass = bandpass});
    Vcf v = settled(c);
    bool beyond_slew = false;
    for (int n = 0; n < 400; ++n) {
      const double was = v.out;
      const double f0p_was = v.f0p;
      const double y = v.tick(c, {n < 200 ? 10.0 : -10.0, 0.0, 0.0});
      EXPECT_LE(std::fabs(v.out - was), c.slew * (1.0 + 1e-12)) << n;
      if (bandpass) {
        // The band-pass target: the follower's output delayed by a fraction of a step.
        EXPECT_EQ(y, (1.0 - c.delay_bp) * v.f0p + c.delay_bp * f0p_was) << n;
        beyond_slew = beyond_slew || std::fabs(y - was) > c.slew;
      } else {
        EXPECT_EQ(y, v.out) << n;
      }
    }
    EXPECT_EQ(beyond_slew, bandpass);
  }
}

TEST(VcfPair, AgreesWithTwoSingleSteps) {
  // The two lanes converge after different numbers of iterations (different
  // biases, resonances and inputs), and one may go on alone; with exact
  // arithmetic on either voice the pair is exactly two single steps.
  struct Case {
    Setting a;
    Setting b;
    double tolerance;  // agreement of the states; 0 = bit for bit
  };
  const Case cases[] = {
      {{.iabc = 1e-4, .resonance = 0.3, .tolerance = 0.1, .iterations = 6},
       {.iabc = 3e-4, .resonance = 0.95, .mode = 0.5, .tolerance = 0.1, .iterations = 6},
       1e-9},
      {{.iabc = 2e-5, .resonance = 0.0, .tolerance = 1e-9, .iterations = 32},
       {.iabc = 6e-4, .resonance = 1.0, .bandpass = true, .tolerance = 1e-6, .iterations = 3},
       1e-9},
      {{.iabc = 1e-4, .tolerance = 1e-9, .iterations = 32},
       {.iabc = 1e-4, .tolerance = 1e-9, .iterations = 32},
       1e-9},
  };
  for (const Case& k : cases) {
    for (bool exact : {false, true}) {
      Coeffs ca = coeffs_for(k.a);
      const Coeffs cb = coeffs_for(k.b);
      ca.exact_filter = exact;
      Vcf a = settled(ca);
      Vcf b = settled(cb);
      Vcf pa = a;
      Vcf pb = b;
      for (int n = 0; n < 3000; ++n) {
        const Channels in_a = {4.0 * std::sin(n * 0.011), 0.0, 0.0};
        const Channels in_b = {n % 300 < 150 ? 5.0 : -5.0, 1.0, 0.0};
        const double ya = a.tick(ca, in_a);
        const double yb = b.tick(cb, in_b);
        const auto [qa, qb] = Vcf::tick_pair(pa, pb, ca, cb, in_a, in_b);
        if (exact) {
          ASSERT_EQ(qa, ya) << n;
          ASSERT_EQ(qb, yb) << n;
        } else {
          ASSERT_NEAR(qa, ya, 1e-9 * (1.0 + std::fabs(ya))) << n;
          ASSERT_NEAR(qb, yb, 1e-9 * (1.0 + std::fabs(yb))) << n;
        }
      }
      expect_same_state(a, pa, exact ? 0.0 : k.tolerance);
      expect_same_state(b, pb, exact ? 0.0 : k.tolerance);
      EXPECT_EQ(a.counts, pa.counts);
      EXPECT_EQ(b.counts, pb.counts);
    }
  }
}

TEST(VcfSubsteps, InputsFollowTheParabolaToTheNewSample) {
  const Coeffs c = coeffs_for({});
  const Vcf start = settled(c);
  const History history{{0.5, -1.0, 0.0}, {1.0, 0.0, 0.25}};
  const Channels x = {2.0, 1.0, -0.5};

  // One sub-step: one step with the new inputs.
  {
    Vcf v = start;
    History h = history;
    Vcf want = start;
    EXPECT_EQ(tick_substeps(v, c, 1, h, x), want.tick(c, x));
    expect_same_state(v, want, 0.0);
    EXPECT_EQ(h, (History{history.p1, x}));
  }
  // Four: the parabola through p0 (t = -1), p1 (t = 0) and x (t = 1); the
  // last sub-step takes x itself.
  {
    Vcf v = start;
    History h = history;
    const double y = tick_substeps(v, c, 4, h, x);
    Vcf want = start;
    double last = 0.0;
    for (double t : {0.25, 0.5, 0.75}) {
      Channels in;
      for (std::size_t i = 0; i < 3; ++i) {
        const double p0 = history.p0[i];
        const double p1 = history.p1[i];
        const double a = (x[i] - p0) / 2.0;
        const double b = (x[i] + p0) / 2.0 - p1;
        in[i] = p1 + a * t + b * t * t;
      }
      want.tick(c, in);
    }
    last = want.tick(c, x);
    EXPECT_NEAR(y, last, 1e-12);
    expect_same_state(v, want, 1e-12);
    EXPECT_EQ(h, (History{history.p1, x}));
  }
  // None: no step, output 0, the history still moves.
  {
    Vcf v = start;
    History h = history;
    EXPECT_EQ(tick_substeps(v, c, 0, h, x), 0.0);
    expect_same_state(v, start, 0.0);
    EXPECT_EQ(h, (History{history.p1, x}));
  }
}

// Two voices stepped through oversampled samples of `n` sub-steps from
// their settled states, alone and as a pair.
struct BothWays {
  Vcf a, b;    // alone
  Vcf pa, pb;  // as a pair
  History ha, hb, qa, qb;
};

// `inputs(s)` gives sample s's inputs of the two voices; `agree(s, alone,
// paired)` checks its outputs and says whether to go on.
template <class Inputs, class Agree>
BothWays step_both_ways(const Coeffs& ca, const Coeffs& cb, std::size_t n, int samples, Inputs inputs,
                        Agree agree) {
  BothWays w;
  w.a = w.pa = settled(ca);
  w.b = w.pb = settled(cb);
  for (int s = 0; s < samples; ++s) {
    const auto [xa, xb] = inputs(s);
    const std::array<double, 2> alone = {tick_substeps(w.a, ca, n, w.ha, xa), tick_substeps(w.b, cb, n, w.hb, xb)};
    const std::array<double, 2> paired = tick_substeps_pair(w.pa, w.pb, ca, cb, n, w.qa, w.qb, xa, xb);
    if (!agree(s, alone, paired)) break;
  }
  return w;
}

TEST(VcfSubsteps, PairAgreesWithSingleVoices) {
  const Coeffs ca = coeffs_for({.resonance = 0.5, .tolerance = 0.1, .iterations = 6});
  const Coeffs cb = coeffs_for({.iabc = 4e-4, .resonance = 0.9, .tolerance = 0.1, .iterations = 6});
  for (std::size_t n : {0u, 1u, 4u}) {
    const BothWays w = step_both_ways(
        ca, cb, n, 200,
        [](int s) {
          return std::array<Channels, 2>{Channels{std::sin(s * 0.1), 0.0, 0.0},
                                         Channels{0.0, 3.0 * std::cos(s * 0.07), 0.5}};
        },
        [n](int s, std::array<double, 2> alone, std::array<double, 2> paired) {
          EXPECT_NEAR(paired[0], alone[0], 1e-9) << n << " " << s;
          EXPECT_NEAR(paired[1], alone[1], 1e-9) << n << " " << s;
          return !::testing::Test::HasFailure();
        });
    EXPECT_EQ(w.ha, w.qa);
    EXPECT_EQ(w.hb, w.qb);
  }
}

TEST(VcfSubsteps, PairRoundsLikeSingleVoices) {
  // The paired sub-steps round every value as the single step does, also
  // when one voice converges first and the other goes on alone, or ends at
  // its limit: outputs, states and counts agree bit for bit.
  struct Case {
    Setting a;
    Setting b;
  };
  const Case cases[] = {
      {{.iabc = 1e-4, .resonance = 0.3, .tolerance = 0.1, .iterations = 6},
       {.iabc = 3e-4, .resonance = 0.95, .mode = 0.5, .tolerance = 0.1, .iterations = 6}},
      {{.iabc = 2e-5, .resonance = 0.0, .tolerance = 1e-9, .iterations = 32},
       {.iabc = 6e-4, .resonance = 1.0, .bandpass = true, .tolerance = 1e-6, .iterations = 3}},
      {{.iabc = 6e-4, .resonance = 1.0, .tolerance = 1e-12, .iterations = 2},
       {.iabc = 1e-4, .resonance = 0.5, .tolerance = 1e-9, .iterations = 32}},
  };
  bool went_alone = false;
  bool at_limit = false;
  for (const Case& k : cases) {
    const Coeffs ca = coeffs_for(k.a);
    const Coeffs cb = coeffs_for(k.b);
    for (std::size_t n : {1u, 4u}) {
      const BothWays w = step_both_ways(
          ca, cb, n, 1500,
          [n](int s) {
            return std::array<Channels, 2>{Channels{4.0 * std::sin(s * 0.011 * n), 0.0, 0.0},
                                           Channels{s % 150 < 75 ? 5.0 : -5.0, 1.0, 0.5 * std::cos(s * 0.07)}};
          },
          [n](int s, std::array<double, 2> alone, std::array<double, 2> paired) {
            EXPECT_EQ(paired, alone) << n << " " << s;
            return paired == alone;
          });
      expect_same_state(w.a, w.pa, 0.0);
      expect_same_state(w.b, w.pb, 0.0);
      EXPECT_EQ(w.a.counts, w.pa.counts);
      EXPECT_EQ(w.b.counts, w.pb.counts);
      EXPECT_EQ(w.ha, w.qa);
      EXPECT_EQ(w.hb, w.qb);
      went_alone = went_alone || w.pa.counts.iterations != w.pb.counts.iterations;
      at_limit = at_limit || w.pa.counts.at_limit > 0 || w.pb.counts.at_limit > 0;
    }
  }
  // The cases reach the ways a paired step can end.
  EXPECT_TRUE(went_alone);
  EXPECT_TRUE(at_limit);
}

TEST(VcfSettle, BatchLength) {
  struct Case {
    double dt;
    std::size_t steps;
  } cases[] = {
      {1.0 / 768000.0, 4000}, {1.0 / 1536000.0, 8000}, {1.0 / 192000.0, 1000},
      {1.0 / 96000.0, 1000},  {1.0 / 200000.0, 1042},  {std::nan(""), 1000},
      {1.0 / 3072000.0, 16000}, {1.0 / 3456000.0, 16000},  // a 192 kHz host at HI is the most
      {1.0 / 24576000.0, 16000}, {1e-300, 16000},          // 768 kHz at ULTRA, and any faster step
  };
  for (const Case& k : cases) EXPECT_EQ(settle_block(k.dt), k.steps) << k.dt;
}

TEST(VcfSettle, ReachesTheRestOfItsInputs) {
  struct Case {
    Setting setting;
    Channels in;
  } cases[] = {
      {{.resonance = 0.0}, {0.0, 0.0, 0.0}},
      {{.iabc = 3e-5, .resonance = 0.7, .mode = 0.4}, {5.0, -2.0, 1.0}},
      {{.iabc = 2e-4, .resonance = 0.5, .bandpass = true}, {-3.0, 0.0, 0.0}},
  };
  for (const Case& k : cases) {
    const Coeffs c = coeffs_for(k.setting);
    Vcf v = Vcf::make();
    v.settle(c, k.in);
    // The output is the unlimited target of the state it came to.
    const double target = c.bandpass ? v.f0p : v.f1p + c.mode_pos * (v.vb - v.f1p);
    EXPECT_EQ(v.out, target);
    // The input couplings carry no current, and running on changes nothing.
    EXPECT_EQ(v.vc, k.in);
    EXPECT_EQ(v.ic, (Channels{}));
    const Vcf rest = v;
    for (int n = 0; n < 1000; ++n) v.tick(c, k.in);
    EXPECT_NEAR(v.x0, rest.x0, 1e-9);
    EXPECT_NEAR(v.x1, rest.x1, 1e-9);
    EXPECT_NEAR(v.out, rest.out, 1e-9);
  }
}

TEST(VcfSettle, RestPointHasNoOtaCurrent) {
  const Coeffs c = coeffs_for({.iabc = 1e-4, .resonance = 0.6, .mode = 0.3});
  Vcf v = Vcf::make();
  v.x0 = 2.0;  // far from rest
  v.x1 = -3.0;
  v.ep = 0.1;
  ASSERT_TRUE(v.rest_point(c));
  const double f0 = follower(v.x0).value;
  const double f1 = follower(v.x1).value;
  EXPECT_NEAR(c.ota(c.k * -f1 - c.offsets[0], v.x0).value, 0.0, 1e-18);
  EXPECT_NEAR(c.ota(c.k * f0 - c.offsets[1], v.x1).value, 0.0, 1e-18);
  EXPECT_EQ(v.f1p, f1);
  EXPECT_EQ(v.vb, -f1);
  EXPECT_EQ(v.ep, v.epp);
  // The resonance node balances the pot's current against the diodes'.
  const ValueSlope d = diode_path(diode_table(), false, f0 * 10.0 / 57.0 - v.ep);
  EXPECT_NEAR((f0 * (1.0 - c.resonance_pos) - v.ep) / c.resonance_r + d.value, 0.0, 1e-15);
  EXPECT_EQ(v.out, f1 + c.mode_pos * (-2.0 * f1));

  // A solve that cannot start leaves the state alone.
  Vcf broken = Vcf::make();
  broken.x0 = std::nan("");
  const Vcf before = broken;
  EXPECT_FALSE(broken.rest_point(c));
  EXPECT_TRUE(std::isnan(broken.x0));
  EXPECT_EQ(broken.x1, before.x1);
}

TEST(VcfRunStill, NoStepsIsStillAndABrokenStateStopsAtOnce) {
  const Coeffs c = coeffs_for({});
  Vcf v = settled(c);
  const Vcf before = v;
  EXPECT_TRUE(v.run_still(c, {5.0, 0.0, 0.0}, 0, 10));
  expect_same_state(v, before, 0.0);

  // Non-finite inputs poison the state for good; the run gives up after
  // its first batch instead of working through all of them.
  v.run_still(c, {std::nan(""), 0.0, 0.0}, 10, 1000);
  EXPECT_EQ(v.counts.steps, 10u);
}

TEST(VcfChangeStep, RescalesTheSecondOrderHistories) {
  const Coeffs c = coeffs_for({});
  Vcf v = settled(c);
  for (int n = 0; n < 50; ++n) v.tick(c, {std::sin(n * 0.3), 0.0, 0.0});
  Vcf same = v;
  same.change_step(1.0);
  expect_same_state(same, v, 0.0);

  Vcf half = v;
  half.change_step(0.5);
  EXPECT_DOUBLE_EQ(half.f1pp, v.f1p + (v.f1pp - v.f1p) * 0.5);
  EXPECT_DOUBLE_EQ(half.epp, v.ep + (v.epp - v.ep) * 0.5);
  EXPECT_DOUBLE_EQ(half.i1pp, v.i1p + (v.i1pp - v.i1p) * 0.5);
  EXPECT_DOUBLE_EQ(half.i2pp, v.i2p + (v.i2pp - v.i2p) * 0.5);
  EXPECT_EQ(half.f1p, v.f1p);
  EXPECT_EQ(half.x0, v.x0);
}

}  // namespace
}  // namespace zl58::vcf
