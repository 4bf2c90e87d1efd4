// The full voice outside its per-sample loop: building it, changing its
// quality and panel, starting it, and its rest states.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/index.h"
#include "zl58/voice.h"

namespace zl58::voice {
namespace {

// The spare decimator runs at the other quality's factor.
std::size_t spare_factor(std::size_t factor) { return factor == 4 ? 8 : 4; }

// Filter steps per oversampled step of `dt` seconds: the fewest (a power of
// two up to 32) that solve the filter at `filter_rate` or faster, else 64.
std::size_t substeps_for(double dt, double filter_rate) {
  // Doubling from 1 returns the first count that is fast enough. With a dt of 1/192000 s and a
  // filter_rate of 1000000, n = 4 gives 768000 and fails, while n = 8 gives 1536000 and is
  // returned.
  for (std::size_t n = 1; n <= 32; n *= 2) {
    if (static_cast<double>(n) / dt >= filter_rate) return n;
  }
  return 64;
}

}  // namespace

Voice Voice::make(const panel::Panel& panel, double rate) { return with_numerics(panel, Numerics{}, rate); }

Voice Voice::with_numerics(const panel::Panel& panel, const Numerics& numerics, double rate) {
  return Voice(panel, numerics, rate);
}

// The comma expression checks the numerics before current_ is built from their oversampling
// factor. The rate is only stored here; the body checks it before set_steps divides by it.
Voice::Voice(const panel::Panel& panel, const Numerics& numerics, double rate)
    : current_((check_invariants(numerics), numerics.oversample)),
      spare_(spare_factor(numerics.oversample)),
      numerics_(numerics),
      panel_(panel),
      wide_{resample::WideInterpolator(numerics.oversample), resample::WideInterpolator(numerics.oversample),
            resample::WideInterpolator(numerics.oversample)},
      rate_(rate) {
  // A rate of 0 would make every step infinite and the settling endless; a
  // negative or NaN rate gives NaN voices.
  BASE_CHECK(std::isfinite(rate) && rate > 0.0,
             "a voice needs a sample rate that is a finite number above 0");
  // Must come before the bias and the coefficients below, which are built with dt_ and sub_dt_.
  set_steps();

  filter_offsets();
  vcf_ = vcf::Vcf::make();
  derived_ = derive_from(panel_);

  core_ = vco::Core::make();
  bias_ = vca::bias_at(1e-9, dt_);
  coeffs_ = vcf::Coeffs::make({.iabc = std::exp(vcf::converter_node(0.0, vcf::VCONV_LN_CURRENT)),
                               .resonance = panel_.vcf.resonance,
                               .mode = panel_.vcf.mode,
                               .offsets = filter_offsets(),
                               .bandpass = panel_.vcf.bandpass},
                              derived_.mix_r, sub_dt_);
  prepared_fresh_ = false;

  // The crossfade lasts 5 ms, rounded up: 221 at a rate of 44100. The floor of 1 means a fade
  // begun in set_quality always has something remaining.
  fade_.length = std::max<std::size_t>(1, base::saturating_index(std::ceil(0.005 * rate_), 1u << 30));
  copy_flags();
  start();
}

// The oversampled step and the filter's sub-steps for the current numerics.
void Voice::set_steps() {
  // At 48000 Hz and a factor of 4, dt_ is 1/192000 s; controls then advance by that step or by a
  // whole 1/48000 s sample.
  dt_ = 1.0 / (static_cast<double>(numerics_.oversample) * rate_);
  control_dt_ = numerics_.control_every_step ? dt_ : 1.0 / rate_;
  vca_step_ = vca::Step::of(dt_);
  substeps_ = substeps_for(dt_, numerics_.filter_rate);
  sub_dt_ = dt_ / static_cast<double>(substeps_);
}

// The oscillators and envelopes hold their own copies of these flags, so this has to run again
// after numerics_ changes or after start_at replaces those objects.
void Voice::copy_flags() {
  for (vco::Osc& osc : vco_) {
    osc.accurate_ramp = numerics_.accurate_ramp;
    osc.exact = numerics_.exact;
  }
  env1_.exact = numerics_.exact;
  env2_.exact = numerics_.exact;
}

void Voice::clear_resamplers() {
  current_.reset();
  spare_.reset();
  interpolators_ = {};
  for (resample::WideInterpolator& w : wide_) w.reset();
  fade_.prev = 0.0;
  fade_.hold = {0, 0};
  fade_.remaining = 0;
  // The weight is the share of current_, so 1 with nothing remaining means no crossfade is under
  // way.
  fade_.weight = 1.0;
  counter_ = 0;
  x0_ = 0.0;
  x1_ = 0.0;
}

// Switches quality while the voice keeps sounding: running state is rescaled to the new step
// rather than reset, and a change of oversampling factor crossfades between the two decimators.
void Voice::set_quality(Quality quality) {
  const Numerics next = voice::numerics(quality);
  if (numerics_ == next) return;
  const std::size_t k = numerics_.oversample;
  const std::size_t k2 = next.oversample;
  const double dt_was = dt_;
  const double sub_dt_was = sub_dt_;
  // Taken while the old numerics are still in place, so that drive_fixed_changed can be given the
  // earlier values after the switch.
  const std::array<std::array<std::uint64_t, 5>, 2> fixed = {drive_fixed(0), drive_fixed(1)};
  numerics_ = next;
  drive_fixed_changed(fixed);
  set_steps();
  // The sub-step can stay the same when the factor changes: 4 times 8 sub-steps and 8 times 4 both
  // divide a sample by 32, and the filter then needs no rescaling.
  if (sub_dt_ != sub_dt_was) vcf_.change_step(sub_dt_ / sub_dt_was);

  if (k2 != k) {
    const bool fading = fade_.remaining > 0;
    if (spare_.factor() == k2) {
      // Back to the path that is still warm: carry on from where the fade
      // stood.
      std::swap(current_, spare_);
      std::swap(fade_.hold[0], fade_.hold[1]);
      // The swap exchanges the roles, so the weight is mirrored: a path that stood at 0.3 gives
      // way to the other at 0.7, without a jump. With no fade running, 1 becomes 0.
      fade_.start = fade_.weight = 1.0 - fade_.weight;
    } else {
      spare_.set_factor(k2);
      std::swap(current_, spare_);
      fade_.start = fade_.weight = 0.0;
      fade_.hold = {0, 0};
    }
    fade_.remaining = fade_.length;
    if (k == 4 && !fading) {
      // The spare path is not fed at HI: fill it before crossing over.
      current_.reset();
      fade_.start = fade_.weight = 0.0;
      // Slot 0 goes with current_, which was just emptied, so its hold is set to the length of its
      // history.
      fade_.hold[0] = current_.history_samples();
    }

    const double ratio = dt_was / dt_;
    // Dividing first gives whole samples, which are then counted in new steps: 12 steps at a
    // factor of 4 are 3 samples, or 24 steps at 8. The oscillators below need this new count.
    counter_ = counter_ / k * k2;
    for (vco::Osc& osc : vco_) osc.change_step_at(ratio, counter_);
    const double toward = dt_ / dt_was;
    for (std::size_t i = 0; i < 3; ++i) {
      // Moves the older point along the line to the newer one so that the slope per second is
      // kept. Going from 4 to 8 with p0 = 1 and p1 = 2, p0 becomes 1.5.
      vcf_inputs_.p0[i] = vcf_inputs_.p1[i] + (vcf_inputs_.p0[i] - vcf_inputs_.p1[i]) * toward;
    }
    for (std::size_t i = 0; i < wide_.size(); ++i) {
      wide_[i].set_factor(k2);
      // When leaving a factor of 4 the recent input is in interpolators_, so the wide ones take
      // their history from there.
      if (k == 4) wide_[i].copy_history(interpolators_[i]);
    }
  }

  copy_flags();
  // The filter coefficients and the VCA bias were made for the old step sizes, so both cached
  // controls are dropped.
  vcf_control_.last = STALE;
  vca_control_ = STALE;
}

void Voice::set_panel(const panel::Panel& panel) {
  if (panel == panel_) return;
  const panel::Panel was = panel_;
  const std::array<std::array<std::uint64_t, 5>, 2> fixed = {drive_fixed(0), drive_fixed(1)};
  panel_ = panel;
  // Needs the old panel as well as the old derived values, which is why the panel is copied before
  // it is overwritten.
  derived_ = derive_from(panel_, was, derived_);
  drive_fixed_changed(fixed);
  vcf_control_.last = STALE;
  vca_control_ = STALE;
}

void Voice::start_at(bool lfo_rising, std::optional<std::array<double, 2>> phases, const Inputs& inputs,
                     double lfo_v) {
  lfo_ = lfo::Lfo{.v = lfo_v, .pull_left = 0.0, .rising = lfo_rising, .triggered = false};
  lfo_out_ = lfo_.out();
  env1_ = env::Env{};
  env2_ = env::Env{};
  vco_ = {vco::Osc{}, vco::Osc{}};
  // The oscillators and envelopes were just replaced, so they need the flags again before they
  // settle.
  copy_flags();
  env1_out_ = env1_.settle(derived_.env1);
  env2_out_ = env2_.settle(derived_.env2);

  if (phases) {
    const std::array<VcoDrive, 2> drives = vco_drives(inputs);
    for (std::size_t i = 0; i < 2; ++i) {
      const vco::Row& row = drives[i].drive.row;
      // Limits the phase to 0 to 0.98, which keeps the voltage short of v_low. A NaN phase becomes
      // 0, because fmax returns its other argument.
      const double p = std::fmin(std::fmax((*phases)[i], 0.0), 0.98);
      vco_[i].v = row.v_restart + p * (row.v_low - row.v_restart);
    }
  }

  clear_resamplers();
  vcf_control_.last = STALE;
  vca_control_ = STALE;
  resets_ = {false, false};

  drives_ = vco_drives(inputs);
  for (std::size_t i = 0; i < 2; ++i) vco_[i].settle(drives_[i].pw_level, derived_.pulse_amplitude[i]);
  update_vca(inputs);

  // Read after the oscillators settle, so the filter's first inputs match their resting outputs.
  delayed_ = {inputs.external, inputs.noise, inputs.amp_in, {vco_[0].outputs(), vco_[1].outputs()}};
  const vcf::Channels w = wipers(delayed_);
  vcf_ = vcf::Vcf::make();
  // Refreshes the coefficients for these inputs; the settle and tick below use them, and the VCA
  // in turn settles on the filter's output.
  update_vcf(inputs);
  vcf_.settle(coeffs_, w);
  // Both ends of the input line are equal, so the filter starts from a steady input with no slope.
  vcf_inputs_ = {w, w};
  vcf_out_ = vcf_.tick(coeffs_, w);
  vca_.settle(bias_, vcf_out_, derived_.vca_offset, inputs.amp_in);
}

void Voice::start() { start_at(true, std::nullopt, Inputs{}, 0.0); }

// Resampler histories, the fade, the step counter and the input gain are not captured;
// restore_rest clears or resets them instead.
RestState Voice::rest_state() const {
  return {
      .panel = panel_,
      .rate = rate_,
      .vco = vco_,
      .vcf = vcf_,
      .coeffs = coeffs_,
      .vcf_inputs = vcf_inputs_,
      .vcf_control = vcf_control_,
      .summer_nodes = summer_nodes_,
      .vca = vca_,
      .bias = bias_,
      .vca_control = vca_control_,
      .env1 = env1_,
      .env2 = env2_,
      .lfo = lfo_,
      .env1_out = env1_out_,
      .env2_out = env2_out_,
      .lfo_out = lfo_out_,
      .vcf_out = vcf_out_,
      .delayed = delayed_,
      .resets = resets_,
  };
}

void Voice::restore_rest(const RestState& rest) {
  // Comes first because it rescales the oscillators and the filter when the step changes, which
  // would alter state that had already been restored.
  set_quality(Quality::HI);
  input_gain_ = 1.0;

  vco_ = rest.vco;
  vcf_ = rest.vcf;
  coeffs_ = rest.coeffs;
  coeffs_.input_gain = input_gain_;  // the coefficients always carry the voice's drive
  prepared_fresh_ = false;
  summer_nodes_ = rest.summer_nodes;
  drive_memo_ = {};  // its nodes are not those the memos' solves left
  vca_ = rest.vca;
  bias_ = rest.bias;
  env1_ = rest.env1;
  env2_ = rest.env2;
  lfo_ = rest.lfo;
  env1_out_ = rest.env1_out;
  env2_out_ = rest.env2_out;
  lfo_out_ = rest.lfo_out;
  vcf_out_ = rest.vcf_out;
  vcf_inputs_ = rest.vcf_inputs;
  resets_ = rest.resets;
  delayed_ = rest.delayed;

  // Controls cached for another panel would be stale.
  const bool same_panel = panel_ == rest.panel;
  vcf_control_.last = same_panel ? rest.vcf_control.last : STALE;
  vca_control_ = same_panel ? rest.vca_control : STALE;
  vcf_control_.node = rest.vcf_control.node;

  // Also cancels any crossfade that the set_quality call above began.
  clear_resamplers();
}

void Voice::set_drive(double drive) {
  if (drive == input_gain_) return;
  input_gain_ = drive;
  // The gain is patched straight into the current coefficients, so the cached filter control stays
  // valid and only the prepared data is marked out of date.
  coeffs_.input_gain = drive;
  prepared_fresh_ = false;
}

}  // namespace zl58::voice
