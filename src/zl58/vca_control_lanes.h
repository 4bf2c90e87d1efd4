// The amplifiers' control solves of a group of voices side by side, one
// solve in each lane of a vector: every cache equals what the voice's own
// ControlMemo::prime leaves, bit for bit.
#pragma once

#include <cstddef>
#include <span>

#include "zl58/lanes.h"
#include "zl58/vca.h"

namespace zl58::vca {

// One cache's ControlMemo::prime: what it takes.
struct Priming {
  ControlMemo* memo = nullptr;
  double a = 0.0;
  double b = 0.0;
  double r = 0.0;
};

// m.memo->prime(m.a, m.b, m.r) for every member, no cache twice: the
// control_v solves that the caches miss run together, one a lane, their
// vectors' steps interleaved.
void prime(std::span<const Priming> members, std::size_t width = lanes::width());

// prime for a group's caches from one control step to the next. Each solve's
// step first tries the grid row that its place's step read at the call
// before: while the envelopes move little that is mostly the row it needs,
// and fewer steps read the table. The rows are hints, checked at every
// use: every cache still equals what its own prime leaves, whoever held
// the place before.
class Primer {
 public:
  Primer();
  void prime(std::span<const Priming> members, std::size_t width = lanes::width());

  // Per step and solve: the row read (NaN for none), its CTL value and its
  // span to the next.
  static constexpr std::size_t SOLVES = 2 * lanes::MAX;
  struct Hints {
    alignas(64) double row[CONTROL_STEPS][SOLVES];
    alignas(64) double lo[CONTROL_STEPS][SOLVES];
    alignas(64) double span[CONTROL_STEPS][SOLVES];
  };

 private:
  Hints hints_{};
};

}  // namespace zl58::vca
