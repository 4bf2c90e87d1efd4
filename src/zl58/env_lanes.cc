// The envelopes' decay and release steps for several voices side by side,
// one a lane.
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
#include <span>

#include "zl58/env_sink.h"
#include "zl58/lanes.h"
#include "zl58/lookup.h"
#include "zl58/vca.h"

namespace zl58::env {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;
using namespace sink_curve;

using Values = double[MAX];
using Row = std::array<double, 162>;

// Up to MAX envelopes' decay steps, one field a row of lanes; lanes beyond
// `count` repeat lane 0 (finite values, never given back).
struct Batch {
  alignas(64) Values v;
  alignas(64) Values sink_i;
  alignas(64) Values stage_i;
  alignas(64) Values ln;
  alignas(64) Values ln_arg;
  alignas(64) Values out;
  alignas(64) Values decay_r;
  alignas(64) Values load;
  alignas(64) Values dt;
  alignas(64) std::int64_t exact[MAX];  // all bits set where the library's exp and log serve
  // Each lane's sink curve (Curve's rows and fraction, and what it was
  // made from).
  std::array<const SinkTable*, MAX> table{};
  std::array<double, MAX> sustain{};
  std::array<const Row*, MAX> lo_row{};
  std::array<const Row*, MAX> hi_row{};
  std::array<double, MAX> f{};
  std::array<Member*, MAX> members{};
  std::array<Resting::Mark, MAX> marks{};
  std::size_t count = 0;
};

#define ZL58_LANE [[gnu::always_inline]] inline

template <std::size_t N>
ZL58_LANE D<N> sqrt_of(const D<N>& x) {
  alignas(64) double r[N];
  lanes::store<N>(r, x);
  for (std::size_t n = 0; n < N; ++n) r[n] = std::sqrt(r[n]);
  return lanes::first_of<D<N>>(r);
}

// Env::run without an attack (Env::advance's decay, then Env::update_out)
// in every lane, with their operations in their order.
template <std::size_t N>
ZL58_LANE void run(Batch& b) {
  const D<N> decay_r = lanes::first_of<D<N>>(b.decay_r);
  const D<N> load = lanes::first_of<D<N>>(b.load);
  const D<N> dt = lanes::first_of<D<N>>(b.dt);
  const Mask<N> exact = lanes::first_of<Mask<N>>(b.exact);
  D<N> v = lanes::first_of<D<N>>(b.v);
  D<N> stage_i = lanes::first_of<D<N>>(b.stage_i);
  D<N> ln = lanes::first_of<D<N>>(b.ln);
  const D<N> ln_arg = lanes::first_of<D<N>>(b.ln_arg);

  // The sink's cell (find_cell): mostly the cell of the last current, where
  // neither of the search's loops moves; a lane whose search moves searches
  // alone.
  const D<N> guess = lanes::first_of<D<N>>(b.sink_i);
  const D<N> x = (sqrt_of(lanes::max(guess + SINK_SHIFT, D<N>(0.0))) - SINK_ROOT0) / SINK_STEP;
  const D<N> top = static_cast<double>(SINK_LAST_CELL);
  // base::saturating_index: NaN and below 0 give 0, beyond the last the last.
  std::array<std::int32_t, N> cell = lanes::whole(lanes::select(x >= top, top, lanes::select(x > 0.0, x, D<N>(0.0))));
  alignas(64) double at_lo[N];
  alignas(64) double at_hi[N];
  for (std::size_t n = 0; n < N; ++n) {
    const std::size_t c = static_cast<std::size_t>(cell[n]);
    at_lo[n] = lookup::lerp((*b.lo_row[n])[c], (*b.hi_row[n])[c], b.f[n]);
    at_hi[n] = lookup::lerp((*b.lo_row[n])[c + 1], (*b.hi_row[n])[c + 1], b.f[n]);
  }
  D<N> column = D<N>::from([&](std::size_t n) { return static_cast<double>(cell[n]); });
  {
    const D<N> q_lo = SINK_ROOT0 + SINK_STEP * column;
    const D<N> q_hi = SINK_ROOT0 + SINK_STEP * (column + 1.0);
    const D<N> drop_lo = decay_r * (q_lo * q_lo - SINK_SHIFT) + lanes::first_of<D<N>>(at_lo);
    const D<N> drop_hi = decay_r * (q_hi * q_hi - SINK_SHIFT) + lanes::first_of<D<N>>(at_hi);
    const Mask<N> moves = ((column > 0.0) & (v < drop_lo)) | ((top > column) & (v > drop_hi));
    if (moves.any()) {
      for (std::size_t n = 0; n < N; ++n) {
        if (!moves[n]) continue;
        const Cell found = find_cell(Curve(*b.table[n], b.sustain[n]), decay_r[n], v[n], guess[n]);
        cell[n] = static_cast<std::int32_t>(found.cell);
        at_lo[n] = found.lo;
        at_hi[n] = found.hi;
      }
      column = D<N>::from([&](std::size_t n) { return static_cast<double>(cell[n]); });
    }
  }

  // The sink current in that cell (solve).
  const D<N> lo = lanes::first_of<D<N>>(at_lo);
  const D<N> hi = lanes::first_of<D<N>>(at_hi);
  const D<N> q0 = SINK_ROOT0 + SINK_STEP * column;
  const D<N> beta = (hi - lo) / SINK_STEP;
  const D<N> alpha = lo - beta * q0;
  const D<N> k = alpha - decay_r * SINK_SHIFT - v;
  const D<N> discriminant = lanes::max(beta * beta - 4.0 * decay_r * k, D<N>(0.0));
  const D<N> q = lanes::clamp(-2.0 * k / (beta + sqrt_of(discriminant)), q0, q0 + SINK_STEP);
  D<N> sink_i = q * q - SINK_SHIFT;

  // The curve's point at that current (point_on); the solve's cell has its
  // column values read already.
  const D<N> root = sqrt_of(lanes::max(sink_i + SINK_SHIFT, D<N>(SINK_ROOT0 * SINK_ROOT0)));
  const lanes::Positions<N> p = lanes::positions((root - SINK_ROOT0) / SINK_STEP, 161.0, SINK_LAST_CELL);
  const std::array<std::int32_t, N>& row = p.row;
  const D<N>& fraction = p.fraction;
  D<N> point_lo = lo;
  D<N> point_hi = hi;
  bool moved = false;
  for (std::size_t n = 0; n < N; ++n) moved = moved || row[n] != cell[n];
  if (moved) {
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
  const D<N> target = open - (base_current_of(stage_i, v) + LEAK_SLOPE * v - LEAK_OFFSET) * total;
  const D<N> a = dt / (CAPACITOR * total);
  D<N> relax = 1.0 - a + a * a / 2.0 - a * a * a / 6.0 + a * a * a * a / 24.0;
  const Mask<N> library_exp = exact | ~(a < 0.01);
  if (library_exp.any()) {
    for (std::size_t n = 0; n < N; ++n) {
      if (library_exp[n]) relax.set(n, std::exp(-a[n]));
    }
  }
  v = target + (v - target) * relax;
  sink_i = (v - open) / total;

  // The output stage (update_out).
  const D<N> arg = stage_i + 1e-4;
  const D<N> r = (arg - ln_arg) / ln_arg;  // NaN while stale
  ln += r - r * r / 2.0 + r * r * r / 3.0 - r * r * r * r / 4.0;
  const Mask<N> library_log = exact | ~(lanes::abs(r) < 0.001);
  if (library_log.any()) {
    for (std::size_t n = 0; n < N; ++n) {
      if (library_log[n]) ln.set(n, std::log(arg[n]));
    }
  }
  alignas(64) double extra[N];
  for (std::size_t n = 0; n < N; ++n) {
    double e = 0.0;
    if (b.out[n] > 9.0) e = lookup::linear(EXTRA_DECAY, (b.out[n] - 9.0) / 0.05, 99.999999999);
    // The amplifier's control input draws its current from the output.
    const Member& m = *b.members[n];
    if (m.settings->drives_vca) {
      e += vca::vca_control(m.env->vca_memo.control_v(b.out[n], m.settings->vca_r)).control;
    }
    extra[n] = e;
  }
  const D<N> emitter = v - 0.7115842196213321 - 5.305603787702476e-4 * v - 0.026646281493271775 * ln;
  const D<N> u = (emitter / 300.0 - OUT_PULL - lanes::first_of<D<N>>(extra)) / (load + OUT_CONDUCTANCE);
  stage_i = (emitter - u) / 300.0;

  lanes::store<N>(b.v, v);
  lanes::store<N>(b.sink_i, sink_i);
  lanes::store<N>(b.stage_i, stage_i);
  lanes::store<N>(b.ln, ln);
  lanes::store<N>(b.ln_arg, arg);
  lanes::store<N>(b.out, u);
}

#undef ZL58_LANE

ZL58_LANES_TARGET("avx512f") void run8(Batch& b) { run<8>(b); }
ZL58_LANES_TARGET("avx2") void run4(Batch& b) { run<4>(b); }
void run2(Batch& b) { run<2>(b); }
ZL58_LANES_TARGET("avx2") void run2_avx2(Batch& b) { run<2>(b); }

// Lane n takes member m's envelope, its sink curve and the cell its solve
// starts from.
void take(Batch& b, std::size_t n, Member& m, const Resting::Mark& mark) {
  const Env& e = *m.env;
  const Settings& s = *m.settings;
  const SinkTable& table = e.gate ? SINK_HIGH : SINK_LOW;
  const Curve curve(table, s.sustain);
  b.v[n] = e.v;
  b.sink_i[n] = e.sink_i;
  b.stage_i[n] = e.stage_i;
  b.ln[n] = e.ln;
  b.ln_arg[n] = e.ln_arg;
  b.out[n] = e.out;
  b.decay_r[n] = s.decay_r;
  b.load[n] = s.load;
  b.dt[n] = m.dt;
  b.exact[n] = e.exact ? -1 : 0;
  b.table[n] = &table;
  b.sustain[n] = s.sustain;
  b.lo_row[n] = &curve.lo;
  b.hi_row[n] = &curve.hi;
  b.f[n] = curve.f;
  b.members[n] = &m;
  b.marks[n] = mark;
}

// The batch's steps in the narrowest vectors that hold them; the states go
// back to the envelopes.
void run_batch(Batch& b) {
  const std::size_t width = b.count > 4 ? 8 : b.count > 2 ? 4 : 2;
  for (std::size_t n = b.count; n < width; ++n) take(b, n, *b.members[0], b.marks[0]);
  switch (width) {
    case 8: run8(b); break;
    case 4: run4(b); break;
    default: lanes::pairs_in_avx2() ? run2_avx2(b) : run2(b); break;
  }
  for (std::size_t n = 0; n < b.count; ++n) {
    Member& m = *b.members[n];
    Env& e = *m.env;
    e.v = b.v[n];
    e.sink_i = b.sink_i[n];
    e.stage_i = b.stage_i[n];
    e.ln = b.ln[n];
    e.ln_arg = b.ln_arg[n];
    e.out = b.out[n];
    m.resting->record(b.marks[n], e, *m.settings, m.gate, m.dt);
    m.out = e.out;
  }
  b.count = 0;
}

}  // namespace

void step(std::span<Member> members) {
  const std::size_t width = std::min(lanes::width(), MAX);
  Batch b;
  for (Member& m : members) {
    Env& e = *m.env;
    // Env::step without a gate change runs Env::run, which without an
    // attack is the decay's step the lanes take.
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

}  // namespace zl58::env
