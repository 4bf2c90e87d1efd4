#include "zl58/lfo_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"

namespace zl58::lfo {
namespace {

constexpr double HOST_STEP = 1.0 / 48000.0;

// One LFO of the table: its settings, its state before the first step, its
// step length and its trigger input at step s.
struct Case {
  const char* name;
  Settings settings;
  Lfo start;
  double dt = HOST_STEP;
  std::function<double(int)> trigger = [](int) { return 0.0; };
};

Settings measured(double knob) {
  panel::Parts parts;
  parts.r201 = 100000.0;
  parts.r504 = 1000.0;
  return Settings::with_parts(knob, parts);
}

Lfo at(double v, bool rising) {
  Lfo l;
  l.v = v;
  l.rising = rising;
  return l;
}

const std::vector<Case>& cases() {
  static const Settings slow = Settings::make(0.2);
  static const Settings fast = Settings::make(1.0);
  static const std::vector<Case> table = {
      {"rising within its segment", slow, at(0.0, true)},
      {"fast and long steps (a turn every few steps)", fast, at(-1.0, false), 16.0 * HOST_STEP},
      {"from its upper threshold (turns at once)", slow, at(slow.upper, true)},
      {"beyond its lower threshold (the settings moved)", fast, at(slow.lower - 0.5, false)},
      {"trigger pulses (pulls, some while falling)", fast, at(2.0, true), HOST_STEP,
       [](int s) { return s % 300 < 4 ? 5.0 : 0.0; }},
      {"a trigger held high (one pull, then plain steps)", measured(0.7), at(1.0, false), HOST_STEP,
       [](int s) { return s >= 40 ? 3.0 : 0.5; }},
      {"no step length", slow, at(0.3, true), 0.0},
      {"in the shaper's last row, where its clamp cuts in (tiny steps)", slow, at(14.999999999995, false),
       2.5e-13},
      {"a NaN trigger among pulses", measured(0.4), at(-3.0, true), 4.0 * HOST_STEP,
       [](int s) { return s % 500 < 2 ? 5.0 : s % 7 == 0 ? std::nan("") : 0.0; }},
  };
  return table;
}

bool same(const Lfo& a, const Lfo& b) {
  return std::bit_cast<std::uint64_t>(a.v) == std::bit_cast<std::uint64_t>(b.v) &&
         std::bit_cast<std::uint64_t>(a.pull_left) == std::bit_cast<std::uint64_t>(b.pull_left) &&
         a.rising == b.rising && a.triggered == b.triggered;
}

TEST(LfoLanes, EveryLfoStepsAsAloneBitForBit) {
  const std::vector<Case>& table = cases();
  constexpr int STEPS = 2400;
  // Chunks of the lanes, begun and ended at these steps.
  const std::vector<int> starts = {0, 1, 5, 300, 303, 1000, 1800, STEPS};
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    // Each count of LFOs from a shifting start, so that every case meets
    // the others in lanes, in vectors of each fill; and each case alone,
    // whose vector's rows are its own (its steps alone or in the lanes,
    // its output's row kept or not, decide the whole vector).
    std::vector<std::vector<std::size_t>> sets;
    for (std::size_t count = 1; count <= std::min(table.size(), lanes::MAX); ++count) {
      sets.emplace_back();
      for (std::size_t k = 0; k < count; ++k) sets.back().push_back((k + count) % table.size());
    }
    for (std::size_t k = 0; k < table.size(); ++k) sets.push_back({k});
    for (const std::vector<std::size_t>& set : sets) {
      const std::size_t count = set.size();
      std::vector<const Case*> picked;
      for (std::size_t k : set) picked.push_back(&table[k]);
      std::vector<Lfo> alone, laned;
      for (const Case* c : picked) alone.push_back(c->start);
      laned = alone;
      std::vector<Member> members;
      for (std::size_t k = 0; k < count; ++k) members.push_back({&laned[k], &picked[k]->settings, picked[k]->dt});
      Lanes lanes;
      for (std::size_t chunk = 0; chunk + 1 < starts.size(); ++chunk) {
        lanes.begin(members);
        for (int s = starts[chunk]; s < starts[chunk + 1]; ++s) {
          for (std::size_t k = 0; k < count; ++k) lanes.trigger(k, picked[k]->trigger(s));
          lanes.step();
          for (std::size_t k = 0; k < count; ++k) {
            const Case& c = *picked[k];
            const double want = alone[k].step(c.settings, c.trigger(s), c.dt);
            ASSERT_EQ(lanes::testing::sample_bits(lanes.out(k)), lanes::testing::sample_bits(want))
                << c.name << ", width " << width << " count " << count << " step " << s;
          }
        }
        lanes.end();
        for (std::size_t k = 0; k < count; ++k) {
          EXPECT_TRUE(same(laned[k], alone[k])) << picked[k]->name << ", width " << width << " count " << count;
        }
      }
    }
  }
}

TEST(LfoLanes, TheTableReachesWhatItMeans) {
  // Turns, pulls and plain steps with the trigger held high all happen.
  std::size_t turns = 0, pulls = 0, held = 0;
  for (const Case& c : cases()) {
    Lfo l = c.start;
    for (int s = 0; s < 2400; ++s) {
      const bool was = l.rising;
      const bool plain = l.plain(c.trigger(s)) && c.dt > 0.0;
      l.step(c.settings, c.trigger(s), c.dt);
      turns += l.rising != was ? 1 : 0;
      pulls += l.pull_left > 0.0 ? 1 : 0;
      held += plain && c.trigger(s) > 1.0 ? 1 : 0;
    }
  }
  EXPECT_GT(turns, 10u);
  EXPECT_GT(pulls, 10u);
  EXPECT_GT(held, 1000u);
}

}  // namespace
}  // namespace zl58::lfo
