/*
 * Steps the same filter controls twice, alone through update_vcf and in lanes through update_bias,
 * and demands equal bits at each step. Both tests draw their filters from one table of cases, at
 * each width lanes::widths() gives and in groups of growing size. The first compares control
 * caches and coefficients; the second lets the control lanes hand bias constants to the filters'
 * Lanes and compares outputs and counts. A filter whose cached `last` is NaN sits out the control
 * lanes for that step and is rebuilt by update_vcf.
 */
#include "zl58/vcf_control_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58/vcf_lanes.h"
#include "zl58/vcf_solve.h"
#include "zl58/voice.h"

namespace zl58::vcf {
namespace {

using lanes::testing::sample_bits;

// One filter control of the table: its panel, numerics and setup, and its
// inputs at step s.
struct ControlCase {
  const char* name;
  panel::Source source = panel::Source::Env;
  double frequency = 0.5;
  std::size_t summer_iterations = 1;
  bool exact = false;
  double dt = 1.0 / 768000.0;
  // Has to depend on the step alone: the laned and the lone filter each call it for the same s and
  // must get the same values.
  std::function<ControlInputs(int)> inputs;
};

ControlInputs moving(int s) {
  return {.env2 = 5.0 + 4.0 * std::sin(0.03 * s), .ext = 0.5, .lfo = 2.0 * std::cos(0.01 * s), .cv = 0.2};
}

// Filters keep pointers into this table, and the tests know the stale case by its place,
// &table.back(): a case appended after it would be the one marked stale instead.
const std::vector<ControlCase>& control_cases() {
  static const std::vector<ControlCase> table = {
      {.name = "ENV 2 moving", .inputs = moving},
      {.name = "LFO moving, exact (tan prewarp)", .source = panel::Source::Lfo, .exact = true, .inputs = moving},
      {.name = "EXT held (the output settles and stays)", .source = panel::Source::Ext, .frequency = 0.3,
       .inputs = [](int) { return ControlInputs{.env2 = 1.0, .ext = 1.5, .cv = -0.5}; }},
      {.name = "three summer passes", .summer_iterations = 3, .inputs = moving},
      {.name = "wide open at a long step (tan)", .frequency = 1.0, .dt = 1.0 / 96000.0,
       .inputs = [](int s) { return ControlInputs{.env2 = 10.0, .cv = 6.0 + 0.01 * s}; }},
      {.name = "FREQUENCY past its top", .frequency = 1.5, .inputs = moving},
      {.name = "FREQUENCY a negative zero", .frequency = -0.0, .inputs = moving},
      {.name = "beyond both ends of the converter", .frequency = 0.0,
       .inputs = [](int s) { return ControlInputs{.env2 = 0.0, .cv = s % 20 < 10 ? -40.0 : 40.0}; }},
      {.name = "a NaN control for a while", .inputs = [](int s) {
         ControlInputs in = moving(s);
         if (s >= 30 && s < 60) in.cv = std::numeric_limits<double>::quiet_NaN();
         return in;
       }},
      {.name = "stale at times (rebuilt alone)", .inputs = moving},
  };
  return table;
}

// One filter's control state, stepped alone and in lanes.
struct Filter {
  const ControlCase* c;
  panel::Panel panel;
  voice::Numerics numerics;
  ControlSetup setup;
  Control control;
  Coeffs coeffs;
};

Filter filter_for(const ControlCase& c) {
  Filter f{&c, {}, voice::numerics(c.exact ? voice::Quality::ULTRA : voice::Quality::HI), {}, {}, {}};
  f.panel.vcf.source = c.source;
  f.panel.vcf.frequency = c.frequency;
  f.panel.vcf.modulation = 0.6;
  f.numerics.summer_iterations = c.summer_iterations;
  f.setup = {.modulation_gain = 0.4,
             .modulation_r = 25000.0,
             .input_r = {12500.0, 12500.0, 25000.0},
             .offsets = voice::filter_offsets(),
             .dt = c.dt,
             .input_gain = 1.0};
  return f;
}

// The control cache and the coefficients' bias part, as bits.
std::vector<std::uint64_t> bits_of(const Filter& f) {
  // Bits rather than doubles: == would call -0 and +0 equal and would fail a NaN against the same
  // NaN, and the table has a case for each.
  const Coeffs& c = f.coeffs;
  std::vector<std::uint64_t> out;
  for (double x : {f.control.node, f.control.last, c.iabc, c.ota_gain, c.vt2, c.ota_offset, c.ota_out[0],
                   c.ota_out[1], c.ota_out[2], c.k, c.integrator_gain, c.dt, c.resonance_pos}) {
    out.push_back(sample_bits(x));
  }
  return out;
}

TEST(VcfControlLanes, EveryFilterBiasUpdatesAsAloneBitForBit) {
  const std::vector<ControlCase>& table = control_cases();
  constexpr int STEPS = 200;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count = 1; count <= table.size(); ++count) {
      std::vector<Filter> alone, laned;
      for (std::size_t k = 0; k < count; ++k) {
        // The rotation starts each group at another case, so that a case meets different lanes and
        // neighbours. With the table's ten cases, a group of 3 takes cases 3, 4 and 5, and a group
        // of 10 starts at case 0.
        alone.push_back(filter_for(table[(k + count) % table.size()]));
        laned.push_back(alone.back());
      }
      for (int s = 0; s < STEPS; ++s) {
        // As a voice group does: filters with a current cache update in
        // lanes, a stale one (new, after a NaN, or marked by a panel
        // change) rebuilds alone.
        std::vector<ControlMember> members;
        std::vector<bool> laned_now(count);
        for (std::size_t k = 0; k < count; ++k) {
          Filter& f = laned[k];
          // At steps 25, 75, 125 and 175. Both sides are marked, so that the lone filter rebuilds
          // at the same step as the laned one.
          if (f.c == &table.back() && s % 50 == 25) f.control.last = alone[k].control.last = NAN;
          if (std::isnan(f.control.last)) {
            update_vcf(f.control, f.coeffs, f.panel, f.numerics, f.setup, f.c->inputs(s));
            continue;
          }
          laned_now[k] = true;
          members.push_back({&f.control, &f.coeffs, summer_from(f.panel, f.setup, f.c->inputs(s)),
                             f.numerics.summer_iterations, f.setup.dt, false});
        }
        update_bias(members);
        for (std::size_t k = 0, m = 0; k < count; ++k) {
          Filter& f = alone[k];
          const bool changed =
              update_vcf(f.control, f.coeffs, f.panel, f.numerics, f.setup, f.c->inputs(s));
          if (laned_now[k]) {
            // m moves on for laned filters alone, which keeps it on the member that filter k
            // became: stale filters were left out when members was filled.
            ASSERT_EQ(members[m++].changed, changed) << "width " << width << " " << f.c->name << " step " << s;
          }
          ASSERT_EQ(bits_of(laned[k]), bits_of(f)) << "width " << width << " " << f.c->name << " step " << s;
        }
      }
    }
  }
}

TEST(VcfControlLanes, FiltersInLanesTakeTheirBiasConstantsAsAloneBitForBit) {
  // As a voice group does: the filters stay in lanes from step to step, a
  // lane taking its bias constants from the control lanes at once while its
  // filter's prepared ones lag (a lane that goes on alone makes its own);
  // a filter that steps alone, or rebuilds its coefficients, prepares its
  // own.
  const std::vector<ControlCase>& table = control_cases();
  constexpr int STEPS = 200;
  struct Side {
    Filter f;
    Vcf vcf = Vcf::make();
    History history;
    Prepared prepared;
  };
  const auto channels = [](std::size_t k, int s) {
    const double t = static_cast<double>(s) + static_cast<double>(k);
    return Channels{3.0 * std::sin(0.05 * t), k % 2 == 0 ? 1.0 : -2.0, 0.5 * std::cos(0.2 * t)};
  };
  // Gathered over all widths and group sizes: whether a lane took its constants directly, and
  // whether a changed filter had to make its own. Without the checks at the end, the comparisons
  // could pass with one of these paths never run.
  bool took = false, left = false;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    // The filters' lanes hold at most lanes::MAX.
    for (std::size_t count = 2; count <= std::min(table.size(), lanes::MAX); ++count) {
      std::vector<Side> alone, laned;
      for (std::size_t k = 0; k < count; ++k) {
        Side side{filter_for(table[(k + count) % table.size()]), Vcf::make(), {}, {}};
        Filter& f = side.f;
        // Step 0 runs before the copies are made, so both sides enter the loop with the same
        // control state and with prepared constants, which Lanes::begin reads.
        update_vcf(f.control, f.coeffs, f.panel, f.numerics, f.setup, f.c->inputs(0));
        side.prepared = prepare(f.coeffs);
        alone.push_back(side);
        laned.push_back(side);
      }
      std::vector<Member> members;
      // Points into laned, which must not grow from here on; the lanes in turn keep a span over
      // members until end.
      for (Side& side : laned) members.push_back({&side.vcf, &side.f.coeffs, &side.prepared, &side.history, {}, 0.0});
      Lanes lanes;
      lanes.begin(members);
      for (int s = 1; s < STEPS; ++s) {
        std::vector<ControlMember> controls;
        std::vector<std::size_t> member_of;
        for (std::size_t k = 0; k < count; ++k) {
          Filter& f = laned[k].f;
          if (f.c == &table.back() && s % 50 == 25) f.control.last = alone[k].f.control.last = NAN;
          if (std::isnan(f.control.last)) {
            update_vcf(f.control, f.coeffs, f.panel, f.numerics, f.setup, f.c->inputs(s));
            // Before the refresh, which copies the lane's constants from these prepared ones. A
            // filter that begin left out of the banks has no lane to refresh and steps straight
            // from them.
            prepare_into(laned[k].prepared, f.coeffs);
            lanes.refresh(k);
            continue;
          }
          controls.push_back({&f.control, &f.coeffs, summer_from(f.panel, f.setup, f.c->inputs(s)),
                              f.numerics.summer_iterations, f.setup.dt, false, &lanes, k, false});
          // Leads from a control back to its filter: if filter 1 of three is stale, controls 0 and
          // 1 belong to filters 0 and 2.
          member_of.push_back(k);
        }
        // Every other step, with every filter's control here (member m is
        // the lanes' member m), as one in order.
        update_bias(controls, controls.size() == count && s % 2 == 0);
        for (std::size_t m = 0; m < controls.size(); ++m) {
          if (!controls[m].changed) continue;
          took = took || controls[m].taken;
          left = left || !controls[m].taken;
          // The prepared constants may lag here: the bank notes it for the lane, and makes them
          // from the lane's own constants if that lane goes on alone.
          if (controls[m].taken) continue;
          prepare_bias_into(laned[member_of[m]].prepared, laned[member_of[m]].f.coeffs);
          lanes.refresh_bias(member_of[m]);
        }
        for (std::size_t k = 0; k < count; ++k) lanes.put(k, channels(k, s));
        lanes.tick(1);
        for (std::size_t k = 0; k < count; ++k) {
          Side& a = alone[k];
          update_vcf(a.f.control, a.f.coeffs, a.f.panel, a.f.numerics, a.f.setup, a.f.c->inputs(s));
          const double want = tick_substeps(a.vcf, a.f.coeffs, prepare(a.f.coeffs), 1, a.history, channels(k, s));
          ASSERT_EQ(sample_bits(lanes.out(k)), sample_bits(want))
              << "width " << width << " count " << count << " " << a.f.c->name << " step " << s;
        }
      }
      // Writes states, input histories and counts back to the laned filters; until then a banked
      // filter's counts are those it had at begin.
      lanes.end();
      for (std::size_t k = 0; k < count; ++k) {
        // Equal counts show that a lane also took as many iterations as the lone filter, which
        // equal outputs alone would not. A bank adds 199 steps, one sub-step for each s from 1 to
        // 199.
        EXPECT_EQ(laned[k].vcf.counts, alone[k].vcf.counts) << "width " << width << " count " << count << " " << k;
      }
    }
  }
  // Lanes took constants, and filters alone (a bank's only member) made
  // their own.
  EXPECT_TRUE(took);
  EXPECT_TRUE(left);
}

}  // namespace
}  // namespace zl58::vcf
