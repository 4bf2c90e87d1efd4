// The oscillators' plain ramp steps for several voices side by side, one
// oscillator a lane, their ramp state kept in the lanes between steps.
#include "zl58/vco_lanes.h"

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
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "zl58/lanes.h"
#include "zl58/tables_vco.h"
#include "zl58/vco_ramp.h"

namespace zl58::vco {

using lanes::MAX;

// What a plain step changes of an oscillator, and the blep windows and
// delay lines its two pushes move: the capacitor, the cached exponential
// (its law's x, y, z, exponent, value), the pulse and its slope, the
// comparator's offset and last edge, the reset's start and flyback end, the
// saw's and the pulse's correction windows (w) and delay lines (d), and the
// outputs.
#define ZL58_OSC_FIELDS(X)                                                                                    \
  X(v) X(cx) X(cy) X(cz) X(ce) X(cval) X(pulse) X(slope) X(offset) X(last_edge) X(start) X(flyback) X(sw0) \
      X(sw1) X(sw2) X(sw3) X(sd0) X(sd1) X(pw0) X(pw1) X(pw2) X(pw3) X(pd0) X(pd1) X(osaw) X(opulse)

// What a plain step reads of its tick: the converter's law, dt over the
// charge scale, the threshold, dt, the pulse-width level and amplitude.
#define ZL58_DRIVE_FIELDS(X) X(x) X(y) X(z) X(k) X(v_low) X(dt) X(level) X(amp)

// One value of every lane.
using Values = double[MAX];
using Masks = std::int64_t[MAX];

struct Lanes::Bank {
  struct {
#define ZL58_ROW(field) alignas(64) Values field;
    ZL58_OSC_FIELDS(ZL58_ROW)
#undef ZL58_ROW
  } s;
  struct {
#define ZL58_ROW(field) alignas(64) Values field;
    ZL58_DRIVE_FIELDS(ZL58_ROW)
#undef ZL58_ROW
  } d;
  // The outputs of run_steps's steps, a row each.
  alignas(64) Values saw_at[Lanes::STEPS];
  alignas(64) Values pulse_at[Lanes::STEPS];
  alignas(64) Masks high;   // the comparator has decided for a high pulse
  alignas(64) Masks exact;  // no reuse of the cached exponential
  std::array<Tick*, MAX> ticks{};
  // Sets of lanes, a bit each: a hold, events or a flyback reaching beyond
  // the step (the next step is not plain); the record still lists resets of
  // an earlier step.
  unsigned busy = 0;
  unsigned resets = 0;
  std::size_t count = 0;
  std::size_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  bool accurate = false;
};

static_assert(sizeof(Lanes::Bank) <= 4096);
static_assert(alignof(Lanes::Bank) <= 64);

namespace {

using lanes::D;
using lanes::first_of;
using lanes::Mask;
using lanes::store;

#define ZL58_LANE [[gnu::always_inline]] inline

template <std::size_t N>
ZL58_LANE D<N> load(const Values& r) {
  return first_of<D<N>>(r);
}


template <std::size_t N>
ZL58_LANE Mask<N> load_mask(const Masks& r) {
  return first_of<Mask<N>>(r);
}

// Where `a` equals `b` (never in a lane holding NaN).
template <std::size_t N>
ZL58_LANE Mask<N> equal(const D<N>& a, const D<N>& b) {
  return Mask<N>(a.v == b.v);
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

// The lanes of a set, a bit each, as a mask.
template <std::size_t N, std::size_t... K>
ZL58_LANE Mask<N> mask_of(unsigned set, std::index_sequence<K...>) {
  using I = typename Mask<N>::V;
  return Mask<N>(((I{} + set) & I{std::int64_t{1} << K...}) != 0);
}
template <std::size_t N>
ZL58_LANE Mask<N> mask_of(unsigned set) {
  return mask_of<N>(set, std::make_index_sequence<N>());
}

// A mask as a set of lanes, a bit each.
template <std::size_t N>
ZL58_LANE unsigned set_of(const Mask<N>& m) {
  unsigned set = 0;
  for (std::size_t n = 0; n < N; ++n) set |= m[n] ? 1u << n : 0u;
  return set;
}

// One plain step of every lane in the set `lanes` (the others keep their
// rows). Gives the set of those whose step was plain; the others (a
// crossing of the threshold, or the saw reaching the pulse's falling edge)
// are to step alone, from their rows as they were.
template <std::size_t N, bool ACCURATE>
ZL58_LANE unsigned run(Lanes::Bank& b, unsigned lanes) {
  const Mask<N> go = mask_of<N>(lanes);
  const D<N> v0 = load<N>(b.s.v);
  const D<N> x = load<N>(b.d.x);
  const D<N> y = load<N>(b.d.y);
  const D<N> z = load<N>(b.d.z);
  const D<N> k = load<N>(b.d.k);
  D<N> v1;
  ramp::Exponent<D<N>> e{};
  D<N> exp_e;
  Mask<N> reuse;
  if constexpr (ACCURATE) {
    // The library's exp lane by lane on exponents worked out side by side.
    const auto rate = [&](const D<N>& at) {
      D<N> r = ramp::exponent_value(x, y, z, at);
      for (std::size_t n = 0; n < N; ++n) {
        if (go[n]) r.set(n, std::exp(r[n]));
      }
      return -k * r;
    };
    v1 = ramp::runge_kutta(v0, 1.0, rate);
  } else {
    e = ramp::exponent_at(x, y, z, v0);
    // The exponential: the cache's series where the one-oscillator step
    // reuses it, the library's exp elsewhere.
    const D<N> moved = e.e - load<N>(b.s.ce);
    reuse = ~load_mask<N>(b.exact) & equal(load<N>(b.s.cx), x) & equal(load<N>(b.s.cy), y) &
            equal(load<N>(b.s.cz), z) & (ramp::magnitude(moved) < ramp::CACHE_REACH);
    exp_e = ramp::series(load<N>(b.s.cval), moved);
    const Mask<N> fresh = go & ~reuse;
    if (fresh.any()) {
      for (std::size_t n = 0; n < N; ++n) {
        if (fresh[n]) exp_e.set(n, std::exp(e.e[n]));
      }
    }
    v1 = ramp::Taylor<D<N>>(k, exp_e, e).whole_step(v0);
  }
  const Mask<N> crossing = v1 < load<N>(b.d.v_low);
  const D<N> saw = saw_at(v1);

  // The comparator looks only near the level: most steps end far below.
  const Mask<N> high = load_mask<N>(b.high);
  const D<N> offset = load<N>(b.s.offset);
  const D<N> last_edge = load<N>(b.s.last_edge);
  const D<N> dt = load<N>(b.d.dt);
  D<N> negative(0.0);
  const Mask<N> decaying = go & high & (offset < 0.0);
  if (decaying.any()) {
    for (std::size_t n = 0; n < N; ++n) {
      if (decaying[n]) negative.set(n, ramp::decayed(offset[n], 1.0, last_edge[n], dt[n]));
    }
  }
  const Mask<N> falling = high & (saw >= load<N>(b.d.level) - ramp::FALL_MARGIN + negative);
  const Mask<N> plain = go & ~(crossing | falling);

  // What tick_at leaves after a plain step, in the plain lanes: where every
  // lane is plain (mostly), whole rows; elsewhere the others keep theirs.
  const unsigned set = set_of(plain);
  // Inlined always, like the lane code it holds: a lambda does not take
  // the enclosing function's target, and its masks need AVX2's move.
  const auto commit = [&](auto whole) __attribute__((always_inline)) {
    const auto put = [&](Values& r, const D<N>& now) {
      if constexpr (decltype(whole)::value) {
        store<N>(r, now);
      } else {
        store<N>(r, lanes::select(plain, now, load<N>(r)));
      }
    };
    if constexpr (!ACCURATE) {
      // The cache changes only where a plain lane asked the library.
      if ((plain & ~reuse).any()) {
        put(b.s.cx, lanes::select(reuse, load<N>(b.s.cx), x));
        put(b.s.cy, lanes::select(reuse, load<N>(b.s.cy), y));
        put(b.s.cz, lanes::select(reuse, load<N>(b.s.cz), z));
        put(b.s.ce, lanes::select(reuse, load<N>(b.s.ce), e.e));
        put(b.s.cval, lanes::select(reuse, load<N>(b.s.cval), exp_e));
      }
    }
    put(b.s.v, v1);
    const D<N> pulse = load<N>(b.s.pulse) + load<N>(b.s.slope) * (1.0 - 0.0);
    const D<N> level = lanes::select(pulse >= 0.5, D<N>(1.0), D<N>(0.0));
    put(b.s.pulse, level);
    put(b.s.slope, D<N>(0.0));
    put(b.s.flyback, D<N>(std::numeric_limits<double>::quiet_NaN()));
    // Blep::push of `in`: gives the delay line's older input plus its
    // correction; window and delay line move on.
    const auto push = [&](Values& w0, Values& w1, Values& w2, Values& w3, Values& d0, Values& d1, const D<N>& in) {
      const D<N> out = load<N>(d0) + load<N>(w0);
      put(w0, load<N>(w1));
      put(w1, load<N>(w2));
      put(w2, load<N>(w3));
      put(w3, D<N>(0.0));
      put(d0, load<N>(d1));
      put(d1, in);
      return out;
    };
    put(b.s.osaw, push(b.s.sw0, b.s.sw1, b.s.sw2, b.s.sw3, b.s.sd0, b.s.sd1, saw));
    put(b.s.opulse, load<N>(b.d.amp) * push(b.s.pw0, b.s.pw1, b.s.pw2, b.s.pw3, b.s.pd0, b.s.pd1, level));
    put(b.s.start, load<N>(b.s.start) - 1.0);
    const D<N> edge = last_edge - 1.0;
    put(b.s.last_edge, edge);
    const Mask<N> forget = ~equal(offset, D<N>(0.0)) & (-edge * dt >= ramp::OFFSET_FORGET);
    put(b.s.offset, lanes::select(forget, D<N>(0.0), offset));
  };
  if (set == (1u << N) - 1) {
    commit(std::true_type());
  } else {
    commit(std::false_type());
  }
  return set;
}

// Up to `steps` steps of every lane of a bank (all members, none held),
// one after another, each fully plain step's outputs in the bank's rows of
// that step. Stops after the first step where a lane's step was not plain,
// its `plain` lanes stepped; gives the steps run.
template <std::size_t N, bool ACCURATE>
ZL58_LANE std::size_t run_steps(Lanes::Bank& b, std::size_t steps, unsigned& plain) {
  constexpr unsigned ALL = (1u << N) - 1;
  for (std::size_t s = 0; s < steps; ++s) {
    plain = run<N, ACCURATE>(b, ALL);
    if (plain != ALL) return s + 1;
    store<N>(b.saw_at[s], load<N>(b.s.osaw));
    store<N>(b.pulse_at[s], load<N>(b.s.opulse));
  }
  return steps;
}

#undef ZL58_LANE

#define ZL58_WIDE(width, isa)                                                           \
  template <bool ACCURATE>                                                              \
  ZL58_LANES_TARGET(isa)                                                                \
  unsigned run##width(Lanes::Bank& bank, unsigned lanes) {                              \
    return run<width, ACCURATE>(bank, lanes);                                           \
  }                                                                                     \
  template <bool ACCURATE>                                                              \
  ZL58_LANES_TARGET(isa)                                                                \
  std::size_t run_steps##width(Lanes::Bank& bank, std::size_t steps, unsigned& plain) { \
    return run_steps<width, ACCURATE>(bank, steps, plain);                              \
  }
ZL58_WIDE(8, "avx512f")
ZL58_WIDE(4, "avx2")
#undef ZL58_WIDE
template <bool ACCURATE>
ZL58_LANES_TARGET("avx2")
unsigned run2_avx2(Lanes::Bank& bank, unsigned lanes) {
  return run<2, ACCURATE>(bank, lanes);
}
template <bool ACCURATE>
ZL58_LANES_TARGET("avx2")
std::size_t run_steps2_avx2(Lanes::Bank& bank, std::size_t steps, unsigned& plain) {
  return run_steps<2, ACCURATE>(bank, steps, plain);
}
template <bool ACCURATE>
unsigned run2(Lanes::Bank& bank, unsigned lanes) {
  return run<2, ACCURATE>(bank, lanes);
}
template <bool ACCURATE>
std::size_t run_steps2(Lanes::Bank& bank, std::size_t steps, unsigned& plain) {
  return run_steps<2, ACCURATE>(bank, steps, plain);
}

template <bool ACCURATE>
std::size_t run_bank_steps(Lanes::Bank& bank, std::size_t steps, unsigned& plain) {
  switch (bank.width) {
    case 8: return run_steps8<ACCURATE>(bank, steps, plain);
    case 4: return run_steps4<ACCURATE>(bank, steps, plain);
    default:
      return lanes::pairs_in_avx2() ? run_steps2_avx2<ACCURATE>(bank, steps, plain)
                                    : run_steps2<ACCURATE>(bank, steps, plain);
  }
}

template <bool ACCURATE>
unsigned run_bank(Lanes::Bank& bank, unsigned lanes) {
  switch (bank.width) {
    case 8: return run8<ACCURATE>(bank, lanes);
    case 4: return run4<ACCURATE>(bank, lanes);
    default: return lanes::pairs_in_avx2() ? run2_avx2<ACCURATE>(bank, lanes) : run2<ACCURATE>(bank, lanes);
  }
}

Outputs alone(Tick& t) {
  return t.osc->tick_at(*t.drive, t.syncs, t.step, t.dt, t.pw_level, t.amplitude, t.sync_hold);
}

// Lane n of the bank takes its tick's drive and step.
void take_drive(Lanes::Bank& b, std::size_t n, const Tick& t) {
  const Row& row = t.drive->row;
  b.d.x[n] = t.drive->ln_ic.x;
  b.d.y[n] = t.drive->ln_ic.y;
  b.d.z[n] = t.drive->ln_ic.z;
  b.d.k[n] = t.dt / (t.osc->reset_seen ? row.scale_charge : row.scale_first);
  b.d.v_low[n] = row.v_low;
  b.d.dt[n] = t.dt;
  b.d.level[n] = t.pw_level;
  b.d.amp[n] = t.amplitude;
}

// Lane n of the bank takes an oscillator's state, and gives it back.
void take_state(Lanes::Bank& b, std::size_t n, const Osc& o) {
  b.s.v[n] = o.v;
  b.s.cx[n] = o.cache.ln_ic.x;
  b.s.cy[n] = o.cache.ln_ic.y;
  b.s.cz[n] = o.cache.ln_ic.z;
  b.s.ce[n] = o.cache.exponent;
  b.s.cval[n] = o.cache.value;
  b.s.pulse[n] = o.pulse;
  b.s.slope[n] = o.pulse_slope;
  b.s.offset[n] = o.offset;
  b.s.last_edge[n] = o.last_edge;
  b.s.start[n] = o.reset.start;
  b.s.flyback[n] = o.reset.flyback_end;
  for (Values* r : {&b.s.sw0, &b.s.sw1, &b.s.sw2, &b.s.sw3}) (*r)[n] = o.saw_blep.window[r - &b.s.sw0];
  for (Values* r : {&b.s.pw0, &b.s.pw1, &b.s.pw2, &b.s.pw3}) (*r)[n] = o.pulse_blep.window[r - &b.s.pw0];
  b.s.sd0[n] = o.saw_blep.delay[0];
  b.s.sd1[n] = o.saw_blep.delay[1];
  b.s.pd0[n] = o.pulse_blep.delay[0];
  b.s.pd1[n] = o.pulse_blep.delay[1];
  b.s.osaw[n] = o.out.saw;
  b.s.opulse[n] = o.out.pulse;
  b.high[n] = o.pulse_high ? -1 : 0;
  b.exact[n] = o.exact ? -1 : 0;
  const unsigned bit = 1u << n;
  b.busy = o.hold > 0.0 || o.event_count != 0 || o.reset.flyback_end > 1.0 ? b.busy | bit : b.busy & ~bit;
  b.resets = o.reset_count != 0 ? b.resets | bit : b.resets & ~bit;
}

void give_state(const Lanes::Bank& b, std::size_t n, Osc& o) {
  o.v = b.s.v[n];
  o.cache = {{b.s.cx[n], b.s.cy[n], b.s.cz[n]}, b.s.ce[n], b.s.cval[n]};
  o.pulse = b.s.pulse[n];
  o.pulse_slope = b.s.slope[n];
  o.offset = b.s.offset[n];
  o.last_edge = b.s.last_edge[n];
  o.reset.start = b.s.start[n];
  o.reset.flyback_end = b.s.flyback[n];
  o.saw_blep.window = {b.s.sw0[n], b.s.sw1[n], b.s.sw2[n], b.s.sw3[n]};
  o.pulse_blep.window = {b.s.pw0[n], b.s.pw1[n], b.s.pw2[n], b.s.pw3[n]};
  o.saw_blep.delay = {b.s.sd0[n], b.s.sd1[n]};
  o.pulse_blep.delay = {b.s.pd0[n], b.s.pd1[n]};
  o.out = {b.s.osaw[n], b.s.opulse[n]};
}

// The lanes a bank of `count` members runs in.
std::size_t vector_width(std::size_t count) { return count > 4 ? 8 : count > 2 ? 4 : 2; }

}  // namespace

void Lanes::begin(std::span<Tick> ticks) {
  ticks_ = ticks.first(std::min(ticks.size(), MAX));
  ticked_ = false;
  banks_ = 0;
  const std::size_t width = std::min(lanes::width(), MAX);
  constexpr std::uint8_t NONE = 0xff;
  // One filling bank for each motion.
  std::array<std::uint8_t, 2> filling{NONE, NONE};
  for (std::size_t m = 0; m < ticks_.size(); ++m) {
    bank_of_[m] = NONE;
    if (width < 2) continue;
    const bool accurate = ticks_[m].osc->accurate_ramp;
    std::uint8_t& f = filling[accurate ? 1 : 0];
    if (f == NONE || bank_[f]->count == width) {
      f = static_cast<std::uint8_t>(banks_);
      bank_[banks_] = new (&room_[banks_]) Bank;
      bank_[banks_]->accurate = accurate;
      ++banks_;
    }
    Bank& b = *bank_[f];
    bank_of_[m] = f;
    lane_of_[m] = static_cast<std::uint8_t>(b.count);
    b.ticks[b.count++] = &ticks_[m];
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count == 1) {
      // A lone member steps alone.
      bank_of_[static_cast<std::size_t>(b.ticks[0] - ticks_.data())] = NONE;
      continue;
    }
    b.width = vector_width(b.count);
    // Idle lanes repeat the first member: finite values, never stepped.
    for (std::size_t n = 0; n < b.width; ++n) {
      const Tick& t = *b.ticks[n < b.count ? n : 0];
      take_state(b, n, *t.osc);
      take_drive(b, n, t);
    }
  }
  alones_ = 0;
  for (std::size_t m = 0; m < ticks_.size(); ++m) {
    if (bank_of_[m] == NONE) alone_[alones_++] = static_cast<std::uint8_t>(m);
  }
}

void Lanes::refresh(std::size_t k) {
  // A tick that steps alone reads its values itself.
  if (k >= ticks_.size() || bank_of_[k] == 0xff) return;
  take_drive(*bank_[bank_of_[k]], lane_of_[k], ticks_[k]);
}

namespace {

// The set of a bank's members with a sync request.
[[gnu::always_inline]] inline unsigned held_of(const Lanes::Bank& b) {
  unsigned held = 0;
  for (std::size_t n = 0; n < b.count; ++n) {
    if (!b.ticks[n]->syncs.empty()) held |= 1u << n;
  }
  return held;
}

}  // namespace

[[gnu::always_inline]] inline void Lanes::finish_step(Bank& b, unsigned plain) {
  for (std::size_t n = 0; n < b.count; ++n) b.ticks[n]->out = {b.s.osaw[n], b.s.opulse[n]};
  // A plain step lists no resets.
  for (unsigned cleared = b.resets & plain; cleared != 0; cleared &= cleared - 1) {
    b.ticks[std::countr_zero(cleared)]->osc->reset_count = 0;
  }
  b.resets &= ~plain;
  for (unsigned rest = ((1u << b.count) - 1) & ~plain; rest != 0; rest &= rest - 1) {
    const std::size_t n = static_cast<std::size_t>(std::countr_zero(rest));
    Tick& t = *b.ticks[n];
    give_state(b, n, *t.osc);
    t.out = alone(t);
    take_state(b, n, *t.osc);
    take_drive(b, n, t);
  }
}

void Lanes::tick() {
  ticked_ = true;
  for (std::size_t a = 0; a < alones_; ++a) ticks_[alone_[a]].out = alone(ticks_[alone_[a]]);
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count < 2) continue;
    // The members' lanes with nothing pending and no request.
    const unsigned go = ((1u << b.count) - 1) & ~b.busy & ~held_of(b);
    finish_step(b, b.accurate ? run_bank<true>(b, go) : run_bank<false>(b, go));
  }
}

void Lanes::tick_steps(std::size_t steps) {
  steps = std::min(steps, STEPS);
  if (steps == 0) return;
  ticked_ = true;
  for (std::size_t a = 0; a < alones_; ++a) {
    Tick& t = ticks_[alone_[a]];
    for (std::size_t s = 0; s < steps; ++s) {
      if (s > 0) ++t.step;
      t.out = alone(t);
      t.outs[s] = t.out;
    }
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count < 2) continue;
    const unsigned held = held_of(b);
    const unsigned members = (1u << b.count) - 1;
    std::array<std::uint64_t, MAX> first{};
    for (std::size_t n = 0; n < b.count; ++n) first[n] = b.ticks[n]->step;
    for (std::size_t s = 0; s < steps;) {
      std::size_t run = 1;
      unsigned plain = 0;
      if (b.count == b.width && (b.busy | held) == 0) {
        // Every lane a member, none held: the plain steps one after another.
        run = b.accurate ? run_bank_steps<true>(b, steps - s, plain)
                         : run_bank_steps<false>(b, steps - s, plain);
        const std::size_t whole = plain == members ? run : run - 1;
        for (std::size_t d = 0; d < whole; ++d) {
          for (std::size_t n = 0; n < b.count; ++n)
            b.ticks[n]->outs[s + d] = {b.saw_at[d][n], b.pulse_at[d][n]};
        }
        if (whole > 0) {
          // A plain step lists no resets.
          for (unsigned cleared = b.resets; cleared != 0; cleared &= cleared - 1) {
            b.ticks[std::countr_zero(cleared)]->osc->reset_count = 0;
          }
          b.resets = 0;
        }
        if (plain == members) {
          for (std::size_t n = 0; n < b.count; ++n) b.ticks[n]->out = b.ticks[n]->outs[s + run - 1];
          s += run;
          continue;
        }
      } else {
        const unsigned go = members & ~b.busy & ~held;
        plain = b.accurate ? run_bank<true>(b, go) : run_bank<false>(b, go);
      }
      // The last step run left lanes to step alone (not plain, held or busy).
      const std::size_t at = s + run - 1;
      for (std::size_t n = 0; n < b.count; ++n) b.ticks[n]->step = first[n] + at;
      finish_step(b, plain);
      for (std::size_t n = 0; n < b.count; ++n) b.ticks[n]->outs[at] = b.ticks[n]->out;
      s += run;
    }
    for (std::size_t n = 0; n < b.count; ++n) b.ticks[n]->step = first[n] + steps - 1;
  }
}

void Lanes::end() {
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count && b.count > 1; ++n) {
      Osc& o = *b.ticks[n]->osc;
      give_state(b, n, o);
      if (ticked_) o.step = b.ticks[n]->step;
    }
    b.~Bank();
  }
  banks_ = 0;
}

void tick_lanes(std::span<Tick> ticks) {
  for (std::size_t first = 0; first < ticks.size(); first += MAX) {
    Lanes lanes;
    lanes.begin(ticks.subspan(first, std::min(MAX, ticks.size() - first)));
    lanes.tick();
    lanes.end();
  }
}

}  // namespace zl58::vco
