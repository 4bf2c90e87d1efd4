/*
 * Checks that what a voice state carries over from one chunk to the next does not change its
 * sound. An engine playing three notes supplies states that have already rendered; from then on
 * the test sets expression, gate and restart on them itself and renders them with play_group. At
 * each step a second group, copied just beforehand and given empty records, renders the same
 * chunk, and both outputs must match bit for bit. The whole sequence repeats for each lane width,
 * at LO and at HI.
 */
#include "zl58_plugin/engine/playing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58_plugin/engine/engine.h"
#include "zl58_plugin/engine/engine_testing.h"

namespace zl58_plugin::engine {
namespace {

using testing::Prepared;
using testing::RATE;

// Compares bits, not values: 0.0 and -0.0 differ here, while two NaNs with the same bits count as
// equal, the reverse of what == gives.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The records a state keeps from chunk to chunk hold only what its last
// chunks wrote where it still holds: each chunk of a run whose settings
// change (glides moving and landed, drift on and off, DOUBLE on and off,
// a silent input and a heard one, the gate off and on, a restart, short
// chunks) renders as a copy of the state whose records are new.
TEST(Playing, RecordsKeptFromChunkToChunkRenderAsNewOnes) {
  struct Step {
    double entropy;
    bool doubled;
    double pressure;
    float bend;
    bool glides;  // else the expression lands on its targets at once
    bool heard;
    bool gate;
    bool restart;
    std::size_t frames;
  };
  // The order matters, since each step starts from what the one before left: step 3 sends pressure
  // from 0.0 towards 0.6, step 4 adds a bend towards 0.4, and step 5 puts both on their targets at
  // once.
  const std::vector<Step> steps = {
      {0.3, false, 0.0, 0.0f, false, false, true, false, 128}, {0.3, false, 0.0, 0.0f, false, true, true, false, 128},
      {0.3, false, 0.0, 0.0f, false, false, true, false, 100}, {0.3, false, 0.6, 0.0f, true, false, true, false, 128},
      {0.3, false, 0.6, 0.4f, true, true, true, false, 100},   {0.3, false, 0.6, 0.4f, false, true, true, false, 128},
      {0.0, false, 0.6, 0.4f, false, true, true, false, 128},  {0.0, false, 0.6, 0.4f, false, false, true, false, 37},
      {0.0, false, 0.2, 0.4f, false, false, true, false, 128}, {0.0, true, 0.2, 0.4f, false, false, true, false, 128},
      {0.3, true, 0.2, 0.4f, false, true, false, false, 128},  {0.3, false, 0.0, -0.2f, false, false, true, true, 128},
      {0.3, false, 0.0, -0.2f, false, true, true, false, 16},  {0.0, false, 0.0, -0.2f, true, false, false, false, 128},
      {0.3, false, 0.5, -0.2f, false, false, true, true, 128}, {0.3, false, 0.5, -0.2f, false, false, true, false, 128},
  };
  for (const std::size_t width : zl58::lanes::widths()) {
    const zl58::lanes::testing::Forced forced(width);
    for (const QualityMode quality : {QualityMode::LO, QualityMode::HI}) {
      Controls controls = testing::poly(3);
      controls.quality = quality;
      controls.entropy = 0.3;
      controls.spread = 0.8;
      controls.panel.mixer = {-0.6, 0.5, -0.3};  // the external input heard too
      Prepared engine(controls);
      for (std::uint8_t note : {48, 55, 60}) engine.on(note);
      testing::render(engine, 4 * CHUNK);
      std::vector<Playing*> states;
      for (std::size_t i = 0; i < 3; ++i) states.push_back(&engine.slot(i).playing->value);

      std::vector<double> input(CHUNK);
      double loudest = 0.0;
      for (std::size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        controls.entropy = step.entropy;
        controls.doubled = step.doubled;
        controls.double_ = 0.1;
        const Mix mix = mix_of(controls, step.bend);
        for (std::size_t f = 0; f < CHUNK; ++f) input[f] = step.heard ? 0.2 * std::sin(0.05 * static_cast<double>(f + s)) : 0.0;
        for (Playing* p : states) {
          p->run.expression.pressure_target = step.pressure;
          p->run.expression.bend_target = step.bend;
          if (!step.glides) {
            p->run.expression.pressure = step.pressure;
            p->run.expression.bend = step.bend;
          }
          p->gate = step.gate;
          p->restart = step.restart;
        }
        // Copied after the settings are applied and before either group renders, so that the
        // records are the only difference. The originals keep theirs through all the steps. Each
        // copy has its own allocation, so the pointers in `copies` stay valid while `fresh` grows.
        std::vector<std::unique_ptr<Playing>> fresh;
        std::vector<Playing*> copies;
        for (const Playing* p : states) {
          fresh.push_back(std::make_unique<Playing>(*p));
          fresh.back()->records = Records{};
          copies.push_back(fresh.back().get());
        }
        const std::span<const double> in(input.data(), step.frames);
        Playing::play_group(states, step.frames, in, RATE, mix);
        Playing::play_group(copies, step.frames, in, RATE, mix);
        for (std::size_t k = 0; k < states.size(); ++k) {
          for (std::size_t f = 0; f < step.frames; ++f) {
            // Stops the test at the first differing frame, as later ones would mostly repeat the
            // same failure.
            ASSERT_TRUE(same(states[k]->left[f], copies[k]->left[f]) && same(states[k]->right[f], copies[k]->right[f]))
                << "width " << width << " quality " << static_cast<int>(quality) << " step " << s << " state " << k
                << " frame " << f;
          }
          EXPECT_TRUE(same(states[k]->peak, copies[k]->peak)) << s;
          loudest = std::max(loudest, states[k]->peak);
        }
      }
      // Two silent renderings would match as well, so the peak over all steps must show that
      // something was heard.
      EXPECT_GT(loudest, 1e-4) << "the voices sound";
    }
  }
}

}  // namespace
}  // namespace zl58_plugin::engine
