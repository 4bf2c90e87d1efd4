// The amplifiers' control solves of a group of voices side by side, one
// solve in each lane of a vector: every cache equals what the voice's own
// ControlMemo::prime leaves, bit for bit.
#pragma once

#include <cstddef>
#include <span>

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
void prime(std::span<const Priming> members);

}  // namespace zl58::vca
