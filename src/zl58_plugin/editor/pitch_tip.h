// The pitch read-outs of the oscillators' tips: the frequency a VCO
// FREQUENCY knob tunes its oscillator to (the calibration's converter road,
// without the keyboard), the semitones from A 440 it stands for, and a FINE
// knob's detune in cents. Pure functions.
#pragma once

#include <string>

#include "zl58/calibration.h"

namespace zl58_plugin::editor::pitch_tip {

// The oscillator's frequency (Hz) for FREQUENCY knob value `value` (0..1)
// under the calibration and the VCO FREQUENCY law.
double hz(double value, zl58::calibration::Calibration calibration, zl58::calibration::Law law);

// The tip of a FREQUENCY knob: "{} st", the semitones from A 440.
std::string frequency(double value, zl58::calibration::Calibration calibration, zl58::calibration::Law law);

// The tip of a FINE knob: "{} cents".
std::string fine(double value);

// A signed number to hundredths ("signed" is a keyword): rounded half away
// from zero, "0" when that is zero, else with its sign and without trailing
// zeros: 0.5 gives "+0.5", -12 gives "-12", 1.234 gives "+1.23".
std::string signed_(double x);

}  // namespace zl58_plugin::editor::pitch_tip
