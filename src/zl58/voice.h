// The full voice model: its accuracy settings, the circuit values it derives
// from a panel, and the voice itself, solved at 4 (HI) or 8 (ULTRA) times the
// host rate and brought down to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "zl58/decimator_lanes.h"
#include "zl58/env.h"
#include "zl58/env_lanes.h"
#include "zl58/lfo.h"
#include "zl58/lfo_lanes.h"
#include "zl58/numerics.h"
#include "zl58/panel.h"
#include "zl58/resample.h"
#include "zl58/vca.h"
#include "zl58/vca_control_lanes.h"
#include "zl58/vca_lanes.h"
#include "zl58/vcf.h"
#include "zl58/vcf_control_lanes.h"
#include "zl58/vcf_lanes.h"
#include "zl58/vcf_solve.h"
#include "zl58/vco.h"
#include "zl58/vco_drive_lanes.h"
#include "zl58/vco_lanes.h"

namespace zl58::voice {

// Accuracy of the full voice model. The instrument's lowest setting, LO, is
// not a Quality: the engine serves it with the cheap model.
enum class Quality : std::uint8_t { HI = 0, ULTRA = 1 };

Numerics numerics(Quality quality);

// Stops the program, naming the broken invariant, unless `numerics` is usable
// by a voice: oversample one of 4, 8, 16, 32, 64; both iteration counts > 0;
// newton_step finite and > 0.
void check_invariants(const Numerics& numerics);

// --- Circuit values from the panel ---
//
// A voice does not work on knob positions: whenever its panel changes it
// turns them into the resistances, conductances and gains of the modelled
// circuit, once, so that the per-sample loop only reads them.

// Two resistors in parallel; a resistance of 0 or less counts as absent (the
// result is then 0).
double par(double a, double b);

// One VCO's MODULATION pot (25 kΩ, centre-detented) and its network: left of
// the detent it feeds the FREQ path, right of it the pulse-width path.
struct VcoMod {
  double fm_ratio = 0.0;  // fraction of the source reaching the FREQ path
  double fm_r = 0.0;      // FREQ path resistance beyond the summer's 1 MΩ
  double pw_ratio = 0.0;  // fraction of the source reaching the pulse-width path
  double pw_r = 0.0;      // pulse-width path resistance beyond 47 kΩ
  double load = 0.0;      // conductance the pot puts on its source (S)

  bool operator==(const VcoMod&) const = default;

  // `modulation` is the pot (-1..1, clamped); `r18` the FREQ resistor.
  static VcoMod make(double modulation, double r18);
};

// The filter's MODULATION network: the sign of the pot picks the inverting
// or the non-inverting network.
struct VcfMod {
  double gain = 0.0;  // signed fraction of the source reaching the control input
  double r = 0.0;     // source resistance of that path beyond 150 kΩ
  double load = 0.0;  // conductance on the source (S); +inf when nothing conducts

  bool operator==(const VcfMod&) const = default;

  // From the filter's pot and source (the LFO adds its 4.7 kΩ output
  // resistance) and `r166`, the resistor of the modulation input.
  static VcfMod make(const panel::Vcf& vcf, double r166);
};

// One mixer pot (25 kΩ, centre-detented): left mixes in the left-hand signal,
// right the right-hand one.
struct MixPot {
  double left = 0.0;   // amount of the sawtooth (VCO pots) or the external input (EXT)
  double right = 0.0;  // amount of the pulse (VCO pots) or the noise (EXT)
  double r = 0.0;      // the wiper's source resistance into the mixing node

  bool operator==(const MixPot&) const = default;

  // `pot` is -1..1 (clamped); `vco` tells a VCO pot, whose pulse side has
  // an extra 701.5 Ω, from the EXT pot.
  static MixPot make(double pot, bool vco);
};

// The circuit values of one panel.
struct Derived {
  lfo::Settings lfo;
  std::array<VcoMod, 2> vco_mod;
  std::array<double, 2> pulse_amplitude{};  // both constants()
  // Per VCO, what its summer and comparator take of the panel alone: the
  // FINE pot in volts and the pulse-width level's vco::pw_base (PW_TRIM).
  std::array<double, 2> fine_volts{};
  std::array<double, 2> pw_base{};
  VcfMod vcf_mod;
  std::array<MixPot, 3> mix;      // VCO 1, VCO 2, EXT
  std::array<double, 3> mix_r{};  // the three pots' r again, same order
  double vca_offset = 0.0;
  env::Settings env1;  // drives the amplifier through r178 unless the VCA is ON
  env::Settings env2;

  bool operator==(const Derived&) const = default;
};

// Each VCO's pulse-width trim as the instrument leaves the factory.
inline constexpr double PW_TRIM = 0.21234190547380483;

// The amplifier OTA's input offset (V).
inline constexpr double VCA_OFFSET = -2.4125178415818645e-5;

// The circuit values of `panel`, all computed afresh.
Derived derive_from(const panel::Panel& panel);
// The same, taking the LFO settings and the envelopes' attack and decay
// resistances over from `previous` where their inputs are unchanged from
// `previous_panel`; the result equals a fresh derivation bit for bit.
Derived derive_from(const panel::Panel& panel, const panel::Panel& previous_panel, const Derived& previous);

// The oscillators' pulse amplitude (V), computed once for the process.
double constants();

// The filter OTAs' input offsets at the voice's filter bias, computed once
// for the process (vcf::model_offsets at e^-10.25709075202845 A).
std::array<double, 2> filter_offsets();

// --- The full voice ---

// What a voice takes for one output sample (volts unless noted).
struct Inputs {
  // The amplifier's control voltage while the VCA selector is ON; absent,
  // the amplifier is held fully on.
  std::optional<double> vca_level;
  double key_cv = 0.0;             // keyboard, 1 V per octave
  double pitch_cv = 0.0;           // into both VCO summers through 100 kΩ
  double vcf_cv = 0.0;             // into the filter's control summer (with vcf_offset)
  double vcf_cv2 = 0.0;            // into the filter's second 100 kΩ input
  std::array<double, 3> ext_cv{};  // what the EXT position takes: VCO 1, VCO 2, filter
  // Reset voltages of VCO 1 and VCO 2: above 3.3 V the oscillator gets a
  // sync request at the start of every oversampled step of the sample.
  std::array<double, 2> reset{};
  double lfo_trigger = 0.0;
  double amp_in = 0.0;                // audio-rate input added into the amplifier's output stage
  double external = 0.0;              // audio-rate external signal, the mixer's EXT pot to the left
  double noise = 0.0;                 // audio-rate noise, the mixer's EXT pot to the right
  std::array<double, 2> cv_offset{};  // added to each VCO's keyboard voltage
  double vcf_offset = 0.0;            // added to vcf_cv
  bool gate = false;                  // the envelopes' gate
};

// One VCO's drive for a control step and its comparator's pulse-width level.
struct VcoDrive {
  vco::Drive drive;
  double pw_level = 0.0;
};

// The audio-rate inputs of the previous oversampled step and the
// oscillators' latest outputs.
struct Delayed {
  double external = 0.0;
  double noise = 0.0;
  double amp_in = 0.0;
  std::array<vco::Outputs, 2> osc{};
};

// A voice's settled circuit: captured off the audio thread, copied back on
// it. No resampler state and no numerics.
struct RestState {
  panel::Panel panel;  // what it was taken for
  double rate = 0.0;
  std::array<vco::Osc, 2> vco;
  vcf::Vcf vcf;
  vcf::Coeffs coeffs;
  vcf::History vcf_inputs;
  vcf::Control vcf_control;  // its `last` is the cache, `node` the companion
  std::array<double, 2> summer_nodes{};
  vca::Vca vca;
  vca::Bias bias;
  double vca_control = 0.0;
  env::Env env1;
  env::Env env2;
  lfo::Lfo lfo;
  double env1_out = 0.0;
  double env2_out = 0.0;
  double lfo_out = 0.0;
  double vcf_out = 0.0;
  Delayed delayed;
  std::array<bool, 2> resets{};
};

// Receives the oscillators' reset times: the oscillator (0 for VCO 1, 1 for
// VCO 2) and the time in oversampled steps since the voice started. A small
// non-owning reference to any callable; it must outlive the call it is
// passed to.
class TraceHook {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cv_t<F>, TraceHook>) explicit TraceHook(F& f)
      : context_(&f),
        call_([](void* c, std::size_t osc, double time) { (*static_cast<F*>(c))(osc, time); }) {}

  void operator()(std::size_t osc, double time) const { call_(context_, osc, time); }

 private:
  void* context_;
  void (*call_)(void*, std::size_t, double);
};

// One voice of the instrument's full circuit model: two VCOs, the mixer, the
// filter, the amplifier, two envelopes and the LFO, at the oversampled rate,
// decimated to the host rate. A plain value: copying it clones it. Building
// and copying a voice are for threads other than the audio thread; all
// other calls allocate nothing.
class Voice {
 public:
  // A started HI voice for `panel` at host rate `rate`.
  static Voice make(const panel::Panel& panel, double rate);

  // A started voice with `numerics`. Stops the program when the numerics
  // break their invariants, or when `rate` is not a finite number above 0.
  static Voice with_numerics(const panel::Panel& panel, const Numerics& numerics, double rate);

  // Switches between HI and ULTRA; the output crosses over between the two
  // decimation paths in 5 ms. Nothing happens when the numerics are current.
  void set_quality(Quality quality);

  // A new panel: the circuit values are derived again and the filter and
  // amplifier controls recomputed at the next control step. Nothing happens
  // for an equal panel.
  void set_panel(const panel::Panel& panel);

  // Puts the voice into the settled state of a note about to begin: the LFO
  // at `lfo_v` volts running up or down, the envelopes at rest, the
  // oscillators new or, with `phases`, that far (0..0.98) through their
  // ramps, and the filter and amplifier at rest for `inputs`.
  void start_at(bool lfo_rising, std::optional<std::array<double, 2>> phases, const Inputs& inputs,
                double lfo_v);
  // start_at with the LFO rising from 0 V, no phases and default inputs.
  void start();

  // The voice's settled circuit as it is now.
  RestState rest_state() const;
  // Continues from `rest`, at HI with a drive of 1, resamplers cleared. The
  // control caches are kept only when `rest` was taken for the current panel.
  void restore_rest(const RestState& rest);

  // The gain on the filter's summed input currents.
  void set_drive(double drive);

  // The output's delay in host samples: 23.25 at HI, 24.625 at ULTRA.
  double latency() const { return current_.delay() + 1.0 / static_cast<double>(numerics_.oversample); }
  double rate() const { return rate_; }
  const panel::Panel& panel() const { return panel_; }
  const Numerics& numerics() const { return numerics_; }
  // How the filter's Newton solves went since the voice was built.
  const vcf::NewtonCounts& filter_counts() const { return vcf_.counts; }

  // The crossfade between the current decimation path and the spare one
  // (the other quality's), counted in host samples.
  struct Crossfade {
    double prev = 0.0;                  // the previous oversampled output
    std::array<std::size_t, 2> hold{};  // while hold[0] runs only the old path sounds; hold[1] is the spare's
    std::size_t length = 1;             // of a fade (5 ms)
    std::size_t remaining = 0;
    double start = 1.0;  // weight of the new path when the fade began
    double weight = 1.0;
  };
  const Crossfade& crossfade() const { return fade_; }

  // One output sample: the amplifier's output voltage after decimation.
  double process(const Inputs& inputs);
  // The same, reporting each oscillator reset to `hook`.
  double process_traced(const Inputs& inputs, const TraceHook& hook);
  // Two voices (the two of a doubled slot) side by side, their filters
  // solved together when both run HI without a crossfade at the same filter
  // step; otherwise each runs `process`.
  static std::array<double, 2> process_pair(Voice& a, Voice& b, const Inputs& in_a, const Inputs& in_b);
  // Several voices side by side: out[k] = voices[k]->process(*inputs[k]),
  // bit for bit. Voices that step alike (the same oversampling and filter
  // sub-steps) solve their filters together in the lanes of a vector
  // (zl58/vcf_lanes.h); the others run alone. The three spans have one
  // length; no voice appears twice.
  static void process_lanes(std::span<Voice* const> voices, std::span<const Inputs* const> inputs,
                            std::span<double> out);
  // Whether two voices step alike (the same oversampling and filter
  // sub-steps), so that they can share the lanes of a Group.
  static bool alike(const Voice& a, const Voice& b) {
    return a.numerics_.oversample == b.numerics_.oversample && a.substeps_ == b.substeps_;
  }

  // The VCO drives for `inputs` at this control step; updates the summers'
  // node voltages (and the drives the next oscillator step uses).
  std::array<VcoDrive, 2> vco_drives(const Inputs& inputs);
  // The amplifier's bias from its control (ENV 1, or held on), recomputed
  // only when the control changed.
  void update_vca(const Inputs& inputs);
  // update_vca's work, inlined into Group::process_at's control loop; with
  // `lanes`, the group's amplifier lanes take the control as member `k`.
  void control_vca(const Inputs& inputs, vca::Lanes* lanes = nullptr, std::size_t k = 0);
  // The filter's control step (zl58/vcf.h update_vcf) with this voice's
  // circuit values.
  void update_vcf(const Inputs& inputs);
  // The voltages the filter's control step takes (inline: a group builds
  // them for every voice at each control step).
  vcf::ControlInputs control_inputs(const Inputs& in) const {
    return {
        .env2 = env2_out_,
        .ext = in.ext_cv[2],
        .lfo = lfo_out_,
        .cv = in.vcf_cv,
        .offset = in.vcf_offset,
        .cv2 = in.vcf_cv2,
    };
  }
  // The filter for one oversampled step with the mixer's three outputs.
  double tick_vcf(const vcf::Channels& x);
  // prepared_ for the present coeffs_.
  const vcf::Prepared& prepared();
  static std::array<double, 2> tick_vcf_pair(Voice& a, Voice& b, const vcf::Channels& xa,
                                             const vcf::Channels& xb);

 private:
  static constexpr double STALE = std::numeric_limits<double>::quiet_NaN();

  // The three audio-rate inputs brought up to the oversampled rate.
  template <std::size_t N>
  struct Audio {
    std::array<double, N> external;
    std::array<double, N> noise;
    std::array<double, N> amp_in;
  };

  Voice(const panel::Panel& panel, const Numerics& numerics, double rate);

  void set_steps();
  void copy_flags();
  void clear_resamplers();
  void step_envs(bool gate, double h);
  // After the envelopes' steps, which gave `env1` and `env2`.
  void envs_stepped(double env1, double env2);
  // envs_stepped but for its priming of the amplifier's control cache, left
  // in `priming` (a Group's are solved together): gives whether it is due.
  bool envs_averaged(double env1, double env2, vca::Priming& priming);
  // control_step is control_start (gives the step's length), step_envs,
  // control_finish.
  double control_start(const Inputs& inputs);
  void control_finish(const Inputs& inputs);
  // control_finish after update_drives: gives whether a control cache was
  // stale (its filter or amplifier changed).
  bool control_rest(const Inputs& inputs);
  // drives_ for `inputs`; updates the summers' node voltages.
  void update_drives(const Inputs& inputs);
  // update_drives, each solve the memo misses left to miss(i, summer)
  // (solve_drive's arguments), the memo holding its key already.
  template <class Miss>
  void update_drives_with(const Inputs& inputs, Miss&& miss);
  // drives_[i].drive for `summer`, unless drive_memo_[i] shows it current.
  template <class Miss>
  void update_drive(std::size_t i, const vco::Summer& summer, Miss& miss);
  void control_step(const Inputs& inputs);
  template <std::size_t N>
  Audio<N> push_audio(const Inputs& inputs);
  template <std::size_t N>
  Delayed shift_audio(const Audio<N>& audio, std::size_t j);
  // shift_audio's move, giving only the audio inputs of the step before in
  // `was` (its oscillator outputs untouched).
  template <std::size_t N>
  void shift_audio_into(const Audio<N>& audio, std::size_t j, Delayed& was);
  void audio_controls(const Inputs& inputs, std::size_t j);
  // VCO 2's sync requests of this step, in `syncs`: VCO 1's resets of the
  // step when SYNC is on, then its own reset input's.
  using Syncs = std::array<double, vco::Osc::MAX_RESETS + 1>;
  std::span<const double> vco2_syncs(Syncs& syncs) const;
  vcf::Channels oscillators_step(const Delayed& was, const TraceHook* hook);
  // The mixer's three outputs for `d`; inline, as the oscillators' step
  // ends with it.
  vcf::Channels wipers(const Delayed& d) const {
    const std::array<MixPot, 3>& mix = derived_.mix;
    return {
        d.osc[0].saw * mix[0].left + d.osc[0].pulse * mix[0].right,
        d.osc[1].saw * mix[1].left + d.osc[1].pulse * mix[1].right,
        d.external * mix[2].left + d.noise * mix[2].right,
    };
  }
  template <std::size_t N, bool SPARE>
  void amplify(double filtered, double amp_in, std::size_t j);
  // amplify without the current decimation path's push: gives the
  // amplifier's output, which that push takes.
  template <std::size_t N, bool SPARE>
  double amplified(double filtered, double amp_in, std::size_t j);
  // amplified after the amplifier's step, which gave `y`.
  template <std::size_t N, bool SPARE>
  double spared(double y, std::size_t j);
  // Whether a spare path of factor `k`, no faster than the current one's
  // `n`, takes the output of step `j` (0 .. n-1).
  static bool spare_takes(std::size_t n, std::size_t k, std::size_t j) { return (j + 1) % (n / k) == 0; }
  // The current decimation path's push of the amplifier's output `y`.
  void decimate(double y) {
    if (const std::optional<double> out = current_.push(y)) x1_ = *out;
  }
  template <bool SPARE>
  double finish();
  template <std::size_t N, bool SPARE>
  double process_at(const Inputs& inputs, const TraceHook* hook);
  double dispatch(const Inputs& inputs, const TraceHook* hook);
  bool pairable() const;

  friend class Group;

  vco::Core core_;
  resample::Decimator current_;
  resample::Decimator spare_;
  lfo::Lfo lfo_;
  Numerics numerics_;
  vca::Bias bias_;
  env::Env env1_;
  env::Env env2_;
  std::array<env::Resting, 2> resting_{};  // skips the envelopes' steps at rest
  vcf::Coeffs coeffs_;
  // coeffs_ in the form the filter's step reads them, prepared again at the
  // next step once stale: every change of coeffs_ clears `prepared_fresh_`,
  // or, where only their bias part changed (Coeffs::set_bias),
  // `prepared_bias_fresh_` (only the constants that depend on it again). In
  // a group the filter's lane may take new bias constants without them:
  // the group's end clears `prepared_bias_fresh_`.
  vcf::Prepared prepared_{};
  bool prepared_fresh_ = false;
  bool prepared_bias_fresh_ = true;
  panel::Panel panel_;
  Derived derived_;
  std::array<vco::Osc, 2> vco_;
  std::array<resample::WideInterpolator, 3> wide_;
  vcf::Vcf vcf_;
  std::size_t substeps_ = 1;  // filter steps per oversampled step
  double sub_dt_ = 0.0;       // their length (s)
  vcf::History vcf_inputs_;
  double input_gain_ = 1.0;
  vcf::Control vcf_control_;
  std::array<double, 2> summer_nodes_{};
  // The bits of what each VCO's drive in drives_ was computed from at a
  // control step, the words that change most often first; the rest of it
  // (drive_fixed) changes only with the panel or the numerics, which clear
  // the memo where it did. While it is valid, summer_nodes_[i] is the node
  // its solve left (restore_rest, which sets the nodes, clears it): a step
  // it holds for keeps the drive and the node as they are.
  struct DriveMemo {
    using Key = std::array<std::uint64_t, 4>;
    Key key{};
    bool valid = false;
  };
  std::array<DriveMemo, 2> drive_memo_{};
  // The bits of what VCO i's summer and converter take of the panel and
  // the numerics.
  std::array<std::uint64_t, 5> drive_fixed(std::size_t i) const;
  // Clears the memos whose drive_fixed differs from `was`'s.
  void drive_fixed_changed(const std::array<std::array<std::uint64_t, 5>, 2>& was);
  // update_drive's work where the memo does not hold: the summer and the
  // converter solved.
  void solve_drive(std::size_t i, const vco::Summer& summer);
  // The bits of the filter's last control update, and whether it was a no-op.
  struct VcfQuiet {
    using Key = std::array<std::uint64_t, 8>;
    Key key{};
    bool valid = false;
  };
  VcfQuiet vcf_quiet_;
  vca::Vca vca_;
  double vca_control_ = STALE;  // +inf while held fully on
  Crossfade fade_;
  double rate_ = 0.0;
  double dt_ = 0.0;  // oversampled step (s)
  double control_dt_ = 0.0;  // control step (s): dt_ or a host sample
  vca::Step vca_step_;  // the amplifier's values for dt_
  double env1_out_ = 0.0;
  double env2_out_ = 0.0;
  double lfo_out_ = 0.0;
  double vcf_out_ = 0.0;
  Delayed delayed_;
  std::array<resample::Interpolator, 3> interpolators_;
  std::uint64_t counter_ = 0;  // oversampled steps since the start
  std::array<bool, 2> resets_{};

  // Working values of the current output sample.
  std::array<VcoDrive, 2> drives_{};
  std::array<bool, 2> reset_requests_{};
  // drives_[i].drive changed since a Group's oscillator lanes took it.
  std::array<bool, 2> drive_changed_{};
  // bias_ or derived_ changed since a Group's amplifier lanes took them.
  bool amplifier_changed_ = false;
  double x0_ = 0.0;  // the spare path's latest output
  double x1_ = 0.0;  // the current path's latest output
};

// Voices that step alike (Voice::alike) stepped side by side over several
// samples, for instance an engine's chunk: process gives every voice what
// its own process would, bit for bit. The oscillators' plain ramp steps
// and the filters run in the lanes of a vector, kept there from begin to
// end, as are their amplifiers and decimation paths (above HI the spare
// paths too); without SYNC the oscillators run a sample's steps ahead of
// the filters. The envelopes and LFOs stay in lanes too, unless a voice
// takes its controls at every oversampled step or derives its panel's
// networks at each control step; the filters' control, the amplifiers'
// control solves and the drive solves the oscillators' memos miss run in
// lanes at each control step (zl58/env_lanes.h, zl58/lfo_lanes.h,
// zl58/vcf_control_lanes.h, zl58/vca_control_lanes.h,
// zl58/vco_drive_lanes.h). In between only process may use the voices
// (their oscillators', filters', envelopes' and LFOs' states live in the
// lanes): any other change to a voice comes after end.
class Group {
 public:
  // 1 .. lanes::MAX voices, alike, none twice; the span must outlive the
  // group's use.
  void begin(std::span<Voice* const> voices);
  // out[k] = voices[k]->process(*inputs[k]) for every voice of begin.
  void process(std::span<const Inputs* const> inputs, std::span<double> out);
  // The oscillators', filters' and amplifiers' states go back to the
  // voices.
  void end();

 private:
  template <std::size_t N>
  void process_at(std::span<const Inputs* const> inputs, std::span<double> out);
  // The oscillators' ticks (and, unless `all`, their lanes) take the
  // voices' drives, pulse widths and amplitudes of this control step where
  // they changed (`all`: everywhere).
  void refresh_oscillators(bool all);
  // Voice::oscillators_step for every voice (without trace) at step `j`:
  // every VCO 1, then every VCO 2 with the resets of its VCO 1; the
  // mixer's outputs go to the filters' members.
  void oscillators(std::size_t j);
  // Where nothing within a sample couples the oscillators' steps to the
  // filters' or to each other (at most vco::Lanes::STEPS steps, drives
  // taken once a sample, no voice with SYNC): the oscillators of all
  // `steps` steps of the sample at once, their outputs in osc_steps_.
  // Gives whether they ran.
  bool oscillators_ahead(std::size_t steps);
  // The mixer of `oscillators` for step `j` after oscillators_ahead (whose
  // steps come mixed from the lanes), but the voices' oscillator outputs
  // are left to process_at's end (the ticks' last outputs).
  void oscillators_at(std::size_t j);
  // The mixer's outputs for voice k's present oscillator outputs and the
  // audio inputs step `j` takes, put to its filter's lane.
  void mix(std::size_t k, std::size_t j) {
    const Voice& v = *voices_[k];
    const std::array<AudioRow, 3>& a = audio_[k];
    filters_.put(k, v.wipers({a[0][j], a[1][j], a[2][j], v.delayed_.osc}));
  }

  std::span<Voice* const> voices_;
  // The lanes' width for the voices' model, read at begin.
  std::size_t width_ = 1;
  std::array<vcf::Member, lanes::MAX> members_{};
  vcf::Lanes filters_;
  // The voices' amplifiers, in lanes from begin to end.
  std::array<vca::Member, lanes::MAX> amplifiers_{};
  vca::Lanes amplifier_lanes_;
  // Each voice's VCO 1 and VCO 2 steps, and their lanes: without SYNC
  // (`joined_`) the first `joined_first_` voices' VCO 1 and VCO 2 share
  // oscillators_[0], the others' oscillators_[1] (oscillator_of), in fewer
  // banks; with SYNC VCO i steps in oscillators_[i].
  std::array<std::array<vco::Tick, lanes::MAX>, 2> ticks_{};
  std::array<vco::Lanes, 2> oscillators_;
  bool joined_ = false;
  std::size_t joined_first_ = 0;
  // The lanes VCO i of voice k steps in, and its tick's place there.
  std::pair<vco::Lanes*, std::size_t> oscillator_of(std::size_t i, std::size_t k);
  // Each voice's VCO 1 and VCO 2 outputs through the mixer (its first two
  // channels) at every step of a sample run ahead, [oscillator][voice][step].
  std::array<std::array<std::array<double, vco::Lanes::STEPS>, lanes::MAX>, 2> osc_steps_{};
  // The voices' current decimation paths, in lanes while `decimating_`.
  std::array<resample::Decimator*, lanes::MAX> paths_{};
  resample::DecimatorLanes decimators_;
  bool decimating_ = false;
  // The voices' spare decimation paths, in lanes while `sparing_`.
  std::array<resample::Decimator*, lanes::MAX> spare_paths_{};
  resample::DecimatorLanes spares_;
  bool sparing_ = false;
  // The voices' audio inputs' interpolators (4-times or wide), in lanes
  // while `interpolating_`.
  std::array<resample::InterpolatorLanes::Set*, lanes::MAX> interpolator_sets_{};
  std::array<resample::InterpolatorLanes::WideSet*, lanes::MAX> wide_sets_{};
  resample::InterpolatorLanes interpolators_;
  bool interpolating_ = false;
  // process_at's working records, kept here so that a sample does not clear
  // them again: each is written before it is read.
  std::array<env::Member, 2 * lanes::MAX> envs_{};
  // The voices' envelopes (envs_), in lanes from begin to end while
  // `envelopes_laned_`.
  env::Lanes envelopes_;
  bool envelopes_laned_ = false;
  // The voices' LFOs, in lanes from begin to end where the envelopes are.
  std::array<lfo::Member, lanes::MAX> lfo_members_{};
  lfo::Lanes lfos_;
  bool lfos_laned_ = false;
  std::array<vcf::ControlMember, lanes::MAX> controls_{};
  std::array<vca::Priming, lanes::MAX> primings_{};
  vca::Primer primer_;  // the amplifiers' control solves, with their rows of the step before
  // The drive solves the voices' memos missed.
  vco::DriveLanes drive_solves_;
  // Each voice's audio inputs at the oversampled rate (external, noise,
  // amp_in): the last step of the sample before, then the sample's own, so
  // that step j reads element j where each step moved them on by one. The
  // last step's stay at the rows' ends from begin (the voices' delayed_)
  // to end (back to delayed_); the rest is written before it is read.
  static constexpr std::size_t MAX_STEPS = 64;  // the highest oversampling
  using AudioRow = std::array<double, MAX_STEPS + 1>;
  std::array<std::array<AudioRow, 3>, lanes::MAX> audio_;
  // Whether any voice controls at every step, has SYNC, or derives its
  // panel's networks at each control step (from begin).
  bool every_step_ = false;
  bool synced_ = false;
  bool derives_ = false;
  // Whether process ran since begin, and whether its last sample ran the
  // oscillators ahead (the voices' last outputs then wait in ticks_).
  bool ran_ = false;
  bool ahead_ = false;
};

}  // namespace zl58::voice
