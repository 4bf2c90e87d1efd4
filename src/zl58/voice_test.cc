/*
 * Checks what a voice is set up with before it makes a sample: the solver settings of HI and
 * ULTRA, the resistor networks behind the knobs, and the derivation that joins them for a whole
 * panel. The networks' expected values are circuit arithmetic with the resistances written as
 * literals, so a part value changed in the code has to be changed here too. derive_from is checked
 * for its wiring first, then for giving the same bits when it starts from an earlier derivation.
 * EXPECT_DOUBLE_EQ allows 4 units in the last place, so the order of operations may differ there;
 * EXPECT_EQ and the bit comparisons leave no such room.
 */
#include "zl58/voice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/death_message.h"
#include "zl58/vcf.h"

namespace zl58::voice {
namespace {

TEST(Numerics, HiIsTheDefault) {
  EXPECT_EQ(numerics(Quality::HI), Numerics::defaults());
  const Numerics hi = numerics(Quality::HI);
  EXPECT_EQ(hi.oversample, 4u);
  EXPECT_EQ(hi.newton_iterations, 6u);
  EXPECT_EQ(hi.newton_step, 0.1);
  EXPECT_FALSE(hi.exact);
}

// Pins ULTRA field by field: a deliberate change to the preset has to be repeated here. The last
// line keeps the two qualities from collapsing into one.
TEST(Numerics, Ultra) {
  const Numerics u = numerics(Quality::ULTRA);
  EXPECT_EQ(u.oversample, 8u);
  EXPECT_EQ(u.summer_iterations, 1u);
  EXPECT_EQ(u.newton_step, 1e-9);
  EXPECT_EQ(u.filter_rate, 700000.0);
  EXPECT_EQ(u.newton_iterations, 32u);
  EXPECT_FALSE(u.control_every_step);
  EXPECT_TRUE(u.accurate_ramp);
  EXPECT_TRUE(u.exact);
  EXPECT_TRUE(u.exact_filter);
  EXPECT_FALSE(u.derive_every_step);
  EXPECT_NE(u, Numerics::defaults());
}

// check_invariants stops the process on a bad setting, so returning at all is the pass. The loop
// varies the oversampling alone and leaves the other fields at their defaults.
TEST(Numerics, ValidSettingsPass) {
  check_invariants(numerics(Quality::HI));
  check_invariants(numerics(Quality::ULTRA));
  for (std::size_t os : {4u, 8u, 16u, 32u, 64u}) {
    Numerics n;
    n.oversample = os;
    check_invariants(n);
  }
}

// Each case breaks one field of otherwise default settings, so only that field's check can fire.
// EXPECT_DEATH runs the call in a child process and reads a plain string as a regular expression,
// in which the bars, dots and parentheses of these messages would not stand for themselves. The
// suite's name ends in DeathTest so that gtest runs it ahead of the others.
TEST(NumericsDeathTest, BrokenInvariantsStopWithTheirMessage) {
  const std::string oversample = "assertion failed: matches!(numerics.oversample, 4 | 8 | 16 | 32 | 64)";
  const std::string step = "assertion failed: numerics.newton_step.is_finite() && numerics.newton_step > 0.0";
  struct Case {
    void (*edit)(Numerics&);
    // The oversampling cases lie below the allowed set (2) and between two of its members (12).
    // For the step, infinity is above zero and is caught only by the finiteness half of the check.
    std::string message;
  } cases[] = {
      {[](Numerics& n) { n.oversample = 2; }, oversample},
      {[](Numerics& n) { n.oversample = 12; }, oversample},
      {[](Numerics& n) { n.summer_iterations = 0; }, "assertion failed: numerics.summer_iterations > 0"},
      {[](Numerics& n) { n.newton_iterations = 0; }, "assertion failed: numerics.newton_iterations > 0"},
      {[](Numerics& n) { n.newton_step = 0.0; }, step},
      {[](Numerics& n) { n.newton_step = -1.0; }, step},
      {[](Numerics& n) { n.newton_step = std::numeric_limits<double>::infinity(); }, step},
      {[](Numerics& n) { n.newton_step = std::numeric_limits<double>::quiet_NaN(); }, step},
  };
  for (const auto& c : cases) {
    Numerics n;
    c.edit(n);
    EXPECT_DEATH(check_invariants(n), base::death_message(c.message));
  }
}

// A resistance at or below zero makes the whole result 0, not the other resistor's value: 22000
// beside -5 gives 0. The networks below rely on this at the ends of their pots.
TEST(Par, ParallelResistorsWithAbsentOnes) {
  EXPECT_EQ(par(1000.0, 1000.0), 500.0);
  EXPECT_EQ(par(30000.0, 60000.0), 20000.0);
  EXPECT_EQ(par(0.0, 22000.0), 0.0);
  EXPECT_EQ(par(22000.0, -5.0), 0.0);
}

// The knob's sign picks the path: left feeds fm_ratio and fm_r, right feeds pw_ratio and pw_r, and
// the idle path keeps its detent values. The part of the 25 kΩ track in use forms a divider with
// 22 kΩ; the resistance seen is that part parallel to 22 kΩ plus the rest of the track.
TEST(VcoMod, FreqSidePwSideAndDetent) {
  const double one_over_22k = 1.0 / 22000.0;
  // At the detent: nothing reaches either path, the pot loads its source with 22 kΩ.
  const VcoMod detent = VcoMod::make(0.0, 1000000.0);
  EXPECT_EQ(detent.fm_ratio, 0.0);
  EXPECT_EQ(detent.fm_r, 25000.0);  // r18 - 975000
  EXPECT_EQ(detent.pw_ratio, 0.0);
  EXPECT_EQ(detent.pw_r, 25000.0);
  EXPECT_EQ(detent.load, one_over_22k);
  // r18 enters as its difference from 975000 with no clamp, so a small part gives a negative fm_r,
  // here -488000.
  EXPECT_EQ(VcoMod::make(0.0, 487000.0).fm_r, 487000.0 - 975000.0);

  // Full left: the whole 25 kΩ leg against 22 kΩ.
  const VcoMod left = VcoMod::make(-1.0, 1000000.0);
  // The ratio is about 0.532 and the resistance about 11702 Ω. The source sees 25 kΩ parallel to 1
  // MΩ, about 24390 Ω, in series with 22 kΩ: a load of 1/46390.
  EXPECT_DOUBLE_EQ(left.fm_ratio, 25000.0 / 47000.0);
  EXPECT_DOUBLE_EQ(left.fm_r, 25000.0 * 22000.0 / 47000.0);
  EXPECT_EQ(left.pw_ratio, 0.0);
  EXPECT_DOUBLE_EQ(left.load, 1.0 / (25000.0 * 1000000.0 / 1025000.0 + 22000.0));
  // Knobs past the end count as the end: -7 gives the same network as -1.
  EXPECT_EQ(VcoMod::make(-7.0, 1000000.0), left);

  // Halfway right: the pulse-width path.
  const VcoMod right = VcoMod::make(0.5, 1000000.0);
  EXPECT_EQ(right.fm_ratio, 0.0);
  EXPECT_EQ(right.fm_r, 25000.0);
  // Half the track is 12500 Ω: the ratio is 12500/34500, about 0.362, and the resistance about
  // 7971 + 12500 = 20471 Ω. The load is 12500 parallel to 59500, about 10330 Ω, plus 22000.
  EXPECT_DOUBLE_EQ(right.pw_ratio, 12500.0 / 34500.0);
  EXPECT_DOUBLE_EQ(right.pw_r, 12500.0 * 22000.0 / 34500.0 + 12500.0);
  EXPECT_DOUBLE_EQ(right.load, 1.0 / (12500.0 * 59500.0 / 72000.0 + 22000.0));
}

// Positive modulation goes through the pot's divider, negative through an inverting path with a
// fixed 20 kΩ load. The second argument is the input resistor: it loads the positive path and,
// less 150000, becomes r on the negative one.
TEST(VcfMod, BothNetworks) {
  panel::Vcf vcf;
  vcf.modulation = 1.0;
  vcf.source = panel::Source::Env;
  const VcfMod full = VcfMod::make(vcf, 150000.0);
  EXPECT_DOUBLE_EQ(full.gain, 1.0);
  EXPECT_EQ(full.r, 0.0);  // the lower leg is gone: par(25 kΩ, 0) counts as absent
  // 150 kΩ parallel to 25 kΩ is about 21429 Ω; with 100 kΩ beside it about 17647 Ω, whose
  // reciprocal is the load.
  const double pot_and_input = 150000.0 * 25000.0 / 175000.0;
  EXPECT_DOUBLE_EQ(full.load, 1.0 / (pot_and_input * 100000.0 / (pot_and_input + 100000.0)));

  vcf.source = panel::Source::Lfo;  // the LFO's 4.7 kΩ output resistance divides
  // Two dividers in a row: 100/104.7, about 0.955, then 25000 against the 4489 Ω of par(4700,
  // 100000), about 0.848, giving a gain near 0.81.
  EXPECT_DOUBLE_EQ(VcfMod::make(vcf, 150000.0).gain, 100000.0 / 104700.0 * 25000.0 / (25000.0 + par(4700.0, 100000.0)));

  vcf.modulation = -1.0;
  const VcfMod inverting = VcfMod::make(vcf, 80600.0);
  EXPECT_DOUBLE_EQ(inverting.gain, -20000.0 / 24700.0);
  // A difference from 150000, so it is negative for a smaller part: -69400 here.
  EXPECT_EQ(inverting.r, 80600.0 - 150000.0);
  EXPECT_EQ(inverting.load, 1.0 / 20000.0);

  vcf.modulation = 0.0;
  EXPECT_EQ(VcfMod::make(vcf, 150000.0).gain, 0.0);
  // No path conducts: an infinite load rather than a division by zero.
  vcf.modulation = 1.0;
  EXPECT_EQ(VcfMod::make(vcf, 0.0).load, std::numeric_limits<double>::infinity());
}

// left and right are the clamped travel to either side of centre, and r is the resistance at the
// wiper. Without a VCO, half travel is 12500 parallel to 12500, so 6250. With one, about 701.5 Ω
// joins the right leg: 12500 parallel to 13201.5 gives about 6421, and the right end keeps about
// 682 Ω instead of 0.
TEST(MixPot, SidesAndResistance) {
  struct Case {
    double pot;
    bool vco;
    double left, right, r;
  } cases[] = {
      {0.0, true, 0.0, 0.0, 0.0},
      {-1.0, true, 1.0, 0.0, 0.0},
      {-0.5, false, 0.5, 0.0, 6250.0},
      {0.5, false, 0.0, 0.5, 6250.0},
      {0.5, true, 0.0, 0.5, 12500.0 * 13201.547987616099 / 25701.547987616099},
      {1.0, true, 0.0, 1.0, 25000.0 * 701.547987616099 / 25701.547987616099},
      {3.0, false, 0.0, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    const MixPot m = MixPot::make(c.pot, c.vco);
    EXPECT_EQ(m.left, c.left) << c.pot;
    EXPECT_EQ(m.right, c.right) << c.pot;
    EXPECT_DOUBLE_EQ(m.r, c.r) << c.pot;
  }
}

// Repeated calls must give the same double, since DeriveFrom compares pulse amplitudes with
// constants() exactly.
TEST(Constants, PulseAmplitudeAndFilterOffsets) {
  EXPECT_NEAR(constants(), 9.3361, 1e-4);
  EXPECT_EQ(constants(), constants());
  const auto offsets = filter_offsets();
  EXPECT_EQ(offsets, vcf::model_offsets(3.510767634807044e-5));
  EXPECT_EQ(offsets[0], offsets[1]);
}

// An envelope's load is the sum of the loads of the inputs that listen to it. Here VCO 1 listens
// to ENV 1 and the filter to ENV 2, so each envelope carries one load.
TEST(DeriveFrom, WiresTheEnvelopesAndTheAmplifier) {
  panel::Panel p;
  p.vco1.source = panel::Source::Env;
  p.vco2.source = panel::Source::Lfo;
  p.vcf.source = panel::Source::Env;
  p.vcf.modulation = 0.4;
  p.vco1.modulation = -0.3;
  p.env1 = {0.0, 0.5, 1.7};
  p.parts.r178 = 53600.0;
  const Derived d = derive_from(p);
  // An attack knob at 0 still leaves 470 Ω, and the sustain of 1.7 is clamped to 1.
  EXPECT_EQ(d.env1.attack_r, 470.0);
  EXPECT_EQ(d.env1.sustain, 1.0);
  EXPECT_EQ(d.env1.load, d.vco_mod[0].load);
  EXPECT_EQ(d.env2.load, d.vcf_mod.load);  // VCO 2 listens to the LFO
  EXPECT_TRUE(d.env1.drives_vca);
  EXPECT_EQ(d.env1.vca_r, 53600.0);
  EXPECT_FALSE(d.env2.drives_vca);
  EXPECT_EQ(d.pulse_amplitude[0], constants());
  EXPECT_EQ(d.vca_offset, VCA_OFFSET);
  EXPECT_EQ(d.mix_r[2], d.mix[2].r);
  EXPECT_EQ(d.lfo, lfo::Settings::make(p.lfo));

  p.vca_on = true;
  p.vco2.source = panel::Source::Env;
  const Derived on = derive_from(p);
  // Holding the amplifier on takes it off ENV 1. VCO 2, now switched to its envelope, adds its
  // load to the filter's on ENV 2.
  EXPECT_FALSE(on.env1.drives_vca);
  EXPECT_EQ(on.env2.load, on.vco_mod[1].load + on.vcf_mod.load);
  p.parts.r201 = 100000.0;
  EXPECT_NE(derive_from(p).lfo, on.lfo);
}

TEST(DeriveFrom, EachVcoKeepsItsOwnFineAndPulseWidth) {
  // The two VCOs apart, at both ends of the pots, beyond them and with
  // parts off nominal; the level from the kept part equals the level
  // computed whole at any modulation voltage, bit for bit.
  struct Case {
    double fine1, fine2, width1, width2, modulation;
    bool widens;
  };
  const Case cases[] = {
      {0.5, 0.5, 0.5, 0.4, 0.0, false},  {0.0, 1.0, 0.0, 1.0, 0.8, false},  {0.3, 0.7, 0.9, 0.1, 0.6, true},
      {-0.2, 1.3, -0.5, 1.5, -0.8, false}, {0.51, 0.49, 0.25, 0.75, 1.0, true},
  };
  for (const Case& c : cases) {
    panel::Panel p;
    p.vco1.fine = c.fine1;
    p.vco2.fine = c.fine2;
    p.vco1.pulse_width = c.width1;
    p.vco2.pulse_width = c.width2;
    p.vco1.modulation = p.vco2.modulation = c.modulation;
    p.parts.pwm_widens = c.widens;
    p.parts.init_pw = 0.03;
    p.parts.r40 = 150000.0;
    const Derived d = derive_from(p);
    const panel::Vco* knobs[] = {&p.vco1, &p.vco2};
    // The expected values come from the knobs of the same index, so swapped oscillators would
    // show. Bits are compared because == would let 0.0 pass for -0.0.
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(d.fine_volts[i]),
                std::bit_cast<std::uint64_t>(panel::fine_volts(knobs[i]->fine)))
          << i << " " << c.fine1;
      const VcoMod& mod = d.vco_mod[i];
      for (double source : {0.0, -0.0, 3.7, -12.5, 1e300}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(vco::pw_level_from(d.pw_base[i], source, mod.pw_ratio, mod.pw_r, p.parts)),
                  std::bit_cast<std::uint64_t>(
                      vco::pw_level_with(knobs[i]->pulse_width, PW_TRIM, source, mod.pw_ratio, mod.pw_r, p.parts)))
            << i << " " << c.width1 << " " << source;
      }
    }
  }
}

// Every double of a derivation, as bits, so that -0.0 and NaN compare too.
std::vector<std::uint64_t> bits(const Derived& d) {
  // A derived value takes part in the comparison below only if it is listed here, so a field added
  // to Derived needs adding too. The order is free, being the same for both sides.
  std::vector<double> values = {d.lfo.rising, d.lfo.falling, d.lfo.upper, d.lfo.lower};
  for (const VcoMod& m : d.vco_mod) values.insert(values.end(), {m.fm_ratio, m.fm_r, m.pw_ratio, m.pw_r, m.load});
  values.insert(values.end(), d.pulse_amplitude.begin(), d.pulse_amplitude.end());
  values.insert(values.end(), d.fine_volts.begin(), d.fine_volts.end());
  values.insert(values.end(), d.pw_base.begin(), d.pw_base.end());
  values.insert(values.end(), {d.vcf_mod.gain, d.vcf_mod.r, d.vcf_mod.load});
  for (const MixPot& m : d.mix) values.insert(values.end(), {m.left, m.right, m.r});
  values.insert(values.end(), d.mix_r.begin(), d.mix_r.end());
  values.push_back(d.vca_offset);
  for (const env::Settings& e : {d.env1, d.env2}) {
    values.insert(values.end(), {e.attack_r, e.decay_r, e.sustain, e.load, e.vca_r, e.drives_vca ? 1.0 : 0.0});
  }
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

TEST(DeriveFrom, WithAPreviousPairEqualsAFreshDerivationBitForBit) {
  // A walk of panel changes, each re-derived from the one before; every kind
  // of change, including none, NaN knobs and changed parts.
  std::mt19937_64 rng(5);
  // The range passes both ends of a knob's 0 to 1, so clamped values and moves within the clamped
  // region come up as well.
  std::uniform_real_distribution<double> knob(-0.2, 1.2);
  // Both bounds are included: 0 to 15 pick a case and 16 falls to the default. A new case needs
  // the upper bound raised.
  std::uniform_int_distribution<int> pick(0, 16);
  panel::Panel panel;
  Derived derived = derive_from(panel);
  for (int n = 0; n < 3000; ++n) {
    panel::Panel next = panel;
    switch (pick(rng)) {
      case 0: next.env1.attack = knob(rng); break;
      case 1: next.env1.decay = knob(rng); break;
      case 2: next.env2.sustain = knob(rng); break;
      // No other case sets env2.attack, so the NaN stays for the rest of the walk. A NaN is
      // unequal even to itself, which tests how old and new panels are compared.
      case 3: next.env2.attack = std::nan(""); break;
      case 4: next.lfo = knob(rng); break;
      case 5: next.parts.r201 = 100000.0 + 1e5 * knob(rng); break;
      case 6: next.parts.r504 = 1000.0; break;
      case 7: next.vco1.modulation = 2.0 * knob(rng) - 1.0; break;
      case 8: next.vcf.modulation = 2.0 * knob(rng) - 1.0; break;
      case 9: next.vcf.source = static_cast<panel::Source>(n % 3); break;
      case 10: next.mixer.ext = 2.0 * knob(rng) - 1.0; break;
      case 11: next.vca_on = !next.vca_on; break;
      case 12: next.parts.r178 = 47000.0 + 1e4 * knob(rng); break;
      case 13: next.vco2.fine = knob(rng); break;
      case 14: next.vco1.pulse_width = knob(rng); break;
      case 15: next.parts.init_pw = 0.1 * knob(rng); break;
      default: break;  // no change at all
    }
    // The panel and the derivation passed in must belong together: derived is what panel gave.
    // Carrying the result on, not a fresh one, lets a stale value left by one step show in a later
    // one.
    const Derived again = derive_from(next, panel, derived);
    ASSERT_EQ(bits(again), bits(derive_from(next))) << n;
    panel = next;
    derived = again;
  }
}

}  // namespace
}  // namespace zl58::voice
