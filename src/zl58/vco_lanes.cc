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

#include "zl58/elementary.h"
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
#define ZL58_OSC_FIELDS(X) ZL58_LAW_FIELDS(X) ZL58_STEP_FIELDS(X)
// The law the cached exponential was taken at, apart: a run of steps
// holds only which lanes' law it is.
#define ZL58_LAW_FIELDS(X) X(cx) X(cy) X(cz)
#define ZL58_STEP_FIELDS(X)                                                                                     \
  X(v) X(ce) X(cval) X(pulse) X(slope) X(offset) X(last_edge) X(start) X(flyback) X(sw0) X(sw1) X(sw2) X(sw3) \
      X(sd0) X(sd1) X(pw0) X(pw1) X(pw2) X(pw3) X(pd0) X(pd1) X(osaw) X(opulse)

// What a plain step reads of its tick: the converter's law, dt over the
// charge scale, the threshold, dt, the pulse-width level and amplitude, and
// the mix of its outputs.
#define ZL58_DRIVE_FIELDS(X) X(x) X(y) X(z) X(k) X(v_low) X(dt) X(level) X(amp) X(mix_saw) X(mix_pulse)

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
  alignas(64) Masks high;   // the comparator has decided for a high pulse
  alignas(64) Masks exact;  // no reuse of the cached exponential
  std::array<Tick*, MAX> ticks{};
  // Sets of lanes, a bit each: a hold, events or a flyback reaching beyond
  // the step (the next step is not plain); the record still lists resets of
  // an earlier step.
  unsigned busy = 0;
  unsigned resets = 0;
  // Lanes whose state is with their oscillator, not in the rows: busy
  // after their last step alone, so that the next one is alone too.
  unsigned out = 0;
  // Lanes whose oscillator has seen a reset (Osc::reset_seen, which picks
  // its charge scale), as of their state's last taking: the drive's
  // refresh at each control step reads it here, not from the oscillator
  // record that the lanes leave cold.
  unsigned seen = 0;
  std::size_t count = 0;
  std::size_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  bool accurate = false;
  // A bank of two runs in AVX2's encoding (lanes::pairs_in_avx2, which
  // holds from begin to end as the width does).
  bool avx2 = false;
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
  return lanes::compare<lanes::Compare::EQUAL, N>(a.v, b.v);
}

// ramp::saw_at in every lane.
template <std::size_t N>
ZL58_LANE D<N> saw_at(const D<N>& v) {
  constexpr std::size_t LAST_ROW = tables_vco::SAW_OUT.size() - 2;
  using ramp::splat;
  const D<N> x = (v - splat<ramp::ONE>(v)) * splat<ramp::EIGHT>(v);
  // std::clamp's comparisons in its order: a NaN stays NaN (and reads row 0).
  const D<N> top = splat<ramp::ONE_TWENTY>(v);
  const D<N> c = lanes::select(x < 0.0, D<N>(0.0), lanes::select(top < x, top, x));
  std::array<std::int32_t, N> rows = lanes::whole(c);
  for (std::int32_t& r : rows) r = std::min<std::int32_t>(r, LAST_ROW);
  // Rows below 120: the signed conversions are exact.
  const D<N> t = c - D<N>::from([&](std::size_t n) { return static_cast<double>(rows[n]); });
  // Each lane's two neighbours from one address (its row taken unsigned,
  // which needs no widening of its sign).
  std::array<const double*, N> at;
  for (std::size_t n = 0; n < N; ++n) at[n] = tables_vco::SAW_OUT.data() + static_cast<std::uint32_t>(rows[n]);
  const D<N> a = D<N>::from([&](std::size_t n) { return at[n][0]; });
  const D<N> b = D<N>::from([&](std::size_t n) { return at[n][1]; });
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

// A bank's rows while it steps: its state and its drive held as vectors,
// which stay in registers across a run of steps.
template <std::size_t N>
struct Rows {
#define ZL58_ROW(field) D<N> field;
  ZL58_STEP_FIELDS(ZL58_ROW)
#undef ZL58_ROW
};
// The drive's rows, read in place at each use: held as vectors they
// would be copied to the stack at each run of steps, and read from there.
template <std::size_t N>
struct DriveRows {
  const decltype(Lanes::Bank::d)& rows;
#define ZL58_ROW(field) \
  ZL58_LANE D<N> field() const { return load<N>(rows.field); }
  ZL58_DRIVE_FIELDS(ZL58_ROW)
#undef ZL58_ROW
};

// The bank's rows into `r`, and back.
template <std::size_t N>
ZL58_LANE void load_rows(const Lanes::Bank& b, Rows<N>& r) {
#define ZL58_ROW(field) r.field = load<N>(b.s.field);
  ZL58_STEP_FIELDS(ZL58_ROW)
#undef ZL58_ROW
}
template <std::size_t N>
ZL58_LANE void store_rows(Lanes::Bank& b, const Rows<N>& r) {
#define ZL58_ROW(field) store<N>(b.s.field, r.field);
  ZL58_STEP_FIELDS(ZL58_ROW)
#undef ZL58_ROW
}
// `now` where `m` holds, `r` elsewhere.
template <std::size_t N>
ZL58_LANE void keep_where(Rows<N>& r, const Mask<N>& m, const Rows<N>& now) {
#define ZL58_ROW(field) r.field = lanes::select(m, now.field, r.field);
  ZL58_STEP_FIELDS(ZL58_ROW)
#undef ZL58_ROW
}

// Which lanes' cached exponential was taken at their law (x, y, z): the
// lanes that may reuse it (`cached`: not exact, their law the cache's), the
// lanes a fresh exponential leaves so (`self`: not exact, no NaN in their
// law), and those whose cache took their law (`took`) since the rows were
// loaded.
template <std::size_t N>
struct Law {
  Mask<N> self, cached, took;
};
template <std::size_t N>
ZL58_LANE Law<N> law_of(const Lanes::Bank& b, const DriveRows<N>& d) {
  const Mask<N> exact = load_mask<N>(b.exact);
  return {~exact & equal(d.x(), d.x()) & equal(d.y(), d.y()) & equal(d.z(), d.z()),
          ~exact & equal(load<N>(b.s.cx), d.x()) & equal(load<N>(b.s.cy), d.y()) & equal(load<N>(b.s.cz), d.z()),
          Mask<N>()};
}
// The law into the cache's rows where it took it.
template <std::size_t N>
ZL58_LANE void store_law(Lanes::Bank& b, const DriveRows<N>& d, const Mask<N>& took) {
  if (!took.any()) return;
  store<N>(b.s.cx, lanes::select(took, d.x(), load<N>(b.s.cx)));
  store<N>(b.s.cy, lanes::select(took, d.y(), load<N>(b.s.cy)));
  store<N>(b.s.cz, lanes::select(took, d.z(), load<N>(b.s.cz)));
}

// One plain step of every lane in `go` from `r`, in stages: what tick_at
// leaves after it in `now` (meaningful in the plain lanes), and the lanes
// whose step was plain; the others (a crossing of the threshold, or the
// saw reaching the pulse's falling edge) are to step alone, from `r`. The
// lanes that took a fresh exponential in `fresh`, and `law` as after the
// step for those (the caller keeps `took` for plain ones). step runs the
// stages in turn; two banks stepped side by side run each stage of both
// before the next, so that their chains of dependent operations lie close
// together in the instructions' order, where the core overlaps them.
template <std::size_t N, bool ACCURATE>
struct Stages {
  const Rows<N>& r;
  const DriveRows<N>& d;
  const Mask<N>& high;
  Law<N>& law;
  const Mask<N>& go;
  Rows<N>& now;
  Mask<N>& fresh;
  ramp::Exponent<D<N>> e{};
  D<N> exp_e{};
  D<N> v1{};
  D<N> saw{};
  Mask<N> crossing{};
  Mask<N> plain{};

  ZL58_LANE void exponent() {
    now = r;
    fresh = Mask<N>();
    if constexpr (ACCURATE) {
      // Every lane's exponential, those not going too (they are not read).
      const auto rate = [&](const D<N>& at) __attribute__((always_inline)) {
        return -d.k() * elementary::exp(ramp::exponent_value(d.x(), d.y(), d.z(), at));
      };
      v1 = ramp::runge_kutta(r.v, 1.0, rate);
    } else {
      e = ramp::exponent_at(d.x(), d.y(), d.z(), r.v);
    }
  }
  ZL58_LANE void exponential() {
    if constexpr (!ACCURATE) {
      // The cache's series where the one-oscillator step reuses it, a fresh
      // one elsewhere (and the cache takes it).
      const D<N> moved = e.e - r.ce;
      const Mask<N> reuse = law.cached & (ramp::magnitude(moved) < ramp::splat<ramp::CACHE>(moved));
      exp_e = ramp::series(r.cval, moved);
      fresh = go & ~reuse;
      if (fresh.any()) {
        exp_e = lanes::select(fresh, elementary::exp(e.e), exp_e);
        law.cached = law.cached | (fresh & law.self);
        law.took = law.took | fresh;
        now.ce = lanes::select(reuse, r.ce, e.e);
        now.cval = lanes::select(reuse, r.cval, exp_e);
      }
    }
  }
  ZL58_LANE void motion() {
    if constexpr (!ACCURATE) v1 = ramp::Taylor<D<N>>(d.k(), exp_e, e).whole_step(r.v);
    crossing = v1 < d.v_low();
    saw = saw_at(v1);
  }
  ZL58_LANE void edges() {
    // The comparator looks only near the level: most steps end far below.
    D<N> negative(0.0);
    const Mask<N> decaying = go & high & (r.offset < 0.0);
    if (decaying.any()) {
      for (std::size_t n = 0; n < N; ++n) {
        if (decaying[n]) negative.set(n, ramp::decayed(r.offset[n], 1.0, r.last_edge[n], d.dt()[n]));
      }
    }
    const Mask<N> falling = high & (saw >= d.level() - ramp::splat<ramp::FALL>(saw) + negative);
    plain = go & ~(crossing | falling);
  }
  ZL58_LANE Mask<N> moves() {
    now.v = v1;
    const D<N> pulse = r.pulse + r.slope * (1.0 - 0.0);
    now.pulse = lanes::select(pulse >= 0.5, D<N>(1.0), D<N>(0.0));
    now.slope = D<N>(0.0);
    now.flyback = ramp::splat<ramp::NOT_A_NUMBER>(pulse);
    // Blep::push: the delay line's older input plus its correction; window
    // and delay line move on.
    now.osaw = r.sd0 + r.sw0;
    now.sw0 = r.sw1;
    now.sw1 = r.sw2;
    now.sw2 = r.sw3;
    now.sw3 = D<N>(0.0);
    now.sd0 = r.sd1;
    now.sd1 = saw;
    now.opulse = d.amp() * (r.pd0 + r.pw0);
    now.pw0 = r.pw1;
    now.pw1 = r.pw2;
    now.pw2 = r.pw3;
    now.pw3 = D<N>(0.0);
    now.pd0 = r.pd1;
    now.pd1 = now.pulse;
    const D<N> one = ramp::splat<ramp::ONE>(pulse);
    now.start = r.start - one;
    now.last_edge = r.last_edge - one;
    const Mask<N> forget =
        ~equal(r.offset, D<N>(0.0)) & (-now.last_edge * d.dt() >= ramp::splat<ramp::FORGET>(pulse));
    now.offset = lanes::select(forget, D<N>(0.0), r.offset);
    return plain;
  }
};

template <std::size_t N, bool ACCURATE>
ZL58_LANE Mask<N> step(const Rows<N>& r, const DriveRows<N>& d, const Mask<N>& high, Law<N>& law,
                       const Mask<N>& go, Rows<N>& now, Mask<N>& fresh) {
  Stages<N, ACCURATE> st{r, d, high, law, go, now, fresh};
  st.exponent();
  st.exponential();
  st.motion();
  st.edges();
  return st.moves();
}

// One plain step of every lane in the set `lanes` (the others keep their
// rows). Gives the set of those whose step was plain; the others keep
// their rows, to step alone.
template <std::size_t N, bool ACCURATE>
ZL58_LANE unsigned run(Lanes::Bank& b, unsigned lanes) {
  Rows<N> r;
  const DriveRows<N> d{b.d};
  load_rows(b, r);
  Rows<N> now;
  Law<N> law = law_of(b, d);
  Mask<N> fresh;
  const Mask<N> plain = step<N, ACCURATE>(r, d, load_mask<N>(b.high), law, mask_of<N>(lanes), now, fresh);
  const unsigned set = set_of(plain);
  // The rows of lanes out of them are stale anyway.
  if ((set | b.out) == (1u << N) - 1) {
    store_rows<N>(b, now);
  } else {
    keep_where(r, plain, now);
    store_rows<N>(b, r);
  }
  store_law(b, d, fresh & plain);
  return set;
}

// The members' rows of outputs, or of mixes where they are mixed.
template <std::size_t N>
struct OutRows {
  std::array<Outputs*, N> outs;
  std::array<double*, N> mixes;
};

// Each lane's outputs of step `s`, {saw, pulse} or MIXED, into its
// member's row.
template <std::size_t N, bool MIXED, std::size_t... K>
ZL58_LANE void put_outputs(const OutRows<N>& to, std::size_t s, const D<N>& saw, const D<N>& pulse,
                           const DriveRows<N>& d, std::index_sequence<K...>) {
  if constexpr (MIXED) {
    const D<N> mix = saw * d.mix_saw() + pulse * d.mix_pulse();
    ((to.mixes[K][s] = mix[K]), ...);
  } else {
    ((to.outs[K][s] = Outputs{saw[K], pulse[K]}), ...);
  }
}

// Step `s` of run_steps from `r`: the next rows in `r`, and true, where
// every lane's step was plain (its outputs in its member's rows);
// else the plain lanes stepped, in `plain`, and false.
template <std::size_t N, bool MIXED>
ZL58_LANE bool settle(const OutRows<N>& outs, Rows<N>& r, const Rows<N>& now, const DriveRows<N>& d, Law<N>& law,
                      const Mask<N>& took, const Mask<N>& fresh, const Mask<N>& stepped, std::size_t s,
                      unsigned& plain) {
  if (!stepped.all()) {
    plain = set_of(stepped);
    keep_where(r, stepped, now);
    law.took = took | (fresh & stepped);
    return false;
  }
  r = now;
  put_outputs<N, MIXED>(outs, s, r.osaw, r.opulse, d, std::make_index_sequence<N>());
  return true;
}
template <std::size_t N, bool ACCURATE, bool MIXED>
ZL58_LANE bool plain_step(const OutRows<N>& outs, Rows<N>& r, const DriveRows<N>& d, const Mask<N>& high, Law<N>& law,
                          std::size_t s, unsigned& plain) {
  Rows<N> now;
  const Mask<N> took = law.took;
  Mask<N> fresh;
  const Mask<N> stepped = step<N, ACCURATE>(r, d, high, law, ~Mask<N>(), now, fresh);
  return settle<N, MIXED>(outs, r, now, d, law, took, fresh, stepped, s, plain);
}

// run_steps' steps from `s` on, four to a round.
template <std::size_t N, bool ACCURATE, bool MIXED>
ZL58_LANE void plain_steps(const OutRows<N>& outs, Rows<N>& r, const DriveRows<N>& d, const Mask<N>& high,
                           Law<N>& law, std::size_t& s, std::size_t steps, unsigned& plain) {
  bool on = true;
  while (on && s + 4 <= steps) {
    on = plain_step<N, ACCURATE, MIXED>(outs, r, d, high, law, s++, plain) &&
         plain_step<N, ACCURATE, MIXED>(outs, r, d, high, law, s++, plain) &&
         plain_step<N, ACCURATE, MIXED>(outs, r, d, high, law, s++, plain) &&
         plain_step<N, ACCURATE, MIXED>(outs, r, d, high, law, s++, plain);
  }
  while (on && s < steps) on = plain_step<N, ACCURATE, MIXED>(outs, r, d, high, law, s++, plain);
}

// The steps from `from` on, up to `steps`, of every lane of a bank (all
// members, none held), one after another, each fully plain step's outputs
// in its members' rows (t.outs). Stops after the first step where a lane's step was not plain,
// its `plain` lanes stepped; gives the steps run. The rows stay in
// registers meanwhile; the steps run four to a round, so that the blep
// windows' moves are mostly renamings.
template <std::size_t N, bool ACCURATE>
ZL58_LANE std::size_t run_steps(Lanes::Bank& b, std::size_t from, std::size_t steps, unsigned& plain) {
  Rows<N> r;
  const DriveRows<N> d{b.d};
  load_rows(b, r);
  const Mask<N> high = load_mask<N>(b.high);
  Law<N> law = law_of(b, d);
  // The members' rows of outputs (or of mixes), kept beside the bank.
  OutRows<N> outs;
  plain = (1u << N) - 1;
  std::size_t s = from;
  if (b.ticks[0]->mixes != nullptr) {
    for (std::size_t n = 0; n < N; ++n) outs.mixes[n] = b.ticks[n]->mixes;
    plain_steps<N, ACCURATE, true>(outs, r, d, high, law, s, steps, plain);
  } else {
    for (std::size_t n = 0; n < N; ++n) outs.outs[n] = b.ticks[n]->outs;
    plain_steps<N, ACCURATE, false>(outs, r, d, high, law, s, steps, plain);
  }
  store_rows<N>(b, r);
  store_law(b, d, law.took);
  return s - from;
}

// A bank's rows and outputs while it runs its plain steps beside another
// bank's, as run_steps holds them.
template <std::size_t N>
struct Side {
  Lanes::Bank& b;
  Rows<N> r;
  DriveRows<N> d;
  Mask<N> high;
  Law<N> law;
  OutRows<N> outs;
  unsigned plain = (1u << N) - 1;
  ZL58_LANE explicit Side(Lanes::Bank& bank) : b(bank), d{bank.d}, high(load_mask<N>(bank.high)), law(law_of(bank, d)) {
    load_rows(bank, r);
    for (std::size_t n = 0; n < N; ++n) {
      outs.outs[n] = bank.ticks[n]->outs;
      outs.mixes[n] = bank.ticks[n]->mixes;
    }
  }
  ZL58_LANE void store() {
    store_rows<N>(b, r);
    store_law(b, d, law.took);
  }
};

// Step `s` of both banks, each as plain_step takes it, stage by stage
// (the second's step is taken whatever the first's was); true where both
// were plain in every lane.
template <bool ACCURATE, bool MIXED, std::size_t N, std::size_t M>
ZL58_LANE bool both_step(Side<N>& a, Side<M>& b, std::size_t s) {
  Rows<N> now_a;
  Rows<M> now_b;
  const Mask<N> took_a = a.law.took;
  const Mask<M> took_b = b.law.took;
  Mask<N> fresh_a;
  Mask<M> fresh_b;
  const Mask<N> go_a = ~Mask<N>();
  const Mask<M> go_b = ~Mask<M>();
  Stages<N, ACCURATE> sa{a.r, a.d, a.high, a.law, go_a, now_a, fresh_a};
  Stages<M, ACCURATE> sb{b.r, b.d, b.high, b.law, go_b, now_b, fresh_b};
  sa.exponent();
  sb.exponent();
  sa.exponential();
  sb.exponential();
  sa.motion();
  sb.motion();
  sa.edges();
  sb.edges();
  const Mask<N> stepped_a = sa.moves();
  const Mask<M> stepped_b = sb.moves();
  const bool on_a = settle<N, MIXED>(a.outs, a.r, now_a, a.d, a.law, took_a, fresh_a, stepped_a, s, a.plain);
  const bool on_b = settle<M, MIXED>(b.outs, b.r, now_b, b.d, b.law, took_b, fresh_b, stepped_b, s, b.plain);
  return on_a & on_b;
}

// run_steps of two banks from `from` up to `steps`, step by step side by
// side while both steps are plain in every lane: gives the steps run (the
// same for both), the lanes of each bank's last step that were plain in
// plain[]. One step a round: in rounds of four (as run_steps takes them)
// the function holds eight steps' code, and the engine's blocks took
// longer than with the two banks apart.
template <std::size_t N, std::size_t M, bool ACCURATE, bool MIXED>
ZL58_LANE std::size_t run_steps_beside(Lanes::Bank& first, Lanes::Bank& second, std::size_t from, std::size_t steps,
                                       unsigned (&plain)[2]) {
  Side<N> a(first);
  Side<M> b(second);
  std::size_t s = from;
  for (bool on = true; on && s < steps;) on = both_step<ACCURATE, MIXED>(a, b, s++);
  a.store();
  b.store();
  plain[0] = a.plain;
  plain[1] = b.plain;
  return s - from;
}

#undef ZL58_LANE

// Each width's steps start on a cache line of their own: their loops'
// places in the lines then hold whatever code the program links before
// them (a shift of 16 bytes left by a change elsewhere made four HI voices'
// bank of eight about a tenth dearer).
#define ZL58_STEPS [[gnu::aligned(64)]]

#define ZL58_WIDE(width, isa)                                                           \
  template <bool ACCURATE>                                                              \
  ZL58_LANES_TARGET(isa) ZL58_STEPS                                                     \
  unsigned run##width(Lanes::Bank& bank, unsigned lanes) {                              \
    return run<width, ACCURATE>(bank, lanes);                                           \
  }                                                                                     \
  template <bool ACCURATE>                                                              \
  ZL58_LANES_TARGET(isa) ZL58_STEPS                                                     \
  std::size_t run_steps##width(Lanes::Bank& bank, std::size_t from, std::size_t steps, unsigned& plain) { \
    return run_steps<width, ACCURATE>(bank, from, steps, plain);                                          \
  }
ZL58_WIDE(8, "avx512f")
ZL58_WIDE(4, "avx2")
#undef ZL58_WIDE
template <bool ACCURATE>
ZL58_LANES_TARGET("avx2") ZL58_STEPS
unsigned run2_avx2(Lanes::Bank& bank, unsigned lanes) {
  return run<2, ACCURATE>(bank, lanes);
}
template <bool ACCURATE>
ZL58_LANES_TARGET("avx2") ZL58_STEPS
std::size_t run_steps2_avx2(Lanes::Bank& bank, std::size_t from, std::size_t steps, unsigned& plain) {
  return run_steps<2, ACCURATE>(bank, from, steps, plain);
}
template <bool ACCURATE>
ZL58_STEPS unsigned run2(Lanes::Bank& bank, unsigned lanes) {
  return run<2, ACCURATE>(bank, lanes);
}
template <bool ACCURATE>
ZL58_STEPS std::size_t run_steps2(Lanes::Bank& bank, std::size_t from, std::size_t steps, unsigned& plain) {
  return run_steps<2, ACCURATE>(bank, from, steps, plain);
}
// Two banks' plain steps side by side (Taylor's motion): eight lanes
// beside two or four, in AVX-512's code. (Four lanes beside two or four,
// where four lanes run, took a block of five or six HI voices about 1.5 %
// less time while the host was quiet and up to 1 % more under its load;
// eight beside eight, at eight and ten voices, half a per cent more: left
// out.)
template <std::size_t M, bool MIXED>
ZL58_LANES_TARGET("avx512f") ZL58_STEPS
std::size_t run_steps8_beside(Lanes::Bank& a, Lanes::Bank& b, std::size_t from, std::size_t steps,
                              unsigned (&plain)[2]) {
  return run_steps_beside<8, M, false, MIXED>(a, b, from, steps, plain);
}
#undef ZL58_STEPS

using Beside = std::size_t (*)(Lanes::Bank&, Lanes::Bank&, std::size_t, std::size_t, unsigned (&)[2]);

template <bool MIXED>
Beside beside_at(std::size_t a, std::size_t b) {
  if (a != 8) return nullptr;
  return b == 2 ? run_steps8_beside<2, MIXED> : b == 4 ? run_steps8_beside<4, MIXED> : nullptr;
}

template <bool ACCURATE>
std::size_t run_bank_steps(Lanes::Bank& bank, std::size_t from, std::size_t steps, unsigned& plain) {
  switch (bank.width) {
    case 8: return run_steps8<ACCURATE>(bank, from, steps, plain);
    case 4: return run_steps4<ACCURATE>(bank, from, steps, plain);
    default:
      return bank.avx2 ? run_steps2_avx2<ACCURATE>(bank, from, steps, plain)
                       : run_steps2<ACCURATE>(bank, from, steps, plain);
  }
}

template <bool ACCURATE>
unsigned run_bank(Lanes::Bank& bank, unsigned lanes) {
  switch (bank.width) {
    case 8: return run8<ACCURATE>(bank, lanes);
    case 4: return run4<ACCURATE>(bank, lanes);
    default: return bank.avx2 ? run2_avx2<ACCURATE>(bank, lanes) : run2<ACCURATE>(bank, lanes);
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
  b.d.k[n] = t.dt / ((b.seen >> n & 1u) != 0 ? row.scale_charge : row.scale_first);
  b.d.v_low[n] = row.v_low;
  b.d.dt[n] = t.dt;
  b.d.level[n] = t.pw_level;
  b.d.amp[n] = t.amplitude;
}

// Step s's outputs of a tick, t.out, into its row.
void put(Tick& t, std::size_t s) {
  if (t.mixes != nullptr) {
    t.mixes[s] = t.out.saw * t.mix_saw + t.out.pulse * t.mix_pulse;
  } else {
    t.outs[s] = t.out;
  }
}

// Whether an oscillator's next step is not plain: a hold, events or a
// flyback reaching beyond it.
bool busy(const Osc& o) { return o.hold > 0.0 || o.event_count != 0 || o.reset.flyback_end > 1.0; }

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
  b.busy = busy(o) ? b.busy | bit : b.busy & ~bit;
  b.resets = o.reset_count != 0 ? b.resets | bit : b.resets & ~bit;
  b.seen = o.reset_seen ? b.seen | bit : b.seen & ~bit;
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

void Lanes::begin(std::span<Tick> first, std::span<Tick> second, std::size_t lanes_width) {
  count_ = 0;
  for (std::span<Tick> part : {first, second}) {
    for (Tick& t : part) {
      if (count_ < MAX) ticks_[count_++] = &t;
    }
  }
  ticked_ = false;
  banks_ = 0;
  const std::size_t width = std::min(lanes_width, MAX);
  const bool avx2 = lanes::pairs_in_avx2();
  constexpr std::uint8_t NONE = 0xff;
  // One filling bank for each motion.
  std::array<std::uint8_t, 2> filling{NONE, NONE};
  for (std::size_t m = 0; m < count_; ++m) {
    bank_of_[m] = NONE;
    if (width < 2) continue;
    const bool accurate = ticks_[m]->osc->accurate_ramp;
    std::uint8_t& f = filling[accurate ? 1 : 0];
    if (f == NONE || bank_[f]->count == width) {
      f = static_cast<std::uint8_t>(banks_);
      bank_[banks_] = new (&room_[banks_]) Bank;
      bank_[banks_]->accurate = accurate;
      bank_[banks_]->avx2 = avx2;
      ++banks_;
    }
    Bank& b = *bank_[f];
    bank_of_[m] = f;
    lane_of_[m] = static_cast<std::uint8_t>(b.count);
    b.ticks[b.count++] = ticks_[m];
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count == 1) {
      // A lone member steps alone.
      for (std::size_t m = 0; m < count_; ++m) {
        if (ticks_[m] == b.ticks[0]) bank_of_[m] = NONE;
      }
      continue;
    }
    b.width = vector_width(b.count);
    // Idle lanes repeat the first member: finite values, never stepped.
    for (std::size_t n = 0; n < b.width; ++n) {
      const Tick& t = *b.ticks[n < b.count ? n : 0];
      take_state(b, n, *t.osc);
      take_drive(b, n, t);
      b.d.mix_saw[n] = t.mix_saw;
      b.d.mix_pulse[n] = t.mix_pulse;
    }
  }
  alones_ = 0;
  for (std::size_t m = 0; m < count_; ++m) {
    if (bank_of_[m] == NONE) alone_[alones_++] = static_cast<std::uint8_t>(m);
  }
}

void Lanes::refresh(std::size_t k) {
  // A tick that steps alone reads its values itself.
  if (k >= count_ || bank_of_[k] == 0xff) return;
  take_drive(*bank_[bank_of_[k]], lane_of_[k], *ticks_[k]);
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
    const unsigned bit = 1u << n;
    if ((b.out & bit) == 0) give_state(b, n, *t.osc);
    t.out = alone(t);
    if (busy(*t.osc)) {
      // Its next step is alone too: its state stays with it until then.
      b.out |= bit;
      b.busy |= bit;
    } else {
      b.out &= ~bit;
      take_state(b, n, *t.osc);
      take_drive(b, n, t);
    }
  }
}

void Lanes::tick() {
  ticked_ = true;
  advance_ = 0;
  for (std::size_t a = 0; a < alones_; ++a) ticks_[alone_[a]]->out = alone(*ticks_[alone_[a]]);
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count < 2) continue;
    // The members' lanes with nothing pending and no request.
    const unsigned go = ((1u << b.count) - 1) & ~b.busy & ~held_of(b);
    finish_step(b, b.accurate ? run_bank<true>(b, go) : run_bank<false>(b, go));
  }
}

void Lanes::alone_steps(std::size_t steps) {
  for (std::size_t a = 0; a < alones_; ++a) {
    Tick& t = *ticks_[alone_[a]];
    for (std::size_t s = 0; s < steps; ++s) {
      if (s > 0) ++t.step;
      t.out = alone(t);
      put(t, s);
    }
  }
}

void Lanes::after_run(Bank& b, std::size_t s, std::size_t run, unsigned plain, std::size_t& past) {
  const unsigned members = (1u << b.count) - 1;
  const std::size_t whole = plain == members ? run : run - 1;
  if (whole > 0) {
    // A plain step lists no resets.
    for (unsigned cleared = b.resets; cleared != 0; cleared &= cleared - 1) {
      b.ticks[std::countr_zero(cleared)]->osc->reset_count = 0;
    }
    b.resets = 0;
  }
  // The last step's outputs stay in the rows until end.
  if (plain != members) finish_at(b, s + run - 1, plain, past);
}

void Lanes::finish_at(Bank& b, std::size_t at, unsigned plain, std::size_t& past) {
  // Step `at` left lanes to step alone (not plain, held or busy).
  for (std::size_t n = 0; n < b.count; ++n) b.ticks[n]->step += at - past;
  past = at;
  finish_step(b, plain);
  for (std::size_t n = 0; n < b.count; ++n) put(*b.ticks[n], at);
}

void Lanes::bank_steps(Bank& b, std::size_t s, std::size_t steps, std::size_t& past) {
  const unsigned held = held_of(b);
  const unsigned members = (1u << b.count) - 1;
  while (s < steps) {
    if (b.count == b.width && (b.busy | held) == 0) {
      // Every lane a member, none held: the plain steps one after another.
      unsigned plain = 0;
      const std::size_t run =
          b.accurate ? run_bank_steps<true>(b, s, steps, plain) : run_bank_steps<false>(b, s, steps, plain);
      after_run(b, s, run, plain, past);
      s += run;
    } else {
      const unsigned go = members & ~b.busy & ~held;
      finish_at(b, s, b.accurate ? run_bank<true>(b, go) : run_bank<false>(b, go), past);
      ++s;
    }
  }
  // The members' t.step back at the first step's: end counts on from it.
  for (std::size_t n = 0; past != 0 && n < b.count; ++n) b.ticks[n]->step -= past;
}

void Lanes::tick_steps(std::size_t steps) {
  steps = std::min(steps, STEPS);
  if (steps == 0) return;
  ticked_ = true;
  alone_steps(steps);
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count < 2) continue;
    std::size_t past = 0;
    bank_steps(b, 0, steps, past);
  }
  advance_ = steps - 1;
}

Lanes::Bank* Lanes::full_bank(bool last) const {
  Bank* found = nullptr;
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count >= 2 && b.count == b.width) {
      found = &b;
      if (!last) break;
    }
  }
  return found;
}

void Lanes::tick_steps_beside(Lanes& other, std::size_t steps) {
  steps = std::min(steps, STEPS);
  Bank* const a = full_bank(true);
  Bank* const b = other.full_bank(false);
  Beside beside = nullptr;
  // Both banks' first steps plain but for their own edges: no requests, no
  // step pending, the same kind of outputs.
  if (steps != 0 && a != nullptr && b != nullptr && !a->accurate && !b->accurate &&
      (a->busy | b->busy | held_of(*a) | held_of(*b)) == 0 &&
      (a->ticks[0]->mixes != nullptr) == (b->ticks[0]->mixes != nullptr)) {
    beside = a->ticks[0]->mixes != nullptr ? beside_at<true>(a->width, b->width) : beside_at<false>(a->width, b->width);
  }
  if (beside == nullptr) {
    tick_steps(steps);
    other.tick_steps(steps);
    return;
  }
  for (Lanes* l : {this, &other}) {
    l->ticked_ = true;
    l->alone_steps(steps);
    for (std::size_t k = 0; k < l->banks_; ++k) {
      Bank& c = *l->bank_[k];
      if (c.count < 2 || &c == a || &c == b) continue;
      std::size_t past = 0;
      bank_steps(c, 0, steps, past);
    }
    l->advance_ = steps - 1;
  }
  std::size_t s = 0;
  std::size_t past[2] = {0, 0};
  // Side by side while neither bank has a step pending; where one stops,
  // both take the rest of that step as each alone, and go on side by side.
  while (s < steps && (a->busy | b->busy) == 0) {
    unsigned plain[2];
    const std::size_t run = beside(*a, *b, s, steps, plain);
    after_run(*a, s, run, plain[0], past[0]);
    after_run(*b, s, run, plain[1], past[1]);
    s += run;
  }
  bank_steps(*a, s, steps, past[0]);
  bank_steps(*b, s, steps, past[1]);
}

void Lanes::end() {
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count && b.count > 1; ++n) {
      Tick& t = *b.ticks[n];
      Osc& o = *t.osc;
      if ((b.out & (1u << n)) == 0) {
        give_state(b, n, o);
        // The rows hold the last step's outputs where it stepped in lanes.
        if (ticked_) t.out = o.out;
      }
      if (ticked_) o.step = t.step + advance_;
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
