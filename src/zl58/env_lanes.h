// The envelopes of a group of voices stepped side by side, one in each lane
// of a vector: every envelope's output and state equal those of its own
// Resting::step, bit for bit.
#pragma once

#include <cstddef>
#include <span>

#include "zl58/env.h"

namespace zl58::env {

// One envelope's step: what Resting::step takes, and what it gives.
struct Member {
  Env* env = nullptr;
  const Settings* settings = nullptr;
  Resting* resting = nullptr;
  bool gate = false;
  double dt = 0.0;
  double out = 0.0;
};

// m.out = m.resting->step(*m.env, *m.settings, m.gate, m.dt) for every
// member. The steps of a decay or release whose gate stays as it is run in
// the lanes of a vector; an attack, a gate change or its delay step alone,
// and a step the Resting record skips is skipped. Nothing is kept between
// calls: any envelope may change in between.
void step(std::span<Member> members);

}  // namespace zl58::env
