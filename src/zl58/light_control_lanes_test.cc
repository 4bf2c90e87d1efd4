/*
 * Checks that solving the oscillators' converters side by side leaves a voice with the same bits
 * as running its control step alone. A table of voice kinds drives both tests: each row builds a
 * voice and sets its inputs step by step, and a helper flattens the resulting state into bit
 * patterns. The first test advances two copies of each voice, one through its own control step and
 * one through the shared lanes, and compares them at each step. The second confirms that the table
 * really reaches the rare cases the first relies on.
 */
#include "zl58/light_control_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

using testing::INF;
using testing::NaN;

// Everything a control step's oscillator converters and the amplifier's
// control leave in a voice, as bits.
std::vector<std::uint64_t> converter_state(const Light& v) {
  std::vector<double> d;
  for (std::size_t i = 0; i < 2; ++i) {
    const Light::Pass& p = v.passes[i];
    // Each VCO gives 19 values and the voice 6 more, 44 in all, so a mismatch at index 0 to 18
    // lies in VCO 0, 19 to 37 in VCO 1 and 38 to 43 in the voice. A field that is not listed here
    // can differ unnoticed.
    for (double x : {p.source, p.level, p.summer.in1, p.summer.in2, p.summer.knob, p.summer.modulation,
                     p.summer.modulation_r, p.from, p.node, p.cv, v.node[i], v.last_cv[i], v.inc[i],
                     v.period[i], v.duties[i], v.ramp_range[i].bottom, v.ramp_range[i].span,
                     v.oscs[i].carry.ramp, v.oscs[i].carry.pulse}) {
      d.push_back(x);
    }
  }
  for (double x : {v.lfo_out, v.last_vca_cv, v.bias.gain, v.bias.offset, v.bias.r_in, v.bias.coupling}) {
    d.push_back(x);
  }
  std::vector<std::uint64_t> bits;
  // As integers, a NaN equals a NaN of the same bits and -0 differs from 0; comparing doubles
  // would get both the other way round.
  for (double x : d) bits.push_back(std::bit_cast<std::uint64_t>(x));
  return bits;
}

panel::Panel with_trims(panel::Panel p, double volts_oct, double init_freq) {
  p.parts.vco_volts_oct = volts_oct;
  p.parts.vco_init_freq = init_freq;
  return p;
}

// One voice of the table: its panel and rate, and its inputs at each step
// (which may also change the voice, as a new panel does).
struct ConverterKind {
  const char* name;
  std::function<Light()> make;
  // Runs before the control step. The inputs carry over from step to step, so what a row leaves
  // alone keeps its last value.
  std::function<void(Light&, voice::Inputs&, int)> at;
};

const std::vector<ConverterKind>& converter_kinds() {
  using lanes::testing::stress;
  using lanes::testing::typical;
  // The second test picks rows 0, 1, 2 and 4 by position, so a new row belongs at the end.
  static const std::vector<ConverterKind> table = {
      {"typical, pitch held: the passes are kept once the nodes settle",
       [] { return Light::make(typical(), 48000.0); }, [](Light&, voice::Inputs&, int) {}},
      {"stress, pitch swept over the table and past both ends", [] { return Light::make(stress(), 44100.0); },
       [](Light&, voice::Inputs& in, int s) { in.pitch_cv = -6.0 + 0.5 * s; }},
      {"typical, both trims", [] { return Light::make(with_trims(typical(), 0.3, -0.2), 48000.0); },
       [](Light&, voice::Inputs& in, int s) { in.key_cv = 0.01 * s; }},
      {"typical, one trim at -0 and one at 0.4",
       [] { return Light::make(with_trims(typical(), -0.0, 0.4), 96000.0); },
       [](Light&, voice::Inputs& in, int s) { in.cv_offset = {0.02 * s, -0.03 * s}; }},
      {"stress, a NaN pitch, then infinite, then back",
       [] { return Light::make(stress(), 48000.0); },
       [](Light&, voice::Inputs& in, int s) {
         // Steps 10 to 13 give NaN, 14 to 17 infinity and the others 0.1, so recovery is tested
         // from step 18 on.
         in.pitch_cv = s >= 10 && s < 14 ? NaN : s >= 14 && s < 18 ? INF : 0.1;
       }},
      {"typical, pulse widths moved by the envelopes, a new panel at step 20",
       [] { return Light::make(typical(), 48000.0); },
       [](Light& v, voice::Inputs& in, int s) {
         // The tests run no envelope step, so the row writes the envelopes' outputs itself.
         v.env_out = {std::sin(0.3 * s) * 5.0 + 5.0, std::cos(0.2 * s) * 4.0 + 4.0};
         if (s == 20) {
           panel::Panel p = v.panel;
           p.vco1.pulse_width = 0.8;
           p.vco2.frequency = 0.9;
           v.set_panel(p);
         }
         // The steps run 1.0, 1.5, 1.5, 1.0 and so on: the input moves twice, then holds once.
         in.key_cv = s % 3 == 0 ? 1.0 : 1.5;
       }},
      {"stress, held inputs and an amplifier held on", [] {
         panel::Panel p = stress();
         p.vca_on = true;
         return Light::make(p, 192000.0);
       },
       [](Light&, voice::Inputs& in, int s) { in.ext_cv = {s < 8 ? 2.0 : 2.5, -1.0, 0.0}; }},
  };
  return table;
}

TEST(ConverterLanes, EveryLaneLeavesItsVoiceAsItsOwnControlStepDoes) {
  // Voices of the table side by side, from a shifting first kind, at every
  // width the processor has and in both encodings of two lanes.
  std::vector<std::size_t> widths = {1};
  for (std::size_t w : lanes::widths()) widths.push_back(w);
  for (std::size_t forced : lanes::widths()) {
    const lanes::testing::Forced in_form(forced);
    for (std::size_t width : widths) {
      if (width > forced) continue;
      for (std::size_t count = 1; count <= lanes::MAX; ++count) {
        std::vector<std::size_t> of;
        // With 7 rows, a count of 3 takes rows 3, 4 and 5, so the mix of neighbours changes with
        // the count.
        for (std::size_t k = 0; k < count; ++k) of.push_back((k + count) % converter_kinds().size());
        std::vector<Light> alone, lanes_of;
        for (std::size_t kind : of) alone.push_back(converter_kinds()[kind].make());
        // Copied before the first step, so both sets start from identical voices.
        lanes_of = alone;
        std::vector<voice::Inputs> in_alone(count), in_lanes(count);
        ConverterLanes converters;
        for (int s = 0; s < 40; ++s) {
          for (std::size_t k = 0; k < count; ++k) {
            converter_kinds()[of[k]].at(alone[k], in_alone[k], s);
            converter_kinds()[of[k]].at(lanes_of[k], in_lanes[k], s);
            alone[k].control_finish_begin();
            alone[k].converters_but_filter(in_alone[k]);
            lanes_of[k].control_finish_begin();
            for (std::size_t i = 0; i < 2; ++i) converters.add(lanes_of[k], i, in_lanes[k]);
          }
          // Two VCOs a voice: 3 voices give 6 converters, which at width 4 fill one block and half
          // of the next.
          ASSERT_EQ(converters.count(), 2 * count);
          converters.solve(width);
          ASSERT_EQ(converters.count(), 0u);
          for (std::size_t k = 0; k < count; ++k) {
            // The lanes solve only the oscillators' converters, so the amplifier's control is
            // called separately on this side.
            lanes_of[k].amplifier_control(in_lanes[k]);
            ASSERT_EQ(converter_state(lanes_of[k]), converter_state(alone[k]))
                << "forced " << forced << " width " << width << " count " << count << " step " << s << ": "
                << converter_kinds()[of[k]].name;
          }
        }
      }
    }
  }
}

TEST(ConverterLanes, TheTableReachesWhatItMeans) {
  // The held pitch comes to keep its passes, the sweep reaches the
  // frequency's top, the NaN pitch a NaN converter input, and the trims
  // move the frequency.
  std::vector<Light> v;
  std::vector<voice::Inputs> in(converter_kinds().size());
  for (const ConverterKind& kind : converter_kinds()) v.push_back(kind.make());
  bool kept = false, top = false, nan = false;
  for (int s = 0; s < 40; ++s) {
    for (std::size_t k = 0; k < v.size(); ++k) {
      converter_kinds()[k].at(v[k], in[k], s);
      v[k].control_finish_begin();
      vco::Summer summer;
      if (k == 0) kept = kept || !v[k].vco_summer(0, in[k], summer);
      v[k].converters_but_filter(in[k]);
      // Compared exactly, so only the limit itself counts; the sweep's last pitch input is -6 +
      // 0.5 · 39 = 13.5.
      top = top || (k == 1 && v[k].inc[0] == 0.45);
      nan = nan || (k == 4 && std::isnan(v[k].last_cv[0]));
    }
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(top);
  EXPECT_TRUE(nan);
  // Both rows start from the same panel and rate, so before any step only the trims can make the
  // increments differ.
  EXPECT_NE(converter_kinds()[0].make().inc[0], converter_kinds()[2].make().inc[0]);
}

}  // namespace
}  // namespace zl58::light
