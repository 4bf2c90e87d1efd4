/*
 * Checks the filter model from its tables up to a voice's control step, mostly by comparing one
 * route to a result with another: table against formula, slope against central difference, cached
 * update against fresh build. The first tests cover the cubic segments and the follower, diode,
 * tanh, OTA and converter lookups, above all at their ends and on NaN. Coeffs then combines
 * lookups into filter coefficients, and Summer turns control voltages into the converter's input.
 * The fixture joins these through update_vcf, whose Control carries the last summer output and the
 * node from one update to the next, so those tests depend on the order of updates.
 */
#include "zl58/vcf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/death_message.h"
#include "zl58/tables_vcf.h"
#include "zl58/voice.h"

namespace zl58::vcf {
namespace {

// Serves both as a bad input that has to come out as NaN and, in control.last, as the mark that
// makes update_vcf rebuild all coefficients.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The diode law of the resonance path and its slope dv/di.
double diode_law(double i) { return 0.04496275 * std::asinh(i / 5e-9) + 108245.61403508772 * i; }
// The asinh term differentiates to 1 / sqrt(i * i + 5e-9 * 5e-9), hence 2.5e-17. At i = 0 the
// slope is about 9.1e6, whose inverse is the 1.0988e-7 that diode_path gives for small voltages.
double diode_law_slope(double i) { return 0.04496275 / std::sqrt(i * i + 2.5e-17) + 108245.61403508772; }

TEST(Segments, CountsAndStarts) {
  // Segments lie between neighbouring samples, so n samples make n - 1 of them, and none or one
  // make an empty table.
  EXPECT_TRUE(segments(std::vector<double>{}, false).empty());
  EXPECT_TRUE(segments(std::vector<double>{1.0}, true).empty());
  EXPECT_EQ(segments(std::vector<double>{1.0, 2.0}, false).size(), 1u);
  EXPECT_EQ(follower_table().size(), 224u);
  EXPECT_EQ(diode_table().size(), 1500u);

  // A line through the origin: the odd start continues it exactly, the even
  // start flattens the first slope to half.
  const std::vector<double> line = {0.0, 2.0, 4.0, 6.0, 8.0, 10.0};
  const SegmentTable odd = segments(line, true);
  const SegmentTable even = segments(line, false);
  for (double x : {0.0, 0.25, 1.5, 3.75}) {
    EXPECT_DOUBLE_EQ(cubic(odd, x).value, 2.0 * x) << x;
    EXPECT_DOUBLE_EQ(cubic(odd, x).slope, 2.0) << x;
  }
  // Only the start differs: at 0 the even table has slope 1 where the odd one has 2, while 2.5
  // lies clear of the start and gives 2 * 2.5 = 5 as usual.
  EXPECT_DOUBLE_EQ(cubic(even, 0.0).slope, 1.0);
  EXPECT_DOUBLE_EQ(cubic(even, 2.5).value, 5.0);
}

TEST(Cubic, ClampsAndPropagatesNan) {
  const SegmentTable& f = follower_table();
  // The last of the 224 segments has index 223, so a position of 224 has no segment of its own.
  // Exact equality requires positions at or past the end to evaluate just inside segment 223, as
  // this one does.
  const ValueSlope end = cubic(f, 224.0 - 1e-9);
  for (double x : {224.0, 300.0, INF}) {
    EXPECT_EQ(cubic(f, x).value, end.value) << x;
    EXPECT_EQ(cubic(f, x).slope, end.slope) << x;
  }
  EXPECT_EQ(cubic(f, -3.0).value, cubic(f, 0.0).value);
  EXPECT_TRUE(std::isnan(cubic(f, NaN).value));
  // An empty table has no segment to clamp to; the result is NaN.
  EXPECT_TRUE(std::isnan(cubic(SegmentTable{}, 0.5).value));
}

TEST(Follower, PassesThroughItsSamplesAndHoldsBeyondItsEnds) {
  // 224 segments over -14 V to 14 V are eight a volt, so -14, 0 and 1 V fall on positions 0, 112
  // and 120. At whole positions the cubic returns the sample itself and can be compared exactly;
  // 14 V is the clamped end and needs a tolerance.
  EXPECT_EQ(follower(-14.0).value, -12.315016376906259);
  EXPECT_EQ(follower(0.0).value, 0.5928627180901911);
  EXPECT_EQ(follower(1.0).value, 1.5411923936996468);
  EXPECT_NEAR(follower(14.0).value, 13.71697294486716, 1e-8);

  // Beyond the table the value stands still but the slope keeps the end segment's figure rather
  // than dropping to 0, so code that divides by it still can.
  const ValueSlope at14 = follower(14.0);
  const ValueSlope at20 = follower(20.0);
  EXPECT_EQ(at20.value, at14.value);
  EXPECT_EQ(at20.slope, at14.slope);
  // At the end of a segment its fraction is 1, where the cubic's derivative is 3 * c3 + 2 * c2 +
  // c1 per segment; eight segments a volt turn that into a slope per volt.
  const auto& [c0, c1, c2, c3] = follower_table().back();
  EXPECT_NEAR(at20.slope, (3.0 * c3 + 2.0 * c2 + c1) * 8.0, 1e-6);  // the end segment's, at its end
  // Its slope is the derivative of its value.
  for (double v : {-13.3, -5.0, 0.3, 7.77, 13.2}) {
    const double h = 1e-6;
    EXPECT_NEAR(follower(v).slope, (follower(v + h).value - follower(v - h).value) / (2.0 * h), 1e-6) << v;
  }
}

// diode_solve inverts diode_law: putting the current it finds back into the law has to return the
// voltage.
TEST(Diode, SolveMeetsTheDiodeLaw) {
  for (double v : {0.0, 1e-6, 0.002, 0.3, 0.6, 1.5, 3.0}) {
    const double i = diode_solve(v);
    EXPECT_NEAR(diode_law(i), v, 1e-12) << v;
  }
  EXPECT_EQ(diode_solve(0.0), 0.0);
  EXPECT_TRUE(std::isnan(diode_solve(NaN)));
}

TEST(DiodePath, Regions) {
  const SegmentTable& d = diode_table();
  // Linear below 4 mV unless exact.
  const ValueSlope small = diode_path(d, false, 0.003);
  // The linear region uses the law's inverse slope at zero current: 0.003 * 1.0988e-7 =
  // 3.2964e-10.
  EXPECT_EQ(small.value, 3.296415090756958e-10);
  EXPECT_EQ(small.slope, 1.0988050302523192e-7);
  const ValueSlope exact = diode_path(d, true, 0.003);
  // 1500 segments over 3 V are 2 mV each, so 0.003 V is position 1.5. The exact path reads the
  // table there, and the two must agree within a thousandth.
  EXPECT_EQ(exact.value, cubic(d, 1.5).value);
  EXPECT_NEAR(exact.value, small.value, 1e-3 * small.value);

  // Odd in v, conductance even.
  for (double v : {0.001, 0.01, 0.5, 2.0, 3.5}) {
    // The voltages reach each region: 0.001 is linear unless exact, 0.01 to 2.0 use the table and
    // 3.5 lies beyond it.
    for (bool exact_filter : {false, true}) {
      const ValueSlope pos = diode_path(d, exact_filter, v);
      const ValueSlope neg = diode_path(d, exact_filter, -v);
      EXPECT_EQ(neg.value, -pos.value) << v;
      EXPECT_EQ(neg.slope, pos.slope) << v;
    }
  }

  // Inside the table: the diode law, and the conductance its inverse slope.
  for (double v : {0.0051, 0.0513, 0.4507, 1.0009, 2.0011, 2.9913}) {
    // These voltages fall between samples, 0.0051 V at position 2.55 for instance, so the
    // interpolation is tested and not just the stored points.
    const ValueSlope p = diode_path(d, false, v);
    EXPECT_NEAR(diode_law(p.value), v, 1e-7) << v;
    EXPECT_NEAR(p.slope, 1.0 / diode_law_slope(p.value), 1e-3 / diode_law_slope(p.value)) << v;
  }

  // Beyond 3 V: one Newton step on from the table's end.
  const double i3 = cubic(d, 1500.0).value;
  const ValueSlope far = diode_path(d, false, 3.5);
  // The 0.5 is the 3.5 - 3 V left over, divided by the law's slope at the end current. The law is
  // nearly a straight line there, so a single step lands within 1 mV.
  EXPECT_DOUBLE_EQ(far.value, i3 + 0.5 / diode_law_slope(i3));
  EXPECT_DOUBLE_EQ(far.slope, 1.0 / diode_law_slope(far.value));
  EXPECT_NEAR(diode_law(far.value), 3.5, 1e-3);

  EXPECT_TRUE(std::isnan(diode_path(d, false, NaN).value));
}

// The fraction serves strictly inside -1 to 1: at 1.0 itself the library function already takes
// over, and with the exact flag it is used at 0.5 too.
TEST(Tanh, RationalInsideOneLibraryOutside) {
  EXPECT_EQ(tanh_fraction(0.0), 0.0);
  EXPECT_EQ(tanh(0.5, false), tanh_fraction(0.5));
  EXPECT_EQ(tanh(-0.999, false), tanh_fraction(-0.999));
  EXPECT_EQ(tanh(0.5, true), std::tanh(0.5));
  EXPECT_EQ(tanh(1.0, false), std::tanh(1.0));
  EXPECT_EQ(tanh(-7.0, false), std::tanh(-7.0));
  for (int n = -1000; n <= 1000; ++n) {
    const double x = n / 1000.0;
    EXPECT_NEAR(tanh_fraction(x), std::tanh(x), 1e-13) << x;
  }
  EXPECT_TRUE(std::isnan(tanh(NaN, false)));
}

TEST(OtaParams, EndRowsAndInterpolation) {
  struct Case {
    double iabc;
    std::size_t row;
  } ends[] = {{1e-12, 0}, {1e-10, 0}, {0.0, 0}, {-1.0, 0}, {1e-3, 28}, {1.0, 28}, {INF, 28}};
  // Row n belongs to 10^(-10 + n / 4) A, which puts 1e-3 A at row 28, the last. Zero and negative
  // currents have no logarithm to look up and must still take row 0.
  for (const auto& c : ends) {
    const OtaRow got = ota_params(c.iabc);
    for (std::size_t k = 0; k < 6; ++k)
      EXPECT_EQ(got[k], tables_vcf::OTA[c.row][k]) << c.iabc << " col " << k;
  }
  // Rows sit four a decade; halfway between rows 9 and 10 on the log scale.
  const OtaRow mid = ota_params(std::pow(10.0, -10.0 + 9.5 / 4.0));
  for (std::size_t k = 0; k < 6; ++k) {
    const double want = 0.5 * (tables_vcf::OTA[9][k] + tables_vcf::OTA[10][k]);
    EXPECT_NEAR(mid[k], want, 1e-12 * std::fabs(want)) << k;
  }
  for (double x : ota_params(NaN)) EXPECT_TRUE(std::isnan(x));
  for (double x : ota_params_ln(NaN)) EXPECT_TRUE(std::isnan(x));
}

// Position is (u + 6) / 0.01, so 0 V is row 600, 16 V is row 2200, the last, and 4.005 V is
// position 1000.5, the mean of two rows.
TEST(ConverterNode, ClampsToBothEnds) {
  for (std::size_t c : {VCONV_NODE, VCONV_LN_CURRENT}) {
    EXPECT_EQ(converter_node(-7.0, c), converter_node(-6.0, c));
    EXPECT_EQ(converter_node(-6.0, c), tables_vcf::VCONV[0][c]);
    EXPECT_EQ(converter_node(-INF, c), tables_vcf::VCONV[0][c]);
    EXPECT_EQ(converter_node(0.0, c), tables_vcf::VCONV[600][c]);
    EXPECT_EQ(converter_node(16.0, c), tables_vcf::VCONV[2200][c]);
    EXPECT_EQ(converter_node(30.0, c), tables_vcf::VCONV[2200][c]);
    EXPECT_NEAR(converter_node(4.005, c), 0.5 * (tables_vcf::VCONV[1000][c] + tables_vcf::VCONV[1001][c]),
                1e-12);
    EXPECT_TRUE(std::isnan(converter_node(NaN, c)));
  }
}

TEST(ConverterNodeDeathTest, ThereAreTwoColumns) {
  EXPECT_DEATH(converter_node(0.0, 2), base::death_message("converter_node: VCONV has two columns"));
}

constexpr std::array<double, 3> COEFFS_INPUT_R = {10000.0, 12500.0, 0.0};

TEST(Coeffs, BuildsFromParams) {
  const double dt = 1.0 / 768000.0;
  const VcfParams params{
      .iabc = 2e-5, .resonance = 0.5, .mode = 1.7, .offsets = {1e-3, 1e-3}, .bandpass = true};
  const Coeffs c = Coeffs::make(params, COEFFS_INPUT_R, dt);
  EXPECT_EQ(c, Coeffs::with_params(params, ota_params(2e-5), COEFFS_INPUT_R, dt));
  EXPECT_EQ(c.diode, &diode_table());
  EXPECT_EQ(c.iabc, 2e-5);
  EXPECT_EQ(c.resonance_pos, 0.5);
  EXPECT_EQ(c.resonance_r, 33000.0 + 12500.0);
  // The mode of 1.7 is clamped to 1; the negative settings further down are clamped to 0.
  EXPECT_EQ(c.mode_pos, 1.0);
  EXPECT_TRUE(c.bandpass);
  EXPECT_EQ(c.input_gain, 1.0);
  EXPECT_EQ(c.newton_tolerance, 0.1);
  EXPECT_EQ(c.iterations, 6u);
  EXPECT_FALSE(c.exact);
  EXPECT_FALSE(c.exact_filter);
  // This input has 0 in COEFFS_INPUT_R, which leaves 220000 and the step's term, about 4.34 at
  // this dt.
  EXPECT_DOUBLE_EQ(c.input_conductance[2], 1.0 / (220000.0 + dt / 3e-7));

  VcfParams low = params;
  low.resonance = -2.0;
  low.mode = -1.0;
  const Coeffs l = Coeffs::make(low, COEFFS_INPUT_R, dt);
  EXPECT_EQ(l.resonance_pos, 0.0);
  EXPECT_EQ(l.resonance_r, 33000.0);
  EXPECT_EQ(l.mode_pos, 0.0);
}

// Without bias the gain must be exactly dt / 6.124e-10, with no correction factor, and without a
// time step it must be 0 and not NaN.
TEST(Coeffs, NoPrewarpWithoutAStep) {
  const VcfParams none{.iabc = 0.0};
  EXPECT_EQ(Coeffs::make(none, COEFFS_INPUT_R, 1e-6).integrator_gain, 1e-6 / 6.124e-10);
  const VcfParams some{.iabc = 1e-4};
  EXPECT_EQ(Coeffs::make(some, COEFFS_INPUT_R, 0.0).integrator_gain, 0.0);
}

TEST(Coeffs, PrewarpSeriesAgreesWithTan) {
  for (double iabc : {1e-7, 1e-5, 3e-4, 9e-4}) {
    for (double dt : {1.0 / 768000.0, 1.0 / 96000.0}) {
      Coeffs c = Coeffs::make({.iabc = iabc}, COEFFS_INPUT_R, dt);
      const double series = c.integrator_gain;
      c.exact = true;
      // make leaves exact false and so uses the series. set_bias reads the flag, so it has to be
      // set before this call for the gain to come from tan.
      c.set_bias(iabc, ota_params(iabc), dt);
      EXPECT_NEAR(c.integrator_gain, series, 1e-7 * std::fabs(series)) << iabc << " A, " << dt;
    }
  }
}

TEST(Coeffs, SetBiasRewritesOnlyTheBiasPart) {
  const double dt = 1.0 / 768000.0;
  const VcfParams params{.iabc = 2e-5, .resonance = 0.3, .mode = 0.4, .offsets = {2e-3, 2e-3}};
  Coeffs c = Coeffs::make(params, COEFFS_INPUT_R, dt);
  c.input_gain = 2.5;
  c.set_bias(4e-5, ota_params(4e-5), dt);

  Coeffs want =
      Coeffs::make({.iabc = 4e-5, .resonance = 0.3, .mode = 0.4, .offsets = {2e-3, 2e-3}}, COEFFS_INPUT_R, dt);
  // make would leave this at 1. Comparing whole Coeffs shows both that set_bias renews everything
  // derived from the bias and that it keeps what was set by hand.
  want.input_gain = 2.5;
  EXPECT_EQ(c, want);
}

TEST(Coeffs, OtaCurrentAndSlopes) {
  const Coeffs c = Coeffs::make({.iabc = 5e-5}, COEFFS_INPUT_R, 1e-6);
  const OtaRow row = ota_params(5e-5);
  // No input: only the offset current; full input: the gain saturates.
  EXPECT_DOUBLE_EQ(c.ota(0.0, 0.0).value, 5e-5 * row[2]);
  EXPECT_NEAR(c.ota(10.0, 0.0).value, 5e-5 * (row[0] + row[2]), 1e-15);
  EXPECT_NEAR(c.ota(-10.0, 0.0).value, 5e-5 * (-row[0] + row[2]), 1e-15);
  for (double u : {-0.03, 0.0, 0.01, 0.2}) {
    for (double x : {-5.0, 0.0, 7.0}) {
      // The slope is the derivative by the first argument and g_out the one by the second, each
      // checked by a central difference.
      const double h = 1e-7;
      EXPECT_NEAR(c.ota(u, x).slope, (c.ota(u + h, x).value - c.ota(u - h, x).value) / (2.0 * h), 1e-9)
          << u << ", " << x;
      EXPECT_NEAR(c.g_out(x), (c.ota(u, x + h).value - c.ota(u, x - h).value) / (2.0 * h), 1e-12)
          << u << ", " << x;
    }
  }
}

TEST(ModelOffsets, CancelTheOtaCurrentWhereTheFollowerGivesZero) {
  for (double iabc : {3.510767634807044e-5, 1e-8, 5e-4}) {
    const auto [a, b] = model_offsets(iabc);
    EXPECT_EQ(a, b);
    // The follower input where its output is 0 V.
    double v = 2.0;
    // Newton steps towards the follower's zero, which lies below 0 V since follower(0) is already
    // 0.59. The assertion after it stops the test if they fail to converge, as the current is only
    // expected to vanish at that point.
    for (int n = 0; n < 50; ++n) v -= follower(v).value / follower(v).slope;
    ASSERT_NEAR(follower(v).value, 0.0, 1e-12);
    Coeffs c = Coeffs::make({.iabc = iabc}, COEFFS_INPUT_R, 1e-6);
    c.exact = true;
    EXPECT_NEAR(c.ota(-a, v).value, 0.0, 1e-9 * iabc) << iabc;
  }
  // This exponential is the 3.5108e-5 A of the first case above, and also the bias behind the
  // fixture's offsets.
  EXPECT_LT(std::fabs(model_offsets(std::exp(-10.25709075202845))[0]), 0.01);
}

TEST(Summer, ControlVoltagesAddUp) {
  // The node the converter holds sits near -1.75 mV, so the output follows
  // its inputs: 1 V a volt at in1 and in2, 10 V for the full FREQUENCY pot,
  // 100 kΩ / (150 kΩ + R) of the modulation voltage.
  const double node = converter_node(0.0, VCONV_NODE);
  const auto out = [&](const Summer& s) { return s.cv_equivalent_from(node, 3).cv; };
  const double base = out({});
  EXPECT_NEAR(base, 0.0, 0.01);
  EXPECT_NEAR(out({.in1 = 1.0}) - base, 1.0, 1e-5);
  EXPECT_NEAR(out({.in2 = -2.0}) - base, -2.0, 1e-5);
  // The full pot puts 15 V through 150 kΩ into 100 kΩ, which makes 10 V. The tolerance covers the
  // small shift of the node as the output moves.
  EXPECT_NEAR(out({.frequency = 1.0}) - base, 10.0, 1e-5);
  EXPECT_EQ(out({.frequency = 5.0}), out({.frequency = 1.0}));  // the pot is clamped
  EXPECT_NEAR(out({.modulation = 3.0, .modulation_r = 50000.0}) - out({.modulation_r = 50000.0}), 1.5, 1e-5);

  // The node settles where the converter holds it.
  const Summed s = Summer{.in1 = 2.0}.cv_equivalent_from(0.0, 4);
  // Each pass computes the output from the node and then reads the node at that output, so after
  // the last pass the two match exactly.
  EXPECT_EQ(s.node, converter_node(s.cv, VCONV_NODE));
  // No passes: output 0, node unchanged.
  const Summed none = Summer{.in1 = 2.0}.cv_equivalent_from(-1e-3, 0);
  EXPECT_EQ(none.cv, 0.0);
  EXPECT_EQ(none.node, -1e-3);
}

// A voice's filter control side with the state update_vcf keeps.
struct ControlFixture : ::testing::Test {
  panel::Panel panel;
  voice::Numerics numerics;
  ControlSetup setup{.modulation_gain = -0.5,
                     .modulation_r = 25000.0,
                     .input_r = COEFFS_INPUT_R,
                     .offsets = model_offsets(std::exp(-10.25709075202845)),
                     .dt = 1.0 / 768000.0,
                     .input_gain = 1.0};
  ControlInputs inputs{.env2 = 4.0, .ext = 1.0, .lfo = -2.0, .cv = 1.5};
  // Starts out stale, so the first update of each test builds all of coeffs.
  Control control;
  Coeffs coeffs;

  ControlFixture() {
    panel.vcf.frequency = 0.4;
    panel.vcf.resonance = 0.6;
    panel.vcf.mode = 0.25;
    panel.vcf.modulation = -0.5;
  }

  void update() { update_vcf(control, coeffs, panel, numerics, setup, inputs); }

  // Updates until the summer's node has settled.
  void settle() {
    // Each update starts from the node the previous one left, so the output can still move under
    // constant inputs. Two equal states in a row mean that it has stopped.
    for (int n = 0; n < 10; ++n) {
      const Control before = control;
      update();
      if (control == before) return;
    }
    // FAIL returns from settle only; the calling test carries on after it.
    FAIL() << "the filter control did not settle";
  }
};

TEST_F(ControlFixture, StaleCacheRebuildsEverything) {
  setup.input_gain = 1.7;
  numerics = voice::numerics(voice::Quality::ULTRA);
  update();
  ASSERT_FALSE(std::isnan(control.last));
  const double l = converter_node(control.last, VCONV_LN_CURRENT);
  EXPECT_EQ(coeffs.iabc, std::exp(l));
  EXPECT_EQ(coeffs.diode, &diode_table());
  EXPECT_EQ(coeffs.resonance_pos, 0.6);
  EXPECT_EQ(coeffs.mode_pos, 0.25);
  EXPECT_EQ(coeffs.offsets, setup.offsets);
  EXPECT_EQ(coeffs.input_gain, 1.7);
  EXPECT_EQ(coeffs.newton_tolerance, 1e-9);
  EXPECT_EQ(coeffs.iterations, 32u);
  EXPECT_TRUE(coeffs.exact);
  EXPECT_TRUE(coeffs.exact_filter);
  EXPECT_EQ(coeffs.dt, setup.dt);
  // The prewarp of an exact voice uses tan.
  Coeffs tan_prewarp = Coeffs::with_params({.iabc = coeffs.iabc}, ota_params_ln(l), COEFFS_INPUT_R, setup.dt);
  // with_params leaves exact false, so the bias part is computed a second time with the flag on.
  tan_prewarp.exact = true;
  tan_prewarp.set_bias(coeffs.iabc, ota_params_ln(l), setup.dt);
  EXPECT_EQ(coeffs.integrator_gain, tan_prewarp.integrator_gain);
}

TEST_F(ControlFixture, UnchangedControlsLeaveCoeffsUntouched) {
  // Before the node settles, an update may still move the summer's output and with it the bias,
  // even with unchanged controls.
  settle();
  coeffs.integrator_gain = 42.0;  // would be overwritten by any coefficient work
  const Coeffs before = coeffs;
  const Control cache = control;
  update();
  EXPECT_EQ(coeffs, before);
  EXPECT_EQ(control, cache);
}

TEST_F(ControlFixture, MovedSummerRewritesOnlyTheBias) {
  settle();
  const Coeffs before = coeffs;
  panel.vcf.resonance = 0.9;  // not marked stale: waits for the next rebuild
  inputs.cv = 2.5;
  update();
  EXPECT_GT(coeffs.iabc, 1.9 * before.iabc);  // one more volt: about twice the bias
  EXPECT_LT(coeffs.iabc, 2.1 * before.iabc);
  EXPECT_NE(coeffs.integrator_gain, before.integrator_gain);
  EXPECT_EQ(coeffs.resonance_pos, before.resonance_pos);
  EXPECT_EQ(coeffs.resonance_r, before.resonance_r);

  // The panel change takes effect through the stale mark.
  control.last = NaN;
  // The rebuild reads the panel again and takes up the resonance of 0.9 that the bias-only update
  // left out.
  update();
  EXPECT_EQ(coeffs.resonance_pos, 0.9);
}

TEST_F(ControlFixture, ModulationSourceFollowsTheSelector) {
  struct Case {
    panel::Source source;
    double voltage;
  } cases[] = {{panel::Source::Env, 4.0}, {panel::Source::Ext, 1.0}, {panel::Source::Lfo, -2.0}};
  for (const auto& c : cases) {
    panel.vcf.source = c.source;
    // Env, for example, gives 4.0 * -0.5 = -2.
    EXPECT_EQ(summer_from(panel, setup, inputs).modulation, c.voltage * setup.modulation_gain);
  }
  panel.parts.vcf_init_v = 0.25;
  inputs.offset = 0.5;
  // The control voltage, the offset and the panel's initial voltage share one summer input: 1.5 +
  // 0.5 + 0.25 = 2.25.
  EXPECT_EQ(summer_from(panel, setup, inputs).in1, 1.5 + 0.5 + 0.25);
}

// With no passes the summer returns 0 and hands back its node, so the bias is the converter's at 0
// V whatever the inputs are.
TEST_F(ControlFixture, NoSummerPassesReadTheConverterAtZero) {
  numerics.summer_iterations = 0;
  control.node = -1.7e-3;
  update();
  EXPECT_EQ(control.last, 0.0);
  EXPECT_EQ(control.node, -1.7e-3);
  EXPECT_EQ(coeffs.iabc, std::exp(converter_node(0.0, VCONV_LN_CURRENT)));
}

TEST_F(ControlFixture, NanControlGivesNanBias) {
  // Settling first leaves a number in control.last, so the NaN arrives as a changed summer output
  // and not through a stale cache.
  settle();
  inputs.cv = NaN;
  update();
  EXPECT_TRUE(std::isnan(control.last));
  EXPECT_TRUE(std::isnan(coeffs.iabc));
  EXPECT_TRUE(std::isnan(coeffs.integrator_gain));
}

}  // namespace
}  // namespace zl58::vcf
