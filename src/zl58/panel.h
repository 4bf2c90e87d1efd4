// The front panel's settings in the form the voice model takes them, plus the
// component values of one particular instrument.
//
// Conventions: a pot is 0 (fully counterclockwise) .. 1 (fully clockwise); a
// centre-detented pot is -1 .. 1 with the detent at 0; a switch is a bool.
// Nothing here clamps: the users of each value do, so out-of-range values act
// as the nearest end. Equality compares every double with ==, so a NaN field
// makes a panel unequal to every panel (itself included) and -0.0 == 0.0;
// that is how the engine and the voices notice a change.
#pragma once

#include <cstdint>
#include <string_view>

namespace zl58::panel {

// Modulation selector of a VCO or the filter.
enum class Source : std::uint8_t { Env = 0, Ext = 1, Lfo = 2 };

// "Env", "Ext" or "Lfo".
std::string_view name(Source source);

struct Vco {
  double frequency = 0.0;    // pot, already calibrated when it reaches a voice
  double modulation = 0.0;   // centre-detented: left FREQ, right PW
  Source source = Source::Env;
  double pulse_width = 0.0;  // pot
  double fine = 0.0;         // pot, centre 0.5; see fine_volts

  bool operator==(const Vco&) const = default;
};

struct Vcf {
  double frequency = 0.0;   // pot
  double resonance = 0.0;   // pot
  double modulation = 0.0;  // -1..1, sign picks the inverting or non-inverting network
  Source source = Source::Env;
  double mode = 0.0;        // 0 low-pass, 0.5 notch, 1 high-pass
  bool bandpass = false;

  bool operator==(const Vcf&) const = default;
};

struct Mixer {
  double vco1 = 0.0;  // left sawtooth, right pulse
  double vco2 = 0.0;  // left sawtooth, right pulse
  double ext = 0.0;   // left external input, right noise

  bool operator==(const Mixer&) const = default;
};

struct Env {
  double attack = 0.0;   // pot, through the audio taper
  double decay = 0.0;    // pot, through the audio taper
  double sustain = 0.0;  // pot

  bool operator==(const Env&) const = default;
};

// Component values and trims of one instrument; the defaults are those of a
// new instrument (each voice may get its own tolerances later).
struct Parts {
  double r201 = 390000.0;     // LFO timing (ohms)
  double r504 = 4700.0;       // LFO timing (ohms)
  double r18 = 1000000.0;     // VCO FREQ modulation into the summing amplifier (ohms)
  double r166 = 150000.0;     // filter modulation input (ohms)
  double vcf_init_v = 0.0;    // trim: filter initial control voltage offset (volts)
  double init_pw = 0.0;       // trim: added to the pulse-width setting
  double r40 = 180000.0;      // series resistor of the PULSE WIDTH pot (ohms)
  double vco_volts_oct = 0.0; // trim: VCO volts-per-octave scale
  double vco_init_freq = 0.0; // trim: VCO initial frequency
  double r178 = 47000.0;      // ENV 1 into the amplifier (ohms)
  bool pwm_widens = false;    // whether positive modulation widens the pulse

  bool operator==(const Parts&) const = default;

  // A VCO's converter voltage after the two VCO trims. With both trims at 0
  // the argument comes back bit for bit.
  double vco_cv(double cv) const;
};

// vco_cv's trimmed voltage (where a trim is off 0) for the trims
// `volts_oct` and `init_freq`: of doubles, or of lanes (zl58/lanes.h) with
// the same operations in each.
template <class T>
[[gnu::always_inline]] inline T vco_trimmed(const T& cv, const T& volts_oct, const T& init_freq) {
  return cv * (1.0 + 9.632458233890215e-6 * volts_oct) - 4.6305489260143194e-5 * volts_oct +
         0.63786 * init_freq;
}

struct Panel {
  Vco vco1;
  Vco vco2;
  bool sync = false;  // VCO 2 is reset by VCO 1's edges
  Vcf vcf;
  Mixer mixer;
  Env env1;
  Env env2;
  double lfo = 0.0;     // LFO RATE pot
  bool vca_on = false;  // false: ENV 1 drives the amplifier; true: ON
  Parts parts;

  bool operator==(const Panel&) const = default;
};

// Audio (logarithmic) taper of a pot: (81^c - 1) / 80 with c = x clamped to
// 0..1, so 0 -> 0, 0.5 -> 0.1, 1 -> 1.
double audio(double x);

// The FINE pot in volts at 1 V per octave: -192.7 cents full left, 0 at the
// centre, +191.2 cents full right (the pot is not symmetric).
double fine_volts(double x);

}  // namespace zl58::panel
