// The cheap model of the voice's circuit that serves the LO quality. It keeps
// the full model's control side (panel, circuit values, envelopes, LFO,
// converter tables, amplifier bias) but runs everything at the host rate:
// controls about 3000 times a second, ideal ramp and pulse oscillators whose
// edges are band-limited with a precomputed band-limited step, a saturating
// state-variable filter between half-band stages, and a short closed-form
// amplifier.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "zl58/env.h"
#include "zl58/lfo.h"
#include "zl58/panel.h"
#include "zl58/resample.h"
#include "zl58/vca.h"
#include "zl58/vcf.h"
#include "zl58/vco.h"
#include "zl58/voice.h"

namespace zl58::light {

// --- The band-limited step ---

// Entries of the step table: -16..+16 host samples around the step in
// 1/256-sample steps.
inline constexpr std::size_t SINC_LEN = 8193;
// How far the step rings on either side (host samples).
inline constexpr double SINC_REACH = 16.0;

// Table entries per host sample.
inline constexpr double SINC_RESOLUTION = 256.0;
// A sample's edges lie at most this many periods apart in a window of ±16
// samples; the shortest period is 1/0.45 samples, so the bound is never
// reached and only keeps a degenerate period from looping.
inline constexpr int SINC_MAX_EDGES = 64;

using SincTable = std::span<const double, SINC_LEN>;

// The band-limited unit step shared by every voice of the process: entry i
// is the step at i/256 - 16 samples from the edge, rising from 0 to 1 (0.5 in
// the middle). A Kaiser-windowed sinc (β = 8) with its cutoff at 0.96 of the
// host's Nyquist frequency, integrated. Built on first use by any thread and
// read-only afterwards.
SincTable sinc_step();

// The band-limited unit step minus the ideal one at `tau` samples after an
// edge (negative before it); 0 beyond ±16 samples.
double sinc_at(SincTable table, double tau);

// The summed residual of a unit edge that repeats every `period` samples,
// the last one `x`·`period` samples ago (a negative `x` counts from one
// period later): every edge of the train within ±16 samples.
double around(SincTable table, double x, double period);

// --- The oscillators ---

// A reset input above this holds its oscillator (V).
inline constexpr double RESET_VOLTS = 3.3;

// A ramp and a pulse value: outputs, jumps at an edge, or corrections owed.
struct RampPulse {
  double ramp = 0.0;
  double pulse = 0.0;

  bool operator==(const RampPulse&) const = default;
};

// What the control step sets for one oscillator.
struct Shape {
  double inc = 0.0;     // phase increment per host sample (at most 0.45)
  double period = 0.0;  // 1 / inc, in host samples
  double duty = 0.5;    // the pulse's high fraction of the cycle
  double bottom = 0.0;  // ramp voltage at phase 0
  double span = 0.0;    // ramp top minus bottom
  double height = 0.0;  // pulse voltage while high
  // Whether the mixer hears each component (a NaN amount counts as heard);
  // a component nobody hears keeps its ideal, aliased value at no cost.
  bool ramp_heard = true;
  bool pulse_heard = true;

  // The pulse has edges worth band-limiting.
  bool pulse_active() const { return pulse_heard && height != 0.0 && duty > 0.0 && duty < 1.0; }
};

// Edges of the sync path that still ring: each edge's age in samples at the
// next output sample and its jumps. Edges beyond the capacity are dropped.
struct SyncPast {
  static constexpr std::size_t CAPACITY = 32;

  std::array<double, CAPACITY> times{};
  std::array<RampPulse, CAPACITY> jumps{};
  std::size_t len = 0;

  bool operator==(const SyncPast&) const = default;

  // Records an edge; dropped when CAPACITY are held.
  void push(double time, RampPulse jump);
  // One sample later: every age grows by 1, and edges 16 or more samples old
  // are removed (the last edge moves into the freed slot).
  void age();
  void clear() { len = 0; }
};

// VCO 1 as VCO 2's sync master sees it during one host sample.
struct Master {
  double phase = 0.0;            // at the start of the sample
  double period = 0.0;           // host samples
  std::optional<double> wrap;    // fraction of the sample at which it wraps (or is reset)
};

// One ideal oscillator: a phase in [0, 1), a ramp from bottom to bottom +
// span and a pulse that is high while the phase is below the duty.
struct Osc {
  RampPulse ideal_out;  // the ideal ramp and pulse at the current phase
  RampPulse carry;      // two-point corrections owed to the next sample
  double phase = 0.0;   // exactly 0 while a reset is held
  SyncPast past;        // sync-path edges (VCO 2 only)

  bool operator==(const Osc&) const = default;

  // The ideal ramp and pulse of `shape` at the current phase.
  RampPulse ideal(const Shape& shape) const {
    return {shape.bottom + shape.span * phase, phase < shape.duty ? shape.height : 0.0};
  }

  // Where in the coming sample the phase wraps (0..1), if it does.
  std::optional<double> wrap_within(double inc) const {
    if (phase + inc >= 1.0) return (1.0 - phase) / inc;
    return std::nullopt;
  }

  // One sample: the ideal waveform plus the band-limited residual of every
  // edge within ±16 samples of a free-running oscillator at the current
  // period; gives the output at the current phase and advances.
  RampPulse tick_sinc(const Shape& shape, SincTable table);

  // One sample of an oscillator hard-synced by `master`: edges recorded in
  // `past` ring on after they happen, coming ones (own wraps, pulse falls,
  // master resets) are looked ahead 16 samples.
  RampPulse tick_synced(const Shape& shape, const Master& master, SincTable table);

  // One sample with the two-point correction, used while a reset is held:
  // `reset` holds the phase at 0; `master` (when given and not negative) is
  // the fraction of the sample at which a sync reset arrives.
  RampPulse tick(const Shape& shape, bool reset, std::optional<double> master);

  // Two-point correction of an edge with jumps `jump` at fraction `d` of the
  // coming sample: part goes into `out`, the rest is owed to the next sample.
  void edge(RampPulse& out, double d, RampPulse jump);

  // A duty change from the control step: half the pulse's step owed to the
  // next two-point sample.
  void pwm_at_boundary(double duty, double height) {
    carry.pulse += ((phase < duty ? height : 0.0) - ideal_out.pulse) * 0.5;
  }

  // The start state: `phase`, no corrections, no past edges.
  void start(double phase, const Shape& shape);
};

// --- The filter and the amplifier ---

// The soft clip after the filter: v·(1 - 0.18·(v/15)²) within ±15 V, then a
// straight line reaching ±15 V at ±30 V and holding there. NaN stays NaN.
inline double soft_clip(double v) {
  constexpr double LIMIT = 15.0;
  const double y = v / LIMIT;
  const double a = std::abs(y);
  if (a < 1.0) return v * (1.0 - 0.18 * y * y);
  // std::min keeps a NaN first operand, so NaN stays NaN.
  return std::copysign(LIMIT, v) * (0.82 + 0.18 * std::min(a - 1.0, 1.0));
}

// A trapezoidal state-variable filter with resonance-dependent damping and a
// linearised saturation.
struct Filter {
  // States.
  double s1 = 0.0;  // band-pass integrator (twice its last output minus the previous state)
  double s2 = 0.0;  // low-pass integrator
  double fb = 0.0;  // resonance feedback
  // Coefficients set by the control step; these are the ones used before it.
  double g = 0.0;             // integrator gain
  double k0 = 0.025;          // base damping
  double q = 1.0;             // feedback smoothing
  double G0 = 1.0;            // the linear solve's normaliser 1/((k0 + g)·g + 1)
  double sharpen = 0.25;      // output sharpening
  double sat_gain = 1.0 / 24.0;
  double sat_limit = 3.6;     // outputs beyond which the saturation acts
  // The last two low-pass and band-pass outputs, the last high-pass output.
  std::array<double, 2> lp{};
  std::array<double, 2> bp{};
  double hp = 0.0;

  bool operator==(const Filter&) const = default;

  struct Outputs {
    double lp = 0.0;
    double bp = 0.0;
    double hp = 0.0;
  };

  // One step; gives the low-pass, band-pass and high-pass outputs one step
  // late (so the sharpening can look at both neighbours).
  Outputs tick(double x);

  // States and histories to zero; coefficients stay.
  void clear();
};

// The filter's rate and resonance network.
struct FilterLaw {
  double rate = 0.0;       // Hz: the oversampling factor times the host rate
  double resonance = 0.0;  // (1 - r)·100000 / W of the RESONANCE network
  double q = 0.0;          // feedback smoothing of that network

  bool operator==(const FilterLaw&) const = default;
};

// The amplifier: input coupling, the OTA (a clamped rational tanh), the
// slew-limited output stage and the output coupling, one host sample a step.
struct Amp {
  double input_cap = 0.0;       // input coupling capacitor (V)
  double input_current = 0.0;   // its current at the last sample (A)
  double output_cap = 0.0;      // output coupling capacitor (V)
  double output_current = 0.0;  // (A)
  double opamp = 0.0;           // the output stage (V)
  double input_step = 0.0;      // dt / 3e-7
  double output_step = 0.0;     // dt / 1.36e-5
  double output_norm = 0.0;     // 1 / (49200 + output_step)
  double slew = 0.0;            // largest move of the output stage per sample (V)

  bool operator==(const Amp&) const = default;

  // Zero states and the step constants for host step `dt`.
  static Amp make(double dt);

  // One sample of filter output `y` with the OTA `bias`, its input offset
  // voltage `offset` and `amp_in` added into the output stage; gives the
  // output voltage.
  double tick(double y, const vca::Bias& bias, double offset, double amp_in);

  // The rest state with no input signal: both couplings carry no current,
  // the output capacitor holds the output stage's voltage.
  void settle(const vca::Bias& bias, double offset, double amp_in);
};

// --- The oversampling chain ---

// The filter's oversampling factor at host rate `rate`: 1 from 176 kHz, 2
// from 88 kHz, else 4.
std::size_t filter_steps(double rate);

// The half-band stages around the filter: up and down by 2 with 11 taps, and
// by 2 more with 39 taps at factor 4.
struct Steps {
  resample::Halfband<39> down39;
  resample::Halfband<11> down11;
  std::size_t factor = 1;  // 1, 2 or 4
  resample::HalfbandUp<39> up39;
  resample::HalfbandUp<11> up11;

  static Steps make(std::size_t factor);
  void reset();

  // The chain's delay in host samples: 0, 4.5 or 20.75.
  double delay() const;

  // One host sample `x` through the chain, with `step` applied to every
  // sample at the filter's rate (in time order); gives one host sample.
  template <class Step>
  double run(double x, Step&& step);
};

template <class Step>
double Steps::run(double x, Step&& step) {
  if (factor == 2) {
    const auto [a, b] = up11.push(x);
    const double y1 = step(a);
    const double y2 = step(b);
    down11.push(y1);
    return down11.push(y2).value_or(0.0);
  }
  if (factor == 4) {
    double out = 0.0;
    const auto [a, b] = up39.push(x);
    for (const double v : {a, b}) {
      const auto [u1, u2] = up11.push(v);
      const double f1 = step(u1);
      const double f2 = step(u2);
      down11.push(f1);
      if (const auto h = down11.push(f2)) {
        if (const auto y = down39.push(*h)) out = *y;
      }
    }
    return out;
  }
  return step(x);
}

// --- The LO model of one voice ---

// ln of each CORE row's frequency, so that the converter interpolates
// exponentially between rows (built by the first Light::make).
const std::array<double, 57>& core_ln_frequency();

// One voice of the LO model, rendering one host-rate sample per call. A
// plain value: copying it copies its filter buffers (the step table stays
// shared), so the engine can clone prepared voices.
struct Light {
  // Each VCO's ramp: its voltage at phase 0 and its rise over a cycle.
  struct Range {
    double bottom = 0.0;
    double span = 0.0;
  };

  Steps steps;
  lfo::Lfo lfo;
  vca::Bias bias;  // the amplifier's bias for the current control voltage
  std::array<env::Env, 2> envs{};
  std::array<env::Resting, 2> resting{};  // skips the envelopes' steps at rest
  panel::Panel panel;
  voice::Derived derived;
  SincTable sinc = sinc_step();
  double sample_rate = 48000.0;  // Hz, after the fallback and the floor
  double dt = 1.0 / 48000.0;
  unsigned interval = 16;  // host samples between regular control steps
  unsigned countdown = 0;  // until the next regular control step
  unsigned since = 0;      // samples since the last control step
  std::array<double, 2> env_out{};
  double lfo_out = 0.0;  // the LFO's output at the last control step or start
  std::array<Osc, 2> oscs{};
  std::array<double, 2> inc{};     // phase increment per sample, at most 0.45
  std::array<double, 2> period{};  // 1 / inc
  std::array<double, 2> duties{0.5, 0.5};
  std::array<Range, 2> ramp_range{};
  Filter filter;
  FilterLaw law;
  std::array<double, 3> mix_gain{};   // VCO 1, VCO 2, EXT into the 100 kΩ summer
  std::array<double, 3> mix_cap{};    // coupling capacitor voltages
  std::array<double, 3> mix_coeff{};  // one-pole coefficients of the couplings
  double ext_last = 0.0;              // the EXT mixer input of the previous sample
  double drive = 1.0;                 // gain on the mix before the filter
  Amp amp;
  std::array<double, 2> fine{};  // each VCO's FINE pot (V)
  std::array<double, 2> pw_base{};  // each VCO's pulse-width pot and trim share (vco::pw_base)
  double mode = 0.0;  // MODE pot clamped to 0..1
  double v_on = 0.0;  // amplifier control voltage of the ON position
  // Change detection of the control step; NaN forces a recomputation.
  std::array<double, 2> last_cv{};  // each VCO summer's output
  // Each VCO's pulse-width level and summer pass of the last control step
  // and the inputs they came from, for the next step to reuse.
  struct Pass {
    double source = 0.0;  // the modulation source's voltage
    double level = 0.0;   // the pulse comparator's level
    vco::Summer summer;
    double from = 0.0;  // the node voltage before the pass
    double node = 0.0;  // and after it
    double cv = 0.0;    // the summer's output through the parts' trim
  };
  std::array<Pass, 2> passes{};
  std::array<double, 2> node{};     // each VCO summer's node voltage
  double vcf_node = 0.0;            // the filter converter's node voltage
  double last_vcf_cv = 0.0;         // the filter converter's summer output
  double last_vca_cv = 0.0;         // the amplifier's control voltage
  bool gate = false;                // the gate at the last control step

  // A started model of `panel` at host rate `sample_rate` (48 kHz when not
  // finite, at least 8 kHz). Allocates nothing but may take a while the
  // first time (the shared step table); call it off the audio thread.
  static Light make(const panel::Panel& panel, double sample_rate);

  // Takes a new panel; nothing happens when it equals the current one.
  // Otherwise the circuit values are derived afresh and a control step runs
  // at the next sample; the oscillator, filter, envelope and amplifier
  // states carry on.
  void set_panel(const panel::Panel& new_panel);

  // Puts the voice into its settled start state: the LFO at `lfo_voltage`,
  // moving up when `rising`; the oscillators at `phases` (each clamped to
  // 0..0.98) or, when absent, where each ramp is at 1.3 V; envelopes,
  // mixer couplings and amplifier settled against `inputs`, so a start from
  // rest is silent until a gate or a change arrives.
  void start_at(bool rising, std::optional<std::array<double, 2>> phases, const voice::Inputs& inputs,
                double lfo_voltage);
  // start_at rising, default phases, default inputs, LFO at 0 V.
  void start();

  // One host-rate output sample (volts; the engine divides by 10):
  // amplified(filter_sample(mixed(inputs)), inputs).
  double process(const voice::Inputs& inputs);
  // What comes before the filter in a sample: the LFO, the control step when
  // due, the oscillators and the mixer; gives the mixer's output.
  double mixed(const voice::Inputs& inputs);
  // The first part of mixed: the LFO and, when due, the control step.
  void controls(const voice::Inputs& inputs);
  // controls after the LFO's step.
  void control_when_due(const voice::Inputs& inputs) {
    if (count(inputs)) control_due(inputs);
  }
  // Counts a sample of control_when_due: whether its control step runs (at
  // the regular interval or at a gate change).
  bool count(const voice::Inputs& inputs) {
    ++since;
    const bool due = countdown == 0 || inputs.gate != gate;
    if (due) countdown = interval;
    --countdown;
    return due;
  }
  // The control step of control_when_due: control_start, both envelopes
  // over the step it gives with the sample's gate, control_finish.
  void control_due(const voice::Inputs& inputs);
  // What comes before the envelopes' step: at a gate change the envelopes'
  // step up to the previous sample with the old gate; gives the length of
  // the step to come (s).
  double control_start(const voice::Inputs& inputs);
  // What comes after it, with env_out the envelopes' outputs.
  void control_finish(const voice::Inputs& inputs) {
    control_finish_but_filter(inputs);
    filter_converter(filter_summer(inputs));
  }
  // control_finish without the filter's converter, which may follow it (a
  // voice group runs its voices' side by side).
  void control_finish_but_filter(const voice::Inputs& inputs);
  // control_finish_but_filter around its oscillators' converters, which a
  // voice group also runs side by side (zl58/light_control_lanes.h): the
  // LFO's output for the step, then each VCO's vco_summer, vco_pass where
  // it says so and vco_took, then this for the amplifier and the count.
  void control_finish_begin() { lfo_out = lfo.out(); }
  void control_finish_end(const voice::Inputs& inputs) {
    amplifier_control(inputs);
    since = 0;
    gate = inputs.gate;
  }
  // Whether oscillator `i`'s reset input holds it.
  static bool held(const voice::Inputs& inputs, std::size_t i) { return inputs.reset[i] > RESET_VOLTS; }
  // Whether both oscillators run free in a sample of `inputs` (no reset
  // held, no sync): each an Osc::tick_sinc of its shape.
  bool free_running(const voice::Inputs& inputs) const { return free_running(panel.sync, inputs); }
  // The same for a panel whose SYNC is `sync`.
  static bool free_running(bool sync, const voice::Inputs& inputs) { return !sync && !held(inputs, 0) && !held(inputs, 1); }
  // What comes after it: the amplifier with the filter's output `filtered`.
  double amplified(double filtered, const voice::Inputs& inputs) {
    return amp.tick(filtered, bias, derived.vca_offset, inputs.amp_in);
  }
  // Whether the last mixed() ran a control step (the filter's coefficients,
  // MODE and BAND-PASS may have changed).
  bool controlled() const { return since == 0; }

  // The model's delay in host samples: 2, 6 or 22 at filter factor 1, 2, 4.
  double latency() const;

  void set_drive(double gain) { drive = gain; }

  // --- Steps of process and start_at ---

  // The control step over `step` seconds: envelopes, then converters.
  void control(const voice::Inputs& inputs, double step);
  // What the control step computes from the envelopes' outputs: VCO
  // frequencies, ramps and duties, filter coefficients and amplifier bias
  // (each recomputed only when its control voltage changed).
  void converters(const voice::Inputs& inputs);
  // The VCOs' and the amplifier's parts of converters.
  void converters_but_filter(const voice::Inputs& inputs);
  // VCO `i`'s part of it in steps: its pulse-width level and `summer` for
  // `inputs`, and whether the summer's pass must run (its inputs moved or
  // a panel change came) ...
  bool vco_summer(std::size_t i, const voice::Inputs& inputs, vco::Summer& summer);
  // ... the pass that ran: its output through the parts' trims `cv` and
  // the node it leaves ...
  void vco_pass(std::size_t i, const vco::Summer& summer, double cv, double node_after);
  // ... and the converter where the pass's output moved, then the duty;
  // vco_took is that step with its values computed elsewhere: where
  // `changed`, the frequency's increment and period and the ramp, then the
  // duty.
  void vco_converter(std::size_t i);
  void vco_took(std::size_t i, bool changed, double increment, double cycle, Range range, double duty);
  // The amplifier's part.
  void amplifier_control(const voice::Inputs& inputs);
  // The filter's part: its control-voltage summer for `inputs` ...
  vcf::Summer filter_summer(const voice::Inputs& inputs) const;
  // ... and its pass and, where the summer's output moved, the converter
  // and the filter's coefficients.
  void filter_converter(const vcf::Summer& summer);
  // Both envelopes over `step` seconds with `gate_on` (a step that would
  // change nothing is skipped).
  void envelopes(double step, bool gate_on);
  // The modulation voltage a selector at `selector` gives VCO `i` (0, 1) or
  // the filter (`i` = 2).
  double source(panel::Source selector, const voice::Inputs& inputs, std::size_t i) const;
  // The mixer couplings, the FINE voltages, the pulse widths' pot shares
  // and the resonance network of the current panel.
  void networks();
  // A new duty for VCO `i`.
  void set_duty(std::size_t i, double duty);
  // What VCO `i`'s oscillator reads of the control step (inline: a voice
  // group reads it at every control step).
  Shape shape(std::size_t i) const {
    const voice::MixPot& pot = derived.mix[i];
    return {
        .inc = inc[i],
        .period = period[i],
        .duty = duties[i],
        .bottom = ramp_range[i].bottom,
        .span = ramp_range[i].span,
        .height = derived.pulse_amplitude[i],
        .ramp_heard = !(pot.left == 0.0),
        .pulse_heard = !(pot.right == 0.0),
    };
  }
  // Both oscillators one sample on: ramp 1, pulse 1, ramp 2, pulse 2 (V).
  std::array<double, 4> oscillators(const voice::Inputs& inputs);
  // The two VCO mixer signals from the oscillator outputs.
  std::array<double, 2> wipers(const std::array<double, 4>& outputs) const;
  // The mixer: the three coupling networks into the inverting summer, times
  // `drive`; the EXT input arrives one sample late.
  double mix(double w1, double w2, const voice::Inputs& inputs);
  // The filter for one host sample, at the filter's rate between the
  // half-band stages.
  double filter_sample(double x);
  // One filter step at the filter's rate, soft-clipped and mixed by MODE
  // (or the band-pass when BAND-PASS is on).
  double filter_step(double x);
};

// --- Inline: a voice group's control steps call them for each VCO ---

namespace detail {
// Whether `a` and `b` hold the same bits (NaN and signed zeros as well).
template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace detail

[[gnu::always_inline]] inline double Light::source(panel::Source selector, const voice::Inputs& inputs,
                                                   std::size_t i) const {
  switch (selector) {
    case panel::Source::Env: return env_out[i == 0 ? 0 : 1];  // VCO 1 takes ENV 1, the rest ENV 2
    case panel::Source::Ext: return inputs.ext_cv[i];
    case panel::Source::Lfo: return lfo_out;
  }
  return 0.0;
}

[[gnu::always_inline]] inline void Light::set_duty(std::size_t i, double duty) {
  if (duty == duties[i]) return;
  oscs[i].pwm_at_boundary(duty, derived.pulse_amplitude[i]);
  duties[i] = duty;
}

inline bool Light::vco_summer(std::size_t i, const voice::Inputs& inputs, vco::Summer& summer) {
  const panel::Vco& vco = i == 0 ? panel.vco1 : panel.vco2;
  const voice::VcoMod& mod = derived.vco_mod[i];
  Pass& pass = passes[i];
  // The level and the summer's pass stay while their inputs keep their
  // bits; a panel change (a NaN in last_cv) takes them afresh.
  const bool kept = !std::isnan(last_cv[i]);
  const double s = source(vco.source, inputs, i);
  if (!kept || !detail::same_bits(s, pass.source)) {
    pass.source = s;
    pass.level = vco::pw_level_from(pw_base[i], s, mod.pw_ratio, mod.pw_r, panel.parts);
  }
  summer = {
      .in1 = fine[i] + inputs.cv_offset[i] + inputs.key_cv,
      .in2 = inputs.pitch_cv,
      .knob = vco.frequency,
      .modulation = mod.fm_ratio * s,
      .modulation_r = mod.fm_r,
  };
  return !kept || !detail::same_bits(node[i], pass.from) || !detail::same_bits(summer, pass.summer);
}

inline void Light::vco_pass(std::size_t i, const vco::Summer& summer, double cv, double node_after) {
  Pass& pass = passes[i];
  pass.summer = summer;
  pass.from = node[i];
  pass.cv = cv;
  pass.node = node_after;
}

inline void Light::vco_took(std::size_t i, bool changed, double increment, double cycle, Range range,
                            double duty) {
  node[i] = passes[i].node;
  if (changed) {
    last_cv[i] = passes[i].cv;
    inc[i] = increment;
    period[i] = cycle;
    ramp_range[i] = range;
  }
  set_duty(i, duty);
}

}  // namespace zl58::light
