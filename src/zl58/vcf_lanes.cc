// The filter's sub-steps for several voices side by side, one a lane.
#include "zl58/vcf_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "zl58/lanes.h"
#include "zl58/vcf_newton.h"

namespace zl58::vcf {

using lanes::MAX;

#define ZL58_STATE_FIELDS(X) \
  X(x0) X(x1) X(i1p) X(i2p) X(i1pp) X(i2pp) X(ep) X(epp) X(ie) X(f1p) X(f1pp) X(f0p) X(vap) X(vb) X(out)

#define ZL58_CONSTS_FIELDS(X)                                                                                  \
  X(g) X(gk) X(k) X(off1) X(off2) X(inv_vt2) X(a0) X(a2) X(a3) X(a4) X(a5) X(b4) X(b5) X(slope_gain) X(one_p) \
      X(inv_rq) X(one_p_rq_bp) X(divider_bp) X(g_feed) X(g_couple) X(ds) X(one_ds) X(inv_one_ds) X(feed_third) \
          X(dbp) X(one_dbp) X(dvb_dx1) X(dvb_de) X(tolerance)

#define ZL58_COEFFS_FIELDS(X) X(cap_step) X(input_gain) X(mode_pos) X(slew)

#define ZL58_FRAME_FIELDS(X) X(x00) X(x10) X(i1p) X(i2p) X(vap) X(f0p) X(iin) X(hf) X(he)

#define ZL58_ITERATE_FIELDS(X) \
  X(f0) X(df0) X(f1) X(df1) X(ien) X(va) X(vb) X(i1) X(s1) X(i2) X(s2) X(gout0) X(gout1) X(dx0) X(dx1) X(de)

// A row: one value of every lane.
using Row = double[MAX];

struct Lanes::Bank {
  // The filters' states.
  struct {
#define ZL58_ROW(field) alignas(64) Row field;
    ZL58_STATE_FIELDS(ZL58_ROW)
#undef ZL58_ROW
    alignas(64) Row vc[3];
    alignas(64) Row ic[3];
  } s;
  // What the steps read of the coefficients.
  struct {
#define ZL58_ROW(field) alignas(64) Row field;
    ZL58_CONSTS_FIELDS(ZL58_ROW)
    ZL58_COEFFS_FIELDS(ZL58_ROW)
#undef ZL58_ROW
    alignas(64) Row limit;  // the iteration limit, at least 1
    alignas(64) Row conductance[3];
    alignas(64) std::int64_t bandpass[MAX];  // all bits set where BAND-PASS is on
    alignas(64) std::int64_t live[MAX];      // all bits set in a member's lane
  } k;
  // This oversampled step's inputs, the two before (the members' input
  // histories while they are in lanes), and the outputs.
  alignas(64) Row x[3];
  alignas(64) Row p0[3];
  alignas(64) Row p1[3];
  alignas(64) Row out;

  std::array<std::uint64_t, MAX> steps{}, iterations{}, at_limit{};
  std::array<Member*, MAX> members{};
  std::size_t count = 0;
  std::size_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  bool exact = false;
  bool exact_filter = false;
};

static_assert(sizeof(Lanes::Bank) <= 5120);
static_assert(alignof(Lanes::Bank) <= 64);

namespace {

using lanes::D;
using lanes::Mask;
using newton::Frame;
using newton::Iterate;
using newton::Point;

#define ZL58_LANE [[gnu::always_inline]] inline

template <std::size_t N>
ZL58_LANE D<N> load(const Row& r) {
  typename D<N>::V v;
  std::memcpy(&v, r, sizeof v);
  return D<N>(v);
}

template <std::size_t N>
ZL58_LANE void store(Row& r, const D<N>& d) {
  std::memcpy(r, &d.v, sizeof d.v);
}

template <std::size_t N>
ZL58_LANE Mask<N> load_mask(const std::int64_t (&r)[MAX]) {
  typename Mask<N>::V v;
  std::memcpy(&v, r, sizeof v);
  return Mask<N>(v);
}

// What the joint iterations read of the curves, lane by lane, with the
// group's exactness flags; the library tanh and the diode table are asked
// only for lanes still iterating.
template <std::size_t N>
struct Look {
  struct ValueSlopes {
    D<N> value, slope;
  };

  FollowerSegments follower_table;
  std::span<const Segment> diode_table;
  bool exact;         // the library tanh throughout
  bool exact_filter;  // no linear region in the diode path
  Mask<N> active;

  // cubic_at(table, size, x) in every lane: the value and the slope per
  // index.
  ZL58_LANE static ValueSlopes cubic(const Segment* table, std::size_t size, const D<N>& x) {
    // Table sizes are small: the signed conversion is exact.
    const double top = static_cast<double>(static_cast<long long>(size)) - 1e-9;
    // std::clamp's comparisons in its order: a NaN stays NaN.
    const D<N> c = lanes::select(x < 0.0, D<N>(0.0), lanes::select(D<N>(top) < x, D<N>(top), x));
    // saturating_index of positions clamped below the size: their whole parts.
    const std::array<std::int32_t, N> rows = lanes::whole(c);
    const D<N> t = c - D<N>::from([&](std::size_t n) { return static_cast<double>(rows[n]); });
    const D<N> k0 = D<N>::from([&](std::size_t n) { return table[rows[n]][0]; });
    const D<N> k1 = D<N>::from([&](std::size_t n) { return table[rows[n]][1]; });
    const D<N> k2 = D<N>::from([&](std::size_t n) { return table[rows[n]][2]; });
    const D<N> k3 = D<N>::from([&](std::size_t n) { return table[rows[n]][3]; });
    return {((k3 * t + k2) * t + k1) * t + k0, (3.0 * k3 * t + 2.0 * k2) * t + k1};
  }

  // follower_on in every lane.
  ZL58_LANE ValueSlopes follower(const D<N>& v) const {
    const ValueSlopes f = cubic(follower_table.data(), FOLLOWER_SEGMENTS, (v + 14.0) * 8.0);
    return {f.value, f.slope * 8.0};
  }

  // tanh(x, exact): the rational form inside ±1, the library's beyond.
  ZL58_LANE D<N> tanh(const D<N>& x) const {
    D<N> f;
    Mask<N> beyond = active;
    if (!exact) {
      rational_tanh_into(x, f);
      beyond = active & ~((x < 1.0) & (x > -1.0));
    }
    if (beyond.any()) [[unlikely]] {
      for (std::size_t n = 0; n < N; ++n) {
        if (beyond[n]) f.set(n, std::tanh(x[n]));
      }
    }
    return f;
  }

  // diode_path: the linear region, the table in lanes, and one Newton
  // step beyond it lane by lane.
  ZL58_LANE ValueSlopes diode(const D<N>& v) const {
    const D<N> a = lanes::abs(v);
    const Mask<N> linear = exact_filter ? Mask<N>() : a < 0.004;
    if ((~active | linear).all()) [[likely]] {
      return {DIODE_G0 * v, D<N>(DIODE_G0)};
    }
    const ValueSlopes f = cubic(diode_table.data(), diode_table.size(), a / DIODE_STEP);
    D<N> value = f.value;
    D<N> slope = f.slope / DIODE_STEP;
    const Mask<N> beyond = active & (a >= 3.0);
    if (beyond.any()) [[unlikely]] {
      for (std::size_t n = 0; n < N; ++n) {
        if (!beyond[n]) continue;
        const ValueSlope d = diode_beyond(diode_table, a[n]);
        value.set(n, d.value);
        slope.set(n, d.slope);
      }
    }
    value = lanes::select(v < 0.0, -value, value);
    return {lanes::select(linear, DIODE_G0 * v, value), lanes::select(linear, D<N>(DIODE_G0), slope)};
  }
};

// Lanes that go on alone once no more than these are still iterating.
template <std::size_t N>
constexpr std::size_t ALONE = N < 4 ? 1 : N / 4;

// Lane n, still iterating after `done` joint iterations, goes on alone
// (newton::go_on_alone); its point, last iteration, outcome and count are
// put back in its lane.
template <std::size_t N>
ZL58_LANE void go_on_alone(Lanes::Bank& bank, std::size_t n, const Frame<D<N>>& f, Point<D<N>>& p,
                           Iterate<D<N>>& last, Mask<N>& converged, std::uint32_t done) {
  const Member& m = *bank.members[n];
  const Frame<double> one{
#define ZL58_LANE_OF(field) .field = f.field[n],
      ZL58_FRAME_FIELDS(ZL58_LANE_OF)
#undef ZL58_LANE_OF
  };
  Point<double> at{p.x0[n], p.x1[n], p.e[n]};
  Iterate<double> it;
  std::uint32_t count = done;
  bool ok = false;
  newton::go_on_alone(*m.coeffs, *m.prepared, one, at, it, count, ok);
  p.x0.set(n, at.x0);
  p.x1.set(n, at.x1);
  p.e.set(n, at.e);
#define ZL58_PUT(field) last.field.set(n, it.field);
  ZL58_ITERATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  converged.set(n, ok);
  bank.iterations[n] += count;
}

// A bank's state in registers (or close by) over its sub-steps.
template <std::size_t N>
struct State {
  std::array<D<N>, 3> vc, ic;
#define ZL58_FIELD(field) D<N> field;
  ZL58_STATE_FIELDS(ZL58_FIELD)
#undef ZL58_FIELD
};

// What a bank's steps read of its coefficients.
template <std::size_t N>
struct Group {
  Consts<D<N>> k;
#define ZL58_FIELD(field) D<N> field;
  ZL58_COEFFS_FIELDS(ZL58_FIELD)
#undef ZL58_FIELD
  D<N> limit;
  std::array<D<N>, 3> conductance;
  Mask<N> bandpass;
  Mask<N> live;
};

// One filter step of every lane with inputs `in`; gives the outputs.
template <std::size_t N>
ZL58_LANE D<N> step(State<N>& s, const Group<N>& g, Look<N>& look, const std::array<D<N>, 3>& in,
                    Lanes::Bank& bank) {
  const Consts<D<N>>& k = g.k;
  // The beginning: the input couplings take the inputs, the unknowns are
  // predicted from their histories.
  std::array<D<N>, 3> i;
  for (std::size_t c = 0; c < 3; ++c) {
    i[c] = (in[c] - s.vc[c] - g.cap_step * s.ic[c]) * g.conductance[c];
    s.vc[c] = s.vc[c] + (s.ic[c] + i[c]) * g.cap_step;
    s.ic[c] = i[c];
  }
  const D<N> sum = D<N>(0.0) + i[0] + i[1] + i[2];
  const Frame<D<N>> f{
      .x00 = s.x0,
      .x10 = s.x1,
      .i1p = s.i1p,
      .i2p = s.i2p,
      .vap = s.vap,
      .f0p = s.f0p,
      .iin = sum * g.input_gain,
      .hf = (4.0 * s.f1p - s.f1pp) * k.feed_third,
      .he = -k.g_couple * s.ep - s.ie,
  };
  Point<D<N>> p{s.x0 + k.g * (3.0 * s.i1p - s.i1pp), s.x1 + k.g * (3.0 * s.i2p - s.i2pp), 2.0 * s.ep - s.epp};

  // Joint iterations; a lane that converges or reaches its limit keeps its
  // point and its last iteration while the others go on.
  Iterate<D<N>> it;
  Iterate<D<N>> last;
  Mask<N> active = g.live;
  Mask<N> converged;
  std::uint32_t done = 0;
  do {
    look.active = active;
    newton::iterate(k, f, p, it, look);
    ++done;
    const Mask<N> below = lanes::abs(it.dx0) + lanes::abs(it.dx1) + lanes::abs(it.de) < k.tolerance;
    const Mask<N> ended = active & (below | (D<N>(static_cast<double>(done)) >= g.limit));
    if (done == 1 && !(active & ~ended).any()) [[likely]] {
      // Every lane ends at its first iteration (the usual case); the idle
      // lanes' values are never read.
      p.x0 = p.x0 + it.dx0;
      p.x1 = p.x1 + it.dx1;
      p.e = p.e + it.de;
      last = it;
      converged = ended & below;
      for (std::size_t n = 0; n < N; ++n) bank.iterations[n] += 1;
      break;
    }
    p.x0 = lanes::select(active, p.x0 + it.dx0, p.x0);
    p.x1 = lanes::select(active, p.x1 + it.dx1, p.x1);
    p.e = lanes::select(active, p.e + it.de, p.e);
    if (ended.any()) {
#define ZL58_TAKE(field) last.field = lanes::select(ended, it.field, last.field);
      ZL58_ITERATE_FIELDS(ZL58_TAKE)
#undef ZL58_TAKE
      converged = converged | (ended & below);
      for (std::size_t n = 0; n < N; ++n) {
        if (ended[n]) bank.iterations[n] += done;
      }
      active = active & ~ended;
    }
    // A lane or two left: they go on alone, as a voice stepped alone
    // would, rather than holding the whole vector in step with them (a
    // voice at its iteration limit would otherwise cost every lane).
    if (std::size_t left = count(active); left > 0 && left <= ALONE<N>) {
      for (std::size_t n = 0; n < N; ++n) {
        if (active[n]) go_on_alone(bank, n, f, p, last, converged, done);
      }
      break;
    }
  } while (active.any());
  for (std::size_t n = 0; n < N; ++n) bank.at_limit[n] += converged[n] ? 0 : 1;

  // The end: the followers, the summing stage and the OTA currents
  // linearised to the corrected point, the histories moved on, the output.
  const D<N> f0n = last.f0 + last.df0 * last.dx0;
  const D<N> f1n = last.f1 + last.df1 * last.dx1;
  const D<N> dvb = k.dvb_de * last.de + k.dvb_dx1 * last.df1 * last.dx1;
  const D<N> vbn = last.vb + dvb;
  const D<N> van = last.va + dvb * k.inv_one_ds;
  // The one-voice step multiplies i1's term by 1 as well: exact.
  const D<N> i1n = last.i1 + last.s1 * k.k * dvb + last.gout0 * last.dx0;
  const D<N> i2n = last.i2 + last.s2 * k.k * last.df0 * last.dx0 + last.gout1 * last.dx1;
  s.x0 = p.x0;
  s.x1 = p.x1;
  s.i1pp = s.i1p;
  s.i2pp = s.i2p;
  s.i1p = i1n;
  s.i2p = i2n;
  s.epp = s.ep;
  s.ep = p.e;
  s.ie = last.ien + k.g_couple * last.de;
  s.f1pp = s.f1p;
  s.f1p = f1n;
  s.vap = van;
  s.vb = vbn;
  const D<N> band = k.one_dbp * f0n + k.dbp * s.f0p;
  const D<N> blend = f1n + g.mode_pos * (vbn - f1n);
  const D<N> target = lanes::select(g.bandpass, band, blend);
  s.f0p = f0n;
  // std::clamp's comparisons in its order.
  const D<N> move = target - s.out;
  const D<N> low = -g.slew;
  s.out = s.out + lanes::select(move < low, low, lanes::select(g.slew < move, g.slew, move));
  return lanes::select(g.bandpass, target, s.out);
}

// One oversampled step of a bank: `substeps` (at least 1) sub-steps, the
// inputs along the parabola through p0, p1 and x.
template <std::size_t N>
ZL58_LANE void run(Lanes::Bank& bank, std::size_t substeps) {
  Group<N> g;
#define ZL58_LOAD(field) g.k.field = load<N>(bank.k.field);
  ZL58_CONSTS_FIELDS(ZL58_LOAD)
#undef ZL58_LOAD
#define ZL58_LOAD(field) g.field = load<N>(bank.k.field);
  ZL58_COEFFS_FIELDS(ZL58_LOAD)
#undef ZL58_LOAD
  g.limit = load<N>(bank.k.limit);
  for (std::size_t c = 0; c < 3; ++c) g.conductance[c] = load<N>(bank.k.conductance[c]);
  g.bandpass = load_mask<N>(bank.k.bandpass);
  g.live = load_mask<N>(bank.k.live);

  State<N> s;
#define ZL58_LOAD(field) s.field = load<N>(bank.s.field);
  ZL58_STATE_FIELDS(ZL58_LOAD)
#undef ZL58_LOAD
  for (std::size_t c = 0; c < 3; ++c) {
    s.vc[c] = load<N>(bank.s.vc[c]);
    s.ic[c] = load<N>(bank.s.ic[c]);
  }

  Look<N> look{follower_segments(), diode_table(), bank.exact, bank.exact_filter, g.live};
  std::array<D<N>, 3> x;
  for (std::size_t c = 0; c < 3; ++c) x[c] = load<N>(bank.x[c]);
  D<N> out;
  std::array<D<N>, 3> p1;
  for (std::size_t c = 0; c < 3; ++c) p1[c] = load<N>(bank.p1[c]);
  if (substeps == 1) {
    out = step(s, g, look, x, bank);
  } else {
    // The parabola through p0 (t = -1), p1 (t = 0) and x (t = 1).
    std::array<D<N>, 3> rise, bend;
    for (std::size_t c = 0; c < 3; ++c) {
      const D<N> p0 = load<N>(bank.p0[c]);
      rise[c] = x[c] - p0;
      bend[c] = x[c] - 2.0 * p1[c] + p0;
    }
    // Sub-step counts are small: the signed conversions are exact.
    const double total = static_cast<double>(static_cast<long long>(substeps));
    for (std::size_t j = 1; j <= substeps; ++j) {
      const double t = static_cast<double>(static_cast<long long>(j)) / total;
      const double half = t / 2.0;
      const double square = t * t / 2.0;
      std::array<D<N>, 3> in;
      for (std::size_t c = 0; c < 3; ++c) in[c] = p1[c] + half * rise[c] + square * bend[c];
      out = step(s, g, look, in, bank);
    }
  }

#define ZL58_STORE(field) store<N>(bank.s.field, s.field);
  ZL58_STATE_FIELDS(ZL58_STORE)
#undef ZL58_STORE
  for (std::size_t c = 0; c < 3; ++c) {
    store<N>(bank.s.vc[c], s.vc[c]);
    store<N>(bank.s.ic[c], s.ic[c]);
  }
  store<N>(bank.out, out);
  // The input histories move on.
  for (std::size_t c = 0; c < 3; ++c) {
    store<N>(bank.p0[c], p1[c]);
    store<N>(bank.p1[c], x[c]);
  }
}

#undef ZL58_LANE

#if defined(__x86_64__)
[[gnu::target("avx512f")]] void run8(Lanes::Bank& bank, std::size_t substeps) { run<8>(bank, substeps); }
[[gnu::target("avx2")]] void run4(Lanes::Bank& bank, std::size_t substeps) { run<4>(bank, substeps); }
#else
void run8(Lanes::Bank& bank, std::size_t substeps) { run<8>(bank, substeps); }
void run4(Lanes::Bank& bank, std::size_t substeps) { run<4>(bank, substeps); }
#endif
void run2(Lanes::Bank& bank, std::size_t substeps) { run<2>(bank, substeps); }

// Lane n of the bank takes member m's coefficients.
void take_coeffs(Lanes::Bank& bank, std::size_t n, const Member& m) {
  const Consts<double>& k = m.prepared->one;
  const Coeffs& c = *m.coeffs;
#define ZL58_PUT(field) bank.k.field[n] = k.field;
  ZL58_CONSTS_FIELDS(ZL58_PUT)
#undef ZL58_PUT
#define ZL58_PUT(field) bank.k.field[n] = c.field;
  ZL58_COEFFS_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  bank.k.limit[n] = static_cast<double>(std::max<std::uint32_t>(c.iterations, 1));
  for (std::size_t i = 0; i < 3; ++i) bank.k.conductance[i][n] = c.input_conductance[i];
  bank.k.bandpass[n] = c.bandpass ? -1 : 0;
}

// Lane n of the bank takes member m's state.
void take_state(Lanes::Bank& bank, std::size_t n, const Vcf& v) {
#define ZL58_PUT(field) bank.s.field[n] = v.field;
  ZL58_STATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  for (std::size_t i = 0; i < 3; ++i) {
    bank.s.vc[i][n] = v.vc[i];
    bank.s.ic[i][n] = v.ic[i];
  }
}

// Lane n of the bank takes a member's input history, and gives it back.
void take_history(Lanes::Bank& bank, std::size_t n, const History& h) {
  for (std::size_t c = 0; c < 3; ++c) {
    bank.p0[c][n] = h.p0[c];
    bank.p1[c][n] = h.p1[c];
  }
}

History history_of(const Lanes::Bank& bank, std::size_t n) {
  History h;
  for (std::size_t c = 0; c < 3; ++c) {
    h.p0[c] = bank.p0[c][n];
    h.p1[c] = bank.p1[c][n];
  }
  return h;
}

void give_state(const Lanes::Bank& bank, std::size_t n, Vcf& v) {
#define ZL58_PUT(field) v.field = bank.s.field[n];
  ZL58_STATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  for (std::size_t i = 0; i < 3; ++i) {
    v.vc[i] = bank.s.vc[i][n];
    v.ic[i] = bank.s.ic[i][n];
  }
}

// The lanes a bank of `count` members runs in, at most `width`.
std::size_t vector_width(std::size_t count) { return count > 4 ? 8 : count > 2 ? 4 : 2; }

}  // namespace

bool laneable(const Coeffs& c) { return c.diode == nullptr || c.diode == &diode_table(); }

void Lanes::begin(std::span<Member> members) {
  members_ = members.first(std::min(members.size(), MAX));
  banks_ = 0;
  const std::size_t width = lanes::width();
  // Gather the banks: one filling for each combination of the flags.
  std::array<std::uint8_t, 4> filling;
  filling.fill(NONE);
  for (std::size_t m = 0; m < members_.size(); ++m) {
    const Coeffs& c = *members_[m].coeffs;
    bank_of_[m] = NONE;
    if (width < 2 || !laneable(c)) continue;
    std::uint8_t& f = filling[(c.exact ? 2 : 0) + (c.exact_filter ? 1 : 0)];
    if (f == NONE || bank_[f]->count == width) {
      f = static_cast<std::uint8_t>(banks_);
      bank_[banks_] = new (&room_[banks_]) Bank;
      bank_[banks_]->exact = c.exact;
      bank_[banks_]->exact_filter = c.exact_filter;
      ++banks_;
    }
    Bank& b = *bank_[f];
    bank_of_[m] = f;
    lane_of_[m] = static_cast<std::uint8_t>(b.count);
    b.members[b.count++] = &members_[m];
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count == 1) {
      // A lone member steps alone.
      bank_of_[static_cast<std::size_t>(b.members[0] - members_.data())] = NONE;
      continue;
    }
    b.width = vector_width(b.count);
    // Idle lanes repeat the first member: finite values, never given back.
    for (std::size_t n = 0; n < b.width; ++n) {
      const Member& m = *b.members[n < b.count ? n : 0];
      take_coeffs(b, n, m);
      take_state(b, n, *m.vcf);
      take_history(b, n, *m.history);
      b.k.live[n] = n < b.count ? -1 : 0;
    }
  }
}

void Lanes::refresh(std::size_t k) {
  if (k >= members_.size() || bank_of_[k] == NONE) return;
  Bank& b = *bank_[bank_of_[k]];
  const std::size_t n = lane_of_[k];
  take_coeffs(b, n, members_[k]);
  if (n == 0) {
    for (std::size_t idle = b.count; idle < b.width; ++idle) take_coeffs(b, idle, members_[k]);
  }
}

void Lanes::tick(std::size_t substeps) {
  for (std::size_t m = 0; m < members_.size(); ++m) {
    Member& member = members_[m];
    if (bank_of_[m] == NONE) {
      member.out = tick_substeps(*member.vcf, *member.coeffs, *member.prepared, substeps, *member.history, member.x);
      continue;
    }
    Bank& b = *bank_[bank_of_[m]];
    const std::size_t n = lane_of_[m];
    for (std::size_t c = 0; c < 3; ++c) b.x[c][n] = member.x[c];
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count < 2) continue;
    // Idle lanes step the first member's inputs (and so keep its history).
    for (std::size_t n = b.count; n < b.width; ++n) {
      for (std::size_t c = 0; c < 3; ++c) b.x[c][n] = b.x[c][0];
    }
    if (substeps == 0) {
      // No step, but the input histories move on.
      for (std::size_t n = 0; n < b.width; ++n) {
        for (std::size_t c = 0; c < 3; ++c) {
          b.p0[c][n] = b.p1[c][n];
          b.p1[c][n] = b.x[c][n];
        }
      }
      for (std::size_t n = 0; n < b.count; ++n) b.members[n]->out = 0.0;
      continue;
    }
    switch (b.width) {
      case 8: run8(b, substeps); break;
      case 4: run4(b, substeps); break;
      default: run2(b, substeps); break;
    }
    for (std::size_t n = 0; n < b.count; ++n) {
      b.steps[n] += substeps;
      b.members[n]->out = b.out[n];
    }
  }
}

void Lanes::end() {
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count && b.count > 1; ++n) {
      Vcf& v = *b.members[n]->vcf;
      give_state(b, n, v);
      *b.members[n]->history = history_of(b, n);
      v.counts.steps += b.steps[n];
      v.counts.iterations += b.iterations[n];
      v.counts.at_limit += b.at_limit[n];
    }
    b.~Bank();
  }
  banks_ = 0;
}

void tick_substeps_lanes(std::span<Member> members, std::size_t substeps) {
  for (std::size_t first = 0; first < members.size(); first += MAX) {
    Lanes lanes;
    lanes.begin(members.subspan(first, std::min(MAX, members.size() - first)));
    lanes.tick(substeps);
    lanes.end();
  }
}

}  // namespace zl58::vcf
