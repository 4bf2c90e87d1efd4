// The voltage-controlled oscillators of the full voice, modelled from the
// circuit: a CV summing amplifier whose virtual ground is not at 0 V, an
// exponential converter whose current depends on the control voltage and on
// the timing capacitor's voltage, the capacitor discharged by that current to
// a low threshold and then reset, a saw shaped from the capacitor voltage,
// and a pulse from a comparator between the saw and the pulse-width level,
// with the measured edge delays and slew rates. Hard sync arrives as timed
// reset requests. Every corner of both outputs is band-limited.
//
// Times inside a step run from 0 (its start) to 1 (its end); an oscillator is
// advanced once per oversampled step.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "zl58/blep.h"
#include "zl58/lookup.h"
#include "zl58/panel.h"
#include "zl58/tables_vco.h"

namespace zl58::vco {

using blep::Blep;

// Added to every row's measured reset time: the comparator's and the reset
// switch's own delays.
inline constexpr double RESET_EXTRA = 1.1862672311299368e-6;

// The saw's flyback after a reset falls at this rate (V/s).
inline constexpr double FLYBACK_RATE = 1.5e6;

// EXPO_VS at summer output `u` (V): the summing node's voltage. Clamped to
// the table's -4..+14 V, linear between rows. Inline: the LO voice's
// control step and the summer's passes read it at every step.
inline double vs(double u) { return lookup::linear(tables_vco::EXPO_VS, (u + 4.0) / 0.01, 1800.0); }

// SAW_OUT at capacitor voltage `v`: the saw output (V). Clamped to the
// table's 1..16 V, linear between rows.
double saw_out(double v);

// The inputs of one VCO's summing amplifier. `in1` and `in2` reach the node
// through 100 kΩ each; the coarse knob `knob` (clamped to 0..1) gives 15·knob
// volts through (1 - knob)·knob·50 kΩ + 374 kΩ; `modulation` volts come
// through `modulation_r` + 1 MΩ (`modulation_r` is the modulation pot's share
// of that path).
struct Summer {
  double in1 = 0.0;
  double in2 = 0.0;
  double knob = 0.0;
  double modulation = 0.0;
  double modulation_r = 0.0;

  // The summer's output: three passes from the node voltage that EXPO_VS
  // gives for in1 + in2.
  double cv_equivalent() const;

  // The output after `iterations` passes from node voltage `node`; `node` is
  // left at the node voltage of that output (for the next call). With zero
  // passes the output is 0 and `node` is unchanged.
  double cv_equivalent_from(double& node, std::size_t iterations) const;
};

// Summer::cv_equivalent_from's terms, of doubles or of lanes (zl58/lanes.h)
// with the same operations in each: the knob's path resistance for the
// knob `k` (clamped to 0..1), the modulation path's, and one pass from node
// voltage `x`.
template <class T>
[[gnu::always_inline]] inline T knob_r(const T& k) {
  return (1.0 - k) * k * 50000.0 + 374000.0;
}
template <class T>
[[gnu::always_inline]] inline T modulation_path_r(const T& modulation_r) {
  return modulation_r + 1000000.0;
}
template <class T>
[[gnu::always_inline]] inline T summer_pass(const T& x, const T& in1, const T& in2, const T& k,
                                            const T& r_knob, const T& modulation, const T& r_mod) {
  constexpr double R_IN = 100000.0;
  return x + R_IN * ((in1 - x) / R_IN + (in2 - x) / R_IN + (15.0 * k - x) / r_knob +
                     (modulation - x) / r_mod + x / R_IN + x / 374000.0 + x / 1025000.0);
}

// Inline: LO's control step solves its summers at every step.
inline double Summer::cv_equivalent_from(double& node, std::size_t iterations) const {
  const double k = std::clamp(knob, 0.0, 1.0);
  const double r_knob = knob_r(k);
  const double r_mod = modulation_path_r(modulation_r);
  double u = 0.0;
  double x = node;
  for (std::size_t i = 0; i < iterations; ++i) {
    u = summer_pass(x, in1, in2, k, r_knob, modulation, r_mod);
    x = vs(u);
  }
  node = x;
  return u;
}

// ln I(V) ≈ x + y·(V - 9) + z·(V - 9)²: the converter's current against the
// capacitor voltage V at one control voltage.
struct LnIc {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  bool operator==(const LnIc&) const = default;
};

// The converter at control voltage `v`: EXPO_LN_IC interpolated (Catmull-Rom
// inside, linear in the end intervals) and turned into the parabola through
// its three columns.
LnIc ln_ic_coeffs(double v);

// The parabola's x, y and z through the columns `l` (ln I at the capacitor's
// 3, 9 and 15 V: V - 9 = -6, 0, 6), of doubles or of lanes.
template <class T>
[[gnu::always_inline]] inline std::array<T, 3> ln_ic_parabola(const std::array<T, 3>& l) {
  return {l[1], (l[2] - l[0]) / 12.0, (l[2] - 2.0 * l[1] + l[0]) / 72.0};
}

// The capacitor's own correction to ln I at voltage `v` (a polynomial in
// v - 9, held beyond ±6.5 V).
double ramp_shape(double v);

// The time per unit of charge scale that the capacitor needs from `v0` to
// `v1` at control voltage `v`: the integral of exp(-(ln I(V) + s(V))) dV,
// by Simpson's rule with 64 intervals.
double ramp_integral(double v, double v0, double v1);

// One prepared converter row.
struct Row {
  double v_low = 0.0;         // capacitor low threshold (V)
  double v_restart = 0.0;     // capacitor voltage after a reset (V)
  double t_reset = 0.0;       // reset duration including RESET_EXTRA (s)
  double scale_charge = 0.0;  // charge scale of a free-running ramp
  double scale_first = 0.0;   // charge scale of the first ramp after a start

  bool operator==(const Row&) const = default;
};

// What one VCO needs for one step: its control voltage, the converter row
// and the converter's current law there.
struct Drive {
  double cv = 0.0;
  Row row;
  LnIc ln_ic;

  bool operator==(const Drive&) const = default;
};

// The 57 prepared converter rows, one per CORE row. With the charge scales,
// a free-running cycle (a ramp from the restart voltage to the threshold
// plus the reset) lasts exactly 1/f at each row's control voltage.
struct Core {
  std::array<Row, 57> rows{};

  static Core make();

  // The row interpolated linearly at control voltage `v` (clamped to the
  // table's -3..+11 V).
  Row at(double v) const;

  // The drive for control voltage `cv`.
  Drive drive(double cv) const;
};

// The comparator level (V) of one VCO's pulse. `pulse_width` is the PULSE
// WIDTH pot, `trim` the VCO's pulse-width trim (`init_pw` of `parts` is
// added), `source` the modulation voltage, `pw_ratio` and `pw_r` the share
// of it that reaches the pulse-width path and that path's resistance beyond
// 47 kΩ.
double pw_level_with(double pulse_width, double trim, double source, double pw_ratio, double pw_r,
                     const panel::Parts& parts);
// pw_level_with in two parts: the pot's and the trim's share, which holds
// while the panel does, and the level from it for a modulation voltage.
double pw_base(double pulse_width, double trim, const panel::Parts& parts);
inline double pw_level_from(double base, double source, double pw_ratio, double pw_r, const panel::Parts& parts) {
  const double p = parts.pwm_widens ? -pw_ratio : pw_ratio;
  return 100000.0 * (base - source * p / (pw_r + 47000.0));
}

// Saw and pulse outputs (V).
struct Outputs {
  double saw = 0.0;
  double pulse = 0.0;

  bool operator==(const Outputs&) const = default;
};

// A timed event inside the current step.
enum class EventKind : std::uint8_t {
  Sync,       // a reset request
  Saw,        // a corner of the saw
  PulseRise,  // a corner of a rising pulse edge
  PulseFall,  // a corner of a falling pulse edge
};

struct Event {
  double time = 0.0;  // within the step (0 = its start)
  EventKind kind = EventKind::Sync;
  double value = 0.0;   // corners: the change of slope per step
  double centre = 0.0;  // pulse corners: the time of the edge's centre

  bool operator==(const Event&) const = default;
};

// The saw's last reset: when it began, the saw's value then, the saw's value
// after the restart, and when the flyback meets the new ramp (NaN when no
// flyback is under way). Times in steps from the current step's start.
struct ResetRecord {
  double start = 0.0;
  double saw_start = 0.0;
  double saw_restart = 0.0;
  double flyback_end = 0.0;
};

// The last exponential of the fast path, reused with a short series while
// the exponent moves little.
struct ExpCache {
  LnIc ln_ic;
  double exponent = 0.0;
  double value = 0.0;

  bool operator==(const ExpCache&) const = default;
};

// One VCO. A plain value: copied with its voice.
struct Osc {
  static constexpr std::size_t MAX_EVENTS = 16;
  static constexpr std::size_t MAX_RESETS = 4;

  double v = 14.5;    // capacitor voltage
  double hold = 0.0;  // seconds the capacitor stays put after a reset
  ResetRecord reset{0.0, 0.0, 0.0, std::numeric_limits<double>::quiet_NaN()};
  bool reset_seen = false;   // a reset has happened since the start
  bool pulse_high = false;   // the comparator has decided for a high pulse
  double pulse = 0.0;        // pulse state, 0..1
  double pulse_slope = 0.0;  // per step, nonzero while an edge is under way
  double offset = 0.0;       // comparator offset (V), decaying since the last edge
  double last_edge = 0.0;    // time of the last pulse edge (steps)
  std::array<Event, MAX_EVENTS> events{};
  std::size_t event_count = 0;
  std::uint64_t dropped = 0;  // events that found the list full
  Blep saw_blep;
  Blep pulse_blep;
  ExpCache cache;
  std::uint64_t unconverged = 0;            // crossing solves that missed 1e-12 V
  std::array<double, MAX_RESETS> resets{};  // reset times of the current step
  std::size_t reset_count = 0;
  std::uint64_t step = 0;      // the number of the step last advanced
  bool accurate_ramp = false;  // Runge-Kutta motion instead of the Taylor step
  bool exact = false;          // no reuse of the cached exponential
  Outputs out;

  // The outputs for a start: the pulse is high when the pulse-width level is
  // clearly above the saw; nothing pending, and the outputs continue from
  // the current naive values without a step.
  void settle(double pw_level, double amplitude);

  // Advances one step of `dt` seconds with `drive`. `syncs` are reset
  // requests: times within the step (later ones wait for their step; NaN
  // ones are dropped and counted; earlier ones stop the program). `step`
  // numbers this step; `pw_level` is the comparator level (V), `amplitude`
  // the pulse's height (V), `sync_hold` how long (s) a reset request holds
  // the capacitor. Gives the saw and pulse outputs, one step late.
  Outputs tick_at(const Drive& drive, std::span<const double> syncs, std::uint64_t step, double dt,
                  double pw_level, double amplitude, double sync_hold);

  // Starts a reset at time `t`, the capacitor at `v_at`: records the reset,
  // starts the saw's flyback towards the ramp that restarts from
  // `v_restart` after `reset_time` seconds (`slope_old` and `slope_new` are
  // the saw's slopes per step before the reset and after the restart), and
  // raises the pulse unless it is high already.
  void begin_reset(double t, double v_at, double v_restart, double pw_level, double amplitude,
                   double slope_old, double slope_new, double reset_time, double dt);

  // Queues a pulse edge centred at `tc` with `slew` (pulse state per
  // second). An edge of the opposite direction that has not begun when this
  // one begins, or is centred later, is cancelled together with this one:
  // the pulse stays where it is. One that is still under way then stops,
  // and this edge runs from where the pulse has got to. False when the
  // event list has no room for it (the edge is dropped and counted).
  bool push_edge(bool rising, double tc, double slew, double dt);

  // Queues `event`; false (and counted) when the list is full.
  bool push_event(const Event& event);

  // The step length changes by `ratio` = old length / new length: times and
  // slopes are re-expressed in new steps and the next step is numbered 0.
  void change_step(double ratio);
  // The same, with the next step numbered `next_step`.
  void change_step_at(double ratio, std::uint64_t next_step);

  // The outputs of the last step.
  Outputs outputs() const { return out; }

  // The times of this step's resets, in order.
  std::span<const double> reset_times() const { return {resets.data(), reset_count}; }

 private:
  double exp_of(const LnIc& ln_ic, double exponent);
  double offset_at(double t, double dt) const;
  double pulse_at(double t) const;
  double saw_slope(const Drive& drive, double at, double dt);
  // The falling edge between `t0` and `t1`, the capacitor moving from `v0`
  // to where the saw is `s1`, which has reached the comparator's window.
  void search_fall(double t0, double t1, double v0, double s1, double pw_level, double amplitude, double dt);
  std::size_t earliest_sync() const;
  // The step's last requests and its corners, taken in time order; gives
  // the time of the last pulse corner (0 without one).
  double take_events(const Drive& drive, double pw_level, double amplitude, double sync_hold, double dt);
  void take_sync(const Drive& drive, double pw_level, double amplitude, double sync_hold, double dt);
  template <typename Pred>
  void remove_events_if(Pred pred);
};

}  // namespace zl58::vco
