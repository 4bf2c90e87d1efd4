// The LFOs' steps for several voices side by side, one a lane.
#include "zl58/lfo_lanes.h"

// The lane code gives and takes wide vectors by value inside its inlined
// helpers, which the compilers note as an ABI change for code without AVX;
// all of it is inlined into the function of its width, built for that
// width's instruction set.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <algorithm>
#include <cstring>
#include <limits>

namespace zl58::lfo {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;
using Rows = Lanes::Rows;

template <std::size_t N>
[[gnu::always_inline]] inline Mask<N> flags(const Rows::Flags& row, std::size_t first) {
  typename Mask<N>::V v;
  std::memcpy(&v, row.data() + first, sizeof v);
  return Mask<N>(v);
}

// Lfo::step in the lanes of `vectors` vectors of N where the trigger starts
// no pull, none runs and the step ends within the triangle's segment
// (run_within): the new voltage and trigger state, and every lane's
// output from its voltage (shaper). Gives the other lanes, lane n in bit n,
// whose states it leaves as they were.
template <std::size_t N>
[[gnu::always_inline]] inline unsigned run(Rows& r, std::size_t vectors) {
  unsigned alone = 0;
  for (std::size_t i = 0; i < vectors; ++i) {
    const std::size_t first = i * N;
    const D<N> v = lanes::segment<N>(r.v.data() + first);
    const D<N> dt = lanes::segment<N>(r.dt.data() + first);
    const Mask<N> rising = flags<N>(r.rising, first);
    const Mask<N> triggered = flags<N>(r.triggered, first);
    const Mask<N> above = lanes::segment<N>(r.trigger.data() + first) > 1.0;
    const Mask<N> pulling = lanes::segment<N>(r.pull_left.data() + first) > 0.0;
    const Mask<N> plain = ~(above & ~triggered) & ~pulling & (dt > 0.0);
    // run_within: one side's rate and distance, as the direction picks.
    const D<N> rate =
        lanes::select(rising, lanes::segment<N>(r.rate_up.data() + first), lanes::segment<N>(r.rate_down.data() + first));
    const D<N> to_threshold = lanes::select(rising, lanes::segment<N>(r.upper.data() + first) - v,
                                            v - lanes::segment<N>(r.lower.data() + first)) /
                              rate;
    const Mask<N> within = (to_threshold >= dt) | ((D<N>(0.0) >= dt) & (to_threshold < D<N>(0.0)));
    const Mask<N> ok = plain & within;
    const D<N> moved = lanes::select(ok, v + lanes::select(rising, rate, -rate) * dt, v);
    lanes::store_segment<N>(r.v.data() + first, moved);
    const typename Mask<N>::V kept = ok.v ? above.v : triggered.v;
    std::memcpy(r.triggered.data() + first, &kept, sizeof kept);
    // shaper(v): lookup::linear on SHAPER. Inside a row below the last the
    // clamp keeps the position as it is, so the row's fraction is the
    // position less the row, and its value and rise those kept.
    const D<N> x = (moved + 15.0) / 0.02;
    const D<N> f = x - lanes::segment<N>(r.shaper_row.data() + first);
    if ((lanes::compare<lanes::Compare::AT_LEAST, N>(f.v, D<N>(0.0).v) &
         lanes::compare<lanes::Compare::LESS, N>(f.v, D<N>(1.0).v))
            .all()) {
      lanes::store_segment<N>(r.out.data() + first, lanes::segment<N>(r.shaper_lo.data() + first) +
                                                        f * lanes::segment<N>(r.shaper_rise.data() + first));
    } else {
      constexpr std::size_t LAST_ROW = SHAPER.size() - 2;
      const lanes::Positions<N> p = lanes::positions(x, 1499.999999999, LAST_ROW);
      const D<N> lo = D<N>::from([&](std::size_t n) __attribute__((always_inline)) { return SHAPER[static_cast<std::size_t>(p.row[n])]; });
      const D<N> rise =
          D<N>::from([&](std::size_t n) __attribute__((always_inline)) { return SHAPER[static_cast<std::size_t>(p.row[n]) + 1]; }) - lo;
      lanes::store_segment<N>(r.out.data() + first, lo + p.fraction * rise);
      const D<N> row = D<N>::from([&](std::size_t n) __attribute__((always_inline)) { return static_cast<double>(p.row[n]); });
      const D<N> last = static_cast<double>(LAST_ROW);
      lanes::store_segment<N>(r.shaper_row.data() + first,
                              lanes::select(row >= last, D<N>(std::numeric_limits<double>::quiet_NaN()), row));
      lanes::store_segment<N>(r.shaper_lo.data() + first, lo);
      lanes::store_segment<N>(r.shaper_rise.data() + first, rise);
    }
    alone |= (~ok).bits() << first;
  }
  return alone;
}

ZL58_LANES_TARGET("avx512f") unsigned run8(Rows& r, std::size_t vectors) { return run<8>(r, vectors); }
ZL58_LANES_TARGET("avx2") unsigned run4(Rows& r, std::size_t vectors) { return run<4>(r, vectors); }
unsigned run2(Rows& r, std::size_t vectors) { return run<2>(r, vectors); }
ZL58_LANES_TARGET("avx2") unsigned run2_avx2(Rows& r, std::size_t vectors) { return run<2>(r, vectors); }

std::int64_t flag(bool on) { return on ? -1 : 0; }

}  // namespace

void Lanes::begin(std::span<const Member> members, std::size_t width) {
  members_ = members.first(std::min(members.size(), MAX));
  width = std::min(width, MAX);
  const std::size_t count = members_.size();
  // The narrowest vectors that hold the members, at most the processor's.
  width_ = width < 2 || count == 0 ? 1 : std::min(width, count > 4 ? std::size_t{8} : count > 2 ? 4 : 2);
  all_ = (1u << count) - 1;
  if (width_ < 2) return;
  vectors_ = (count + width_ - 1) / width_;
  for (std::size_t n = 0; n < vectors_ * width_; ++n) {
    const Member& m = members_[n < count ? n : 0];
    rows_.rate_up[n] = m.settings->rising;
    rows_.rate_down[n] = m.settings->falling;
    rows_.upper[n] = m.settings->upper;
    rows_.lower[n] = m.settings->lower;
    rows_.dt[n] = m.dt;
    rows_.trigger[n] = 0.0;
    rows_.shaper_row[n] = std::numeric_limits<double>::quiet_NaN();
    take(n);
  }
  switch (width_) {
    case 8: run_ = run8; break;
    case 4: run_ = run4; break;
    default: run_ = lanes::pairs_in_avx2() ? run2_avx2 : run2; break;
  }
}

void Lanes::take(std::size_t n) {
  const Lfo& l = *members_[n < members_.size() ? n : 0].lfo;
  rows_.v[n] = l.v;
  rows_.pull_left[n] = l.pull_left;
  rows_.rising[n] = flag(l.rising);
  rows_.triggered[n] = flag(l.triggered);
}

void Lanes::give(std::size_t n) const {
  Lfo& l = *members_[n].lfo;
  l.v = rows_.v[n];
  l.pull_left = rows_.pull_left[n];
  l.rising = rows_.rising[n] != 0;
  l.triggered = rows_.triggered[n] != 0;
}

void Lanes::step_alone(unsigned alone) {
  // In lanes, a trigger, a pull or a turn: Lfo::step on the record, which
  // the lane takes back.
  const bool laned = width_ >= 2;
  for (; alone != 0; alone &= alone - 1) {
    const auto n = static_cast<std::size_t>(__builtin_ctz(alone));
    const Member& m = members_[n];
    if (laned) give(n);
    rows_.out[n] = m.lfo->step(*m.settings, rows_.trigger[n], m.dt);
    if (laned) take(n);
  }
}

void Lanes::end() {
  if (width_ >= 2) {
    for (std::size_t n = 0; n < members_.size(); ++n) give(n);
  }
  members_ = {};
  width_ = 0;
  vectors_ = 0;
  all_ = 0;
}

}  // namespace zl58::lfo
