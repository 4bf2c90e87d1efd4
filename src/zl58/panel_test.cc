/*
 * Pins down the panel's conversions and its equality. The conversions are compared with worked
 * values, including pots beyond their ends, and the untrimmed VCO voltage is compared by its bits.
 * The equality tests start from a default panel and change it, since a changed panel is recognised
 * by comparing unequal.
 */
#include "zl58/panel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zl58::panel {
namespace {

TEST(Audio, Table) {
  // At a quarter turn 81^0.25 = 3, so the taper gives 2 / 80 = 0.025.
  struct Case {
    double x, want;
  } cases[] = {{0.0, 0.0}, {0.5, 0.1}, {1.0, 1.0}, {-1.0, 0.0}, {2.0, 1.0}, {0.25, (3.0 - 1.0) / 80.0}};
  for (const auto& c : cases) EXPECT_NEAR(audio(c.x), c.want, 1e-15) << "x=" << c.x;
}

TEST(FineVolts, Table) {
  struct Case {
    double x, want;
  } cases[] = {
      {0.5, 0.0},
      {0.0, -0.5 * 2.0 * 192.7 / 1200.0},  // -0.16058333...
      {1.0, 0.5 * 2.0 * 191.2 / 1200.0},   // +0.15933333...
      {-3.0, -0.5 * 2.0 * 192.7 / 1200.0},
      {7.0, 0.5 * 2.0 * 191.2 / 1200.0},
      {0.25, -0.25 * 2.0 * 192.7 / 1200.0},
      {0.75, 0.25 * 2.0 * 191.2 / 1200.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(fine_volts(c.x), c.want) << "x=" << c.x;
  EXPECT_NEAR(fine_volts(0.0), -0.160583333, 1e-9);
  EXPECT_NEAR(fine_volts(1.0), 0.159333333, 1e-9);
}

TEST(VcoCv, BothTrimsZeroPassesThroughBitForBit) {
  const Parts parts;
  const double inputs[] = {0.0, -0.0, 1.0 / 3.0, -7.25, 1e-310, 123456.789, std::nan("0x5")};
  for (double cv : inputs) {
    // Comparing bit patterns tells -0.0 from 0.0 and lets a NaN match itself, payload included;
    // comparing doubles would do neither.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parts.vco_cv(cv)), std::bit_cast<std::uint64_t>(cv)) << cv;
  }
}

TEST(VcoCv, TrimsApply) {
  // One trim off zero is enough to leave the pass-through path. With cv = 0 the scale factor drops
  // out and only the two offsets remain, about 0.31902 in the last case.
  struct Case {
    double volts_oct, init_freq, cv, want;
  } cases[] = {
      {1.0, 0.0, 2.0, 2.0 * (1.0 + 9.632458233890215e-6) - 4.6305489260143194e-5},
      {0.0, 1.0, 2.0, 2.0 + 0.63786},
      {-2.0, 0.5, 0.0, 2.0 * 4.6305489260143194e-5 + 0.5 * 0.63786},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.vco_volts_oct = c.volts_oct;
    parts.vco_init_freq = c.init_freq;
    EXPECT_DOUBLE_EQ(parts.vco_cv(c.cv), c.want);
  }
}

TEST(PanelEquality, DefaultPartsAreThoseOfANewInstrument) {
  const Parts p;
  EXPECT_EQ(p.r201, 390000.0);
  EXPECT_EQ(p.r504, 4700.0);
  EXPECT_EQ(p.r18, 1000000.0);
  EXPECT_EQ(p.r166, 150000.0);
  EXPECT_EQ(p.r40, 180000.0);
  EXPECT_EQ(p.r178, 47000.0);
  EXPECT_EQ(p.vcf_init_v, 0.0);
  EXPECT_EQ(p.init_pw, 0.0);
  EXPECT_FALSE(p.pwm_widens);
}

TEST(PanelEquality, EveryFieldTakesPart) {
  const Panel base;
  EXPECT_EQ(base, Panel{});
  using Edit = void (*)(Panel&);
  // Single-field edits that reach each nested struct as well as the panel's own switches and LFO
  // rate.
  const Edit edits[] = {
      [](Panel& p) { p.vco1.frequency = 0.5; },   [](Panel& p) { p.vco2.source = Source::Lfo; },
      [](Panel& p) { p.sync = true; },            [](Panel& p) { p.vcf.bandpass = true; },
      [](Panel& p) { p.vcf.mode = 1.0; },         [](Panel& p) { p.vcf.source = Source::Ext; },
      [](Panel& p) { p.mixer.ext = -1.0; },       [](Panel& p) { p.env1.attack = 0.1; },
      [](Panel& p) { p.env2.sustain = 1.0; },     [](Panel& p) { p.lfo = 0.3; },
      [](Panel& p) { p.vca_on = true; },          [](Panel& p) { p.parts.pwm_widens = true; },
      [](Panel& p) { p.parts.r178 = 47001.0; },   [](Panel& p) { p.vco1.fine = 0.6; },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    // A fresh copy for each edit, so a field that equality ignored could not hide behind an
    // earlier change.
    Panel changed = base;
    edits[i](changed);
    EXPECT_NE(changed, base) << "edit " << i;
  }
}

TEST(PanelEquality, NanIsUnequalAndNegativeZeroEqual) {
  Panel nan_panel;
  nan_panel.vcf.resonance = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan_panel == nan_panel);
  // Copying carries the NaN along, so one such field makes even an untouched copy count as
  // changed.
  const Panel copy = nan_panel;
  EXPECT_NE(copy, nan_panel);

  Panel negative_zero;
  negative_zero.mixer.vco1 = -0.0;
  negative_zero.parts.vcf_init_v = -0.0;
  // The fields differ in their sign bits but compare equal as doubles, so swapping 0.0 for -0.0
  // does not count as a change.
  EXPECT_EQ(negative_zero, Panel{});
}

TEST(Source, Names) {
  EXPECT_EQ(name(Source::Env), "Env");
  EXPECT_EQ(name(Source::Ext), "Ext");
  EXPECT_EQ(name(Source::Lfo), "Lfo");
  // Fixes the underlying number too, which the names alone would not catch if the enumerators were
  // reordered.
  EXPECT_EQ(static_cast<int>(Source::Lfo), 2);
}

}  // namespace
}  // namespace zl58::panel
