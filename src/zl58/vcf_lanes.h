// The filter's sub-steps for a group of voices, one voice in each lane of a
// vector: every voice solved with its own equations, tolerance and
// iteration limit, its Newton loop masked where its lane needs fewer
// iterations than another's. The outputs, states and counts equal those of
// tick_substeps for each voice alone, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zl58/lanes.h"
#include "zl58/vcf.h"
#include "zl58/vcf_solve.h"

namespace zl58::vcf {

// One voice's filter in a group: what tick_substeps takes of it, and what
// it gives.
struct Member {
  Vcf* vcf = nullptr;
  const Coeffs* coeffs = nullptr;
  // prepare(*coeffs); in a bank it may lack a bias part its lane took
  // (refresh_bias with the constants given).
  const Prepared* prepared = nullptr;
  History* history = nullptr;
  Channels x{};      // the oversampled step's new inputs (tick_substeps_lanes)
  double out = 0.0;  // the last sub-step's output (of those stepped alone)
};

// Rows of the constants that depend on the bias, one filter a lane.
using BiasRows = BiasConsts<double[lanes::MAX]>;

// Whether a filter can take a lane: it reads the shared diode segments.
bool laneable(const Coeffs& c);

// The filters of a group of voices held in lanes, one field a row of lanes,
// while they step (for instance over the samples of an engine's chunk).
// Laneable members with the same exactness flags share a bank of up to
// begin's `width` lanes (its group's model's); the others (and a bank's lone member) step alone.
// Between begin and end the members' Vcf records and input histories are
// stale: only the lanes hold them.
class Lanes {
 public:
  // The most sub-steps a tick takes (a voice takes at most 64).
  static constexpr std::size_t MOST_SUBSTEPS = 64;

  // At most lanes::MAX members; `members` must outlive the use.
  void begin(std::span<Member> members, std::size_t width = lanes::width());
  // Member k's coefficients (or their prepared constants) changed.
  void refresh(std::size_t k);
  // Only member k's bias part changed, and its lane takes the constants
  // that depend on it from lane `lane` of `rows` (the control lanes work
  // them out beside the bias), member k's prepared ones left behind (its
  // lane makes its own where it goes on alone): false, taking nothing,
  // where member k steps alone and so reads those.
  bool refresh_bias(std::size_t k, const BiasRows& rows, std::size_t lane);
  // The same for members first .. first + count - 1 at once where they are
  // one bank's lanes 0 .. count - 1: lanes 0 .. count - 1 of `rows` are
  // theirs, and its further lanes, up to the narrowest of 2, 4 or 8 that
  // holds them, repeat lane 0 (as the bank's idle lanes do). False, taking
  // nothing, where they are not such a bank.
  bool refresh_bias_bank(std::size_t first, std::size_t count, const BiasRows& rows);
  // Only member k's bias part changed (Coeffs::set_bias, its prepared
  // constants by prepare_bias_into): its lane takes the constants that
  // depend on it.
  void refresh_bias(std::size_t k);
  // Member k's inputs for the next tick, written where its filter reads
  // them (its lane's rows): tick reads no Member's x.
  void put(std::size_t k, const Channels& x) {
    double* to = in_[k];
    to[0] = x[0];
    to[lanes::MAX] = x[1];
    to[2 * lanes::MAX] = x[2];
  }
  // tick_substeps(*m.vcf, *m.coeffs, *m.prepared, substeps, *m.history,
  // x) for every member with the inputs put, the outputs left for out;
  // substeps at most MOST_SUBSTEPS.
  void tick(std::size_t substeps);
  // Member k's output of the last tick.
  double out(std::size_t k) const { return *out_[k]; }
  // Where member k's output of every tick lies, from begin to end.
  const double* out_at(std::size_t k) const { return out_[k]; }
  // The states go back to the members' Vcf records.
  void end();

  // One bank's rows; its layout belongs to the lane code.
  struct Bank;

 private:
  // Member k's lane (and, for lane 0, the bank's idle lanes) take what
  // take(bank, lane) puts; false where member k steps alone.
  template <class Take>
  bool refresh_with(std::size_t k, const Take& take);
  static constexpr std::size_t NONE = 0xff;
  std::span<Member> members_;
  std::array<std::uint8_t, lanes::MAX> bank_of_{};  // NONE: alone
  std::array<std::uint8_t, lanes::MAX> lane_of_{};
  std::array<std::uint8_t, lanes::MAX> alone_{};  // the members that step alone
  std::size_t alones_ = 0;
  std::size_t banks_ = 0;
  std::array<Bank*, lanes::MAX> bank_{};
  // Each bank's oversampled step, of its width, form and exactness.
  std::array<void (*)(Bank&, std::size_t, const double*), lanes::MAX> run_{};
  // Where member k's inputs go (three rows of lanes::MAX apart) and its
  // output is found.
  std::array<double*, lanes::MAX> in_{};
  std::array<const double*, lanes::MAX> out_{};
  // The inputs of the members that step alone, member k in lane k.
  double alone_in_[3][lanes::MAX] = {};
  // Sub-step j's weights of the inputs' parabola (t/2 and t²/2 at
  // t = j / weighted_), worked out once for the banks' ticks.
  double weights_[2 * MOST_SUBSTEPS] = {};
  std::size_t weighted_ = 0;
  // Room for the banks, aligned for the widest vectors.
  struct alignas(64) Room {
    unsigned char bytes[6144];
  };
  std::array<Room, lanes::MAX> room_;
};

// tick_substeps for every member at once through Lanes (one step): each
// member's x put, its output in its out.
void tick_substeps_lanes(std::span<Member> members, std::size_t substeps);

}  // namespace zl58::vcf
