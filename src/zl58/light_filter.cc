// The LO model's filter core, soft clip, amplifier and oversampling chain.
#include <algorithm>
#include <cmath>

#include "zl58/light.h"
#include "zl58/vcf.h"

namespace zl58::light {
namespace {

// tanh(v)/v of a rational tanh that reaches exactly ±1 at ±3 and holds there.
double tanh_ratio(double v) {
  const double a = std::abs(v);
  if (a <= 3.0) return (v * v + 27.0) / (9.0 * v * v + 27.0);
  return 1.0 / a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter

Filter::Outputs Filter::tick(double x) {
  // Loud states damp the resonance.
  double k = k0;
  double G = G0;
  const double a1 = std::abs(s1);
  if (a1 > 2.0) {
    const double e = (a1 - 2.0) * 0.17 / (a1 + 0.5) * q;
    k = k0 + e;
    if (e != 0.0) G = 1.0 / ((g + k) * g + 1.0);
  }

  const double u = x + k * fb;
  double band = (g * (u - s2) + s1) * G;
  double low = g * band + s2;
  double high = u - k * band - low;

  // Saturation: the integrators' inputs scaled by tanh(v)/v at their
  // present values, solved again as a linear step.
  // (A NaN output does not count, as it would not in a max ignoring NaN.)
  if (std::abs(high) >= sat_limit || std::abs(band) >= sat_limit) {
    const double A = tanh_ratio(high * sat_gain);
    const double B = tanh_ratio(band * sat_gain);
    band = ((u - s2) * A * g + s1) / ((k + g * B) * A * g + 1.0);
    low = g * B * band + s2;
    high = u - k * band - low;
  }

  s1 = 2.0 * band - s1;
  s2 = 2.0 * low - s2;
  // Held where the saturation is complete (tanh at ±1): driven hard near
  // self-oscillation, the saturated integrators otherwise stall, lose their
  // damping and run away to millions of volts, never to come back.
  const double held = 3.0 / sat_gain;
  if (std::abs(s1) > held) s1 = std::copysign(held, s1);
  if (std::abs(s2) > held) s2 = std::copysign(held, s2);
  fb = fb + 2.0 * (1.0 - q) * (band - fb);

  const Outputs out{
      lp[0] - sharpen * (low - 2.0 * lp[0] + lp[1]),
      bp[0] - 0.5 * sharpen * (band - 2.0 * bp[0] + bp[1]),
      hp,
  };
  lp = {low, lp[0]};
  bp = {band, bp[0]};
  hp = high;
  return out;
}

void Filter::clear() {
  s1 = s2 = fb = 0.0;
  lp = {};
  bp = {};
  hp = 0.0;
}

// The filter's steps of the model, here so that the core step inlines.

double Light::filter_step(double x) {
  const Filter::Outputs o = filter.tick(x);
  if (panel.vcf.bandpass) return soft_clip(o.bp);
  const double low = soft_clip(o.lp);
  return low + mode * (soft_clip(o.hp) - low);
}

double Light::filter_sample(double x) {
  return steps.run(x, [this](double v) { return filter_step(v); });
}

// ---------------------------------------------------------------------------
// Amp

namespace {
constexpr double INPUT_CAP = 3e-7;      // F
constexpr double OUTPUT_CAP = 1.36e-5;  // F
constexpr double OUTPUT_LOAD = 49200.0;  // Ω, the output taken across 47 kΩ of it
constexpr double OUTPUT_TAP = 47000.0;
constexpr double SLEW_RATE = 500000.0;  // V/s
constexpr double FEEDBACK = 100000.0;   // Ω of the output stage
}  // namespace

Amp Amp::make(double dt) {
  Amp amp;
  amp.input_step = dt / INPUT_CAP;
  amp.output_step = dt / OUTPUT_CAP;
  amp.output_norm = 1.0 / (amp.output_step + OUTPUT_LOAD);
  amp.slew = SLEW_RATE * dt;
  return amp;
}

double Amp::tick(double y, const vca::Bias& bias, double offset, double amp_in) {
  const double i = (y - input_cap - input_step * input_current) * bias.coupling;
  input_cap += input_step * (input_current + i);
  input_current = i;

  const double w = std::clamp((offset - i * bias.r_in) * bias.inv_vt2, -3.0, 3.0);
  const double a = bias.gain * w * tanh_ratio(w) + bias.offset;

  const double target = -FEEDBACK * a - amp_in;
  opamp += std::clamp(target - opamp, -slew, slew);

  const double j = (opamp - output_cap - output_step * output_current) * output_norm;
  output_cap += output_step * (output_current + j);
  output_current = j;
  return OUTPUT_TAP * j;
}

void Amp::settle(const vca::Bias& bias, double offset, double amp_in) {
  const double w = offset * bias.inv_vt2;
  const double v = -FEEDBACK * (bias.gain * vcf::tanh(w, false) + bias.offset) - amp_in;
  opamp = output_cap = v;
  input_cap = input_current = output_current = 0.0;
}

// ---------------------------------------------------------------------------
// Steps

std::size_t filter_steps(double rate) {
  constexpr double FILTER_RATE = 176000.0;  // the lowest rate the filter runs at
  if (rate >= FILTER_RATE) return 1;
  if (2.0 * rate >= FILTER_RATE) return 2;
  return 4;
}

Steps Steps::make(std::size_t factor) {
  Steps steps;
  steps.factor = factor;
  return steps;
}

void Steps::reset() {
  down39.reset();
  down11.reset();
  up39.reset();
  up11.reset();
}

double Steps::delay() const {
  switch (factor) {
    case 2: return 4.5;
    case 4: return 20.75;
  }
  return 0.0;
}

}  // namespace zl58::light
