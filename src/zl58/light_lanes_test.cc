#include "zl58/light_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_choice_testing.h"
#include "zl58/lanes_testing.h"
#include "zl58/light.h"
#include "zl58/light_testing.h"

namespace zl58::light {
namespace {

using lanes::testing::sample_bits;

using lanes::testing::stress;
using lanes::testing::typical;

panel::Panel with_mode(panel::Panel p, double mode, bool bandpass) {
  p.vcf.mode = mode;
  p.vcf.bandpass = bandpass;
  return p;
}

panel::Panel unsynced() {
  panel::Panel p = stress();
  p.sync = false;
  return p;
}

// `v` with its first decimator a push on, at its other phase: a team of
// such voices runs the chains of that phase.
Light at_other_phase(Light v) {
  v.steps.down11.push(0.0);
  return v;
}

// One voice of the table: how it is built and what happens to it before
// each sample (inputs, and changes that start a chunk).
struct Kind {
  const char* name;
  std::function<Light()> make;
  std::function<void(Light&, voice::Inputs&, int)> at;
};

void nothing(Light&, voice::Inputs&, int) {}

const std::vector<Kind>& table() {
  static const std::vector<Kind> kinds = {
      {"typical at 48 kHz", [] { return Light::make(typical(), 48000.0); }, nothing},
      {"stress at 44.1 kHz, drive 3", [] { return Light::make(stress(), 44100.0); },
       [](Light& v, voice::Inputs&, int s) {
         if (s == 37) v.set_drive(3.0);
       }},
      {"typical at 96 kHz (filter at twice the rate)", [] { return Light::make(typical(), 96000.0); }, nothing},
      {"band-pass at 48 kHz, a new panel mid-note", [] { return Light::make(with_mode(stress(), 0.0, true), 48000.0); },
       [](Light& v, voice::Inputs&, int s) {
         if (s == 100) v.set_panel(with_mode(typical(), 0.7, false));
       }},
      {"high-pass mix, resets held", [] { return Light::make(with_mode(typical(), 0.8, false), 48000.0); },
       [](Light&, voice::Inputs& in, int s) { in.reset = {s % 40 < 3 ? 5.0 : 0.0, s % 55 < 2 ? 5.0 : 0.0}; }},
      {"restarted mid-note, then a NaN filter control",
       [] { return Light::make(stress(), 48000.0); },
       [](Light& v, voice::Inputs& in, int s) {
         if (s == 150) v.start_at(false, std::array<double, 2>{0.3, 0.6}, in, 1.0);
         if (s >= 200) in.vcf_cv = testing::NaN;
       }},
      {"stress at 192 kHz (filter at the host rate)", [] { return Light::make(stress(), 192000.0); }, nothing},
      {"stress at 96 kHz, band-pass", [] { return Light::make(with_mode(stress(), 0.0, true), 96000.0); }, nothing},
      {"typical at 192 kHz, high-pass mix", [] { return Light::make(with_mode(typical(), 0.6, false), 192000.0); },
       nothing},
      {"typical at 48 kHz, pitch bent", [] { return Light::make(with_mode(typical(), 0.3, false), 48000.0); },
       [](Light&, voice::Inputs& in, int s) { in.pitch_cv = 0.1 * std::sin(0.05 * s); }},
      // Free-running oscillators whose edges ring many at once, beside
      // slower ones in the lanes.
      {"stress without sync at 48 kHz, pitch swept to the top, then NaN", [] { return Light::make(unsynced(), 48000.0); },
       [](Light&, voice::Inputs& in, int s) { in.pitch_cv = s < 280 ? 0.02 * s : testing::NaN; }},
      {"stress without sync at 44.1 kHz, pulse widths swept", [] { return Light::make(unsynced(), 44100.0); },
       nothing},
      // A filter control that settles and stays, so that its converter
      // rests in lanes beside moving ones.
      {"typical at 48 kHz, the filter unmodulated",
       [] {
         panel::Panel p = typical();
         p.vcf.modulation = 0.0;
         return Light::make(p, 48000.0);
       },
       nothing},
      // The LFO turning at its top and pulled by its trigger (each pull
      // over before the next), heard in the pulse widths.
      {"fast LFO started below its top, triggered now and then",
       [] {
         panel::Panel p = unsynced();
         p.lfo = 1.0;
         Light v = Light::make(p, 48000.0);
         v.start_at(true, std::nullopt, voice::Inputs{}, 4.3);
         return v;
       },
       [](Light&, voice::Inputs& in, int s) { in.lfo_trigger = s % 150 > 140 ? 5.0 : 0.0; }},
      // Control steps further apart than the LFOs' steps may wait for.
      {"fast LFO at 384 kHz, triggered now and then",
       [] {
         panel::Panel p = unsynced();
         p.lfo = 1.0;
         return Light::make(p, 384000.0);
       },
       [](Light&, voice::Inputs& in, int s) { in.lfo_trigger = s % 90 > 70 ? 5.0 : 0.0; }},
      // A trigger held past its pull, so that it falls (and the LFO forgets
      // it) in a plain step.
      {"LFO triggered and held past its pull",
       [] {
         panel::Panel p = unsynced();
         p.lfo = 0.8;
         return Light::make(p, 48000.0);
       },
       [](Light&, voice::Inputs& in, int s) { in.lfo_trigger = s % 120 < 90 ? 5.0 : 0.0; }},
      // Driven into the filter states' hold, low- and high-pass outputs
      // clipped beyond ±15 V, both heard.
      {"stress at 48 kHz, half high-pass, driven 30", [] { return Light::make(with_mode(stress(), 0.5, false), 48000.0); },
       [](Light& v, voice::Inputs&, int s) {
         if (s == 0) v.set_drive(30.0);
       }},
      // EXT voltages pushing both pulse widths past their ends and back, so
      // that the pulses' edges stop and start mid-chunk.
      {"stress without sync, pulses heard and stopped by EXT",
       [] {
         panel::Panel p = unsynced();
         p.vco1.source = panel::Source::Ext;
         p.vco2.source = panel::Source::Ext;
         p.mixer.vco2 = 0.7;
         return Light::make(p, 48000.0);
       },
       [](Light&, voice::Inputs& in, int s) {
         const double v = s % 100 < 50 ? 10.0 : 0.0;
         in.ext_cv = {v, -v, 0.0};
       }},
      {"typical at 48 kHz, the first decimator at its other phase",
       [] { return at_other_phase(Light::make(typical(), 48000.0)); }, nothing},
      {"stress without sync at 48 kHz, the first decimator at its other phase",
       [] { return at_other_phase(Light::make(unsynced(), 48000.0)); }, nothing},
      {"typical at 96 kHz, the first decimator at its other phase",
       [] { return at_other_phase(Light::make(typical(), 96000.0)); }, nothing},
      {"stress at 96 kHz, band-pass, the first decimator at its other phase",
       [] { return at_other_phase(Light::make(with_mode(stress(), 0.0, true), 96000.0)); }, nothing},
  };
  return kinds;
}

// Voice k's events before sample s: the common inputs, then its kind's.
void events(std::size_t k, Light& v, voice::Inputs& in, int s) {
  in.gate = s >= 5 && s < 230;
  in.key_cv = 0.25 * static_cast<double>(k % 4);
  in.noise = std::sin(0.37 * s + static_cast<double>(k)) * 8.0;
  in.external = std::cos(0.011 * s) * 2.0;
  table()[k].at(v, in, s);
}

// The lane forms to hold against the voices alone: every width, and four
// lanes in both their encodings where the processor has AVX-512.
struct Form {
  std::size_t width;
  bool avx512;
};
std::vector<Form> forms() {
  std::vector<Form> all;
  for (std::size_t width : lanes::widths()) {
    all.push_back({width, true});
    if (width == 4 && Group::fours_in_avx512()) all.push_back({width, false});
  }
  return all;
}

// A form forced for its lifetime.
class InForm {
 public:
  explicit InForm(const Form& f) : forced_(f.width) { Group::allow_fours_in_avx512(f.avx512); }
  ~InForm() { Group::allow_fours_in_avx512(true); }
  InForm(const InForm&) = delete;
  InForm& operator=(const InForm&) = delete;

 private:
  lanes::testing::Forced forced_;
};

// The voices of `kinds`, one copy to play alone and one to group.
void made_twice(const std::vector<std::size_t>& kinds, std::vector<Light>& alone, std::vector<Light>& grouped) {
  for (std::size_t k : kinds) {
    alone.push_back(table()[k].make());
    grouped.push_back(alone.back());
  }
}

std::string name(const Form& f) { return "width " + std::to_string(f.width) + (f.avx512 ? "" : " (AVX2)"); }

TEST(LightLanes, GroupsKeptOverChunksGiveEachVoiceAloneBitForBit) {
  // The voices change only where a chunk starts; within a chunk each team
  // of alike voices keeps its filters and stages in lanes.
  const std::vector<int> starts = {0, 1, 37, 60, 100, 101, 150, 200, 201, 264, 300};
  std::vector<Light> made;
  for (const Kind& kind : table()) made.push_back(kind.make());
  for (const Form& f : forms()) {
    const InForm in_form(f);
    const std::string form = name(f);
    for (std::size_t count = 1; count <= made.size(); ++count) {
      // `count` voices of the table from a shifting start.
      std::vector<std::size_t> kinds;
      for (std::size_t k = 0; k < count; ++k) kinds.push_back((k + count) % made.size());
      std::vector<Light> alone, grouped;
      for (std::size_t k : kinds) {
        alone.push_back(made[k]);
        grouped.push_back(made[k]);
      }
      std::vector<voice::Inputs> in_alone(count), in_grouped(count);
      ASSERT_NO_FATAL_FAILURE(lanes::testing::chunks_against_alone<Group>(
          alone, grouped, in_alone, in_grouped, starts,
          [](const Light& a, const Light& b) { return Group::alike(a, b); },
          [&](std::size_t k, Light& v, voice::Inputs& in, int s) { events(kinds[k], v, in, s); },
          form + " count " + std::to_string(count)));
      // Handed back, the voices go on alone as the others do.
      for (std::size_t k = 0; k < count; ++k) {
        voice::Inputs in = in_alone[k];
        for (int s = 0; s < 50; ++s) {
          ASSERT_EQ(sample_bits(grouped[k].process(in)), sample_bits(alone[k].process(in)))
              << form << " count " << count << " voice " << table()[kinds[k]].name << " after " << s;
        }
      }
    }
  }
}

TEST(LightLanes, EightVoicesAtTheOtherPhaseGiveEachVoiceAloneBitForBit) {
  // Only voices at the first decimator's other phase team with each other:
  // eight of them fill two banks of four, stepped side by side.
  const std::vector<int> starts = {0, 1, 60, 200};
  std::vector<std::size_t> kinds;
  for (std::size_t k = 0; k < 8; ++k) kinds.push_back(k % 3 == 2 ? 19 : 18);
  for (const Form& f : forms()) {
    const InForm in_form(f);
    std::vector<Light> alone, grouped;
    made_twice(kinds, alone, grouped);
    ASSERT_TRUE(Group::alike(grouped[0], grouped[2]));
    std::vector<voice::Inputs> in_alone(kinds.size()), in_grouped(kinds.size());
    ASSERT_NO_FATAL_FAILURE(lanes::testing::chunks_against_alone<Group>(
        alone, grouped, in_alone, in_grouped, starts,
        [](const Light& a, const Light& b) { return Group::alike(a, b); },
        [&](std::size_t k, Light& v, voice::Inputs& in, int s) { events(kinds[k], v, in, s); }, name(f)));
  }
}

// A run of samples given to a group at once (as the engine gives a run of
// frames) gives each voice what it gives alone, bit for bit, runs of one
// sample to many, at every form.
TEST(LightLanes, ARunOfSamplesAtOnceGivesEachVoiceAloneBitForBit) {
  // The kinds' events change their voices only where a run begins.
  const std::vector<int> starts = {0, 16, 32, 37, 53, 54, 100, 116, 150, 166, 200, 216, 230, 262, 300};
  const std::vector<std::size_t> kinds = {0, 4, 5, 9, 10, 0, 4, 9, 1, 12};
  const std::size_t count = kinds.size();
  for (const Form& f : forms()) {
    const InForm in_form(f);
    std::vector<Light> alone, grouped;
    made_twice(kinds, alone, grouped);
    std::vector<voice::Inputs> in_alone(count), in_grouped(count);
    for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
      const int from = starts[c], to = starts[c + 1];
      const std::size_t samples = static_cast<std::size_t>(to - from);
      // Each sample's inputs kept, and what the voices give alone.
      std::vector<std::vector<voice::Inputs>> recorded(samples, std::vector<voice::Inputs>(count));
      std::vector<std::vector<double>> want(samples, std::vector<double>(count));
      for (int s = from; s < to; ++s) {
        for (std::size_t k = 0; k < count; ++k) {
          events(kinds[k], alone[k], in_alone[k], s);
          events(kinds[k], grouped[k], in_grouped[k], s);
          recorded[s - from][k] = in_grouped[k];
          want[s - from][k] = alone[k].process(in_alone[k]);
        }
      }
      const std::vector<std::vector<std::size_t>> teams = lanes::testing::teams_of(
          count, [&](std::size_t a, std::size_t b) { return Group::alike(grouped[a], grouped[b]); });
      for (const std::vector<std::size_t>& team : teams) {
        std::vector<Light*> voices;
        for (std::size_t k : team) voices.push_back(&grouped[k]);
        std::vector<Group::Frame> frames(samples);
        for (std::size_t i = 0; i < samples; ++i) {
          for (std::size_t j = 0; j < team.size(); ++j) frames[i][j] = &recorded[i][team[j]];
        }
        std::vector<std::array<double, lanes::MAX>> out(samples);
        Group g;
        g.begin(voices);
        g.process(frames, out);
        g.end();
        for (std::size_t i = 0; i < samples; ++i) {
          for (std::size_t j = 0; j < team.size(); ++j) {
            ASSERT_EQ(sample_bits(out[i][j]), sample_bits(want[i][team[j]]))
                << name(f) << " voice " << table()[kinds[team[j]]].name << " sample " << from + static_cast<int>(i);
          }
        }
      }
    }
  }
}

TEST(LightLanes, AGroupMadeAgainForOtherVoicesGivesWhatANewGroupGives) {
  // The engine keeps its groups from block to block: a team of other
  // voices, fewer or in other lanes, must not hear what the lanes held for
  // the voices before.
  const std::array<std::size_t, 8> kinds = {0, 1, 0, 1, 1, 0, 1, 0};
  std::vector<Light> reused, fresh;
  for (std::size_t kind : kinds) reused.push_back(table()[kind].make());
  ASSERT_TRUE(Group::alike(reused[0], reused[1]));
  fresh = reused;
  std::vector<voice::Inputs> in_reused(8), in_fresh(8);
  Group kept;
  int s = 0;
  struct Team {
    std::size_t count, first;
  };
  for (const Team& team : {Team{8, 0}, Team{5, 3}, Team{3, 1}, Team{8, 5}, Team{2, 6}, Team{6, 2}}) {
    std::vector<std::size_t> members;
    std::vector<Light*> team_reused, team_fresh;
    for (std::size_t j = 0; j < team.count; ++j) {
      const std::size_t k = (team.first + j) % 8;
      members.push_back(k);
      team_reused.push_back(&reused[k]);
      team_fresh.push_back(&fresh[k]);
    }
    for (int n = 0; n < 40; ++n, ++s) {  // 240 samples: the gates' whole span
      std::vector<const voice::Inputs*> inputs_reused, inputs_fresh;
      for (std::size_t k : members) {
        events(kinds[k], reused[k], in_reused[k], s);
        events(kinds[k], fresh[k], in_fresh[k], s);
        in_reused[k].key_cv += 0.3 * static_cast<double>(k);  // voices of one kind apart
        in_fresh[k].key_cv += 0.3 * static_cast<double>(k);
        inputs_reused.push_back(&in_reused[k]);
        inputs_fresh.push_back(&in_fresh[k]);
      }
      std::vector<double> out_reused(team.count), out_fresh(team.count);
      Group made;
      kept.begin(team_reused);
      kept.process(inputs_reused, out_reused);
      kept.end();
      made.begin(team_fresh);
      made.process(inputs_fresh, out_fresh);
      made.end();
      for (std::size_t j = 0; j < team.count; ++j) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out_reused[j]), std::bit_cast<std::uint64_t>(out_fresh[j]))
            << team.count << " voices from " << team.first << ", sample " << s << ", lane " << j;
      }
    }
  }
}

TEST(LightLanes, TheTableReachesWhatItMeans) {
  // The stress panel's filter saturates and the NaN control makes its own voice's
  // output NaN while the voices beside it in the lanes stay finite.
  std::vector<Light> vs;
  for (const Kind& kind : table()) vs.push_back(kind.make());
  std::vector<voice::Inputs> in(vs.size());
  std::vector<Light*> team;
  for (std::size_t k : {0u, 1u, 3u, 4u, 5u, 9u}) team.push_back(&vs[k]);  // all at 48 or 44.1 kHz
  std::vector<double> out(team.size());
  double loudest = 0.0;
  for (int s = 0; s < 260; ++s) {
    for (std::size_t k = 0; k < vs.size(); ++k) events(k, vs[k], in[k], s);
    std::vector<const voice::Inputs*> inputs;
    for (std::size_t k : {0u, 1u, 3u, 4u, 5u, 9u}) inputs.push_back(&in[k]);
    Group g;
    g.begin(team);
    g.process(inputs, out);
    g.end();
    loudest = std::max(loudest, std::abs(out[1]));
  }
  EXPECT_TRUE(std::isnan(out[4]));
  for (std::size_t k : {0u, 1u, 2u, 3u, 5u}) EXPECT_TRUE(std::isfinite(out[k])) << k;
  EXPECT_GT(loudest, 1.0);
  EXPECT_FALSE(Group::alike(vs[0], vs[2]));
  EXPECT_FALSE(Group::alike(vs[0], vs[6]));
  EXPECT_TRUE(Group::alike(vs[0], vs[1]));
  // The voices at the first decimator's other phase team only with each
  // other.
  EXPECT_TRUE(Group::alike(vs[18], vs[19]));
  EXPECT_TRUE(Group::alike(vs[20], vs[21]));
  EXPECT_FALSE(Group::alike(vs[0], vs[18]));
  EXPECT_FALSE(Group::alike(vs[2], vs[20]));
}

}  // namespace
}  // namespace zl58::light
