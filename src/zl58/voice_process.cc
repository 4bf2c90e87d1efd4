// The full voice's work for one output sample: its control circuitry once,
// then oscillators, mixer, filter and amplifier at the oversampled rate, and
// the decimation back to the host rate with the quality crossfade.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include "base/bits.h"
#include "zl58/env_lanes.h"
#include "zl58/lanes.h"
#include "zl58/vcf_control_lanes.h"
#include "zl58/vcf_lanes.h"
#include "zl58/vco_drive_lanes.h"
#include "zl58/vco_lanes.h"
#include "zl58/voice.h"

namespace zl58::voice {
namespace {

constexpr double RESET_THRESHOLD = 3.3;  // volts on a reset input that make a sync request

// The modulation voltage a selector picks.
double source_of(panel::Source source, double env, double ext, double lfo) {
  switch (source) {
    case panel::Source::Env: return env;
    case panel::Source::Ext: return ext;
    case panel::Source::Lfo: return lfo;
  }
  return env;
}

using base::bits;

// Equal keys, without a library call.
template <std::size_t N>
bool same_key(const std::array<std::uint64_t, N>& a, const std::array<std::uint64_t, N>& b) {
  std::uint64_t d = 0;
  for (std::size_t k = 0; k < N; ++k) d |= a[k] ^ b[k];
  return d == 0;
}

}  // namespace

// Inlined into update_drives_with, its one caller: most control steps end
// at the memo.
template <class Miss>
[[gnu::always_inline]] inline void Voice::update_drive(std::size_t i, const vco::Summer& summer, Miss& miss) {
  // The summer and the converter are pure functions of these and of
  // drive_fixed (the core is fixed when the voice is built): a step with
  // the same values, bit for bit, keeps the drive it has.
  const DriveMemo::Key key = {
      bits(summer.modulation),
      bits(summer_nodes_[i]),
      bits(summer.in1),
      bits(summer.in2),
  };
  DriveMemo& memo = drive_memo_[i];
  // A modulated drive misses at its first word: no need to read the rest.
  if (memo.key[0] == key[0] && memo.valid && same_key(memo.key, key)) return;
  // Nothing else of the control step reads the drive or the node: the memo
  // holds for them before they are solved.
  memo = {key, true};
  drive_changed_[i] = true;
  miss(i, summer);
}

std::array<std::uint64_t, 5> Voice::drive_fixed(std::size_t i) const {
  const panel::Parts& parts = panel_.parts;
  return {
      bits(i == 0 ? panel_.vco1.frequency : panel_.vco2.frequency),
      bits(derived_.vco_mod[i].fm_r),
      numerics_.summer_iterations,
      bits(parts.vco_volts_oct),
      bits(parts.vco_init_freq),
  };
}

void Voice::drive_fixed_changed(const std::array<std::array<std::uint64_t, 5>, 2>& was) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (!same_key(drive_fixed(i), was[i])) drive_memo_[i].valid = false;
  }
}

void Voice::solve_drive(std::size_t i, const vco::Summer& summer) {
  const double cv =
      panel_.parts.vco_cv(summer.cv_equivalent_from(summer_nodes_[i], numerics_.summer_iterations));
  drives_[i].drive = core_.drive(cv);
}

// The control step's small parts below are inlined into Group::process_at's
// loops, too large for the compiler to take them in.
template <class Miss>
[[gnu::always_inline]] inline void Voice::update_drives_with(const Inputs& in, Miss&& miss) {
  for (std::size_t i = 0; i < 2; ++i) {
    const panel::Vco& knobs = i == 0 ? panel_.vco1 : panel_.vco2;
    const VcoMod& mod = derived_.vco_mod[i];
    // VCO 1 takes ENV 1, VCO 2 takes ENV 2.
    const double s = source_of(knobs.source, i == 0 ? env1_out_ : env2_out_, in.ext_cv[i], lfo_out_);
    const vco::Summer summer{
        .in1 = in.key_cv + in.cv_offset[i] + derived_.fine_volts[i],
        .in2 = in.pitch_cv,
        .knob = knobs.frequency,
        .modulation = mod.fm_ratio * s,
        .modulation_r = mod.fm_r,
    };
    update_drive(i, summer, miss);
    drives_[i].pw_level = vco::pw_level_from(derived_.pw_base[i], s, mod.pw_ratio, mod.pw_r, panel_.parts);
  }
}

void Voice::update_drives(const Inputs& in) {
  update_drives_with(in, [this](std::size_t i, const vco::Summer& summer) { solve_drive(i, summer); });
}

std::array<VcoDrive, 2> Voice::vco_drives(const Inputs& in) {
  update_drives(in);
  return drives_;
}

void Voice::update_vca(const Inputs& in) { control_vca(in); }

[[gnu::always_inline]] inline void Voice::control_vca(const Inputs& in, vca::Lanes* lanes, std::size_t k) {
  double control = 0.0;
  if (!panel_.vca_on || in.vca_level) {
    const double v = panel_.vca_on ? *in.vca_level : env1_out_;
    if (v == vca_control_) return;
    vca_control_ = v;
    control = env1_.vca_memo.control_v(v, panel_.parts.r178);
  } else {
    constexpr double ON = std::numeric_limits<double>::infinity();
    if (vca_control_ == ON) return;
    vca_control_ = ON;
    control = vca::v_on_with(panel_.parts.r178);
  }
  if (lanes != nullptr) {
    // A group's amplifier lanes solve its members' biases side by side.
    lanes->control(k, control, numerics_.exact);
    return;
  }
  bias_ = vca::bias_at(control, dt_);
  bias_.exact = numerics_.exact;
  amplifier_changed_ = true;
}

void Voice::update_vcf(const Inputs& in) {
  const vcf::ControlSetup setup{
      .modulation_gain = derived_.vcf_mod.gain,
      .modulation_r = derived_.vcf_mod.r,
      .input_r = derived_.mix_r,
      .offsets = filter_offsets(),
      .dt = sub_dt_,
      .input_gain = input_gain_,
  };
  const vcf::ControlInputs inputs = control_inputs(in);
  // An update that changed neither the summer's node nor its output changes
  // nothing when it is repeated with the same values, bit for bit.
  const vcf::Summer summer = vcf::summer_from(panel_, setup, inputs);
  const VcfQuiet::Key key = {
      bits(summer.in1),          bits(summer.in2),
      bits(summer.frequency),    bits(summer.modulation),
      bits(summer.modulation_r), bits(vcf_control_.node),
      bits(vcf_control_.last),   numerics_.summer_iterations,
  };
  if (vcf_quiet_.valid && same_key(vcf_quiet_.key, key)) return;
  // A stale cache rebuilds the coefficients; otherwise only their bias part
  // changes.
  const bool rebuild = std::isnan(vcf_control_.last);
  const bool changed = vcf::update_vcf(vcf_control_, coeffs_, panel_, numerics_, setup, inputs);
  if (changed && rebuild) prepared_fresh_ = false;
  if (changed && !rebuild) prepared_bias_fresh_ = false;
  vcf_quiet_ = {key, !changed && bits(vcf_control_.node) == key[5]};
}

const vcf::Prepared& Voice::prepared() {
  if (!prepared_fresh_) {
    vcf::prepare_into(prepared_, coeffs_);
    prepared_fresh_ = true;
    prepared_bias_fresh_ = true;
  } else if (!prepared_bias_fresh_) {
    vcf::prepare_bias_into(prepared_, coeffs_);
    prepared_bias_fresh_ = true;
  }
  return prepared_;
}

double Voice::tick_vcf(const vcf::Channels& x) {
  return vcf::tick_substeps(vcf_, coeffs_, prepared(), substeps_, vcf_inputs_, x);
}

std::array<double, 2> Voice::tick_vcf_pair(Voice& a, Voice& b, const vcf::Channels& xa,
                                           const vcf::Channels& xb) {
  return vcf::tick_substeps_pair(a.vcf_, b.vcf_, a.coeffs_, b.coeffs_, a.prepared(), b.prepared(),
                                 a.substeps_, a.vcf_inputs_, b.vcf_inputs_, xa, xb);
}

void Voice::step_envs(bool gate, double h) {
  envs_stepped(resting_[0].step(env1_, derived_.env1, gate, h), resting_[1].step(env2_, derived_.env2, gate, h));
}

[[gnu::always_inline]] inline bool Voice::envs_averaged(double env1, double env2, vca::Priming& priming) {
  // Each output is the mean over the step.
  env1_out_ = 0.5 * (env1_out_ + env1);
  env2_out_ = 0.5 * (env2_out_ + env2);
  // The amplifier's control update asks for the control input at ENV 1's
  // mean, ENV 1's next step at its output: both are solved at once, their
  // steps interleaved.
  if (!derived_.env1.drives_vca) return false;
  priming = {&env1_.vca_memo, env1, env1_out_, derived_.env1.vca_r};
  return true;
}

void Voice::envs_stepped(double env1, double env2) {
  vca::Priming p;
  if (envs_averaged(env1, env2, p)) p.memo->prime(p.a, p.b, p.r);
}

[[gnu::always_inline]] inline double Voice::control_start(const Inputs& in) {
  if (numerics_.derive_every_step) {
    derived_ = derive_from(panel_);
    amplifier_changed_ = true;
  }
  const double h = control_dt_;
  lfo_out_ = lfo_.step(derived_.lfo, in.lfo_trigger, h);
  return h;
}

void Voice::control_finish(const Inputs& in) {
  update_drives(in);
  control_rest(in);
}

[[gnu::always_inline]] inline bool Voice::control_rest(const Inputs& in) {
  const bool vcf_stale = std::isnan(vcf_control_.last);
  const bool vca_stale = std::isnan(vca_control_);
  if (vcf_stale) update_vcf(in);
  if (vca_stale) update_vca(in);
  reset_requests_ = {in.reset[0] > RESET_THRESHOLD, in.reset[1] > RESET_THRESHOLD};
  return vcf_stale || vca_stale;
}

void Voice::control_step(const Inputs& in) {
  const double h = control_start(in);
  step_envs(in.gate, h);
  control_finish(in);
}

template <std::size_t N>
Voice::Audio<N> Voice::push_audio(const Inputs& in) {
  Audio<N> audio;
  if constexpr (N == 4) {
    audio.external = interpolators_[0].push(in.external);
    audio.noise = interpolators_[1].push(in.noise);
    audio.amp_in = interpolators_[2].push(in.amp_in);
  } else {
    wide_[0].push_into(in.external, audio.external);
    wide_[1].push_into(in.noise, audio.noise);
    wide_[2].push_into(in.amp_in, audio.amp_in);
  }
  return audio;
}

// The audio inputs move on by one oversampled step; gives those of the step
// before, which this step uses.
template <std::size_t N>
Delayed Voice::shift_audio(const Audio<N>& audio, std::size_t j) {
  Delayed was = delayed_;
  shift_audio_into(audio, j, was);
  return was;
}

template <std::size_t N>
void Voice::shift_audio_into(const Audio<N>& audio, std::size_t j, Delayed& was) {
  was.external = delayed_.external;
  was.noise = delayed_.noise;
  was.amp_in = delayed_.amp_in;
  delayed_.external = audio.external[j];
  delayed_.noise = audio.noise[j];
  delayed_.amp_in = audio.amp_in[j];
}

// Inlined: at most steps it does nothing.
[[gnu::always_inline]] inline void Voice::audio_controls(const Inputs& in, std::size_t j) {
  if (j == 0) return;
  const bool every = numerics_.control_every_step;
  if (j == 1 || every) {
    update_vcf(in);
    update_vca(in);
  }
  if (every) {
    lfo_out_ = lfo_.step(derived_.lfo, in.lfo_trigger, dt_);
    step_envs(in.gate, dt_);
    update_drives(in);
  }
}

std::span<const double> Voice::vco2_syncs(Syncs& syncs) const {
  // VCO 2 is reset by VCO 1's edges when SYNC is on, then by its own input.
  std::size_t count = 0;
  if (panel_.sync) {
    for (double e : vco_[0].reset_times()) syncs[count++] = e;
  }
  if (reset_requests_[1]) syncs[count++] = 0.0;
  return {syncs.data(), count};
}

// Both oscillators for one oversampled step; gives the mixer's outputs with
// the audio inputs of the step before (`was`).
vcf::Channels Voice::oscillators_step(const Delayed& was, const TraceHook* hook) {
  const double now[1] = {0.0};
  const std::span<const double> none;

  vco::Osc& one = vco_[0];
  delayed_.osc[0] = one.tick_at(drives_[0].drive, reset_requests_[0] ? std::span<const double>(now) : none,
                                counter_, dt_, drives_[0].pw_level, derived_.pulse_amplitude[0], dt_);
  const std::span<const double> edges = one.reset_times();
  if (hook) {
    for (double e : edges) (*hook)(0, static_cast<double>(counter_) + e);
  }

  Syncs syncs;
  vco::Osc& two = vco_[1];
  delayed_.osc[1] = two.tick_at(drives_[1].drive, vco2_syncs(syncs), counter_, dt_, drives_[1].pw_level,
                                derived_.pulse_amplitude[1], drives_[0].drive.row.t_reset);
  if (hook) {
    for (double e : two.reset_times()) (*hook)(1, static_cast<double>(counter_) + e);
  }
  ++counter_;
  return wipers({was.external, was.noise, was.amp_in, delayed_.osc});
}

// The amplifier for one oversampled step and the decimation of its output.
template <std::size_t N, bool SPARE>
void Voice::amplify(double filtered, double amp_in, std::size_t j) {
  decimate(amplified<N, SPARE>(filtered, amp_in, j));
}

template <std::size_t N, bool SPARE>
double Voice::amplified(double filtered, double amp_in, std::size_t j) {
  return spared<N, SPARE>(vca_.tick(bias_, filtered, derived_.vca_offset, amp_in, vca_step_), j);
}

template <std::size_t N, bool SPARE>
double Voice::spared(double y, std::size_t j) {
  if constexpr (SPARE) {
    const std::size_t k = spare_.factor();
    if (k <= N) {
      if (spare_takes(N, k, j)) {
        if (const std::optional<double> out = spare_.push(y)) x0_ = *out;
      }
    } else {
      // The spare path runs faster: fill its steps on the line between the
      // last two outputs.
      const std::size_t r = k / N;
      for (std::size_t i = 1; i <= r; ++i) {
        const double v = fade_.prev + (y - fade_.prev) * static_cast<double>(i) / static_cast<double>(r);
        if (const std::optional<double> out = spare_.push(v)) x0_ = *out;
      }
    }
  }
  fade_.prev = y;
  return y;
}

template <bool SPARE>
double Voice::finish() {
  resets_ = reset_requests_;
  const double x0 = SPARE ? x0_ : 0.0;
  if (SPARE && fade_.hold[1] > 0) --fade_.hold[1];
  if (fade_.hold[0] > 0) {
    --fade_.hold[0];
    return x0;
  }
  if (fade_.remaining > 0) {
    const double out = x0 + (x1_ - x0) * fade_.weight;
    --fade_.remaining;
    const double s = 1.0 - static_cast<double>(fade_.remaining) / static_cast<double>(fade_.length);
    fade_.weight = fade_.start + (1.0 - fade_.start) * s * s * (3.0 - 2.0 * s);
    return out;
  }
  return x1_;
}

template <std::size_t N, bool SPARE>
double Voice::process_at(const Inputs& in, const TraceHook* hook) {
  control_step(in);
  const Audio<N> audio = push_audio<N>(in);
  for (std::size_t j = 0; j < N; ++j) {
    audio_controls(in, j);
    const Delayed was = shift_audio(audio, j);
    vcf_out_ = tick_vcf(oscillators_step(was, hook));
    amplify<N, SPARE>(vcf_out_, was.amp_in, j);
  }
  return finish<SPARE>();
}

double Voice::dispatch(const Inputs& in, const TraceHook* hook) {
  switch (numerics_.oversample) {
    case 4: return fade_.remaining > 0 ? process_at<4, true>(in, hook) : process_at<4, false>(in, hook);
    case 8: return process_at<8, true>(in, hook);
    case 16: return process_at<16, true>(in, hook);
    case 32: return process_at<32, true>(in, hook);
    case 64: return process_at<64, true>(in, hook);
  }
  return 0.0;  // the numerics were checked when the voice was built
}

double Voice::process(const Inputs& in) { return dispatch(in, nullptr); }

double Voice::process_traced(const Inputs& in, const TraceHook& hook) { return dispatch(in, &hook); }

bool Voice::pairable() const {
  return numerics_.oversample == 4 && fade_.remaining == 0 && !numerics_.control_every_step &&
         !numerics_.derive_every_step;
}

std::array<double, 2> Voice::process_pair(Voice& a, Voice& b, const Inputs& in_a, const Inputs& in_b) {
  if (!a.pairable() || !b.pairable() || a.substeps_ != b.substeps_) return {a.process(in_a), b.process(in_b)};
  a.control_step(in_a);
  b.control_step(in_b);
  const Audio<4> audio_a = a.push_audio<4>(in_a);
  const Audio<4> audio_b = b.push_audio<4>(in_b);
  for (std::size_t j = 0; j < 4; ++j) {
    a.audio_controls(in_a, j);
    b.audio_controls(in_b, j);
    const Delayed was_a = a.shift_audio(audio_a, j);
    const Delayed was_b = b.shift_audio(audio_b, j);
    const vcf::Channels wa = a.oscillators_step(was_a, nullptr);
    const vcf::Channels wb = b.oscillators_step(was_b, nullptr);
    const auto [fa, fb] = tick_vcf_pair(a, b, wa, wb);
    a.vcf_out_ = fa;
    b.vcf_out_ = fb;
    a.amplify<4, false>(fa, was_a.amp_in, j);
    b.amplify<4, false>(fb, was_b.amp_in, j);
  }
  return {a.finish<false>(), b.finish<false>()};
}

void Group::begin(std::span<Voice* const> voices) {
  voices_ = voices.first(std::min(voices.size(), lanes::MAX));
  decimating_ = false;
  sparing_ = false;
  interpolating_ = false;
  ran_ = false;
  if (voices_.size() < 2) return;
  for (vcf::ControlMember& c : controls_) c.control = nullptr;
  // Numerics and panels change only after end: whether a voice controls at
  // every step or has SYNC holds for the group.
  every_step_ = false;
  synced_ = false;
  derives_ = false;
  for (const Voice* v : voices_) {
    every_step_ = every_step_ || v->numerics_.control_every_step;
    synced_ = synced_ || v->panel_.sync;
    derives_ = derives_ || v->numerics_.derive_every_step;
  }
  // The width the voices' model costs least at (alike voices share their
  // numerics).
  width_ = lanes::width(voices_[0]->numerics_ == numerics(Quality::ULTRA) ? lanes::Model::ULTRA : lanes::Model::HI);
  // The rows of audio inputs end with the last step's, which the next
  // sample's steps start from; end gives them back.
  const std::size_t steps = voices_[0]->numerics_.oversample;
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    const Delayed& d = voices_[k]->delayed_;
    audio_[k][0][steps] = d.external;
    audio_[k][1][steps] = d.noise;
    audio_[k][2][steps] = d.amp_in;
  }
  // The filters stay in lanes over the group's samples; a voice whose
  // coefficients change gives its lane the new ones.
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    Voice& v = *voices_[k];
    // A stale control (a new quality, say) rebuilds the coefficients at the
    // first control step, before any filter step, with the numerics' flags:
    // the lanes gather the filters by those flags, so they hold them now.
    if (std::isnan(v.vcf_control_.last)) {
      v.coeffs_.exact = v.numerics_.exact;
      v.coeffs_.exact_filter = v.numerics_.exact_filter;
    }
    members_[k] = {&v.vcf_, &v.coeffs_, &v.prepared(), &v.vcf_inputs_, {}, 0.0};
  }
  filters_.begin(std::span(members_.data(), voices_.size()), width_);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t k = 0; k < voices_.size(); ++k) {
      Voice& v = *voices_[k];
      vco::Tick& t = ticks_[i][k];
      t = {};
      t.osc = &v.vco_[i];
      t.drive = &v.drives_[i].drive;
      t.dt = v.dt_;
      // The steps run ahead mixed in the lanes, as the mixer mixes them.
      t.mixes = osc_steps_[i][k].data();
    }
  }
  refresh_oscillators(true);
  // No VCO 2 waits for its VCO 1's resets without SYNC: both of the first
  // four voices in one set of lanes, both of the others in the other, each
  // in banks that its ticks fill (a bank with idle lanes takes its steps
  // one a call, a full one a sample's at once).
  joined_ = !synced_;
  if (joined_) {
    const std::size_t n = voices_.size();
    joined_first_ = std::min(n, lanes::MAX / 2);
    const auto filled = [&](std::size_t ticks) { return std::min(width_, std::bit_floor(ticks)); };
    oscillators_[0].begin(std::span(ticks_[0].data(), joined_first_),
                          std::span(ticks_[1].data(), joined_first_), filled(2 * joined_first_));
    if (n > joined_first_) {
      const std::size_t rest = n - joined_first_;
      oscillators_[1].begin(std::span(ticks_[0].data() + joined_first_, rest),
                            std::span(ticks_[1].data() + joined_first_, rest), filled(2 * rest));
    }
  } else {
    for (std::size_t i = 0; i < 2; ++i) oscillators_[i].begin(std::span(ticks_[i].data(), voices_.size()), width_);
  }
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    Voice& v = *voices_[k];
    amplifiers_[k] = {&v.vca_, &v.bias_, &v.derived_.vca_offset, &v.vca_step_};
    v.amplifier_changed_ = false;
  }
  amplifier_lanes_.begin(std::span(amplifiers_.data(), voices_.size()), width_);
  // The amplifiers read the filters' outputs where the filters' lanes leave them.
  std::array<const double*, lanes::MAX> filtered;
  for (std::size_t k = 0; k < voices_.size(); ++k) filtered[k] = filters_.out_at(k);
  amplifier_lanes_.read_from(std::span(filtered.data(), voices_.size()));
  // The envelopes stay in lanes unless a voice steps them at every
  // oversampled step, on its own records, or derives their settings anew
  // at each control step (the lanes keep those of begin).
  envelopes_laned_ = true;
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    Voice& v = *voices_[k];
    // The control step's length holds from begin to end, as the numerics do.
    envs_[2 * k] = {&v.env1_, &v.derived_.env1, &v.resting_[0], false, v.control_dt_, 0.0};
    envs_[2 * k + 1] = {&v.env2_, &v.derived_.env2, &v.resting_[1], false, v.control_dt_, 0.0};
    envelopes_laned_ = envelopes_laned_ && !v.numerics_.control_every_step && !v.numerics_.derive_every_step;
  }
  if (envelopes_laned_) envelopes_.begin(std::span(envs_.data(), 2 * voices_.size()), width_);
  // The LFOs too, on the same terms (their settings and step lengths hold).
  lfos_laned_ = envelopes_laned_;
  for (std::size_t k = 0; lfos_laned_ && k < voices_.size(); ++k) {
    Voice& v = *voices_[k];
    lfo_members_[k] = {&v.lfo_, &v.derived_.lfo, v.control_dt_};
  }
  if (lfos_laned_) lfos_.begin(std::span(lfo_members_.data(), voices_.size()), width_);
  for (std::size_t k = 0; k < voices_.size(); ++k) paths_[k] = &voices_[k]->current_;
  decimating_ = decimators_.begin(std::span(paths_.data(), voices_.size()), width_);
  // The audio inputs' interpolators in lanes, at the voices' factor.
  const std::size_t oversample = voices_[0]->numerics_.oversample;
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    interpolator_sets_[k] = &voices_[k]->interpolators_;
    wide_sets_[k] = &voices_[k]->wide_;
  }
  interpolating_ = oversample == 4
                       ? interpolators_.begin(std::span(interpolator_sets_.data(), voices_.size()), width_)
                       : interpolators_.begin(std::span(wide_sets_.data(), voices_.size()), width_);
  if (interpolating_ && interpolators_.factor() != oversample) {
    interpolators_.end();
    interpolating_ = false;
  }
  // Above HI every voice's spare path runs, slower than the current one: in
  // lanes too where their factors and phases agree.
  const Voice& first = *voices_[0];
  if (first.numerics_.oversample != 4 && first.spare_.factor() <= first.numerics_.oversample) {
    for (std::size_t k = 0; k < voices_.size(); ++k) spare_paths_[k] = &voices_[k]->spare_;
    sparing_ = spares_.begin(std::span(spare_paths_.data(), voices_.size()), width_);
  }
}

void Group::end() {
  if (voices_.size() >= 2) {
    // What nothing reads in between: the last sample's filter and amplifier
    // outputs and, run ahead, the oscillators' outputs of its last step
    // (in the ticks once their lanes end).
    for (std::size_t k = 0; ran_ && k < voices_.size(); ++k) {
      Voice& v = *voices_[k];
      v.vcf_out_ = filters_.out(k);
      v.fade_.prev = amplifier_lanes_.out(k);
    }
    filters_.end();
    // The filters' lanes took bias constants the voices' own prepared ones
    // lack.
    for (Voice* v : voices_) v->prepared_bias_fresh_ = false;
    for (vco::Lanes& lanes : oscillators_) lanes.end();
    for (std::size_t k = 0; ran_ && ahead_ && k < voices_.size(); ++k) {
      voices_[k]->delayed_.osc = {ticks_[0][k].out, ticks_[1][k].out};
    }
    amplifier_lanes_.end();
    if (envelopes_laned_) envelopes_.end();
    if (lfos_laned_) lfos_.end();
    const std::size_t steps = voices_[0]->numerics_.oversample;
    for (std::size_t k = 0; k < voices_.size(); ++k) {
      Delayed& d = voices_[k]->delayed_;
      d.external = audio_[k][0][steps];
      d.noise = audio_[k][1][steps];
      d.amp_in = audio_[k][2][steps];
    }
  }
  envelopes_laned_ = false;
  lfos_laned_ = false;
  if (decimating_) decimators_.end();
  if (sparing_) spares_.end();
  if (interpolating_) interpolators_.end();
  decimating_ = false;
  sparing_ = false;
  interpolating_ = false;
  voices_ = {};
}

void Group::refresh_oscillators(bool all) {
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    Voice& v = *voices_[k];
    for (std::size_t i = 0; i < 2; ++i) {
      vco::Tick& t = ticks_[i][k];
      // A sync request holds VCO 1 for a step, VCO 2 for VCO 1's reset; the
      // hold (VCO 2's follows VCO 1's drive) is read from the tick, never
      // from the lanes' rows, which hold the drive, level and amplitude.
      t.sync_hold = i == 0 ? v.dt_ : v.drives_[0].drive.row.t_reset;
      const double amplitude = v.derived_.pulse_amplitude[i];
      const bool changed = all || v.drive_changed_[i] || bits(t.pw_level) != bits(v.drives_[i].pw_level) ||
                           bits(t.amplitude) != bits(amplitude);
      if (!changed) continue;
      t.pw_level = v.drives_[i].pw_level;
      t.amplitude = amplitude;
      if (all) {
        // The mix holds from begin to end, as the panels do.
        t.mix_saw = v.derived_.mix[i].left;
        t.mix_pulse = v.derived_.mix[i].right;
      }
      if (!all) {
        const auto [lanes, at] = oscillator_of(i, k);
        lanes->refresh(at);
      }
    }
    v.drive_changed_ = {false, false};
  }
}

std::pair<vco::Lanes*, std::size_t> Group::oscillator_of(std::size_t i, std::size_t k) {
  if (!joined_) return {&oscillators_[i], k};
  if (k < joined_first_) return {&oscillators_[0], i * joined_first_ + k};
  return {&oscillators_[1], i * (voices_.size() - joined_first_) + (k - joined_first_)};
}

void Group::oscillators(std::size_t j) {
  const std::span<Voice* const> voices = voices_;
  const std::size_t n = voices.size();
  std::array<Voice::Syncs, lanes::MAX> syncs;
  static constexpr double NOW[1] = {0.0};  // a request at the step's start
  for (std::size_t k = 0; k < n; ++k) {
    const Voice& v = *voices[k];
    vco::Tick& t = ticks_[0][k];
    t.syncs = v.reset_requests_[0] ? std::span<const double>(NOW) : std::span<const double>();
    t.step = v.counter_;
  }
  // Joined, the VCO 2 requests are their reset inputs' alone (no SYNC).
  const auto vco2 = [&] {
    for (std::size_t k = 0; k < n; ++k) {
      Voice& v = *voices[k];
      vco::Tick& t = ticks_[1][k];
      // Mostly neither SYNC nor a reset input: no requests, without a call.
      t.syncs = v.panel_.sync || v.reset_requests_[1] ? v.vco2_syncs(syncs[k]) : std::span<const double>();
      t.step = v.counter_;
    }
  };
  if (joined_) vco2();
  oscillators_[0].tick();
  if (!joined_) vco2();
  if (!joined_ || n > joined_first_) oscillators_[1].tick();
  for (std::size_t k = 0; k < n; ++k) {
    Voice& v = *voices[k];
    v.delayed_.osc = {ticks_[0][k].out, ticks_[1][k].out};
    ++v.counter_;
    mix(k, j);
  }
}

bool Group::oscillators_ahead(std::size_t steps) {
  if (steps > vco::Lanes::STEPS || synced_) return false;
  static constexpr double NOW[1] = {0.0};  // a request at each step's start
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    Voice& v = *voices_[k];
    for (std::size_t i = 0; i < 2; ++i) {
      vco::Tick& t = ticks_[i][k];
      // Without SYNC each oscillator's requests are its reset input's (no
      // request: none of NOW, without a branch).
      t.syncs = std::span<const double>(NOW, v.reset_requests_[i] ? 1 : 0);
      t.step = v.counter_;
    }
    // The lanes read the ticks' steps alone.
    v.counter_ += steps;
  }
  if (joined_ && voices_.size() <= joined_first_) {
    oscillators_[0].tick_steps(steps);
  } else {
    // The two sets' steps side by side where their banks allow it.
    oscillators_[0].tick_steps_beside(oscillators_[1], steps);
  }
  return true;
}

void Group::oscillators_at(std::size_t j) {
  // The mixer reads the rows of the steps run ahead; only the sample's last
  // step's outputs stay with the voices (nothing reads them in between).
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    const std::array<AudioRow, 3>& a = audio_[k];
    const MixPot& mix = voices_[k]->derived_.mix[2];
    filters_.put(k, {osc_steps_[0][k][j], osc_steps_[1][k][j], a[0][j] * mix.left + a[1][j] * mix.right});
  }
}

void Group::process(std::span<const Inputs* const> inputs, std::span<double> out) {
  if (voices_.empty()) return;
  if (voices_.size() == 1) {
    out[0] = voices_[0]->process(*inputs[0]);
    return;
  }
  switch (voices_[0]->numerics_.oversample) {
    case 4: process_at<4>(inputs, out); break;
    case 8: process_at<8>(inputs, out); break;
    case 16: process_at<16>(inputs, out); break;
    case 32: process_at<32>(inputs, out); break;
    case 64: process_at<64>(inputs, out); break;
    default: break;  // the numerics were checked when the voices were built
  }
}

template <std::size_t N>
void Group::process_at(std::span<const Inputs* const> inputs, std::span<double> out) {
  // Each voice goes through process_at's steps in process_at's order; the
  // oscillators' plain ramp steps and the filters of one oversampled step
  // are solved together. Where nothing in the sample couples them to the
  // filters (oscillators_ahead), the oscillators' steps of the whole sample
  // run first: each voice's own operations keep their order.
  const std::span<Voice* const> voices = voices_;
  const std::size_t n = voices.size();
  static_assert(N <= MAX_STEPS);
  std::array<bool, lanes::MAX> spare{};
  bool spares = false;  // any voice's spare path runs
  // Any voice's control caches stale (control_rest updates them) or its
  // networks derived anew: its filter or amplifier changed by step 0.
  bool stale = derives_;
  // The control steps, their envelopes side by side.
  std::array<env::Member, 2 * lanes::MAX>& envs = envs_;
  // In lanes, the gates and outputs go straight to and from the lanes' rows.
  for (std::size_t k = 0; k < n; ++k) {
    Voice& v = *voices[k];
    // Its step's length is the envelopes' since begin; in lanes, the LFOs'
    // too, which take their triggers here and step side by side.
    if (lfos_laned_) {
      lfos_.trigger(k, inputs[k]->lfo_trigger);
    } else {
      v.control_start(*inputs[k]);
    }
    const bool gate = inputs[k]->gate;
    if (envelopes_laned_) {
      envelopes_.gate(2 * k, gate);
      envelopes_.gate(2 * k + 1, gate);
    } else {
      envs[2 * k].gate = envs[2 * k + 1].gate = gate;
    }
  }
  if (lfos_laned_) lfos_.step();
  if (envelopes_laned_) {
    envelopes_.step_held();
  } else {
    env::step(std::span(envs.data(), 2 * n), width_);
  }
  // Their amplifiers' control solves side by side.
  std::size_t primed = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double env1 = envelopes_laned_ ? envelopes_.out(2 * k) : envs[2 * k].out;
    const double env2 = envelopes_laned_ ? envelopes_.out(2 * k + 1) : envs[2 * k + 1].out;
    if (lfos_laned_) voices[k]->lfo_out_ = lfos_.out(k);
    if (voices[k]->envs_averaged(env1, env2, primings_[primed])) ++primed;
  }
  primer_.prime(std::span<const vca::Priming>(primings_.data(), primed), width_);
  // The drives the memos miss are solved side by side after the loop
  // (nothing else of the control step reads them).
  vco::DriveLanes& solves = drive_solves_;
  solves.clear();
  const auto to_lanes = [&](Voice& v) {
    return [&](std::size_t i, const vco::Summer& summer) {
      solves.add(v.core_, v.panel_.parts, summer, v.summer_nodes_[i], v.numerics_.summer_iterations,
                 v.drives_[i].drive);
    };
  };
  for (std::size_t k = 0; k < n; ++k) {
    Voice& v = *voices[k];
    spare[k] = N != 4 || v.fade_.remaining > 0;
    spares = spares || spare[k];
    v.update_drives_with(*inputs[k], to_lanes(v));
    stale = v.control_rest(*inputs[k]) || stale;
    // The audio inputs of the sample's steps after the last of the sample
    // before, which ends the rows (Voice::shift_audio's move, once a
    // sample).
    std::array<AudioRow, 3>& a = audio_[k];
    a[0][0] = a[0][N];
    a[1][0] = a[1][N];
    a[2][0] = a[2][N];
    if (interpolating_) {
      std::array<std::array<double, lanes::MAX>, 3>& x = interpolators_.in();
      x[0][k] = inputs[k]->external;
      x[1][k] = inputs[k]->noise;
      x[2][k] = inputs[k]->amp_in;
    } else {
      const Voice::Audio<N> audio = v.template push_audio<N>(*inputs[k]);
      std::copy_n(audio.external.begin(), N, a[0].begin() + 1);
      std::copy_n(audio.noise.begin(), N, a[1].begin() + 1);
      std::copy_n(audio.amp_in.begin(), N, a[2].begin() + 1);
    }
  }
  // Straight into the rows, after their first elements.
  static_assert(sizeof(audio_[0]) == 3 * sizeof(AudioRow));
  if (interpolating_) interpolators_.push(audio_[0][0].data() + 1, 3 * AudioRow().size(), AudioRow().size());
  solves.solve(width_);
  const std::size_t substeps = voices[0]->substeps_;
  // Drives change at each control step: once a sample, or at every step.
  const bool every = every_step_;
  // The filters' control steps of the sample side by side.
  std::array<vcf::ControlMember, lanes::MAX>& controls = controls_;
  bool ahead = false;  // the oscillators ran the sample's steps at its first
  bool decimated = false;  // the decimators' lanes gave the current paths' outputs
  vcf::ControlSetup setup;  // of which the filters' summers read the modulation's two values
  for (std::size_t j = 0; j < N; ++j) {
    std::size_t laned = 0;
    std::array<bool, lanes::MAX> in_lanes{};
    for (std::size_t k = 0; j == 1 && k < n; ++k) {
      Voice& v = *voices[k];
      // A stale cache rebuilds the coefficients: alone.
      if (v.numerics_.control_every_step || std::isnan(v.vcf_control_.last)) continue;
      in_lanes[k] = true;
      setup.modulation_gain = v.derived_.vcf_mod.gain;
      setup.modulation_r = v.derived_.vcf_mod.r;
      // Field by field, the summer made in place: a member built aside and
      // copied whole was read back in wider pieces than it was written. The
      // voice's own fields hold from sample to sample while the member is
      // its (begin clears them).
      vcf::ControlMember& c = controls[laned++];
      if (c.control != &v.vcf_control_) {
        c.control = &v.vcf_control_;
        c.coeffs = &v.coeffs_;
        c.iterations = v.numerics_.summer_iterations;
        c.dt = v.sub_dt_;
        c.filters = &filters_;
        c.filter = k;
      }
      new (&c.summer) vcf::Summer(vcf::summer_from(v.panel_, setup, v.control_inputs(*inputs[k])));
      c.changed = false;
    }
    // With every voice's in the lanes, member k is the filters' member k.
    if (j == 1) vcf::update_bias(std::span(controls.data(), laned), laned == n, width_);
    // The filters' and amplifiers' values change only at the control steps:
    // the sample's (where `stale`, by step 0) and the filters' at step 1, or
    // every step.
    const bool controlled = j == 1 || every || (j == 0 && stale);
    for (std::size_t k = 0, c = 0; controlled && k < n; ++k) {
      Voice& v = *voices[k];
      if (in_lanes[k]) {
        // The filter's lane took the new constants where it could; the
        // voice's own prepared ones are made again after end.
        const vcf::ControlMember& control = controls[c++];
        if (control.changed && !control.taken) v.prepared_bias_fresh_ = false;
        v.control_vca(*inputs[k], &amplifier_lanes_, k);
      } else {
        v.audio_controls(*inputs[k], j);
      }
      if (!v.prepared_fresh_) {
        v.prepared();
        filters_.refresh(k);
      } else if (!v.prepared_bias_fresh_) {
        v.prepared();
        filters_.refresh_bias(k);
      }
      if (v.amplifier_changed_) {
        amplifier_lanes_.refresh(k);
        v.amplifier_changed_ = false;
      }
    }
    if (j == 0 || every) refresh_oscillators(false);
    if (j == 0 && !every) ahead = oscillators_ahead(N);
    if (ahead) {
      oscillators_at(j);
    } else {
      oscillators(j);
    }
    filters_.tick(substeps);
    // The amplifiers side by side; then each voice's spare path, and every
    // current path's push (in lanes while decimating_).
    static_assert(sizeof(audio_[0]) % sizeof(double) == 0);
    amplifier_lanes_.tick_from(&audio_[0][2][j], sizeof(audio_[0]) / sizeof(double));
    // The current paths take the sample's steps at its last.
    std::array<double, lanes::MAX>& y = decimators_.in(decimating_ ? j : 0);
    if (sparing_ || !spares) {
      // Whole rows (the idle lanes' outputs are nobody's).
      y = amplifier_lanes_.outs();
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        const double a = amplifier_lanes_.out(k);
        y[k] = spare[k] ? voices[k]->template spared<N, true>(a, j) : a;
      }
    }
    if (sparing_) {
      // Every voice's spare path in lanes (the same factor for all).
      // It takes its steps of the sample (one in N / factor) at the last.
      const std::size_t factor = voices[0]->spare_.factor();
      if (Voice::spare_takes(N, factor, j)) std::copy_n(y.begin(), n, spares_.in(j / (N / factor)).begin());
      if (j == N - 1 && spares_.push(factor)) {
        for (std::size_t k = 0; k < n; ++k) voices[k]->x0_ = spares_.out()[k];
      }
    }
    if (!decimating_) {
      for (std::size_t k = 0; k < n; ++k) voices[k]->decimate(y[k]);
    } else if (j == N - 1) {
      decimated = decimators_.push(N);
    }
  }
  // The voices' last filter, amplifier and (run ahead) oscillator outputs
  // wait for end: nothing reads them in between but a spare path's own
  // steps (Voice::spared, which keeps its fade_.prev at every step).
  ran_ = true;
  ahead_ = ahead;
  for (std::size_t k = 0; k < n; ++k) {
    Voice& v = *voices[k];
    if (decimated) v.x1_ = decimators_.out()[k];
    out[k] = spare[k] ? v.finish<true>() : v.finish<false>();
  }
}

void Voice::process_lanes(std::span<Voice* const> voices, std::span<const Inputs* const> inputs,
                          std::span<double> out) {
  // In windows of 32 voices; in each, a group of up to lanes::MAX voices
  // that step alike after another.
  constexpr std::size_t WINDOW = 32;
  for (std::size_t base = 0; base < voices.size(); base += WINDOW) {
    const std::size_t size = std::min(WINDOW, voices.size() - base);
    std::array<bool, WINDOW> done{};
    for (std::size_t lead = 0; lead < size; ++lead) {
      if (done[lead]) continue;
      const Voice& first = *voices[base + lead];
      std::array<Voice*, lanes::MAX> group;
      std::array<const Inputs*, lanes::MAX> given;
      std::array<std::size_t, lanes::MAX> at;
      std::size_t count = 0;
      for (std::size_t k = lead; k < size && count < lanes::MAX; ++k) {
        const Voice& v = *voices[base + k];
        if (done[k] || !alike(v, first)) continue;
        done[k] = true;
        group[count] = voices[base + k];
        given[count] = inputs[base + k];
        at[count++] = base + k;
      }
      std::array<double, lanes::MAX> got{};
      const std::span<Voice* const> g(group.data(), count);
      const std::span<const Inputs* const> i(given.data(), count);
      const std::span<double> o(got.data(), count);
      Group lanes;
      lanes.begin(g);
      lanes.process(i, o);
      lanes.end();
      for (std::size_t k = 0; k < count; ++k) out[at[k]] = got[k];
    }
  }
}

}  // namespace zl58::voice
