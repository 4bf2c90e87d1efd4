// The envelopes' steps for several voices side by side, one a lane.
#include "zl58/env_lanes.h"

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
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include "zl58/elementary.h"
#include "zl58/env_sink.h"
#include "zl58/lanes.h"
#include "zl58/lookup.h"
#include "zl58/tables_ctl.h"
#include "zl58/vca.h"

namespace zl58::env {

using lanes::MAX;
using namespace sink_curve;

using Values = double[MAX];
using Flags = std::int64_t[MAX];  // all bits set where a lane's flag holds
using Row = std::array<double, 162>;

// The fields of Env that steps in lanes change.
#define ZL58_STATE_FIELDS(X) X(v) X(sink_i) X(stage_i) X(ln) X(ln_arg) X(out) X(attack_i) X(remaining)

// Up to MAX envelopes, one field a row of lanes; lanes beyond `count`
// repeat lane 0 (finite values, never given back). Nothing is cleared:
// every lane of the width is written before it is read.
struct Lanes::Bank {
#define ZL58_ROW(field) alignas(64) Values field;
  ZL58_STATE_FIELDS(ZL58_ROW)
#undef ZL58_ROW
  alignas(64) Values decay_r;
  alignas(64) Values attack_r;
  alignas(64) Values dt;
  alignas(64) Flags valid;  // the lanes below `count`
  alignas(64) Flags exact;  // the full exp and log serve, no series
  alignas(64) Flags gate;   // the gate in force, and asked for at this step
  alignas(64) Flags asked;
  alignas(64) Flags settled;  // no gate change pending
  alignas(64) Flags attack;
  // A step with gate `still_gate` and length `still_dt` is known to give
  // the lane's state back.
  alignas(64) Flags still;
  alignas(64) Flags still_gate;
  alignas(64) Values still_dt;
  alignas(64) Flags alone;  // this step's lanes that step alone
  // Each lane's sink curve for the gate in force (Curve's rows and
  // fraction, and what it was made from).
  std::array<const SinkTable*, MAX> table;
  std::array<double, MAX> sustain;
  std::array<const Row*, MAX> lo_row;
  std::array<const Row*, MAX> hi_row;
  alignas(64) Values f;
  // The sink terms of each lane's last searched cell (the cell of its
  // guess), which hold while the guess stays in it: mostly for many steps.
  // NaN columns: none yet.
  alignas(64) Values cell_column;
  alignas(64) Values cell_lo;  // the curve at the cell's two columns
  alignas(64) Values cell_hi;
  // decay_r·I + T(I) at those columns, -inf and +inf where the search
  // cannot move down or up from the cell.
  alignas(64) Values cell_drop_lo;
  alignas(64) Values cell_drop_hi;
  alignas(64) Values cell_beta;  // the solve's terms in the cell
  alignas(64) Values cell_k0;
  alignas(64) Values cell_beta2;
  // The attack source's row of each lane's last attack step, which holds
  // while the attack current stays in it (NaN: none yet): the source there,
  // its rise over the row and the rise per unit of root current.
  alignas(64) Values source_row;
  alignas(64) Values source_lo;
  alignas(64) Values source_rise;
  alignas(64) Values source_per;
  alignas(64) Values decay_4r;  // 4·decay_r, the solve's
  alignas(64) Values out_g;     // load + OUT_CONDUCTANCE, the output's
  // The amplifier's control input, where the output drives it.
  std::array<vca::ControlMemo*, MAX> memo;
  std::array<double, MAX> vca_r;
  alignas(64) Flags drives_vca;
  std::array<Member*, MAX> members;
  std::array<Resting::Mark, MAX> marks;
  std::size_t count = 0;
  std::size_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  bool any_alone = false;  // whether b.alone holds anywhere
};

static_assert(sizeof(Lanes::Bank) <= 3328);
static_assert(alignof(Lanes::Bank) <= 64);

namespace {

using lanes::D;
using lanes::Mask;
using Bank = Lanes::Bank;

#define ZL58_LANE [[gnu::always_inline]] inline

template <std::size_t N>
ZL58_LANE Mask<N> flags(const Flags& row) {
  return lanes::first_of<Mask<N>>(row);
}

template <std::size_t N>
ZL58_LANE void store_flags(Flags& row, const Mask<N>& m) {
  static_assert(sizeof row >= sizeof m.v);
  std::memcpy(row, &m.v, sizeof m.v);
}

// Lanes where `a` and `b` hold the same bits.
template <std::size_t N>
ZL58_LANE Mask<N> same_bits(const D<N>& a, const D<N>& b) {
  using I = typename Mask<N>::V;
  return Mask<N>((I)a.v == (I)b.v);
}

// A bank's envelope states in registers.
template <std::size_t N>
struct State {
#define ZL58_FIELD(field) D<N> field;
  ZL58_STATE_FIELDS(ZL58_FIELD)
#undef ZL58_FIELD
};

template <std::size_t N>
ZL58_LANE State<N> load(const Bank& b) {
  State<N> s;
#define ZL58_LOAD(field) s.field = lanes::first_of<D<N>>(b.field);
  ZL58_STATE_FIELDS(ZL58_LOAD)
#undef ZL58_LOAD
  return s;
}

template <std::size_t N>
ZL58_LANE void store(Bank& b, const State<N>& s) {
#define ZL58_STORE(field) lanes::store<N>(b.field, s.field);
  ZL58_STATE_FIELDS(ZL58_STORE)
#undef ZL58_STORE
}

// `yes` where `m` holds, `no` elsewhere, field by field.
template <std::size_t N>
ZL58_LANE State<N> select(const Mask<N>& m, const State<N>& yes, const State<N>& no) {
  State<N> s;
#define ZL58_SELECT(field) s.field = lanes::select(m, yes.field, no.field);
  ZL58_STATE_FIELDS(ZL58_SELECT)
#undef ZL58_SELECT
  return s;
}

template <std::size_t N>
ZL58_LANE Mask<N> same_bits(const State<N>& a, const State<N>& b) {
  Mask<N> m = Mask<N>::first(N);
#define ZL58_SAME(field) m = m & same_bits(a.field, b.field);
  ZL58_STATE_FIELDS(ZL58_SAME)
#undef ZL58_SAME
  return m;
}

// The capacitor's relaxation e^-a (relax in env.cc): the model's exp in
// the lanes of `on` that ask for it.
template <std::size_t N>
ZL58_LANE D<N> relaxed(const D<N>& a, const Mask<N>& exact, const Mask<N>& on) {
  D<N> relax = 1.0 - a + a * a / 2.0 - a * a * a / 6.0 + a * a * a * a / 24.0;
  const Mask<N> full = (exact | ~(a < 0.01)) & on;
  if (full.any()) relax = lanes::select(full, elementary::exp(-a), relax);
  return relax;
}

// The memos' control_v of the outputs `out` through each lane's vca_r in
// the lanes of `drives`, the outputs elsewhere. The lanes check their
// memos' first entries side by side (mostly what the last priming left
// there: the output), read whole and transposed (lanes::columns); the
// rest ask their memos lane by lane.
template <std::size_t N>
ZL58_LANE D<N> control_v(const Bank& b, const D<N>& out, const Mask<N>& drives) {
  D<N> v = out;
  Mask<N> ask = drives;
  {
    using I = typename Mask<N>::V;
    std::array<const double*, N> entries;
    for (std::size_t n = 0; n < N; ++n) entries[n] = static_cast<const double*>(b.memo[n]->first_entry());
    const std::array<D<N>, 4> e = lanes::columns<N>(entries);
    const D<N>& source = e[0];
    const D<N>& r = e[1];
    const D<N>& result = e[2];
    const I valid = (I)e[3].v;
    const D<N> vca_r = lanes::segment<N>(b.vca_r.data());
    const Mask<N> nominal(vca_r.v == vca::NOMINAL_R);
    const Mask<N> hit = same_bits(out, source) & same_bits(vca_r, r) & Mask<N>((valid & 0xff) != 0);
    v = lanes::select(drives & ~nominal, result, out);
    ask = drives & ~(nominal | hit);
    if (!ask.any()) return v;
  }
  alignas(64) double asked[N];
  lanes::store<N>(asked, v);
  for (std::size_t n = 0; n < N; ++n) {
    if (ask[n]) asked[n] = b.memo[n]->control_v(out[n], b.vca_r[n]);
  }
  return lanes::first_of<D<N>>(asked);
}

// Env::update_out in the lanes of `on`, with `extra_table` the extra load
// of the attack or of the decay.
template <std::size_t N>
ZL58_LANE void update_out(const Bank& b, State<N>& s, const std::array<double, 101>& extra_table,
                          const Mask<N>& on) {
  const Mask<N> exact = flags<N>(b.exact);
  const D<N> arg = s.stage_i + 1e-4;
  const D<N> r = (arg - s.ln_arg) / s.ln_arg;  // NaN while stale
  s.ln += r - r * r / 2.0 + r * r * r / 3.0 - r * r * r * r / 4.0;
  const Mask<N> full = (exact | ~(lanes::abs(r) < 0.001)) & on;
  if (full.any()) s.ln = lanes::select(full, elementary::log(arg), s.ln);
  s.ln_arg = arg;
  // The extra load above 9 V, and the current the amplifier's control input
  // draws from the output (vca::vca_control's look-up in the lanes).
  D<N> extra = 0.0;
  const Mask<N> above = (s.out > 9.0) & on;
  if (above.any()) {
    const lanes::Positions<N> p = lanes::positions((s.out - 9.0) / 0.05, 99.999999999, extra_table.size() - 2);
    extra = lanes::select(above, lanes::linear_at(extra_table, p), extra);
  }
  const Mask<N> drives = flags<N>(b.drives_vca) & on;
  if (drives.any()) {
    const lanes::Positions<N> p =
        lanes::positions((control_v(b, s.out, drives) + 1.0) / 0.05, vca::CONTROL_TOP, vca::CONTROL_LAST_ROW);
    extra = lanes::select(drives, extra + lanes::column_at(tables_ctl::CTL, p, 0), extra);
  }
  const D<N> out_g = lanes::first_of<D<N>>(b.out_g);
  const D<N> emitter = s.v - 0.7115842196213321 - 5.305603787702476e-4 * s.v - 0.026646281493271775 * s.ln;
  const D<N> u = (emitter / 300.0 - OUT_PULL - extra) / out_g;
  s.stage_i = (emitter - u) / 300.0;
  s.out = u;
}

// The solve's terms in a cell whose columns' curve values are `lo` and
// `hi` (solve in env.cc: q0, beta, and alpha - decay_r·SINK_SHIFT).
template <std::size_t N>
struct CellTerms {
  D<N> q0;
  D<N> beta;
  D<N> k0;
};

template <std::size_t N>
ZL58_LANE CellTerms<N> cell_terms(const D<N>& column, const D<N>& lo, const D<N>& hi, const D<N>& decay_r) {
  const D<N> q0 = SINK_ROOT0 + SINK_STEP * column;
  const D<N> beta = (hi - lo) / SINK_STEP;
  const D<N> alpha = lo - beta * q0;
  return {q0, beta, alpha - decay_r * SINK_SHIFT};
}

// The bank's cell rows for the cells `cell` (the cells of the lanes'
// guesses): the rows read lane by lane, interpolated (Curve::at) in the
// lanes.
template <std::size_t N>
ZL58_LANE void fill_cells(Bank& b, const std::array<std::int32_t, N>& cell, const D<N>& column) {
  alignas(64) double lo_lo[N];
  alignas(64) double hi_lo[N];
  alignas(64) double lo_hi[N];
  alignas(64) double hi_hi[N];
  for (std::size_t n = 0; n < N; ++n) {
    const std::size_t c = static_cast<std::size_t>(cell[n]);
    lo_lo[n] = (*b.lo_row[n])[c];
    hi_lo[n] = (*b.hi_row[n])[c];
    lo_hi[n] = (*b.lo_row[n])[c + 1];
    hi_hi[n] = (*b.hi_row[n])[c + 1];
  }
  const D<N> f = lanes::first_of<D<N>>(b.f);
  const D<N> a = lanes::first_of<D<N>>(lo_lo);
  const D<N> c = lanes::first_of<D<N>>(lo_hi);
  const D<N> lo = a + f * (lanes::first_of<D<N>>(hi_lo) - a);
  const D<N> hi = c + f * (lanes::first_of<D<N>>(hi_hi) - c);
  const D<N> decay_r = lanes::first_of<D<N>>(b.decay_r);
  const D<N> top = static_cast<double>(SINK_LAST_CELL);
  const D<N> inf = std::numeric_limits<double>::infinity();
  const CellTerms<N> t = cell_terms(column, lo, hi, decay_r);
  const D<N> q_hi = SINK_ROOT0 + SINK_STEP * (column + 1.0);
  // find_cell's drops: at the cell's lower column, and its upper one.
  const D<N> drop_lo = decay_r * (t.q0 * t.q0 - SINK_SHIFT) + lo;
  const D<N> drop_hi = decay_r * (q_hi * q_hi - SINK_SHIFT) + hi;
  lanes::store<N>(b.cell_column, column);
  lanes::store<N>(b.cell_lo, lo);
  lanes::store<N>(b.cell_hi, hi);
  lanes::store<N>(b.cell_drop_lo, lanes::select(column > 0.0, drop_lo, -inf));
  lanes::store<N>(b.cell_drop_hi, lanes::select(top > column, drop_hi, inf));
  lanes::store<N>(b.cell_beta, t.beta);
  lanes::store<N>(b.cell_k0, t.k0);
  lanes::store<N>(b.cell_beta2, t.beta * t.beta);
}

// Env::run without an attack (Env::advance's decay, then Env::update_out)
// in the lanes of `on`, with their operations in their order.
template <std::size_t N>
ZL58_LANE void decay(Bank& b, State<N>& s, const Mask<N>& on) {
  const D<N> decay_r = lanes::first_of<D<N>>(b.decay_r);
  const D<N> dt = lanes::first_of<D<N>>(b.dt);
  const D<N> v = s.v;

  // The sink's cell (find_cell): mostly the cell of the last current, where
  // neither of the search's loops moves; a lane whose search moves searches
  // alone.
  const D<N> guess = s.sink_i;
  const D<N> x = (lanes::sqrt(lanes::max(guess + SINK_SHIFT, D<N>(0.0))) - SINK_ROOT0) / SINK_STEP;
  const D<N> top = static_cast<double>(SINK_LAST_CELL);
  // base::saturating_index: NaN and below 0 give 0, beyond the last the last.
  std::array<std::int32_t, N> cell = lanes::whole(lanes::select(x >= top, top, lanes::select(x > 0.0, x, D<N>(0.0))));
  D<N> column = D<N>::from([&](std::size_t n) { return static_cast<double>(cell[n]); });
  // Mostly every lane's guess stays in the cell of the step before.
  if (!same_bits(column, lanes::first_of<D<N>>(b.cell_column)).all()) fill_cells(b, cell, column);
  D<N> lo = lanes::first_of<D<N>>(b.cell_lo);
  D<N> hi = lanes::first_of<D<N>>(b.cell_hi);
  D<N> beta = lanes::first_of<D<N>>(b.cell_beta);
  D<N> k0 = lanes::first_of<D<N>>(b.cell_k0);
  D<N> beta2 = lanes::first_of<D<N>>(b.cell_beta2);
  const Mask<N> moves =
      ((v < lanes::first_of<D<N>>(b.cell_drop_lo)) | (v > lanes::first_of<D<N>>(b.cell_drop_hi))) & on;
  if (moves.any()) {
    alignas(64) double at_lo[N];
    alignas(64) double at_hi[N];
    lanes::store<N>(at_lo, lo);
    lanes::store<N>(at_hi, hi);
    for (std::size_t n = 0; n < N; ++n) {
      if (!moves[n]) continue;
      const Cell found = find_cell(Curve(*b.table[n], b.sustain[n]), decay_r[n], v[n], guess[n]);
      cell[n] = static_cast<std::int32_t>(found.cell);
      at_lo[n] = found.lo;
      at_hi[n] = found.hi;
    }
    column = D<N>::from([&](std::size_t n) { return static_cast<double>(cell[n]); });
    lo = lanes::first_of<D<N>>(at_lo);
    hi = lanes::first_of<D<N>>(at_hi);
    const CellTerms<N> t = cell_terms(column, lo, hi, decay_r);
    beta = t.beta;
    k0 = t.k0;
    beta2 = beta * beta;
  }

  // The sink current in that cell (solve).
  const D<N> q0 = SINK_ROOT0 + SINK_STEP * column;
  const D<N> k = k0 - v;
  const D<N> discriminant = lanes::max(beta2 - lanes::first_of<D<N>>(b.decay_4r) * k, D<N>(0.0));
  const D<N> q = lanes::clamp(-2.0 * k / (beta + lanes::sqrt(discriminant)), q0, q0 + SINK_STEP);
  D<N> sink_i = q * q - SINK_SHIFT;

  // The curve's point at that current (point_on); the solve's cell has its
  // column values read already.
  const D<N> root = lanes::sqrt(lanes::max(sink_i + SINK_SHIFT, D<N>(SINK_ROOT0 * SINK_ROOT0)));
  const lanes::Positions<N> p = lanes::positions((root - SINK_ROOT0) / SINK_STEP, 161.0, SINK_LAST_CELL);
  const std::array<std::int32_t, N>& row = p.row;
  const D<N>& fraction = p.fraction;
  D<N> point_lo = lo;
  D<N> point_hi = hi;
  if (std::memcmp(row.data(), cell.data(), sizeof cell) != 0) {
    alignas(64) double at_lo[N];
    alignas(64) double at_hi[N];
    lanes::store<N>(at_lo, lo);
    lanes::store<N>(at_hi, hi);
    for (std::size_t n = 0; n < N; ++n) {
      if (row[n] == cell[n]) continue;
      const std::size_t c = static_cast<std::size_t>(row[n]);
      at_lo[n] = lookup::lerp((*b.lo_row[n])[c], (*b.hi_row[n])[c], b.f[n]);
      at_hi[n] = lookup::lerp((*b.lo_row[n])[c + 1], (*b.hi_row[n])[c + 1], b.f[n]);
    }
    point_lo = lanes::first_of<D<N>>(at_lo);
    point_hi = lanes::first_of<D<N>>(at_hi);
  }
  const D<N> volts = point_lo + fraction * (point_hi - point_lo);
  const D<N> slope = (point_hi - point_lo) / (2.0 * root * SINK_STEP);

  // The capacitor relaxes towards the linearised sink (advance).
  const D<N> total = lanes::max(decay_r + slope, D<N>(0.001));
  const D<N> open = volts - sink_i * slope;
  const D<N> target = open - (base_current_of(s.stage_i, v) + LEAK_SLOPE * v - LEAK_OFFSET) * total;
  s.v = target + (v - target) * relaxed(dt / (CAPACITOR * total), flags<N>(b.exact), on);
  s.sink_i = (s.v - open) / total;

  update_out(b, s, EXTRA_DECAY, on);
}

// Env::run in an attack (Env::advance's attack, Env::update_out, then the
// comparator) in the lanes of `on`; gives the lanes whose comparator
// integrates or whose attack ends in the step, which step alone instead.
template <std::size_t N>
ZL58_LANE Mask<N> attack(Bank& b, State<N>& s, const Mask<N>& on) {
  const D<N> dt = lanes::first_of<D<N>>(b.dt);
  const D<N> v = s.v;
  const D<N> attack_i = s.attack_i;
  const D<N> before = s.out;

  // The source sags with current: linearise it at the present current.
  const D<N> root = lanes::sqrt(attack_i);
  const lanes::Positions<N> p = lanes::positions(root / 0.0015, 124.0, ATTACK.size() - 2);
  const D<N> row = D<N>::from([&](std::size_t n) { return static_cast<double>(p.row[n]); });
  // Mostly every lane's current stays in the row of the step before.
  if (!same_bits(row, lanes::first_of<D<N>>(b.source_row)).all()) {
    alignas(64) double at_lo[N];
    alignas(64) double at_hi[N];
    for (std::size_t n = 0; n < N; ++n) {
      const std::size_t c = static_cast<std::size_t>(p.row[n]);
      at_lo[n] = ATTACK[c];
      at_hi[n] = ATTACK[c + 1];
    }
    const D<N> lo = lanes::first_of<D<N>>(at_lo);
    const D<N> rise = lanes::first_of<D<N>>(at_hi) - lo;
    lanes::store<N>(b.source_row, row);
    lanes::store<N>(b.source_lo, lo);
    lanes::store<N>(b.source_rise, rise);
    lanes::store<N>(b.source_per, rise / 0.0015);
  }
  const D<N> source = lanes::first_of<D<N>>(b.source_lo) + p.fraction * lanes::first_of<D<N>>(b.source_rise);
  const D<N> per_current = lanes::first_of<D<N>>(b.source_per) / (2.0 * lanes::max(root, D<N>(7.5e-4)));
  const D<N> r = lanes::max(-per_current, D<N>(0.0));
  const D<N> thevenin = source + r * attack_i;
  const D<N> total = r + lanes::first_of<D<N>>(b.attack_r);
  const D<N> target = thevenin - base_current_of(s.stage_i, v) * total;
  s.v = target + (v - target) * relaxed(dt / (CAPACITOR * total), flags<N>(b.exact), on);
  s.attack_i = lanes::max((thevenin - s.v) / total, D<N>(0.0));

  update_out(b, s, EXTRA_ATTACK, on);

  // Env::snap_within does nothing before the comparator fires while the
  // output stays at or below the threshold; after firing, the attack runs
  // on while its delay lasts beyond the step.
  const D<N> inf = std::numeric_limits<double>::infinity();
  const Mask<N> waiting = same_bits(s.remaining, inf);
  const Mask<N> above = (before - ATTACK_THRESHOLD > 0.0) | (s.out - ATTACK_THRESHOLD > 0.0);
  const Mask<N> alone = (waiting & above) | ~(s.remaining > dt);
  s.remaining = s.remaining - dt;  // +inf stays +inf
  return alone & on;
}

// One step of every lane of the bank: the plain attacks and decays in the
// lanes, the steps known to give their state back skipped; b.alone marks
// the lanes that step alone. Gives whether any does.
template <std::size_t N>
ZL58_LANE bool run(Bank& b) {
  const Mask<N> valid = flags<N>(b.valid);
  const Mask<N> asked = flags<N>(b.asked);
  const Mask<N> gate = flags<N>(b.gate);
  const D<N> dt = lanes::first_of<D<N>>(b.dt);
  const Mask<N> skip = flags<N>(b.still) & ~Mask<N>(asked.v ^ flags<N>(b.still_gate).v) &
                       same_bits(dt, lanes::first_of<D<N>>(b.still_dt));
  const Mask<N> todo = valid & ~skip;
  // Env::step without a gate change runs Env::run.
  const Mask<N> plain = todo & flags<N>(b.settled) & ~Mask<N>(asked.v ^ gate.v) & (dt > 0.0);
  const Mask<N> attacking = plain & flags<N>(b.attack);
  const Mask<N> decaying = plain & ~flags<N>(b.attack);
  const State<N> was = load<N>(b);
  State<N> now = was;
  Mask<N> alone = todo & ~plain;
  Mask<N> done = decaying;
  if (decaying.any()) {
    State<N> s = was;
    decay(b, s, decaying);
    // Mostly every lane decays.
    now = decaying.all() ? s : select(decaying, s, now);
  }
  if (attacking.any()) {
    State<N> s = was;
    const Mask<N> redo = attack(b, s, attacking);
    const Mask<N> took = attacking & ~redo;
    now = select(took, s, now);
    alone = alone | redo;
    done = done | took;
  }
  if (!done.any()) {
    store_flags(b.alone, alone);
    return alone.any();
  }
  store(b, now);
  // A step that gave its state back gives it back again at the same gate
  // and length. Mostly every step moves the capacitor: then only the
  // skipped lanes stay still (skip implies still), and the gate and length
  // rows matter only where still holds.
  if ((done & same_bits(now.v, was.v)).any()) {
    store_flags(b.still, (done & same_bits(now, was)) | (skip & flags<N>(b.still)));
    store_flags(b.still_gate, Mask<N>(done.v ? asked.v : flags<N>(b.still_gate).v));
    lanes::store<N>(b.still_dt, lanes::select(done, dt, lanes::first_of<D<N>>(b.still_dt)));
  } else {
    store_flags(b.still, skip);
  }
  store_flags(b.alone, alone);
  return alone.any();
}

#undef ZL58_LANE

// Each of `count` banks of one width in turn, in one call.
#define ZL58_BANKS(N) \
  for (std::size_t k = 0; k < count; ++k) banks[k]->any_alone = run<N>(*banks[k]);
ZL58_LANES_TARGET("avx512f") void run8(Bank* const* banks, std::size_t count) { ZL58_BANKS(8) }
ZL58_LANES_TARGET("avx2") void run4(Bank* const* banks, std::size_t count) { ZL58_BANKS(4) }
void run2(Bank* const* banks, std::size_t count) { ZL58_BANKS(2) }
ZL58_LANES_TARGET("avx2") void run2_avx2(Bank* const* banks, std::size_t count) { ZL58_BANKS(2) }
#undef ZL58_BANKS

// The lanes a bank of `count` members runs in.
std::size_t vector_width(std::size_t count) { return count > 4 ? 8 : count > 2 ? 4 : 2; }

std::int64_t flag(bool on) { return on ? -1 : 0; }

// Lane n takes envelope `e`'s state, its gate and its sink curve.
void take_state(Bank& b, std::size_t n, const Env& e, const Settings& s) {
#define ZL58_PUT(field) b.field[n] = e.field;
  ZL58_STATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  b.gate[n] = flag(e.gate);
  b.settled[n] = flag(e.requested == e.gate);
  b.attack[n] = flag(e.attack);
  const SinkTable& table = e.gate ? SINK_HIGH : SINK_LOW;
  const Curve curve(table, s.sustain);
  b.table[n] = &table;
  b.sustain[n] = s.sustain;
  b.lo_row[n] = &curve.lo;
  b.hi_row[n] = &curve.hi;
  b.f[n] = curve.f;
  b.cell_column[n] = std::numeric_limits<double>::quiet_NaN();
  b.source_row[n] = std::numeric_limits<double>::quiet_NaN();
}

void give_state(const Bank& b, std::size_t n, Env& e) {
#define ZL58_PUT(field) e.field = b.field[n];
  ZL58_STATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
}

// Lane n takes envelope `e`'s settings.
void take_settings(Bank& b, std::size_t n, Env& e, const Settings& s) {
  b.decay_r[n] = s.decay_r;
  b.attack_r[n] = s.attack_r;
  b.decay_4r[n] = 4.0 * s.decay_r;
  b.out_g[n] = s.load + OUT_CONDUCTANCE;
  b.exact[n] = flag(e.exact);
  b.memo[n] = &e.vca_memo;
  b.vca_r[n] = s.vca_r;
  b.drives_vca[n] = flag(s.drives_vca);
}

// Lane n takes what Resting knows of a step that gives its state back.
void take_rest(Bank& b, std::size_t n, const Member& m) {
  bool gate = false;
  double dt = 0.0;
  const bool still = m.resting->rests(*m.env, *m.settings, gate, dt);
  b.still[n] = flag(still);
  b.still_gate[n] = flag(gate);
  b.still_dt[n] = dt;
}

// The steps of `count` banks of one width in the vectors of that width;
// each bank's any_alone tells whether a lane of it steps alone (b.alone).
void run_banks(Bank* const* banks, std::size_t count) {
  switch (banks[0]->width) {
    case 8: run8(banks, count); break;
    case 4: run4(banks, count); break;
    default: lanes::pairs_in_avx2() ? run2_avx2(banks, count) : run2(banks, count); break;
  }
}

// Lane n takes member m's envelope for one plain step (the calls without
// a bank kept): no step of it is known to give its state back.
void take(Bank& b, std::size_t n, Member& m, const Resting::Mark& mark) {
  take_state(b, n, *m.env, *m.settings);
  take_settings(b, n, *m.env, *m.settings);
  b.asked[n] = flag(m.gate);
  b.dt[n] = m.dt;
  b.still[n] = 0;
  b.members[n] = &m;
  b.marks[n] = mark;
}

// The batch's steps in the narrowest vectors that hold them; the states go
// back to the envelopes, and a lane whose attack ends or whose comparator
// integrates steps alone from its own.
void run_batch(Bank& b) {
  b.width = vector_width(b.count);
  for (std::size_t n = b.count; n < b.width; ++n) take(b, n, *b.members[0], b.marks[0]);
  for (std::size_t n = 0; n < b.width; ++n) b.valid[n] = flag(n < b.count);
  Bank* const one = &b;
  run_banks(&one, 1);
  for (std::size_t n = 0; n < b.count; ++n) {
    Member& m = *b.members[n];
    Env& e = *m.env;
    if (b.alone[n] != 0) {
      m.out = m.resting->step(e, *m.settings, m.gate, m.dt);
      continue;
    }
    give_state(b, n, e);
    m.resting->record(b.marks[n], e, *m.settings, m.gate, m.dt);
    m.out = e.out;
  }
  b.count = 0;
}

}  // namespace

void step(std::span<Member> members, std::size_t width) {
  width = std::min(width, MAX);
  Bank b;
  for (Member& m : members) {
    Env& e = *m.env;
    // Env::step without a gate change runs Env::run, which without an
    // attack is the decay's step the lanes take. (An attack's step gains
    // nothing here: its gathering costs what the lanes save.)
    const bool laned = width >= 2 && m.gate == e.requested && e.requested == e.gate && !e.attack && m.dt > 0.0;
    if (!laned) {
      m.out = m.resting->step(e, *m.settings, m.gate, m.dt);
      continue;
    }
    const Resting::Mark mark = m.resting->mark(e, *m.settings, m.gate, m.dt);
    if (mark.skip) {
      m.out = e.out;
      continue;
    }
    take(b, b.count++, m, mark);
    if (b.count == width) run_batch(b);
  }
  if (b.count > 0) run_batch(b);
}

void Lanes::begin(std::span<Member> members, std::size_t width) {
  members_ = members.first(std::min(members.size(), 2 * MAX));
  banks_ = 0;
  width = std::min(width, MAX);
  width_ = width;
  if (width < 2) {
    for (std::size_t k = 0; k < members_.size(); ++k) {
      asked_of_[k] = &plain_gate_[k];
      out_of_[k] = &members_[k].out;
    }
    return;
  }
  // The lanes take the even members, then the odd ones: a voice's two
  // envelopes (members 2k and 2k + 1) often stand in different stages, and
  // a bank whose lanes all attack or all decay runs only that stage's step.
  const std::size_t evens = (members_.size() + 1) / 2;
  const auto member = [&](std::size_t at) -> Member& {
    return members_[at < evens ? 2 * at : 2 * (at - evens) + 1];
  };
  for (std::size_t first = 0; first < members_.size(); first += width) {
    bank_[banks_] = new (&room_[banks_]) Bank;
    Bank& b = *bank_[banks_++];
    b.count = std::min(width, members_.size() - first);
    b.width = vector_width(b.count);
    // Idle lanes repeat the first member: finite values, never given back.
    for (std::size_t n = 0; n < b.width; ++n) {
      const std::size_t at = first + (n < b.count ? n : 0);
      Member& m = member(at);
      if (n < b.count) {
        b.members[n] = &m;
        const std::size_t k = static_cast<std::size_t>(&m - members_.data());
        asked_of_[k] = &b.asked[n];
        out_of_[k] = &b.out[n];
      }
      take_state(b, n, *m.env, *m.settings);
      take_settings(b, n, *m.env, *m.settings);
      take_rest(b, n, m);
      b.asked[n] = b.gate[n];
      b.dt[n] = m.dt;
      b.valid[n] = flag(n < b.count);
    }
  }
}

void Lanes::step() {
  if (width_ < 2) {
    for (Member& m : members_) m.out = m.resting->step(*m.env, *m.settings, m.gate, m.dt);
    return;
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count; ++n) {
      const Member& m = *b.members[n];
      b.asked[n] = flag(m.gate);
      b.dt[n] = m.dt;
    }
  }
  advance();
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count; ++n) {
      Member& m = *b.members[n];
      m.out = m.env->out = b.out[n];
    }
  }
}

void Lanes::step_held() {
  if (width_ < 2) {
    for (std::size_t k = 0; k < members_.size(); ++k) {
      Member& m = members_[k];
      m.out = m.resting->step(*m.env, *m.settings, plain_gate_[k] != 0, m.dt);
    }
    return;
  }
  advance();
}

void Lanes::advance() {
  if (banks_ == 0) return;
  // The banks of the full width, then the narrower last one.
  const std::size_t full = bank_[banks_ - 1]->width == bank_[0]->width ? banks_ : banks_ - 1;
  run_banks(bank_.data(), full);
  if (full < banks_) run_banks(bank_.data() + full, 1);
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (!b.any_alone) continue;
    // A gate change, its delay or the attack's end: Env::step on the
    // envelope's own record, which the lane then takes back.
    for (std::size_t n = 0; n < b.count; ++n) {
      if (b.alone[n] == 0) continue;
      Member& m = *b.members[n];
      Env& e = *m.env;
      give_state(b, n, e);
      m.resting->step(e, *m.settings, b.asked[n] != 0, b.dt[n]);
      take_state(b, n, e, *m.settings);
      take_rest(b, n, m);
    }
  }
}

void Lanes::end() {
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count; ++n) {
      Member& m = *b.members[n];
      give_state(b, n, *m.env);
      if (b.still[n] != 0) m.resting->rested(*m.env, *m.settings, b.still_gate[n] != 0, b.still_dt[n]);
    }
    b.~Bank();
  }
  banks_ = 0;
  members_ = {};
}

}  // namespace zl58::env
