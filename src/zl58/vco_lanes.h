// The oscillators of a group of voices stepped side by side: the plain ramp
// steps (no sync request, no hold, nothing pending, no threshold crossing,
// no pulse edge; the Taylor step or the Runge-Kutta motion) of different
// oscillators run one in each lane of a vector;
// any other step leaves the lanes for Osc::tick_at. The outputs and states
// equal those of Osc::tick_at for each oscillator alone, bit for bit.
#pragma once

#include <cstdint>
#include <span>

#include "zl58/vco.h"

namespace zl58::vco {

// One oscillator's step: what Osc::tick_at takes, and what it gives.
struct Tick {
  Osc* osc = nullptr;
  const Drive* drive = nullptr;
  std::span<const double> syncs;
  std::uint64_t step = 0;
  double dt = 0.0;
  double pw_level = 0.0;
  double amplitude = 0.0;
  double sync_hold = 0.0;
  Outputs out;
};

// out = osc->tick_at(*drive, syncs, step, dt, pw_level, amplitude,
// sync_hold) for every tick, in the lanes of lanes::width() where the step
// is plain. No oscillator appears twice.
void tick_lanes(std::span<Tick> ticks);

}  // namespace zl58::vco
