// The filter's sub-steps for several voices side by side, one a lane.
#include "zl58/vcf_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "base/index.h"
#include "zl58/lanes.h"
#include "zl58/vcf_newton.h"

namespace zl58::vcf {
namespace {

using lanes::D;
using lanes::Mask;
using newton::Frame;
using newton::Iterate;
using newton::Point;

#define ZL58_LANE [[gnu::always_inline]] inline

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

  // follower_on in every lane.
  ZL58_LANE ValueSlopes follower(const D<N>& v) const {
    constexpr double top = static_cast<double>(FOLLOWER_SEGMENTS) - 1e-9;
    const D<N> x = (v + 14.0) * 8.0;
    // std::clamp's comparisons in its order: a NaN stays NaN.
    const D<N> c = lanes::select(x < 0.0, D<N>(0.0), lanes::select(D<N>(top) < x, D<N>(top), x));
    D<N> u, k0, k1, k2, k3;
    for (std::size_t n = 0; n < N; ++n) {
      const std::size_t s = base::saturating_index(c[n], FOLLOWER_SEGMENTS - 1);
      // Indices below 224: the signed conversion is exact.
      u.set(n, c[n] - static_cast<double>(static_cast<long long>(s)));
      const Segment& k = follower_table[s];
      k0.set(n, k[0]);
      k1.set(n, k[1]);
      k2.set(n, k[2]);
      k3.set(n, k[3]);
    }
    return {((k3 * u + k2) * u + k1) * u + k0, ((3.0 * k3 * u + 2.0 * k2) * u + k1) * 8.0};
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

  // diode_path.
  ZL58_LANE ValueSlopes diode(const D<N>& v) const {
    if (!exact_filter && (~active | (lanes::abs(v) < 0.004)).all()) [[likely]] {
      return {DIODE_G0 * v, D<N>(DIODE_G0)};
    }
    ValueSlopes out;
    for (std::size_t n = 0; n < N; ++n) {
      if (!active[n]) continue;
      const ValueSlope d = diode_path(diode_table, exact_filter, v[n]);
      out.value.set(n, d.value);
      out.slope.set(n, d.slope);
    }
    return out;
  }
};

// The filters' states in lanes, one field a vector.
template <std::size_t N>
struct State {
  std::array<D<N>, 3> vc, ic;
  D<N> x0, x1, i1p, i2p, i1pp, i2pp, ep, epp, ie, f1p, f1pp, f0p, vap, vb, out;
};

#define ZL58_STATE_FIELDS(X) \
  X(x0) X(x1) X(i1p) X(i2p) X(i1pp) X(i2pp) X(ep) X(epp) X(ie) X(f1p) X(f1pp) X(f0p) X(vap) X(vb) X(out)

#define ZL58_CONSTS_FIELDS(X)                                                                                  \
  X(g) X(gk) X(k) X(off1) X(off2) X(inv_vt2) X(a0) X(a2) X(a3) X(a4) X(a5) X(b4) X(b5) X(slope_gain) X(one_p) \
      X(inv_rq) X(one_p_rq_bp) X(divider_bp) X(g_feed) X(g_couple) X(ds) X(one_ds) X(inv_one_ds) X(feed_third) \
          X(dbp) X(one_dbp) X(dvb_dx1) X(dvb_de) X(tolerance)

#define ZL58_ITERATE_FIELDS(X) \
  X(f0) X(df0) X(f1) X(df1) X(ien) X(va) X(vb) X(i1) X(s1) X(i2) X(s2) X(gout0) X(gout1) X(dx0) X(dx1) X(de)

// What the group's step reads of its members' coefficients.
template <std::size_t N>
struct Group {
  Consts<D<N>> k;
  D<N> cap_step, input_gain, mode_pos, slew, limit;
  std::array<D<N>, 3> conductance;
  Mask<N> bandpass;
  Mask<N> live;  // lanes with a member; the others repeat the first member and are never stored
};

// How a group's steps went, lane by lane, until they are added to the
// members' counts.
struct Tally {
  std::array<std::uint64_t, lanes::MAX> iterations{};
  std::array<std::uint64_t, lanes::MAX> at_limit{};
};

// One filter step of every lane with inputs `in`; gives the outputs.
template <std::size_t N>
ZL58_LANE D<N> step(State<N>& s, const Group<N>& g, Look<N>& look, const std::array<D<N>, 3>& in, Tally& tally) {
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
    p.x0 = lanes::select(active, p.x0 + it.dx0, p.x0);
    p.x1 = lanes::select(active, p.x1 + it.dx1, p.x1);
    p.e = lanes::select(active, p.e + it.de, p.e);
    ++done;
    const Mask<N> below = lanes::abs(it.dx0) + lanes::abs(it.dx1) + lanes::abs(it.de) < k.tolerance;
    const Mask<N> ended = active & (below | (D<N>(static_cast<double>(done)) >= g.limit));
    if (ended.any()) {
#define ZL58_TAKE(field) last.field = lanes::select(ended, it.field, last.field);
      ZL58_ITERATE_FIELDS(ZL58_TAKE)
#undef ZL58_TAKE
      converged = converged | (ended & below);
      for (std::size_t n = 0; n < N; ++n) {
        if (ended[n]) tally.iterations[n] += done;
      }
      active = active & ~ended;
    }
  } while (active.any());
  for (std::size_t n = 0; n < N; ++n) tally.at_limit[n] += converged[n] ? 0 : 1;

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

// tick_substeps of `count` (2..N) members in lanes, all with the same
// exactness flags.
template <std::size_t N>
ZL58_LANE void run(Member* const* members, std::size_t count, std::size_t substeps) {
  // Idle lanes repeat the first member: finite values, never stored.
  const auto at = [&](std::size_t n) -> const Member& { return *members[n < count ? n : 0]; };
  std::array<History, N> was;
  for (std::size_t n = 0; n < N; ++n) was[n] = *at(n).history;
  for (std::size_t n = 0; n < count; ++n) *members[n]->history = {was[n].p1, members[n]->x};
  if (substeps == 0) {
    for (std::size_t n = 0; n < count; ++n) members[n]->out = 0.0;
    return;
  }

  Group<N> g;
#define ZL58_CONST(field) g.k.field = D<N>::from([&](std::size_t n) { return at(n).prepared->one.field; });
  ZL58_CONSTS_FIELDS(ZL58_CONST)
#undef ZL58_CONST
  g.cap_step = D<N>::from([&](std::size_t n) { return at(n).coeffs->cap_step; });
  g.input_gain = D<N>::from([&](std::size_t n) { return at(n).coeffs->input_gain; });
  g.mode_pos = D<N>::from([&](std::size_t n) { return at(n).coeffs->mode_pos; });
  g.slew = D<N>::from([&](std::size_t n) { return at(n).coeffs->slew; });
  g.limit = D<N>::from(
      [&](std::size_t n) { return static_cast<double>(std::max<std::uint32_t>(at(n).coeffs->iterations, 1)); });
  for (std::size_t c = 0; c < 3; ++c) {
    g.conductance[c] = D<N>::from([&](std::size_t n) { return at(n).coeffs->input_conductance[c]; });
  }
  for (std::size_t n = 0; n < N; ++n) g.bandpass.set(n, at(n).coeffs->bandpass);
  g.live = Mask<N>::first(count);

  State<N> s;
#define ZL58_LOAD(field) s.field = D<N>::from([&](std::size_t n) { return at(n).vcf->field; });
  ZL58_STATE_FIELDS(ZL58_LOAD)
#undef ZL58_LOAD
  for (std::size_t c = 0; c < 3; ++c) {
    s.vc[c] = D<N>::from([&](std::size_t n) { return at(n).vcf->vc[c]; });
    s.ic[c] = D<N>::from([&](std::size_t n) { return at(n).vcf->ic[c]; });
  }

  const Coeffs& first = *members[0]->coeffs;
  Look<N> look{follower_segments(), diode_table(), first.exact, first.exact_filter, g.live};
  Tally tally;
  std::array<D<N>, 3> x;
  for (std::size_t c = 0; c < 3; ++c) x[c] = D<N>::from([&](std::size_t n) { return at(n).x[c]; });
  D<N> out;
  if (substeps == 1) {
    out = step(s, g, look, x, tally);
  } else {
    // The parabola through p0 (t = -1), p1 (t = 0) and x (t = 1).
    std::array<D<N>, 3> p1, rise, bend;
    for (std::size_t c = 0; c < 3; ++c) {
      const D<N> p0 = D<N>::from([&](std::size_t n) { return was[n].p0[c]; });
      p1[c] = D<N>::from([&](std::size_t n) { return was[n].p1[c]; });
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
      out = step(s, g, look, in, tally);
    }
  }

  for (std::size_t n = 0; n < count; ++n) {
    Member& m = *members[n];
    Vcf& v = *m.vcf;
#define ZL58_STORE(field) v.field = s.field[n];
    ZL58_STATE_FIELDS(ZL58_STORE)
#undef ZL58_STORE
    for (std::size_t c = 0; c < 3; ++c) {
      v.vc[c] = s.vc[c][n];
      v.ic[c] = s.ic[c][n];
    }
    v.counts.steps += substeps;
    v.counts.iterations += tally.iterations[n];
    v.counts.at_limit += tally.at_limit[n];
    m.out = out[n];
  }
}

#undef ZL58_LANE

#if defined(__x86_64__)
[[gnu::target("avx512f")]] void run8(Member* const* m, std::size_t count, std::size_t substeps) {
  run<8>(m, count, substeps);
}
[[gnu::target("avx2")]] void run4(Member* const* m, std::size_t count, std::size_t substeps) {
  run<4>(m, count, substeps);
}
#else
void run8(Member* const* m, std::size_t count, std::size_t substeps) { run<8>(m, count, substeps); }
void run4(Member* const* m, std::size_t count, std::size_t substeps) { run<4>(m, count, substeps); }
#endif
void run2(Member* const* m, std::size_t count, std::size_t substeps) { run<2>(m, count, substeps); }

void alone(Member& m, std::size_t substeps) {
  m.out = tick_substeps(*m.vcf, *m.coeffs, *m.prepared, substeps, *m.history, m.x);
}

}  // namespace

bool laneable(const Coeffs& c) { return c.diode == nullptr || c.diode == &diode_table(); }

void tick_substeps_lanes(std::span<Member> members, std::size_t substeps) {
  const std::size_t width = lanes::width();
  // A group gathering for each combination of the exactness flags.
  struct Gathering {
    std::array<Member*, lanes::MAX> members;
    std::size_t count = 0;
  };
  std::array<Gathering, 4> groups;
  const auto flush = [&](Gathering& g) {
    if (g.count == 1) {
      alone(*g.members[0], substeps);
    } else if (g.count > 4) {
      run8(g.members.data(), g.count, substeps);
    } else if (g.count > 2) {
      run4(g.members.data(), g.count, substeps);
    } else if (g.count == 2) {
      run2(g.members.data(), g.count, substeps);
    }
    g.count = 0;
  };
  for (Member& m : members) {
    if (width < 2 || !laneable(*m.coeffs)) {
      alone(m, substeps);
      continue;
    }
    Gathering& g = groups[(m.coeffs->exact ? 2 : 0) + (m.coeffs->exact_filter ? 1 : 0)];
    g.members[g.count++] = &m;
    if (g.count == width) flush(g);
  }
  for (Gathering& g : groups) flush(g);
}

}  // namespace zl58::vcf
