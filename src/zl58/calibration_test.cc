/*
 * Checks the calibration functions against literal values, against each other and against the
 * panel's and summer's own arithmetic. odd_panel supplies a panel with distinctive settings for
 * the tests of what is changed and what is kept, and knob_cv follows a knob through apply_with to
 * a control voltage for the pitch tests. Most tests loop over CALIBRATED and LAWS or over a local
 * table of cases; DRAWN has its own checks because it bypasses the curves.
 */
#include "zl58/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zl58/tables_vco.h"
#include "zl58/vco.h"

namespace zl58::calibration {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Calibration CALIBRATED[] = {Calibration::MEASURED, Calibration::PERFECT_TUNING};
constexpr Law LAWS[] = {Law::EVEN, Law::ANALOG};

// The settings differ between the two VCOs and between the two envelopes, so that a mix-up of
// fields shows.
panel::Panel odd_panel() {
  panel::Panel p;
  p.vco1 = {0.3, -0.4, panel::Source::Lfo, 0.7, 0.45};
  p.vco2 = {0.81, 0.6, panel::Source::Ext, 0.2, 0.5};
  p.sync = true;
  p.vcf = {0.55, 0.35, -0.25, panel::Source::Env, 0.6, true};
  p.mixer = {-0.5, 0.9, -1.0};
  p.env1 = {0.1, 0.2, 0.3};
  p.env2 = {0.9, 0.8, 0.7};
  p.lfo = 0.42;
  p.vca_on = true;
  p.parts.r201 = 391000.0;
  // Unlike r201 above, which must survive apply_with, this trim must be overwritten by the
  // calibrated choices and kept by DRAWN.
  p.parts.vco_init_freq = 0.5;
  return p;
}

// The control voltage of a VCO FREQUENCY knob under a choice and law, with
// the keyboard at its zero.
double knob_cv(Calibration choice, Law law, double knob) {
  // Gets its voltage from the trims stored in the parts, through vco_cv, and not from the trimmed
  // helper in calibration.cc. The rotation tests therefore also hold that helper's constants to
  // the panel's own formula.
  panel::Panel p;
  p.vco1.frequency = knob;
  const panel::Panel c = apply_with(p, choice, law);
  return c.parts.vco_cv(summer_cv(c.vco1.frequency, c.parts.r18));
}

TEST(ApplyWith, DrawnLeavesEverythingAlone) {
  const panel::Panel p = odd_panel();
  for (Law law : LAWS) {
    EXPECT_EQ(apply_with(p, Calibration::DRAWN, law), p);
    EXPECT_EQ(vco(p.vco1, Calibration::DRAWN, law), p.vco1);
    // A knob outside 0..1 shows that DRAWN does not even clamp.
    EXPECT_EQ(frequency(Calibration::DRAWN, law, 1.7), 1.7);
  }
}

// The expected values come from curve_at and centred_at themselves, so this pins which curve
// serves which knob; the Curves tests check the lookups.
TEST(ApplyWith, CalibratedChoicesTurnKnobsThroughTheirCurves) {
  const panel::Panel p = odd_panel();
  for (Calibration choice : CALIBRATED) {
    for (Law law : LAWS) {
      const panel::Panel c = apply_with(p, choice, law);
      EXPECT_EQ(c.vco1.frequency, frequency(choice, law, 0.3));
      EXPECT_EQ(c.vco1.modulation, centred_at(VCO_MODULATION, -0.4));
      EXPECT_EQ(c.vco1.pulse_width, curve_at(VCO_PULSE_WIDTH, 0.7));
      EXPECT_EQ(c.vco1.fine, 0.45);
      EXPECT_EQ(c.vco1.source, panel::Source::Lfo);
      EXPECT_EQ(c.vco2.modulation, centred_at(VCO_MODULATION, 0.6));
      EXPECT_EQ(c.vcf.frequency, curve_at(VCF_FREQUENCY, 0.55));
      EXPECT_EQ(c.vcf.resonance, curve_at(VCF_RESONANCE, 0.35));
      EXPECT_EQ(c.vcf.modulation, centred_at(VCF_MODULATION, -0.25));
      EXPECT_EQ(c.vcf.mode, curve_at(VCF_MODE, 0.6));
      EXPECT_TRUE(c.vcf.bandpass);
      // MIXER starts at 0, so full left stays exactly -1.
      EXPECT_EQ(c.mixer.ext, -1.0);
      EXPECT_EQ(c.mixer.vco2, centred_at(MIXER, 0.9));
      EXPECT_EQ(c.env2.attack, curve_at(ATTACK, 0.9));
      EXPECT_EQ(c.env2.decay, curve_at(DECAY, 0.8));
      EXPECT_EQ(c.env2.sustain, curve_at(SUSTAIN, 0.7));
      EXPECT_TRUE(c.sync);
      EXPECT_TRUE(c.vca_on);
      // The LFO and its network are the LFO range's business.
      EXPECT_EQ(c.lfo, 0.42);
      EXPECT_EQ(c.parts.r201, 391000.0);
      // odd_panel does not set r504, so this is the default of panel::Parts carried through.
      EXPECT_EQ(c.parts.r504, 4700.0);
      // The measured instrument's components.
      EXPECT_EQ(c.parts.r18, 487000.0);
      EXPECT_EQ(c.parts.r166, 80600.0);
      EXPECT_EQ(c.parts.vcf_init_v, 1.167);
      EXPECT_EQ(c.parts.init_pw, 0.1013);
      EXPECT_EQ(c.parts.r40, 174000.0);
      EXPECT_EQ(c.parts.r178, 53600.0);
      EXPECT_TRUE(c.parts.pwm_widens);
    }
  }
  // Each choice and law pair has its own initial-frequency trim, while the volts/octave trim
  // follows the choice alone. The values are stored without arithmetic, so exact comparison holds.
  struct Trims {
    Calibration choice;
    Law law;
    double volts_oct, init_freq;
  } trims[] = {
      {Calibration::MEASURED, Law::EVEN, 427.7, 0.013001830500333548},
      {Calibration::MEASURED, Law::ANALOG, 427.7, 0.01824},
      {Calibration::PERFECT_TUNING, Law::EVEN, 0.0, -0.00028431864800609874},
      {Calibration::PERFECT_TUNING, Law::ANALOG, 0.0, 0.017761647603810403},
  };
  for (const auto& t : trims) {
    const panel::Panel c = apply_with(p, t.choice, t.law);
    EXPECT_EQ(c.parts.vco_volts_oct, t.volts_oct);
    EXPECT_EQ(c.parts.vco_init_freq, t.init_freq);
  }
}

TEST(Curves, LookupsClampAndCentredControlsKeepTheirDetent) {
  struct Case {
    const char* what;
    double got, want;
  } cases[] = {
      {"start", curve_at(VCF_MODE, 0.0), 0.0},
      {"below", curve_at(VCF_MODE, -3.0), 0.0},
      {"end", curve_at(VCF_MODE, 1.0), 1.0},
      {"beyond", curve_at(DECAY, 9.0), 0.92194},
      {"between points", curve_at(VCF_MODE, 0.0125), 0.01075},
      {"401 points", curve_at(EXACT, 0.5), 0.5153979333217147},
      {"detent", centred_at(MIXER, 0.0), 0.0},
      {"full left", centred_at(VCO_MODULATION, -1.0), -1.0},
      {"beyond right", centred_at(VCF_MODULATION, 4.0), 1.0},
      {"ANALOG flat start", frequency(Calibration::MEASURED, Law::ANALOG, 0.05), 0.0},
      {"ANALOG end", frequency(Calibration::PERFECT_TUNING, Law::ANALOG, 1.0), 1.0},
      {"EVEN measured middle", frequency(Calibration::MEASURED, Law::EVEN, 0.5), 0.5132873445127584},
      {"EVEN exact end", frequency(Calibration::PERFECT_TUNING, Law::EVEN, 1.0), 0.9977232001703098},
  };
  // The tolerance leaves room for rounding in the interpolation. As an example, 0.05 on the ANALOG
  // law is position 2 of 40, still on the flat start, hence 0.
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-15) << c.what;
  // A NaN must come out as NaN and not be clamped to an end of the curve.
  EXPECT_TRUE(std::isnan(curve_at(SUSTAIN, NaN)));
}

// Pins both ends, the first step and the middle of the generated tables. The first point is a tiny
// positive number and not 0.
TEST(Curves, MeasuredPointsOfTheEvenLaw) {
  EXPECT_EQ(EXACT[0], 3.293806200010962e-17);
  EXPECT_EQ(EXACT[1], 0.002494326899796219);
  EXPECT_EQ(EXACT[200], 0.5153979333217147);
  EXPECT_EQ(EXACT[400], 0.9977232001703098);
  EXPECT_EQ(MEASURED[0], 3.293806200010962e-17);
  EXPECT_EQ(MEASURED[1], 0.0024840895464673402);
  EXPECT_EQ(MEASURED[200], 0.5132873445127584);
  EXPECT_EQ(MEASURED[400], 0.9941061138487688);
}

TEST(Curves, EvenLawSpacesFourOctavesEvenly) {
  // Whatever the choice, a knob step of 1/400 is 3 cents: 220 Hz at the
  // bottom, 3520 Hz at the top, each point on its pitch.
  for (Calibration choice : CALIBRATED) {
    // j / 400 lands on the table's own points, so interpolation between them plays no part. The
    // steps of 7 end at j = 399, where 12 * 399 = 4788 cents above 220 Hz are expected.
    for (int j = 0; j <= 400; j += 7) {
      const double cents = 1200.0 * std::log2(core_hz(knob_cv(choice, Law::EVEN, j / 400.0)) / 220.0);
      EXPECT_NEAR(cents, 12.0 * j, 1e-4) << j;
    }
  }
  // Strictly rising points give each calibrated position a single drawn one, which invert_in needs
  // for a unique answer.
  for (std::size_t j = 1; j < EXACT.size(); ++j) {
    ASSERT_GT(EXACT[j], EXACT[j - 1]);
    ASSERT_GT(MEASURED[j], MEASURED[j - 1]);
  }
}

TEST(CoreHz, LogarithmicBetweenRowsAndHeldAtTheEnds) {
  const auto& core = tables_vco::CORE;
  struct Case {
    double v, want;
  } cases[] = {
      {-3.0, core[0][0]},
      {-7.0, core[0][0]},
      {-2.875, std::sqrt(core[0][0] * core[1][0])},
      {0.0, core[12][0]},
      {4.1, std::exp(std::log(core[28][0]) + 0.4 * (std::log(core[29][0]) - std::log(core[28][0])))},
      {11.0, core[56][0]},
      {1e9, core[56][0]},
  };
  // Compares the ratio, so the tolerance is relative and equally strict at low and high
  // frequencies. The case at -2.875 V lies halfway between two rows, where interpolating
  // logarithms gives their geometric mean.
  for (const auto& c : cases) EXPECT_NEAR(core_hz(c.v) / c.want, 1.0, 1e-14) << c.v;
  EXPECT_TRUE(std::isnan(core_hz(NaN)));
}

TEST(SummerCv, IsTheEditorsSummerRecord) {
  // The editor reads pitches through the summer record (key shift, 0,
  // position, 0, trim); with the measured network's trim it is summer_cv.
  for (double k : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    // The 2.75 V sits on the other input than in summer_cv, and both must give the same voltage.
    // The trim is 487000 + 25000 - 1000000 = -488000.
    const vco::Summer s{.in1 = 2.75, .in2 = 0.0, .knob = k, .modulation = 0.0, .modulation_r = -488000.0};
    EXPECT_NEAR(s.cv_equivalent(), summer_cv(k, 487000.0), 1e-12) << k;
  }
  // The knob's full travel moves the output by about 4.011 V.
  EXPECT_NEAR(summer_cv(1.0, 487000.0) - summer_cv(0.0, 487000.0), 15.0 * 100000.0 / 374000.0, 1e-3);
}

TEST(RotationBetween, DrawnAndEqualLawsGiveTheKnobBack) {
  // The knobs outside 0..1 show that the early return neither clamps nor refuses them.
  for (double knob : {-0.5, 0.0, 0.37, 1.0, 2.0}) {
    EXPECT_EQ(rotation_between(Calibration::DRAWN, Law::EVEN, Law::ANALOG, knob), knob);
    for (Calibration choice : CALIBRATED) {
      for (Law law : LAWS) EXPECT_EQ(rotation_between(choice, law, law, knob), knob);
    }
  }
}

TEST(RotationBetween, KeepsThePitchOrSaysItCannot) {
  for (Calibration choice : CALIBRATED) {
    for (auto [from, to] : {std::pair{Law::EVEN, Law::ANALOG}, std::pair{Law::ANALOG, Law::EVEN}}) {
      // These knobs keep clear of the ANALOG curve's flat start, 0 to 0.05, where many rotations
      // share one pitch and the way back would not be unique.
      for (double knob : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        const auto rotated = rotation_between(choice, from, to, knob);
        ASSERT_TRUE(rotated.has_value()) << knob;
        // Compared as control voltages, which is where the two laws have to meet; the rotations
        // themselves differ.
        EXPECT_NEAR(knob_cv(choice, to, *rotated), knob_cv(choice, from, knob), 1e-6) << knob;
        // And back again.
        const auto back = rotation_between(choice, to, from, *rotated);
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(*back, knob, 1e-5) << knob;
      }
    }
    // The bottom of the EVEN law lies below the lowest pitch of the ANALOG
    // law, its top above the ANALOG law's highest.
    EXPECT_LT(knob_cv(choice, Law::EVEN, 0.0), knob_cv(choice, Law::ANALOG, 0.0));
    // The target misses the ANALOG law's lowest voltage by about 0.0033 V as measured and 0.0115 V
    // perfectly tuned, far more than the 1e-9 margin.
    EXPECT_EQ(rotation_between(choice, Law::EVEN, Law::ANALOG, 0.0), std::nullopt);
    EXPECT_EQ(rotation_between(choice, Law::EVEN, Law::ANALOG, NaN), std::nullopt);
  }
}

TEST(InvertIn, Table) {
  // Five points lie 0.25 apart, so 0.4, halfway between 0.2 and 0.6, is reached at 0.625.
  const std::vector<double> curve = {0.0, 0.0, 0.2, 0.6, 1.0};
  struct Case {
    double value;
    std::optional<double> want;
  } cases[] = {
      {1.0, 1.0},
      {1.0 + 0.5e-9, 1.0},  // just above the last point: the top
      {1.0 - 0.5e-9, 1.0},
      {1.0 + 2e-9, std::nullopt},
      {-2e-9, std::nullopt},
      {NaN, std::nullopt},
      {0.4, 0.625},
      {0.2, 0.5},
      {0.0, 0.0},  // the flat start: its lowest position
  };
  for (const auto& c : cases) {
    const auto got = invert_in(curve, c.value);
    // Stops at a mismatch, so `want` is known to hold a value wherever it is read below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-15) << c.value;
    }
  }
  // A real curve: the answer maps back onto the value.
  for (double a : {0.01, 0.3, 0.77, 0.99}) {
    EXPECT_NEAR(curve_at(VCO_FREQUENCY_ANALOG, *invert_in(VCO_FREQUENCY_ANALOG, a)), a, 1e-15);
  }
  // Within the 1e-9 margin above the last point, the early return gives exactly 1.0 with no
  // bisection.
  EXPECT_EQ(invert_in(EXACT, EXACT[400] + 1e-10), 1.0);
}

TEST(ReferenceLfo, RateThroughItsCurveAndTheReferenceNetwork) {
  const panel::Panel p = odd_panel();
  const panel::Panel r = reference_lfo(p);
  EXPECT_EQ(r.lfo, curve_at(LFO_REFERENCE, 0.42));
  EXPECT_EQ(r.parts.r201, 100000.0);
  EXPECT_EQ(r.parts.r504, 1000.0);
  // Putting the three changed fields back and comparing whole panels proves that nothing else was
  // touched.
  panel::Panel back = r;
  back.lfo = p.lfo;
  back.parts.r201 = p.parts.r201;
  back.parts.r504 = p.parts.r504;
  EXPECT_EQ(back, p);
}

TEST(ZeroKey, ByChoice) {
  EXPECT_EQ(zero_key(Calibration::DRAWN), 24u);
  EXPECT_EQ(zero_key(Calibration::MEASURED), 36u);
  EXPECT_EQ(zero_key(Calibration::PERFECT_TUNING), 36u);
}

}  // namespace
}  // namespace zl58::calibration
