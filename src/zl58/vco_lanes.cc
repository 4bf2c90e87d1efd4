// The oscillators' plain ramp steps for several voices side by side, one
// oscillator a lane.
#include "zl58/vco_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "zl58/lanes.h"
#include "zl58/tables_vco.h"
#include "zl58/vco_ramp.h"

namespace zl58::vco {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;

#define ZL58_LANE [[gnu::always_inline]] inline

// Whether tick's step can be a plain ramp step, as far as the state tells
// before it: no request, no hold, nothing pending, no flyback reaching past
// the step.
bool plain_before(const Tick& t) {
  const Osc& o = *t.osc;
  return t.syncs.empty() && !(o.hold > 0.0) && o.event_count == 0 && !(o.reset.flyback_end > 1.0);
}

Outputs alone(Tick& t) {
  return t.osc->tick_at(*t.drive, t.syncs, t.step, t.dt, t.pw_level, t.amplitude, t.sync_hold);
}

// Lane n from f(tick n).
template <std::size_t N, class F>
ZL58_LANE D<N> gather(Tick* const* ticks, F f) {
  return D<N>::from([&](std::size_t n) { return f(*ticks[n]); });
}

// ramp::saw_at in every lane.
template <std::size_t N>
ZL58_LANE D<N> saw_at(const D<N>& v) {
  constexpr std::size_t LAST_ROW = tables_vco::SAW_OUT.size() - 2;
  const D<N> x = (v - 1.0) * 8.0;
  // std::clamp's comparisons in its order: a NaN stays NaN (and reads row 0).
  const D<N> c = lanes::select(x < 0.0, D<N>(0.0), lanes::select(D<N>(120.0) < x, D<N>(120.0), x));
  std::array<std::int32_t, N> rows = lanes::whole(c);
  for (std::int32_t& r : rows) r = std::min<std::int32_t>(r, LAST_ROW);
  // Rows below 120: the signed conversions are exact.
  const D<N> t = c - D<N>::from([&](std::size_t n) { return static_cast<double>(rows[n]); });
  const D<N> a = D<N>::from([&](std::size_t n) { return tables_vco::SAW_OUT[rows[n]]; });
  const D<N> b = D<N>::from([&](std::size_t n) { return tables_vco::SAW_OUT[rows[n] + 1]; });
  return a + t * (b - a);
}

// Ticks 0 .. count-1 step together in N lanes (count ≥ 2; `ticks` holds N
// entries, the idle lanes repeating the first), all with the Runge-Kutta
// motion (ACCURATE) or all with the Taylor step; a lane whose step turns out
// not plain (a crossing of the threshold, or the saw reaching the pulse's
// falling edge) steps alone instead, its state untouched until then.
template <std::size_t N, bool ACCURATE>
ZL58_LANE void run(Tick* const* ticks, std::size_t count) {
  const D<N> v0 = gather<N>(ticks, [](const Tick& t) { return t.osc->v; });
  const D<N> x = gather<N>(ticks, [](const Tick& t) { return t.drive->ln_ic.x; });
  const D<N> y = gather<N>(ticks, [](const Tick& t) { return t.drive->ln_ic.y; });
  const D<N> z = gather<N>(ticks, [](const Tick& t) { return t.drive->ln_ic.z; });
  const D<N> scale = gather<N>(
      ticks, [](const Tick& t) { return t.osc->reset_seen ? t.drive->row.scale_charge : t.drive->row.scale_first; });
  const D<N> k = gather<N>(ticks, [](const Tick& t) { return t.dt; }) / scale;
  D<N> v1;
  ramp::Exponent<D<N>> e{};
  D<N> exp_e;
  Mask<N> reuse;
  if constexpr (ACCURATE) {
    // The library's exp lane by lane on exponents worked out side by side.
    const auto rate = [&](const D<N>& at) {
      D<N> r = ramp::exponent_value(x, y, z, at);
      for (std::size_t n = 0; n < count; ++n) r.set(n, std::exp(r[n]));
      return -k * r;
    };
    v1 = ramp::runge_kutta(v0, 1.0, rate);
  } else {
    e = ramp::exponent_at(x, y, z, v0);

    // The exponential: the cache's series where the one-oscillator step
    // reuses it, the library's exp elsewhere.
    for (std::size_t n = 0; n < N; ++n) {
      const Tick& t = *ticks[n];
      reuse.set(n, !t.osc->exact && t.osc->cache.ln_ic == t.drive->ln_ic);
    }
    const D<N> cached = gather<N>(ticks, [](const Tick& t) { return t.osc->cache.exponent; });
    const D<N> moved = e.e - cached;
    reuse = reuse & (ramp::magnitude(moved) < ramp::CACHE_REACH);
    exp_e = ramp::series(gather<N>(ticks, [](const Tick& t) { return t.osc->cache.value; }), moved);
    for (std::size_t n = 0; n < count; ++n) {
      if (!reuse[n]) exp_e.set(n, std::exp(e.e[n]));
    }
    v1 = ramp::Taylor<D<N>>(k, exp_e, e).whole_step(v0);
  }
  const Mask<N> crossing = v1 < gather<N>(ticks, [](const Tick& t) { return t.drive->row.v_low; });
  const D<N> saw = saw_at(v1);

  for (std::size_t n = 0; n < count; ++n) {
    Tick& t = *ticks[n];
    Osc& o = *t.osc;
    if (crossing[n]) {
      t.out = alone(t);
      continue;
    }
    if (o.pulse_high) {
      // The comparator looks only near the level: most steps end far below.
      const double negative = o.offset < 0.0 ? ramp::decayed(o.offset, 1.0, o.last_edge, t.dt) : 0.0;
      if (saw[n] >= t.pw_level - ramp::FALL_MARGIN + negative) {
        t.out = alone(t);
        continue;
      }
    }
    // What tick_at leaves after a plain step.
    o.step = t.step;
    o.reset_count = 0;
    if (!ACCURATE && !reuse[n]) o.cache = {t.drive->ln_ic, e.e[n], exp_e[n]};
    o.v = v1[n];
    o.pulse += o.pulse_slope * (1.0 - 0.0);
    o.pulse_slope = 0.0;
    o.pulse = o.pulse >= 0.5 ? 1.0 : 0.0;
    o.reset.flyback_end = std::numeric_limits<double>::quiet_NaN();
    const Outputs now{o.saw_blep.push(saw[n]), t.amplitude * o.pulse_blep.push(o.pulse)};
    o.out = now;
    t.out = now;
    o.reset.start -= 1.0;
    o.last_edge -= 1.0;
    if (o.offset != 0.0 && -o.last_edge * t.dt >= ramp::OFFSET_FORGET) o.offset = 0.0;
  }
}

#undef ZL58_LANE

#if defined(__x86_64__)
#define ZL58_WIDE(width, isa)                                                                             \
  template <bool ACCURATE>                                                                                \
  [[gnu::target(isa)]] void run##width(Tick* const* ticks, std::size_t count) {                           \
    run<width, ACCURATE>(ticks, count);                                                                   \
  }
#else
#define ZL58_WIDE(width, isa)                                                                             \
  template <bool ACCURATE>                                                                                \
  void run##width(Tick* const* ticks, std::size_t count) {                                                \
    run<width, ACCURATE>(ticks, count);                                                                   \
  }
#endif
ZL58_WIDE(8, "avx512f")
ZL58_WIDE(4, "avx2")
#undef ZL58_WIDE
template <bool ACCURATE>
void run2(Tick* const* ticks, std::size_t count) {
  run<2, ACCURATE>(ticks, count);
}

// A group of `count` plain steps (at most MAX) in the narrowest vectors
// that hold it; the idle lanes repeat the first.
template <bool ACCURATE>
void run_group(std::array<Tick*, MAX>& group, std::size_t count) {
  if (count == 1) {
    group[0]->out = alone(*group[0]);
    return;
  }
  const std::size_t width = count > 4 ? 8 : count > 2 ? 4 : 2;
  for (std::size_t n = count; n < width; ++n) group[n] = group[0];
  switch (width) {
    case 8: run8<ACCURATE>(group.data(), count); break;
    case 4: run4<ACCURATE>(group.data(), count); break;
    default: run2<ACCURATE>(group.data(), count); break;
  }
}

}  // namespace

void tick_lanes(std::span<Tick> ticks) {
  const std::size_t width = std::min(lanes::width(), MAX);
  // The Taylor steps and the Runge-Kutta steps, each a group of their own.
  std::array<std::array<Tick*, MAX>, 2> group;
  std::array<std::size_t, 2> count{};
  for (Tick& t : ticks) {
    if (width < 2 || !plain_before(t)) {
      t.out = alone(t);
      continue;
    }
    const std::size_t kind = t.osc->accurate_ramp ? 1 : 0;
    group[kind][count[kind]++] = &t;
    if (count[kind] == width) {
      if (kind == 1) {
        run_group<true>(group[1], width);
      } else {
        run_group<false>(group[0], width);
      }
      count[kind] = 0;
    }
  }
  if (count[0] > 0) run_group<false>(group[0], count[0]);
  if (count[1] > 0) run_group<true>(group[1], count[1]);
}

}  // namespace zl58::vco
