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

// One amplifier's step: what Vca::tick takes besides its inputs (Lanes::set).
struct Member {
  Vca* vca = nullptr;
  Bias* bias = nullptr;
  const double* w = nullptr;  // the offset voltage at the OTA's input
  const Step* step = nullptr;
};

// The amplifiers of a group held in lanes, one field a row of lanes, while
// they step (for instance over the samples of an engine's chunk); between
// begin and end their Vca records are stale.
class Lanes {
 public:
  // At most lanes::MAX members; `members` must outlive the use.
  void begin(std::span<Member> members, std::size_t width = lanes::width());
  // Member k's bias changed: its lane takes it again (its offset and step
  // hold from begin to end).
  void refresh(std::size_t k);
  // Member k's control voltage is now `v`: before the next tick its bias
  // becomes bias_at(v, dt) with `exact` (dt the step its Step was made
  // of), in *bias and in its lane alike. The controls given between two
  // ticks are solved side by side.
  void control(std::size_t k, double v, bool exact) {
    control_[k] = v;
    exact_[k] = exact;
    due_ |= 1u << k;
  }
  // Member k's input `x` and the voltage `y` added into its output stage
  // for the next tick: written where the lanes read them.
  void set(std::size_t k, double x, double y) {
    x_[k] = x;
    y_[k] = y;
  }
  // out(k) = m.vca->tick(*m.bias, x, *m.w, y, *m.step) for every member k
  // with the x and y set.
  void tick();
  // Every member k's input x is *x[k] at each tick_from from now on (the
  // places must hold until end).
  void read_from(std::span<const double* const> x);
  // tick with member k's x where read_from points and its y at
  // y[k * stride]: a bank whose members' x lie side by side reads its x
  // in place, not copied (a full one its y too).
  void tick_from(const double* y, std::size_t stride);
  // Member k's output of the last tick.
  double out(std::size_t k) const { return out_[k]; }
  // Every lane's output, member k's in element k.
  const std::array<double, lanes::MAX>& outs() const { return out_; }
  // The states go back to the amplifiers (the controls given take their
  // biases first).
  void end();

  // One bank's rows; its layout belongs to the lane code.
  struct Bank;

 private:
  // One value a member, by its index: the banks read and write their
  // members' slices in place (their idle lanes past the members read
  // zeros, and write outputs nobody reads).
  alignas(64) std::array<double, lanes::MAX> x_{};
  alignas(64) std::array<double, lanes::MAX> y_{};
  alignas(64) std::array<double, lanes::MAX> out_{};
  // The controls given since the last tick, their step's input factors
  // (dt / 3e-7, as bias_at's coupling takes it) and which members gave one.
  alignas(64) std::array<double, lanes::MAX> control_{};
  alignas(64) std::array<double, lanes::MAX> input_{};
  std::array<bool, lanes::MAX> exact_{};
  unsigned due_ = 0;
  std::size_t width_ = 0;          // the lanes' width at begin
  std::size_t laned_ = 0;          // the members in banks, the first ones
  const BiasRow* rows_ = nullptr;  // bias_rows(), asked once
  void take_controls();
  [[gnu::noinline]] void tick_alone();
  std::span<Member> members_;
  std::size_t banks_ = 0;
  struct alignas(64) Room {
    unsigned char bytes[1152];
  };
  std::array<Room, lanes::MAX / 2> room_;
  std::array<Bank*, lanes::MAX / 2> bank_{};
  std::array<Bank*, lanes::MAX> bank_of_{};  // member k's bank; none beyond the banks
  // Where read_from points: member k's x, and each bank's x where its
  // members' lie side by side (else none: the bank's x are copied into x_;
  // a bank its members do not fill takes its y from y_).
  std::array<const double*, lanes::MAX> x_from_{};
  std::array<const double*, lanes::MAX / 2> bank_x_{};
};

}  // namespace zl58::vca
