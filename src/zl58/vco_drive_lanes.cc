// The VCOs' drive solves for several voices side by side, one a lane.
#include "zl58/vco_drive_lanes.h"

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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zl58/lanes.h"
#include "zl58/tables_vco.h"
#include "zl58/vca.h"

namespace zl58::vco {
namespace {

using lanes::D;
using lanes::Mask;
using tables_vco::EXPO_LN_IC;
using tables_vco::EXPO_VS;
using Rows = DriveLanes::Rows;

#define ZL58_LANE [[gnu::always_inline]] inline

// vs(u) lane by lane.
template <std::size_t N>
ZL58_LANE D<N> vs_at(const D<N>& u) {
  constexpr std::size_t last = EXPO_VS.size() - 1;
  return lanes::linear_at(EXPO_VS, lanes::positions((u + 4.0) / 0.01, static_cast<double>(last), last - 1));
}

// The summer's passes (Summer::cv_equivalent_from) and the trims
// (vco_cv) of lanes `first` on.
template <std::size_t N>
ZL58_LANE void sum(Rows& r, std::size_t first, std::size_t most) {
  const D<N> k = lanes::clamp(lanes::segment<N>(r.knob + first), D<N>(0.0), D<N>(1.0));
  const D<N> r_knob = knob_r(k);
  const D<N> r_mod = modulation_path_r(lanes::segment<N>(r.modulation_r + first));
  const D<N> in1 = lanes::segment<N>(r.in1 + first);
  const D<N> in2 = lanes::segment<N>(r.in2 + first);
  const D<N> modulation = lanes::segment<N>(r.modulation + first);
  const D<N> iterations = lanes::segment<N>(r.iterations + first);
  D<N> u = 0.0;
  D<N> x = lanes::segment<N>(r.node + first);
  for (std::size_t i = 0; i < most; ++i) {
    const Mask<N> going = D<N>(static_cast<double>(i)) < iterations;
    const D<N> next = summer_pass(x, in1, in2, k, r_knob, modulation, r_mod);
    u = lanes::select(going, next, u);
    x = lanes::select(going, vs_at(next), x);
  }
  lanes::store_segment<N>(r.node + first, x);
  // Trims at 0 (either sign) give the voltage back as it is.
  const D<N> volts_oct = lanes::segment<N>(r.volts_oct + first);
  const D<N> init_freq = lanes::segment<N>(r.init_freq + first);
  const auto zero = [](const D<N>& t) { return (t >= 0.0) & ~(t > 0.0); };
  lanes::store_segment<N>(r.cv + first, lanes::select(zero(volts_oct) & zero(init_freq), u,
                                                      panel::vco_trimmed(u, volts_oct, init_freq)));
}

// The twelve neighbouring values from each lane's `window` (four rows of
// the converter's law), value j of every lane in element j: read whole and
// transposed four at a time (lanes::columns), fewer instructions than
// gathering each value.
template <std::size_t N>
ZL58_LANE std::array<D<N>, 12> window_taps(const std::array<const double*, N>& window) {
  std::array<D<N>, 12> taps;
  for (std::size_t b = 0; b < 12; b += 4) {
    std::array<const double*, N> from;
    for (std::size_t n = 0; n < N; ++n) from[n] = window[n] + b;
    const std::array<D<N>, 4> t = lanes::columns<N>(from);
    for (std::size_t j = 0; j < 4; ++j) taps[b + j] = t[j];
  }
  return taps;
}

// Core::drive at the control voltages of lanes `first` on: the row
// (Core::at) and the converter's law (ln_ic_coeffs), into the drives of the
// first `live` lanes, as their nodes.
template <std::size_t N>
ZL58_LANE void convert(Rows& r, std::size_t first, std::size_t live) {
  const D<N> cv = lanes::segment<N>(r.cv + first);
  constexpr std::size_t rows = std::tuple_size_v<decltype(Core::rows)>;
  const lanes::Positions<N> p = lanes::positions((cv + 3.0) * 4.0, static_cast<double>(rows - 1), rows - 2);
  // Core::at's five lerps, drive by drive: its row's first four fields
  // side by side (a Row is its five doubles in order), then the fifth,
  // straight into the drive; fewer instructions than gathering each field
  // into lanes and giving it back lane by lane.
  static_assert(sizeof(Row) == 5 * sizeof(double) && offsetof(Row, scale_first) == 4 * sizeof(double));
  static_assert(std::is_trivially_copyable_v<Row>);
  alignas(64) double fraction[N];
  lanes::store(fraction, p.fraction);
  for (std::size_t n = 0; n < live; ++n) {
    const Row* lo = &r.cores[first + n]->rows[static_cast<std::size_t>(p.row[n])];
    const double t = fraction[n];
    D<4> a, b;
    std::memcpy(&a.v, &lo[0], sizeof a.v);
    std::memcpy(&b.v, &lo[1], sizeof b.v);
    const D<4> x = a + D<4>(t) * (b - a);
    Row& row = r.drives[first + n]->row;
    std::memcpy(static_cast<void*>(&row), &x.v, sizeof x.v);
    row.scale_first = lo[0].scale_first + t * (lo[1].scale_first - lo[0].scale_first);
  }

  constexpr std::size_t last = EXPO_LN_IC.size() - 1;
  const D<N> at = (cv + 4.0) / 0.01;
  const lanes::Positions<N> q = lanes::positions(at, static_cast<double>(last), last - 1);
  // Catmull-Rom inside, linear in the end intervals. Each lane reads the
  // four rows around its interval, kept within the table: one row further
  // in at the ends, where the linear form takes the two rows of its own
  // interval from among them.
  // (The rows are whole numbers: clamped side by side, exactly.)
  const D<N> row = D<N>::from([&](std::size_t n) { return static_cast<double>(q.row[n]); });
  const std::array<std::int32_t, N> start =
      lanes::whole(lanes::clamp(row, D<N>(1.0), D<N>(static_cast<double>(last - 2))) - 1.0);
  std::array<const double*, N> window;
  for (std::size_t n = 0; n < N; ++n) window[n] = EXPO_LN_IC[static_cast<std::size_t>(start[n])].data();
  // The end intervals from the clamped position, as positions finds its
  // row: row 0 below 1 (and for NaN), the last row from last - 1 on.
  const D<N> clamped = lanes::clamp(at, D<N>(0.0), D<N>(static_cast<double>(last)));
  const Mask<N> first_interval = ~(clamped >= 1.0);
  const Mask<N> last_interval = clamped >= static_cast<double>(last - 1);
  const Mask<N> inside = ~(first_interval | last_interval);
  const std::array<D<N>, 12> taps = window_taps<N>(window);
  std::array<D<N>, 3> l;
  for (std::size_t c = 0; c < 3; ++c) {
    const D<N>& p0 = taps[c];
    const D<N>& p1 = taps[3 + c];
    const D<N>& p2 = taps[6 + c];
    const D<N>& p3 = taps[9 + c];
    const D<N> a = lanes::select(first_interval, p0, lanes::select(last_interval, p2, p1));
    const D<N> b = lanes::select(first_interval, p1, lanes::select(last_interval, p3, p2));
    l[c] = lanes::select(inside, vca::catmull(p0, p1, p2, p3, q.fraction), a + q.fraction * (b - a));
  }
  const std::array<D<N>, 3> law = ln_ic_parabola(l);
  alignas(64) double ln_ic[3][N];
  for (std::size_t c = 0; c < 3; ++c) lanes::store(ln_ic[c], law[c]);
  for (std::size_t n = 0; n < live; ++n) {
    const std::size_t m = first + n;
    r.drives[m]->cv = r.cv[m];
    r.drives[m]->ln_ic = {ln_ic[0][n], ln_ic[1][n], ln_ic[2][n]};
    *r.nodes[m] = r.node[m];
  }
}

// The solves `first` .. `end`-1 in batches of N lanes, in one call (the
// last batch's lanes beyond `end` repeat its first, never given back).
template <std::size_t N>
ZL58_LANE void run(Rows& r, std::size_t first, std::size_t end, std::size_t most) {
  for (; first < end; first += N) {
    sum<N>(r, first, most);
    convert<N>(r, first, std::min(N, end - first));
  }
}

// run<N> of `first` .. `end`-1 (whole batches but the last), then that
// last batch, from `end` - N, beside a batch of R lanes from `end` (the
// first `live` of them real): the two batches' chains of dependent
// operations overlap, where one after the other they ran mostly alone.
// Each solve's operations are run's.
template <std::size_t N, std::size_t R>
ZL58_LANE void run_beside(Rows& r, std::size_t first, std::size_t end, std::size_t live, std::size_t most) {
  const std::size_t last = end - N;
  run<N>(r, first, last, most);
  sum<N>(r, last, most);
  sum<R>(r, end, most);
  convert<N>(r, last, N);
  convert<R>(r, end, live);
}

#undef ZL58_LANE

// As the oscillators' steps, each width's solves start on a cache line of
// their own, whatever code is linked before them.
#define ZL58_SOLVES [[gnu::aligned(64)]]

ZL58_LANES_TARGET("avx512f") ZL58_SOLVES void run8(Rows& r, std::size_t first, std::size_t end, std::size_t most) {
  run<8>(r, first, end, most);
}
// run_beside in the narrowest vectors that hold the `live` lanes.
ZL58_LANES_TARGET("avx512f") ZL58_SOLVES
void run8_beside(Rows& r, std::size_t first, std::size_t end, std::size_t live, std::size_t most) {
  if (live > 4) {
    run_beside<8, 8>(r, first, end, live, most);
  } else if (live > 2) {
    run_beside<8, 4>(r, first, end, live, most);
  } else {
    run_beside<8, 2>(r, first, end, live, most);
  }
}
ZL58_LANES_TARGET("avx2") ZL58_SOLVES void run4(Rows& r, std::size_t first, std::size_t end, std::size_t most) {
  run<4>(r, first, end, most);
}
ZL58_LANES_TARGET("avx2") ZL58_SOLVES
void run4_beside(Rows& r, std::size_t first, std::size_t end, std::size_t live, std::size_t most) {
  if (live > 2) {
    run_beside<4, 4>(r, first, end, live, most);
  } else {
    run_beside<4, 2>(r, first, end, live, most);
  }
}
ZL58_SOLVES void run2(Rows& r, std::size_t first, std::size_t end, std::size_t most) { run<2>(r, first, end, most); }
ZL58_LANES_TARGET("avx2") ZL58_SOLVES void run2_avx2(Rows& r, std::size_t first, std::size_t end, std::size_t most) {
  run<2>(r, first, end, most);
}
#undef ZL58_SOLVES

// Lane m repeats lane `first`.
void repeat(Rows& r, std::size_t m, std::size_t first) {
  for (double* row :
       {r.in1, r.in2, r.knob, r.modulation, r.modulation_r, r.iterations, r.volts_oct, r.init_freq, r.node}) {
    row[m] = row[first];
  }
  r.cores[m] = r.cores[first];
}

}  // namespace

void DriveLanes::solve(std::size_t width_allowed) {
  Rows& r = rows_;
  const std::size_t widest = std::min(width_allowed, lanes::MAX);
  if (widest < 2) {
    // The plain form: one solve at a time.
    for (std::size_t m = 0; m < count_; ++m) {
      const Summer summer{r.in1[m], r.in2[m], r.knob[m], r.modulation[m], r.modulation_r[m]};
      panel::Parts parts;
      parts.vco_volts_oct = r.volts_oct[m];
      parts.vco_init_freq = r.init_freq[m];
      *r.drives[m] = r.cores[m]->drive(
          parts.vco_cv(summer.cv_equivalent_from(*r.nodes[m], static_cast<std::size_t>(r.iterations[m]))));
    }
    return;
  }
  // The whole batches of the widest vectors, then the rest in the
  // narrowest that hold it, its idle lanes repeating its first.
  const std::size_t whole = count_ / widest * widest;
  const std::size_t rest = count_ - whole;
  const std::size_t narrow = rest > 4 ? 8 : rest > 2 ? 4 : 2;
  for (std::size_t m = count_; rest > 0 && m < whole + narrow; ++m) repeat(r, m, whole);
  const auto run_at = [&](std::size_t width, std::size_t first, std::size_t end) {
    switch (width) {
      case 8: run8(r, first, end, most_); break;
      case 4: run4(r, first, end, most_); break;
      default: lanes::pairs_in_avx2() ? run2_avx2(r, first, end, most_) : run2(r, first, end, most_); break;
    }
  };
  if (whole == 0) {
    run_at(narrow, 0, count_);
  } else if (widest == 2 || (rest == 0 && whole == widest)) {
    run_at(widest, 0, whole);
    if (rest > 0) run_at(2, whole, count_);
  } else {
    // The last whole batch beside the rest, or beside the batch before it,
    // in one call (AVX2 holds for every narrower batch where the widest
    // is 4 or 8).
    const std::size_t end = rest > 0 ? whole : whole - widest;
    const std::size_t live = rest > 0 ? rest : widest;
    if (widest == 8) {
      run8_beside(r, 0, end, live, most_);
    } else {
      run4_beside(r, 0, end, live, most_);
    }
  }
}

}  // namespace zl58::vco
