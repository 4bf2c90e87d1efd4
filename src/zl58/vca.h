// The voice's voltage-controlled amplifier: an OTA whose bias comes from a
// control input, followed by an inverting current-to-voltage stage with a
// slew limit and an AC-coupled output. Here are the control input (read from
// the CTL table), the OTA's bias-dependent values and the amplifier's state.
#pragma once

namespace zl58::vca {

// The control input's two currents at one control voltage (A).
struct ControlCurrents {
  double control = 0.0;  // what the control input draws
  double bias = 0.0;     // the OTA bias current it produces
};

// CTL at control voltage `v`, interpolated linearly; beyond -1 V .. +16 V
// the end rows hold. The envelopes read the same lookup for the load the
// amplifier puts on ENV 1.
ControlCurrents vca_control(double v);

// The control input's voltage when source voltage `source` drives it through
// `r` ohms. The tables hold the input driven through 47 kΩ, so with exactly
// 47000 the source comes back unchanged.
double control_v(double source, double r);

// The control input's voltage with the amplifier held on: through 22 kΩ to
// +15 V, with the input's own current drawn.
double v_on();

// The control input's voltage when held on and driven through `r` ohms
// (v_on for exactly 47000).
double v_on_with(double r);

// The bias current when held on through the nominal 47 kΩ.
double iabc_on();

// Catmull-Rom interpolation at `t` in [0, 1] between p1 and p2.
inline double catmull(double p0, double p1, double p2, double p3, double t) {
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
  bool exact = false;     // library tanh instead of the rational form

  bool operator==(const Bias&) const = default;

  // The values at bias current `iabc` for step `dt`, from the OTA table.
  static Bias make(double iabc, double dt);
};

// The values at control voltage `v` for step `dt`, from a table built once
// over the CTL grid (beyond -1 V .. +16 V the end rows hold). Its offset makes
// the OTA deliver the measured idle current (VCA_IDLE) when its input sits
// at -24.125 µV.
Bias bias_at(double v, double dt);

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
  double tick(const Bias& bias, double x, double w, double y, double dt);

  // The rest state for steady `x`, `w` and `y`: no current in either coupling.
  void settle(const Bias& bias, double x, double w, double y);
};

}  // namespace zl58::vca
