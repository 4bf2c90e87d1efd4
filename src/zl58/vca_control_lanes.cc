// The amplifiers' control solves for several voices side by side, one a lane.
#include "zl58/vca_control_lanes.h"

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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "zl58/lanes.h"
#include "zl58/tables_ctl.h"

namespace zl58::vca {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;

#define ZL58_LANE [[gnu::always_inline]] inline

// The control_v solves of up to MAX caches, two each, one field a row.
constexpr std::size_t CHAINS = Primer::SOLVES;
// The most vectors a pass interleaves: enough to cover a step's division.
constexpr std::size_t MOST_VECTORS = 4;

struct Chains {
  alignas(64) double source[CHAINS];
  alignas(64) double k[CHAINS];  // r - NOMINAL_R
  alignas(64) double v[CHAINS];  // the result
  std::size_t count = 0;
};

template <std::size_t N>
ZL58_LANE D<N> load(const double* p) {
  typename D<N>::V v;
  std::memcpy(&v, p, sizeof v);
  return D<N>(v);
}

template <std::size_t N>
ZL58_LANE void put(double* p, const D<N>& d) {
  const typename D<N>::V v = d.v;
  std::memcpy(p, &v, sizeof v);
}

// Lanes a and b side by side: a's N lanes, then b's.
template <std::size_t N, std::size_t... K>
ZL58_LANE D<2 * N> joined(const D<N>& a, const D<N>& b, std::index_sequence<K...>) {
  return D<2 * N>(__builtin_shufflevector(a.v, b.v, K...));
}

// Per CTL row, column 0 and its span to the next row: what a solve's step
// reads of the row it lies in, side by side.
using Span = std::array<double, 2>;
const std::array<Span, CONTROL_LAST_ROW + 1>& spans() {
  static const std::array<Span, CONTROL_LAST_ROW + 1> table = [] {
    std::array<Span, CONTROL_LAST_ROW + 1> rows{};
    for (std::size_t j = 0; j <= CONTROL_LAST_ROW; ++j) {
      rows[j] = {tables_ctl::CTL[j][0], tables_ctl::CTL[j + 1][0] - tables_ctl::CTL[j][0]};
    }
    return rows;
  }();
  return table;
}

// Each lane's row of spans(), at rows index[0 .. N-1]: one load a lane,
// then shuffles, where a load a value took twice the loads and as many
// inserts.
template <std::size_t N>
struct Spans {
  D<N> lo, span;
};
template <std::size_t N>
ZL58_LANE Spans<N> spans_at(const Span* rows, const std::int32_t* index) {
  if constexpr (N == 2) {
    const D<2> a = load<2>(rows[static_cast<std::size_t>(index[0])].data());
    const D<2> b = load<2>(rows[static_cast<std::size_t>(index[1])].data());
    return {D<2>(__builtin_shufflevector(a.v, b.v, 0, 2)), D<2>(__builtin_shufflevector(a.v, b.v, 1, 3))};
  } else {
    const Spans<N / 2> lo = spans_at<N / 2>(rows, index);
    const Spans<N / 2> hi = spans_at<N / 2>(rows, index + N / 2);
    return {joined(lo.lo, hi.lo, std::make_index_sequence<N>()), joined(lo.span, hi.span, std::make_index_sequence<N>())};
  }
}

// Where grid positions `x` fall, as lookup::position gives them (NaN reads
// row 0 with a NaN fraction), the rows kept in vectors.
template <std::size_t N>
struct Rows {
  typename lanes::Vectors<N>::I32 index;
  D<N> row;  // the index as a double
  D<N> fraction;
};
template <std::size_t N>
ZL58_LANE Rows<N> rows_at(const D<N>& x) {
  using I = typename Mask<N>::V;
  using V = typename D<N>::V;
  const D<N> clamped = lanes::clamp(x, D<N>(0.0), D<N>(CONTROL_TOP));
  const D<N> last = static_cast<double>(CONTROL_LAST_ROW);
  const V at = lanes::select(clamped >= last, last, clamped).v;
  Rows<N> r;
  r.index = __builtin_convertvector((V)((I)at & (at == at)), typename lanes::Vectors<N>::I32);
  r.row = D<N>(__builtin_convertvector(r.index, V));
  r.fraction = clamped - r.row;
  return r;
}

// ControlSolve's steps for M vectors of solves from `first`, each step of
// every vector before the next step: their divisions overlap. As in
// ControlSolve::step, a vector whose positions all lie inside its hinted
// rows for the step takes those rows, with the fractions control_position
// gives; else it finds its rows as control_position does, reads them from
// the table and keeps them as the step's hints. The last row, where the
// clamp cuts in, is never hinted: inside any other row a position lies
// below the clamp. Only the voltages stay in registers.
template <std::size_t N, std::size_t M>
ZL58_LANE void solve(Chains& c, Primer::Hints& h, std::size_t first) {
  const Span* const rows = spans().data();
  std::array<D<N>, M> v;
  for (std::size_t m = 0; m < M; ++m) v[m] = load<N>(c.source + first + m * N);
  for (int step = 0; step < CONTROL_STEPS; ++step) {
    double* const row_of = h.row[step];
    double* const lo_of = h.lo[step];
    double* const span_of = h.span[step];
    std::array<D<N>, M> fraction;
    for (std::size_t m = 0; m < M; ++m) {
      const std::size_t at = first + m * N;
      const D<N> x = (v[m] + 1.0) / 0.05;
      // A NaN position (or hint) lies in no row.
      const D<N> f = x - load<N>(row_of + at);
      if ((lanes::compare<lanes::Compare::AT_LEAST, N>(f.v, D<N>(0.0).v) &
           lanes::compare<lanes::Compare::LESS, N>(f.v, D<N>(1.0).v))
              .all()) {
        fraction[m] = f;
        continue;
      }
      const Rows<N> r = rows_at(x);
      fraction[m] = r.fraction;
      std::int32_t index[N];
      std::memcpy(index, &r.index, sizeof index);
      const Spans<N> row = spans_at<N>(rows, index);
      const D<N> last = static_cast<double>(CONTROL_LAST_ROW);
      put<N>(row_of + at,
             lanes::select(r.row >= last, D<N>(std::numeric_limits<double>::quiet_NaN()), r.row));
      put<N>(lo_of + at, row.lo);
      put<N>(span_of + at, row.span);
    }
    for (std::size_t m = 0; m < M; ++m) {
      const std::size_t at = first + m * N;
      v[m] = load<N>(c.source + at) -
             load<N>(c.k + at) * (load<N>(lo_of + at) + fraction[m] * load<N>(span_of + at));
    }
  }
  for (std::size_t m = 0; m < M; ++m) put<N>(c.v + first + m * N, v[m]);
}

// The solves from `first` in `vectors` vectors of N (1 .. MOST_VECTORS).
template <std::size_t N>
ZL58_LANE void solve_vectors(Chains& c, Primer::Hints& h, std::size_t first, std::size_t vectors) {
  switch (vectors) {
    case 1: solve<N, 1>(c, h, first); break;
    case 2: solve<N, 2>(c, h, first); break;
    case 3: solve<N, 3>(c, h, first); break;
    default: solve<N, 4>(c, h, first); break;
  }
}

ZL58_LANES_TARGET("avx512f")
void solve8(Chains& c, Primer::Hints& h, std::size_t first, std::size_t vectors) {
  solve_vectors<8>(c, h, first, vectors);
}
ZL58_LANES_TARGET("avx2") void solve4(Chains& c, Primer::Hints& h, std::size_t first, std::size_t vectors) {
  solve_vectors<4>(c, h, first, vectors);
}
void solve2(Chains& c, Primer::Hints& h, std::size_t first, std::size_t vectors) {
  solve_vectors<2>(c, h, first, vectors);
}
ZL58_LANES_TARGET("avx2")
void solve2_avx2(Chains& c, Primer::Hints& h, std::size_t first, std::size_t vectors) {
  solve_vectors<2>(c, h, first, vectors);
}

// Every chain solved in vectors of `width`; lanes beyond the chains repeat
// chain 0 (finite values, never given back).
void solve_all(Chains& c, Primer::Hints& h, std::size_t width) {
  // The widths are powers of two: a shift and a mask, where dividing took
  // the processor's slow division.
  const int shift = std::countr_zero(width);
  const std::size_t vectors = (c.count + width - 1) >> shift;
  for (std::size_t n = c.count; (n & (width - 1)) != 0; ++n) {
    c.source[n] = c.source[0];
    c.k[n] = c.k[0];
  }
  for (std::size_t done = 0; done < vectors; done += MOST_VECTORS) {
    const std::size_t now = std::min(MOST_VECTORS, vectors - done);
    const std::size_t first = done * width;
    switch (width) {
      case 8: solve8(c, h, first, now); break;
      case 4: solve4(c, h, first, now); break;
      default: lanes::pairs_in_avx2() ? solve2_avx2(c, h, first, now) : solve2(c, h, first, now); break;
    }
  }
}

// prime for up to MAX members. A cache that misses either of its two
// solves takes both afresh, a and b side by side at 2k and 2k + 1: what it
// held is control_v's own, bit for bit, so the values are those prime
// keeps.
void prime_batch(std::span<const Priming> members, Primer::Hints& h, std::size_t width) {
  std::array<const Priming*, MAX> due;
  std::size_t count = 0;
  Chains c;
  for (const Priming& m : members) {
    if (m.r == NOMINAL_R || (m.memo->holds(m.a, m.r) && m.memo->holds(m.b, m.r))) continue;
    const std::size_t at = 2 * count;
    c.source[at] = m.a;
    c.source[at + 1] = m.b;
    c.k[at] = c.k[at + 1] = m.r - NOMINAL_R;
    due[count++] = &m;
  }
  if (count == 0) return;
  c.count = 2 * count;
  solve_all(c, h, width);
  for (std::size_t k = 0; k < count; ++k) {
    const Priming& m = *due[k];
    m.memo->keep(m.a, c.v[2 * k], m.b, c.v[2 * k + 1], m.r);
  }
}

#undef ZL58_LANE

}  // namespace

Primer::Primer() {
  for (auto& step : hints_.row)
    std::fill(std::begin(step), std::end(step), std::numeric_limits<double>::quiet_NaN());
}

void Primer::prime(std::span<const Priming> members, std::size_t width) {
  width = std::min(width, MAX);
  if (width < 2) {
    for (const Priming& m : members) m.memo->prime(m.a, m.b, m.r);
    return;
  }
  for (std::size_t first = 0; first < members.size(); first += MAX) {
    prime_batch(members.subspan(first, std::min(MAX, members.size() - first)), hints_, width);
  }
}

void prime(std::span<const Priming> members, std::size_t width) { Primer().prime(members, width); }

}  // namespace zl58::vca
