// The filter's step: Newton's method on the two integrator capacitors and the
// resonance node, alone or for two voices side by side, and the rest state.
#include "zl58/vcf_solve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "base/index.h"
#include "zl58/vcf.h"

namespace zl58::vcf {
namespace {

constexpr double DIVIDER = 0.17543859649122806;  // 10 kΩ / 57 kΩ, the diode path's tap
constexpr double FEEDBACK_R = 100000.0;          // the summing stage's feedback resistor

F2 abs(F2 a) { return {std::fabs(a[0]), std::fabs(a[1])}; }
double abs(double a) { return std::fabs(a); }

// The tables an iteration reads and how exactly it works.
struct Tables {
  FollowerSegments follower;
  std::span<const Segment> diode;
  bool exact;
  bool exact_filter;
};

[[gnu::always_inline]] inline ValueSlope follower_at(double v, const Tables& t) {
  return follower_on(t.follower, v);
}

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
// library tanh (paired steps never run exact).
[[gnu::always_inline]] inline F2 ota_tanh(F2 x, const Tables&) {
  const F2 f = rational_tanh(x);
  const auto inside = (x.v < 1.0) & (x.v > -1.0);  // |x| < 1, false for NaN
  if (inside[0] && inside[1]) [[likely]]
    return f;
  return {inside[0] ? f[0] : std::tanh(x[0]), inside[1] ? f[1] : std::tanh(x[1])};
}

// tanh(x, exact) of both lanes: the library's throughout when exact.
[[gnu::always_inline]] inline F2 ota_tanh_exact(F2 x, const Tables& t) {
  if (t.exact) return {std::tanh(x[0]), std::tanh(x[1])};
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

Consts<double> consts_of(const Coeffs& c) {
  const double one_ds = 1.0 - c.delay_sum;
  const double one_dbp = 1.0 - c.delay_bp;
  const double inv_rq = 1.0 / c.resonance_r;
  const double inv_vt2 = 1.0 / c.vt2;
  const auto& [o3, o4, o5] = c.ota_out;
  return {
      .g = c.integrator_gain,
      .gk = c.integrator_gain * c.k,
      .k = c.k,
      .off1 = c.offsets[0],
      .off2 = c.offsets[1],
      .inv_vt2 = inv_vt2,
      .a0 = c.iabc * c.ota_gain,
      .a2 = c.iabc * c.ota_offset,
      .a3 = c.iabc * o3,
      .a4 = c.iabc * o4,
      .a5 = c.iabc * o5,
      .b4 = 2.0 * c.iabc * o4,
      .b5 = 3.0 * c.iabc * o5,
      .slope_gain = c.iabc * c.ota_gain * inv_vt2,
      .one_p = 1.0 - c.resonance_pos,
      .inv_rq = inv_rq,
      .one_p_rq_bp = (1.0 - c.resonance_pos) * inv_rq * one_dbp,
      .divider_bp = DIVIDER * one_dbp,
      .g_feed = c.g_feed,
      .g_couple = c.g_couple,
      .ds = c.delay_sum,
      .one_ds = one_ds,
      .inv_one_ds = 1.0 / one_ds,
      .feed_third = -c.g_feed / 3.0,
      .dbp = c.delay_bp,
      .one_dbp = one_dbp,
      .dvb_dx1 = one_ds * -FEEDBACK_R * (c.g_feed + 1e-5),
      .dvb_de = -(one_ds * FEEDBACK_R * c.g_couple),
      .tolerance = c.newton_tolerance,
  };
}

// What a step's beginning worked out for its Newton iterations.
template <class T>
struct Frame {
  T x00, x10;  // the previous step's capacitor voltages
  T i1p, i2p, vap, f0p;
  T iin;  // summed input current, times the drive
  T hf;   // the feedback capacitor's history term
  T he;   // the coupling capacitor's history term
};

// The unknowns of a step.
template <class T>
struct Point {
  T x0, x1, e;
};

// The values at one iteration's point and the corrections it found.
template <class T>
struct Iterate {
  T f0, df0, f1, df1;  // the followers and their slopes
  T ien;               // the coupling capacitor's current
  T va, vb;            // the summing stage's output, undelayed and delayed
  T i1, s1, i2, s2;    // the OTAs' currents and their slopes with their inputs
  T gout0, gout1;      // the OTAs' currents' slopes with their outputs
  T dx0, dx1, de;
};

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

// One Newton iteration at `p`: the residuals of the two integrators and the
// resonance node, and the corrections from the arrow-shaped Jacobian by
// elimination.
template <class T>
[[gnu::always_inline]] inline void iterate(const Consts<T>& c, const Frame<T>& f, const Point<T>& p,
                                           Iterate<T>& it, const Tables& tables) {
  const auto f0 = follower_at(p.x0, tables);
  const auto f1 = follower_at(p.x1, tables);
  it.f0 = f0.value;
  it.df0 = f0.slope;
  it.f1 = f1.value;
  it.df1 = f1.slope;
  it.ien = c.g_couple * p.e + f.he;
  it.va = -FEEDBACK_R * (it.f1 * 1e-5 + f.iin + (c.g_feed * it.f1 + f.hf) + it.ien);
  it.vb = c.one_ds * it.va + c.ds * f.vap;
  const T f0d = c.one_dbp * it.f0 + c.dbp * f.f0p;

  const T th1 = ota_tanh((c.k * it.vb - c.off1) * c.inv_vt2, tables);
  const T th2 = ota_tanh((c.k * it.f0 - c.off2) * c.inv_vt2, tables);
  it.i1 = c.a0 * th1 + c.a2 + p.x0 * (c.a3 + p.x0 * (c.a4 + p.x0 * c.a5));
  it.i2 = c.a0 * th2 + c.a2 + p.x1 * (c.a3 + p.x1 * (c.a4 + p.x1 * c.a5));
  it.s1 = (1.0 - th1 * th1) * c.slope_gain;
  it.s2 = (1.0 - th2 * th2) * c.slope_gain;
  it.gout0 = c.a3 + p.x0 * (c.b4 + c.b5 * p.x0);
  it.gout1 = c.a3 + p.x1 * (c.b4 + c.b5 * p.x1);
  const auto diode = diode_at(f0d * DIVIDER - p.e, tables);

  const T r0 = p.x0 - f.x00 - c.g * (f.i1p + it.i1);
  const T r1 = p.x1 - f.x10 - c.g * (f.i2p + it.i2);
  const T r2 = (f0d * c.one_p - p.e) * c.inv_rq + diode.value - it.ien;

  const T gs1k = c.gk * it.s1;
  const T j00 = 1.0 - c.g * it.gout0;
  const T j01 = -gs1k * (c.dvb_dx1 * it.df1);
  const T j02 = -gs1k * c.dvb_de;
  const T j10 = -(c.gk * it.s2 * it.df0);
  const T j11 = 1.0 - c.g * it.gout1;
  const T j20 = (diode.slope * c.divider_bp + c.one_p_rq_bp) * it.df0;
  const T j22 = -c.inv_rq - diode.slope - c.g_couple;
  const T inv_j11 = 1.0 / j11;
  const T inv_j22 = 1.0 / j22;
  it.dx0 = (j01 * r1 * inv_j11 + j02 * r2 * inv_j22 - r0) / (j00 - j01 * j10 * inv_j11 - j02 * j20 * inv_j22);
  it.dx1 = (-r1 - j10 * it.dx0) * inv_j11;
  it.de = (-r2 - j20 * it.dx0) * inv_j22;
}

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

void prepare_into(Prepared& out, const Coeffs& c) {
  out.one = consts_of(c);
  out.both = zip(out.one, out.one);
  out.offsets = F2(out.one.off1, out.one.off2);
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
    iterate(k, f, p, it, tables);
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
  return std::max<std::size_t>(base::saturating_index(m, std::numeric_limits<std::size_t>::max()), 1000);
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
