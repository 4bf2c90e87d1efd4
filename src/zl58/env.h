// The voice's envelope generators (attack, decay, sustain), modelled as the
// circuit: a 4.7 µF timing capacitor charged during the attack from a source
// whose voltage sags with current, discharged during decay and release into
// a sink whose voltage-current curve follows the sustain pot (one curve while
// the gate is on, another after it), loaded by leakage and by the base
// current of an emitter-follower output stage whose output is the envelope.
// A comparator ends the attack once the output has stayed above about 11 V
// for long enough; gate changes act after short fixed delays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/bits.h"
#include "zl58/panel.h"
#include "zl58/vca.h"

namespace zl58::env {

// Attack source voltage at current I = (0.0015·n)² A, n = 0..125.
extern const std::array<double, 126> ATTACK;

// Sink voltage, one row per sustain position s = row / 20, one column per
// current I = (0.007 + 0.0015·n)² - 7e-4 A, n = 0..161: while the gate is on
// (HIGH) and after it (LOW).
extern const std::array<std::array<double, 162>, 21> SINK_HIGH;
extern const std::array<std::array<double, 162>, 21> SINK_LOW;

// Extra load current at the output (A) for output voltage 9 + 0.05·n V,
// n = 0..100: during the attack, and otherwise.
extern const std::array<double, 101> EXTRA_ATTACK;
extern const std::array<double, 101> EXTRA_DECAY;

// The comparator's threshold on the output (V).
inline constexpr double ATTACK_THRESHOLD = 11.033053564739749;

// One envelope's component values.
struct Settings {
  double attack_r = 470.0;    // attack resistance (Ω)
  double decay_r = 0.0;       // decay resistance (Ω)
  double sustain = 0.0;       // sustain position 0..1
  double load = 0.0;          // conductance loading the output (S)
  double vca_r = 47000.0;     // resistance into the amplifier's control input (Ω)
  bool drives_vca = false;    // whether the output drives the amplifier's control input

  bool operator==(const Settings&) const = default;

  // Attack, decay and sustain from the panel's pots (attack and decay
  // through the audio taper); the rest at their defaults.
  static Settings make(const panel::Env& knobs);
  // As make, but keeps `previous`'s attack and decay resistances when the
  // attack and decay pots are unchanged from `previous_knobs` (no power
  // function for unchanged pots); load and amplifier drive come from
  // `previous` too.
  static Settings new_from(const panel::Env& knobs, const panel::Env& previous_knobs, const Settings& previous);
};

// One sink curve at a sustain position: its voltage and slope at a current.
struct SinkPoint {
  double volts = 0.0;  // T(I)
  double slope = 0.0;  // dT/dI (Ω)
};

// The sink curve of `table` at `sustain`, at current `current`.
SinkPoint sink(const std::array<std::array<double, 162>, 21>& table, double sustain, double current);

// The current I with decay_r·I + T(I) = `v` on the sink curve of `table` at
// `sustain`; the search starts at the column of `guess`. Below the first
// column or beyond the last, the result holds at the curve's end.
double sink_current(const std::array<std::array<double, 162>, 21>& table, double sustain, double decay_r, double v,
                    double guess);

// The output stage's base current (A) at output-stage current `b` and
// capacitor voltage `v`.
double base_current(double b, double v);

// One envelope's state; copied and compared as a value.
struct Env {
  double v = 0.0;                                             // capacitor voltage
  double delay = 0.0;                                         // until the requested gate acts (s)
  double charge = 0.0;                                        // comparator's integral above threshold (V·s)
  double remaining = std::numeric_limits<double>::infinity();  // until the attack ends (s), +inf before firing
  double stage_i = 0.0;                                       // output-stage current (A)
  double out = 0.0;                                           // output voltage
  double attack_i = 0.0;                                      // attack current (A)
  double sink_i = 0.0;                                        // sink current (A); next solve's guess
  double ln = 0.0;                                            // cached ln(stage_i + 1e-4)
  double ln_arg = std::numeric_limits<double>::quiet_NaN();    // its argument; NaN: stale
  bool exact = false;                                         // no Taylor shortcuts
  bool attack = false;
  bool gate = false;       // the gate in force
  bool requested = false;  // the gate asked for, acting after `delay`
  vca::ControlMemo vca_memo;  // the amplifier's control input solved at recent outputs

  bool operator==(const Env&) const = default;

  // The rest state for `settings` with the gate off; gives the output.
  double settle(const Settings& settings);

  // Advances by `dt` seconds with the gate at `gate`; gives the output.
  double step(const Settings& settings, bool gate, double dt);

  // `dt` seconds with the gate in force, ending the attack inside the step
  // when the comparator's delay runs out there.
  void run(const Settings& settings, double dt);
  // The capacitor for `dt` seconds (attack or decay), without the output.
  void advance(const Settings& settings, double dt);
  // The output stage for the present capacitor voltage, loaded by the extra
  // current above 9 V and, when it drives the amplifier, by the amplifier's
  // control input.
  void update_out(const Settings& settings);
  // The comparator over a step of `dt` whose output went from `before` to
  // `after`: fires once the charge above threshold is reached.
  void snap_within(double before, double after, double dt);
  // The gate in force becomes `requested`.
  void edge(const Settings& settings);
  // Solves the sink current afresh for the gate in force.
  void solve_decay(const Settings& settings);
};

// Remembers the last step that left an envelope exactly as it found it (at
// rest, or settled on its sustain level): the same step from that state
// changes nothing again, so it is not computed. States, settings and step
// lengths are compared bit for bit, so the output is the same as stepping.
class Resting {
 public:
  // `env.step(settings, gate, dt)`, skipped when it would change nothing.
  double step(Env& env, const Settings& settings, bool gate, double dt) {
    const Mark m = mark(env, settings, gate, dt);
    if (m.skip) return env.out;
    env.step(settings, gate, dt);
    record(m, env, settings, gate, dt);
    return env.out;
  }

  // What a step from `env` needs to know of the state before it.
  struct Mark {
    double v = 0.0;
    double out = 0.0;
    bool from_stored = false;  // the step starts from the stored state
    bool skip = false;         // and that step is known to give it back
  };
  Mark mark(const Env& env, const Settings& settings, bool gate, double dt) const {
    if (!stored_) return {env.v, env.out, false, false};
    const bool from = from_stored(env, settings, gate, dt);
    return {env.v, env.out, from, from && still_};
  }
  // After a step marked with `m` (not skipped) that left `env`, wherever it
  // was computed.
  void record(const Mark& m, const Env& env, const Settings& settings, bool gate, double dt);

  // Whether a step from `env` is known to give it back, and with which gate
  // and step length (to `gate` and `dt`): what a lane form needs to skip
  // such steps itself.
  bool rests(const Env& env, const Settings& settings, bool& gate, double& dt) const;
  // A step from `env` with `gate` and `dt`, wherever it ran, gave it back.
  void rested(const Env& env, const Settings& settings, bool gate, double dt) {
    store(env, settings, gate, dt);
    still_ = true;
  }

 private:
  bool from_stored(const Env& env, const Settings& settings, bool gate, double dt) const;
  // A step that kept the voltage and the output may have kept everything:
  // the state is stored, and the next step from it tells.
  void store(const Env& env, const Settings& settings, bool gate, double dt);

  Env state_;
  Settings settings_;
  double dt_ = 0.0;
  bool gate_ = false;
  bool stored_ = false;  // state_, settings_, dt_ and gate_ hold a step's result
  bool still_ = false;   // and a step from them gave them back
};

}  // namespace zl58::env
