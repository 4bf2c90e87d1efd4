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
  bool begin(std::span<Decimator* const> decimators, std::size_t width = lanes::width());
  // Pushes in(j)[k] into decimator k's path for each step j < `steps` (at
  // most the factor) in turn; true when that gave outputs, the latest in
  // out()[k].
  bool push(std::size_t steps = 1);
  // The stages go back to the decimators of begin.
  void end();

  std::array<double, lanes::MAX>& in(std::size_t step = 0) { return in_[step]; }
  const std::array<double, lanes::MAX>& out() const { return out_; }

  using Rows = LaneRows<64>;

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
  std::size_t blocks_ = 0;
  bool (*run_)(Stages&, std::size_t, const Rows&, std::size_t, std::array<double, lanes::MAX>&) = nullptr;
  Stages stages_;
  Rows in_;  // undefined until begin, as the stages' rows
  std::array<double, lanes::MAX> out_{};
};

// The 4-times interpolators of several voices side by side, one voice a
// lane: each voice's set of SIGNALS interpolators (zl58/voice.h's external,
// noise and amplifier inputs) kept in lanes over several pushes, each lane
// giving what its interpolator's own pushes give, bit for bit.
class InterpolatorLanes {
 public:
  static constexpr std::size_t SIGNALS = 3;
  using Set = std::array<Interpolator, SIGNALS>;
  using WideSet = std::array<WideInterpolator, SIGNALS>;

  // Takes the interpolators of `sets` (2 .. lanes::MAX voices; wide ones
  // all of one factor, 8, 16, 32 or 64); false, taking nothing, for fewer
  // or more voices, other factors or no lanes.
  bool begin(std::span<Set* const> sets, std::size_t width = lanes::width());
  bool begin(std::span<WideSet* const> sets, std::size_t width = lanes::width());
  // Pushes in()[s][k] into interpolator s of voice k and writes its
  // factor() outputs to out[k * stride + apart * s] onwards (`apart` at
  // least factor(); by default factor(): each voice's outputs side by
  // side). `out` has room for lanes::MAX voices: the idle lanes of the
  // last block write there too.
  void push(double* out, std::size_t stride) { push(out, stride, factor_); }
  void push(double* out, std::size_t stride, std::size_t apart);
  std::size_t factor() const { return factor_; }
  // The interpolators go back to the sets of begin.
  void end();

  std::array<std::array<double, lanes::MAX>, SIGNALS>& in() { return in_; }

  // What the lanes hold: each signal's windows (mirrored, as in
  // Interpolator; left undefined until begin) and the zero runs, counted
  // from the smaller of begin's run and TAPS (all that a push tells apart).
  struct State {
    static constexpr std::size_t TAPS = Interpolator::TAPS;
    std::array<LaneRows<2 * TAPS>, SIGNALS> rows;
    std::array<std::array<double, lanes::MAX>, SIGNALS> runs;
    std::size_t position = 0;
  };
  // The kernel, each value in every lane, and as it is.
  struct Kernel {
    LaneRows<65> lanes;
    std::array<double, 65> raw;
  };

 private:
  template <class T>
  bool take(std::span<std::array<T, SIGNALS>* const> sets, std::size_t factor, std::size_t width);
  template <class T>
  void give(std::span<std::array<T, SIGNALS>* const> sets);

  std::span<Set* const> sets_;
  std::span<WideSet* const> wide_sets_;
  std::size_t factor_ = 4;
  std::size_t width_ = 1;
  std::size_t blocks_ = 0;
  void (*run_)(State&, std::size_t, const std::array<std::array<double, lanes::MAX>, SIGNALS>&, const Kernel&,
               double*, std::size_t, std::size_t) = nullptr;
  const Kernel* kernel_ = nullptr;
  State state_;
  std::array<std::array<std::size_t, lanes::MAX>, SIGNALS> started_;  // the runs at begin
  std::size_t pushes_ = 0;
  std::array<std::array<double, lanes::MAX>, SIGNALS> in_{};
};

}  // namespace zl58::resample
