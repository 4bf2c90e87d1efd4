// The LFOs of a group of voices stepped side by side, one in each lane of a
// vector: every LFO's output and state equal those of its own Lfo::step,
// bit for bit.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zl58/lanes.h"
#include "zl58/lfo.h"

namespace zl58::lfo {

// One LFO's step: what Lfo::step takes besides the trigger.
struct Member {
  Lfo* lfo = nullptr;
  const Settings* settings = nullptr;
  double dt = 0.0;
};

// The LFOs of a group held in lanes, one field a row, while they step (for
// instance over the samples of an engine's chunk). A step that runs the
// triangle within its segment runs in the lanes; a trigger, a pull or a
// turn steps alone, on the Lfo record, which the lane then takes back.
// Between begin and end the Lfo records are stale, and the settings and
// step lengths must not change.
class Lanes {
 public:
  // At most lanes::MAX members; `members` must outlive the use.
  void begin(std::span<const Member> members, std::size_t width = lanes::width());
  // Member k's trigger input (V) for the next step. (Written only where
  // its bits change: the step reads the lanes' triggers as one row, which
  // would wait for a store a lane at every step.)
  void trigger(std::size_t k, double volts) {
    double& at = rows_.trigger[k];
    if (std::bit_cast<std::uint64_t>(at) != std::bit_cast<std::uint64_t>(volts)) at = volts;
  }
  // out(k) = m.lfo->step(*m.settings, trigger, m.dt) for every member,
  // with the trigger given. (Inline: mostly every lane steps in the lanes.)
  void step() {
    const unsigned alone = width_ >= 2 ? run_(rows_, vectors_) & all_ : all_;
    if (alone != 0) step_alone(alone);
  }
  // Member k's output of the last step.
  double out(std::size_t k) const { return rows_.out[k]; }
  // The states go back to the LFOs.
  void end();

  // One field a row of lanes; lanes beyond the members repeat member 0
  // (finite values, never given back).
  struct Rows {
    using Values = std::array<double, lanes::MAX>;
    using Flags = std::array<std::int64_t, lanes::MAX>;  // all bits set where a lane's flag holds
    alignas(64) Values v;
    alignas(64) Values pull_left;
    alignas(64) Flags rising;
    alignas(64) Flags triggered;
    alignas(64) Values rate_up;
    alignas(64) Values rate_down;
    alignas(64) Values upper;
    alignas(64) Values lower;
    alignas(64) Values dt;
    alignas(64) Values trigger;
    alignas(64) Values out;
    // The SHAPER row each lane's output last read (NaN: none, or the last
    // row, where the clamp cuts in), its value and its rise to the next:
    // mostly the voltage stays in it for many steps.
    alignas(64) Values shaper_row;
    alignas(64) Values shaper_lo;
    alignas(64) Values shaper_rise;
  };

 private:
  std::span<const Member> members_;
  std::size_t width_ = 0;    // of the vectors the lanes run in; below 2 none
  std::size_t vectors_ = 0;  // of that width, over the members
  // The lanes' step at that width: gives the lanes that step alone, lane n
  // in bit n.
  unsigned (*run_)(Rows&, std::size_t) = nullptr;
  unsigned all_ = 0;  // every member's bit
  alignas(64) Rows rows_{};
  // Lfo::step for the members of `alone`, member k in bit k, on their
  // records (in lanes, taken from their lanes and back).
  void step_alone(unsigned alone);
  // Lane n's state into member n's record, and back.
  void give(std::size_t n) const;
  void take(std::size_t n);
};

}  // namespace zl58::lfo
