// Calibration: from the panel as drawn to the panel of the modelled
// instrument, whose pots do not turn exactly as drawn, and the conversions
// between those worlds (a VCO's core frequency, a knob's calibrated position,
// the rotation that keeps a pitch when the VCO FREQUENCY law changes, and the
// inversion of a calibration curve). Everything here is a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "zl58/panel.h"

namespace zl58::calibration {

// The CALIBRATION choice of an instance.
enum class Calibration : std::uint8_t {
  DRAWN = 0,           // knobs used as drawn
  MEASURED = 1,        // the measured instrument
  PERFECT_TUNING = 2,  // "MEASURED, PERFECT TUNING": measured, tuned perfectly
};

// The VCO FREQUENCY law: evenly spaced octaves, or the instrument's own.
enum class Law : std::uint8_t { EVEN = 0, ANALOG = 1 };

// Pot rotations for drawn positions i/400: the VCO FREQUENCY knob under the
// EVEN law, perfectly tuned (EXACT) and as measured (MEASURED). Both span
// 220 Hz to 3520 Hz evenly in octaves (calibration_curves.cc is generated).
extern const std::array<double, 401> EXACT;
extern const std::array<double, 401> MEASURED;

// Pot rotations for drawn positions i/40. The centre-detented controls
// (VCO_MODULATION, VCF_MODULATION, MIXER) are read at (v + 1) / 2 and pass
// through 0.5 at their middle.
extern const std::array<double, 41> VCO_FREQUENCY_ANALOG;
extern const std::array<double, 41> VCO_MODULATION;
extern const std::array<double, 41> VCO_PULSE_WIDTH;
extern const std::array<double, 41> VCF_FREQUENCY;
extern const std::array<double, 41> VCF_RESONANCE;
extern const std::array<double, 41> VCF_MODULATION;
extern const std::array<double, 41> VCF_MODE;
extern const std::array<double, 41> MIXER;
extern const std::array<double, 41> ATTACK;
extern const std::array<double, 41> DECAY;
extern const std::array<double, 41> SUSTAIN;
extern const std::array<double, 41> LFO_REFERENCE;

// `curve` at knob position `knob` (clamped to 0..1), linear between points.
double curve_at(std::span<const double> curve, double knob);

// `curve` for a centre-detented control `v` (clamped to -1..1).
double centred_at(std::span<const double> curve, double v);

// The panel the voices take for the knob panel `knobs`. DRAWN gives it
// back unchanged; the calibrated choices turn every knob through its curve
// and write the measured instrument's components into `parts`. The LFO RATE
// and the LFO's network are left alone (see reference_lfo).
panel::Panel apply_with(const panel::Panel& knobs, Calibration choice, Law law);

// `panel` for the reference LFO range: LFO RATE through its curve and the
// LFO network of 100 kΩ and 1 kΩ.
panel::Panel reference_lfo(const panel::Panel& panel);

// One VCO's calibrated settings (a step of apply_with).
panel::Vco vco(const panel::Vco& knobs, Calibration choice, Law law);

// The calibrated position of a VCO FREQUENCY knob.
double frequency(Calibration choice, Law law, double knob);

// The VCO core's frequency (Hz) at control voltage `v`: ln f of the CORE
// table, interpolated linearly and held beyond -3..+11 V.
double core_hz(double v);

// The VCO summing amplifier's output for calibrated FREQUENCY position `k`
// with the FREQ network at `r` ohms and the keyboard at its zero.
double summer_cv(double k, double r);

// The knob position under law `to` that tunes a VCO as `knob` does under law
// `from`; none when law `to` cannot reach that pitch. DRAWN, or equal laws,
// give `knob` back.
std::optional<double> rotation_between(Calibration choice, Law from, Law to, double knob);

// The drawn position (0..1) at which the monotone `curve` reaches `value`;
// none when `value` lies outside the curve (or is NaN).
std::optional<double> invert_in(std::span<const double> curve, double value);

// The key an idle voice slot holds: the key whose keyboard voltage is 0 V.
unsigned zero_key(Calibration choice);

}  // namespace zl58::calibration
