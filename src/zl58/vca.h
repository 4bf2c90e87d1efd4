// The voice's voltage-controlled amplifier: an OTA whose bias comes from a
// control input, followed by an inverting current-to-voltage stage with a
// slew limit and an AC-coupled output. Here are the control input (read from
// the CTL table), the OTA's bias-dependent values and the amplifier's state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bits.h"
#include "zl58/ota.h"

namespace zl58::vca {

// The control input's two currents at one control voltage (A).
struct ControlCurrents {
  double control = 0.0;  // what the control input draws
  double bias = 0.0;     // the OTA bias current it produces
};

// The resistance the CTL table was measured through (Ω).
inline constexpr double NOMINAL_R = 47000.0;
// A control voltage v lies at (v + 1) / 0.05 on the CTL grid, clamped to
// CONTROL_TOP and read from rows 0 .. CONTROL_LAST_ROW and the row after.
inline constexpr double CONTROL_TOP = 339.999999999;
inline constexpr std::size_t CONTROL_LAST_ROW = 339;
// The steps control_v takes: the fixed point's iteration, never cut short.
inline constexpr int CONTROL_STEPS = 8;

// CTL at control voltage `v`, interpolated linearly; beyond -1 V .. +16 V
// the end rows hold. The envelopes read the same lookup for the load the
// amplifier puts on ENV 1.
ControlCurrents vca_control(double v);

// The control input's voltage when source voltage `source` drives it through
// `r` ohms: CONTROL_STEPS steps of the fixed point from `source`. The tables
// hold the input driven through 47 kΩ, so with exactly 47000 the source comes
// back unchanged.
double control_v(double source, double r);

// The last two control_v results, each with its arguments' bits: a cache
// that an envelope driving the amplifier and the amplifier's control update
// share, so that what one solved the other reuses. A result is reused only
// for bit-identical arguments, so it is control_v's own, and a copy of the
// cache stays right wherever it goes.
class ControlMemo {
 public:
  // control_v(source, r), from the cache when it holds it (inline: most
  // calls hit).
  double control_v(double source, double r) {
    if (r == NOMINAL_R) return source;
    const Entry hit = find(source, r);
    if (hit.valid) return hit.v;
    return missed(source, r);
  }
  // Afterwards the cache holds control_v of `a` and of `b` through `r`;
  // two new ones are solved together, their steps interleaved.
  void prime(double a, double b, double r);

  // prime in two halves, for several caches whose misses are solved
  // together (zl58/vca_control_lanes.h): whether the cache holds control_v
  // of `source` through `r`, and the cache as prime leaves it once
  // control_v(a, r) is `va` and control_v(b, r) is `vb`.
  bool holds(double source, double r) const { return find(source, r).valid; }
  void keep(double a, double va, double b, double vb, double r) {
    entries_ = {Entry{base::bits(a), base::bits(r), va, true}, Entry{base::bits(b), base::bits(r), vb, true}};
    next_ = 0;
  }

  // The first entry, for lane forms that check several caches side by
  // side: four words, the source's bits, r's bits, the result, and a
  // word whose lowest byte is nonzero where the entry is valid. The result
  // is control_v(source, r)'s own where the bits match and it is valid;
  // else control_v asks the rest of the cache.
  const void* first_entry() const {
    static_assert(offsetof(Entry, source) == 0 && offsetof(Entry, r) == 8 && offsetof(Entry, v) == 16 &&
                  offsetof(Entry, valid) == 24 && sizeof(Entry) == 32);
    return &entries_[0];
  }

  // Whether two caches hold the same entries in the same places and would
  // replace the same one next (the cache's paths compared).
  bool same_as(const ControlMemo& other) const;

  // A cache holds no state of the circuit: it never makes two values differ.
  bool operator==(const ControlMemo&) const { return true; }

 private:
  struct Entry {
    std::uint64_t source = 0;
    std::uint64_t r = 0;
    double v = 0.0;
    bool valid = false;
  };
  // control_v solved and kept in place of the older entry.
  double missed(double source, double r);
  Entry find(double source, double r) const {
    // The source first: it tells most misses apart.
    for (const Entry& e : entries_) {
      if (e.source == base::bits(source) && e.r == base::bits(r) && e.valid) return e;
    }
    return {};
  }

  std::array<Entry, 2> entries_{};
  std::size_t next_ = 0;  // the entry the next miss replaces
};

// The control input's voltage with the amplifier held on: through 22 kΩ to
// +15 V, with the input's own current drawn.
double v_on();

// The control input's voltage when held on and driven through `r` ohms
// (v_on for exactly 47000).
double v_on_with(double r);

// The bias current when held on through the nominal 47 kΩ.
double iabc_on();

// Catmull-Rom interpolation at `t` in [0, 1] between p1 and p2: of doubles,
// or of lanes (zl58/lanes.h) with the same operations in each.
template <class T>
[[gnu::always_inline]] inline T catmull(const T& p0, const T& p1, const T& p2, const T& p3, const T& t) {
  return p1 + t * (0.5 * p2 - 0.5 * p0) + t * t * (p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) +
         t * t * t * (1.5 * p1 - 0.5 * p0 - 1.5 * p2 + 0.5 * p3);
}

// The amplifier OTA's bias-dependent values.
struct Bias {
  double gain = 0.0;      // iabc·o0: output current per unit of tanh (A)
  double offset = 0.0;    // output offset current (A)
  double inv_vt2 = 0.0;   // 1 / (2·o1·VT)
  double r_in = 0.0;      // the OTA input's resistance to ground (Ω)
  double coupling = 0.0;  // 1 / (r_in + 100 kΩ + dt / 3e-7)
  bool exact = false;     // the model's own tanh instead of the rational form

  bool operator==(const Bias&) const = default;

  // The values at bias current `iabc` for step `dt`, from the OTA table.
  static Bias make(double iabc, double dt);
};

// The values at control voltage `v` for step `dt`, from a table built once
// over the CTL grid (beyond -1 V .. +16 V the end rows hold). Its offset makes
// the OTA deliver the measured idle current (VCA_IDLE) when its input sits
// at -24.125 µV.
Bias bias_at(double v, double dt);

// What bias_at reads of the CTL row its control voltage falls in: ln(gain)
// and its Catmull-Rom coefficients towards the next row (the ends'
// neighbours clamped), then the offset as a fraction of the gain that gives
// the idle current, inv_vt2 and r_in, each with its span to the next row.
// catmull and lookup::lerp compute the same terms from the rows at every
// call: kept here, the results are the same bit for bit.
struct BiasRow {
  double log_gain, slope, curve, cubic;
  double offset, offset_span;
  double inv_vt2, inv_vt2_span;
  double r_in, r_in_span;
};
// bias_at's table, for its lane forms: rows 0 .. CONTROL_LAST_ROW, each
// with a row after it.
const BiasRow* bias_rows();

// The values a step length gives the amplifier's couplings and slew limit,
// computed once per step length rather than at every step.
struct Step {
  double input = 0.0;     // dt / 3e-7: the input capacitor's trapezoidal factor
  double slew = 0.0;      // 5e5·dt: how far the output stage may move (V)
  double output = 0.0;    // dt / 1.36e-5: the output capacitor's factor
  double output_r = 0.0;  // 49200 + output

  static Step of(double dt) {
    Step s;
    s.input = dt / 3e-7;
    s.slew = 5e5 * dt;
    s.output = dt / 1.36e-5;
    s.output_r = 49200.0 + s.output;
    return s;
  }
};

// The amplifier's state (V and A).
struct Vca {
  double vc_in = 0.0;   // input capacitor's voltage
  double i_in = 0.0;    // input capacitor's current
  double v_op = 0.0;    // output stage's voltage
  double vc_out = 0.0;  // output capacitor's voltage
  double i_out = 0.0;   // output capacitor's current

  bool operator==(const Vca&) const = default;

  // One step of `dt` ≥ 0 seconds with input `x`, offset voltage `w` at the
  // OTA's input and voltage `y` added into the output stage; gives the output
  // voltage. The output stage moves at most 5e5·dt volts a step.
  double tick(const Bias& bias, double x, double w, double y, double dt) { return tick(bias, x, w, y, Step::of(dt)); }
  // The same with the step's values computed beforehand.
  double tick(const Bias& bias, double x, double w, double y, const Step& step) {
    // Input coupling: a series capacitor into r_in and 100 kΩ (trapezoidal).
    const double d = step.input;
    const double i = (x - vc_in - d * i_in) * bias.coupling;
    vc_in = vc_in + (i_in + i) * d;
    i_in = i;
    // The OTA, then the inverting stage with its slew limit.
    const double th = vcf::tanh((w - i * bias.r_in) * bias.inv_vt2, bias.exact);
    const double m = step.slew;
    const double target = -100000.0 * (y / 100000.0 + th * bias.gain + bias.offset);
    double move = target - v_op;
    if (move < -m) move = -m;
    if (move > m) move = m;
    v_op = v_op + move;
    // Output coupling: a series capacitor into 49.2 kΩ, taken across 47 kΩ.
    const double d2 = step.output;
    const double j = (v_op - vc_out - d2 * i_out) / step.output_r;
    vc_out = vc_out + (i_out + j) * d2;
    i_out = j;
    return 47000.0 * j;
  }

  // The rest state for steady `x`, `w` and `y`: no current in either coupling.
  void settle(const Bias& bias, double x, double w, double y);
};

}  // namespace zl58::vca
