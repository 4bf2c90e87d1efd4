// The filters' control steps for several voices side by side, one a lane.
#include "zl58/vcf_control_lanes.h"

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
#include <numbers>
#include <span>

#include "zl58/lanes.h"
#include "zl58/lookup.h"
#include "zl58/tables_vcf.h"
#include "zl58/vcf_summer_lanes.h"

namespace zl58::vcf {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;

using Values = double[MAX];

// Up to MAX filters' control steps, one field a row of lanes; lanes beyond
// `count` repeat lane 0 (finite values, never given back).
struct Batch {
  // The summer's inputs (summer_from) and the cache.
  alignas(64) Values in1;
  alignas(64) Values in2;
  alignas(64) Values frequency;
  alignas(64) Values modulation;
  alignas(64) Values modulation_r;
  alignas(64) Values node;
  alignas(64) Values last;
  alignas(64) Values dt;
  alignas(64) Values iterations;
  alignas(64) std::int64_t exact[MAX];  // all bits set where the library's tan serves
  // What the step gives: the summer's output, and the bias part of the
  // coefficients where it changed.
  alignas(64) Values cv;
  alignas(64) std::int64_t changed[MAX];
  alignas(64) Values iabc;
  alignas(64) Values ota[6];  // the OTA row, o0 .. o5
  alignas(64) Values vt2;
  alignas(64) Values k;
  alignas(64) Values integrator_gain;
  alignas(64) BiasRows consts;  // the filter step's constants that depend on the bias
  std::array<ControlMember*, MAX> members{};
  std::size_t count = 0;
  std::size_t most = 0;  // the most summer iterations of a lane
};

#define ZL58_LANE [[gnu::always_inline]] inline

// update_bias in every lane, with its operations in its
// order: the summer (Summer::cv_equivalent_from) and, where its output
// moved, the bias part of the coefficients (Coeffs::set_bias).
template <std::size_t N>
ZL58_LANE void run(Batch& b) {
  const lanes_of::SummerLanes<N> summer{
      .frequency = lanes::first_of<D<N>>(b.frequency),
      .modulation = lanes::first_of<D<N>>(b.modulation),
      .in1 = lanes::first_of<D<N>>(b.in1),
      .in2 = lanes::first_of<D<N>>(b.in2),
      .modulation_r = lanes::first_of<D<N>>(b.modulation_r),
  };
  const auto [r, e] = lanes_of::cv_equivalent_from(summer, lanes::first_of<D<N>>(b.node),
                                                   lanes::first_of<D<N>>(b.iterations), b.most);
  lanes::store<N>(b.node, e);
  lanes::store<N>(b.cv, r);
  // A NaN never equals, so a NaN output always goes on.
  const D<N> last = lanes::first_of<D<N>>(b.last);
  const Mask<N> changed = ~((r >= last) & ~(r > last));
  std::memcpy(b.changed, &changed.v, sizeof changed.v);
  if (!changed.any()) return;

  const D<N> l = lanes_of::converter_at(r, VCONV_LN_CURRENT);
  alignas(64) double iabc_of[N];
  for (std::size_t n = 0; n < N; ++n) iabc_of[n] = changed[n] ? std::exp(l[n]) : 0.0;
  const D<N> iabc = lanes::first_of<D<N>>(iabc_of);
  // ota_params_ln(l)
  constexpr std::size_t last_row = tables_vcf::OTA.size() - 1;
  const lanes::Positions<N> p = lanes::positions((l * 0.4342944819032518 + 10.0) * 4.0, last_row, last_row - 1);
  std::array<D<N>, 6> o;
  for (std::size_t c = 0; c < 6; ++c) o[c] = lanes_of::column_at(tables_vcf::OTA, p, c);

  // Coeffs::set_bias, with k_in.
  const D<N> dt = lanes::first_of<D<N>>(b.dt);
  const D<N> vt2 = o[1] * 2.0 * VT;
  const D<N> x = lanes::max(0.5 * o[0] * iabc, D<N>(1e-15));
  D<N> kr = 3.211625 / x;
  kr = 440.0 * kr / (2.0 * kr + 220.0);
  const D<N> k = kr / (100000.0 + kr);
  const D<N> w0 = iabc * o[0] * k / (3.062e-10 * vt2) * 0.944;
  const D<N> v = dt * w0 * 0.5;
  const D<N> v2 = v * v;
  D<N> q = (((0.021869488536155203 * v2 + 0.05396825396825397) * v2 + 0.13333333333333333) * v2 +
            0.3333333333333333) *
               v2 +
           1.0;
  const Mask<N> zero = (v >= 0.0) & ~(v > 0.0);
  q = lanes::select(zero, D<N>(1.0), q);
  const Mask<N> library = changed & ~zero & (lanes::first_of<Mask<N>>(b.exact) | ~(v < 0.3));
  if (library.any()) {
    for (std::size_t n = 0; n < N; ++n) {
      if (library[n]) q.set(n, std::tan(v[n]) / v[n]);
    }
  }
  const D<N> integrator_gain = q * dt / 6.124e-10 * (1.0 - w0 * 6.5e-7 / (2.0 * std::numbers::pi));

  lanes::store<N>(b.iabc, iabc);
  for (std::size_t c = 0; c < 6; ++c) lanes::store<N>(b.ota[c], o[c]);
  lanes::store<N>(b.vt2, vt2);
  lanes::store<N>(b.k, k);
  lanes::store<N>(b.integrator_gain, integrator_gain);
  BiasConsts<D<N>> consts;
  bias_consts_from(iabc, o[0], vt2, o[2], {o[3], o[4], o[5]}, k, integrator_gain, consts);
#define ZL58_STORE(field) lanes::store<N>(b.consts.field, consts.field);
  ZL58_BIAS_CONSTS(ZL58_STORE)
#undef ZL58_STORE
}

#undef ZL58_LANE

ZL58_LANES_TARGET("avx512f") void run8(Batch& b) { run<8>(b); }
ZL58_LANES_TARGET("avx2") void run4(Batch& b) { run<4>(b); }
void run2(Batch& b) { run<2>(b); }
ZL58_LANES_TARGET("avx2") void run2_avx2(Batch& b) { run<2>(b); }

// Lane n takes member m's summer inputs and cache.
void take(Batch& b, std::size_t n, ControlMember& m) {
  b.in1[n] = m.summer.in1;
  b.in2[n] = m.summer.in2;
  b.frequency[n] = m.summer.frequency;
  b.modulation[n] = m.summer.modulation;
  b.modulation_r[n] = m.summer.modulation_r;
  b.node[n] = m.control->node;
  b.last[n] = m.control->last;
  b.dt[n] = m.dt;
  // Summer passes are few: the signed conversion is exact.
  b.iterations[n] = static_cast<double>(static_cast<long long>(m.iterations));
  b.exact[n] = m.coeffs->exact ? -1 : 0;
  b.members[n] = &m;
  b.most = std::max(b.most, m.iterations);
}

// The batch's steps in the narrowest vectors that hold them; the caches and
// coefficients go back to the members.
void run_batch(Batch& b) {
  const std::size_t width = b.count > 4 ? 8 : b.count > 2 ? 4 : 2;
  for (std::size_t n = b.count; n < width; ++n) take(b, n, *b.members[0]);
  switch (width) {
    case 8: run8(b); break;
    case 4: run4(b); break;
    default: lanes::pairs_in_avx2() ? run2_avx2(b) : run2(b); break;
  }
  // Where every member changed and the members are one bank of the
  // filters' lanes, in its order, the bank takes the rows whole.
  const ControlMember& first = *b.members[0];
  bool whole = first.filters != nullptr;
  for (std::size_t n = 0; n < b.count; ++n) {
    ControlMember& m = *b.members[n];
    m.control->node = b.node[n];
    m.changed = b.changed[n] != 0;
    m.taken = false;
    whole &= m.changed & (m.filters == first.filters) & (m.filter == first.filter + n);
    if (!m.changed) continue;
    m.control->last = b.cv[n];
    Coeffs& c = *m.coeffs;
    c.iabc = b.iabc[n];
    c.ota_gain = b.ota[0][n];
    c.vt2 = b.vt2[n];
    c.ota_offset = b.ota[2][n];
    c.ota_out = {b.ota[3][n], b.ota[4][n], b.ota[5][n]};
    c.k = b.k[n];
    c.dt = b.dt[n];
    c.integrator_gain = b.integrator_gain[n];
  }
  if (whole && first.filters->refresh_bias_bank(first.filter, b.count, b.consts)) {
    for (std::size_t n = 0; n < b.count; ++n) b.members[n]->taken = true;
  } else {
    for (std::size_t n = 0; n < b.count; ++n) {
      ControlMember& m = *b.members[n];
      if (m.changed && m.filters != nullptr) m.taken = m.filters->refresh_bias(m.filter, b.consts, n);
    }
  }
  b.count = 0;
  b.most = 0;
}

}  // namespace

void update_bias(std::span<ControlMember> members) {
  // A voice group calls at every oversampled step, with members at one.
  if (members.empty()) return;
  const std::size_t width = std::min(lanes::width(), MAX);
  Batch b;
  for (ControlMember& m : members) {
    if (width < 2) {
      m.changed = update_bias(*m.control, *m.coeffs, m.summer, m.iterations, m.dt);
      m.taken = false;
      continue;
    }
    take(b, b.count++, m);
    if (b.count == width) run_batch(b);
  }
  if (b.count > 0) run_batch(b);
}

}  // namespace zl58::vcf
