// The filter's step: Newton's method on the two integrator capacitors and the
// resonance node, alone or for two voices side by side, and the rest state.
#include "zl58/vcf_solve.h"

// The four-lane step gives and takes wide vectors by value inside its
// inlined helpers, which the compilers note as an ABI change for code
// without AVX; all of it is inlined into functions built for AVX2.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZL58_WIDE_PAIR 1
#else
#define ZL58_WIDE_PAIR 0
#endif

#include "base/cpu.h"
#include "base/index.h"
#include "zl58/elementary.h"
#include "zl58/vcf.h"
#include "zl58/vcf_newton.h"

namespace zl58::vcf {
namespace {

using newton::DIVIDER;
using newton::FEEDBACK_R;
using newton::Frame;
using newton::Iterate;
using newton::Point;

F2 abs(F2 a) { return {std::fabs(a[0]), std::fabs(a[1])}; }
double abs(double a) { return std::fabs(a); }

// The tables an iteration reads and how exactly it works.
struct Tables {
  FollowerSegments follower;
  std::span<const Segment> diode;
  bool exact;
  bool exact_filter;
};

struct ValueSlope2 {
  F2 value;
  F2 slope;
};

// follower_on for both lanes, the cubic of both worked out side by side.
[[gnu::always_inline]] inline ValueSlope2 follower_at(F2 v, const Tables& t) {
  constexpr std::size_t last = FOLLOWER_SEGMENTS - 1;
  constexpr double top = static_cast<double>(FOLLOWER_SEGMENTS) - 1e-9;
  const F2 x = (v + 14.0) * 8.0;
  const double c0 = std::clamp(x[0], 0.0, top);  // NaN stays NaN
  const double c1 = std::clamp(x[1], 0.0, top);
  const std::size_t s0 = base::saturating_index(c0, last);
  const std::size_t s1 = base::saturating_index(c1, last);
  // Indices below 224: the signed conversions are exact.
  const F2 u = F2(c0, c1) - F2(static_cast<double>(static_cast<long long>(s0)),
                               static_cast<double>(static_cast<long long>(s1)));
  const Segment& a = t.follower[s0];
  const Segment& b = t.follower[s1];
  const F2 k0(a[0], b[0]);
  const F2 k1(a[1], b[1]);
  const F2 k2(a[2], b[2]);
  const F2 k3(a[3], b[3]);
  return {((k3 * u + k2) * u + k1) * u + k0, ((3.0 * k3 * u + 2.0 * k2) * u + k1) * 8.0};
}

// The rational form for both lanes; a lane beyond its range takes the
// model's own tanh (paired steps never run exact).
[[gnu::always_inline]] inline F2 ota_tanh(F2 x, const Tables&) {
  const F2 f = rational_tanh(x);
  const auto inside = (x.v < 1.0) & (x.v > -1.0);  // |x| < 1, false for NaN
  if (inside[0] && inside[1]) [[likely]]
    return f;
  return F2::of(inside ? f.v : elementary::tanh(x.v));
}

// tanh(x, exact) of both lanes: the model's own throughout when exact.
[[gnu::always_inline]] inline F2 ota_tanh_exact(F2 x, const Tables& t) {
  if (t.exact) return F2::of(elementary::tanh(x.v));
  return ota_tanh(x, t);
}

[[gnu::always_inline]] inline ValueSlope diode_at(double v, const Tables& t) {
  return diode_path(t.diode, t.exact_filter, v);
}

ValueSlope2 diode_at(F2 v, const Tables& t) {
  const ValueSlope a = diode_path(t.diode, t.exact_filter, v[0]);
  const ValueSlope b = diode_path(t.diode, t.exact_filter, v[1]);
  return {{a.value, b.value}, {a.slope, b.slope}};
}

// The curves of two voices' joint iterations (newton::iterate).
struct PairLook {
  const Tables& tables;
  ValueSlope2 follower(F2 x) const { return follower_at(x, tables); }
  F2 tanh(F2 x) const { return ota_tanh(x, tables); }
  ValueSlope2 diode(F2 v) const { return diode_at(v, tables); }
};

void bias_consts_into(Consts<double>& k, const Coeffs& c) {
  bias_consts_from(c.iabc, c.ota_gain, c.vt2, c.ota_offset, c.ota_out, c.k, c.integrator_gain, k);
}

Consts<double> consts_of(const Coeffs& c) {
  const double one_ds = 1.0 - c.delay_sum;
  const double one_dbp = 1.0 - c.delay_bp;
  const double inv_rq = 1.0 / c.resonance_r;
  Consts<double> k{};
  bias_consts_into(k, c);
  k.off1 = c.offsets[0];
  k.off2 = c.offsets[1];
  k.one_p = 1.0 - c.resonance_pos;
  k.inv_rq = inv_rq;
  k.one_p_rq_bp = (1.0 - c.resonance_pos) * inv_rq * one_dbp;
  k.divider_bp = DIVIDER * one_dbp;
  k.g_feed = c.g_feed;
  k.g_couple = c.g_couple;
  k.ds = c.delay_sum;
  k.one_ds = one_ds;
  k.inv_one_ds = 1.0 / one_ds;
  k.feed_third = -c.g_feed / 3.0;
  k.dbp = c.delay_bp;
  k.one_dbp = one_dbp;
  k.dvb_dx1 = one_ds * -FEEDBACK_R * (c.g_feed + 1e-5);
  k.dvb_de = -(one_ds * FEEDBACK_R * c.g_couple);
  k.tolerance = c.newton_tolerance;
  return k;
}

// One filter's unknowns: the two capacitor voltages side by side, and E.
struct Unknowns {
  F2 x;  // x0, x1
  double e;
};

// What one filter's step beginning worked out for its Newton iterations.
struct Start {
  F2 x_was;  // the previous step's capacitor voltages
  F2 i_was;  // the OTAs' currents at the previous step
  double vap, f0p;
  double iin;  // summed input current, times the drive
  double hf;   // the feedback capacitor's history term
  double he;   // the coupling capacitor's history term
};

// One filter's values at its last iteration's point and the corrections it
// found; the two sides (OTA 1 with x0, OTA 2 with x1) side by side.
struct Sided {
  F2 f, df;    // the followers and their slopes
  F2 i, s;     // the OTAs' currents and their slopes with their inputs
  F2 gout;     // the OTAs' currents' slopes with their outputs
  F2 dx;       // dx0, dx1
  double ien;  // the coupling capacitor's current
  double va;   // the summing stage's output, undelayed ...
  double vb;   // ... and delayed
  double de;
};

// One filter's outcome of a step's solve.
struct Step {
  bool converged = false;
  std::uint32_t iterations = 0;
  Unknowns at{};
  Sided last{};
};


// The same iteration for one filter, its two integrator sides side by side
// in the two lanes; each value is rounded as in the form above.
[[gnu::always_inline]] inline void iterate(const Prepared& k, const Start& f, const Unknowns& p, Sided& it,
                                           const Tables& tables) {
  const Consts<double>& c = k.one;
  const Consts<F2>& b = k.both;
  const F2 x = p.x;
  const ValueSlope2 fs = follower_at(x, tables);
  it.f = fs.value;
  it.df = fs.slope;
  const double f0 = it.f[0];
  const double f1 = it.f[1];
  it.ien = c.g_couple * p.e + f.he;
  it.va = -FEEDBACK_R * (f1 * 1e-5 + f.iin + (c.g_feed * f1 + f.hf) + it.ien);
  it.vb = c.one_ds * it.va + c.ds * f.vap;
  const double f0d = c.one_dbp * f0 + c.dbp * f.f0p;

  const F2 th = ota_tanh_exact((b.k * F2(it.vb, f0) - k.offsets) * b.inv_vt2, tables);
  it.i = b.a0 * th + b.a2 + x * (b.a3 + x * (b.a4 + x * b.a5));
  it.s = (1.0 - th * th) * b.slope_gain;
  it.gout = b.a3 + x * (b.b4 + b.b5 * x);
  const auto diode = diode_at(f0d * DIVIDER - p.e, tables);

  const F2 r01 = x - f.x_was - b.g * (f.i_was + it.i);
  const double r2 = (f0d * c.one_p - p.e) * c.inv_rq + diode.value - it.ien;

  const F2 gks = b.gk * it.s;
  const F2 diagonal = 1.0 - b.g * it.gout;  // j00, j11
  const double j01 = -gks[0] * (c.dvb_dx1 * it.df[1]);
  const double j02 = -gks[0] * c.dvb_de;
  const double j10 = -(gks[1] * it.df[0]);
  const double j20 = (diode.slope * c.divider_bp + c.one_p_rq_bp) * it.df[0];
  const double j22 = -c.inv_rq - diode.slope - c.g_couple;
  const F2 inv = 1.0 / F2(diagonal[1], j22);  // 1/j11, 1/j22
  const F2 row(j01, j02);
  const F2 column(j10, j20);
  const F2 rest(r01[1], r2);  // r1, r2
  const F2 num = row * rest * inv;
  const F2 den = row * column * inv;
  const double dx0 = (num[0] + num[1] - r01[0]) / (diagonal[0] - den[0] - den[1]);
  const F2 more = (-rest - column * dx0) * inv;  // dx1, dE
  it.dx = F2(dx0, more[0]);
  it.de = more[1];
}

double correction(const Sided& it) { return abs(it.dx[0]) + abs(it.dx[1]) + abs(it.de); }

void apply(Unknowns& p, const Sided& it) {
  p.x = p.x + it.dx;
  p.e += it.de;
}

template <class T>
T correction(const Iterate<T>& it) {
  return abs(it.dx0) + abs(it.dx1) + abs(it.de);
}

template <class T>
void apply(Point<T>& p, const Iterate<T>& it) {
  p.x0 += it.dx0;
  p.x1 += it.dx1;
  p.e += it.de;
}

std::uint32_t limit_of(const Coeffs& c) { return std::max<std::uint32_t>(c.iterations, 1); }

Tables tables_of(const Coeffs& c) {
  return {follower_segments(), c.diode ? *c.diode : diode_table(), c.exact, c.exact_filter};
}

// Two neighbouring doubles of the state as one pair.
F2 load2(const double* p) {
  F2::V v;
  std::memcpy(&v, p, sizeof v);
  return F2::of(v);
}

void store2(double* p, F2 f) { std::memcpy(p, &f.v, sizeof f.v); }

// The pairs the step reads and writes as one are neighbours in the state.
static_assert(offsetof(Vcf, x1) == offsetof(Vcf, x0) + sizeof(double));
static_assert(offsetof(Vcf, i2p) == offsetof(Vcf, i1p) + sizeof(double));
static_assert(offsetof(Vcf, i2pp) == offsetof(Vcf, i1pp) + sizeof(double));

// The beginning of a step: the input couplings take this step's inputs and
// the unknowns are predicted from their histories. The first two couplings
// work side by side; the sum keeps its order.
[[gnu::always_inline]] inline Start begin(Vcf& s, const Coeffs& c, const Prepared& k, const Channels& in,
                                          Unknowns& predicted) {
  const double d = c.cap_step;
  const F2 vc01 = load2(s.vc.data());
  const F2 ic01 = load2(s.ic.data());
  const F2 i01 = (load2(in.data()) - vc01 - d * ic01) * load2(c.input_conductance.data());
  store2(s.vc.data(), vc01 + (ic01 + i01) * d);
  store2(s.ic.data(), i01);
  const double i2 = (in[2] - s.vc[2] - d * s.ic[2]) * c.input_conductance[2];
  s.vc[2] += (s.ic[2] + i2) * d;
  s.ic[2] = i2;
  const double sum = 0.0 + i01[0] + i01[1] + i2;

  const F2 x = load2(&s.x0);
  const F2 ip = load2(&s.i1p);
  predicted = {x + k.both.g * (3.0 * ip - load2(&s.i1pp)), 2.0 * s.ep - s.epp};
  return {
      .x_was = x,
      .i_was = ip,
      .vap = s.vap,
      .f0p = s.f0p,
      .iin = sum * c.input_gain,
      .hf = (4.0 * s.f1p - s.f1pp) * k.one.feed_third,
      .he = -c.g_couple * s.ep - s.ie,
  };
}

// Newton iterations for one filter from `step.at`, `step.iterations` of them
// already made, until the corrections fall below the tolerance or the limit
// is reached.
[[gnu::always_inline]] inline void solve(const Prepared& c, const Start& f, const Tables& tables,
                                         std::uint32_t limit, Step& step) {
  // The first iteration apart: most steps converge in it, and the loop's
  // state then never has to live across a branch back.
  iterate(c, f, step.at, step.last, tables);
  apply(step.at, step.last);
  ++step.iterations;
  step.converged = correction(step.last) < c.one.tolerance;
  while (!step.converged && step.iterations < limit) [[unlikely]] {
      iterate(c, f, step.at, step.last, tables);
      apply(step.at, step.last);
      ++step.iterations;
      step.converged = correction(step.last) < c.one.tolerance;
    }
}

// The end of a step: the followers, the summing stage and the OTA currents
// linearised to the corrected point, the histories moved on, the output.
[[gnu::always_inline]] inline double finish(Vcf& s, const Coeffs& c, const Prepared& prepared,
                                            const Step& step) {
  const Consts<double>& k = prepared.one;
  const Sided& it = step.last;
  const F2 fn = it.f + it.df * it.dx;  // f0n, f1n
  const double dvb = k.dvb_de * it.de + k.dvb_dx1 * it.df[1] * it.dx[1];
  const double vbn = it.vb + dvb;
  const double van = it.va + dvb * k.inv_one_ds;
  // i1n = i1 + s1·k·dVb + gout0·dx0, i2n = i2 + s2·k·F0'·dx0 + gout1·dx1.
  const F2 in = it.i + it.s * prepared.both.k * F2(dvb, it.df[0]) * F2(1.0, it.dx[0]) + it.gout * it.dx;

  store2(&s.x0, step.at.x);
  store2(&s.i1pp, load2(&s.i1p));
  store2(&s.i1p, in);
  s.epp = s.ep;
  s.ep = step.at.e;
  s.ie = it.ien + k.g_couple * it.de;
  s.f1pp = s.f1p;
  s.f1p = fn[1];
  s.vap = van;
  s.vb = vbn;

  s.counts.steps += 1;
  s.counts.iterations += step.iterations;
  s.counts.at_limit += step.converged ? 0 : 1;

  // The band-pass output leaves unlimited; `out` follows it at the slew rate.
  const double target = c.bandpass ? k.one_dbp * fn[0] + k.dbp * s.f0p : fn[1] + c.mode_pos * (vbn - fn[1]);
  s.f0p = fn[0];
  s.out += std::clamp(target - s.out, -c.slew, c.slew);
  return c.bandpass ? target : s.out;
}

// One step of one filter with its coefficients' constants worked out.
[[gnu::always_inline]] inline double step(Vcf& s, const Coeffs& c, const Prepared& k, const Tables& tables,
                                          const Channels& in) {
  Step st;
  const Start f = begin(s, c, k, in, st.at);
  solve(k, f, tables, limit_of(c), st);
  return finish(s, c, k, st);
}

// Both lanes side by side.
#define ZL58_LANES(field) .field = F2(a.field, b.field)
Consts<F2> zip(const Consts<double>& a, const Consts<double>& b) {
  return {
      ZL58_LANES(g),           ZL58_LANES(gk),         ZL58_LANES(k),          ZL58_LANES(off1),
      ZL58_LANES(off2),        ZL58_LANES(inv_vt2),    ZL58_LANES(a0),         ZL58_LANES(a2),
      ZL58_LANES(a3),          ZL58_LANES(a4),         ZL58_LANES(a5),         ZL58_LANES(b4),
      ZL58_LANES(b5),          ZL58_LANES(slope_gain), ZL58_LANES(one_p),      ZL58_LANES(inv_rq),
      ZL58_LANES(one_p_rq_bp), ZL58_LANES(divider_bp), ZL58_LANES(g_feed),     ZL58_LANES(g_couple),
      ZL58_LANES(ds),          ZL58_LANES(one_ds),     ZL58_LANES(inv_one_ds), ZL58_LANES(feed_third),
      ZL58_LANES(dbp),         ZL58_LANES(one_dbp),    ZL58_LANES(dvb_dx1),    ZL58_LANES(dvb_de),
      ZL58_LANES(tolerance),
  };
}

Frame<F2> zip(const Start& a, const Start& b) {
  return {
      .x00 = F2(a.x_was[0], b.x_was[0]),
      .x10 = F2(a.x_was[1], b.x_was[1]),
      .i1p = F2(a.i_was[0], b.i_was[0]),
      .i2p = F2(a.i_was[1], b.i_was[1]),
      ZL58_LANES(vap),
      ZL58_LANES(f0p),
      ZL58_LANES(iin),
      ZL58_LANES(hf),
      ZL58_LANES(he),
  };
}
#undef ZL58_LANES

// Lane `n` of a paired iteration as one filter's.
Sided lane(const Iterate<F2>& it, int n) {
  return {
      .f = F2(it.f0[n], it.f1[n]),
      .df = F2(it.df0[n], it.df1[n]),
      .i = F2(it.i1[n], it.i2[n]),
      .s = F2(it.s1[n], it.s2[n]),
      .gout = F2(it.gout0[n], it.gout1[n]),
      .dx = F2(it.dx0[n], it.dx1[n]),
      .ien = it.ien[n],
      .va = it.va[n],
      .vb = it.vb[n],
      .de = it.de[n],
  };
}

Unknowns lane(const Point<F2>& p, int n) { return {F2(p.x0[n], p.x1[n]), p.e[n]}; }

}  // namespace

Vcf Vcf::make() {
  follower_table();
  diode_table();
  return Vcf{};
}

void newton::go_on_alone(const Coeffs& c, const Prepared& k, const Frame<double>& f, Point<double>& p,
                         Iterate<double>& last, std::uint32_t& done, bool& converged) {
  const Start start{
      .x_was = F2(f.x00, f.x10),
      .i_was = F2(f.i1p, f.i2p),
      .vap = f.vap,
      .f0p = f.f0p,
      .iin = f.iin,
      .hf = f.hf,
      .he = f.he,
  };
  Step st{false, done, {F2(p.x0, p.x1), p.e}, {}};
  solve(k, start, tables_of(c), limit_of(c), st);
  const Sided& it = st.last;
  p = {st.at.x[0], st.at.x[1], st.at.e};
  last = {
      .f0 = it.f[0],
      .df0 = it.df[0],
      .f1 = it.f[1],
      .df1 = it.df[1],
      .ien = it.ien,
      .va = it.va,
      .vb = it.vb,
      .i1 = it.i[0],
      .s1 = it.s[0],
      .i2 = it.i[1],
      .s2 = it.s[1],
      .gout0 = it.gout[0],
      .gout1 = it.gout[1],
      .dx0 = it.dx[0],
      .dx1 = it.dx[1],
      .de = it.de,
  };
  done = st.iterations;
  converged = st.converged;
}

void prepare_into(Prepared& out, const Coeffs& c) { prepare_from(out, consts_of(c)); }

void prepare_from(Prepared& out, const Consts<double>& one) {
  out.one = one;
  out.both = zip(out.one, out.one);
  out.offsets = F2(out.one.off1, out.one.off2);
}

void prepare_bias_into(Prepared& out, const Coeffs& c) {
  bias_consts_into(out.one, c);
#define ZL58_BOTH(field) out.both.field = F2(out.one.field, out.one.field);
  ZL58_BIAS_CONSTS(ZL58_BOTH)
#undef ZL58_BOTH
}

Prepared prepare(const Coeffs& c) {
  Prepared out;
  prepare_into(out, c);
  return out;
}

double Vcf::tick(const Coeffs& c, const Channels& in) { return step(*this, c, prepare(c), tables_of(c), in); }

namespace {

// Whether two filters can share their Newton iterations: neither asks for
// exact arithmetic (the lanes run the rational tanh and the linear diode
// region), and both read the same diode table.
bool shareable(const Coeffs& ca, const Coeffs& cb, const Tables& ta, const Tables& tb) {
  return !(ca.exact || ca.exact_filter || cb.exact || cb.exact_filter) && ta.diode.data() == tb.diode.data();
}

// One step of two filters whose iterations are shared, their coefficients'
// constants prepared (`qa`, `qb`) and zipped into `k`.
std::array<double, 2> step_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb, const Prepared& qa,
                                const Prepared& qb, const Consts<F2>& k, const Tables& tables,
                                const Channels& in_a, const Channels& in_b) {
  const Consts<double>& ka = qa.one;
  const Consts<double>& kb = qb.one;
  Unknowns pa;
  Unknowns pb;
  const Start fa = begin(a, ca, qa, in_a, pa);
  const Start fb = begin(b, cb, qb, in_b, pb);
  const std::uint32_t la = limit_of(ca);
  const std::uint32_t lb = limit_of(cb);

  // Joint iterations while neither lane has finished; each keeps its own
  // tolerance and limit.
  const Frame<F2> f = zip(fa, fb);
  Point<F2> p{{pa.x[0], pb.x[0]}, {pa.x[1], pb.x[1]}, {pa.e, pb.e}};
  Iterate<F2> it;
  std::uint32_t done = 0;
  bool converged_a = false;
  bool converged_b = false;
  for (;;) {
    newton::iterate(k, f, p, it, PairLook{tables});
    apply(p, it);
    ++done;
    const F2 size = correction(it);
    converged_a = size[0] < ka.tolerance;
    converged_b = size[1] < kb.tolerance;
    if (converged_a || converged_b || done >= la || done >= lb) break;
  }

  // A lane that has not finished goes on alone, counting on.
  Step sa{converged_a, done, lane(p, 0), lane(it, 0)};
  Step sb{converged_b, done, lane(p, 1), lane(it, 1)};
  if (!converged_a && done < la) solve(qa, fa, tables, la, sa);
  if (!converged_b && done < lb) solve(qb, fb, tables, lb, sb);
  return {finish(a, ca, qa, sa), finish(b, cb, qb, sb)};
}

}  // namespace

// The two-lane form on every processor (the voices' sub-steps take the
// four-lane one where it runs; both round alike).
std::array<double, 2> Vcf::tick_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb, const Channels& in_a,
                                     const Channels& in_b) {
  const Tables ta = tables_of(ca);
  const Tables tb = tables_of(cb);
  if (!shareable(ca, cb, ta, tb)) return {a.tick(ca, in_a), b.tick(cb, in_b)};
  const Prepared qa = prepare(ca);
  const Prepared qb = prepare(cb);
  return step_pair(a, b, ca, cb, qa, qb, zip(qa.one, qb.one), ta, in_a, in_b);
}

void Vcf::change_step(double ratio) {
  f1pp = f1p + (f1pp - f1p) * ratio;
  epp = ep + (epp - ep) * ratio;
  i1pp = i1p + (i1pp - i1p) * ratio;
  i2pp = i2p + (i2pp - i2p) * ratio;
}

bool Vcf::run_still(const Coeffs& c, const Channels& in, std::size_t steps, std::size_t batches) {
  if (steps == 0) return true;
  const Prepared k = prepare(c);
  const Tables tables = tables_of(c);
  for (std::size_t b = 0; b < batches; ++b) {
    const double x0_was = x0;
    const double x1_was = x1;
    const double e_was = ep;
    const double vb_was = vb;
    for (std::size_t n = 0; n < steps; ++n) step(*this, c, k, tables, in);
    if (std::fabs(x0 - x0_was) < 1e-10 && std::fabs(x1 - x1_was) < 1e-10 && std::fabs(ep - e_was) < 1e-10 &&
        std::fabs(vb - vb_was) < 1e-10) {
      return true;
    }
    // A state that is no longer finite stays so: more batches cannot help.
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(ep) || !std::isfinite(vb)) return false;
  }
  return false;
}

bool Vcf::rest_point(const Coeffs& c) {
  // At rest no OTA delivers current, and the summing stage gives -F1.
  double a = x0;
  double b = x1;
  bool found = false;
  for (int n = 0; n < 200 && !found; ++n) {
    const ValueSlope f0 = follower(a);
    const ValueSlope f1 = follower(b);
    const ValueSlope ota1 = c.ota(c.k * -f1.value - c.offsets[0], a);
    const ValueSlope ota2 = c.ota(c.k * f0.value - c.offsets[1], b);
    const double j00 = c.g_out(a);
    const double j01 = ota1.slope * -c.k * f1.slope;
    const double j10 = ota2.slope * c.k * f0.slope;
    const double j11 = c.g_out(b);
    const double det = j11 * j00 - j10 * j01;
    const double d0 = std::clamp((ota2.value * j01 - ota1.value * j11) / det, -0.2, 0.2);
    const double d1 = std::clamp((ota1.value * j10 - ota2.value * j00) / det, -0.2, 0.2);
    if (std::isnan(d0) || std::isnan(d1)) return false;
    a += d0;
    b += d1;
    found = std::fabs(d0) + std::fabs(d1) < 1e-14;
  }
  if (!found) return false;

  // The resonance node where the pot's and the diodes' currents balance.
  const Tables tables = tables_of(c);
  const double f0 = follower(a).value;
  const double p = c.resonance_pos;
  const double rq = c.resonance_r;
  double e = ep;
  for (int n = 0; n < 100; ++n) {
    const ValueSlope d = diode_path(tables.diode, tables.exact_filter, f0 * DIVIDER - e);
    const double delta = ((f0 * (1.0 - p) - e) / rq + d.value) / (d.slope + 1.0 / rq);
    e += std::clamp(delta, -0.2, 0.2);
    if (std::fabs(delta) < 1e-14) break;
  }

  const double f1 = follower(b).value;
  x0 = a;
  x1 = b;
  i1p = i2p = i1pp = i2pp = 0.0;
  ep = epp = e;
  ie = 0.0;
  f1p = f1pp = f1;
  f0p = f0;
  vap = vb = -f1;
  out = c.bandpass ? f0 : f1 + c.mode_pos * (-f1 - f1);
  return true;
}

void Vcf::settle(const Coeffs& c, const Channels& in) {
  vc = in;
  ic = {};
  const std::size_t m = settle_block(c.dt);
  if (!run_still(c, in, m, 64)) {
    rest_point(c);
    run_still(c, in, m, 2000);
  }
  out = c.bandpass ? f0p : f1p + c.mode_pos * (vb - f1p);
}

std::size_t settle_block(double dt) {
  const double m = std::round(1000.0 / (dt * 192000.0));
  return std::clamp<std::size_t>(base::saturating_index(m, std::numeric_limits<std::size_t>::max()), 1000,
                                 SETTLE_BLOCK_MAX);
}

namespace {

// The parabola through p0 (one oversampled step ago, t = -1), p1 (now,
// t = 0) and x (the new inputs, t = 1), as p1 + (t/2)·(x - p0) + (t²/2)·(x -
// 2·p1 + p0); the differences are worked out once for all sub-steps.
struct Parabola {
  Channels p1;
  Channels rise;  // x - p0
  Channels bend;  // x - 2·p1 + p0

  Parabola(const History& was, const Channels& x) : p1(was.p1) {
#pragma GCC unroll 3
    for (std::size_t i = 0; i < p1.size(); ++i) {
      rise[i] = x[i] - was.p0[i];
      bend[i] = x[i] - 2.0 * was.p1[i] + was.p0[i];
    }
  }

  // The inputs at sub-step j of n.
  Channels at(std::size_t j, std::size_t n) const {
    // Sub-step counts are small: the signed conversions are exact.
    const double t =
        static_cast<double>(static_cast<long long>(j)) / static_cast<double>(static_cast<long long>(n));
    const double half = t / 2.0;
    const double square = t * t / 2.0;
    Channels in;
#pragma GCC unroll 3
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = p1[i] + half * rise[i] + square * bend[i];
    return in;
  }
};

#if ZL58_WIDE_PAIR
// The paired step in four lanes where the processor has 256-bit vectors:
// both filters' two integrator sides at once (filter a in lanes 0 and 1,
// side 0 first), and what a filter has once in both lanes of its half. Every
// lane's value is rounded as in the forms above, so the results are the same
// bit for bit; products are never fused.
namespace wide {

#define ZL58_WIDE [[gnu::always_inline, gnu::target("avx2")]] inline

using D4 = __m256d;

ZL58_WIDE D4 all(double x) { return _mm256_set1_pd(x); }
ZL58_WIDE D4 lanes(double a0, double a1, double b0, double b1) { return _mm256_setr_pd(a0, a1, b0, b1); }
// One value of each filter.
ZL58_WIDE D4 per_filter(double a, double b) { return lanes(a, a, b, b); }
// Each filter's side 0 or side 1 as that filter's value.
ZL58_WIDE D4 side0(D4 v) { return _mm256_movedup_pd(v); }
ZL58_WIDE D4 side1(D4 v) { return _mm256_permute_pd(v, 0b1111); }
// Side 0 from s0, side 1 from s1, of each filter's values.
ZL58_WIDE D4 sides(D4 s0, D4 s1) { return _mm256_blend_pd(s0, s1, 0b1010); }
ZL58_WIDE D4 load_sides(const double* a, const double* b) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_loadu_pd(b), 1);
}
ZL58_WIDE void store_sides(double* a, double* b, D4 v) {
  _mm_storeu_pd(a, _mm256_castpd256_pd128(v));
  _mm_storeu_pd(b, _mm256_extractf128_pd(v, 1));
}
ZL58_WIDE void store_filters(double& a, double& b, D4 v) {
  a = v[0];
  b = v[2];
}
ZL58_WIDE D4 abs(D4 v) { return _mm256_andnot_pd(all(-0.0), v); }

// Both filters' state (Vcf) in lanes, kept there across the sub-steps.
struct State {
  D4 vc01, ic01;  // input couplings 0 and 1
  D4 vc2, ic2;    // coupling 2
  D4 x, ip, ipp;
  D4 ep, epp, ie, f1p, f1pp, f0p, vap, vb, out;
};

ZL58_WIDE State load(const Vcf& a, const Vcf& b) {
  return {
      .vc01 = load_sides(a.vc.data(), b.vc.data()),
      .ic01 = load_sides(a.ic.data(), b.ic.data()),
      .vc2 = per_filter(a.vc[2], b.vc[2]),
      .ic2 = per_filter(a.ic[2], b.ic[2]),
      .x = load_sides(&a.x0, &b.x0),
      .ip = load_sides(&a.i1p, &b.i1p),
      .ipp = load_sides(&a.i1pp, &b.i1pp),
#define ZL58_FILTERS(field) .field = per_filter(a.field, b.field)
      ZL58_FILTERS(ep),
      ZL58_FILTERS(epp),
      ZL58_FILTERS(ie),
      ZL58_FILTERS(f1p),
      ZL58_FILTERS(f1pp),
      ZL58_FILTERS(f0p),
      ZL58_FILTERS(vap),
      ZL58_FILTERS(vb),
      ZL58_FILTERS(out),
#undef ZL58_FILTERS
  };
}

ZL58_WIDE void store(const State& s, Vcf& a, Vcf& b) {
  store_sides(a.vc.data(), b.vc.data(), s.vc01);
  store_sides(a.ic.data(), b.ic.data(), s.ic01);
  store_filters(a.vc[2], b.vc[2], s.vc2);
  store_filters(a.ic[2], b.ic[2], s.ic2);
  store_sides(&a.x0, &b.x0, s.x);
  store_sides(&a.i1p, &b.i1p, s.ip);
  store_sides(&a.i1pp, &b.i1pp, s.ipp);
#define ZL58_FILTERS(field) store_filters(a.field, b.field, s.field)
  ZL58_FILTERS(ep);
  ZL58_FILTERS(epp);
  ZL58_FILTERS(ie);
  ZL58_FILTERS(f1p);
  ZL58_FILTERS(f1pp);
  ZL58_FILTERS(f0p);
  ZL58_FILTERS(vap);
  ZL58_FILTERS(vb);
  ZL58_FILTERS(out);
#undef ZL58_FILTERS
}

// Both filters' constants in the lanes the step reads them.
struct Constants {
  D4 g, gk, k, offsets, inv_vt2, a0, a2, a3, a4, a5, b4, b5, slope_gain;
  D4 dvb_sides;  // dvb_dx1 and 1 of each filter: one product gives both off-diagonal slopes
  D4 cap_step, conductance01, conductance2, input_gain;
  D4 g_couple, g_feed, ds, one_ds, dbp, one_dbp, one_p, inv_rq, one_p_rq_bp, divider_bp;
  D4 dvb_de, dvb_dx1, inv_one_ds, feed_third, tolerance, mode_pos, slew;
  D4 bandpass;  // all bits set in a filter's lanes when it leaves the band-pass
  std::array<std::uint32_t, 2> limits;  // limit_of
};

ZL58_WIDE Constants constants(const Coeffs& ca, const Coeffs& cb, const Prepared& pa, const Prepared& pb) {
  const Consts<double>& a = pa.one;
  const Consts<double>& b = pb.one;
  const auto [a_g0, a_g1, a_g2] = ca.input_conductance;
  const auto [b_g0, b_g1, b_g2] = cb.input_conductance;
#define ZL58_FILTERS(field) .field = per_filter(a.field, b.field)
  return {
      ZL58_FILTERS(g),
      ZL58_FILTERS(gk),
      ZL58_FILTERS(k),
      .offsets = lanes(a.off1, a.off2, b.off1, b.off2),
      ZL58_FILTERS(inv_vt2),
      ZL58_FILTERS(a0),
      ZL58_FILTERS(a2),
      ZL58_FILTERS(a3),
      ZL58_FILTERS(a4),
      ZL58_FILTERS(a5),
      ZL58_FILTERS(b4),
      ZL58_FILTERS(b5),
      ZL58_FILTERS(slope_gain),
      .dvb_sides = lanes(a.dvb_dx1, 1.0, b.dvb_dx1, 1.0),
      .cap_step = per_filter(ca.cap_step, cb.cap_step),
      .conductance01 = lanes(a_g0, a_g1, b_g0, b_g1),
      .conductance2 = per_filter(a_g2, b_g2),
      .input_gain = per_filter(ca.input_gain, cb.input_gain),
      ZL58_FILTERS(g_couple),
      ZL58_FILTERS(g_feed),
      ZL58_FILTERS(ds),
      ZL58_FILTERS(one_ds),
      ZL58_FILTERS(dbp),
      ZL58_FILTERS(one_dbp),
      ZL58_FILTERS(one_p),
      ZL58_FILTERS(inv_rq),
      ZL58_FILTERS(one_p_rq_bp),
      ZL58_FILTERS(divider_bp),
      ZL58_FILTERS(dvb_de),
      ZL58_FILTERS(dvb_dx1),
      ZL58_FILTERS(inv_one_ds),
      ZL58_FILTERS(feed_third),
      ZL58_FILTERS(tolerance),
      .mode_pos = per_filter(ca.mode_pos, cb.mode_pos),
      .slew = per_filter(ca.slew, cb.slew),
      .bandpass = _mm256_castsi256_pd(_mm256_setr_epi64x(ca.bandpass ? -1 : 0, ca.bandpass ? -1 : 0,
                                                          cb.bandpass ? -1 : 0, cb.bandpass ? -1 : 0)),
      .limits = {limit_of(ca), limit_of(cb)},
  };
#undef ZL58_FILTERS
}

// Both filters' step beginnings (Start of each).
struct Start4 {
  D4 x_was, i_was;
  D4 vap, f0p, iin, hf, he;
};

// Both filters' values at their last iteration's point (Sided of each).
struct Iterate4 {
  D4 f, df, i, s, gout, dx;
  D4 ien, va, vb, de;
};

// begin of both filters, inputs 0 and 1 in `in01`, input 2 in `in2`.
ZL58_WIDE Start4 begin(State& s, const Constants& k, D4 in01, D4 in2, D4& x, D4& e) {
  const D4 i01 = (in01 - s.vc01 - k.cap_step * s.ic01) * k.conductance01;
  s.vc01 = s.vc01 + (s.ic01 + i01) * k.cap_step;
  s.ic01 = i01;
  const D4 i2 = (in2 - s.vc2 - k.cap_step * s.ic2) * k.conductance2;
  s.vc2 = s.vc2 + (s.ic2 + i2) * k.cap_step;
  s.ic2 = i2;
  const D4 sum = _mm256_setzero_pd() + side0(i01) + side1(i01) + i2;

  x = s.x + k.g * (3.0 * s.ip - s.ipp);
  e = 2.0 * s.ep - s.epp;
  return {
      .x_was = s.x,
      .i_was = s.ip,
      .vap = s.vap,
      .f0p = s.f0p,
      .iin = sum * k.input_gain,
      .hf = (4.0 * s.f1p - s.f1pp) * k.feed_third,
      .he = -k.g_couple * s.ep - s.ie,
  };
}

// follower_on in four lanes.
ZL58_WIDE void follower(D4 v, const Segment* table, D4& value, D4& slope) {
  constexpr double top = static_cast<double>(FOLLOWER_SEGMENTS) - 1e-9;
  const D4 x = (v + 14.0) * 8.0;
  // std::clamp's comparisons in its order: a NaN stays NaN.
  const D4 c = _mm256_min_pd(all(top), _mm256_max_pd(_mm256_setzero_pd(), x));
  // saturating_index: the clamped positions are below 224, a NaN reads row 0.
  const __m128i rows = _mm256_cvttpd_epi32(_mm256_and_pd(c, _mm256_cmp_pd(c, c, _CMP_ORD_Q)));
  const D4 u = c - _mm256_cvtepi32_pd(rows);
  const auto r01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(rows));
  const auto r23 = static_cast<std::uint64_t>(_mm_extract_epi64(rows, 1));
  const double* s0 = table[r01 & 0xffffffffu].data();
  const double* s1 = table[r01 >> 32].data();
  const double* s2 = table[r23 & 0xffffffffu].data();
  const double* s3 = table[r23 >> 32].data();
  // Coefficients 0 and 1 of segments 0 and 2 and of 1 and 3, then 2 and 3.
  const D4 lo02 = load_sides(s0, s2);
  const D4 lo13 = load_sides(s1, s3);
  const D4 hi02 = load_sides(s0 + 2, s2 + 2);
  const D4 hi13 = load_sides(s1 + 2, s3 + 2);
  const D4 k0 = _mm256_unpacklo_pd(lo02, lo13);
  const D4 k1 = _mm256_unpackhi_pd(lo02, lo13);
  const D4 k2 = _mm256_unpacklo_pd(hi02, hi13);
  const D4 k3 = _mm256_unpackhi_pd(hi02, hi13);
  value = ((k3 * u + k2) * u + k1) * u + k0;
  slope = ((3.0 * k3 * u + 2.0 * k2) * u + k1) * 8.0;
}

// ota_tanh in four lanes.
ZL58_WIDE D4 ota_tanh(D4 x) {
  D4 f;
  rational_tanh_into(x, f);
  const D4 inside = _mm256_and_pd(_mm256_cmp_pd(x, all(1.0), _CMP_LT_OQ), _mm256_cmp_pd(x, all(-1.0), _CMP_GT_OQ));
  if (_mm256_movemask_pd(inside) == 0xf) [[likely]]
    return f;
  // Through the lanes' type: clang refuses a 256-bit vector handed by value
  // to a function without AVX, as the elementary template is.
  return _mm256_blendv_pd(elementary::tanh(lanes::D<4>(x)).v, f, inside);
}

// diode_path of both filters.
ZL58_WIDE void diode(D4 v, const Tables& t, D4& value, D4& slope) {
  if (!t.exact_filter && _mm256_movemask_pd(_mm256_cmp_pd(abs(v), all(0.004), _CMP_LT_OQ)) == 0xf) [[likely]] {
    value = DIODE_G0 * v;
    slope = all(DIODE_G0);
    return;
  }
  const ValueSlope a = diode_path(t.diode, t.exact_filter, v[0]);
  const ValueSlope b = diode_path(t.diode, t.exact_filter, v[2]);
  value = per_filter(a.value, b.value);
  slope = per_filter(a.slope, b.slope);
}

// One Newton iteration of both filters at (x, e).
ZL58_WIDE void iterate(const Constants& k, const Start4& f, D4 x, D4 e, Iterate4& it, const Tables& tables) {
  follower(x, tables.follower.data(), it.f, it.df);
  const D4 f0 = side0(it.f);
  const D4 f1 = side1(it.f);
  it.ien = k.g_couple * e + f.he;
  it.va = -FEEDBACK_R * (f1 * 1e-5 + f.iin + (k.g_feed * f1 + f.hf) + it.ien);
  it.vb = k.one_ds * it.va + k.ds * f.vap;
  const D4 f0d = k.one_dbp * f0 + k.dbp * f.f0p;

  const D4 th = ota_tanh((k.k * sides(it.vb, f0) - k.offsets) * k.inv_vt2);
  it.i = k.a0 * th + k.a2 + x * (k.a3 + x * (k.a4 + x * k.a5));
  it.s = (1.0 - th * th) * k.slope_gain;
  it.gout = k.a3 + x * (k.b4 + k.b5 * x);
  D4 dvalue;
  D4 dslope;
  diode(f0d * DIVIDER - e, tables, dvalue, dslope);

  const D4 r01 = x - f.x_was - k.g * (f.i_was + it.i);
  const D4 r2 = (f0d * k.one_p - e) * k.inv_rq + dvalue - it.ien;

  const D4 gks = k.gk * it.s;
  const D4 diagonal = 1.0 - k.g * it.gout;  // j00, j11
  // j01 = -gks0·(dvb_dx1·df1) and j10 = -(gks1·df0), with the signs where
  // the two-lane form puts them.
  const D4 sign0 = lanes(-0.0, 0.0, -0.0, 0.0);
  const D4 sign1 = lanes(0.0, -0.0, 0.0, -0.0);
  const D4 swapped = _mm256_permute_pd(it.df, 0b0101);  // df1, df0
  const D4 cross = _mm256_xor_pd(_mm256_xor_pd(gks, sign0) * (k.dvb_sides * swapped), sign1);
  const D4 j02 = -side0(gks) * k.dvb_de;
  const D4 j20 = (dslope * k.divider_bp + k.one_p_rq_bp) * side0(it.df);
  const D4 j22 = -k.inv_rq - dslope - k.g_couple;
  const D4 inv = 1.0 / sides(side1(diagonal), j22);  // 1/j11, 1/j22
  const D4 row = sides(side0(cross), j02);
  const D4 column = sides(side1(cross), j20);
  const D4 rest = sides(side1(r01), r2);  // r1, r2
  const D4 num = row * rest * inv;
  const D4 den = row * column * inv;
  const D4 dx0 = (side0(num) + side1(num) - side0(r01)) / (side0(diagonal) - side0(den) - side1(den));
  const D4 more = (-rest - column * dx0) * inv;  // dx1, dE
  it.dx = sides(dx0, side0(more));
  it.de = side1(more);
}

// finish of both filters; gives each filter's output in its lanes.
ZL58_WIDE D4 finish(State& s, const Constants& k, const Start4& f, D4 x, D4 e, const Iterate4& it) {
  const D4 fn = it.f + it.df * it.dx;  // f0n, f1n
  const D4 dvb = k.dvb_de * it.de + k.dvb_dx1 * side1(it.df) * side1(it.dx);
  const D4 vbn = it.vb + dvb;
  const D4 van = it.va + dvb * k.inv_one_ds;
  const D4 in = it.i + it.s * k.k * sides(dvb, side0(it.df)) * sides(all(1.0), side0(it.dx)) + it.gout * it.dx;

  s.x = x;
  s.ipp = f.i_was;
  s.ip = in;
  s.epp = s.ep;
  s.ep = e;
  s.ie = it.ien + k.g_couple * it.de;
  const D4 fn0 = side0(fn);
  const D4 fn1 = side1(fn);
  s.f1pp = s.f1p;
  s.f1p = fn1;
  s.vap = van;
  s.vb = vbn;

  const D4 band = k.one_dbp * fn0 + k.dbp * s.f0p;
  const D4 blend = fn1 + k.mode_pos * (vbn - fn1);
  const D4 target = _mm256_blendv_pd(blend, band, k.bandpass);
  s.f0p = fn0;
  // std::clamp's comparisons in its order.
  s.out = s.out + _mm256_min_pd(k.slew, _mm256_max_pd(-k.slew, target - s.out));
  return _mm256_blendv_pd(s.out, target, k.bandpass);
}

// Filter n's two sides.
ZL58_WIDE F2 sides_of(D4 v, int n) { return n == 0 ? F2(v[0], v[1]) : F2(v[2], v[3]); }

// Filter n's beginning and last iteration as one filter's.
ZL58_WIDE Start start_of(const Start4& f, int n) {
  const int m = 2 * n;
  return {sides_of(f.x_was, n), sides_of(f.i_was, n), f.vap[m], f.f0p[m], f.iin[m], f.hf[m], f.he[m]};
}

ZL58_WIDE Sided sided_of(const Iterate4& it, int n) {
  const int m = 2 * n;
  return {
      .f = sides_of(it.f, n),
      .df = sides_of(it.df, n),
      .i = sides_of(it.i, n),
      .s = sides_of(it.s, n),
      .gout = sides_of(it.gout, n),
      .dx = sides_of(it.dx, n),
      .ien = it.ien[m],
      .va = it.va[m],
      .vb = it.vb[m],
      .de = it.de[m],
  };
}

// The step of both filters (step_pair) on their state in lanes; gives each
// filter's output in its lanes.
ZL58_WIDE D4 step(State& s, Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb, const Prepared& qa,
                  const Prepared& qb, const Constants& k, const Tables& tables, D4 in01, D4 in2) {
  D4 x;
  D4 e;
  const Start4 f = begin(s, k, in01, in2, x, e);
  const std::uint32_t la = k.limits[0];
  const std::uint32_t lb = k.limits[1];

  Iterate4 it;
  std::uint32_t done = 0;
  bool converged_a = false;
  bool converged_b = false;
  for (;;) {
    iterate(k, f, x, e, it, tables);
    x = x + it.dx;
    e = e + it.de;
    ++done;
    const D4 size = side0(abs(it.dx)) + side1(abs(it.dx)) + abs(it.de);
    const int below = _mm256_movemask_pd(_mm256_cmp_pd(size, k.tolerance, _CMP_LT_OQ));
    converged_a = (below & 1) != 0;
    converged_b = (below & 4) != 0;
    if (converged_a || converged_b || done >= la || done >= lb) break;
  }
  const bool more_a = !converged_a && done < la;
  const bool more_b = !converged_b && done < lb;
  if (!more_a && !more_b) [[likely]] {
    for (Vcf* v : {&a, &b}) {
      v->counts.steps += 1;
      v->counts.iterations += done;
    }
    a.counts.at_limit += converged_a ? 0 : 1;
    b.counts.at_limit += converged_b ? 0 : 1;
    return finish(s, k, f, x, e, it);
  }

  // A lane that has not finished goes on alone, counting on, on the state
  // in its own place.
  store(s, a, b);
  Step sa{converged_a, done, {sides_of(x, 0), e[0]}, sided_of(it, 0)};
  Step sb{converged_b, done, {sides_of(x, 1), e[2]}, sided_of(it, 1)};
  if (more_a) solve(qa, start_of(f, 0), tables, la, sa);
  if (more_b) solve(qb, start_of(f, 1), tables, lb, sb);
  const double ya = vcf::finish(a, ca, qa, sa);
  const double yb = vcf::finish(b, cb, qb, sb);
  s = load(a, b);
  return per_filter(ya, yb);
}

// tick_substeps_pair's sub-steps in four lanes (Parabola's inputs, computed
// in the same order).
[[gnu::target("avx2")]] std::array<double, 2> substeps(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb,
                                                       const Prepared& pa, const Prepared& pb,
                                                       const Tables& tables, std::size_t n,
                                                       const History& was_a, const History& was_b,
                                                       const Channels& xa, const Channels& xb) {
  const Constants k = constants(ca, cb, pa, pb);
  State s = load(a, b);
  const D4 x01 = load_sides(xa.data(), xb.data());
  const D4 x2 = per_filter(xa[2], xb[2]);
  D4 out = _mm256_setzero_pd();
  if (n == 1) {
    out = step(s, a, b, ca, cb, pa, pb, k, tables, x01, x2);
  } else {
    const D4 p0_01 = load_sides(was_a.p0.data(), was_b.p0.data());
    const D4 p1_01 = load_sides(was_a.p1.data(), was_b.p1.data());
    const D4 p0_2 = per_filter(was_a.p0[2], was_b.p0[2]);
    const D4 p1_2 = per_filter(was_a.p1[2], was_b.p1[2]);
    const D4 rise01 = x01 - p0_01;
    const D4 bend01 = x01 - 2.0 * p1_01 + p0_01;
    const D4 rise2 = x2 - p0_2;
    const D4 bend2 = x2 - 2.0 * p1_2 + p0_2;
    // Sub-step counts are small: the signed conversions are exact.
    const double count = static_cast<double>(static_cast<long long>(n));
    for (std::size_t j = 1; j <= n; ++j) {
      const double t = static_cast<double>(static_cast<long long>(j)) / count;
      const D4 half = all(t / 2.0);
      const D4 square = all(t * t / 2.0);
      out = step(s, a, b, ca, cb, pa, pb, k, tables, p1_01 + half * rise01 + square * bend01,
                 p1_2 + half * rise2 + square * bend2);
    }
  }
  store(s, a, b);
  return {out[0], out[2]};
}

#undef ZL58_WIDE

// Whether this processor runs the four-lane form.
bool available() { return base::has_avx2(); }

}  // namespace wide
#endif

}  // namespace

double tick_substeps(Vcf& vcf, const Coeffs& c, const Prepared& prepared, std::size_t substeps,
                     History& history, const Channels& x) {
  const History was = history;
  history = {was.p1, x};
  if (substeps == 0) return 0.0;
  const Tables tables = tables_of(c);
  if (substeps == 1) return step(vcf, c, prepared, tables, x);
  const Parabola inputs(was, x);
  double out = 0.0;
  for (std::size_t j = 1; j <= substeps; ++j) out = step(vcf, c, prepared, tables, inputs.at(j, substeps));
  return out;
}

double tick_substeps(Vcf& vcf, const Coeffs& c, std::size_t substeps, History& history, const Channels& x) {
  return tick_substeps(vcf, c, prepare(c), substeps, history, x);
}

std::array<double, 2> tick_substeps_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb,
                                         const Prepared& pa, const Prepared& pb, std::size_t substeps,
                                         History& ha, History& hb, const Channels& xa, const Channels& xb) {
  const Tables ta = tables_of(ca);
  const Tables tb = tables_of(cb);
  if (!shareable(ca, cb, ta, tb)) {
    return {tick_substeps(a, ca, pa, substeps, ha, xa), tick_substeps(b, cb, pb, substeps, hb, xb)};
  }
  const History was_a = ha;
  const History was_b = hb;
  ha = {was_a.p1, xa};
  hb = {was_b.p1, xb};
  if (substeps == 0) return {0.0, 0.0};
#if ZL58_WIDE_PAIR
  if (wide::available()) return wide::substeps(a, b, ca, cb, pa, pb, ta, substeps, was_a, was_b, xa, xb);
#endif
  const Consts<F2> k = zip(pa.one, pb.one);
  if (substeps == 1) return step_pair(a, b, ca, cb, pa, pb, k, ta, xa, xb);
  const Parabola inputs_a(was_a, xa);
  const Parabola inputs_b(was_b, xb);
  std::array<double, 2> out{};
  for (std::size_t j = 1; j <= substeps; ++j) {
    out = step_pair(a, b, ca, cb, pa, pb, k, ta, inputs_a.at(j, substeps), inputs_b.at(j, substeps));
  }
  return out;
}

std::array<double, 2> tick_substeps_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb,
                                         std::size_t substeps, History& ha, History& hb, const Channels& xa,
                                         const Channels& xb) {
  return tick_substeps_pair(a, b, ca, cb, prepare(ca), prepare(cb), substeps, ha, hb, xa, xb);
}

}  // namespace zl58::vcf
