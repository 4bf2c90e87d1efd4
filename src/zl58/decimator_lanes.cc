// Decimator::push for several decimators side by side.
#include "zl58/decimator_lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "zl58/halfband_lanes.h"
#include "zl58/lanes.h"
#include "zl58/resample.h"

namespace zl58::resample {
namespace {

using Stages = DecimatorLanes::Stages;

// The stages' taps, each in every lane.
struct DecimatorTaps {
  LaneRows<27> c27;
  LaneRows<83> c83;
};

const DecimatorTaps& decimator_taps() {
  static const DecimatorTaps t = [] {
    DecimatorTaps made;
    const Halfband<27> a;
    const Halfband<83> b;
    for (std::size_t k = 0; k < 27; ++k) made.c27[k].fill(a.coefficients()[k]);
    for (std::size_t k = 0; k < 83; ++k) made.c83[k].fill(b.coefficients()[k]);
    return made;
  }();
  return t;
}

using Rows = DecimatorLanes::Rows;
using In = std::array<double, lanes::MAX>;

// Stage i of the chain: the early stages, then the penultimate (i ==
// EARLY).
template <std::size_t EARLY>
[[gnu::always_inline]] inline LaneRing<27>& ring_of(Stages& s, std::size_t i) {
  return i < EARLY ? s.early[i] : s.penultimate;
}

// Decimator::push of each of the `count` rows of inputs in turn for the W
// lanes from `at`, through EARLY early stages, at positions `p` and phases
// `phase`: true where that gave outputs (the latest in `out`).
template <std::size_t W, std::size_t EARLY>
[[gnu::always_inline]] inline bool push_steps(Stages& s, std::size_t at, const Rows& in, std::size_t count,
                                              std::array<std::size_t, EARLY + 2>& p,
                                              std::array<bool, EARLY + 2>& phase, In& out,
                                              const DecimatorTaps& t) {
  bool got = false;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < count; ++j) {
    lanes::D<W> x = lanes_of<W>(in[j], at);
    lanes::D<W> y;
    bool passed = true;
    for (std::size_t i = 0; passed && i <= EARLY; ++i) {
      passed = push_down_at<W>(ring_of<EARLY>(s, i), p[i], phase[i], at, x, t.c27, y);
      x = y;
    }
    if (!passed || !push_down_at<W>(s.last, p[EARLY + 1], phase[EARLY + 1], at, x, t.c83, y)) continue;
    set_lanes<W>(out, at, y);
    got = true;
  }
  return got;
}

// Decimator::push of input row J for the W lanes from `at` from stage I on
// (the early stages, the penultimate at EARLY, the last after it), where
// every stage started the host sample at phase 0: which pushes give
// outputs is known, so no phase is kept (the pushes' own phases stay as they
// were after the sample's steps). True where the last stage gave an output
// (into `out`).
template <std::size_t W, std::size_t EARLY, std::size_t J, std::size_t I>
[[gnu::always_inline]] inline bool push_known(Stages& s, std::size_t at, std::array<std::size_t, EARLY + 2>& p,
                                              const lanes::D<W>& x, In& out, const DecimatorTaps& t) {
  // Stage I takes every 2^I-th step and gives at every other of them.
  constexpr bool GIVES = (J + 1) % (std::size_t{2} << I) == 0;
  if constexpr (I <= EARLY) {
    LaneRing<27>& ring = ring_of<EARLY>(s, I);
    push_window_at<W>(ring, p[I], at, x);
    if constexpr (GIVES) {
      return push_known<W, EARLY, J, I + 1>(s, at, p, filtered_at<W>(ring, p[I], at, t.c27), out, t);
    }
    return false;
  } else {
    push_window_at<W>(s.last, p[EARLY + 1], at, x);
    if constexpr (GIVES) set_lanes<W>(out, at, filtered_at<W>(s.last, p[EARLY + 1], at, t.c83));
    return GIVES;
  }
}
template <std::size_t W, std::size_t EARLY, std::size_t... J>
[[gnu::always_inline]] inline bool push_known_steps(Stages& s, std::size_t at, const Rows& in,
                                                    std::array<std::size_t, EARLY + 2>& p, In& out,
                                                    const DecimatorTaps& t, std::index_sequence<J...>) {
  bool got = false;
  ((got = push_known<W, EARLY, J, 0>(s, at, p, lanes_of<W>(in[J], at), out, t) || got), ...);
  return got;
}

// Decimator::push of each of `count` rows of inputs in turn for every block
// of `blocks` of W lanes, through EARLY early stages: true where that gave
// outputs (the latest in `out`; every block shares the phases). Each
// block's positions and phases stay in registers over the pushes; a host
// sample's steps from the phases of a host sample's start (at 4 and 8
// times the host rate) run with the phases known to the compiler.
template <std::size_t W, std::size_t EARLY>
[[gnu::always_inline]] inline bool push_blocks(Stages& s, std::size_t blocks, const Rows& in,
                                               std::size_t count, In& out, const DecimatorTaps& t) {
  constexpr std::size_t FACTOR = std::size_t{4} << EARLY;
  bool got = false;
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t at = block * W;
    std::array<std::size_t, EARLY + 2> p;
    std::array<bool, EARLY + 2> phase;
    bool starting = count == FACTOR;
    for (std::size_t i = 0; i <= EARLY; ++i) {
      p[i] = ring_of<EARLY>(s, i).position[block];
      phase[i] = ring_of<EARLY>(s, i).phase[block];
      starting = starting && !phase[i];
    }
    p[EARLY + 1] = s.last.position[block];
    phase[EARLY + 1] = s.last.phase[block];
    starting = starting && !phase[EARLY + 1];
    if (EARLY <= 1 && starting) {
      // Every stage ends its outputs' cycles with the sample: the phases
      // stay as they were.
      got = push_known_steps<W, EARLY>(s, at, in, p, out, t, std::make_index_sequence<FACTOR>()) || got;
    } else {
      got = push_steps<W, EARLY>(s, at, in, count, p, phase, out, t) || got;
    }
    for (std::size_t i = 0; i <= EARLY; ++i) {
      ring_of<EARLY>(s, i).position[block] = p[i];
      ring_of<EARLY>(s, i).phase[block] = phase[i];
    }
    s.last.position[block] = p[EARLY + 1];
    s.last.phase[block] = phase[EARLY + 1];
  }
  return got;
}

// The pushes of each width, for 0 .. 4 early stages.
template <std::size_t EARLY>
ZL58_LANES_TARGET("avx512f")
bool decimate8(Stages& s, std::size_t b, const Rows& in, std::size_t c, In& out) {
  return push_blocks<8, EARLY>(s, b, in, c, out, decimator_taps());
}
template <std::size_t EARLY>
ZL58_LANES_TARGET("avx2")
bool decimate4(Stages& s, std::size_t b, const Rows& in, std::size_t c, In& out) {
  return push_blocks<4, EARLY>(s, b, in, c, out, decimator_taps());
}
template <std::size_t EARLY>
ZL58_LANES_TARGET("avx2")
bool decimate2_avx2(Stages& s, std::size_t b, const Rows& in, std::size_t c, In& out) {
  return push_blocks<2, EARLY>(s, b, in, c, out, decimator_taps());
}
template <std::size_t EARLY>
bool decimate2(Stages& s, std::size_t b, const Rows& in, std::size_t c, In& out) {
  return push_blocks<2, EARLY>(s, b, in, c, out, decimator_taps());
}

using Run = bool (*)(Stages&, std::size_t, const Rows&, std::size_t, In&);
// By width (2 in AVX2, 2, 4, 8), then by early stages.
template <std::size_t... E>
constexpr std::array<std::array<Run, 5>, 4> runs(std::index_sequence<E...>) {
  return {{{&decimate2_avx2<E>...}, {&decimate2<E>...}, {&decimate4<E>...}, {&decimate8<E>...}}};
}
constexpr std::array<std::array<Run, 5>, 4> RUNS = runs(std::make_index_sequence<5>());

bool lane_factor(std::size_t f) { return f >= 4 && f <= 64 && (f & (f - 1)) == 0; }

// The lanes a block of `n` voices runs in: the processor's, no more than
// the voices need; 0 where they run alone.
std::size_t lane_width(std::size_t n, std::size_t width) {
  width = std::min(width, lanes::MAX);
  if (width > 2 && n <= 2) width = 2;
  if (width > 4 && n <= 4) width = 4;
  return n < 2 || n > lanes::MAX || width < 2 ? 0 : width;
}

// Four outputs of W lanes, y0 .. y3, to lane l's o[l * stride] onwards.
template <std::size_t W>
[[gnu::always_inline]] inline void store_outputs(double* o, std::size_t stride, const lanes::D<W>& y0,
                                                 const lanes::D<W>& y1, const lanes::D<W>& y2,
                                                 const lanes::D<W>& y3) {
  if constexpr (W == 4) {
    // A 4 x 4 transpose: lane l's four outputs side by side.
    using D = lanes::D<4>;
    const auto t0 = __builtin_shufflevector(y0.v, y1.v, 0, 4, 2, 6);
    const auto t1 = __builtin_shufflevector(y0.v, y1.v, 1, 5, 3, 7);
    const auto t2 = __builtin_shufflevector(y2.v, y3.v, 0, 4, 2, 6);
    const auto t3 = __builtin_shufflevector(y2.v, y3.v, 1, 5, 3, 7);
    lanes::store_segment<4>(o, D(__builtin_shufflevector(t0, t2, 0, 1, 4, 5)));
    lanes::store_segment<4>(o + stride, D(__builtin_shufflevector(t1, t3, 0, 1, 4, 5)));
    lanes::store_segment<4>(o + 2 * stride, D(__builtin_shufflevector(t0, t2, 2, 3, 6, 7)));
    lanes::store_segment<4>(o + 3 * stride, D(__builtin_shufflevector(t1, t3, 2, 3, 6, 7)));
  } else if constexpr (W == 8) {
    // Each half of the lanes as four.
    using D = lanes::D<4>;
    store_outputs<4>(o, stride, D(__builtin_shufflevector(y0.v, y0.v, 0, 1, 2, 3)),
                     D(__builtin_shufflevector(y1.v, y1.v, 0, 1, 2, 3)),
                     D(__builtin_shufflevector(y2.v, y2.v, 0, 1, 2, 3)),
                     D(__builtin_shufflevector(y3.v, y3.v, 0, 1, 2, 3)));
    store_outputs<4>(o + 4 * stride, stride, D(__builtin_shufflevector(y0.v, y0.v, 4, 5, 6, 7)),
                     D(__builtin_shufflevector(y1.v, y1.v, 4, 5, 6, 7)),
                     D(__builtin_shufflevector(y2.v, y2.v, 4, 5, 6, 7)),
                     D(__builtin_shufflevector(y3.v, y3.v, 4, 5, 6, 7)));
  } else {
    for (std::size_t l = 0; l < W; ++l) {
      o[l * stride] = y0[l];
      o[l * stride + 1] = y1[l];
      o[l * stride + 2] = y2[l];
      o[l * stride + 3] = y3[l];
    }
  }
}

// The ring's push and the zero runs of signal s, block `block` (writing
// row p, the oldest sample then at w): false, the `count` outputs of each
// lane zeros, where every lane is silent.
template <std::size_t W>
[[gnu::always_inline]] inline bool push_window(InterpolatorLanes::State& st, std::size_t s, std::size_t block,
                                               std::size_t p, const lanes::D<W>& x, double* o,
                                               std::size_t stride, std::size_t count) {
  using D = lanes::D<W>;
  constexpr std::size_t TAPS = InterpolatorLanes::State::TAPS;
  const std::size_t at = block * W;
  set_lanes<W>(st.rows[s][p], at, x);
  set_lanes<W>(st.rows[s][p + TAPS], at, x);
  // (Zeros from D(), the vector's own: a broadcast 0.0 can take a move that
  // valgrind does not decode.)
  const D run = lanes::select(lanes::Mask<W>(x.v == 0.0), lanes_of<W>(st.runs[s], at) + D(1.0), D());
  set_lanes<W>(st.runs[s], at, run);
  if (!(run >= D(static_cast<double>(TAPS))).all()) return true;
  // Silence in every lane: zeros without computing, as alone.
  for (std::size_t l = 0; l < W; ++l) std::fill_n(o + l * stride, count, 0.0);
  return false;
}

// Interpolator::push for every block of `blocks` of W lanes and every
// signal; BY_VOICE: each lane's four outputs summed side by side as
// convolve_four does (fewer operations than two lanes' in pairs, in code
// built for AVX2).
using Signals = std::array<std::array<double, lanes::MAX>, InterpolatorLanes::SIGNALS>;
template <std::size_t W, bool BY_VOICE = false>
[[gnu::always_inline]] inline void interpolate_blocks(InterpolatorLanes::State& st, std::size_t blocks,
                                                      const Signals& in,
                                                      const InterpolatorLanes::Kernel& kernel, double* out,
                                                      std::size_t stride, std::size_t apart) {
  using D = lanes::D<W>;
  constexpr std::size_t TAPS = InterpolatorLanes::State::TAPS;
  const std::size_t p = st.position;
  const std::size_t w = p == TAPS - 1 ? 0 : p + 1;  // the oldest sample after the push
  for (std::size_t block = 0; block < blocks; ++block) {
#pragma GCC unroll 3
    for (std::size_t s = 0; s < InterpolatorLanes::SIGNALS; ++s) {
      LaneRows<2 * TAPS>& rows = st.rows[s];
      const std::size_t at = block * W;
      double* o = out + at * stride + apart * s;
      if (!push_window<W>(st, s, block, p, lanes_of<W>(in[s], at), o, stride, 4)) continue;
      // Output j of a lane sums the kernel at 64 + j - 4m times window
      // sample m, m in order, as convolve_four does in its lanes.
      // (Window sample m at a constant distance from its first.)
      const double* window = rows[w].data() + at;
      if constexpr (BY_VOICE) {
        for (std::size_t l = 0; l < W; ++l) {
          const double* v = window + l;
          lanes::D<4> sum;
          sum.set(0, 0.0 + v[0] * kernel.raw[64]);
          for (std::size_t m = 1; m < TAPS; ++m) {
            sum += lanes::D<4>(v[m * lanes::MAX]) * lanes::segment<4>(kernel.raw.data() + 64 - 4 * m);
          }
          lanes::store_segment<4>(o + l * stride, sum);
        }
        continue;
      }
      D y0 = D() + lanes::segment<W>(window) * tap<W>(kernel.lanes, 64);
      D y1;
      D y2;
      D y3;
      for (std::size_t m = 1; m < TAPS; ++m) {
        const D v = lanes::segment<W>(window + m * lanes::MAX);
        y0 += v * tap<W>(kernel.lanes, 64 - 4 * m);
        y1 += v * tap<W>(kernel.lanes, 65 - 4 * m);
        y2 += v * tap<W>(kernel.lanes, 66 - 4 * m);
        y3 += v * tap<W>(kernel.lanes, 67 - 4 * m);
      }
      store_outputs<W>(o, stride, y0, y1, y2, y3);
    }
  }
  st.position = w;
}

using Kernel = InterpolatorLanes::Kernel;
using State = InterpolatorLanes::State;

// WideInterpolator's kernel columns of factor F, [tap][phase], each value
// in every lane.
template <std::size_t F>
using WideColumns = std::array<LaneRows<F>, Interpolator::TAPS>;
template <std::size_t F>
const WideColumns<F>& wide_columns() {
  static const WideColumns<F>& table = *[] {
    // In static storage: 70 KB at factor 64.
    static WideColumns<F> made;
    const auto& columns = kernel_columns()[static_cast<std::size_t>(std::bit_width(F)) - 3];
    for (std::size_t t = 0; t < made.size(); ++t) {
      for (std::size_t j = 0; j < F; ++j) made[t][j].fill(columns[t][j]);
    }
    return &made;
  }();
  return table;
}

// WideInterpolator::push_into for factor F, every block and signal: output
// j of a lane sums its phase's taps times the window in tap order, four
// outputs at a time.
template <std::size_t W, std::size_t F>
[[gnu::always_inline]] inline void interpolate_wide_blocks(State& st, std::size_t blocks, const Signals& in,
                                                           double* out, std::size_t stride, std::size_t apart) {
  using D = lanes::D<W>;
  constexpr std::size_t TAPS = State::TAPS;
  const WideColumns<F>& columns = wide_columns<F>();
  const std::size_t p = st.position;
  const std::size_t w = p == TAPS - 1 ? 0 : p + 1;
  for (std::size_t block = 0; block < blocks; ++block) {
#pragma GCC unroll 3
    for (std::size_t s = 0; s < InterpolatorLanes::SIGNALS; ++s) {
      const std::size_t at = block * W;
      double* o = out + at * stride + apart * s;
      if (!push_window<W>(st, s, block, p, lanes_of<W>(in[s], at), o, stride, F)) continue;
      const double* window = st.rows[s][w].data() + at;
      for (std::size_t j = 0; j < F; j += 4) {
        D y0;
        D y1;
        D y2;
        D y3;
        for (std::size_t t = 0; t < TAPS; ++t) {
          const D v = lanes::segment<W>(window + t * lanes::MAX);
          y0 += tap<W>(columns[t], j) * v;
          y1 += tap<W>(columns[t], j + 1) * v;
          y2 += tap<W>(columns[t], j + 2) * v;
          y3 += tap<W>(columns[t], j + 3) * v;
        }
        store_outputs<W>(o + j, stride, y0, y1, y2, y3);
      }
    }
  }
  st.position = w;
}

// Either interpolator's pushes for factor F (4: Interpolator's).
template <std::size_t W, std::size_t F, bool BY_VOICE = false>
[[gnu::always_inline]] inline void interpolate_blocks_at(State& st, std::size_t blocks, const Signals& in,
                                                         const Kernel& k, double* out, std::size_t stride,
                                                         std::size_t apart) {
  if constexpr (F == 4) {
    interpolate_blocks<W, BY_VOICE>(st, blocks, in, k, out, stride, apart);
  } else {
    interpolate_wide_blocks<W, F>(st, blocks, in, out, stride, apart);
  }
}

// The pushes of each width, for each factor.
template <std::size_t F>
ZL58_LANES_TARGET("avx512f")
void interpolate8(State& st, std::size_t blocks, const Signals& in, const Kernel& k, double* out,
                  std::size_t stride, std::size_t apart) {
  interpolate_blocks_at<8, F>(st, blocks, in, k, out, stride, apart);
}
template <std::size_t F>
ZL58_LANES_TARGET("avx2")
void interpolate4(State& st, std::size_t blocks, const Signals& in, const Kernel& k, double* out,
                  std::size_t stride, std::size_t apart) {
  interpolate_blocks_at<4, F>(st, blocks, in, k, out, stride, apart);
}
template <std::size_t F>
ZL58_LANES_TARGET("avx2")
void interpolate2_avx2(State& st, std::size_t blocks, const Signals& in, const Kernel& k, double* out,
                       std::size_t stride, std::size_t apart) {
  interpolate_blocks_at<2, F, true>(st, blocks, in, k, out, stride, apart);
}
template <std::size_t F>
void interpolate2(State& st, std::size_t blocks, const Signals& in, const Kernel& k, double* out,
                  std::size_t stride, std::size_t apart) {
  interpolate_blocks_at<2, F>(st, blocks, in, k, out, stride, apart);
}

using Interpolate = void (*)(State&, std::size_t, const Signals&, const Kernel&, double*, std::size_t,
                             std::size_t);
// By width (2 in AVX2, 2, 4, 8), then by factor (4, 8, 16, 32, 64).
template <std::size_t... F>
constexpr std::array<std::array<Interpolate, 5>, 4> interpolations() {
  return {{{&interpolate2_avx2<F>...}, {&interpolate2<F>...}, {&interpolate4<F>...}, {&interpolate8<F>...}}};
}
constexpr std::array<std::array<Interpolate, 5>, 4> INTERPOLATIONS = interpolations<4, 8, 16, 32, 64>();

// The form index of RUNS and INTERPOLATIONS for lanes of `width`.
std::size_t form_of(std::size_t width) {
  return width == 8 ? 3 : width == 4 ? 2 : lanes::pairs_in_avx2() ? 0 : 1;
}

}  // namespace

bool DecimatorLanes::begin(std::span<Decimator* const> decimators, std::size_t width) {
  decimators_ = {};
  const std::size_t n = decimators.size();
  width_ = lane_width(n, width);
  if (width_ == 0) return false;
  Decimator& first = *decimators[0];
  if (!lane_factor(first.factor())) return false;
  const std::size_t early = first.early_stages();
  // The stages' phases agree between host samples; decimators that somehow
  // disagree push alone.
  for (Decimator* d : decimators) {
    if (d->factor() != first.factor() || d->penultimate().phase() != first.penultimate().phase() ||
        d->last().phase() != first.last().phase()) {
      return false;
    }
    for (std::size_t i = 0; i < early; ++i) {
      if (d->early(i).phase() != first.early(i).phase()) return false;
    }
  }
  decimators_ = decimators;
  stages_.early_count = early;
  const auto start = [&](auto& ring, auto& stage) {
    ring.position.fill(0);
    ring.phase.fill(stage.phase());
  };
  for (std::size_t i = 0; i < early; ++i) start(stages_.early[i], first.early(i));
  start(stages_.penultimate, first.penultimate());
  start(stages_.last, first.last());
  for (std::size_t k = 0; k < n; ++k) {
    Decimator& d = *decimators[k];
    for (std::size_t i = 0; i < early; ++i) stages_.early[i].take(k, d.early(i).window());
    stages_.penultimate.take(k, d.penultimate().window());
    stages_.last.take(k, d.last().window());
  }
  // The idle lanes of the last block filter silence.
  const std::size_t lanes = (n + width_ - 1) / width_ * width_;
  for (std::size_t i = 0; i < early; ++i) stages_.early[i].silence(n, lanes);
  stages_.penultimate.silence(n, lanes);
  stages_.last.silence(n, lanes);
  // Idle lanes of the last block push silence (the rows of a host
  // sample's steps, at most the factor's).
  for (std::size_t j = 0; j < first.factor(); ++j) std::fill(in_[j].data() + n, in_[j].data() + lanes, 0.0);
  blocks_ = lanes / width_;
  run_ = RUNS[form_of(width_)][early];
  return true;
}

bool DecimatorLanes::push(std::size_t steps) { return run_(stages_, blocks_, in_, steps, out_); }

void DecimatorLanes::end() {
  for (std::size_t k = 0; k < decimators_.size(); ++k) {
    Decimator& d = *decimators_[k];
    const std::size_t block = k / width_;
    for (std::size_t i = 0; i < stages_.early_count; ++i) {
      d.early(i).set_window(stages_.early[i].window(k, block), stages_.early[i].phase[block]);
    }
    d.penultimate().set_window(stages_.penultimate.window(k, block), stages_.penultimate.phase[block]);
    d.last().set_window(stages_.last.window(k, block), stages_.last.phase[block]);
  }
  decimators_ = {};
}

template <class T>
bool InterpolatorLanes::take(std::span<std::array<T, SIGNALS>* const> sets, std::size_t factor, std::size_t width) {
  const std::size_t n = sets.size();
  width_ = lane_width(n, width);
  if (width_ == 0) return false;
  static const Kernel kernel = [] {
    const Interpolator one;
    Kernel k;
    k.raw = one.kernel_;
    for (std::size_t i = 0; i < k.raw.size(); ++i) k.lanes[i].fill(one.kernel_[i]);
    return k;
  }();
  kernel_ = &kernel;
  factor_ = factor;
  constexpr std::size_t TAPS = State::TAPS;
  const std::size_t lanes = (n + width_ - 1) / width_ * width_;
  for (std::size_t s = 0; s < SIGNALS; ++s) {
    for (std::size_t k = 0; k < lanes::MAX; ++k) {
      const T* from = k < n ? &(*sets[k])[s] : nullptr;
      // Idle lanes of the last block: silence, and pushes of it. (The
      // first TAPS rows only, as LaneRing::take.)
      if (k < lanes) {
        for (std::size_t i = 0; i < TAPS; ++i)
          state_.rows[s][i][k] = from ? from->ring_[from->position_ + i] : 0.0;
      }
      started_[s][k] = from ? from->zero_run_ : TAPS;
      state_.runs[s][k] = static_cast<double>(std::min(started_[s][k], TAPS));
      in_[s][k] = 0.0;
    }
  }
  state_.position = 0;
  pushes_ = 0;
  blocks_ = lanes / width_;
  run_ = INTERPOLATIONS[form_of(width_)][static_cast<std::size_t>(std::countr_zero(factor)) - 2];
  return true;
}

template <class T>
void InterpolatorLanes::give(std::span<std::array<T, SIGNALS>* const> sets) {
  constexpr std::size_t TAPS = State::TAPS;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    for (std::size_t s = 0; s < SIGNALS; ++s) {
      T& to = (*sets[k])[s];
      for (std::size_t i = 0; i < TAPS; ++i) {
        to.ring_[i] = to.ring_[i + TAPS] = state_.rows[s][state_.position + i][k];
      }
      to.position_ = 0;
      // A run that went on from begin's adds the pushes to begin's (as
      // the interpolators count, up to the type's limit); one that began
      // since is the count.
      const std::size_t start = started_[s][k];
      const double run = state_.runs[s][k];
      if (run == static_cast<double>(std::min(start, TAPS) + pushes_)) {
        to.zero_run_ = start > std::numeric_limits<std::size_t>::max() - pushes_
                           ? std::numeric_limits<std::size_t>::max()
                           : start + pushes_;
      } else {
        to.zero_run_ = static_cast<std::size_t>(run);
      }
    }
  }
}

bool InterpolatorLanes::begin(std::span<Set* const> sets, std::size_t width) {
  sets_ = {};
  wide_sets_ = {};
  if (!take(sets, 4, width)) return false;
  sets_ = sets;
  return true;
}

bool InterpolatorLanes::begin(std::span<WideSet* const> sets, std::size_t width) {
  sets_ = {};
  wide_sets_ = {};
  if (sets.empty()) return false;
  const std::size_t factor = (*sets[0])[0].factor();
  if (factor != 8 && factor != 16 && factor != 32 && factor != 64) return false;
  for (WideSet* set : sets) {
    for (const WideInterpolator& w : *set) {
      if (w.factor() != factor) return false;
    }
  }
  if (!take(sets, factor, width)) return false;
  wide_sets_ = sets;
  return true;
}

void InterpolatorLanes::push(double* out, std::size_t stride, std::size_t apart) {
  run_(state_, blocks_, in_, *kernel_, out, stride, apart);
  ++pushes_;
}

void InterpolatorLanes::end() {
  give(sets_);
  give(wide_sets_);
  sets_ = {};
  wide_sets_ = {};
}

}  // namespace zl58::resample
