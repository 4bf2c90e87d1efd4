// The decimation paths of several voices side by side, one voice a lane:
// each Decimator's stages kept in lanes over several pushes, each lane
// giving what its decimator's own pushes give, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "zl58/halfband_lanes.h"
#include "zl58/lanes.h"
#include "zl58/resample.h"

namespace zl58::resample {

class DecimatorLanes {
 public:
  // Takes the stages of `decimators` (1 .. lanes::MAX, one factor of 4 ..
  // 64, their stages at one phase) into lanes; false, taking nothing, where
  // they differ or there are no lanes (each then pushes alone).
  bool begin(std::span<Decimator* const> decimators);
  // Pushes in()[k] into decimator k's path; true when that gave the
  // outputs, out()[k].
  bool push();
  // The stages go back to the decimators of begin.
  void end();

  std::array<double, lanes::MAX>& in() { return in_; }
  const std::array<double, lanes::MAX>& out() const { return out_; }

  // What the lanes hold.
  // (Their rows are defined by begin: a group is made for each chunk.)
  struct Stages {
    using Ring27 = LaneRing<27>;
    static constexpr Ring27::Undefined UNDEFINED{};
    std::array<Ring27, 4> early{{Ring27(UNDEFINED), Ring27(UNDEFINED), Ring27(UNDEFINED), Ring27(UNDEFINED)}};
    Ring27 penultimate{UNDEFINED};
    LaneRing<83> last{LaneRing<83>::Undefined{}};
    std::size_t early_count = 0;
  };

 private:
  std::span<Decimator* const> decimators_;
  std::size_t width_ = 1;
  Stages stages_;
  std::array<double, lanes::MAX> in_{};
  std::array<double, lanes::MAX> out_{};
};

}  // namespace zl58::resample
