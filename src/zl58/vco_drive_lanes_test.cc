/*
 * Holds the side-by-side solves to bit-for-bit equality with the one-at-a-time path, at two
 * levels. The first test feeds a table of summers, trims and pass counts straight into DriveLanes
 * and compares each drive and node with Core::drive called alone. The second runs whole voices in
 * a voice::Group beside identical copies processed singly, and compares the samples and then the
 * summer nodes. Both run at every vector width that lanes::widths gives, and rotate their tables
 * with the count so that a case meets different lanes and neighbours. State carries on from step
 * to step on both sides, so an early difference can also surface later.
 */
#include "zl58/vco_drive_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_choice_testing.h"
#include "zl58/lanes_testing.h"
#include "zl58/voice.h"

namespace zl58 {
namespace {

using lanes::testing::sample_bits;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One VCO's drive solves of the table: its trims and passes, and its
// summer at step s.
struct SolveCase {
  const char* name;
  double volts_oct = 0.0;
  double init_freq = 0.0;
  std::size_t iterations = 1;
  // Called once for the lanes and again for the reference at the same step, so its result must
  // depend on s alone.
  std::function<vco::Summer(int)> summer;
};

vco::Summer swept(int s) {
  return {.in1 = 1.0 + 0.5 * std::sin(0.07 * s),
          .in2 = 0.1,
          .knob = 0.45,
          .modulation = 3.0 * std::cos(0.05 * s),
          .modulation_r = 250000.0};
}

const std::vector<SolveCase>& solve_cases() {
  static const std::vector<SolveCase> table = {
      {.name = "an LFO on the modulation input", .summer = swept},
      {.name = "both trims off nominal", .volts_oct = 0.4, .init_freq = -0.3, .summer = swept},
      {.name = "the initial frequency trimmed alone", .init_freq = 0.25, .summer = swept},
      {.name = "three summer passes", .iterations = 3, .summer = swept},
      {.name = "no summer pass (the output is 0, the node stays)", .iterations = 0, .summer = swept},
      {.name = "an envelope's rise and fall",
       .summer =
           [](int s) {
             // Climbs by 0.25 a step to 9.75 at step 39, peaks at 10 at step 40 and has decayed to
             // about 2.06 by step 119.
             const double env = s < 40 ? 0.25 * s : 10.0 * std::exp(-0.02 * (s - 40));
             return vco::Summer{.in1 = 0.5, .knob = 0.6, .modulation = 0.8 * env, .modulation_r = 100000.0};
           }},
      {.name = "a NaN modulation for a while",
       .summer =
           [](int s) {
             vco::Summer summer = swept(s);
             // Steps 20 to 49 are NaN. The node carries on, so the 70 steps after them also
             // compare what the NaN left behind.
             if (s >= 20 && s < 50) summer.modulation = NaN;
             return summer;
           }},
      {.name = "a huge modulation, then an infinite one",
       .summer =
           [](int s) {
             vco::Summer summer = swept(s);
             // Within each 30 steps the first 15 take 1e300 and the other 15 minus infinity.
             summer.modulation = s % 30 < 15 ? 1e300 : -std::numeric_limits<double>::infinity();
             return summer;
           }},
      // The control voltage walks through the converter's end intervals
      // (linear there, Catmull-Rom inside) and beyond both ends.
      {.name = "beyond both ends of the converter",
       .summer =
           [](int s) {
             // Over the 120 steps in1 goes from -12 to 17.75 by quarters. Both knob values lie
             // outside 0 to 1, so the lanes' clamp has to bring them to 0 and 1 as the summer
             // alone does.
             return vco::Summer{.in1 = -12.0 + 0.25 * (s % 120), .knob = s % 3 == 0 ? -0.5 : 1.5};
           }},
      // Small steps through each end interval and its neighbours, across
      // the clamps: every position of a row, not only its whole ones.
      {.name = "slowly through the converter's end intervals",
       .summer =
           [](int s) {
             // in1 moves 0.0016 a step, while the converter's rows lie 0.01 apart in control
             // voltage, so successive steps fall at different fractions of an interval. The jump
             // to the upper end comes at step 60.
             return vco::Summer{.in1 = s < 60 ? -4.03 + 0.0016 * s : 13.95 + 0.0016 * (s - 60)};
           }},
      {.name = "held (the same solve again)",
       .summer = [](int) { return vco::Summer{.in1 = 2.0, .knob = 0.3}; }},
  };
  return table;
}

// The drive and node as bits.
std::vector<std::uint64_t> bits_of(const vco::Drive& d, double node) {
  // Compared as integers, since a NaN held as a double would not equal even itself and the NaN
  // cases could never pass.
  std::vector<std::uint64_t> out;
  // A value missing from this list is not compared, so a field added to Drive or its row belongs
  // here too.
  for (double x : {d.cv, d.row.v_low, d.row.v_restart, d.row.t_reset, d.row.scale_charge, d.row.scale_first,
                   d.ln_ic.x, d.ln_ic.y, d.ln_ic.z, node}) {
    out.push_back(sample_bits(x));
  }
  return out;
}

TEST(VcoDriveLanes, EverySolveGivesTheSolveAloneBitForBit) {
  const std::vector<SolveCase>& table = solve_cases();
  const vco::Core core = vco::Core::make();
  std::vector<panel::Parts> parts(table.size());
  for (std::size_t c = 0; c < table.size(); ++c) {
    parts[c].vco_volts_oct = table[c].volts_oct;
    parts[c].vco_init_freq = table[c].init_freq;
  }
  constexpr int STEPS = 120;
  vco::DriveLanes solves;
  for (std::size_t width : lanes::widths()) {
    // solve is called below without a width and so takes lanes::width(); the forced width has to
    // stay in scope for the whole body.
    const lanes::testing::Forced forced(width);
    // Batches of every width, full or padded, and several of them; rests
    // of one to four beside a last whole batch (five voices' ten).
    for (std::size_t count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 12u, 16u}) {
      // Solve k takes case (k + count) of the table; its node carries on
      // from step to step, alone and in lanes.
      std::vector<double> alone(count, 0.5), laned(count, 0.5);
      // Sized before the first add, which keeps the addresses of the drives and nodes until solve
      // writes through them.
      std::vector<vco::Drive> drives(count);
      for (int s = 0; s < STEPS; ++s) {
        // Starts again at solve 0 and forgets the largest pass count; without it the solves of
        // earlier steps would pile up.
        solves.clear();
        for (std::size_t k = 0; k < count; ++k) {
          // With a count of 3 the solves take cases 3, 4 and 5, whose passes are 3, 0 and 1: lanes
          // of one batch must stop at different passes.
          const std::size_t c = (k + count) % table.size();
          solves.add(core, parts[c], table[c].summer(s), laned[k], table[c].iterations, drives[k]);
        }
        solves.solve();
        ASSERT_EQ(solves.count(), count);
        for (std::size_t k = 0; k < count; ++k) {
          const std::size_t c = (k + count) % table.size();
          // The reference pass also moves alone[k] on to its next node, so it has to come before
          // the comparison that reads that node.
          const vco::Drive want = core.drive(
              parts[c].vco_cv(table[c].summer(s).cv_equivalent_from(alone[k], table[c].iterations)));
          ASSERT_EQ(bits_of(drives[k], laned[k]), bits_of(want, alone[k]))
              << "width " << width << " count " << count << " " << table[c].name << " step " << s;
        }
      }
    }
  }
}

// A group's voices whose drive memos hold in some lanes and miss in
// others, modulated by the LFO and the envelopes.
struct VoiceCase {
  const char* name;
  panel::Panel panel;
  std::size_t iterations = 1;
  // Writes into inputs that persist between samples, so a field it leaves alone keeps its earlier
  // value.
  std::function<void(voice::Inputs&, int)> at;  // before sample s
};

panel::Panel modulated(panel::Source one, double m1, panel::Source two, double m2) {
  panel::Panel p = lanes::testing::typical();
  p.vco1.source = one;
  p.vco1.modulation = m1;
  p.vco2.source = two;
  p.vco2.modulation = m2;
  return p;
}

panel::Panel trimmed(panel::Panel p) {
  p.parts.vco_volts_oct = 0.3;
  p.parts.vco_init_freq = -0.2;
  return p;
}

// The gate is high for samples 3 to 69, which leaves 20 of the 90 samples after its fall.
void gated(voice::Inputs& in, int s) { in.gate = s >= 3 && s < 70; }

const std::vector<VoiceCase>& voice_cases() {
  using panel::Source;
  static const std::vector<VoiceCase> table = {
      {.name = "VCO 1 on the LFO, VCO 2 on ENV 2",
       .panel = modulated(Source::Lfo, 0.7, Source::Env, 0.5),
       .at = gated},
      {.name = "VCO 1 on ENV 1, VCO 2 on the LFO, trimmed",
       .panel = trimmed(modulated(Source::Env, -0.6, Source::Lfo, 0.9)),
       .at = gated},
      {.name = "unmodulated and held (the memos hold)",
       .panel = lanes::testing::typical(),
       .at = [](voice::Inputs& in, int) { in.gate = true; }},
      {.name = "EXT: a NaN on VCO 1 for a while, a huge voltage on VCO 2",
       .panel = modulated(Source::Ext, 0.8, Source::Ext, 0.8),
       .at =
           [](voice::Inputs& in, int s) {
             gated(in, s);
             in.ext_cv = {s >= 20 && s < 40 ? NaN : 0.3 * std::sin(0.2 * s), s % 25 < 10 ? 1e300 : 2.0, 0.0};
           }},
      {.name = "both on the LFO, three summer passes",
       .panel = modulated(Source::Lfo, 0.5, Source::Lfo, -0.5),
       .iterations = 3,
       .at = gated},
      {.name = "VCO 1 held, VCO 2 on ENV 2 (a memo holds, the other misses)",
       .panel = modulated(Source::Env, 0.0, Source::Env, 0.7),
       .at = gated},
      {.name = "the key beyond the converter's ends now and then",
       .panel = modulated(Source::Lfo, 0.3, Source::Env, 0.0),
       .at =
           [](voice::Inputs& in, int s) {
             gated(in, s);
             // In each 40 samples the key is 30 for samples 0 to 4, -30 for 20 to 24, and 1
             // otherwise.
             in.key_cv = s % 20 < 5 ? (s % 40 < 20 ? 30.0 : -30.0) : 1.0;
           }},
  };
  return table;
}

// Built once: settling a voice's circuit takes longer than the test's steps.
const std::vector<voice::Voice>& voice_prototypes() {
  static const std::vector<voice::Voice> made = [] {
    std::vector<voice::Voice> v;
    for (const VoiceCase& c : voice_cases()) {
      voice::Numerics n = voice::numerics(voice::Quality::HI);
      // Overrides the pass count of the HI numerics, so that the case's own count reaches the
      // summer.
      n.summer_iterations = c.iterations;
      v.push_back(voice::Voice::with_numerics(c.panel, n, 48000.0));
    }
    return v;
  }();
  return made;
}

TEST(VcoDriveLanes, GroupsSolveTheMissedDrivesAsEachVoiceAloneBitForBit) {
  const std::vector<VoiceCase>& table = voice_cases();
  constexpr int SAMPLES = 90;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count = 2; count <= table.size(); ++count) {
      std::vector<std::size_t> kinds;
      // With a count of 2 the voices are cases 2 and 3; with all seven the rotation comes back to
      // the table's order.
      for (std::size_t k = 0; k < count; ++k) kinds.push_back((k + count) % table.size());
      std::vector<voice::Voice> alone, grouped;
      for (std::size_t k : kinds) {
        // Both copies come from one prototype, so they start in the same state.
        alone.push_back(voice_prototypes()[k]);
        grouped.push_back(voice_prototypes()[k]);
      }
      std::vector<voice::Inputs> in(count);
      std::vector<voice::Voice*> voices;
      std::vector<const voice::Inputs*> inputs;
      for (std::size_t k = 0; k < count; ++k) {
        // The pointers are taken only once `grouped` is full, because a later push_back could move
        // the voices.
        voices.push_back(&grouped[k]);
        inputs.push_back(&in[k]);
      }
      voice::Group group;
      group.begin(voices);
      std::vector<double> out(count);
      for (int s = 0; s < SAMPLES; ++s) {
        for (std::size_t k = 0; k < count; ++k) table[kinds[k]].at(in[k], s);
        group.process(inputs, out);
        for (std::size_t k = 0; k < count; ++k) {
          // The lone voice advances inside the assertion, exactly once a sample, on the same
          // inputs the group has just read.
          ASSERT_EQ(sample_bits(out[k]), sample_bits(alone[k].process(in[k])))
              << "width " << width << " count " << count << " " << table[kinds[k]].name << " sample " << s;
        }
      }
      group.end();
      for (std::size_t k = 0; k < count; ++k) {
        const voice::RestState a = alone[k].rest_state();
        const voice::RestState g = grouped[k].rest_state();
        for (std::size_t i = 0; i < 2; ++i) {
          // A node that differs after the last sample could no longer show in any output, so the
          // nodes are compared on their own.
          EXPECT_EQ(sample_bits(g.summer_nodes[i]), sample_bits(a.summer_nodes[i]))
              << table[kinds[k]].name << " " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zl58
