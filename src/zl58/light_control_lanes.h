// The oscillators' converters of a LO group's due control steps side by
// side, one VCO of one voice a lane: the summer's pass, the trims, the
// converter's frequency, ramp and duty. Each lane computes what
// Light::converters_but_filter computes for its VCO, with the same
// operations in the same order (the exponential the C library's, lane by
// lane), so every voice ends as its own control step leaves it, bit for bit.
#pragma once

#include <array>
#include <cstddef>

#include "zl58/lanes.h"
#include "zl58/light.h"
#include "zl58/voice.h"

namespace zl58::light {

class ConverterLanes {
 public:
  static constexpr std::size_t SOLVES = 2 * lanes::MAX;

  // VCO `i` of `voice` for a control step with `inputs`, the voice's LFO
  // output already taken (Light::control_finish_begin): its pulse-width
  // level and summer are set now, the rest by solve.
  void add(Light& voice, std::size_t i, const voice::Inputs& inputs);
  std::size_t count() const { return count_; }
  // Every converter added, in lanes of `width` (2, 4 or 8; 1 runs them one
  // by one), each taken into its voice; the next added is the first.
  void solve(std::size_t width);

  // The converters one field a row, with room for the widest block beyond
  // the last (lanes that repeat the first, never given back).
  static constexpr std::size_t ROOM = SOLVES + lanes::MAX;
  enum Row : std::size_t {
    // The summer's inputs, the node before the pass and the trims; whether
    // the pass runs (a lane flag), the pass's output kept from before, the
    // converter's input of the last step, the pulse-width level, the ramp
    // kept from before and the host rate: the lanes' inputs ...
    IN1, IN2, KNOB, MODULATION, MODULATION_R, NODE, VOLTS_OCT, INIT_FREQ,
    PASS, CV, LAST, LEVEL, BOTTOM, SPAN, RATE,
    INPUTS,
    // ... and what they give: the node after the pass, whether the
    // converter's input moved (a lane flag), the new increment and period,
    // and the duty on the ramp as it then is (CV, BOTTOM and SPAN given
    // back in their rows).
    NODE_AFTER = INPUTS, CHANGED, INC, PERIOD, DUTY,
    ROWS
  };
  struct Rows {
    alignas(64) double row[ROWS][ROOM];
    std::array<Light*, ROOM> voices;
    std::array<std::size_t, ROOM> vcos;
  };

 private:
  Rows rows_;
  std::size_t count_ = 0;
};

}  // namespace zl58::light
