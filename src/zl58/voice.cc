/*
 * Turns a quality setting and a panel into the numbers a voice's sample loop reads. Both
 * derive_from overloads fill in the LFO and envelope settings first, then call derive_rest, which
 * builds the pot networks and puts their loads into the envelope settings. The overload with a
 * previous panel can reuse only those first settings; derive_rest runs in full each time. The
 * pulse amplitude and filter offsets depend on no panel, so each is solved on first use and kept.
 */
#include "zl58/voice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/check.h"
#include "zl58/vcf.h"

namespace zl58::voice {

Numerics numerics(Quality quality) {
  switch (quality) {
    case Quality::HI: return Numerics{};
    case Quality::ULTRA:
      return Numerics{
          .oversample = 8,
          .summer_iterations = 1,
          .newton_step = 1e-9,
          .filter_rate = 700000.0,
          .newton_iterations = 32,
          .control_every_step = false,
          .accurate_ramp = true,
          .exact = true,
          .exact_filter = true,
          .derive_every_step = false,
      };
  }
  return Numerics{};
}

void check_invariants(const Numerics& numerics) {
  // 64 is also Group's MAX_STEPS, which sizes its audio rows, so a higher factor here needs longer
  // rows there.
  const std::size_t os = numerics.oversample;
  BASE_CHECK(os == 4 || os == 8 || os == 16 || os == 32 || os == 64,
             "assertion failed: matches!(numerics.oversample, 4 | 8 | 16 | 32 | 64)");
  BASE_CHECK(numerics.summer_iterations > 0, "assertion failed: numerics.summer_iterations > 0");
  BASE_CHECK(numerics.newton_iterations > 0, "assertion failed: numerics.newton_iterations > 0");
  // The comparison alone rejects NaN but would let infinity through, hence isfinite.
  BASE_CHECK(std::isfinite(numerics.newton_step) && numerics.newton_step > 0.0,
             "assertion failed: numerics.newton_step.is_finite() && numerics.newton_step > 0.0");
}

// --- Circuit values from the panel ---

double par(double a, double b) { return a > 0.0 && b > 0.0 ? a * b / (a + b) : 0.0; }

VcoMod VcoMod::make(double modulation, double r18) {
  const double m = std::clamp(modulation, -1.0, 1.0);
  const double a = std::abs(m);
  const double hi = 25000.0 * a;
  const double lo = 25000.0 * (1.0 - a);
  // The pot's lower part and the 22 kΩ in series with the source form a divider: at half travel hi
  // is 12500 and the ratio 12500 / 34500, about 0.362.
  const double ratio = hi / (hi + 22000.0);
  VcoMod mod;
  double r = 47000.0;  // what the wiper's far leg sees
  if (m <= 0.0) {      // FREQ side, detent included
    mod.fm_ratio = ratio;
    mod.fm_r = r18 - 1000000.0 + par(hi, 22000.0) + lo;
    mod.pw_ratio = 0.0;
    mod.pw_r = 25000.0;
    r = r18;
  } else {
    mod.fm_ratio = 0.0;
    mod.fm_r = 25000.0;
    mod.pw_ratio = ratio;
    mod.pw_r = par(hi, 22000.0) + lo;
  }
  // The source sees 22 kΩ, then hi in parallel with the path through the wiper; at the detent hi
  // is 0, so the load is 1 / 22000.
  mod.load = 1.0 / (par(hi, lo + r) + 22000.0);
  return mod;
}

VcfMod VcfMod::make(const panel::Vcf& vcf, double r166) {
  const double m = std::clamp(vcf.modulation, -1.0, 1.0);
  const double a = std::abs(m);
  const double hi = 25000.0 * a;
  const double lo = 25000.0 * (1.0 - a);
  const double s = vcf.source == panel::Source::Lfo ? 4700.0 : 0.0;  // the LFO's output resistance
  const double d = r166 - 150000.0;
  VcfMod mod;
  if (m <= 0.0) {  // inverting network
    // The LFO's 4.7 kΩ works against the 20 kΩ input: at -0.5 the gain is -20000 / 24700 * 0.5,
    // about -0.405, against -0.5 for the other sources.
    mod.gain = -20000.0 / (20000.0 + s) * hi / 25000.0;
    mod.r = par(hi, lo) + d;
    mod.load = 1.0 / 20000.0;
  } else {
    const double p = par(s, 100000.0);
    mod.gain = 100000.0 / (100000.0 + s) * hi / (hi + p + lo);
    mod.r = par(hi, p + lo) + d;
    const double q = par(r166, hi) + lo;
    mod.load = q > 0.0 ? 1.0 / par(q, 100000.0) : std::numeric_limits<double>::infinity();
  }
  return mod;
}

MixPot MixPot::make(double pot, bool vco) {
  const double x = std::clamp(pot, -1.0, 1.0);
  const double a = std::abs(x);
  const double hi = 25000.0 * a;
  double lo = 25000.0 * (1.0 - a);
  if (vco && x > 0.0) lo += 701.547987616099;
  MixPot mix;
  // At the detent and the ends one leg is 0 and so is r, except at the right end of a VCO pot,
  // where the extra resistance leaves about 682 Ω.
  mix.r = par(hi, lo);
  if (x > 0.0) {
    mix.right = x;
  } else {
    mix.left = -x;
  }
  return mix;
}

namespace {

// Everything but the parts that may be taken over from a previous
// derivation: the LFO settings and the envelopes' attack and decay
// resistances, which the caller fills in first.
void derive_rest(const panel::Panel& panel, Derived& d) {
  const panel::Parts& parts = panel.parts;
  // Must come before the envelope loads below, which read vco_mod and vcf_mod.
  d.vco_mod = {VcoMod::make(panel.vco1.modulation, parts.r18), VcoMod::make(panel.vco2.modulation, parts.r18)};
  d.pulse_amplitude = {constants(), constants()};
  d.fine_volts = {panel::fine_volts(panel.vco1.fine), panel::fine_volts(panel.vco2.fine)};
  d.pw_base = {vco::pw_base(panel.vco1.pulse_width, PW_TRIM, parts), vco::pw_base(panel.vco2.pulse_width, PW_TRIM, parts)};
  d.vcf_mod = VcfMod::make(panel.vcf, parts.r166);
  d.mix = {MixPot::make(panel.mixer.vco1, true), MixPot::make(panel.mixer.vco2, true),
           MixPot::make(panel.mixer.ext, false)};
  d.mix_r = {d.mix[0].r, d.mix[1].r, d.mix[2].r};
  d.vca_offset = VCA_OFFSET;

  using panel::Source;
  d.env1.sustain = std::clamp(panel.env1.sustain, 0.0, 1.0);
  d.env1.load = panel.vco1.source == Source::Env ? d.vco_mod[0].load : 0.0;
  d.env1.vca_r = parts.r178;
  d.env1.drives_vca = !panel.vca_on;
  d.env2.sustain = std::clamp(panel.env2.sustain, 0.0, 1.0);
  d.env2.load = (panel.vco2.source == Source::Env ? d.vco_mod[1].load : 0.0) +
                (panel.vcf.source == Source::Env ? d.vcf_mod.load : 0.0);
  d.env2.vca_r = 47000.0;
  d.env2.drives_vca = false;
}

}  // namespace

Derived derive_from(const panel::Panel& panel) {
  Derived d;
  d.lfo = lfo::Settings::with_parts(panel.lfo, panel.parts);
  d.env1 = env::Settings::make(panel.env1);
  d.env2 = env::Settings::make(panel.env2);
  derive_rest(panel, d);
  return d;
}

Derived derive_from(const panel::Panel& panel, const panel::Panel& previous_panel, const Derived& previous) {
  Derived d;
  // The parts are compared too, because with_parts takes them as an input.
  d.lfo = panel.lfo == previous_panel.lfo && panel.parts == previous_panel.parts
              ? previous.lfo
              : lfo::Settings::with_parts(panel.lfo, panel.parts);
  // Sustain, load and the VCA fields are overwritten by derive_rest whatever comes over here, so a
  // changed source or VCA switch still takes effect.
  d.env1 = env::Settings::new_from(panel.env1, previous_panel.env1, previous.env1);
  d.env2 = env::Settings::new_from(panel.env2, previous_panel.env2, previous.env2);
  derive_rest(panel, d);
  return d;
}

double constants() {
  // The pulse output's level: the current through a 3.02 kΩ network from
  // 14.6 V into a diode (with 0.6 Ω bulk resistance), solved by fixed-point
  // iteration, times the 2.02 kΩ it flows through.
  static const double amplitude = [] {
    double v = 0.65;
    double i = 0.0;
    for (int pass = 0; pass < 30; ++pass) {
      // Near 4.6 mA the diode's slope is about 10 Ω against 3022 Ω, so each pass shrinks the error
      // some 300 times and 30 passes are ample; the amplitude comes to about 9.336 V. The floor
      // keeps the logarithm's argument positive.
      i = std::max((14.604794910616798 - v) / 3022.0588235294117, 1e-9);
      v = 0.6 * i + 0.04496275 * std::log(std::max(i, 1e-12) / 2.5e-9);
    }
    return i * 2022.0588235294117;
  }();
  return amplitude;
}

std::array<double, 2> filter_offsets() {
  // The exponent is the natural logarithm of the bias current, about 35 µA.
  static const std::array<double, 2> offsets = vcf::model_offsets(std::exp(-10.25709075202845));
  return offsets;
}

}  // namespace zl58::voice
