// The voice's LFO: a triangle on a timing capacitor that rises and falls
// linearly between two thresholds at rates set by the RATE pot and its
// resistor network, shaped into the output by a measured saturating curve,
// and pulled towards its bottom for about 1.5 ms when the trigger input
// crosses 1 V.
#pragma once

#include <algorithm>
#include <array>

#include "zl58/lookup.h"
#include "zl58/panel.h"

namespace zl58::lfo {

// Measured with the standard network, one row per RATE knob position i/40:
// ln of the rising rate (V/s), ln of the falling rate (V/s), the swing's
// centre (V) and its peak-to-peak size (V).
extern const std::array<std::array<double, 4>, 41> LFO;

// The output stage's transfer: output voltage at triangle voltage
// -15 + 0.02·i V, i = 0..1500 (inverting and saturating).
extern const std::array<double, 1501> SHAPER;

// How long a trigger pulls the capacitor: a short delay of free running
// followed by PULL_LENGTH seconds of exponential pull.
inline constexpr double PULL_TIME = 0.0015172027944918495;
inline constexpr double PULL_LENGTH = 0.001515058393391376;

// The triangle's rates and thresholds for one RATE setting.
struct Settings {
  double rising = 0.0;   // V/s
  double falling = 0.0;  // V/s
  double upper = 0.0;    // threshold where the rise turns (V)
  double lower = 0.0;    // threshold where the fall turns (V)

  bool operator==(const Settings&) const = default;

  // Settings for RATE `knob` (clamped to 0..1) with the standard network
  // (390 kΩ series, 4.7 kΩ end resistor).
  static Settings make(double knob);
  // Settings for RATE `knob` with the network of `parts`: `r201` is the
  // series resistor, `r504` the pot's end resistor.
  static Settings with_parts(double knob, const panel::Parts& parts);
};

// SHAPER at triangle voltage `v`; beyond -15..+15 V it holds the end values.
// (Inline, as Lfo::step: the voices read it at every control step.)
inline double shaper(double v) { return lookup::linear(SHAPER, (v + 15.0) / 0.02, 1499.999999999); }

// One LFO's state; copied and compared as a value.
struct Lfo {
  double v = 0.0;           // triangle (capacitor) voltage
  double pull_left = 0.0;   // remaining time of a trigger's pull (s)
  bool rising = true;       // direction of the triangle
  bool triggered = false;   // the trigger input was above 1 V at the last step

  bool operator==(const Lfo&) const = default;

  // Advances by `dt` seconds with the trigger input at `trigger` volts and
  // gives the output voltage. A rising edge of the trigger through 1 V starts
  // a pull. Stops the program when `dt` is negative or NaN. Inline: most
  // steps only move the triangle within its segment (run's first).
  double step(const Settings& settings, double trigger, double dt) {
    if (plain(trigger) && dt > 0.0) {
      triggered = trigger > 1.0;
      if (!run_within(settings, dt)) run(settings, dt);
    } else {
      advance(settings, trigger, dt);
    }
    return out();
  }
  // step without the output, for a caller that reads it less often.
  void advance(const Settings& settings, double trigger, double dt);
  // Whether advance with `trigger` starts or continues no pull: it runs
  // the triangle only.
  bool plain(double trigger) const { return !(trigger > 1.0 && !triggered) && !(pull_left > 0.0); }

  // The free-running triangle for `t` seconds. At most four segments are
  // followed; a longer `t` leaves the voltage at the threshold that ends the
  // fourth segment, direction reversed.
  void run(const Settings& settings, double t);
  // run for `t` seconds (not NaN) that end within the present segment;
  // whether they do (else nothing changes).
  bool run_within(const Settings& settings, double t) {
    // One branch on the direction, the steps of either as they were.
    if (rising) {
      const double rate = settings.rising;
      if (!within(t, (settings.upper - v) / rate)) return false;
      v += rate * t;
    } else {
      const double rate = settings.falling;
      if (!within(t, (v - settings.lower) / rate)) return false;
      v += -rate * t;
    }
    return true;
  }

  // `t` seconds of the trigger's exponential pull.
  void pull(const Settings& settings, double t);

  // The current output voltage.
  double out() const { return shaper(v); }

 private:
  // Whether `t` seconds (not NaN) end within a segment `to_threshold` from
  // its end: t <= max(to_threshold, 0), where a voltage already beyond its
  // threshold (the settings moved) turns at once, where it is. Mostly t
  // is above 0 and the first comparison tells.
  static bool within(double t, double to_threshold) {
    return t <= to_threshold || (t <= 0.0 && to_threshold < 0.0);
  }
};

}  // namespace zl58::lfo
