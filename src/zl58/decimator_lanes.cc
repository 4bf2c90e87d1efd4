// Decimator::push for several decimators side by side.
#include "zl58/decimator_lanes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "zl58/halfband_lanes.h"
#include "zl58/lanes.h"
#include "zl58/resample.h"

namespace zl58::resample {
namespace {

using Stages = DecimatorLanes::Stages;

struct DecimatorTaps {
  std::array<double, 27> c27;
  std::array<double, 83> c83;
};

const DecimatorTaps& decimator_taps() {
  static const DecimatorTaps t = [] {
    const Halfband<27> a;
    const Halfband<83> b;
    return DecimatorTaps{a.coefficients(), b.coefficients()};
  }();
  return t;
}

// Decimator::push for block `block` of W lanes.
template <std::size_t W>
[[gnu::always_inline]] inline bool push_block(Stages& s, std::size_t block, const std::array<double, lanes::MAX>& in,
                                              std::array<double, lanes::MAX>& out, const DecimatorTaps& t) {
  const std::size_t at = block * W;
  lanes::D<W> x = lanes_of<W>(in, at);
  lanes::D<W> y;
  for (std::size_t i = 0; i < s.early_count; ++i) {
    if (!push_down<W>(s.early[i], block, x, t.c27, y)) return false;
    x = y;
  }
  if (!push_down<W>(s.penultimate, block, x, t.c27, y)) return false;
  x = y;
  if (!push_down<W>(s.last, block, x, t.c83, y)) return false;
  set_lanes<W>(out, at, y);
  return true;
}

using In = std::array<double, lanes::MAX>;

#if defined(__x86_64__)
[[gnu::target("avx512f")]] bool decimate8(Stages& s, std::size_t b, const In& in, In& out) {
  return push_block<8>(s, b, in, out, decimator_taps());
}
[[gnu::target("avx2")]] bool decimate4(Stages& s, std::size_t b, const In& in, In& out) {
  return push_block<4>(s, b, in, out, decimator_taps());
}
[[gnu::target("avx2")]] bool decimate2_avx2(Stages& s, std::size_t b, const In& in, In& out) {
  return push_block<2>(s, b, in, out, decimator_taps());
}
#else
bool decimate8(Stages& s, std::size_t b, const In& in, In& out) { return push_block<8>(s, b, in, out, decimator_taps()); }
bool decimate4(Stages& s, std::size_t b, const In& in, In& out) { return push_block<4>(s, b, in, out, decimator_taps()); }
bool decimate2_avx2(Stages& s, std::size_t b, const In& in, In& out) {
  return push_block<2>(s, b, in, out, decimator_taps());
}
#endif
bool decimate2(Stages& s, std::size_t b, const In& in, In& out) { return push_block<2>(s, b, in, out, decimator_taps()); }

bool lane_factor(std::size_t f) { return f >= 4 && f <= 64 && (f & (f - 1)) == 0; }

}  // namespace

bool DecimatorLanes::begin(std::span<Decimator* const> decimators) {
  decimators_ = {};
  const std::size_t n = decimators.size();
  width_ = std::min(lanes::width(), lanes::MAX);
  if (width_ > 2 && n <= 2) width_ = 2;
  if (width_ > 4 && n <= 4) width_ = 4;
  if (n < 2 || n > lanes::MAX || width_ < 2) return false;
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
  // Idle lanes of the last block push silence.
  std::fill(in_.begin() + static_cast<std::ptrdiff_t>(n), in_.end(), 0.0);
  return true;
}

bool DecimatorLanes::push() {
  bool got = false;
  for (std::size_t block = 0; block * width_ < decimators_.size(); ++block) {
    switch (width_) {
      case 8: got = decimate8(stages_, block, in_, out_); break;
      case 4: got = decimate4(stages_, block, in_, out_); break;
      default:
        got = lanes::pairs_in_avx2() ? decimate2_avx2(stages_, block, in_, out_)
                                     : decimate2(stages_, block, in_, out_);
        break;
    }
  }
  return got;
}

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

}  // namespace zl58::resample
