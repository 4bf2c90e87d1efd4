#include "zl58/light.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "zl58/light_testing.h"
#include "zl58/tables_vco.h"
#include "zl58/vca.h"

namespace zl58::light {
namespace {

using testing::INF;
using testing::NaN;
using testing::PI;

// VCO 1's saw alone through the open filter, the amplifier held on.
panel::Panel saw_panel() {
  panel::Panel p;
  p.vco1.fine = 0.5;
  p.vco2.fine = 0.5;
  p.mixer.vco1 = -1.0;
  p.vcf.frequency = 1.0;
  p.vca_on = true;
  return p;
}

voice::Inputs held(double key_cv) {
  voice::Inputs in;
  in.key_cv = key_cv;
  in.gate = true;
  return in;
}

std::vector<double> render(Light& light, const voice::Inputs& in, std::size_t n) {
  std::vector<double> out(n);
  for (double& y : out) y = light.process(in);
  return out;
}

// |DTFT| of `x` under a Hann window at `f` cycles per sample.
double magnitude(const std::vector<double>& x, double f) {
  const std::complex<double> turn = std::polar(1.0, -2.0 * PI * f);
  const std::complex<double> window_turn = std::polar(1.0, 2.0 * PI / static_cast<double>(x.size()));
  std::complex<double> sum = 0.0, phasor = 1.0, window = 1.0;
  for (const double v : x) {
    sum += (0.5 - 0.5 * window.real()) * v * phasor;
    phasor *= turn;
    window *= window_turn;
  }
  return std::abs(sum);
}

// The strongest frequency (Hz) between `low` and `high`, found on a grid of
// 0.1 % steps.
double peak_hz(const std::vector<double>& x, double rate, double low, double high) {
  double best = low, best_mag = -1.0;
  for (double f = low; f <= high; f *= 1.001) {
    const double m = magnitude(x, f / rate);
    if (m > best_mag) {
      best_mag = m;
      best = f;
    }
  }
  return best;
}

TEST(LightMake, RateIntervalFilterFactorAndLatency) {
  struct Case {
    double rate;
    double used;
    unsigned interval;
    std::size_t factor;
    double latency;
  } cases[] = {
      {NaN, 48000.0, 16, 4, 22.0},      {INF, 48000.0, 16, 4, 22.0},      {-INF, 48000.0, 16, 4, 22.0},
      {1000.0, 8000.0, 3, 4, 22.0},     {-5.0, 8000.0, 3, 4, 22.0},       {44100.0, 44100.0, 15, 4, 22.0},
      {48000.0, 48000.0, 16, 4, 22.0},  {87999.0, 87999.0, 29, 4, 22.0},  {88000.0, 88000.0, 29, 2, 6.0},
      {96000.0, 96000.0, 32, 2, 6.0},   {176000.0, 176000.0, 59, 1, 2.0}, {176400.0, 176400.0, 59, 1, 2.0},
      {192000.0, 192000.0, 64, 1, 2.0},
  };
  for (const auto& c : cases) {
    const Light l = Light::make(saw_panel(), c.rate);
    EXPECT_EQ(l.sample_rate, c.used) << c.rate;
    EXPECT_EQ(l.dt, 1.0 / c.used) << c.rate;
    EXPECT_EQ(l.interval, c.interval) << c.rate;
    EXPECT_EQ(l.steps.factor, c.factor) << c.rate;
    EXPECT_EQ(l.latency(), c.latency) << c.rate;
    EXPECT_EQ(l.law.rate, static_cast<double>(c.factor) * c.used) << c.rate;
  }
}

TEST(Light, HeldNotePeaksAtItsPitch) {
  // Keyboard volts select the converter's measured frequency: 2 V is the
  // CORE row of 130.8 Hz, each volt an octave (a little more at the top).
  // The summer's node sits a few millivolts off, hence the 1 % margin.
  struct Case {
    double rate, key_cv;
    std::size_t row;
  } cases[] = {{48000.0, 2.0, 20}, {48000.0, 3.0, 24}, {44100.0, 5.0, 32}, {96000.0, 7.0, 40}};
  for (const auto& c : cases) {
    const double expected = tables_vco::CORE[c.row][0];
    Light l = Light::make(saw_panel(), c.rate);
    render(l, held(c.key_cv), static_cast<std::size_t>(c.rate / 10));
    const std::vector<double> out = render(l, held(c.key_cv), 1 << 14);
    EXPECT_NEAR(peak_hz(out, c.rate, expected * 0.95, expected * 1.05) / expected, 1.0, 0.01)
        << c.rate << " Hz, " << c.key_cv << " V";
  }
}

TEST(Light, BandLimitedEdgesKeepAliasesDown) {
  // High notes of the saw and the pulse: every harmonic above the host's
  // Nyquist frequency folds down between the true harmonics. Band-limited,
  // the largest of those stays below -60 dB against the fundamental; the
  // ideal waveforms give -16 to -30 dB.
  struct Case {
    double key_cv;
    bool pulse;
  } cases[] = {{5.5, false}, {5.5, true}, {7.5, false}, {7.5, true}};
  for (const auto& c : cases) {
    panel::Panel p = saw_panel();
    if (c.pulse) {
      p.mixer.vco1 = 1.0;
      p.vco1.pulse_width = 0.3;
    }
    Light l = Light::make(p, 48000.0);
    render(l, held(c.key_cv), 4800);
    const std::vector<double> out = render(l, held(c.key_cv), 1 << 14);
    const double f0 = l.inc[0] * 48000.0;
    double worst = 0.0;
    for (int k = 1; k * f0 < 20 * 24000.0; ++k) {
      if (k * f0 < 24000.0) continue;
      double f = std::fmod(k * f0, 48000.0);
      if (f > 24000.0) f = 48000.0 - f;
      const double h = f / f0;
      if (f < 30.0 || std::abs(h - std::round(h)) * f0 < 60.0) continue;  // on a true harmonic
      worst = std::max(worst, magnitude(out, f / 48000.0));
    }
    EXPECT_LT(20.0 * std::log10(worst / magnitude(out, f0 / 48000.0)), -60.0)
        << c.key_cv << (c.pulse ? " pulse" : " saw");
  }
}

TEST(Light, SyncedVcoTwoSoundsAtVcoOnesPitch) {
  panel::Panel p = saw_panel();
  p.mixer.vco1 = 0.0;
  p.mixer.vco2 = -1.0;
  p.vco2.frequency = 0.3;  // well above VCO 1
  p.sync = true;
  Light l = Light::make(p, 48000.0);
  render(l, held(2.0), 4800);
  const std::vector<double> out = render(l, held(2.0), 1 << 14);
  const double vco1 = tables_vco::CORE[20][0];
  EXPECT_NEAR(peak_hz(out, 48000.0, vco1 * 0.8, vco1 * 1.2) / vco1, 1.0, 0.01);
  // Without sync VCO 2 plays its own pitch, far from VCO 1's.
  p.sync = false;
  Light free = Light::make(p, 48000.0);
  render(free, held(2.0), 4800);
  const std::vector<double> own = render(free, held(2.0), 1 << 14);
  EXPECT_GT(magnitude(out, vco1 / 48000.0), 10.0 * magnitude(own, vco1 / 48000.0));
}

TEST(Light, AgreesWithTheFullVoiceInPitchAndLevel) {
  // The same panel and held note through the LO model and the full voice at
  // HI: the same fundamental and about the same loudness once the envelopes
  // have settled.
  struct Case {
    const char* name;
    double rate, key_cv;
    void (*set)(panel::Panel&);
  } cases[] = {
      {"saw", 48000.0, 2.0, [](panel::Panel&) {}},
      {"high saw", 96000.0, 5.0, [](panel::Panel&) {}},
      {"resonant pulse", 48000.0, 3.0,
       [](panel::Panel& p) {
         p.mixer = {.vco1 = 0.0, .vco2 = 0.8, .ext = 0.0};
         p.vco2.pulse_width = 0.3;
         p.vcf.frequency = 0.6;
         p.vcf.resonance = 0.6;
       }},
      {"both VCOs, envelopes", 44100.0, 3.0,
       [](panel::Panel& p) {
         p.mixer = {.vco1 = -0.7, .vco2 = 0.7, .ext = 0.0};
         p.vco2.frequency = 0.3;
         p.vcf = {.frequency = 0.5, .resonance = 0.3, .modulation = 0.5, .source = panel::Source::Env};
         p.vca_on = false;
         p.env1 = {.attack = 0.1, .decay = 0.5, .sustain = 0.8};
         p.env2 = {.attack = 0.1, .decay = 0.5, .sustain = 0.5};
       }},
      {"sync", 48000.0, 2.0,
       [](panel::Panel& p) {
         p.mixer = {.vco1 = -1.0, .vco2 = -1.0, .ext = 0.0};
         p.sync = true;
         p.vco2.frequency = 0.4;
       }},
  };
  for (const auto& c : cases) {
    panel::Panel p = saw_panel();
    c.set(p);
    Light lo = Light::make(p, c.rate);
    voice::Voice hi = voice::Voice::make(p, c.rate);
    const voice::Inputs in = held(c.key_cv);
    for (int n = 0; n < static_cast<int>(c.rate / 4); ++n) {
      lo.process(in);
      hi.process(in);
    }
    std::vector<double> a(1 << 13), b(1 << 13);
    double energy_lo = 0.0, energy_hi = 0.0;
    for (std::size_t n = 0; n < a.size(); ++n) {
      a[n] = lo.process(in);
      b[n] = hi.process(in);
      energy_lo += a[n] * a[n];
      energy_hi += b[n] * b[n];
    }
    const double f0 = lo.inc[0] * c.rate;
    const double pitch_lo = peak_hz(a, c.rate, f0 * 0.95, f0 * 1.05);
    const double pitch_hi = peak_hz(b, c.rate, f0 * 0.95, f0 * 1.05);
    EXPECT_NEAR(pitch_lo / pitch_hi, 1.0, 0.003) << c.name;
    EXPECT_NEAR(10.0 * std::log10(energy_lo / energy_hi), 0.0, 1.0) << c.name;
  }
}

TEST(Light, StartFromRestIsSilent) {
  // With every mixer pot at its detent, nothing reaches the filter: after
  // start_at the output stays at 0 V, the amplifier being settled.
  for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (const bool vca_on : {false, true}) {
      panel::Panel p = saw_panel();
      p.mixer.vco1 = 0.0;
      p.vca_on = vca_on;
      Light l = Light::make(p, rate);
      l.start_at(false, std::array<double, 2>{0.3, 0.7}, voice::Inputs{}, 1.0);
      double worst = 0.0;
      for (double y : render(l, voice::Inputs{}, 20000)) worst = std::max(worst, std::abs(y));
      EXPECT_LT(worst, 1e-9) << rate << (vca_on ? " on" : " env");
    }
  }
}

TEST(Light, StartPhases) {
  Light l = Light::make(saw_panel(), 48000.0);
  // Without phases each ramp starts at 1.3 V.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(l.oscs[i].ideal(l.shape(i)).ramp, 1.3034503562535684, 1e-12);
  // Given phases are clamped to 0..0.98.
  l.start_at(true, std::array<double, 2>{-0.5, 1.5}, voice::Inputs{}, 0.0);
  EXPECT_EQ(l.oscs[0].phase, 0.0);
  EXPECT_EQ(l.oscs[1].phase, 0.98);
  l.start_at(true, std::array<double, 2>{0.25, 0.5}, voice::Inputs{}, 0.0);
  EXPECT_EQ(l.oscs[0].phase, 0.25);
  EXPECT_EQ(l.oscs[1].phase, 0.5);
  // The LFO starts where it is told.
  l.start_at(false, std::nullopt, voice::Inputs{}, -2.0);
  EXPECT_EQ(l.lfo.v, -2.0);
  EXPECT_FALSE(l.lfo.rising);
  EXPECT_EQ(l.lfo_out, lfo::shaper(-2.0));
}

TEST(Light, ControlStepsRunEveryIntervalAndAtGateChanges) {
  Light l = Light::make(saw_panel(), 48000.0);
  voice::Inputs in = held(2.0);
  in.gate = false;
  // The first sample after a start runs one; then every 16 samples.
  std::vector<int> steps;
  for (int n = 0; n < 40; ++n) {
    l.process(in);
    if (l.since == 0) steps.push_back(n);
  }
  EXPECT_EQ(steps, (std::vector<int>{0, 16, 32}));

  // A gate change between them runs one at that very sample, and the count
  // starts over from there; two changes in a row run one each.
  for (int n = 0; n < 5; ++n) l.process(in);  // 12 samples past the step at 32
  in.gate = true;
  l.process(in);
  EXPECT_EQ(l.since, 0u);
  EXPECT_EQ(l.countdown, 15u);
  in.gate = false;
  l.process(in);
  EXPECT_EQ(l.since, 0u);
  EXPECT_EQ(l.countdown, 15u);
  l.process(in);
  EXPECT_EQ(l.since, 1u);
}

TEST(Light, GateChangeRunsTheEnvelopesUpToItsSample) {
  // A release arriving 7 samples after a control step: the envelopes first
  // run the 6 samples before it with the gate still on, then one with it
  // off.
  panel::Panel p = saw_panel();
  p.env1 = {.attack = 0.3, .decay = 0.5, .sustain = 0.5};
  Light l = Light::make(p, 48000.0);
  env::Env reference = l.envs[0];
  voice::Inputs in = held(2.0);
  for (int n = 0; n < 23; ++n) l.process(in);  // control steps at 0 (the gate) and 16
  in.gate = false;
  l.process(in);
  reference.step(l.derived.env1, true, l.dt);
  reference.step(l.derived.env1, true, 16 * l.dt);
  reference.step(l.derived.env1, true, 6 * l.dt);
  reference.step(l.derived.env1, false, l.dt);
  EXPECT_EQ(l.envs[0], reference);
}

TEST(Light, SetPanelOnlyActsOnAChange) {
  Light l = Light::make(saw_panel(), 48000.0);
  for (int n = 0; n < 5; ++n) l.process(held(2.0));
  const unsigned countdown = l.countdown;
  l.set_panel(saw_panel());
  EXPECT_EQ(l.countdown, countdown);
  EXPECT_FALSE(std::isnan(l.last_cv[0]));  // not marked stale

  panel::Panel higher = saw_panel();
  higher.vco1.frequency = 0.5;
  l.set_panel(higher);
  EXPECT_EQ(l.countdown, 0u);
  EXPECT_TRUE(std::isnan(l.last_cv[0]));
  const double inc = l.inc[0];
  l.process(held(2.0));
  EXPECT_EQ(l.since, 0u);
  EXPECT_GT(l.inc[0], inc);
}

TEST(Light, ControlStepsReuseTheirLastPassOnlyWhileItsInputsStay) {
  // Each VCO's pulse-width level and summer pass come from the last step
  // while their inputs keep their bits: every step must give what a fresh
  // one gives (a copy with the summers marked stale).
  struct Case {
    const char* name;
    panel::Source source;
    double modulation;  // left FREQ, right PW
    bool vary_inputs;   // EXT voltages, offsets and pitch move now and then
  };
  const Case cases[] = {
      {"env to freq", panel::Source::Env, -0.7, false},
      {"env to pw", panel::Source::Env, 0.6, false},
      {"lfo to freq", panel::Source::Lfo, -0.4, false},
      {"lfo to pw", panel::Source::Lfo, 0.8, false},
      {"ext to both, inputs moving", panel::Source::Ext, 0.5, true},
      {"ext to freq, inputs moving", panel::Source::Ext, -0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel::Panel p = saw_panel();
    p.mixer.vco1 = 0.3;
    p.mixer.vco2 = -0.6;
    p.env1 = {.attack = 0.05, .decay = 0.3, .sustain = 0.4};
    p.env2 = {.attack = 0.02, .decay = 0.2, .sustain = 0.6};
    p.lfo = 0.9;
    for (panel::Vco* vco : {&p.vco1, &p.vco2}) {
      vco->source = c.source;
      vco->modulation = c.modulation;
      vco->pulse_width = 0.4;
    }
    Light l = Light::make(p, 48000.0);
    voice::Inputs in = held(1.0);
    for (int n = 0; n < 1500; ++n) {
      if (c.vary_inputs && n % 100 == 50) {
        in.ext_cv = {0.5 * (n % 300 == 50), -0.25 * (n % 500 == 50), 0.0};
        in.cv_offset[n % 200 == 50 ? 0 : 1] = 0.001 * (n % 700);
        in.pitch_cv = n % 400 == 50 ? -0.0 : 0.0;
      }
      if (n == 900) in.gate = false;
      Light fresh = l;
      fresh.last_cv = {NaN, NaN};
      const double want = fresh.process(in);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(l.process(in)), std::bit_cast<std::uint64_t>(want)) << n;
      if (!l.controlled()) continue;
      for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(l.duties[i]), std::bit_cast<std::uint64_t>(fresh.duties[i])) << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(l.inc[i]), std::bit_cast<std::uint64_t>(fresh.inc[i])) << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(l.node[i]), std::bit_cast<std::uint64_t>(fresh.node[i])) << n;
      }
    }
  }
}

// `l` after `samples` samples of a held key.
Light settled(Light l, int samples) {
  for (int n = 0; n < samples; ++n) l.process(held(2.0));
  return l;
}

// A voice made with `p` and one that takes `p` in a new panel after
// saw_panel's, each settled over `samples` samples.
struct MadeAndChanged {
  Light made, changed;
};
MadeAndChanged made_and_changed(const panel::Panel& p, int samples) {
  Light changed = settled(Light::make(saw_panel(), 48000.0), samples);
  changed.set_panel(p);
  return {settled(Light::make(p, 48000.0), samples), settled(changed, samples)};
}

TEST(Light, FinePotsTuneTheirVcosAlsoAfterAPanelChange) {
  // FINE spans about -193 .. +191 cents around its centre, for a voice made
  // with it and for one that takes it in a new panel.
  struct Case {
    std::size_t vco;
    double fine;
    double cents;
  };
  const Case cases[] = {{0, 0.0, -192.7}, {0, 1.0, 191.2}, {1, 0.25, -96.35}, {1, 0.9, 152.96}};
  const Light centre = settled(Light::make(saw_panel(), 48000.0), 400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fine);
    panel::Panel p = saw_panel();
    (c.vco == 0 ? p.vco1 : p.vco2).fine = c.fine;
    const auto [made, changed] = made_and_changed(p, 400);
    EXPECT_NEAR(changed.inc[c.vco], made.inc[c.vco], 1e-12);
    EXPECT_NEAR(1200.0 * std::log2(made.inc[c.vco] / centre.inc[c.vco]), c.cents, 2.0);
    EXPECT_EQ(made.inc[1 - c.vco], centre.inc[1 - c.vco]);
  }
}

TEST(Light, PulseWidthsFollowTheirPotsAndTrimAlsoAfterAPanelChange) {
  // Each VCO's duty follows its own PULSE WIDTH pot and the parts' trim,
  // for a voice made with them and for one that takes them in a new panel.
  struct Case {
    const char* name;
    std::size_t vco;  // the VCO whose duty moves; the other keeps its own
    double pulse_width;
    double init_pw;
  };
  const Case cases[] = {
      {"VCO 1 narrow", 0, 0.15, 0.0}, {"VCO 2 wide", 1, 0.85, 0.0}, {"the trim", 2, 0.5, 0.2}};
  const Light centre = settled(Light::make(saw_panel(), 48000.0), 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel::Panel p = saw_panel();
    if (c.vco < 2) (c.vco == 0 ? p.vco1 : p.vco2).pulse_width = c.pulse_width;
    p.parts.init_pw = c.init_pw;
    const auto [made, changed] = made_and_changed(p, 100);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(changed.duties[i]), std::bit_cast<std::uint64_t>(made.duties[i])) << i;
      const bool moves = c.vco == i || c.vco == 2;
      EXPECT_EQ(made.duties[i] != centre.duties[i], moves) << i;
    }
  }
}

TEST(Light, AmplifierControlSource) {
  // The ON voltage is used as it is only when the selector is ON and no
  // level is given; a level, or ENV 1, goes through the control input's
  // resistor (r178, here not the nominal 47 kΩ).
  struct Case {
    bool vca_on;
    std::optional<double> level;
  } cases[] = {{true, std::nullopt}, {true, 5.0}, {false, std::nullopt}, {false, 5.0}};
  for (const auto& c : cases) {
    panel::Panel p = saw_panel();
    p.vca_on = c.vca_on;
    p.parts.r178 = 68000.0;
    Light l = Light::make(p, 48000.0);
    voice::Inputs in = held(2.0);
    in.vca_level = c.level;
    for (int n = 0; n < 2000; ++n) l.process(in);
    double v = 0.0;
    if (!c.vca_on) {
      v = vca::control_v(l.env_out[0], 68000.0);
    } else if (c.level) {
      v = vca::control_v(*c.level, 68000.0);
    } else {
      v = vca::v_on_with(68000.0);
    }
    EXPECT_EQ(l.bias, vca::bias_at(v, l.dt)) << c.vca_on << " " << c.level.has_value();
  }
}

TEST(Light, PulseWidthLevelsBeyondTheRampGiveConstantPulses) {
  // PW modulation from the EXT input pushes the comparator level below the
  // ramp's bottom (duty 0) or above its top (duty 1).
  struct Case {
    double ext_cv, duty;
  } cases[] = {{-100.0, 1.0}, {100.0, 0.0}};
  for (const auto& c : cases) {
    panel::Panel p = saw_panel();
    p.mixer.vco1 = 1.0;  // the pulse
    p.vco1.modulation = 1.0;
    p.vco1.source = panel::Source::Ext;
    Light l = Light::make(p, 48000.0);
    voice::Inputs in = held(2.0);
    in.ext_cv[0] = c.ext_cv;
    l.start_at(true, std::nullopt, in, 0.0);
    l.process(in);
    EXPECT_EQ(l.duties[0], c.duty) << c.ext_cv;
    // No pulse edges: what starts settled stays silent.
    double worst = 0.0;
    for (double y : render(l, in, 4000)) worst = std::max(worst, std::abs(y));
    EXPECT_LT(worst, 1e-6) << c.ext_cv;
  }
}

TEST(Light, MixerCouplingForgetsAConstantInput) {
  // A step of 1 V at the external input reaches the mixer one sample late,
  // then decays with the coupling's time constant (R + 220 kΩ)·150 nF.
  panel::Panel p = saw_panel();
  p.mixer.vco1 = 0.0;
  p.mixer.ext = -1.0;
  Light l = Light::make(p, 48000.0);
  voice::Inputs in;
  in.external = 1.0;
  EXPECT_EQ(l.mix(0.0, 0.0, in), 0.0);
  const double first = l.mix(0.0, 0.0, in);
  EXPECT_NEAR(first, -100000.0 / (l.derived.mix_r[2] + 220000.0), 1e-12);
  const double tau = (l.derived.mix_r[2] + 220000.0) * 1.5e-7 * 48000.0;  // in samples
  double y = first;
  for (int n = 0; n < static_cast<int>(std::round(tau)); ++n) y = l.mix(0.0, 0.0, in);
  EXPECT_NEAR(y / first, std::exp(-std::round(tau) / tau), 1e-6);
  // DRIVE scales the mix.
  l.set_drive(4.0);
  const double a = l.mix(0.0, 0.0, in);
  EXPECT_NEAR(a, 4.0 * y * std::exp(-1.0 / tau), 1e-9);
}

TEST(Light, ModeAndBandPassPickTheFilterOutput) {
  // A 100 Hz sine well below a 2 kHz-ish cutoff: the low-pass passes it,
  // the high-pass does not; BAND-PASS ignores MODE.
  struct Case {
    double mode;
    bool bandpass;
    double low, high;  // gain range
  } cases[] = {{0.0, false, 0.9, 1.1}, {1.0, false, 0.0, 0.05}, {0.5, false, 0.4, 0.6},
               {0.0, true, 0.0, 0.2},  {1.0, true, 0.0, 0.2}};
  std::vector<double> bandpass_out;
  for (const auto& c : cases) {
    panel::Panel p = saw_panel();
    p.vcf.frequency = 0.6;
    p.vcf.mode = c.mode;
    p.vcf.bandpass = c.bandpass;
    Light l = Light::make(p, 48000.0);
    std::vector<double> out;
    double peak = 0.0;
    for (int n = 0; n < 4800; ++n) {
      const double y = l.filter_sample(std::sin(2.0 * PI * 100.0 * n / 48000.0));
      if (n > 2400) peak = std::max(peak, std::abs(y));
      out.push_back(y);
    }
    EXPECT_GE(peak, c.low) << c.mode << " " << c.bandpass;
    EXPECT_LE(peak, c.high) << c.mode << " " << c.bandpass;
    if (c.bandpass) {
      if (bandpass_out.empty()) {
        bandpass_out = out;
      } else {
        EXPECT_EQ(out, bandpass_out);
      }
    }
  }
}

TEST(Light, HeldResetOfVcoOneRestartsTheSyncedVcoTwoEachSample) {
  panel::Panel p = saw_panel();
  p.sync = true;
  Light l = Light::make(p, 48000.0);
  voice::Inputs in = held(2.0);
  in.reset[0] = 5.0;
  for (int n = 0; n < 3; ++n) {
    l.process(in);
    EXPECT_EQ(l.oscs[0].phase, 0.0);
    EXPECT_DOUBLE_EQ(l.oscs[1].phase, l.inc[1]);
  }
  // 3.3 V exactly is not a reset.
  in.reset[0] = 3.3;
  l.process(in);
  EXPECT_DOUBLE_EQ(l.oscs[0].phase, l.inc[0]);
}

TEST(Light, CopiesRenderIndependently) {
  Light a = Light::make(saw_panel(), 48000.0);
  render(a, held(3.0), 1000);
  Light b = a;
  const std::vector<double> first = render(a, held(3.0), 2000);
  const std::vector<double> second = render(b, held(3.0), 2000);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace zl58::light
