// The envelopes of a group of voices stepped side by side, one in each lane
// of a vector: every envelope's output and state equal those of its own
// Resting::step, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zl58/env.h"
#include "zl58/lanes.h"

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
void step(std::span<Member> members, std::size_t width = lanes::width());

// The envelopes of a group held in lanes, one field a row of lanes, while
// they step (for instance over the samples of an engine's chunk). The
// attacks, decays and releases whose gate stays as it is step in the
// lanes, a step known to give its state back is skipped there, and only a
// gate change, its delay or the attack's end steps alone. Between begin and
// end each Env record is stale but for its output after step (after
// step_held, that too), and the settings must not change.
class Lanes {
 public:
  // At most 2 * lanes::MAX members; `members` must outlive the use.
  void begin(std::span<Member> members, std::size_t width = lanes::width());
  // m.out = m.env->out = m.resting->step(*m.env, *m.settings, m.gate, m.dt)
  // for every member, with the gate and step length it holds now.
  void step();
  // Member k's gate for the steps of step_held from now on; every member's
  // is given before the first. (Written only where it changes: the bank's
  // step reads its lanes' gates as one row, which would wait for a store a
  // lane at every step.)
  void gate(std::size_t k, bool on) {
    const std::int64_t asked = on ? -1 : 0;
    if (*asked_of_[k] != asked) *asked_of_[k] = asked;
  }
  // step with the gates given and the step lengths of begin; out gives the
  // outputs (the Members' and Env records' may be stale): a group's
  // control step writes and reads the lanes' rows in place.
  void step_held();
  // Member k's output of the last step_held.
  double out(std::size_t k) const { return *out_of_[k]; }
  // The states go back to the envelopes, and what the lanes learnt of
  // their rest to the Resting records.
  void end();

  // One bank's rows; its layout belongs to the lane code.
  struct Bank;

 private:
  static constexpr std::size_t BANKS = lanes::MAX;  // 2 * MAX members, two a bank at the least
  std::span<Member> members_;
  std::size_t banks_ = 0;
  std::size_t width_ = 0;  // members a bank: k lies in bank k / width_
  struct alignas(64) Room {
    unsigned char bytes[3328];
  };
  std::array<Room, BANKS> room_;
  std::array<Bank*, BANKS> bank_{};
  // Member k's gate and output where step_held reads and writes them: in
  // its bank's rows, or (without lanes) in plain_gate_ and its Member.
  std::array<std::int64_t*, 2 * lanes::MAX> asked_of_{};
  std::array<const double*, 2 * lanes::MAX> out_of_{};
  std::array<std::int64_t, 2 * lanes::MAX> plain_gate_{};
  // The banks' steps, each lane's gate and step length in its rows.
  void advance();
};

}  // namespace zl58::env
