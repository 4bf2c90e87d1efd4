#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/death_message.h"
#include "zl58/voice.h"

namespace zl58::voice {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A plain note: VCO 1's saw at about 220 Hz through a half-open low-pass,
// the amplifier on ENV 1.
panel::Panel note_panel() {
  panel::Panel p;
  p.vco1.frequency = 0.7;
  p.vco1.fine = 0.5;
  p.vco2.frequency = 0.6;
  p.vco2.fine = 0.5;
  p.mixer.vco1 = -1.0;
  p.vcf.frequency = 0.5;
  p.vcf.resonance = 0.3;
  p.env1 = {.attack = 0.0, .decay = 0.5, .sustain = 1.0};
  p.env2 = {.attack = 0.0, .decay = 0.5, .sustain = 0.5};
  return p;
}

Inputs held() {
  Inputs in;
  in.gate = true;
  return in;
}

std::vector<double> render(Voice& v, const Inputs& in, std::size_t samples) {
  std::vector<double> out;
  out.reserve(samples);
  for (std::size_t n = 0; n < samples; ++n) out.push_back(v.process(in));
  return out;
}

// The largest change from one output sample to the next.
double largest_step(const std::vector<double>& out, std::size_t from, std::size_t to) {
  double step = 0.0;
  for (std::size_t n = from + 1; n < to; ++n) step = std::max(step, std::fabs(out[n] - out[n - 1]));
  return step;
}

TEST(VoiceLatency, DependsOnTheQualityOnly) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    Voice v = Voice::make(panel::Panel{}, rate);
    EXPECT_EQ(v.latency(), 23.25) << rate;
    EXPECT_EQ(v.rate(), rate);
    v.set_quality(Quality::ULTRA);
    EXPECT_EQ(v.latency(), 24.625) << rate;
    v.set_quality(Quality::HI);
    EXPECT_EQ(v.latency(), 23.25) << rate;
  }
  EXPECT_EQ(Voice::with_numerics(panel::Panel{}, numerics(Quality::ULTRA), 44100.0).latency(), 24.625);
}

TEST(VoiceDeathTest, RefusesARateThatIsNotAFiniteNumberAboveZero) {
  for (double rate : {0.0, -0.0, -48000.0, NaN, INF, -INF}) {
    EXPECT_DEATH(Voice::make(panel::Panel{}, rate),
                 base::death_message("a voice needs a sample rate that is a finite number above 0"))
        << rate;
  }
}

TEST(VoiceDeathTest, ChecksItsNumerics) {
  Numerics n;
  n.oversample = 12;
  EXPECT_DEATH(Voice::with_numerics(panel::Panel{}, n, 48000.0),
               base::death_message("assertion failed: matches!(numerics.oversample, 4 | 8 | 16 | 32 | 64)"));
}

TEST(VoiceStart, StartsSettledAndSilent) {
  // A started voice with the gate off sits at its rest: no sound.
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    Voice v = Voice::with_numerics(note_panel(), numerics(q), 48000.0);
    const std::vector<double> out = render(v, Inputs{}, 2000);
    for (double y : out) ASSERT_LT(std::fabs(y), 1e-3);
  }
}

TEST(VoiceStart, PhasesPlaceTheCapacitorsAlongTheirRamps) {
  Voice v = Voice::make(note_panel(), 48000.0);
  v.start_at(false, std::array<double, 2>{0.5, 1.0}, Inputs{}, 2.0);
  const RestState s = v.rest_state();
  const std::array<VcoDrive, 2> drives = v.vco_drives(Inputs{});
  const double wants[] = {0.5, 0.98};  // a phase of 1 stops short of the threshold
  for (std::size_t i = 0; i < 2; ++i) {
    const vco::Row& row = drives[i].drive.row;
    EXPECT_NEAR(s.vco[i].v, row.v_restart + wants[i] * (row.v_low - row.v_restart), 1e-6) << i;
  }
  EXPECT_EQ(s.lfo.v, 2.0);
  EXPECT_FALSE(s.lfo.rising);
  EXPECT_EQ(s.lfo_out, lfo::shaper(2.0));

  // Without phases the oscillators start new.
  v.start();
  EXPECT_EQ(v.rest_state().vco[0].v, vco::Osc{}.v);
}

TEST(VoiceQuality, SameQualityChangesNothing) {
  Voice v = Voice::make(note_panel(), 48000.0);
  render(v, held(), 100);
  Voice same = v;
  same.set_quality(Quality::HI);
  EXPECT_EQ(same.crossfade().remaining, 0u);
  EXPECT_EQ(same.crossfade().weight, 1.0);
  EXPECT_FALSE(std::isnan(same.rest_state().vcf_control.last));
  EXPECT_EQ(render(same, held(), 200), render(v, held(), 200));
}

TEST(VoiceQuality, HiToUltraFillsTheNewPathThenFades) {
  const double rate = 48000.0;
  Voice v = Voice::make(note_panel(), rate);
  std::vector<double> out = render(v, held(), 2000);
  const double before = largest_step(out, 1000, 2000);
  v.set_quality(Quality::ULTRA);
  EXPECT_EQ(v.numerics(), numerics(Quality::ULTRA));
  const std::size_t length = 240;  // 5 ms
  EXPECT_EQ(v.crossfade().length, length);
  EXPECT_EQ(v.crossfade().hold[0], 51u);  // the 8-times decimator's fill
  EXPECT_EQ(v.crossfade().remaining, length);
  EXPECT_EQ(v.crossfade().start, 0.0);

  // The old path alone while the new one fills, then the smoothstep.
  for (std::size_t n = 0; n < 51; ++n) {
    out.push_back(v.process(held()));
    EXPECT_EQ(v.crossfade().hold[0], 50u - n);
    EXPECT_EQ(v.crossfade().remaining, length);
  }
  for (std::size_t n = 1; n <= length; ++n) {
    out.push_back(v.process(held()));
    const double s = static_cast<double>(n) / static_cast<double>(length);
    EXPECT_NEAR(v.crossfade().weight, s * s * (3.0 - 2.0 * s), 1e-15) << n;
  }
  EXPECT_EQ(v.crossfade().remaining, 0u);
  EXPECT_EQ(v.crossfade().weight, 1.0);
  // No click: the output moves no faster across the switch than before it.
  const std::vector<double> after = render(v, held(), 500);
  out.insert(out.end(), after.begin(), after.end());
  EXPECT_LT(largest_step(out, 1999, out.size()), 1.5 * before);
}

TEST(VoiceQuality, QuickReturnsReuseTheWarmPaths) {
  // Built at ULTRA, the 4-times path is fed all along: going to HI fades at
  // once, and going back before the fade ends continues it from where it
  // stood, without refilling anything.
  Voice v = Voice::with_numerics(note_panel(), numerics(Quality::ULTRA), 48000.0);
  std::vector<double> out = render(v, held(), 2000);
  const double before = largest_step(out, 1000, 2000);
  v.set_quality(Quality::HI);
  EXPECT_EQ(v.crossfade().hold[0], 0u);
  EXPECT_EQ(v.crossfade().start, 0.0);
  for (double y : render(v, held(), 60)) out.push_back(y);
  const double w = v.crossfade().weight;
  EXPECT_GT(w, 0.0);
  EXPECT_LT(w, 1.0);
  v.set_quality(Quality::ULTRA);
  EXPECT_EQ(v.crossfade().hold[0], 0u);
  EXPECT_EQ(v.crossfade().start, 1.0 - w);
  EXPECT_EQ(v.crossfade().weight, 1.0 - w);
  EXPECT_EQ(v.crossfade().remaining, v.crossfade().length);
  for (double y : render(v, held(), 30)) out.push_back(y);
  v.set_quality(Quality::HI);
  for (double y : render(v, held(), 600)) out.push_back(y);
  EXPECT_EQ(v.crossfade().remaining, 0u);
  EXPECT_LT(largest_step(out, 1999, out.size()), 1.5 * before);
}

TEST(VoicePanel, OnlyAChangeMakesTheControlsStale) {
  Voice v = Voice::make(note_panel(), 48000.0);
  render(v, held(), 10);
  v.set_panel(note_panel());
  EXPECT_FALSE(std::isnan(v.rest_state().vcf_control.last));
  EXPECT_FALSE(std::isnan(v.rest_state().vca_control));

  panel::Panel p = note_panel();
  p.vcf.resonance = 0.8;
  v.set_panel(p);
  EXPECT_EQ(v.panel(), p);
  EXPECT_TRUE(std::isnan(v.rest_state().vcf_control.last));
  EXPECT_TRUE(std::isnan(v.rest_state().vca_control));
  v.process(held());
  const RestState s = v.rest_state();
  EXPECT_FALSE(std::isnan(s.vcf_control.last));
  EXPECT_FALSE(std::isnan(s.vca_control));
  EXPECT_EQ(s.coeffs.resonance_pos, 0.8);
}

TEST(VoiceRest, RestoringForgetsThePastAndKeepsValidControls) {
  Voice a = Voice::make(note_panel(), 48000.0);
  const RestState rest = a.rest_state();
  Voice b = a;
  render(a, held(), 3000);  // a note played
  a.set_quality(Quality::ULTRA);
  a.set_drive(2.0);
  render(a, held(), 100);

  a.restore_rest(rest);
  b.restore_rest(rest);
  EXPECT_EQ(a.numerics(), numerics(Quality::HI));
  EXPECT_EQ(a.rest_state().coeffs.input_gain, 1.0);
  EXPECT_EQ(a.rest_state().vcf_control, rest.vcf_control);  // the same panel: controls kept
  EXPECT_EQ(a.rest_state().vca_control, rest.vca_control);
  EXPECT_EQ(render(a, held(), 400), render(b, held(), 400));
}

TEST(VoiceRest, RestoringAnEarlierStepsNodesPlaysOnAsAFreshVoiceWould) {
  // After a jump of the key the summers' nodes settle over two samples at
  // the same inputs; `ahead` is one sample further on than the rest, its
  // drives taken from the nodes the rest holds.
  Inputs in = held();
  in.key_cv = 1.5;
  Voice played = Voice::make(note_panel(), 48000.0);
  Voice ahead = played;
  render(played, in, 1);
  const RestState rest = played.rest_state();
  render(ahead, in, 2);
  ASSERT_NE(ahead.rest_state().summer_nodes, rest.summer_nodes);
  Voice fresh = Voice::make(note_panel(), 48000.0);
  ahead.restore_rest(rest);
  fresh.restore_rest(rest);
  EXPECT_EQ(render(ahead, in, 200), render(fresh, in, 200));
}

TEST(VoiceRest, RestoringForAnotherPanelRecomputesTheControls) {
  panel::Panel other = note_panel();
  other.vcf.resonance = 0.9;
  other.vcf.mode = 1.0;
  const RestState rest = Voice::make(note_panel(), 48000.0).rest_state();
  Voice v = Voice::make(other, 48000.0);
  v.restore_rest(rest);
  const RestState s = v.rest_state();
  EXPECT_TRUE(std::isnan(s.vcf_control.last));
  EXPECT_TRUE(std::isnan(s.vca_control));
  EXPECT_EQ(s.vcf_control.node, rest.vcf_control.node);  // the companion is always taken
  EXPECT_EQ(v.panel(), other);                           // the panel is not restored
  v.process(held());
  EXPECT_EQ(v.rest_state().coeffs.resonance_pos, 0.9);
  EXPECT_EQ(v.rest_state().coeffs.mode_pos, 1.0);
}

TEST(VoiceDrive, GoesIntoTheFilterAtOnce) {
  Voice v = Voice::make(note_panel(), 48000.0);
  v.set_drive(3.0);
  EXPECT_EQ(v.rest_state().coeffs.input_gain, 3.0);
  v.process(held());
  EXPECT_EQ(v.rest_state().coeffs.input_gain, 3.0);
  // A panel change rebuilds the coefficients with the drive kept.
  panel::Panel p = note_panel();
  p.vcf.resonance = 0.1;
  v.set_panel(p);
  v.process(held());
  EXPECT_EQ(v.rest_state().coeffs.input_gain, 3.0);
}

}  // namespace
}  // namespace zl58::voice
