#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_choice_testing.h"
#include "zl58/lanes_testing.h"
#include "zl58/voice.h"

namespace zl58::voice {
namespace {

using lanes::testing::stress;
using lanes::testing::typical;

// One voice of the table: how it is built and what happens to it sample by
// sample (inputs and changes between samples).
struct Kind {
  const char* name;
  std::function<Voice()> make;
  std::function<void(Voice&, Inputs&, int)> at;  // before sample s
};

Numerics at_limit() {
  Numerics n = numerics(Quality::HI);
  n.newton_iterations = 1;
  n.newton_step = 1e-12;
  return n;
}

// The library's functions everywhere (tanh, exp): beside voices that use
// the rational and cached forms in the same lanes.
Numerics exact() {
  Numerics n = numerics(Quality::HI);
  n.exact = true;
  return n;
}

// A measured amplifier control resistor: off nominal, the amplifier's
// control input is solved (in lanes, beside other voices').
panel::Panel calibrated(panel::Panel p, double r178) {
  p.parts.r178 = r178;
  return p;
}

// Controls at every oversampled step, the panel's networks at every control
// step: a group with such a voice steps the envelopes on the voices' own
// records.
Numerics every_step() {
  Numerics n = numerics(Quality::HI);
  n.control_every_step = true;
  n.derive_every_step = true;
  return n;
}

// High pitches on both oscillators, VCO 1's drifting with the LFO: their
// threshold crossings and pulse edges come every few steps, and each one
// leaves its bank's run of steps to step alone; with SYNC or without.
panel::Panel high(bool sync) {
  panel::Panel p = typical();
  p.sync = sync;
  p.vco1.frequency = 0.85;
  p.vco2.frequency = 0.97;
  p.vco1.modulation = 0.3;
  p.vco1.source = panel::Source::Lfo;
  return p;
}

// Built once: settling a voice's circuit takes longer than the test's steps.
const std::vector<Voice>& prototypes() {
  static const std::vector<Voice> made = {
      Voice::with_numerics(typical(), numerics(Quality::HI), 48000.0),
      Voice::with_numerics(calibrated(stress(), 53600.0), numerics(Quality::HI), 48000.0),
      Voice::with_numerics(calibrated(typical(), 41200.0), numerics(Quality::HI), 44100.0),
      Voice::with_numerics(stress(), numerics(Quality::HI), 96000.0),
      Voice::with_numerics(typical(), numerics(Quality::ULTRA), 48000.0),
      Voice::with_numerics(calibrated(stress(), 61900.0), numerics(Quality::ULTRA), 44100.0),
      Voice::with_numerics(typical(), at_limit(), 48000.0),
      Voice::with_numerics(stress(), numerics(Quality::HI), 48000.0),
      Voice::with_numerics(calibrated(typical(), 53600.0), exact(), 48000.0),
      // Beside voice 2 until its panel turns to SYNC: oscillators without
      // SYNC run a sample's steps ahead, with reset requests.
      Voice::with_numerics(typical(), numerics(Quality::HI), 44100.0),
      Voice::with_numerics(calibrated(typical(), 53600.0), every_step(), 48000.0),
      Voice::with_numerics(high(false), numerics(Quality::HI), 48000.0),
      Voice::with_numerics(high(true), numerics(Quality::HI), 48000.0),
      // Its pitch turns NaN mid-chunk: its oscillators' lanes hold NaN beside
      // the others' finite steps.
      Voice::with_numerics(typical(), numerics(Quality::HI), 48000.0),
  };
  return made;
}

// What happens to voice `k` of the table before sample s.
void events(std::size_t k, Voice& v, Inputs& in, int s) {
  in.gate = s >= 5 && s < 230;
  in.key_cv = 0.25 * static_cast<double>(k % 4);
  in.noise = std::sin(0.37 * s + static_cast<double>(k)) * 8.0;
  in.external = std::cos(0.011 * s) * 2.0;
  in.amp_in = std::sin(0.023 * s + static_cast<double>(k)) * 0.5;
  switch (k) {
    case 0:  // restored from its rest state mid-note, the gate held
      if (s == 170) v.restore_rest(prototypes()[0].rest_state());
      break;
    case 1:  // a new drive; then the amplifier held on through another
             // resistor, then at a level of its own (its cache unprimed:
             // solved alone)
      if (s == 90) v.set_drive(2.5);
      if (s == 120) {
        panel::Panel p = calibrated(stress(), 53600.0);
        p.vca_on = true;
        v.set_panel(p);
      }
      if (s >= 200) in.vca_level = 2.0 + std::sin(0.1 * s);
      break;
    case 2:  // the panel (its envelopes' pots too) changes mid-note, then the quality
      if (s == 100) {
        panel::Panel p = stress();
        p.vcf.bandpass = true;
        p.env1 = {.attack = 0.0, .decay = 0.2, .sustain = 0.9};
        p.env2.sustain = 0.6;
        v.set_panel(p);
      }
      if (s == 150) v.set_quality(Quality::ULTRA);
      break;
    case 3:  // its own gate: retriggered in the decay, released, and again;
             // the external input mixed in rather than the noise
      in.gate = (s >= 5 && s < 120) || (s >= 122 && s < 200) || s >= 203;
      if (s == 1) {
        panel::Panel p = stress();
        p.mixer.ext = -0.6;
        v.set_panel(p);
      }
      break;
    case 5:  // at rest while the others play, then a short note of its own
      in.gate = s >= 150 && s < 200;
      break;
    case 4:  // a reset voltage on both oscillators for a while
      in.reset = {s % 40 < 3 ? 5.0 : 0.0, s % 55 < 2 ? 5.0 : 0.0};
      break;
    case 9:  // reset voltages, on VCO 1 for a while, on VCO 2 throughout, at
             // a pitch where they reset ramps well under way, and wandering
             // (both drives change within a group's chunk)
      in.key_cv = 3.0;
      in.pitch_cv = 0.05 * std::sin(0.07 * s);
      in.reset = {s >= 20 && s < 60 && s % 30 < 2 ? 5.0 : 0.0, s % 45 < 4 ? 5.0 : 0.0};
      break;
    case 6:  // trigger pulses on its LFO (pulls, stepped alone beside the
             // lanes' plain steps)
      in.lfo_trigger = s % 70 < 3 ? 5.0 : 0.0;
      break;
    case 10:  // a reset voltage on VCO 2 now and then, stepped with the
              // controls at every step
      in.reset = {0.0, s % 50 < 2 ? 5.0 : 0.0};
      break;
    case 13:  // a NaN pitch from within a chunk on
      if (s >= 140) in.pitch_cv = std::nan("");
      break;
    case 11:  // the chord's top note, its edges the most frequent
    case 12:
      in.key_cv = 2.0;
      break;
    case 7:  // to ULTRA and back (crossfades), then a NaN control
      if (s == 60) v.set_quality(Quality::ULTRA);
      if (s == 120) v.set_quality(Quality::HI);
      if (s >= 200) in.vcf_cv = std::nan("");
      in.pitch_cv = 0.1 * std::sin(0.05 * s);
      break;
    default: break;
  }
}

TEST(VoiceLanes, GroupsOfEverySizeGiveEachVoiceAloneBitForBit) {
  const std::vector<Voice>& table = prototypes();
  constexpr int SAMPLES = 280;
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    for (std::size_t count = 1; count <= table.size(); ++count) {
      // The group takes `count` voices of the table from a shifting start.
      std::vector<std::size_t> kinds;
      for (std::size_t k = 0; k < count; ++k) kinds.push_back((k + count) % table.size());
      std::vector<Voice> alone, grouped;
      for (std::size_t k : kinds) {
        alone.push_back(table[k]);
        grouped.push_back(table[k]);
      }
      std::vector<Inputs> in_alone(count), in_grouped(count);
      std::vector<Voice*> voices;
      std::vector<const Inputs*> inputs;
      for (std::size_t k = 0; k < count; ++k) {
        voices.push_back(&grouped[k]);
        inputs.push_back(&in_grouped[k]);
      }
      std::vector<double> out(count);
      for (int s = 0; s < SAMPLES; ++s) {
        for (std::size_t k = 0; k < count; ++k) {
          events(kinds[k], alone[k], in_alone[k], s);
          events(kinds[k], grouped[k], in_grouped[k], s);
        }
        Voice::process_lanes(voices, inputs, out);
        for (std::size_t k = 0; k < count; ++k) {
          const double want = alone[k].process(in_alone[k]);
          ASSERT_EQ(lanes::testing::sample_bits(out[k]), lanes::testing::sample_bits(want))
              << "width " << width << " count " << count << " voice " << kinds[k] << " sample " << s;
        }
        // What a rest capture keeps of the sample's last step, while voices
        // 2 and 9 still run their oscillators ahead side by side.
        for (std::size_t k = 0; s == 99 && k < count; ++k) {
          const RestState got_rest = grouped[k].rest_state(), want_rest = alone[k].rest_state();
          EXPECT_EQ(lanes::testing::sample_bits(got_rest.vcf_out), lanes::testing::sample_bits(want_rest.vcf_out))
              << "width " << width << " count " << count << " voice " << kinds[k];
          const Delayed got = got_rest.delayed, want = want_rest.delayed;
          for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(lanes::testing::sample_bits(got.osc[i].saw), lanes::testing::sample_bits(want.osc[i].saw))
                << "width " << width << " count " << count << " voice " << kinds[k];
            EXPECT_EQ(lanes::testing::sample_bits(got.osc[i].pulse), lanes::testing::sample_bits(want.osc[i].pulse))
                << "width " << width << " count " << count << " voice " << kinds[k];
          }
          for (const auto input : {&Delayed::external, &Delayed::noise, &Delayed::amp_in}) {
            EXPECT_EQ(lanes::testing::sample_bits(got.*input), lanes::testing::sample_bits(want.*input))
                << "width " << width << " count " << count << " voice " << kinds[k];
          }
        }
      }
      for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(grouped[k].filter_counts(), alone[k].filter_counts()) << width << " " << count << " " << k;
      }
    }
  }
}

TEST(VoiceLanes, GroupsKeptOverChunksGiveEachVoiceAloneBitForBit) {
  // The voices change only between chunks (every sample of events() that
  // touches a voice starts one); within a chunk the groups keep their
  // filters in lanes from sample to sample.
  const std::vector<Voice>& table = prototypes();
  const std::vector<int> starts = {0, 1, 37, 60, 90, 100, 120, 150, 170, 200, 201, 264, 280};
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    // The table's first voices; and a few alike voices without SYNC, whose
    // VCO 1 and VCO 2 share lanes, stepped one step at a time (controls at
    // every step, or above the steps run ahead) with reset requests; and
    // voices whose quality changes between chunks, side by side and beside
    // one already there (their filters' coefficients, rebuilt at the first
    // control step, change their exactness).
    // Five to eight of those, or with wandering drives: the first four
    // voices' oscillators in one set of lanes, the others' in another.
    std::vector<std::vector<std::size_t>> sets = {{10, 0},
                                                  {4, 4},
                                                  {7, 7},
                                                  {4, 7},
                                                  {4, 4, 4, 4, 4},
                                                  {4, 7, 4, 7, 4, 7},
                                                  {9, 9, 9, 9, 9},
                                                  {9, 9, 9, 9, 9, 9, 9},
                                                  {7, 4, 7, 4, 7, 4, 7, 4},
                                                  // Frequent edges in the fifth voice's set of lanes,
                                                  // in the first four's too, or in both; and with SYNC.
                                                  {0, 0, 0, 0, 11},
                                                  {11, 11, 11, 11, 0, 0},
                                                  {0, 11, 0, 11, 0, 11, 0},
                                                  {11, 11, 11, 11, 11, 11, 11, 11},
                                                  {12, 12, 12, 12, 12},
                                                  {0, 0, 0, 0, 0, 0, 12},
                                                  // The first four's edges alone, or both sets' at the
                                                  // same steps (alike voices on one note); a NaN pitch
                                                  // in either set.
                                                  {11, 0, 0, 0, 0},
                                                  {11, 0, 0, 0, 11},
                                                  {0, 0, 0, 0, 13},
                                                  {13, 0, 11, 0, 0, 11}};
    for (std::size_t count : {2u, 5u, 8u, 9u, 10u, 11u}) {
      sets.emplace_back(count);
      for (std::size_t k = 0; k < count; ++k) sets.back()[k] = k;
    }
    for (const std::vector<std::size_t>& kinds : sets) {
      const std::size_t count = kinds.size();
      std::vector<Voice> alone, grouped;
      for (std::size_t k : kinds) {
        alone.push_back(table[k]);
        grouped.push_back(table[k]);
      }
      std::vector<Inputs> in_alone(count), in_grouped(count);
      ASSERT_NO_FATAL_FAILURE(lanes::testing::chunks_against_alone<Group>(
          alone, grouped, in_alone, in_grouped, starts, [](const Voice& a, const Voice& b) { return Voice::alike(a, b); },
          [&](std::size_t k, Voice& v, Inputs& in, int s) { events(kinds[k], v, in, s); },
          "width " + std::to_string(width) + " count " + std::to_string(count)));
      for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(grouped[k].filter_counts(), alone[k].filter_counts()) << width << " " << count << " " << k;
        EXPECT_EQ(lanes::testing::sample_bits(grouped[k].rest_state().vcf_inputs.p1[0]), lanes::testing::sample_bits(alone[k].rest_state().vcf_inputs.p1[0]));
      }
    }
  }
}

TEST(VoiceLanes, AFilterControlTurningNaNMidChunkLeavesTheOthersAsAlone) {
  // Voice 0's filter control turns NaN within a chunk: from then on it is
  // solved apart from the filters' control lanes, which the voices after it
  // take in its stead; the next chunk's group, the same one kept, holds
  // those voices alone, each at another place in the group than before.
  for (std::size_t width : lanes::widths()) {
    const lanes::testing::Forced forced(width);
    std::vector<Voice> alone(3, prototypes()[0]), grouped(3, prototypes()[0]);
    std::vector<Inputs> in(3);
    for (std::size_t k = 0; k < 3; ++k) {
      in[k].gate = true;
      in[k].key_cv = 0.3 * static_cast<double>(k);
    }
    Group group;
    const auto chunk = [&](std::vector<std::size_t> team, int from, int to) {
      std::vector<Voice*> voices;
      std::vector<const Inputs*> inputs;
      for (std::size_t k : team) {
        voices.push_back(&grouped[k]);
        inputs.push_back(&in[k]);
      }
      std::vector<double> out(team.size());
      group.begin(voices);
      for (int s = from; s < to; ++s) {
        in[0].vcf_cv = s >= 10 ? std::nan("") : 0.0;
        group.process(inputs, out);
        for (std::size_t i = 0; i < team.size(); ++i) {
          const double want = alone[team[i]].process(in[team[i]]);
          ASSERT_EQ(lanes::testing::sample_bits(out[i]), lanes::testing::sample_bits(want))
              << "width " << width << " voice " << team[i] << " sample " << s;
        }
      }
      group.end();
    };
    chunk({0, 1, 2}, 0, 30);
    chunk({1, 2}, 30, 50);
  }
}

TEST(VoiceLanes, TheTableReachesWhatItMeans) {
  // The Newton-limit voice ends many steps at the limit; the NaN control
  // makes its voice's output NaN while the voices beside it stay finite.
  std::vector<Voice> vs(prototypes().begin(), prototypes().end());
  std::vector<Inputs> in(vs.size());
  std::vector<Voice*> voices;
  std::vector<const Inputs*> inputs;
  for (std::size_t k = 0; k < vs.size(); ++k) {
    voices.push_back(&vs[k]);
    inputs.push_back(&in[k]);
  }
  std::vector<double> out(vs.size());
  std::array<RestState, 2> resting, playing;  // voices 5 and 0 after samples 98 and 99
  for (int s = 0; s < 260; ++s) {
    for (std::size_t k = 0; k < vs.size(); ++k) events(k, vs[k], in[k], s);
    Voice::process_lanes(voices, inputs, out);
    if (s == 98 || s == 99) {
      resting[s - 98] = vs[5].rest_state();
      playing[s - 98] = vs[0].rest_state();
    }
  }
  // Voice 5's envelopes rest while the others' move.
  EXPECT_TRUE(resting[0].env1 == resting[1].env1 && resting[0].env2 == resting[1].env2);
  EXPECT_FALSE(playing[0].env1 == playing[1].env1);
  const vcf::NewtonCounts& before = prototypes()[6].filter_counts();
  EXPECT_GT(vs[6].filter_counts().at_limit - before.at_limit, 1000u);
  EXPECT_TRUE(std::isnan(out[7]));
  EXPECT_TRUE(std::isnan(out[13]));
  for (std::size_t k = 0; k < 7; ++k) EXPECT_TRUE(std::isfinite(out[k])) << k;
}

}  // namespace
}  // namespace zl58::voice
