/*
 * Turns the voice filter's control voltages into the coefficient record its solver reads, and
 * supplies the curve lookups behind it. A control step runs the summer through the converter
 * table, takes the logarithm of the bias current from that table, and writes the bias-dependent
 * coefficients from it. The summing node's voltage and the last summer output persist between
 * steps, so an unchanged output ends the work early and a NaN there forces a full rebuild. The
 * follower and diode curves become cubic segments at first use, and the records point to the
 * shared diode table.
 */
#include "zl58/vcf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/check.h"
#include "base/index.h"
#include "zl58/elementary.h"
#include "zl58/lookup.h"
#include "zl58/tables_vcf.h"

namespace zl58::vcf {
namespace {

// The diode law of the resonance path: v = N_VT·asinh(i / IS) + R·i.
constexpr double DIODE_N_VT = 0.04496275;  // 1.75·VT
constexpr double DIODE_IS = 5e-9;
constexpr double DIODE_IS_SQUARED = 2.5000000000000003e-17;
constexpr double DIODE_R = 108245.61403508772;  // 100 kΩ + 47 kΩ ∥ 10 kΩ
// 1501 samples at 2 mV spacing end at exactly 3 V, where diode_path hands over to diode_beyond.
constexpr std::size_t DIODE_SAMPLES = 1501;

// dv/di of the diode law at current `i`.
double diode_resistance(double i) { return DIODE_N_VT / std::sqrt(i * i + DIODE_IS_SQUARED) + DIODE_R; }

}  // namespace

// Neighbouring segments use the same central difference at their shared sample, so value and slope
// are both continuous there. The odd continuation presumes samples[0] is 0; the first slope is
// then samples[1]. At the far end the last sample is repeated, which halves the final slope.
SegmentTable segments(std::span<const double> samples, bool odd) {
  SegmentTable out;
  if (samples.size() < 2) return out;
  const std::size_t last = samples.size() - 1;
  out.reserve(last);
  for (std::size_t j = 0; j < last; ++j) {
    const double p0 = j > 0 ? samples[j - 1] : (odd ? -samples[1] : samples[0]);
    const double p1 = samples[j];
    const double p2 = samples[j + 1];
    const double p3 = samples[std::min(j + 2, last)];
    const double m1 = (p2 - p0) / 2.0;
    const double m2 = (p3 - p1) / 2.0;
    out.push_back({p1, m1, 3.0 * p2 - 3.0 * p1 - 2.0 * m1 - m2, 2.0 * p1 + m1 - 2.0 * p2 + m2});
  }
  return out;
}

const SegmentTable& follower_table() {
  // follower_segments() wraps this table in a fixed-size span without checking its length, so a
  // resized FOLLOWER must fail here.
  static_assert(tables_vcf::FOLLOWER.size() == FOLLOWER_SEGMENTS + 1);
  static const SegmentTable table = segments(tables_vcf::FOLLOWER, false);
  return table;
}

double diode_solve(double v) {
  // Start on whichever asymptote is nearer: the resistor beyond the knee, the
  // small-signal conductance below it.
  double i = std::fmax((v - 0.45) / DIODE_R, v / 9100795.614035089);
  for (int n = 0; n < 60; ++n) {
    const double f = DIODE_N_VT * std::asinh(i / DIODE_IS) + DIODE_R * i - v;
    const double step = f / diode_resistance(i);
    // The root is non-negative for v ≥ 0, so an overshooting step is cut at 0. The argument order
    // matters: with 0.0 first, std::max would turn NaN into 0.
    i = std::max(i - step, 0.0);  // NaN stays NaN
    if (std::fabs(step) < 1e-18) break;
  }
  return i;
}

const SegmentTable& diode_table() {
  static const SegmentTable table = [] {
    std::array<double, DIODE_SAMPLES> samples{};
    for (std::size_t n = 0; n < DIODE_SAMPLES; ++n)
      samples[n] = diode_solve(DIODE_STEP * static_cast<double>(n));
    return segments(samples, true);
  }();
  return table;
}

ValueSlope diode_beyond(std::span<const Segment> diode, double a) {
  // cubic clamps this index to just below the end, giving the current at 3 V. The law's own
  // resistance there carries it on to `a`, so the current joins the table without a jump.
  const double i3 = cubic(diode, static_cast<double>(diode.size())).value;
  const double i = i3 + (a - 3.0) / diode_resistance(i3);
  return {i, 1.0 / diode_resistance(i)};
}

double converter_node(double u, std::size_t column) {
  BASE_CHECK(column < 2, "converter_node: VCONV has two columns");
  constexpr std::size_t last = tables_vcf::VCONV.size() - 1;
  // Rows are 0.01 V apart starting at -6 V: u = 0.005 gives index 600.5, halfway between rows 600
  // and 601. Capping the row at last - 1 keeps row + 1 inside the table.
  const lookup::Position p = lookup::position((u + 6.0) / 0.01, last, last - 1);
  return lookup::lerp(tables_vcf::VCONV[p.row][column], tables_vcf::VCONV[p.row + 1][column], p.fraction);
}

Coeffs Coeffs::make(const VcfParams& params, const std::array<double, 3>& input_r, double dt) {
  return with_params(params, ota_params(params.iabc), input_r, dt);
}

// Needs dt > 0, since the capacitor terms divide by it. The drive, tolerance, iteration limit and
// exact flags keep their defaults, so the caller sets them afterwards.
Coeffs Coeffs::with_params(const VcfParams& params, const OtaRow& row, const std::array<double, 3>& input_r,
                           double dt) {
  Coeffs c;
  c.set_bias(params.iabc, row, dt);
  c.g_feed = 1.5e-11 / dt;
  c.g_couple = 6.6e-7 / dt;
  c.delay_sum = 1.7e-7 / dt;
  c.delay_bp = 1.6e-7 / dt;
  c.slew = 5e5 * dt;
  c.cap_step = dt / 3e-7;
  for (std::size_t n = 0; n < input_r.size(); ++n) {
    c.input_conductance[n] = 1.0 / (input_r[n] + 220000.0 + c.cap_step);
  }
  const double p = std::clamp(params.resonance, 0.0, 1.0);
  c.resonance_pos = p;
  // The pot's source resistance peaks mid-travel: 33000 Ω at either end, 45500 Ω at p = 0.5.
  c.resonance_r = 33000.0 + 50000.0 * p * (1.0 - p);
  c.mode_pos = std::clamp(params.mode, 0.0, 1.0);
  c.offsets = params.offsets;
  c.bandpass = params.bandpass;
  c.diode = &diode_table();
  return c;
}

// Reads `exact`, so that flag must be set before the call. Panel-derived fields stay as they are.
void Coeffs::set_bias(double bias, const OtaRow& row, double step) {
  const auto& [o0, o1, o2, o3, o4, o5] = row;
  iabc = bias;
  ota_gain = o0;
  vt2 = o1 * 2.0 * VT;
  ota_offset = o2;
  ota_out = {o3, o4, o5};
  k = k_in(iabc, o0);
  dt = step;
  // The integrators' angular frequency (rad/s) and the bilinear prewarp
  // tan(v)/v, by its series where that is exact enough.
  const double w0 = iabc * o0 * k / (3.062e-10 * vt2) * 0.944;
  const double v = dt * w0 * 0.5;
  double q = 1.0;
  // Keeps the tan branch from computing 0/0 at zero bias or zero step.
  if (v == 0.0) {
    q = 1.0;
  } else if (!exact && v < 0.3) {
    const double v2 = v * v;
    // Taylor series of tan(v)/v up to v^8; at v = 0.3 the first omitted term is about 5e-8.
    q = (((0.021869488536155203 * v2 + 0.05396825396825397) * v2 + 0.13333333333333333) * v2 +
         0.3333333333333333) *
            v2 +
        1.0;
  } else {
    q = elementary::tan(v) / v;
  }
  // dt / 6.124e-10 is the trapezoidal dt / 2C for C = 3.062e-10. The last factor trims the gain as
  // the frequency rises, by 0.65 % at 10 kHz.
  integrator_gain = q * dt / 6.124e-10 * (1.0 - w0 * 6.5e-7 / (2.0 * std::numbers::pi));
}

ValueSlope Coeffs::ota(double u, double x) const {
  const double th = tanh(u / vt2, exact);
  const auto& [o3, o4, o5] = ota_out;
  return {iabc * (ota_gain * th + ota_offset + x * (o3 + x * (o4 + x * o5))),
          (1.0 - th * th) * iabc * ota_gain / vt2};
}

// Derivative of the cubic in x inside ota(); the two must change together.
double Coeffs::g_out(double x) const {
  const auto& [o3, o4, o5] = ota_out;
  return (o3 + x * (2.0 * o4 + 3.0 * o5 * x)) * iabc;
}

std::array<double, 2> model_offsets(double iabc) {
  const auto [o0, o1, o2, o3, o4, o5] = ota_params(iabc);
  // The follower input at which its output is 0 V.
  double v = 2.0;
  for (int n = 0; n < 50; ++n) {
    const ValueSlope f = follower(v);
    if (f.slope == 0.0) break;
    v -= f.value / f.slope;
  }
  const double vt2 = o1 * 2.0 * VT;
  // The clamp keeps atanh finite, limiting the offset to about 7.25·vt2. An input of -m makes the
  // tanh term cancel the offset and output terms.
  const double ratio = std::clamp((o2 + o3 * v + o4 * v * v + o5 * v * v * v) / o0, -0.999999, 0.999999);
  const double m = vt2 * std::atanh(ratio);
  return {m, m};
}

Summed Summer::cv_equivalent_from(double node, std::size_t iterations) const {
  const double f = std::clamp(frequency, 0.0, 1.0);
  const double pot = 15.0 * f;
  // The pot's own source resistance again: f = 0.5 gives 7.5 V through 162500 Ω.
  const double pot_r = 150000.0 + 50000.0 * f * (1.0 - f);
  const double mod_r = 150000.0 + modulation_r;
  double e = node;
  double r = 0.0;
  for (std::size_t n = 0; n < iterations; ++n) {
    r = e + 100000.0 * ((modulation - e) / mod_r + (in1 - e) / 100000.0 + (in2 - e) / 100000.0 +
                        (pot - e) / pot_r + e / 100000.0 + 2.0 * e / 150000.0);
    // The node returned belongs to the r just computed, so storing it lets the next update resume
    // the iteration from here.
    e = converter_node(r, VCONV_NODE);
  }
  return {r, e};
}

bool update_bias(Control& control, Coeffs& coeffs, const Summer& summer, std::size_t iterations, double dt) {
  const Summed summed = summer.cv_equivalent_from(control.node, iterations);
  control.node = summed.node;
  const double r = summed.cv;
  if (r == control.last) return false;
  control.last = r;
  const double l = converter_node(r, VCONV_LN_CURRENT);
  // Interpolating the logarithm and then taking exp keeps the current positive and makes it vary
  // geometrically between rows.
  coeffs.set_bias(elementary::exp(l), ota_params_ln(l), dt);
  return true;
}

bool update_vcf(Control& control, Coeffs& coeffs, const panel::Panel& panel, const voice::Numerics& numerics,
                const ControlSetup& setup, const ControlInputs& inputs) {
  const Summer summer = summer_from(panel, setup, inputs);
  // This path ignores changes to resonance, mode, band-pass, setup resistances or numerics;
  // whoever changes those must set control.last to NaN for them to take effect.
  if (!std::isnan(control.last)) return update_bias(control, coeffs, summer, numerics.summer_iterations, setup.dt);
  // A stale cache: the coefficients are rebuilt.
  const Summed summed = summer.cv_equivalent_from(control.node, numerics.summer_iterations);
  control.node = summed.node;
  const double r = summed.cv;
  control.last = r;
  const double l = converter_node(r, VCONV_LN_CURRENT);
  const double iabc = elementary::exp(l);
  const OtaRow row = ota_params_ln(l);
  const VcfParams params{
      .iabc = iabc,
      .resonance = panel.vcf.resonance,
      .mode = panel.vcf.mode,
      .offsets = setup.offsets,
      .bandpass = panel.vcf.bandpass,
  };
  // Replaces the whole record, so the numerics below have to be assigned after it.
  coeffs = Coeffs::with_params(params, row, setup.input_r, setup.dt);
  coeffs.input_gain = setup.input_gain;
  coeffs.newton_tolerance = numerics.newton_step;
  coeffs.iterations = numerics.newton_iterations;
  coeffs.exact = numerics.exact;
  coeffs.exact_filter = numerics.exact_filter;
  if (coeffs.exact) coeffs.set_bias(iabc, row, setup.dt);  // prewarp by tan
  return true;
}

}  // namespace zl58::vcf
