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
  Channels x{};      // the oversampled step's new inputs
  double out = 0.0;  // the last sub-step's output
};

// Rows of the constants that depend on the bias, one filter a lane.
using BiasRows = BiasConsts<double[lanes::MAX]>;

// Whether a filter can take a lane: it reads the shared diode segments.
bool laneable(const Coeffs& c);

// The filters of a group of voices held in lanes, one field a row of lanes,
// while they step (for instance over the samples of an engine's chunk).
// Laneable members with the same exactness flags share a bank of up to
// lanes::width() lanes; the others (and a bank's lone member) step alone.
// Between begin and end the members' Vcf records and input histories are
// stale: only the lanes hold them.
class Lanes {
 public:
  // At most lanes::MAX members; `members` must outlive the use.
  void begin(std::span<Member> members);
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
  // tick_substeps(*m.vcf, *m.coeffs, *m.prepared, substeps, *m.history,
  // m.x) for every member, the output in m.out.
  void tick(std::size_t substeps);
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
  std::size_t banks_ = 0;
  std::array<Bank*, lanes::MAX> bank_{};
  // Room for the banks, aligned for the widest vectors.
  struct alignas(64) Room {
    unsigned char bytes[6144];
  };
  std::array<Room, lanes::MAX> room_;
};

// tick_substeps for every member at once through Lanes (one step).
void tick_substeps_lanes(std::span<Member> members, std::size_t substeps);

}  // namespace zl58::vcf
