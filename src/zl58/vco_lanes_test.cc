#include "zl58/vco_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58/vco_testing.h"

namespace zl58::vco {
namespace {

using testing::AMPLITUDE;
using testing::core;

constexpr double STEP = 1.0 / 192000.0;  // 48 kHz, 4 times

std::uint64_t bits_of(double x) {
  if (std::isnan(x)) return 0x7ff8000000000000u;  // every NaN alike
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// What a step leaves of an oscillator, as bits.
std::vector<std::uint64_t> bits_of(const Osc& o) {
  std::vector<std::uint64_t> out;
  for (double f : {o.v, o.hold, o.reset.start, o.reset.saw_start, o.reset.saw_restart, o.reset.flyback_end, o.pulse,
                   o.pulse_slope, o.offset, o.last_edge, o.cache.ln_ic.x, o.cache.exponent, o.cache.value, o.out.saw,
                   o.out.pulse}) {
    out.push_back(bits_of(f));
  }
  for (const Blep* b : {&o.saw_blep, &o.pulse_blep}) {
    for (double w : b->window) out.push_back(bits_of(w));
    for (double d : b->delay) out.push_back(bits_of(d));
    out.push_back(b->count);
  }
  out.insert(out.end(), {o.event_count, o.reset_count, o.step, o.dropped, o.reset_seen, o.pulse_high});
  for (std::size_t k = 0; k < o.reset_count; ++k) out.push_back(bits_of(o.resets[k]));
  return out;
}

// One oscillator of the table: its control voltage at step s, its
// pulse-width level, its sync requests, how it was built.
struct Kind {
  double cv;         // volts at step 0
  double sweep;      // volts per step
  double pw;         // pulse-width level
  bool sync;         // a request every 97 steps
  bool exact;        // no cached exponential
  bool accurate;     // the Runge-Kutta motion
};

// Slow and fast ramps, narrow and wide pulses (edges often near the
// comparator), a sweep that changes the drive every step, hard sync, the
// exact form, the accurate form (four of them, side by side, so that they
// share lanes and fill a bank of four among a Lanes' eight ticks), a NaN
// control.
const std::vector<Kind> KINDS = {
    {3.0, 0.0, 5.0, false, false, false},   {6.0, 0.0, 9.5, false, false, false},
    {8.5, 0.0, 3.0, false, false, false},   {4.0, 1e-4, 6.0, false, false, false},
    {5.0, 0.0, 7.0, true, false, false},    {7.0, 0.0, 5.0, false, true, false},
    {2.0, -1e-5, 10.3, false, false, false}, {9.5, 0.0, 2.6, false, false, false},
    {NAN, 0.0, 5.0, false, false, false},   {6.5, 0.0, 6.0, false, true, true},
    {3.5, 2e-4, 8.0, true, false, true},    {5.5, 0.0, 5.0, false, false, true},
    {8.0, 0.0, 4.0, false, false, true},
};

// Every width and group size, with the lanes given back after each step
// (tick_lanes) or kept over chunks of steps (Lanes, every tick's drive
// taken again at every call), a step a call (tick) or several (tick_steps,
// the drive and requests held over the call's steps): the outputs at every
// step and the states whenever they are given back equal the one-oscillator
// steps', bit for bit.
TEST(VcoLanes, EveryWidthAndGroupSizeGivesTheOneOscillatorStepBitForBit) {
  struct Run {
    std::size_t chunk;     // steps from begin to end; 1: tick_lanes
    std::size_t per_call;  // steps of one call
    std::uint64_t steps = 3000;
  };
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count = 1; count <= KINDS.size(); ++count) {
      // Calls of six steps, shorter: tick_steps' rounds of four and the
      // steps after them.
      for (const Run run : {Run{1, 1}, Run{61, 1}, Run{64, 4}, Run{64, 8}, Run{60, 6, 900}}) {
        const std::size_t chunk = run.chunk;
        const std::size_t per_call = run.per_call;
        std::vector<Osc> alone(count), grouped(count);
        for (std::size_t k = 0; k < count; ++k) {
          const Kind& kind = KINDS[(k + count) % KINDS.size()];
          alone[k].exact = kind.exact;
          alone[k].accurate_ramp = kind.accurate;
          grouped[k] = alone[k];
        }
        const double now[1] = {0.0};
        std::vector<Drive> drives(count);
        std::vector<Tick> ticks(count);
        std::vector<std::array<Outputs, Lanes::STEPS>> outs(count);
        // Lanes of at most lanes::MAX ticks each.
        std::vector<Lanes> kept((count + lanes::MAX - 1) / lanes::MAX);
        for (std::uint64_t s = 0; s < run.steps; ++s) {
          const bool call = s % per_call == 0;
          for (std::size_t k = 0; call && k < count; ++k) {
            const Kind& kind = KINDS[(k + count) % KINDS.size()];
            drives[k] = core().drive(kind.cv + kind.sweep * static_cast<double>(s));
            // About every 97 steps a call with requests at each of its steps.
            const std::span<const double> syncs =
                kind.sync && s % 97 < per_call ? std::span<const double>(now) : std::span<const double>();
            ticks[k] = {&grouped[k], &drives[k], syncs, s, STEP, kind.pw, AMPLITUDE, STEP, {}};
            if (per_call > 1) ticks[k].outs = outs[k].data();
          }
          const bool last = (s + 1) % chunk == 0 || s + 1 == run.steps;
          if (chunk == 1) {
            tick_lanes(ticks);
          } else if (call) {
            for (std::size_t g = 0; g < kept.size(); ++g) {
              const std::size_t first = g * lanes::MAX;
              const std::size_t size = std::min(lanes::MAX, count - first);
              if (s % chunk == 0) kept[g].begin(std::span(ticks).subspan(first, size));
              for (std::size_t k = 0; k < size; ++k) kept[g].refresh(k);
              if (per_call == 1) {
                kept[g].tick();
              } else {
                kept[g].tick_steps(per_call);
              }
            }
          }
          for (std::size_t g = 0; chunk > 1 && last && g < kept.size(); ++g) kept[g].end();
          for (std::size_t k = 0; k < count; ++k) {
            const Tick& t = ticks[k];
            const Outputs got = per_call == 1 ? t.out : outs[k][s % per_call];
            const Outputs want = alone[k].tick_at(drives[k], t.syncs, s, STEP, t.pw_level, AMPLITUDE, STEP);
            const auto where = [&] {
              return ::testing::Message() << width << " " << count << " " << k << " " << s << " " << per_call;
            };
            ASSERT_EQ(bits_of(got.saw), bits_of(want.saw)) << where();
            ASSERT_EQ(bits_of(got.pulse), bits_of(want.pulse)) << where();
            // The record of resets is the last step's once a call is done,
            // t.out once a call of one step is done or the lanes ended.
            if ((s + 1) % per_call == 0) {
              ASSERT_EQ(grouped[k].reset_times().size(), alone[k].reset_times().size()) << where();
            }
            if ((s + 1) % per_call == 0 && (per_call == 1 || last)) {
              ASSERT_EQ(bits_of(t.out.saw), bits_of(want.saw)) << where();
              ASSERT_EQ(bits_of(t.out.pulse), bits_of(want.pulse)) << where();
            }
            if (last) {
              ASSERT_EQ(bits_of(grouped[k]), bits_of(alone[k])) << where();
            }
          }
        }
      }
    }
  }
}

// Two sets of lanes stepped side by side (tick_steps_beside), as a voice
// group's first four voices' oscillators and the rest's, at every width,
// over calls of a few steps: each bank's runs stop at its own edges (in the
// first set, in the second, in both at the same step: alike oscillators
// started alike), at a NaN control or where requests hold a member, and
// the outputs at every step and the states at the chunks' ends equal the
// one-oscillator steps', bit for bit.
TEST(VcoLanes, TwoSetsSideBySideGiveTheOneOscillatorStepBitForBit) {
  // Indexes into KINDS: 0 slow, 2 and 7 fast (edges every few steps), 3 a
  // sweep, 4 with requests, 5 exact, 8 NaN, 11 the accurate motion.
  struct Case {
    std::vector<std::size_t> first, second;
  };
  const std::vector<Case> cases = {
      {{0, 0, 3, 0, 5, 0, 3, 0}, {7, 0}},        // edges in the second set's bank
      {{0, 7, 0, 0, 3, 0, 0, 5}, {0, 3}},        // in the first's
      {{7, 0, 0, 0, 0, 0, 0, 0}, {7, 0}},        // in both, at the same steps
      {{2, 7, 0, 3, 0, 5, 0, 0}, {2, 7}},        // often in both
      {{0, 0, 0, 0, 0, 0, 0, 0}, {8, 0}},        // a NaN control in the second
      {{0, 8, 0, 0, 0, 0, 0, 0}, {7, 3}},        // in the first
      {{0, 0, 0, 0, 0, 0, 0, 0}, {4, 0}},        // requests in the second now and then
      {{4, 0, 7, 0, 0, 0, 0, 0}, {0, 7}},        // in the first
      {{0, 0, 3, 0, 5, 0, 0, 0}, {7, 0, 3, 2}},  // a second set of four (six voices)
      {{0, 7, 0, 0, 0, 0, 0, 0}, {0, 7, 3, 0, 2, 0}},  // of six: banks of four and two
      {{0, 0, 0, 7, 0, 0, 0, 0}, {7, 11}},       // the second's motions apart: no bank
  };
  struct Run {
    std::size_t per_call;
    std::uint64_t steps;
  };
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (const Case& c : cases) {
      for (const Run run : {Run{4, 1200}, Run{3, 600}, Run{8, 600}}) {
        std::vector<std::size_t> kinds = c.first;
        kinds.insert(kinds.end(), c.second.begin(), c.second.end());
        const std::size_t count = kinds.size();
        std::vector<Osc> alone(count), grouped(count);
        for (std::size_t k = 0; k < count; ++k) {
          alone[k].exact = KINDS[kinds[k]].exact;
          alone[k].accurate_ramp = KINDS[kinds[k]].accurate;
          grouped[k] = alone[k];
        }
        const double now[1] = {0.0};
        std::vector<Drive> drives(count);
        std::vector<Tick> ticks(count);
        std::vector<std::array<double, Lanes::STEPS>> mixes(count);
        const std::span<Tick> first(ticks.data(), c.first.size());
        const std::span<Tick> second(ticks.data() + first.size(), c.second.size());
        Lanes a, b;
        constexpr std::uint64_t CHUNK = 48;
        for (std::uint64_t s = 0; s < run.steps; s += run.per_call) {
          const std::size_t per_call = static_cast<std::size_t>(std::min<std::uint64_t>(run.per_call, run.steps - s));
          for (std::size_t k = 0; k < count; ++k) {
            const Kind& kind = KINDS[kinds[k]];
            drives[k] = core().drive(kind.cv + kind.sweep * static_cast<double>(s));
            const std::span<const double> syncs =
                kind.sync && s % 97 < per_call ? std::span<const double>(now) : std::span<const double>();
            // Requests without a hold, as a voice's reset inputs give them.
            ticks[k] = {&grouped[k], &drives[k], syncs, s, STEP, kind.pw, AMPLITUDE, 0.0, {}};
            ticks[k].mixes = mixes[k].data();
            ticks[k].mix_saw = 0.5;
            ticks[k].mix_pulse = -0.25;
          }
          if (s % CHUNK == 0) {
            // Each set in the banks its ticks fill, as a voice group's.
            a.begin(first, std::min(width, std::bit_floor(first.size())));
            b.begin(second, std::min(width, std::bit_floor(second.size())));
          }
          for (std::size_t k = 0; k < first.size(); ++k) a.refresh(k);
          for (std::size_t k = 0; k < second.size(); ++k) b.refresh(k);
          a.tick_steps_beside(b, per_call);
          const bool last = (s + per_call) % CHUNK == 0 || s + per_call >= run.steps;
          if (last) {
            a.end();
            b.end();
          }
          for (std::size_t k = 0; k < count; ++k) {
            const Tick& t = ticks[k];
            for (std::size_t j = 0; j < per_call; ++j) {
              const Outputs want = alone[k].tick_at(drives[k], t.syncs, s + j, STEP, t.pw_level, AMPLITUDE, 0.0);
              const double mixed = want.saw * t.mix_saw + want.pulse * t.mix_pulse;
              ASSERT_EQ(bits_of(mixes[k][j]), bits_of(mixed))
                  << width << " case " << (&c - cases.data()) << " per call " << per_call << " osc " << k
                  << " step " << s + j;
            }
            // The record of resets is the call's last step's.
            ASSERT_EQ(grouped[k].reset_times().size(), alone[k].reset_times().size())
                << width << " case " << (&c - cases.data()) << " osc " << k << " step " << s;
            if (last) {
              ASSERT_EQ(bits_of(grouped[k]), bits_of(alone[k]))
                  << width << " case " << (&c - cases.data()) << " osc " << k << " step " << s;
            }
          }
        }
      }
    }
  }
}

TEST(VcoLanes, TheTableReachesWhatItMeans) {
  // Resets, falling edges near the level, a NaN oscillator beside finite
  // ones: the steps that must leave the lanes happen.
  std::vector<Osc> oscs(KINDS.size());
  std::vector<std::size_t> resets(KINDS.size()), falls(KINDS.size());
  for (std::uint64_t s = 0; s < 3000; ++s) {
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
      const bool high = oscs[k].pulse_high;
      const Drive d = core().drive(KINDS[k].cv + KINDS[k].sweep * static_cast<double>(s));
      oscs[k].tick_at(d, {}, s, STEP, KINDS[k].pw, AMPLITUDE, STEP);
      resets[k] += oscs[k].reset_count;
      falls[k] += high && !oscs[k].pulse_high ? 1 : 0;
    }
  }
  for (std::size_t k = 0; k < KINDS.size(); ++k) {
    if (std::isnan(KINDS[k].cv)) {
      EXPECT_TRUE(std::isnan(oscs[k].out.saw));
      continue;
    }
    EXPECT_GT(resets[k], 0u) << k;
    EXPECT_GT(falls[k], 0u) << k << " " << resets[k];
    EXPECT_TRUE(std::isfinite(oscs[k].out.saw)) << k;
  }
}

}  // namespace
}  // namespace zl58::vco
