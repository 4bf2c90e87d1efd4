#include "zl58/env_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zl58/env_sink.h"
#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"

namespace zl58::env {
namespace {

constexpr double HOST_STEP = 1.0 / 48000.0;

// One envelope of the table: its settings, its state before the first
// step, and its gate and step length at step s.
struct Case {
  const char* name;
  Settings settings;
  bool exact = false;
  bool settled = true;  // from its rest state, else from a new record
  std::function<bool(int)> gate;
  std::function<double(int)> dt = [](int) { return HOST_STEP; };
};

Settings knobs(double attack, double decay, double sustain) {
  return Settings::make(panel::Env{attack, decay, sustain});
}

Settings driving(Settings s, double vca_r) {
  s.drives_vca = true;
  s.vca_r = vca_r;
  return s;
}

Settings loaded(Settings s) {
  s.load = 1.0 / 22000.0;
  return s;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"note and release", knobs(0.02, 0.3, 0.7), false, true, [](int s) { return s >= 10 && s < 2500; }},
      {"no decay resistance (the cell jumps, the library's exp)", knobs(0.0, 0.0, 0.4), false, true,
       [](int s) { return s >= 40 && s < 1200; }},
      {"full sustain (the output above 9 V)", knobs(0.0, 0.1, 1.0), false, true,
       [](int s) { return s >= 3 && s < 3000; }},
      {"driving the amplifier through the nominal resistor", driving(knobs(0.01, 0.2, 0.8), 47000.0), false, true,
       [](int s) { return s >= 20 && s < 2000; }},
      {"driving the amplifier through a measured resistor", driving(knobs(0.01, 0.4, 0.6), 53600.0), false, true,
       [](int s) { return s >= 0 && s < 1800; }},
      {"library functions everywhere", driving(knobs(0.03, 0.2, 0.5), 61900.0), true, true,
       [](int s) { return s >= 15 && s < 2200; }},
      {"loaded output", loaded(knobs(0.0, 0.25, 0.9)), false, true, [](int s) { return s >= 5 && s < 2600; }},
      {"a new record (its log stale)", knobs(0.1, 0.5, 0.3), false, false, [](int s) { return s >= 700; }},
      {"gate flutter (changes inside their delays)", knobs(0.0, 0.05, 0.5), false, true,
       [](int s) { return (s / 3) % 5 < 3 && s < 2000; }},
      {"at rest, the step length changing", knobs(0.2, 0.2, 0.2), false, true, [](int s) { return s >= 2900; },
       [](int s) { return s < 1000 ? HOST_STEP : s < 1500 ? 0.0 : HOST_STEP / 4.0; }},
      {"release to zero sustain", knobs(0.0, 0.6, 0.0), false, true, [](int s) { return s < 300; }},
      {"retriggered in a slow attack and in the release", driving(knobs(0.3, 0.1, 0.6), 47000.0), false, true,
       [](int s) { return (s >= 20 && s < 400) || (s >= 402 && s < 1700) || (s >= 1705 && s < 1710) || s >= 2400; }},
      {"a short note that comes to rest (long steps), then another", knobs(0.0, 0.0, 0.0), false, true,
       [](int s) { return (s >= 10 && s < 300) || s >= 3000; }, [](int) { return 16.0 * HOST_STEP; }},
      {"the step length changing in the attack and the decay", knobs(0.05, 0.2, 0.5), false, true,
       [](int s) { return s >= 30 && s < 2800; },
       [](int s) { return s % 97 < 3 ? 0.0 : s % 50 < 25 ? HOST_STEP : HOST_STEP / 2.0; }},
  };
  return table;
}

Env start(const Case& c) {
  Env e;
  e.exact = c.exact;
  if (c.settled) e.settle(c.settings);
  return e;
}

// How the envelopes go through the lanes: a call of step a step, or kept
// in Lanes over chunks that begin at these steps (short and long ones, some
// beginning in an attack, at a gate change or at rest).
struct Form {
  const char* name;
  std::vector<int> starts;  // empty: step, no Lanes
  // step_held with the gates given, and a new chunk wherever an
  // envelope's step length changes.
  bool held = false;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> table = {
      {"step", {}},
      {"kept over chunks", {0, 7, 9, 30, 400, 402, 1000, 1700, 1701, 1705, 2400, 2900, 2950, 3000}},
      {"held over chunks", {0, 9, 400, 1701, 2400, 3000}, true},
  };
  return table;
}

TEST(EnvLanes, EveryEnvelopeStepsAsAloneBitForBit) {
  const std::vector<Case>& table = cases();
  constexpr int STEPS = 3200;
  // One form's envelopes and their Resting records.
  struct Laned {
    std::vector<Env> envs;
    std::vector<Resting> resting;
    std::vector<Member> members;
    Lanes kept;
  };
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    // Each count of envelopes from a shifting start, so that every case
    // meets the others in lanes, in batches of each size.
    for (std::size_t count = 1; count <= table.size(); ++count) {
      std::vector<const Case*> picked;
      for (std::size_t k = 0; k < count; ++k) picked.push_back(&table[(k + count) % table.size()]);
      std::vector<Env> alone;
      for (const Case* c : picked) alone.push_back(start(*c));
      std::vector<Resting> rest_alone(count);
      std::vector<Laned> laned(forms().size());
      for (Laned& l : laned) {
        l.envs = alone;
        l.resting.resize(count);
        for (std::size_t k = 0; k < count; ++k) l.members.push_back({&l.envs[k], &picked[k]->settings, &l.resting[k]});
      }
      std::vector<double> want(count);
      for (int s = 0; s < STEPS; ++s) {
        for (std::size_t k = 0; k < count; ++k) {
          const Case& c = *picked[k];
          want[k] = rest_alone[k].step(alone[k], c.settings, c.gate(s), c.dt(s));
        }
        for (std::size_t f = 0; f < forms().size(); ++f) {
          const Form& form = forms()[f];
          // Without lanes Lanes steps each envelope alone (the voice
          // lanes' table runs that).
          if (width < 2 && !form.starts.empty() && !form.held) continue;
          Laned& l = laned[f];
          for (std::size_t k = 0; k < count; ++k) {
            // step_held reads no Member's gate.
            l.members[k].gate = picked[k]->gate(s) != form.held;
            l.members[k].dt = picked[k]->dt(s);
          }
          const auto length_changes = [&](int at) {
            for (std::size_t k = 0; form.held && at > 0 && at < STEPS && k < count; ++k) {
              const double now = picked[k]->dt(at);
              const double before = picked[k]->dt(at - 1);
              if (std::bit_cast<std::uint64_t>(now) != std::bit_cast<std::uint64_t>(before)) return true;
            }
            return false;
          };
          const auto starts = [&](int at) {
            return at == STEPS || length_changes(at) ||
                   std::find(form.starts.begin(), form.starts.end(), at) != form.starts.end();
          };
          const bool ended = form.starts.empty() || starts(s + 1);
          if (form.starts.empty()) {
            step(l.members);
          } else if (form.held) {
            if (starts(s)) l.kept.begin(l.members);
            for (std::size_t k = 0; k < count; ++k) l.kept.gate(k, picked[k]->gate(s));
            l.kept.step_held();
          } else {
            if (starts(s)) l.kept.begin(l.members);
            l.kept.step();
          }
          for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(want[k]);
            const double out = form.held ? l.kept.out(k) : l.members[k].out;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(out), bits)
                << form.name << " width " << width << " count " << count << " " << picked[k]->name << " step " << s;
            if (!form.held) {
              ASSERT_EQ(std::bit_cast<std::uint64_t>(l.envs[k].out), bits)
                  << form.name << " width " << width << " count " << count << " " << picked[k]->name << " step " << s;
            }
          }
          if (!form.starts.empty() && ended) l.kept.end();
          for (std::size_t k = 0; k < count; ++k) {
            if (ended) {
              ASSERT_TRUE(l.envs[k] == alone[k])
                  << form.name << " width " << width << " count " << count << " " << picked[k]->name << " step " << s;
            }
          }
        }
      }
    }
  }
}

TEST(EnvLanes, StepsFromSinkColumnsAndFarGuessesAsAloneBitForBit) {
  // A capacitor voltage exactly on a column of the sink curve, its search
  // starting from that column (the solved current's rounding may put the
  // curve's point in the cell beside the solve's, whose values the lane then
  // reads from the table), from columns above and below it, and from
  // currents beyond both ends of the table; for one step, and for a few
  // steps kept in lanes (after the first step each lane's guess is the
  // current it solved, whose cell its lane then keeps).
  using namespace sink_curve;
  const std::vector<std::function<double(std::size_t)>> guesses = {
      [](std::size_t n) { return column_current(n); },
      [](std::size_t n) { return column_current(std::min<std::size_t>(n + 7, SINK_LAST_CELL)); },
      [](std::size_t n) { return column_current(n > 5 ? n - 5 : 0); },
      [](std::size_t) { return -1.0; },
      [](std::size_t) { return 1.0; },
  };
  constexpr int KEPT_STEPS = 3;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (const bool kept : {false, true}) {
      for (const bool gate : {false, true}) {
        for (const double sustain : {0.0, 0.35, 0.8}) {
          const Settings settings = knobs(0.1, 0.3, sustain);
          const Curve curve(gate ? SINK_HIGH : SINK_LOW, sustain);
          for (std::size_t g = 0; g < guesses.size(); ++g) {
            std::vector<Env> alone, laned;
            for (std::size_t n = 1; n < SINK_LAST_CELL; ++n) {
              Env e;
              e.settle(settings);
              e.gate = e.requested = gate;
              e.v = settings.decay_r * column_current(n) + curve.at(n);
              e.sink_i = guesses[g](n);
              // Below 0 V (lower columns of some curves, beyond the
              // capacitor's travel) the state falls apart within a step or
              // two, into NaNs whose signs the forms need not share.
              if (kept && e.v < 0.0) continue;
              alone.push_back(e);
              laned.push_back(e);
            }
            std::vector<Resting> rest_alone(alone.size()), rest_laned(alone.size());
            std::vector<Member> members;
            for (std::size_t k = 0; k < laned.size(); ++k) {
              members.push_back({&laned[k], &settings, &rest_laned[k], gate, HOST_STEP, 0.0});
            }
            // One step of every member, or a few steps of each group of
            // members a Lanes holds.
            std::vector<std::span<Member>> groups;
            if (kept) {
              for (std::size_t first = 0; first < members.size(); first += 2 * lanes::MAX) {
                groups.push_back(std::span(members).subspan(first, std::min(2 * lanes::MAX, members.size() - first)));
              }
            } else {
              groups.push_back(members);
            }
            for (std::span<Member> group : groups) {
              Lanes lanes_kept;
              if (kept) lanes_kept.begin(group);
              const std::size_t first = static_cast<std::size_t>(group.data() - members.data());
              for (int t = 0; t < (kept ? KEPT_STEPS : 1); ++t) {
                if (kept) {
                  lanes_kept.step();
                } else {
                  step(group);
                }
                for (std::size_t k = first; k < first + group.size(); ++k) {
                  const double want = rest_alone[k].step(alone[k], settings, gate, HOST_STEP);
                  ASSERT_EQ(std::bit_cast<std::uint64_t>(members[k].out), std::bit_cast<std::uint64_t>(want))
                      << "width " << width << " kept " << kept << " gate " << gate << " sustain " << sustain
                      << " guess " << g << " envelope " << k << " step " << t;
                }
              }
              if (kept) lanes_kept.end();
            }
            for (std::size_t k = 0; k < alone.size(); ++k) {
              ASSERT_TRUE(laned[k] == alone[k]) << width << " " << kept << " " << gate << " " << sustain << " " << g
                                                << " " << k;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zl58::env
