#include "zl58/vcf_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58/vcf_newton.h"
#include "zl58/vcf_testing.h"

namespace zl58::vcf {
namespace {

using testing::coeffs_for;
using testing::Setting;

// A value's bits; every NaN counts as one (which NaN an operation with two
// NaN operands gives depends on the order the compiler picks for them).
std::uint64_t bits_of(double x) {
  if (std::isnan(x)) return 0x7ff8000000000000u;
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Every field of the state, as bits.
std::vector<std::uint64_t> bits_of(const Vcf& v) {
  const std::vector<double> fields = {v.vc[0], v.vc[1], v.vc[2], v.ic[0], v.ic[1], v.ic[2], v.x0,
                                      v.x1,    v.i1p,   v.i2p,   v.i1pp,  v.i2pp,  v.ep,    v.epp,
                                      v.ie,    v.f1p,   v.f1pp,  v.f0p,   v.vap,   v.vb,    v.out};
  std::vector<std::uint64_t> out;
  for (double f : fields) out.push_back(bits_of(f));
  return out;
}

// One voice's filter, stepped alone and in a group.
struct Voice {
  Coeffs c;
  Prepared prepared;
  Vcf alone, lane;
  History h_alone, h_lane;
  int kind;  // which input signal it takes
};

Channels inputs(int kind, int s) {
  switch (kind % 4) {
    case 0: return {4.0 * std::sin(s * 0.011), 0.0, 0.0};
    case 1: return {s % 150 < 75 ? 5.0 : -5.0, 1.0, 0.5 * std::cos(s * 0.07)};
    case 2: return {0.0, 3.0 * std::cos(s * 0.07), 0.5};
    default: return {std::sin(s * 0.1), -std::sin(s * 0.013), 2.0 * std::cos(s * 0.031)};
  }
}

// The voices of the table: biases, resonances, modes, tolerances and limits
// that make their lanes converge after different numbers of iterations, one
// that ends at its limit, four that ask for exact arithmetic (their lanes
// group apart, two and two).
const std::vector<Setting> SETTINGS = {
    {.iabc = 1e-4, .resonance = 0.3, .tolerance = 0.1, .iterations = 6},
    {.iabc = 3e-4, .resonance = 0.95, .mode = 0.5, .tolerance = 0.1, .iterations = 6},
    {.iabc = 2e-5, .resonance = 0.0, .tolerance = 1e-9, .iterations = 32},
    {.iabc = 6e-4, .resonance = 1.0, .bandpass = true, .tolerance = 1e-6, .iterations = 3},
    {.iabc = 6e-4, .resonance = 1.0, .tolerance = 1e-12, .iterations = 2},
    {.iabc = 1e-4, .resonance = 0.5, .tolerance = 1e-9, .iterations = 32},
    {.iabc = 2e-4, .resonance = 0.7, .mode = 1.0, .tolerance = 0.1, .iterations = 6},
    {.iabc = 1e-4, .resonance = 0.3, .tolerance = 0.1, .iterations = 6, .exact_filter = true},
    {.iabc = 3e-4, .resonance = 0.9, .tolerance = 1e-9, .iterations = 32, .exact_filter = true, .exact = true},
    {.iabc = 2e-4, .resonance = 0.6, .tolerance = 1e-6, .iterations = 6, .exact_filter = true},
    {.iabc = 1e-4, .resonance = 0.4, .tolerance = 0.1, .iterations = 6, .exact_filter = true, .exact = true},
};

std::vector<Voice> voices(std::size_t count, std::size_t first) {
  std::vector<Voice> out;
  for (std::size_t k = 0; k < count; ++k) {
    Voice v;
    v.c = coeffs_for(SETTINGS[(first + k) % SETTINGS.size()]);
    v.prepared = prepare(v.c);
    v.alone = Vcf::make();
    v.alone.settle(v.c, {});
    v.lane = v.alone;
    v.kind = static_cast<int>(first + k);
    out.push_back(v);
  }
  return out;
}

TEST(VcfLanes, EveryWidthAndGroupSizeGivesTheOneVoiceStepBitForBit) {
  bool at_limit = false;
  bool uneven = false;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count = 1; count <= lanes::MAX; ++count) {
      for (std::size_t substeps : {0u, 1u, 4u}) {
        std::vector<Voice> vs = voices(count, count + substeps);
        for (int s = 0; s < 200; ++s) {
          std::vector<Member> members;
          for (Voice& v : vs) {
            members.push_back({&v.lane, &v.c, &v.prepared, &v.h_lane, inputs(v.kind, s), 0.0});
          }
          tick_substeps_lanes(members, substeps);
          for (std::size_t k = 0; k < count; ++k) {
            Voice& v = vs[k];
            const double want = tick_substeps(v.alone, v.c, v.prepared, substeps, v.h_alone, inputs(v.kind, s));
            ASSERT_EQ(bits_of(members[k].out), bits_of(want))
                << "width " << width << " count " << count << " substeps " << substeps << " voice " << k << " sample " << s;
          }
        }
        double least = INFINITY, most = 0.0;
        for (const Voice& v : vs) {
          EXPECT_EQ(bits_of(v.lane), bits_of(v.alone)) << width << " " << count << " " << substeps;
          EXPECT_EQ(v.lane.counts, v.alone.counts) << width << " " << count << " " << substeps;
          EXPECT_EQ(v.h_lane, v.h_alone);
          at_limit = at_limit || v.alone.counts.at_limit > 0;
          if (v.alone.counts.steps > 0) {
            const double mean = static_cast<double>(v.alone.counts.iterations) / static_cast<double>(v.alone.counts.steps);
            least = std::min(least, mean);
            most = std::max(most, mean);
          }
        }
        uneven = uneven || (most > least);
      }
    }
  }
  // The table reaches lanes that end at their limit and lanes that need
  // more iterations than others.
  EXPECT_TRUE(at_limit);
  EXPECT_TRUE(uneven);
}

TEST(VcfLanes, ANonFiniteLaneLeavesTheOthersAlone) {
  // One voice's inputs turn NaN, another's infinite: their own states go
  // bad as alone, and every other lane still gives the one-voice bits.
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    std::vector<Voice> vs = voices(lanes::MAX, 0);
    for (int s = 0; s < 200; ++s) {
      std::vector<Member> members;
      for (std::size_t k = 0; k < vs.size(); ++k) {
        Channels x = inputs(vs[k].kind, s);
        if (k == 1 && s >= 50) x[0] = std::nan("");
        if (k == 2 && s >= 80) x[1] = INFINITY;
        members.push_back({&vs[k].lane, &vs[k].c, &vs[k].prepared, &vs[k].h_lane, x, 0.0});
      }
      tick_substeps_lanes(members, 4);
      for (std::size_t k = 0; k < vs.size(); ++k) {
        const double want = tick_substeps(vs[k].alone, vs[k].c, vs[k].prepared, 4, vs[k].h_alone, members[k].x);
        ASSERT_EQ(bits_of(members[k].out), bits_of(want)) << width << " voice " << k << " sample " << s;
      }
    }
    EXPECT_TRUE(std::isnan(vs[1].lane.x0));
    for (std::size_t k = 3; k < vs.size(); ++k) EXPECT_TRUE(std::isfinite(vs[k].lane.out)) << k;
  }
}

TEST(VcfLanes, LaneableOnTheSharedDiodeTable) {
  Coeffs c = coeffs_for({.exact_filter = true, .exact = true});
  EXPECT_TRUE(laneable(c));
  const SegmentTable own = diode_table();
  c.diode = &own;
  EXPECT_FALSE(laneable(c));
}

// A lane whose resonance node starts off (its Newton iterations then ask
// the diode path beyond the end of its table, 3 V, where the current is
// extended by a Newton step) beside lanes inside the table: far off, and
// just past the end, from where it comes back into the table's last rows.
TEST(VcfLanes, ALaneBeyondTheDiodeTableGivesTheOneVoiceStep) {
  for (const double start : {40.0, 3.2}) {
    for (std::size_t width : lanes::widths()) {
      const lanes::testing::Forced forced(width);
      std::vector<Voice> vs = voices(4, 0);
      for (Vcf* v : {&vs[1].alone, &vs[1].lane}) v->ep = v->epp = start;
      bool beyond = false;
      for (int s = 0; s < 50; ++s) {
        std::vector<Channels> in;
        for (const Voice& v : vs) in.push_back(inputs(v.kind, s));
        std::vector<Member> members;
        for (std::size_t k = 0; k < vs.size(); ++k) {
          members.push_back({&vs[k].lane, &vs[k].c, &vs[k].prepared, &vs[k].h_lane, in[k], 0.0});
        }
        tick_substeps_lanes(members, 4);
        for (std::size_t k = 0; k < vs.size(); ++k) {
          Voice& v = vs[k];
          const double want = tick_substeps(v.alone, v.c, v.prepared, 4, v.h_alone, in[k]);
          ASSERT_EQ(bits_of(members[k].out), bits_of(want))
              << "start " << start << " width " << width << " voice " << k << " sample " << s;
        }
        beyond = beyond || std::fabs(vs[1].alone.f0p * newton::DIVIDER - vs[1].alone.ep) >= 3.0;
      }
      for (const Voice& v : vs) EXPECT_EQ(bits_of(v.lane), bits_of(v.alone)) << start << " " << width;
      EXPECT_TRUE(beyond) << start << " " << width;
    }
  }
}

// Lanes driven hard enough that their first OTA's input leaves ±1, where
// the rational tanh gives way to the library's, now here and now there
// beside lanes that stay inside; six voices make a bank of four and a pair
// of the two hardest driven.
TEST(VcfLanes, LanesDrivenBeyondTheRationalTanhGiveTheOneVoiceStep) {
  const std::array<double, 4> drive = {1.0, 4.0, 12.0, 40.0};
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count : {4u, 6u}) {
      std::vector<Voice> vs = voices(count, 0);
      for (int s = 0; s < 100; ++s) {
        std::vector<Member> members;
        for (std::size_t k = 0; k < vs.size(); ++k) {
          Channels x = inputs(vs[k].kind, s);
          for (double& c : x) c *= drive[(k + count) % drive.size()];
          members.push_back({&vs[k].lane, &vs[k].c, &vs[k].prepared, &vs[k].h_lane, x, 0.0});
        }
        tick_substeps_lanes(members, 2);
        for (std::size_t k = 0; k < vs.size(); ++k) {
          Voice& v = vs[k];
          const double want = tick_substeps(v.alone, v.c, v.prepared, 2, v.h_alone, members[k].x);
          ASSERT_EQ(bits_of(members[k].out), bits_of(want))
              << "width " << width << " count " << count << " voice " << k << " sample " << s;
        }
      }
      for (const Voice& v : vs) {
        EXPECT_EQ(bits_of(v.lane), bits_of(v.alone)) << width << " " << count;
        EXPECT_EQ(v.lane.counts, v.alone.counts) << width << " " << count;
      }
    }
  }
}

}  // namespace
}  // namespace zl58::vcf
