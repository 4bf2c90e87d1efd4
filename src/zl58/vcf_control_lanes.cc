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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>

#include "zl58/elementary.h"
#include "zl58/lanes.h"
#include "zl58/lookup.h"
#include "zl58/tables_vcf.h"
#include "zl58/vcf_summer_lanes.h"

namespace zl58::vcf {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;

// The bias part of the coefficients, ten neighbouring fields from iabc:
// they go back two at a time.
static_assert(offsetof(Coeffs, ota_gain) == offsetof(Coeffs, iabc) + sizeof(double));
static_assert(offsetof(Coeffs, vt2) == offsetof(Coeffs, iabc) + 2 * sizeof(double));
static_assert(offsetof(Coeffs, ota_offset) == offsetof(Coeffs, iabc) + 3 * sizeof(double));
static_assert(offsetof(Coeffs, ota_out) == offsetof(Coeffs, iabc) + 4 * sizeof(double));
static_assert(offsetof(Coeffs, k) == offsetof(Coeffs, iabc) + 7 * sizeof(double));
static_assert(offsetof(Coeffs, integrator_gain) == offsetof(Coeffs, iabc) + 8 * sizeof(double));
static_assert(offsetof(Coeffs, dt) == offsetof(Coeffs, iabc) + 9 * sizeof(double));
static_assert(offsetof(Control, last) == offsetof(Control, node) + sizeof(double));
static_assert(offsetof(Summer, in2) == offsetof(Summer, in1) + sizeof(double));
static_assert(offsetof(Summer, frequency) == offsetof(Summer, in1) + 2 * sizeof(double));
static_assert(offsetof(Summer, modulation) == offsetof(Summer, in1) + 3 * sizeof(double));

// Lane n's a[n] and b[n] side by side, n < N: shuffles in place of a
// value's extraction and insertion a lane.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<D<2>, N> pairs(const D<N>& a, const D<N>& b) {
  if constexpr (N == 4) {
    const auto low = __builtin_shufflevector(a.v, b.v, 0, 4, 2, 6);
    const auto high = __builtin_shufflevector(a.v, b.v, 1, 5, 3, 7);
    return {D<2>(__builtin_shufflevector(low, low, 0, 1)), D<2>(__builtin_shufflevector(high, high, 0, 1)),
            D<2>(__builtin_shufflevector(low, low, 2, 3)), D<2>(__builtin_shufflevector(high, high, 2, 3))};
  } else if constexpr (N == 2) {
    return {D<2>(__builtin_shufflevector(a.v, b.v, 0, 2)), D<2>(__builtin_shufflevector(a.v, b.v, 1, 3))};
  } else if constexpr (N == 8) {
    // As two halves of four.
    const std::array<D<2>, 4> low = pairs<4>(D<4>(__builtin_shufflevector(a.v, a.v, 0, 1, 2, 3)),
                                             D<4>(__builtin_shufflevector(b.v, b.v, 0, 1, 2, 3)));
    const std::array<D<2>, 4> high = pairs<4>(D<4>(__builtin_shufflevector(a.v, a.v, 4, 5, 6, 7)),
                                              D<4>(__builtin_shufflevector(b.v, b.v, 4, 5, 6, 7)));
    return {low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]};
  } else {
    std::array<D<2>, N> out;
    for (std::size_t n = 0; n < N; ++n) out[n] = D<2>(typename D<2>::V{a[n], b[n]});
    return out;
  }
}

// ota_params_ln's row at positions `p`, column by column (column_at's
// lerp): each lane's two neighbouring rows read whole (twelve doubles side
// by side) and turned into columns (lanes::columns), in place of two loads
// a lane and column.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<D<N>, 6> ota_row_at(const lanes::Positions<N>& p) {
  const auto& table = tables_vcf::OTA;
  static_assert(sizeof table == table.size() * 6 * sizeof(double));
  const char* base = reinterpret_cast<const char*>(table.data());
  std::array<D<N>, 12> c;  // columns 0 .. 5 of the lower rows, then of the upper ones
  for (std::size_t i = 0; i < 3; ++i) {
    std::array<const double*, N> from;
    for (std::size_t n = 0; n < N; ++n) {
      from[n] = reinterpret_cast<const double*>(base + static_cast<std::size_t>(p.row[n]) * sizeof table[0]) + 4 * i;
    }
    const std::array<D<N>, 4> t = lanes::columns<N>(from);
    for (std::size_t j = 0; j < 4; ++j) c[4 * i + j] = t[j];
  }
  std::array<D<N>, 6> o;
  for (std::size_t k = 0; k < 6; ++k) o[k] = c[k] + p.fraction * (c[k + 6] - c[k]);
  return o;
}

#define ZL58_LANE [[gnu::always_inline]] inline

// update_bias of the `count` members from `m` (lanes beyond it repeat
// member 0: finite values, never given back), with its operations in its
// order: the summer (Summer::cv_equivalent_from) and, where its output
// moved, the bias part of the coefficients (Coeffs::set_bias), written to
// the members' caches and coefficients, and the step's constants that
// depend on the bias into `rows`. Gives the lanes whose output moved, lane
// n in bit n.
template <std::size_t N>
ZL58_LANE unsigned run(ControlMember* m, std::size_t count, BiasRows& rows) {
  std::array<ControlMember*, N> at;
  std::size_t most = 0;  // the most summer iterations of a lane
  std::size_t least = m->iterations;
  Mask<N> exact;  // where tan serves whatever v is
  for (std::size_t n = 0; n < N; ++n) {
    at[n] = m + (n < count ? n : 0);
    most = std::max(most, at[n]->iterations);
    least = std::min(least, at[n]->iterations);
    exact.set(n, at[n]->coeffs->exact);
  }
  const auto lane = [&](auto field) __attribute__((always_inline)) {
    return D<N>::from([&](std::size_t n) __attribute__((always_inline)) { return field(*at[n]); });
  };
  lanes_of::SummerLanes<N> summer;
  summer.modulation_r = lane([](const ControlMember& c) { return c.summer.modulation_r; });
  {
    // The summer's first four fields of each lane read whole, and turned.
    std::array<const double*, N> fields;
    for (std::size_t n = 0; n < N; ++n) {
      fields[n] =
          reinterpret_cast<const double*>(reinterpret_cast<const char*>(&at[n]->summer) + offsetof(Summer, in1));
    }
    const std::array<D<N>, 4> t = lanes::columns<N>(fields);
    summer.in1 = t[0];
    summer.in2 = t[1];
    summer.frequency = t[2];
    summer.modulation = t[3];
  }
  const D<N> node = lane([](const ControlMember& c) { return c.control->node; });
  // Summer passes are few: the signed conversion is exact.
  const auto [r, e] =
      least == most
          ? lanes_of::cv_equivalent_from(summer, node, most)
          : lanes_of::cv_equivalent_from(summer, node, lane([](const ControlMember& c) {
                                           return static_cast<double>(static_cast<long long>(c.iterations));
                                         }),
                                         most);
  // A NaN never equals, so a NaN output always goes on.
  const D<N> last = lane([](const ControlMember& c) { return c.control->last; });
  const Mask<N> changed = ~((r >= last) & ~(r > last));
  const unsigned moved = changed.bits() & ((1u << count) - 1);
  // The caches: the node everywhere, the output where it moved.
  const std::array<D<2>, N> cache = pairs<N>(e, r);
  for (std::size_t n = 0; n < N; ++n) {
    if (n >= count) break;
    Control& c = *at[n]->control;
    if (moved & 1u << n) {
      std::memcpy(reinterpret_cast<char*>(&c) + offsetof(Control, node), &cache[n].v, sizeof cache[n].v);
    } else {
      c.node = e[n];
    }
  }
  if (moved == 0) return 0;

  const D<N> l = lanes_of::converter_at(r, VCONV_LN_CURRENT);
  const D<N> iabc = lanes::select(changed, elementary::exp(l), D<N>(0.0));
  // ota_params_ln(l)
  constexpr std::size_t last_row = tables_vcf::OTA.size() - 1;
  const lanes::Positions<N> p =
      lanes_of::bounded_positions((l * 0.4342944819032518 + 10.0) * 4.0, last_row, last_row - 1);
  const std::array<D<N>, 6> o = ota_row_at<N>(p);

  // Coeffs::set_bias, with k_in.
  const D<N> dt = lane([](const ControlMember& c) { return c.dt; });
  const D<N> vt2 = o[1] * 2.0 * VT;
  const D<N> x = lanes_of::greater_of(D<N>(1e-15), 0.5 * o[0] * iabc);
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
  const Mask<N> going = changed & ~zero;
  const Mask<N> exactly = going & (~(v < 0.3) | exact);
  if (exactly.any()) q = lanes::select(exactly, elementary::tan(v) / v, q);
  const D<N> integrator_gain = q * dt / 6.124e-10 * (1.0 - w0 * 6.5e-7 / (2.0 * std::numbers::pi));

  const std::array<std::array<D<2>, N>, 5> bias{pairs<N>(iabc, o[0]), pairs<N>(vt2, o[2]), pairs<N>(o[3], o[4]),
                                                 pairs<N>(o[5], k), pairs<N>(integrator_gain, dt)};
  for (std::size_t n = 0; n < N; ++n) {
    if (!(moved & 1u << n)) continue;
    char* to = reinterpret_cast<char*>(at[n]->coeffs) + offsetof(Coeffs, iabc);
    for (std::size_t i = 0; i < 5; ++i) std::memcpy(to + i * sizeof bias[i][n].v, &bias[i][n].v, sizeof bias[i][n].v);
  }
  BiasConsts<D<N>> consts;
  bias_consts_from(iabc, o[0], vt2, o[2], {o[3], o[4], o[5]}, k, integrator_gain, consts);
#define ZL58_STORE(field) lanes::store<N>(rows.field, consts.field);
  ZL58_BIAS_CONSTS(ZL58_STORE)
#undef ZL58_STORE
  return moved;
}

#undef ZL58_LANE

ZL58_LANES_TARGET("avx512f") unsigned run8(ControlMember* m, std::size_t count, BiasRows& rows) {
  return run<8>(m, count, rows);
}
ZL58_LANES_TARGET("avx2") unsigned run4(ControlMember* m, std::size_t count, BiasRows& rows) {
  return run<4>(m, count, rows);
}
unsigned run2(ControlMember* m, std::size_t count, BiasRows& rows) { return run<2>(m, count, rows); }
ZL58_LANES_TARGET("avx2") unsigned run2_avx2(ControlMember* m, std::size_t count, BiasRows& rows) {
  return run<2>(m, count, rows);
}

// The steps of up to MAX members in the narrowest vectors that hold them;
// the filters' lanes take the constants.
void run_batch(std::span<ControlMember> members, bool in_order) {
  const std::size_t count = members.size();
  const std::size_t width = count > 4 ? 8 : count > 2 ? 4 : 2;
  alignas(64) BiasRows rows;
  ControlMember* m = members.data();
  unsigned moved = 0;
  switch (width) {
    case 8: moved = run8(m, count, rows); break;
    case 4: moved = run4(m, count, rows); break;
    default: moved = lanes::pairs_in_avx2() ? run2_avx2(m, count, rows) : run2(m, count, rows); break;
  }
  // Where every member changed and the members are one bank of the
  // filters' lanes, in its order, the bank takes the rows whole.
  const ControlMember& first = m[0];
  bool whole = first.filters != nullptr && moved == (1u << count) - 1;
  for (std::size_t n = 1; whole && !in_order && n < count; ++n) {
    whole = m[n].filters == first.filters && m[n].filter == first.filter + n;
  }
  const bool taken = whole && first.filters->refresh_bias_bank(first.filter, count, rows);
  for (std::size_t n = 0; n < count; ++n) {
    m[n].changed = (moved >> n & 1u) != 0;
    m[n].taken = taken;
  }
  if (taken || moved == 0) return;
  for (std::size_t n = 0; n < count; ++n) {
    if (m[n].changed && m[n].filters != nullptr) m[n].taken = m[n].filters->refresh_bias(m[n].filter, rows, n);
  }
}

}  // namespace

void update_bias(std::span<ControlMember> members, bool in_order, std::size_t width) {
  // A voice group calls at every oversampled step, with members at one.
  if (members.empty()) return;
  width = std::min(width, MAX);
  if (width < 2) {
    for (ControlMember& m : members) {
      m.changed = update_bias(*m.control, *m.coeffs, m.summer, m.iterations, m.dt);
      m.taken = false;
    }
    return;
  }
  for (std::size_t at = 0; at < members.size(); at += width) {
    run_batch(members.subspan(at, std::min(width, members.size() - at)), in_order);
  }
}

}  // namespace zl58::vcf
