#include "zl58_plugin/editor/pitch_tip.h"

#include <cmath>

#include <gtest/gtest.h>

#include "zl58/calibration.h"
#include "zl58/panel.h"
#include "zl58/vco.h"

namespace zl58_plugin::editor::pitch_tip {
namespace {

using zl58::calibration::Calibration;
using zl58::calibration::Law;

// The converter road a voice takes with no keyboard voltage, built from the
// voice model's own calibration: the calibrated panel gives the knob's
// position and the converter's trims; the key and the modulation path's
// trim are the tip's reference.
double through_the_voice_model(double value, Calibration calibration, Law law) {
  const double key = calibration == Calibration::DRAWN ? 24.0 : 36.0;
  const double trim = calibration == Calibration::DRAWN ? 25000.0 : -488000.0;
  zl58::panel::Panel knobs;
  knobs.vco1.frequency = value;
  const zl58::panel::Panel calibrated = zl58::calibration::apply_with(knobs, calibration, law);
  const zl58::vco::Summer summer{.in1 = (24.0 - key) / 12.0 + 3.75,
                                 .in2 = 0.0,
                                 .knob = calibrated.vco1.frequency,
                                 .modulation = 0.0,
                                 .modulation_r = trim};
  return zl58::calibration::core_hz(calibrated.parts.vco_cv(summer.cv_equivalent()));
}

TEST(PitchTip, HzFollowsTheCalibratedConverterForEveryCalibrationAndLaw) {
  for (const Calibration calibration : {Calibration::DRAWN, Calibration::MEASURED, Calibration::PERFECT_TUNING}) {
    for (const Law law : {Law::EVEN, Law::ANALOG}) {
      for (const double value : {0.0, 0.1, 0.25, 0.5, 0.625, 0.9, 1.0}) {
        const double expected = through_the_voice_model(value, calibration, law);
        EXPECT_DOUBLE_EQ(hz(value, calibration, law), expected)
            << static_cast<int>(calibration) << " " << static_cast<int>(law) << " " << value;
      }
    }
  }
}

TEST(PitchTip, TheCalibrationsAndLawsTuneApart) {
  // Each part of the road shows: the calibrations and, once measured, the
  // laws give different pitches at the same knob.
  EXPECT_NE(hz(0.5, Calibration::DRAWN, Law::EVEN), hz(0.5, Calibration::MEASURED, Law::EVEN));
  EXPECT_NE(hz(0.5, Calibration::MEASURED, Law::EVEN), hz(0.5, Calibration::PERFECT_TUNING, Law::EVEN));
  EXPECT_NE(hz(0.5, Calibration::MEASURED, Law::EVEN), hz(0.5, Calibration::MEASURED, Law::ANALOG));
  // The EVEN law spans octaves evenly, so the knob's travel rises in pitch.
  EXPECT_LT(hz(0.25, Calibration::PERFECT_TUNING, Law::EVEN), hz(0.75, Calibration::PERFECT_TUNING, Law::EVEN));
}

TEST(PitchTip, SignedWritesHundredthsWithTheirSign) {
  const struct {
    double x;
    const char* text;
  } cases[] = {{0.004, "0"}, {0.5, "+0.5"}, {-12.0, "-12"}, {1.234, "+1.23"}, {-0.001, "0"},
               {0.005, "+0.01"}, {-0.005, "-0.01"}, {2.0, "+2"}, {-0.1, "-0.1"}};
  for (const auto& c : cases) EXPECT_EQ(signed_(c.x), c.text) << c.x;
}

TEST(PitchTip, TheTipsNameTheirUnits) {
  EXPECT_EQ(fine(0.5), "0 cents");
  EXPECT_EQ(fine(1.0), "+191.2 cents");
  EXPECT_EQ(fine(0.0), "-192.7 cents");
  const double f = hz(0.3, Calibration::MEASURED, Law::ANALOG);
  EXPECT_EQ(frequency(0.3, Calibration::MEASURED, Law::ANALOG), signed_(12.0 * std::log2(f / 440.0)) + " st");
}

}  // namespace
}  // namespace zl58_plugin::editor::pitch_tip
