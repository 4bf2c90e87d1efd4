#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "zl58/calibration.h"
#include "zl58/voice.h"

namespace zl58::voice {
namespace {

// VCO 1's saw alone through an open filter, the amplifier held on: the
// output is the oscillator's tone whatever the envelopes do.
panel::Panel tone_panel(double knob) {
  panel::Panel p;
  p.vco1.frequency = knob;
  p.vco1.fine = 0.5;
  p.vco2.frequency = 0.3;
  p.vco2.fine = 0.5;
  p.mixer.vco1 = -1.0;
  p.vcf.frequency = 0.8;
  p.vca_on = true;
  return p;
}

// The pitch the converter gives VCO 1 of `p` with no keyboard voltage: the
// summing amplifier's output, then the core's measured frequency there.
double converter_hz(const panel::Panel& p) {
  const VcoMod mod = VcoMod::make(p.vco1.modulation, p.parts.r18);
  const vco::Summer summer{.in1 = panel::fine_volts(p.vco1.fine),
                           .in2 = 0.0,
                           .knob = p.vco1.frequency,
                           .modulation = 0.0,
                           .modulation_r = mod.fm_r};
  return calibration::core_hz(p.parts.vco_cv(summer.cv_equivalent()));
}

// `x` under a Hann window.
std::vector<double> windowed(std::vector<double> x) {
  const double n = static_cast<double>(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] *= 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / n);
  }
  return x;
}

// |DFT| of `x` at `hz` (Goertzel).
double magnitude(const std::vector<double>& x, double rate, double hz) {
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0.0;
  double s2 = 0.0;
  for (double v : x) {
    const double s = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - coeff * s1 * s2);
}

// The strongest component of `x` between half and two and a half times
// `want` (octave mistakes and harmonics lie in the range), on a grid of a
// quarter percent: its frequency and its magnitude in volts.
struct Peak {
  double hz = 0.0;
  double volts = 0.0;
};
Peak strongest(const std::vector<double>& out, double rate, double want) {
  const std::vector<double> x = windowed(out);
  Peak best;
  for (double hz = 0.5 * want; hz < 2.5 * want; hz += 0.0025 * want) {
    const double m = magnitude(x, rate, hz);
    if (m > best.volts) best = {hz, m};
  }
  best.volts /= static_cast<double>(x.size());
  return best;
}

TEST(VoiceSound, HeldNotePeaksWhereTheConverterSays) {
  const panel::Panel p = tone_panel(0.7);
  const double want = converter_hz(p);
  ASSERT_GT(want, 100.0);
  ASSERT_LT(want, 400.0);
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      Voice v = Voice::with_numerics(p, numerics(q), rate);
      Inputs in;
      in.gate = true;
      const auto settle = static_cast<std::size_t>(0.03 * rate);
      for (std::size_t n = 0; n < settle; ++n) v.process(in);
      std::vector<double> out(static_cast<std::size_t>(0.08 * rate));
      for (double& y : out) {
        y = v.process(in);
        ASSERT_TRUE(std::isfinite(y));
      }
      const Peak peak = strongest(out, rate, want);
      EXPECT_NEAR(peak.hz, want, 0.01 * want) << (q == Quality::HI ? "HI " : "ULTRA ") << rate;
      EXPECT_GT(peak.volts, 0.1);  // a loud tone
    }
  }
}

// A panel turned while a note holds, its inputs steady (so that nothing
// else moves the oscillators' drives): the pitch goes where the new panel's
// converter says, alone and in a group.
TEST(VoiceSound, PitchFollowsAPanelTurnedMidNote) {
  struct Turn {
    const char* what;
    void (*turn)(panel::Panel&);
  };
  const Turn turns[] = {
      {"FREQ", [](panel::Panel& p) { p.vco1.frequency = 0.75; }},
      {"initial frequency trim", [](panel::Panel& p) { p.parts.vco_init_freq = 0.1; }},
  };
  constexpr double RATE = 48000.0;
  for (const Turn& t : turns) {
    panel::Panel after = tone_panel(0.6);
    t.turn(after);
    const double was = converter_hz(tone_panel(0.6));
    const double want = converter_hz(after);
    ASSERT_GT(std::abs(want - was), 0.03 * want) << t.what;
    for (std::size_t voices : {1, 2}) {
      std::vector<Voice> v(voices, Voice::make(tone_panel(0.6), RATE));
      std::vector<Voice*> group;
      for (Voice& x : v) group.push_back(&x);
      Inputs in;
      in.gate = true;
      const std::vector<const Inputs*> inputs(voices, &in);
      std::vector<double> got(voices);
      std::vector<double> out;
      const auto run = [&](std::size_t samples) {
        for (std::size_t n = 0; n < samples; ++n) {
          Voice::process_lanes(group, inputs, got);
          out.push_back(got[0]);
        }
      };
      run(static_cast<std::size_t>(0.01 * RATE));
      for (Voice& x : v) x.set_panel(after);
      out.clear();
      run(static_cast<std::size_t>(0.04 * RATE));
      EXPECT_NEAR(strongest(out, RATE, want).hz, want, 0.01 * want) << t.what << ", " << voices << " voices";
    }
  }
}

// The oscillators' reset times over `samples` output samples.
struct Resets {
  std::vector<double> vco1;
  std::vector<double> vco2;
};

Resets traced(Voice& v, const Inputs& in, std::size_t samples) {
  Resets r;
  auto record = [&r](std::size_t osc, double time) { (osc == 0 ? r.vco1 : r.vco2).push_back(time); };
  const TraceHook hook(record);
  for (std::size_t n = 0; n < samples; ++n) v.process_traced(in, hook);
  return r;
}

TEST(VoiceTrace, ResetInputActsAboveThreePointThreeVolts) {
  const panel::Panel p = tone_panel(0.2);  // a slow VCO 1: few resets of its own
  struct Case {
    double volts;
    bool resets;
  } cases[] = {{0.0, false}, {3.3, false}, {3.3000001, true}, {10.0, true}};
  for (const Case& c : cases) {
    Voice v = Voice::make(p, 48000.0);
    Inputs in;
    in.reset = {c.volts, 0.0};
    const Resets r = traced(v, in, 100);
    if (c.resets) {
      EXPECT_GT(r.vco1.size(), 100u) << c.volts;  // at least every other oversampled step
    } else {
      EXPECT_LT(r.vco1.size(), 3u) << c.volts;
    }
  }
  // The process without a hook behaves the same.
  Voice a = Voice::make(p, 48000.0);
  Voice b = a;
  Inputs in;
  in.reset = {5.0, 5.0};
  auto ignore = [](std::size_t, double) {};
  const TraceHook hook(ignore);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(a.process(in), b.process_traced(in, hook));
}

TEST(VoiceTrace, SyncResetsVcoTwoAtVcoOnesEdges) {
  panel::Panel p = tone_panel(0.5);
  p.vco2.frequency = 0.8;  // faster than VCO 1
  for (bool sync : {false, true}) {
    p.sync = sync;
    Voice v = Voice::make(p, 48000.0);
    const Resets r = traced(v, Inputs{}, 4800);
    ASSERT_GT(r.vco1.size(), 5u);
    std::size_t together = 0;
    for (double t : r.vco1) {
      for (double u : r.vco2) together += std::fabs(u - t) < 1e-9 ? 1 : 0;
    }
    if (sync) {
      EXPECT_EQ(together, r.vco1.size());
    } else {
      EXPECT_EQ(together, 0u);
    }
  }
}

TEST(VoiceAmplifier, HeldOnComputesItsControlOnce) {
  Voice v = Voice::make(tone_panel(0.5), 48000.0);
  v.process(Inputs{});
  const RestState first = v.rest_state();
  EXPECT_EQ(first.vca_control, std::numeric_limits<double>::infinity());
  for (int n = 0; n < 50; ++n) v.process(Inputs{});
  EXPECT_EQ(v.rest_state().bias, first.bias);

  // A level given while ON takes over, and follows the level.
  Inputs level;
  level.vca_level = 2.0;
  v.process(level);
  EXPECT_EQ(v.rest_state().vca_control, 2.0);
  const vca::Bias at2 = v.rest_state().bias;
  level.vca_level = 5.0;
  v.process(level);
  EXPECT_EQ(v.rest_state().vca_control, 5.0);
  EXPECT_GT(v.rest_state().bias.gain, at2.gain);
}

TEST(VoiceFilter, PreparedConstantsFollowTheCoefficients) {
  // ENV 2 sweeps the filter (its bias moves every sample), then the panel
  // changes (the coefficients are rebuilt): after every sample the constants
  // the filter's step reads equal those prepared afresh, alone and in a
  // group.
  panel::Panel p = tone_panel(0.5);
  p.vca_on = false;
  p.vcf.modulation = 0.6;
  p.env2 = {.attack = 0.05, .decay = 0.3, .sustain = 0.4};
  const Voice made = Voice::make(p, 48000.0);
  Voice alone = made;
  std::vector<Voice> grouped(2, made);
  std::vector<Voice*> voices = {&grouped[0], &grouped[1]};
  Inputs in;
  in.gate = true;
  const std::vector<const Inputs*> inputs = {&in, &in};
  std::vector<double> out(2);
  const auto same_constants = [](Voice& v) {
    const vcf::Prepared want = vcf::prepare(v.rest_state().coeffs);
    const vcf::Prepared& got = v.prepared();
    return std::memcmp(&got.one, &want.one, sizeof want.one) == 0 &&
           std::memcmp(&got.both, &want.both, sizeof want.both) == 0;
  };
  for (int n = 0; n < 400; ++n) {
    if (n == 200) {
      p.vcf.resonance = 0.9;
      alone.set_panel(p);
      for (Voice& v : grouped) v.set_panel(p);
    }
    alone.process(in);
    Voice::process_lanes(voices, inputs, out);
    ASSERT_TRUE(same_constants(alone)) << n;
    ASSERT_TRUE(same_constants(grouped[1])) << n;
  }
}

TEST(VoicePair, AgreesWithTwoSeparateVoices) {
  panel::Panel p = tone_panel(0.6);
  p.vcf.resonance = 0.7;
  p.mixer.vco2 = 0.5;
  p.vca_on = false;
  p.env1 = {.attack = 0.1, .decay = 0.5, .sustain = 0.6};
  struct Case {
    Quality a;
    Quality b;
  } cases[] = {{Quality::HI, Quality::HI}, {Quality::ULTRA, Quality::HI}, {Quality::HI, Quality::ULTRA}};
  for (const Case& c : cases) {
    Voice a = Voice::with_numerics(p, numerics(c.a), 48000.0);
    Voice b = Voice::with_numerics(p, numerics(c.b), 48000.0);
    Voice pa = a;
    Voice pb = b;
    Inputs in_a;
    in_a.gate = true;
    Inputs in_b = in_a;
    in_b.cv_offset = {0.02, 0.03};
    for (int n = 0; n < 600; ++n) {
      in_b.noise = std::sin(n * 0.37);
      const double ya = a.process(in_a);
      const double yb = b.process(in_b);
      const auto [qa, qb] = Voice::process_pair(pa, pb, in_a, in_b);
      ASSERT_NEAR(qa, ya, 1e-12) << n;
      ASSERT_NEAR(qb, yb, 1e-12) << n;
    }
  }
}

TEST(VoiceSound, StressStaysFinite) {
  // Full resonance (self-oscillating), sync, high pitches, modulated pulse
  // widths and noise.
  panel::Panel p = tone_panel(0.9);
  p.vcf.resonance = 1.0;
  p.vcf.frequency = 0.6;
  p.sync = true;
  p.vco2.frequency = 0.95;
  p.vco1.modulation = 0.8;
  p.vco1.source = panel::Source::Lfo;
  p.mixer = {.vco1 = 0.7, .vco2 = -0.7, .ext = 0.6};
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    Voice v = Voice::with_numerics(p, numerics(q), 48000.0);
    Inputs in;
    in.gate = true;
    double loudest = 0.0;
    for (int n = 0; n < 2400; ++n) {
      in.noise = std::sin(n * 1.7) * 2.0;
      const double y = v.process(in);
      ASSERT_TRUE(std::isfinite(y)) << n;
      loudest = std::max(loudest, std::fabs(y));
    }
    EXPECT_GT(loudest, 0.1);
    EXPECT_LT(loudest, 20.0);
  }
}

}  // namespace
}  // namespace zl58::voice
