// The LO model of one voice: construction, panel changes, starting, the
// control step and the per-sample rendering.
#include "zl58/light.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/index.h"
#include "zl58/lookup.h"
#include "zl58/tables_vco.h"
#include "zl58/vca.h"
#include "zl58/vcf.h"
#include "zl58/vco.h"
#include "zl58/vco_ramp.h"

namespace zl58::light {
namespace {

// Stored as a remembered control voltage, NaN means "unknown": it compares unequal to everything,
// so the next converter pass computes its results afresh.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Stands in for a NaN or infinite sample rate. Finite rates, zero and negative ones included, are
// raised to LOWEST_RATE instead, so 1 / rate stays finite and positive.
constexpr double FALLBACK_RATE = 48000.0;
constexpr double LOWEST_RATE = 8000.0;
constexpr double CONTROL_RATE = 3000.0;  // regular control steps per second, about

constexpr double START_RAMP = 1.3034503562535684;  // where a start puts each ramp (V)
constexpr double LATEST_START_PHASE = 0.98;
using voice::PW_TRIM;

// The mixer: 220 kΩ after each wiper, 150 nF coupling, a 100 kΩ summer.
constexpr double MIX_R = 220000.0;
constexpr double MIX_CAP = 1.5e-7;
constexpr double SUMMER_R = 100000.0;

// The pulse's duty for a comparator level at `x` of the ramp's rise: the
// comparator bends it a little towards the middle.
double duty_of(double x) {
  const double y = std::clamp(x, 0.0, 1.0);
  // The ends 0 and 1 stay put and the largest shift is at the middle: 0.5 gives 0.5 - 0.1 * 0.25 =
  // 0.475.
  return y - 0.1 * y * (1.0 - y);
}

}  // namespace

const std::array<double, 57>& core_ln_frequency() {
  // Built on the first call and only read afterwards. Interpolating logarithms makes the frequency
  // move by ratios: halfway between 100 and 400 Hz lies 200, not 250.
  static const std::array<double, 57> table = [] {
    std::array<double, 57> ln{};
    for (std::size_t j = 0; j < ln.size(); ++j) ln[j] = std::log(tables_vco::CORE[j][0]);
    return ln;
  }();
  return table;
}

Light Light::make(const panel::Panel& panel, double sample_rate) {
  Light l;
  const double rate = std::isfinite(sample_rate) ? std::max(sample_rate, LOWEST_RATE) : FALLBACK_RATE;
  l.sample_rate = rate;
  l.dt = 1.0 / rate;
  // 48000 Hz gives 48000 / 3000 = 16 samples, 44100 Hz gives 15. The upper bound makes the cast to
  // unsigned fit, and the interval is at least 1.
  const std::size_t steps_between =
      base::saturating_index(std::round(rate / CONTROL_RATE), std::numeric_limits<std::uint32_t>::max());
  l.interval = static_cast<unsigned>(std::max<std::size_t>(steps_between, 1));
  l.steps = Steps::make(filter_steps(rate));

  l.derived = voice::derive_from(panel);
  l.panel = panel;
  l.last_cv = {NaN, NaN};
  l.last_vcf_cv = NaN;
  l.last_vca_cv = NaN;

  l.v_on = vca::v_on_with(panel.parts.r178);
  l.bias = vca::bias_at(l.v_on, l.dt);
  l.amp = Amp::make(l.dt);

  // Must be set before networks(), which divides by it for law.q. start() comes last because its
  // control step reads what networks() and v_on provide.
  l.law.rate = static_cast<double>(l.steps.factor) * rate;
  core_ln_frequency();  // built here rather than on the audio path
  l.networks();
  l.start();
  return l;
}

void Light::networks() {
  for (std::size_t m = 0; m < 3; ++m) {
    const double r = derived.mix_r[m] + MIX_R;
    // Each input feeds the inverting summer through its wiper's resistance and the 220 kΩ: with 0
    // Ω at the wiper the gain is -100000 / 220000, about -0.45.
    mix_gain[m] = -SUMMER_R / r;
    // The exact share of the remaining difference that a coupling capacitor takes up in one
    // sample. With 220 kΩ the time constant is 33 ms, so at 48 kHz the share is about 0.00063.
    mix_coeff[m] = 1.0 - std::exp(-1.0 / (sample_rate * MIX_CAP * r));
  }
  fine = {panel::fine_volts(panel.vco1.fine), panel::fine_volts(panel.vco2.fine)};
  pw_base = {vco::pw_base(panel.vco1.pulse_width, PW_TRIM, panel.parts),
             vco::pw_base(panel.vco2.pulse_width, PW_TRIM, panel.parts)};
  mode = std::clamp(panel.vcf.mode, 0.0, 1.0);
  const double r = std::clamp(panel.vcf.resonance, 0.0, 1.0);
  const double w = r * 50000.0 * (1.0 - r) + 33000.0;
  // Works as damping, so it falls as the knob rises: about 3.03 at 0, 1.10 at 0.5 and 0 at 1.
  law.resonance = (1.0 - r) * 100000.0 / w;
  law.q = 1.0 / (1.0 + 1.0 / (2.0 * law.rate * 3.3e-7 * w));
}

// Takes over a new panel while the voice runs on: phases, envelopes, capacitors and filter state
// are kept. An equal panel returns early and leaves the remembered voltages valid.
void Light::set_panel(const panel::Panel& new_panel) {
  if (new_panel == panel) return;
  // Compared before the old panel is overwritten.
  const bool same_r178 = new_panel.parts.r178 == panel.parts.r178;
  panel = new_panel;
  derived = voice::derive_from(panel);
  networks();
  countdown = 0;
  // Forgotten even if the voltages stay the same, since the results depend on the panel too: the
  // filter's coefficients also use law.resonance and law.q, and the amplifier's control uses r178.
  last_cv = {NaN, NaN};
  last_vcf_cv = NaN;
  last_vca_cv = NaN;
  // The ON voltage takes a few hundred table reads; it only depends on r178.
  if (!same_r178) v_on = vca::v_on_with(panel.parts.r178);
}

void Light::start_at(bool rising, std::optional<std::array<double, 2>> phases, const voice::Inputs& inputs,
                     double lfo_voltage) {
  // The order below matters: the LFO's output and the settled envelopes feed the control step, and
  // that step sets the ramp ranges, increments and bias that the oscillators and the amplifier
  // start from.
  lfo = lfo::Lfo{.v = lfo_voltage, .pull_left = 0.0, .rising = rising, .triggered = false};
  lfo_out = lfo.out();

  env_out[0] = envs[0].settle(derived.env1);
  env_out[1] = envs[1].settle(derived.env2);

  last_cv = {NaN, NaN};
  last_vcf_cv = NaN;
  last_vca_cv = NaN;

  oscs = {};
  // A step of no length: it brings the converters up to date without moving time on.
  control(inputs, 0.0);

  for (std::size_t i = 0; i < 2; ++i) {
    const Range& range = ramp_range[i];
    // Given phases are only clamped. Otherwise the phase is where the ramp passes START_RAMP: with
    // a bottom of 0.3 V and a span of 4 V, about 0.25.
    const double phase = phases ? std::clamp((*phases)[i], 0.0, LATEST_START_PHASE)
                                : std::clamp((START_RAMP - range.bottom) / range.span, 0.0, LATEST_START_PHASE);
    oscs[i].start(phase, shape(i));
  }

  // The couplings start charged to the present signals, so the mixer starts
  // silent.
  for (std::size_t i = 0; i < 2; ++i) {
    // With the capacitor at the wiper's voltage, the difference that mix() passes on is zero.
    mix_cap[i] = oscs[i].ideal_out.ramp * derived.mix[i].left + oscs[i].ideal_out.pulse * derived.mix[i].right;
  }
  // Primes the one-sample delay of the external input as well, so the first mix() reads the same
  // voltage as its capacitor holds.
  ext_last = derived.mix[2].left * inputs.external + derived.mix[2].right * inputs.noise;
  mix_cap[2] = ext_last;

  filter.clear();
  steps.reset();

  amp = Amp::make(dt);
  amp.settle(bias, derived.vca_offset, inputs.amp_in);

  countdown = 0;
  since = 0;
  // Remembered so that a first sample with the same gate does not count as a gate change.
  gate = inputs.gate;
}

void Light::start() { start_at(true, std::nullopt, voice::Inputs{}, 0.0); }

// In samples. The last term is one step at the filter's rate: a factor of 2 makes it half a
// sample.
double Light::latency() const { return steps.delay() + 1.0 + 1.0 / static_cast<double>(steps.factor); }

// ---------------------------------------------------------------------------
// The control step

void Light::envelopes(double step, bool gate_on) {
  env_out[0] = resting[0].step(envs[0], derived.env1, gate_on, step);
  env_out[1] = resting[1].step(envs[1], derived.env2, gate_on, step);
}

void Light::control(const voice::Inputs& inputs, double step) {
  envelopes(step, inputs.gate);
  converters(inputs);
}

void Light::converters(const voice::Inputs& inputs) {
  converters_but_filter(inputs);
  filter_converter(filter_summer(inputs));
}

void Light::converters_but_filter(const voice::Inputs& inputs) {
  for (std::size_t i = 0; i < 2; ++i) {
    vco::Summer summer;
    // The node from the last control step is the starting value for this solve. vco_converter runs
    // in either case, on what passes[i] then holds.
    if (vco_summer(i, inputs, summer)) {
      double x = node[i];
      const double cv = panel.parts.vco_cv(summer.cv_equivalent_from(x, 1));
      vco_pass(i, summer, cv, x);
    }
    vco_converter(i);
  }
  amplifier_control(inputs);
}

void Light::vco_converter(std::size_t i) {
  node[i] = passes[i].node;
  const double u = passes[i].cv;
  if (u != last_cv[i]) {  // a NaN always differs
    last_cv[i] = u;
    // Rows lie a quarter of a volt apart from -3 V: 1.1 V gives 16.4, so row 16 and fraction 0.4.
    // The limit just below 56 keeps row + 1 within the 57 rows.
    const lookup::Position at = lookup::position((u + 3.0) * 4.0, 55.999999999, 55);
    const auto& lo = tables_vco::CORE[at.row];
    const auto& hi = tables_vco::CORE[at.row + 1];
    const auto& ln_f = core_ln_frequency();
    const double frequency = std::exp(lookup::lerp(ln_f[at.row], ln_f[at.row + 1], at.fraction));
    // The cap of 0.45 cycles a sample, 21600 Hz at 48 kHz, also keeps the period above 2.2
    // samples.
    inc[i] = std::min(frequency / sample_rate, 0.45);
    period[i] = 1.0 / inc[i];
    const double threshold = lookup::lerp(lo[1], hi[1], at.fraction);
    const double restart = lookup::lerp(lo[2], hi[2], at.fraction);
    const double bottom = vco::ramp::saw_at(restart);
    ramp_range[i] = {bottom, vco::ramp::saw_at(threshold) - bottom};
  }
  const Range& range = ramp_range[i];
  // Done even when the pitch voltage is unchanged, because the pulse width's level can move by
  // itself. It needs the ramp range set above.
  set_duty(i, duty_of((passes[i].level - range.bottom) / range.span));
}

void Light::amplifier_control(const voice::Inputs& inputs) {
  // The amplifier's control: ENV 1 through r178, a given level, or the ON
  // position as it is.
  const bool held_on = panel.vca_on && !inputs.vca_level;
  // vca_level counts only while vca_on is set; without a given level v_on is used. v_on is already
  // a control voltage and skips the solve through r178 below.
  const double cv = !panel.vca_on ? env_out[0] : inputs.vca_level.value_or(v_on);
  if (cv != last_vca_cv) {
    last_vca_cv = cv;
    // Through ENV 1's memo: its next step solves the same input for the
    // load on its output, and finds it there.
    const double v = held_on ? cv : envs[0].vca_memo.control_v(cv, panel.parts.r178);
    bias = vca::bias_at(v, 1.0 / sample_rate);
  }
}

// Reads env_out and lfo_out, so both must be up to date before the call.
vcf::Summer Light::filter_summer(const voice::Inputs& inputs) const {
  const vcf::ControlSetup setup{.modulation_gain = derived.vcf_mod.gain, .modulation_r = derived.vcf_mod.r};
  const vcf::ControlInputs cv_in{
      .env2 = env_out[1],
      .ext = inputs.ext_cv[2],
      .lfo = lfo_out,
      .cv = inputs.vcf_cv,
      .offset = inputs.vcf_offset,
      .cv2 = inputs.vcf_cv2,
  };
  return vcf::summer_from(panel, setup, cv_in);
}

void Light::filter_converter(const vcf::Summer& summer) {
  const vcf::Summed summed = summer.cv_equivalent_from(vcf_node, 1);
  vcf_node = summed.node;
  const double u = summed.cv;
  if (u != last_vcf_cv) {
    last_vcf_cv = u;
    // The table gives the logarithm of the current; the floor keeps the current above zero where
    // it is used as a divisor or factor.
    const double iabc = std::max(std::exp(vcf::converter_node(u, vcf::VCONV_LN_CURRENT)), 1e-12);
    const vcf::OtaRow row = vcf::ota_params(iabc);
    const double k = vcf::k_in(iabc, row[0]);
    const double vt2 = 2.0 * row[1] * vcf::VT;
    // The integrators' frequency in units of the filter's rate, prewarped
    // by a rational tan (N stays below 1.4, where it is accurate).
    const double n = std::min(iabc * row[0] * k / (3.062e-10 * vt2) * 0.944 / (2.0 * law.rate), 1.4);
    // Close to tan(n): n = 1 gives 14 / 9 = 1.556 against 1.557.
    double g = (15.0 - n * n) * n / (15.0 - 6.0 * n * n);
    // Lowers g by at most 3 %, reached once g is 0.5 or more and law.resonance 3 or more.
    g = g * (1.0 - 0.03 * std::min(2.0 * g, 1.0) * std::min(law.resonance / 3.0, 1.0));
    // The added 0.025 leaves some damping at full resonance, where law.resonance is 0.
    const double k0 = (law.resonance + 0.025) * law.q;
    const double scale = vt2 / k;
    filter.g = g;
    filter.k0 = k0;
    filter.q = law.q;
    // Solves the filter's feedback within one step instead of delaying it, so it must be
    // recomputed whenever g or k0 changes.
    filter.G0 = 1.0 / ((k0 + g) * g + 1.0);
    filter.sharpen = std::max(-0.05 * g * k0 + 0.25 - (0.14 * std::min(k0 / 1.5, 1.0) + 0.25) * g * g, 0.0);
    filter.sat_gain = 1.0 / scale;
    filter.sat_limit = 0.15 * scale;
  }
}

// ---------------------------------------------------------------------------
// Rendering

std::array<double, 4> Light::oscillators(const voice::Inputs& inputs) {
  const Shape s1 = shape(0);
  const Shape s2 = shape(1);
  const bool reset1 = held(inputs, 0);
  const bool reset2 = held(inputs, 1);

  // Takes oscillator 1's phase before its tick moves it; the synced tick of oscillator 2 needs the
  // phase at the start of the sample.
  Master master{.phase = oscs[0].phase, .period = period[0], .wrap = std::nullopt};
  RampPulse out1;
  if (reset1) {
    out1 = oscs[0].tick(s1, true, std::nullopt);
    // A held reset counts as a wrap at the very start of the sample, so with sync on it restarts
    // oscillator 2 too.
    master.wrap = 0.0;
  } else {
    // Asked before the tick, which advances the phase.
    master.wrap = oscs[0].wrap_within(s1.inc);
    out1 = oscs[0].tick_sinc(s1, sinc);
  }

  RampPulse out2;
  // Without sync oscillator 2 runs freely. tick_synced is used only while neither oscillator is
  // held; a reset on either one under sync, or on oscillator 2 alone, takes the plain tick.
  if (!panel.sync && !reset2) {
    out2 = oscs[1].tick_sinc(s2, sinc);
  } else if (panel.sync && !reset1 && !reset2) {
    out2 = oscs[1].tick_synced(s2, master, sinc);
  } else {
    out2 = oscs[1].tick(s2, reset2, panel.sync ? master.wrap : std::nullopt);
  }
  return {out1.ramp, out1.pulse, out2.ramp, out2.pulse};
}

std::array<double, 2> Light::wipers(const std::array<double, 4>& o) const {
  return {o[0] * derived.mix[0].left + o[1] * derived.mix[0].right,
          o[2] * derived.mix[1].left + o[3] * derived.mix[1].right};
}

double Light::mix(double w1, double w2, const voice::Inputs& inputs) {
  const double e = derived.mix[2].left * inputs.external + derived.mix[2].right * inputs.noise;
  // Uses the external input of the previous sample; the new value is stored only afterwards.
  const std::array<double, 3> v{w1, w2, ext_last};
  ext_last = e;
  double sum = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    // The output takes the difference from before the capacitor moves, so a sudden step passes in
    // full and then decays.
    const double delta = v[k] - mix_cap[k];
    mix_cap[k] += mix_coeff[k] * delta;
    sum += mix_gain[k] * delta;
  }
  return sum * drive;
}

double Light::process(const voice::Inputs& inputs) { return amplified(filter_sample(mixed(inputs)), inputs); }

double Light::mixed(const voice::Inputs& inputs) {
  // Runs first, so that the oscillators, and later the filter and amplifier, use this sample's
  // control values.
  controls(inputs);
  const std::array<double, 4> o = oscillators(inputs);
  const auto [w1, w2] = wipers(o);
  return mix(w1, w2, inputs);
}

void Light::controls(const voice::Inputs& inputs) {
  // Only the control step reads the LFO's output: it is shaped there.
  lfo.advance(derived.lfo, inputs.lfo_trigger, dt);
  control_when_due(inputs);
}

void Light::control_due(const voice::Inputs& inputs) {
  envelopes(control_start(inputs), inputs.gate);
  control_finish(inputs);
}

// Returns the time the envelopes still have to run with the present gate. If the gate changed
// after 5 samples, 4 run here with the old gate and 1 is returned; after 1 sample nothing is left
// for the old gate.
double Light::control_start(const voice::Inputs& inputs) {
  double step = dt * since;
  if (inputs.gate != gate) {
    // The envelopes first run up to the previous sample with the old gate.
    if (since > 1) envelopes(dt * (since - 1), gate);
    step = dt;
  }
  return step;
}

void Light::control_finish_but_filter(const voice::Inputs& inputs) {
  lfo_out = lfo.out();
  converters_but_filter(inputs);
  // Reset only after control_start has used the old count and gate; clearing them earlier would
  // lose envelope time or a gate change.
  since = 0;
  gate = inputs.gate;
}

}  // namespace zl58::light
