// The amplifiers of a group of voices stepped side by side, one in each
// lane of a vector: the outputs and states equal those of Vca::tick for
// each amplifier alone, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "zl58/lanes.h"
#include "zl58/vca.h"

namespace zl58::vca {

// One amplifier's step: what Vca::tick takes, and what it gives.
struct Member {
  Vca* vca = nullptr;
  const Bias* bias = nullptr;
  const double* w = nullptr;  // the offset voltage at the OTA's input
  const Step* step = nullptr;
  double x = 0.0;  // this step's input
  double y = 0.0;  // the voltage added into the output stage
  double out = 0.0;
};

// The amplifiers of a group held in lanes, one field a row of lanes, while
// they step (for instance over the samples of an engine's chunk); between
// begin and end their Vca records are stale.
class Lanes {
 public:
  // At most lanes::MAX members; `members` must outlive the use.
  void begin(std::span<Member> members);
  // Member k's bias, offset or step changed: its lane takes them again.
  void refresh(std::size_t k);
  // m.out = m.vca->tick(*m.bias, m.x, *m.w, m.y, *m.step) for every member.
  void tick();
  // The states go back to the amplifiers.
  void end();

  // One bank's rows; its layout belongs to the lane code.
  struct Bank;

 private:
  std::span<Member> members_;
  std::size_t banks_ = 0;
  std::size_t width_ = 0;  // members a bank: k lies in bank k / width_
  struct alignas(64) Room {
    unsigned char bytes[1600];
  };
  std::array<Room, lanes::MAX / 2> room_;
  std::array<Bank*, lanes::MAX / 2> bank_{};
};

}  // namespace zl58::vca
