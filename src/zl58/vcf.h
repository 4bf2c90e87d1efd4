// The voice filter's lookups and coefficients: Catmull-Rom segment tables
// over the follower and the diode path, the exponential converter, the
// coefficient record the Newton solve reads, and the control side that
// turns the filter's control voltages into that record.
//
// Every lookup clamps its position to its table, so out-of-range and
// infinite inputs read the end rows and a NaN input gives a NaN result
// (reading row 0) without ever leaving the table.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/index.h"
#include "zl58/numerics.h"
#include "zl58/ota.h"
#include "zl58/panel.h"

namespace zl58::vcf {

// One cubic segment between samples s and s + 1: c0 + c1·t + c2·t² + c3·t³,
// t in [0, 1).
using Segment = std::array<double, 4>;
using SegmentTable = std::vector<Segment>;

// A function's value and its slope at one point.
struct ValueSlope {
  double value = 0.0;
  double slope = 0.0;
};

// Catmull-Rom segments through equally spaced samples: n samples give n - 1
// segments (none for fewer than two). Before the first sample the curve is
// continued oddly (-s[1], for curves through the origin) or evenly (s[0]).
SegmentTable segments(std::span<const double> samples, bool odd);

// The `size` segments at `table` at fractional index `x`, clamped to
// [0, size - 1e-9]: the body of `cubic` for callers that know the size (a
// constant size folds the clamp's bounds). `size` at least 1.
[[gnu::always_inline]] inline ValueSlope cubic_at(const Segment* table, std::size_t size, double x) {
  // Sizes of tables stay far below 2^63, so the signed conversions are exact.
  const double m = static_cast<double>(static_cast<long long>(size));
  const double clamped = std::clamp(x, 0.0, m - 1e-9);  // NaN stays NaN
  const std::size_t s = base::saturating_index(clamped, size - 1);
  const double t = clamped - static_cast<double>(static_cast<long long>(s));
  const auto& [c0, c1, c2, c3] = table[s];
  return {((c3 * t + c2) * t + c1) * t + c0, (3.0 * c3 * t + 2.0 * c2) * t + c1};
}

// The segment table at fractional index `x`, clamped to [0, m - 1e-9] for m
// segments: beyond the ends the value holds the end value while the slope
// (per index) keeps the end segment's. An empty table gives NaN. Inline: the
// filter's solve reads it several times an iteration.
inline ValueSlope cubic(std::span<const Segment> table, double x) {
  if (table.empty()) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  return cubic_at(table.data(), table.size(), x);
}

// The follower segments (224, through the FOLLOWER table), built once at first
// use by any thread and never freed.
inline constexpr std::size_t FOLLOWER_SEGMENTS = 224;
const SegmentTable& follower_table();

// follower_table() as a span of its fixed size.
using FollowerSegments = std::span<const Segment, FOLLOWER_SEGMENTS>;
inline FollowerSegments follower_segments() {
  return FollowerSegments(follower_table().data(), FOLLOWER_SEGMENTS);
}

// The follower's output F and its slope dF/dv at input voltage `v`, read
// from `table`, which is follower_segments() (for loops that hold on to it).
[[gnu::always_inline]] inline ValueSlope follower_on(FollowerSegments table, double v) {
  const ValueSlope f = cubic_at(table.data(), FOLLOWER_SEGMENTS, (v + 14.0) * 8.0);
  return {f.value, f.slope * 8.0};
}

// The follower's output F and its slope dF/dv at input voltage `v`.
inline ValueSlope follower(double v) { return follower_on(follower_segments(), v); }

// The current of the resonance path's diodes (two anti-parallel diodes in
// series with 108245.6 Ω) at voltage `v` ≥ 0, solved by Newton's method.
double diode_solve(double v);

// The diode segments (1500, 0 V to 3 V in 2 mV steps), built once at first
// use by any thread and never freed.
const SegmentTable& diode_table();

// The diode path's small-signal conductance at 0 V (S) and the spacing of
// the diode segments' samples (V).
inline constexpr double DIODE_G0 = 1.0988050302523192e-7;
inline constexpr double DIODE_STEP = 0.002;

// Current and conductance of the diode path at `a` ≥ 3 V: the diode
// segments' end extended by one Newton step.
ValueSlope diode_beyond(std::span<const Segment> diode, double a);

// Current (value) and conductance di/dv (slope) of the diode path at `v`,
// odd in v. Below 4 mV the path is linear unless `exact_filter`; beyond 3 V
// the table's end is extended by one Newton step.
inline ValueSlope diode_path(std::span<const Segment> diode, bool exact_filter, double v) {
  const double a = std::fabs(v);
  if (!exact_filter && a < 0.004) return {DIODE_G0 * v, DIODE_G0};
  ValueSlope f;
  if (a >= 3.0) {
    f = diode_beyond(diode, a);
  } else {
    f = cubic(diode, a / DIODE_STEP);
    f.slope /= DIODE_STEP;
  }
  return {v < 0.0 ? -f.value : f.value, f.slope};
}

// Which column of VCONV a converter lookup reads.
inline constexpr std::size_t VCONV_NODE = 0;        // the summing node's voltage
inline constexpr std::size_t VCONV_LN_CURRENT = 1;  // ln of the converter's output current

// VCONV's `column` at summer output `u` (-6 V .. +16 V, clamped; both ends
// reachable), interpolated linearly. Stops the program for a column other
// than VCONV_NODE or VCONV_LN_CURRENT.
double converter_node(double u, std::size_t column);

// What Coeffs::with_params takes.
struct VcfParams {
  double iabc = 0.0;                // OTA bias current (A)
  double resonance = 0.0;           // RESONANCE pot
  double mode = 0.0;                // MODE pot
  std::array<double, 2> offsets{};  // input offset voltage of each OTA (V)
  bool bandpass = false;            // BAND-PASS switch
};

// The filter's coefficients for one bias and one time step. A plain value,
// owned by its voice and rewritten in place by the control update.
struct Coeffs {
  const SegmentTable* diode = nullptr;  // the shared diode segments (not owned)
  double input_gain = 1.0;              // gain on the summed input currents
  double newton_tolerance = 0.1;        // convergence threshold of the Newton solve
  std::uint32_t iterations = 6;         // Newton iteration limit
  bool exact = false;                   // the model's tanh and tan, no rational forms
  bool exact_filter = false;            // no linear shortcut in diode_path

  // Bias part (set_bias).
  double iabc = 0.0;
  double ota_gain = 0.0;            // o0
  double vt2 = 0.0;                 // the OTAs' input scale 2·o1·VT
  double ota_offset = 0.0;          // o2
  std::array<double, 3> ota_out{};  // o3, o4, o5
  double k = 0.0;                   // OTA input divider ratio
  double integrator_gain = 0.0;     // trapezoidal integrator coefficient g
  double dt = 0.0;

  // Step and control part.
  double g_feed = 0.0;         // 1.5e-11 / dt
  double g_couple = 0.0;       // 6.6e-7 / dt
  double delay_sum = 0.0;      // 1.7e-7 / dt
  double delay_bp = 0.0;       // 1.6e-7 / dt
  double resonance_pos = 0.0;  // RESONANCE clamped to 0..1
  double resonance_r = 0.0;    // 33000 + 50000·p·(1 - p)
  std::array<double, 2> offsets{};
  double mode_pos = 0.0;  // MODE clamped to 0..1
  bool bandpass = false;
  double slew = 0.0;      // largest output change in one step (V)
  double cap_step = 0.0;  // dt / 3e-7
  std::array<double, 3> input_conductance{};

  bool operator==(const Coeffs&) const = default;

  // Coefficients for `params` at the OTA row of its bias, with the three
  // input resistances `input_r` (Ω) and time step `dt` (s).
  static Coeffs make(const VcfParams& params, const std::array<double, 3>& input_r, double dt);

  // The same with the OTA row given. The record is new, so the integrator's
  // prewarp uses the rational series whatever the voice's numerics.
  static Coeffs with_params(const VcfParams& params, const OtaRow& row, const std::array<double, 3>& input_r,
                            double dt);

  // Rewrites only the bias-dependent fields, for bias `iabc` with OTA row
  // `row` and time step `dt`; the prewarp uses tan when `exact` is set.
  void set_bias(double iabc, const OtaRow& row, double dt);

  // An OTA's output current (value) for input voltage `u` and output
  // (capacitor) voltage `x`, and its slope dI/du.
  ValueSlope ota(double u, double x) const;

  // dI/dx of an OTA's output current at output voltage `x`.
  double g_out(double x) const;
};

// The input offset of both OTAs for which an OTA whose output sits where the
// follower gives 0 V delivers no current, at bias `iabc`. Both values equal.
std::array<double, 2> model_offsets(double iabc);

// The output of the filter's control-voltage summer and its node voltage.
struct Summed {
  double cv = 0.0;    // summer output (V)
  double node = 0.0;  // summing node voltage (V)
};

// The inputs of the filter's control-voltage summer (100 kΩ feedback).
struct Summer {
  double in1 = 0.0;        // through 100 kΩ (V)
  double in2 = 0.0;        // through 100 kΩ (V)
  double frequency = 0.0;  // FREQUENCY pot, 0..1 (clamped here): 15·f V through 150 kΩ + 50 kΩ·f·(1 - f)
  double modulation = 0.0;    // modulation voltage (V) ...
  double modulation_r = 0.0;  // ... through 150 kΩ + this resistance (Ω)

  // The summer's output after `iterations` passes from node voltage `node`,
  // each pass reading the node the converter holds at the new output. With
  // no passes the output is 0 and the node unchanged.
  Summed cv_equivalent_from(double node, std::size_t iterations) const;
};

// The filter's control cache in a voice.
struct Control {
  double node = 0.0;  // the summing node voltage, carried from update to update
  // The last summer output; NaN marks everything stale, so the next update
  // rebuilds the coefficients.
  double last = std::numeric_limits<double>::quiet_NaN();

  bool operator==(const Control&) const = default;
};

// The per-step voltages the filter's control side reads.
struct ControlInputs {
  double env2 = 0.0;    // ENV 2's output
  double ext = 0.0;     // what the selector's EXT position takes
  double lfo = 0.0;     // the LFO's output
  double cv = 0.0;      // control voltage into the filter ...
  double offset = 0.0;  // ... plus this offset, through one 100 kΩ input
  double cv2 = 0.0;     // the second 100 kΩ input
};

// What the filter's control side reads of the voice's circuit values and
// settings; it changes only with the panel, the numerics or the rate.
struct ControlSetup {
  double modulation_gain = 0.0;     // fraction of the source reaching the summer
  double modulation_r = 0.0;        // source resistance of that path beyond 150 kΩ (Ω)
  std::array<double, 3> input_r{};  // the mixer channels' output resistances (Ω)
  std::array<double, 2> offsets{};  // the OTA offsets (model_offsets at the voice's bias)
  double dt = 0.0;                  // the filter's sub-step (s)
  double input_gain = 1.0;          // the voice's drive on the filter's input currents
};

// The summer's inputs for `panel` and this step's voltages: the modulation
// source picked by the filter's selector (ENV 2, EXT or LFO) times the
// network's gain, cv + offset + the panel's initial-voltage trim, cv2 and the
// FREQUENCY pot. Inline: a voice group makes its voices' summers at every
// control step.
inline Summer summer_from(const panel::Panel& panel, const ControlSetup& setup, const ControlInputs& inputs) {
  double source = inputs.env2;
  switch (panel.vcf.source) {
    case panel::Source::Env: source = inputs.env2; break;
    case panel::Source::Ext: source = inputs.ext; break;
    case panel::Source::Lfo: source = inputs.lfo; break;
  }
  return {
      .in1 = inputs.cv + inputs.offset + panel.parts.vcf_init_v,
      .in2 = inputs.cv2,
      .frequency = panel.vcf.frequency,
      .modulation = source * setup.modulation_gain,
      .modulation_r = setup.modulation_r,
  };
}

// One control step of the filter: runs the summer from the cached node
// voltage `summer_iterations` times; when its output is unchanged nothing
// else happens; when it moved, only the bias part of `coeffs` is rewritten;
// when the cache is stale (NaN), `coeffs` is rebuilt from the panel, the
// setup and the numerics. Allocates nothing. Gives whether `coeffs` changed.
bool update_vcf(Control& control, Coeffs& coeffs, const panel::Panel& panel, const voice::Numerics& numerics,
                const ControlSetup& setup, const ControlInputs& inputs);

// update_vcf for a current cache (not NaN) with the summer's inputs given:
// `iterations` summer passes, then the bias part of `coeffs` for sub-step
// `dt` where the summer's output moved.
bool update_bias(Control& control, Coeffs& coeffs, const Summer& summer, std::size_t iterations, double dt);

// --- The filter solved step by step ---
//
// Three inputs (the mixer's channels) reach an inverting summing stage through
// series capacitors; its output, delayed by a fraction of a step, is the
// high-pass voltage. OTA 1 integrates it into capacitor voltage x0, buffered
// as the band-pass output; OTA 2 integrates that into x1, buffered as the
// low-pass output, which feeds back into the summing stage. The band-pass
// output drives the resonance node E through the RESONANCE pot and a diode
// path. Each step solves x0, x1 and E by Newton's method.

// The filter's three input voltages (the mixer's channels).
using Channels = std::array<double, 3>;

// How the filter's Newton solves went, counted over its steps.
struct NewtonCounts {
  std::uint64_t steps = 0;       // steps solved
  std::uint64_t iterations = 0;  // Newton iterations over all of them
  std::uint64_t at_limit = 0;    // steps that ended at the iteration limit unconverged

  bool operator==(const NewtonCounts&) const = default;
};

// One filter's state: a plain value, copied with its voice and its rest state.
struct Vcf {
  Channels vc{};                  // input capacitors' voltages
  Channels ic{};                  // input capacitors' currents
  double x0 = 0.0;                // OTA 1's capacitor (band-pass side)
  double x1 = 0.0;                // OTA 2's capacitor (low-pass side)
  double i1p = 0.0, i2p = 0.0;    // the OTAs' output currents at the previous step
  double i1pp = 0.0, i2pp = 0.0;  // ... and the step before
  double ep = 0.0, epp = 0.0;     // resonance node voltage at the previous step and the one before
  double ie = 0.0;                // the resonance coupling capacitor's current at the previous step
  double f1p = 0.0, f1pp = 0.0;   // low-pass follower output at the previous step and the one before
  double f0p = 0.0;               // band-pass follower output at the previous step
  double vap = 0.0;               // summing stage's undelayed output at the previous step
  double vb = 0.0;                // the delayed high-pass voltage of the previous step
  double out = 0.0;               // slew-limited output
  NewtonCounts counts;            // statistics only; never read by the solve

  // The all-zero state; also builds the shared segment tables.
  static Vcf make();

  // Advances one step of `c.dt` with inputs `in`; gives the output: the
  // band-pass target itself when BAND-PASS is on (the stored `out` follows it
  // at the slew limit), otherwise the slew-limited MODE blend. At least one
  // Newton iteration is made whatever `c.iterations` says.
  double tick(const Coeffs& c, const Channels& in);

  // Steps two filters at once, sharing the arithmetic of their Newton
  // iterations while both are unconverged. Each is solved with its own
  // equations, tolerance and limit, so the outputs agree with two `tick`
  // calls up to rounding; when either record asks for exact arithmetic it is
  // exactly two `tick` calls.
  static std::array<double, 2> tick_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb,
                                         const Channels& in_a, const Channels& in_b);

  // The step length changes by `ratio` = new dt / old dt: the second-order
  // histories are rescaled. Call before rebuilding the coefficients.
  void change_step(double ratio);

  // Runs batches of `steps` steps with fixed inputs until x0, x1, E and the
  // high-pass voltage change by less than 1e-10 over a batch, at most
  // `batches` batches; gives whether that was reached (at once for 0 steps).
  // A state that is no longer finite can never get still and ends the run.
  bool run_still(const Coeffs& c, const Channels& in, std::size_t steps, std::size_t batches);

  // Brings the filter to rest for fixed inputs `in`: the input couplings
  // charged, then running until still, with a jump to the solved rest point
  // when running alone does not get there. The output is then the
  // unlimited target of the rest state.
  void settle(const Coeffs& c, const Channels& in);

  // Solves the capacitor voltages and the resonance node at rest (no OTA
  // current) from the present state, and sets the state there. False, with
  // the state untouched, when the solve does not converge.
  bool rest_point(const Coeffs& c);
};

// Steps per batch when settling a filter of step `dt`: 1000 steps at
// 192 kHz, scaled with the rate, at least 1000 and at most
// SETTLE_BLOCK_MAX.
std::size_t settle_block(double dt);

// The most steps in a settling batch: those of a 192 kHz host at HI (a
// 3.072 MHz filter step). Above, batches stop growing with the rate, so that
// settling a voice never takes longer than there (a 768 kHz host at ULTRA
// would otherwise run eight times the steps).
inline constexpr std::size_t SETTLE_BLOCK_MAX = 16000;

// The filter inputs of a voice's last two oversampled samples, older first.
struct History {
  Channels p0{};
  Channels p1{};

  bool operator==(const History&) const = default;
};

// One oversampled step of `substeps` filter steps with new inputs `x`: the
// inputs move along the parabola through the two remembered samples and `x`,
// reaching `x` at the last sub-step, whose output is returned. With 0
// sub-steps the output is 0 (the history still moves).
double tick_substeps(Vcf& vcf, const Coeffs& c, std::size_t substeps, History& history, const Channels& x);

// The same for two voices with Vcf::tick_pair, both taking `substeps`.
std::array<double, 2> tick_substeps_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb,
                                         std::size_t substeps, History& ha, History& hb, const Channels& xa,
                                         const Channels& xb);

}  // namespace zl58::vcf
