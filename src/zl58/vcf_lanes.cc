// The filter's sub-steps for several voices side by side, one a lane.
#include "zl58/vcf_lanes.h"

// The lane code gives and takes wide vectors by value (here and in the
// Newton iteration's template), which the compilers note as an ABI change
// for code without AVX; all of it is inlined into the function of its
// width, built for that width's instruction set.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if defined(__x86_64__)
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "base/check.h"
#include "zl58/elementary.h"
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
    // The iterations' constants as Consts of the bank's vectors, read in
    // place by its steps.
    alignas(64) unsigned char consts[sizeof(Consts<lanes::Vectors<MAX>::D>)];
#define ZL58_ROW(field) alignas(64) Row field;
    ZL58_COEFFS_FIELDS(ZL58_ROW)
#undef ZL58_ROW
    alignas(64) Row limit;  // the iteration limit, at least 1
    alignas(64) Row low;    // -slew
    // Where the diode path is linear: below 0.004 V, nowhere (below 0) when
    // exact_filter.
    alignas(64) Row linear_below;
    alignas(64) Row minus_g_couple;
    alignas(64) std::int64_t first_only[MAX];  // all bits set where the limit is one iteration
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
  // The segments read last lane by lane, of the follower for each
  // integrator's voltage and of the diode path: the row (NaN before the
  // first), where the positions inside it end (the row's next, or the
  // table's top for its last) and its four coefficients. A voltage moves
  // little from one iteration to the next, mostly within its row, which
  // then needs neither a look-up nor the clamp to the table.
  struct Seen {
    alignas(64) Row row;
    alignas(64) Row end;
    alignas(64) Row k[4];
  } seen[3];

  std::uint64_t steps = 0;  // of every lane
  std::array<std::uint64_t, MAX> iterations{}, at_limit{};
  std::array<Member*, MAX> members{};
  // The curves' tables, found once at begin.
  const Segment* follower = nullptr;
  std::span<const Segment> diode;
  double diode_top = 0.0;  // the diode table's last position
  std::uint32_t count = 0;
  std::uint32_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  bool avx2 = false;        // two lanes in their AVX2 form
  bool exact = false;
  bool exact_filter = false;
  // Where the member's prepared constants lack the bias part its lane took.
  std::array<bool, MAX> lags{};
};

static_assert(sizeof(Lanes::Bank) <= 6144);
static_assert(alignof(Lanes::Bank) <= 64);

namespace {

using newton::Frame;
using newton::Iterate;
using newton::Point;

#define ZL58_LANE [[gnu::always_inline]] inline


// The lanes' arithmetic is written on the compiler's vector types
// themselves rather than lanes::D: g++ 12 keeps the step's aggregates of
// plain vectors (its frame, point, iteration and state) in registers, but
// leaves aggregates of wrapped vectors, and wrapped vectors declared const,
// in memory. The operations are the same IEEE ones, lane by lane.
template <std::size_t N>
using D = typename lanes::Vectors<N>::D;
// A per-lane truth: all bits set in a lane where it holds.
template <std::size_t N>
using Mask = typename lanes::Vectors<N>::I;

// `x` in every lane (x - 0 is x for every double, -0 and NaN included).
template <std::size_t N>
ZL58_LANE D<N> splat(double x) {
  return x - D<N>{};
}

// Lane n from f(n), built in registers.
template <std::size_t N, class F, std::size_t... I>
ZL58_LANE D<N> from(F f, std::index_sequence<I...>) {
  return D<N>{f(I)...};
}
template <std::size_t N, class F>
ZL58_LANE D<N> from(F f) {
  return from<N>(f, std::make_index_sequence<N>());
}

template <std::size_t N>
ZL58_LANE unsigned bits(const Mask<N>& m) {
  return lanes::bits<N>(m);
}

template <std::size_t N>
ZL58_LANE bool any(const Mask<N>& m) {
  return bits<N>(m) != 0;
}

template <std::size_t N>
ZL58_LANE bool all(const Mask<N>& m) {
  return bits<N>(m) == (1u << N) - 1;
}

// The lanes where `C` holds as the bits of a word (lane n in bit n). Eight
// lanes compare into a mask register and move it out in one: g++ 12 built
// the vector of truths of a 512-bit comparison joined to another lane by
// lane, a scalar comparison and insertion a lane (eight lanes only run in
// code built for AVX-512, as lanes::bits).
using lanes::Compare;
template <std::size_t N, Compare C>
ZL58_LANE unsigned compare_bits(const D<N>& a, const D<N>& b) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (N == 8) {
    unsigned r;
    asm("vcmppd %3, %2, %1, %%k1\n\tkmovw %%k1, %0"
        : "=r"(r)
        : "v"(a), "v"(b), "i"(static_cast<int>(C))
        : "k1");
    return r;
  }
#endif
  return lanes::compare<C, N>(a, b).bits();
}

// Every lane's bit of a word of N lanes.
template <std::size_t N>
inline constexpr unsigned EVERY = (1u << N) - 1;

template <std::size_t N>
ZL58_LANE std::size_t count(const Mask<N>& m) {
  std::size_t c = 0;
  for (std::size_t n = 0; n < N; ++n) c += m[n] != 0 ? 1 : 0;
  return c;
}

// `yes` where `m` holds, `no` elsewhere.
template <std::size_t N>
ZL58_LANE D<N> select(const Mask<N>& m, const D<N>& yes, const D<N>& no) {
  // The vector conditional: one blend where the masks and, or, and-not
  // took three operations.
  return m ? yes : no;
}

// |a| lane by lane (the sign bit cleared, as std::fabs).
template <std::size_t N>
ZL58_LANE D<N> abs(const D<N>& a) {
  return (D<N>)((Mask<N>)a & ~(Mask<N>{} + INT64_MIN));
}

template <std::size_t N>
ZL58_LANE D<N> load(const Row& r) {
  D<N> v;
  std::memcpy(&v, r, sizeof v);
  return v;
}

// Through a copy: the address of the stored vector is never taken, so
// that a bank's state stays in registers while it steps.
template <std::size_t N>
ZL58_LANE void store(Row& r, const D<N>& d) {
  const D<N> v = d;
  std::memcpy(r, &v, sizeof v);
}

template <std::size_t N>
ZL58_LANE Mask<N> load_mask(const std::int64_t (&r)[MAX]) {
  Mask<N> v;
  std::memcpy(&v, r, sizeof v);
  return v;
}

template <std::size_t N>
ZL58_LANE void store_mask(std::int64_t (&r)[MAX], const Mask<N>& m) {
  const Mask<N> v = m;
  std::memcpy(r, &v, sizeof v);
}

// N neighbouring doubles from `p`.
template <std::size_t N>
ZL58_LANE D<N> segment(const double* p) {
  D<N> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The segments at byte offsets `at` from `table` (whole segments, each
// lane's offset a multiple of a segment's size), lane n from at[n]: their
// four coefficients, one vector each (lanes::columns: whole segments read
// and transposed). The offsets are worked out in the vector, unsigned, so
// that each lane's address takes only its extraction.
template <std::size_t N>
ZL58_LANE void segments(const Segment* table, const typename lanes::Vectors<N>::I32& at, D<N>& k0, D<N>& k1,
                        D<N>& k2, D<N>& k3) {
  static_assert(sizeof(Segment) == 4 * sizeof(double));
  const auto* bytes = reinterpret_cast<const unsigned char*>(table);
  std::array<const double*, N> rows;
  for (std::size_t n = 0; n < N; ++n) {
    rows[n] = reinterpret_cast<const double*>(bytes + static_cast<std::uint32_t>(at[n]));
  }
  const std::array<lanes::D<N>, 4> k = lanes::columns<N>(rows);
  k0 = k[0].v;
  k1 = k[1].v;
  k2 = k[2].v;
  k3 = k[3].v;
}

// The last position in a table of `size` segments (cubic_at's clamp).
constexpr double top_of(std::size_t size) {
  // Table sizes are small: the signed conversion is exact.
  return static_cast<double>(static_cast<long long>(size)) - 1e-9;
}

// The library's diode path beyond its table at a[n] (value and slope) for
// the lanes that need it (need[n] set), out of line and by lane, so that
// the calls never make the step's vectors live in memory.
[[gnu::noinline, gnu::cold]] void library_diode(std::span<const Segment> table, const double* a, double* value,
                                               double* slope, const std::int64_t* need, std::size_t width) {
  for (std::size_t n = 0; n < width; ++n) {
    if (need[n] == 0) continue;
    const ValueSlope d = diode_beyond(table, a[n]);
    value[n] = d.value;
    slope[n] = d.slope;
  }
}

// What the joint iterations read of the curves, lane by lane: the model's
// own tanh throughout where EXACT, the diode path as exactly as the bank's
// rows say (linear_below); the diode's end is asked only for lanes still
// iterating. WIDE: two lanes in code built for AVX2,
// whose vectors of four take both OTAs' rational tanh at once.
template <std::size_t N, bool EXACT, bool WIDE = false>
struct Look {
  struct ValueSlopes {
    D<N> value, slope;
  };

  // The lanes still iterating, a row in memory: only the rare paths read
  // it, and the usual one then holds no vector of it.
  const std::int64_t (&active)[MAX];
  Lanes::Bank::Seen* seen;
  // Its curves' tables too: read only where a lane leaves its row.
  const Lanes::Bank& bank;

  ZL58_LANE FollowerSegments follower_curve() const { return FollowerSegments(bank.follower, FOLLOWER_SEGMENTS); }

  // cubic_at(table, size, x) in every lane: the value and the slope per
  // index, from the segments `at` saw last where every lane is still in
  // their row.
  // The table (a span of segments) is read only where a lane leaves its
  // row.
  template <class Table>
  ZL58_LANE static ValueSlopes cubic(const Table& table, const D<N>& x, Lanes::Bank::Seen& at) {
    D<N> t = x - load<N>(at.row);
    if (within(x, at) != EVERY<N>) [[unlikely]]
      t = refill(table.data(), top_of(table.size()), x, at);
    return polynomial(t, at);
  }

  // Where x lies within the row `at` saw last: row <= x < end, and then
  // the position is x - row and needs no clamp (the difference of two
  // doubles this close is exact); a NaN fails.
  // Its lanes as the bits of a word.
  ZL58_LANE static unsigned within(const D<N>& x, const Lanes::Bank::Seen& at) {
    return compare_bits<N, Compare::AT_LEAST>(x, load<N>(at.row)) &
           compare_bits<N, Compare::LESS>(x, load<N>(at.end));
  }

  // The segments at x read into `at` from the table whose last position
  // is `top`: the positions within them. UNSIGNED: x is +0 or above (or
  // NaN), which the clamp's lower bound leaves as it is.
  template <bool UNSIGNED = false>
  ZL58_LANE static D<N> refill(const Segment* table, double top, const D<N>& x, Lanes::Bank::Seen& at) {
    // std::clamp's comparisons in its order: a NaN stays NaN.
    const D<N> tops = splat<N>(top);
    const D<N> below_top = select<N>(tops < x, tops, x);
    const D<N> c = UNSIGNED ? below_top : select<N>(x < 0.0, splat<N>(0.0), below_top);
    // saturating_index of positions clamped below the size: their whole
    // parts (lanes::whole, NaN reading row 0), kept in the vector.
    using I32 = typename lanes::Vectors<N>::I32;
    const I32 rows = __builtin_convertvector((D<N>)((Mask<N>)c & (c == c)), I32);
    const D<N> row = from<N>([&](std::size_t n) { return static_cast<double>(rows[n]); });
    const D<N> t = c - row;
    // The row's bounds first: they need not outlive the segments' reads.
    const D<N> next = row + 1.0;
    store<N>(at.row, row);
    store<N>(at.end, select<N>(tops < next, tops, next));
    D<N> k0, k1, k2, k3;
    // Rows below 2^26: their segments' byte offsets fit 32 bits.
    segments<N>(table, rows * static_cast<std::int32_t>(sizeof(Segment)), k0, k1, k2, k3);
    store<N>(at.k[0], k0);
    store<N>(at.k[1], k1);
    store<N>(at.k[2], k2);
    store<N>(at.k[3], k3);
    return t;
  }

  // The cubic of the segments `at` holds at positions t: value and slope.
  ZL58_LANE static ValueSlopes polynomial(const D<N>& t, const Lanes::Bank::Seen& at) {
    const D<N> k0 = load<N>(at.k[0]), k1 = load<N>(at.k[1]), k2 = load<N>(at.k[2]), k3 = load<N>(at.k[3]);
    return {((k3 * t + k2) * t + k1) * t + k0, (3.0 * k3 * t + 2.0 * k2) * t + k1};
  }

  // follower_on in every lane, for the voltage of integrator `side`.
  ZL58_LANE ValueSlopes follower(const D<N>& v, int side) const {
    const ValueSlopes f = cubic(follower_curve(), (v + 14.0) * 8.0, seen[side]);
    return {f.value, f.slope * 8.0};
  }

  // Both integrators' followers, their rows tested at once: both voltages
  // mostly stay in their rows.
  ZL58_LANE std::pair<ValueSlopes, ValueSlopes> followers(const D<N>& v0, const D<N>& v1) const
    requires(!WIDE)
  {
    const D<N> x0 = (v0 + 14.0) * 8.0;
    const D<N> x1 = (v1 + 14.0) * 8.0;
    D<N> t0 = x0 - load<N>(seen[0].row);
    D<N> t1 = x1 - load<N>(seen[1].row);
    const unsigned within0 = within(x0, seen[0]);
    const unsigned within1 = within(x1, seen[1]);
    if ((within0 & within1) != EVERY<N>) [[unlikely]] {
      const Segment* table = bank.follower;
      const double top = top_of(FOLLOWER_SEGMENTS);
      if (within0 != EVERY<N>) t0 = refill(table, top, x0, seen[0]);
      if (within1 != EVERY<N>) t1 = refill(table, top, x1, seen[1]);
    }
    const ValueSlopes f0 = polynomial(t0, seen[0]);
    const ValueSlopes f1 = polynomial(t1, seen[1]);
    return {{f0.value, f0.slope * 8.0}, {f1.value, f1.slope * 8.0}};
  }

  // Both integrators' followers at once where WIDE: the pair's voltages in
  // a vector of four, integrator 1's segments kept in lanes 2 and 3 of
  // integrator 0's rows (those that run2's further iterations, lanes 0 and
  // 1 of each integrator's own rows, leave alone).
  ZL58_LANE std::pair<ValueSlopes, ValueSlopes> followers(const D<N>& v0, const D<N>& v1) const
    requires WIDE
  {
    const D<4> v = __builtin_shufflevector(v0, v1, 0, 1, 2, 3);
    const auto f = Look<4, EXACT>::cubic(follower_curve(), (v + 14.0) * 8.0, seen[0]);
    const D<4> slope = f.slope * 8.0;
    return {{__builtin_shufflevector(f.value, f.value, 0, 1), __builtin_shufflevector(slope, slope, 0, 1)},
            {__builtin_shufflevector(f.value, f.value, 2, 3), __builtin_shufflevector(slope, slope, 2, 3)}};
  }

  // tanh(x, exact) of both OTAs' inputs: the rational form inside ±1,
  // the model's own tanh beyond (and throughout where EXACT).
  ZL58_LANE void tanh_both(const D<N>& x1, const D<N>& x2, D<N>& f1, D<N>& f2) const {
    if constexpr (EXACT) {
      f1 = elementary::tanh(x1);
      f2 = elementary::tanh(x2);
    } else if constexpr (WIDE) {
      static_assert(N == 2);
      const D<4> both = __builtin_shufflevector(x1, x2, 0, 1, 2, 3);
      D<4> f;
      rational_tanh_into(both, f);
      // |x| < 1 is -1 < x < 1, false for NaN.
      const Mask<4> inside = abs<4>(both) < 1.0;
      if (!all<4>(inside)) [[unlikely]]
        f = select<4>(inside, f, elementary::tanh(both));
      f1 = __builtin_shufflevector(f, f, 0, 1);
      f2 = __builtin_shufflevector(f, f, 2, 3);
    } else {
      rational_tanh_into(x1, f1);
      rational_tanh_into(x2, f2);
      const D<N> one = splat<N>(1.0);
      if ((compare_bits<N, Compare::LESS>(abs<N>(x1), one) &
           compare_bits<N, Compare::LESS>(abs<N>(x2), one)) != EVERY<N>) [[unlikely]] {
        const Mask<N> inside1 = abs<N>(x1) < 1.0;
        const Mask<N> inside2 = abs<N>(x2) < 1.0;
        f1 = select<N>(inside1, f1, elementary::tanh(x1));
        f2 = select<N>(inside2, f2, elementary::tanh(x2));
      }
    }
  }

  // diode_path: the linear region, the table in lanes, and one Newton
  // step beyond it lane by lane.
  ZL58_LANE ValueSlopes diode(const D<N>& v) const {
    const D<N> a = abs<N>(v);
    // Lanes no longer iterating may take the table's values: those are
    // the linear region's where it holds.
    if (compare_bits<N, Compare::LESS>(a, load<N>(bank.k.linear_below)) == EVERY<N>) [[likely]] {
      return {DIODE_G0 * v, splat<N>(DIODE_G0)};
    }
    const Mask<N> linear = a < load<N>(bank.k.linear_below);
    // The table's values, signed, where the path is not linear.
    const auto path = [&](const ValueSlopes& f) __attribute__((always_inline)) -> ValueSlopes {
      const D<N> value = select<N>(v < 0.0, -f.value, f.value);
      return {select<N>(linear, DIODE_G0 * v, value), select<N>(linear, splat<N>(DIODE_G0), f.slope)};
    };
    // As cubic, the table's last position worked out at begin.
    const D<N> x = a / DIODE_STEP;
    if (within(x, seen[2]) == EVERY<N>) [[likely]] {
      const ValueSlopes f = polynomial(x - load<N>(seen[2].row), seen[2]);
      return path({f.value, f.slope / DIODE_STEP});
    }
    const ValueSlopes f = polynomial(refill<true>(bank.diode.data(), bank.diode_top, x, seen[2]), seen[2]);
    D<N> value = f.value;
    D<N> slope = f.slope / DIODE_STEP;
    // Beyond the table (3 V and above) a lane lies past every row's end
    // (Lanes::begin checks): only where one leaves its row is it sought.
    const Mask<N> beyond = load_mask<N>(active) & (a >= 3.0);
    if (any<N>(beyond)) [[unlikely]] {
      // Into rows of their own, blended in: the table's values and slopes
      // never go to memory on the usual path.
      alignas(64) Row as, values = {}, slopes = {};
      alignas(64) std::int64_t need[MAX];
      store<N>(as, a);
      store_mask<N>(need, beyond);
      library_diode(bank.diode, as, values, slopes, need, N);
      value = select<N>(beyond, load<N>(values), value);
      slope = select<N>(beyond, load<N>(slopes), slope);
    }
    return path({value, slope});
  }
};

// Lanes that go on alone leave the vectors: they find their step in rows
// in memory and leave what they changed there (written and read field by
// field, never as a whole aggregate, which would pin the step's values to
// memory).
struct Spill {
#define ZL58_ROW(field) alignas(64) Row field;
  struct {
    ZL58_FRAME_FIELDS(ZL58_ROW)
  } f;
  struct {
    ZL58_ROW(x0) ZL58_ROW(x1) ZL58_ROW(e)
  } p;
  struct {
    ZL58_ITERATE_FIELDS(ZL58_ROW)
  } it;
#undef ZL58_ROW
  alignas(64) std::int64_t active[MAX];
  alignas(64) std::int64_t converged[MAX];
  std::uint32_t done;  // set by go_alone: no initialiser, which would have g++ clear the whole record
};


#if defined(__x86_64__)
#define ZL58_TARGET8 [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw")]]
#define ZL58_TARGET4 [[gnu::target("avx2")]]
#else
#define ZL58_TARGET8
#define ZL58_TARGET4
#endif

// A bank's iterations' constants, for vectors of N lanes.
template <std::size_t N>
ZL58_LANE Consts<D<N>>& consts_of(Lanes::Bank& bank) {
  return *std::launder(reinterpret_cast<Consts<D<N>>*>(bank.k.consts));
}
template <std::size_t N>
ZL58_LANE const Consts<D<N>>& consts_of(const Lanes::Bank& bank) {
  return *std::launder(reinterpret_cast<const Consts<D<N>>*>(bank.k.consts));
}

// One iteration of the active lanes at `p` (WIDE as for Look).
template <std::size_t N, bool EXACT, bool WIDE = false>
ZL58_LANE void iteration(const Consts<D<N>>& k, const Frame<D<N>>& f, const Point<D<N>>& p,
                         Iterate<D<N>>& it, const std::int64_t (&active)[MAX], Lanes::Bank& bank) {
  const Look<N, EXACT, WIDE> look{active, bank.seen, bank};
  newton::iterate(k, f, p, it, look);
}

// Lanes that go on alone once no more than these are still iterating.
template <std::size_t N>
constexpr std::size_t ALONE = N < 4 ? 1 : N / 4;

// Lane n's constants prepared, where the member's own prepared ones lack
// the bias part its lane took: what prepare gives for the member's
// coefficients, bit for bit (the control lanes work those constants out as
// it does), without working them out again.
template <std::size_t N>
void prepare_lane(const Lanes::Bank& bank, std::size_t n, Prepared& out) {
  const Consts<D<N>>& from = consts_of<N>(bank);
  Consts<double> one;
#define ZL58_TAKE(field) one.field = from.field[n];
  ZL58_CONSTS_FIELDS(ZL58_TAKE)
#undef ZL58_TAKE
  prepare_from(out, one);
}

// Each spilled active lane, still iterating after `done` joint iterations,
// goes on alone (newton::go_on_alone); its point, last iteration and
// outcome are put back in its rows, its further iterations counted.
[[gnu::noinline, gnu::cold]] void alone(Lanes::Bank& bank, Spill& s, std::size_t width) {
  for (std::size_t n = 0; n < width; ++n) {
    if (s.active[n] == 0) continue;
    const Member& m = *bank.members[n];
    const Frame<double> one{
#define ZL58_LANE_OF(field) .field = s.f.field[n],
        ZL58_FRAME_FIELDS(ZL58_LANE_OF)
#undef ZL58_LANE_OF
    };
    Point<double> at{s.p.x0[n], s.p.x1[n], s.p.e[n]};
    Iterate<double> it;
    std::uint32_t count = s.done;
    bool ok = false;
    if (bank.lags[n]) {
      Prepared lane;
      switch (width) {
        case 8: prepare_lane<8>(bank, n, lane); break;
        case 4: prepare_lane<4>(bank, n, lane); break;
        default: prepare_lane<2>(bank, n, lane); break;
      }
      newton::go_on_alone(*m.coeffs, lane, one, at, it, count, ok);
    } else {
      newton::go_on_alone(*m.coeffs, *m.prepared, one, at, it, count, ok);
    }
    s.p.x0[n] = at.x0;
    s.p.x1[n] = at.x1;
    s.p.e[n] = at.e;
#define ZL58_PUT(field) s.it.field[n] = it.field;
    ZL58_ITERATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
    s.converged[n] = ok ? -1 : 0;
    bank.iterations[n] += count - s.done;
  }
}

// The active lanes go on alone from `p` after `done` joint iterations.
template <std::size_t N>
ZL58_LANE void go_alone(Lanes::Bank& bank, const Frame<D<N>>& f, Point<D<N>>& p, Iterate<D<N>>& last,
                        const Mask<N>& active, Mask<N>& converged, std::uint32_t done) {
  Spill s;
#define ZL58_PUT(field) store<N>(s.f.field, f.field);
  ZL58_FRAME_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  store<N>(s.p.x0, p.x0);
  store<N>(s.p.x1, p.x1);
  store<N>(s.p.e, p.e);
  store_mask<N>(s.active, active);
  store_mask<N>(s.converged, converged);
  s.done = done;
  alone(bank, s, N);
  p.x0 = load<N>(s.p.x0);
  p.x1 = load<N>(s.p.x1);
  p.e = load<N>(s.p.e);
  // The lanes that ended before keep their last iteration.
#define ZL58_GET(field) last.field = select<N>(active, load<N>(s.it.field), last.field);
  ZL58_ITERATE_FIELDS(ZL58_GET)
#undef ZL58_GET
  converged = load_mask<N>(s.converged);
}

// A bank's per-lane counts: `add` lane by lane (the step's usual path
// counts nothing; its first iteration is one a step, Lanes::end's).
template <std::size_t N>
ZL58_LANE void add_counts(std::array<std::uint64_t, MAX>& counts, const Mask<N>& add) {
  Mask<N> v;
  std::memcpy(&v, counts.data(), sizeof v);
  v += add;
  std::memcpy(counts.data(), &v, sizeof v);
}
// A step's further joint iterations: what they start from (its frame,
// the lanes' limits, the point, the last iteration, the lanes still
// iterating and those converged) and where they leave it, with the
// lanes' further iterations made.
template <std::size_t N>
struct Further {
  // Field by field: g++ clears the whole record before the aggregate
  // initialisation of it, every field of which is written anyway.
  ZL58_LANE Further(const Frame<D<N>>& f, const D<N>& limit, const Point<D<N>>& p, const Iterate<D<N>>& last,
                    const Mask<N>& active, const Mask<N>& converged)
      : f(f), limit(limit), p(p), last(last), active(active), converged(converged), iterations{} {}
  Frame<D<N>> f;
  D<N> limit;
  Point<D<N>> p;
  Iterate<D<N>> last;
  Mask<N> active, converged, iterations;
};

// Further joint iterations; a lane that converges or reaches its limit
// keeps its point and its last iteration while the others go on. Out of
// line, its values taken and given through memory, so that the step's
// usual path (every lane done after one iteration) keeps its own in
// registers.
template <std::size_t N, bool EXACT>
ZL58_LANE void further_at(const Consts<D<N>>& k, Further<N>& r, Lanes::Bank& bank) {
  std::uint32_t done = 1;
  Mask<N> active = r.active;
  do {
    // A lane or two left: they go on alone, as a voice stepped alone
    // would, rather than holding the whole vector in step with them (a
    // voice at its iteration limit would otherwise cost every lane).
    if (count<N>(active) <= ALONE<N>) {
      go_alone<N>(bank, r.f, r.p, r.last, active, r.converged, done);
      break;
    }
    Iterate<D<N>> it;
    alignas(64) std::int64_t iterating[MAX];
    store_mask<N>(iterating, active);
    iteration<N, EXACT>(k, r.f, r.p, it, iterating, bank);
    ++done;
    r.iterations -= active;
    const Mask<N> below =
        lanes::compare<Compare::LESS, N>(abs<N>(it.dx0) + abs<N>(it.dx1) + abs<N>(it.de), k.tolerance).v;
    const Mask<N> ended =
        active &
        (below | lanes::compare<Compare::AT_LEAST, N>(splat<N>(static_cast<double>(done)), r.limit).v);
    r.p.x0 = select<N>(active, r.p.x0 + it.dx0, r.p.x0);
    r.p.x1 = select<N>(active, r.p.x1 + it.dx1, r.p.x1);
    r.p.e = select<N>(active, r.p.e + it.de, r.p.e);
    // The lanes still iterating take this iteration too: their last is
    // read only once they end.
#define ZL58_TAKE(field) r.last.field = select<N>(active, it.field, r.last.field);
    ZL58_ITERATE_FIELDS(ZL58_TAKE)
#undef ZL58_TAKE
    r.converged = r.converged | (ended & below);
    active = active & ~ended;
  } while (any<N>(active));
}

#define ZL58_FURTHER(n, target)                                                                                  \
  template <bool EXACT>                                                                                          \
  target [[gnu::noinline, gnu::cold]] void further##n(const Consts<D<n>>& k, Further<n>& r, Lanes::Bank& bank) { \
    further_at<n, EXACT>(k, r, bank);                                                                            \
  }
ZL58_FURTHER(8, ZL58_TARGET8)
ZL58_FURTHER(4, ZL58_TARGET4)
ZL58_FURTHER(2, )
#undef ZL58_FURTHER

// The exact form's in line: it iterates on in most steps, so that out of
// line its record would only be copied in and out.
template <std::size_t N, bool EXACT>
ZL58_LANE void further(const Consts<D<N>>& k, Further<N>& r, Lanes::Bank& bank) {
  if constexpr (EXACT) {
    further_at<N, EXACT>(k, r, bank);
  } else if constexpr (N == 8) {
    further8<EXACT>(k, r, bank);
  } else if constexpr (N == 4) {
    further4<EXACT>(k, r, bank);
  } else {
    further2<EXACT>(k, r, bank);
  }
}

// The state a sub-step hands the next one in registers (the compiler held
// it there over the sub-steps anyway): its rows are written once, after
// the last.
#define ZL58_CARRIED_FIELDS(X) X(x0) X(x1) X(i1p) X(i2p) X(ep) X(ie) X(f1p) X(f0p) X(vap) X(vb)
template <std::size_t N>
struct Carried {
#define ZL58_FIELD(field) D<N> field;
  ZL58_CARRIED_FIELDS(ZL58_FIELD)
#undef ZL58_FIELD
};
#define ZL58_FIELD(field) field,
enum class Carry { ZL58_CARRIED_FIELDS(ZL58_FIELD) };
#undef ZL58_FIELD

// But for those each width's sub-steps spill from the registers anyway: in
// place in their rows, they need no copy in and out at every call (the
// fields found by measuring each width's build).
template <std::size_t N>
constexpr bool in_rows(Carry field) {
  return field == Carry::i1p || field == (N == 2 ? Carry::ep : Carry::f0p);
}

// A carried field of the state, from its row or the registers; and its
// next value, to either.
#define ZL58_READ(field) (in_rows<N>(Carry::field) ? load<N>(s.field) : c.field)
#define ZL58_WRITE(field, value)                    \
  do {                                              \
    if constexpr (in_rows<N>(Carry::field)) {       \
      store<N>(s.field, value);                     \
    } else {                                        \
      c.field = value;                              \
    }                                               \
  } while (false)

// One filter step of every lane with inputs `in`; gives the outputs. The
// state but `c` and the coefficients are read and written in place in the
// bank's rows: with the iteration's values they never fit the registers.
template <std::size_t N, bool EXACT, bool WIDE>
ZL58_LANE D<N> step(Lanes::Bank& bank, const Consts<D<N>>& k, const std::array<D<N>, 3>& in,
                    Carried<N>& c) {
  auto& s = bank.s;
  const auto& g = bank.k;
  // The beginning: the input couplings take the inputs, the unknowns are
  // predicted from their histories.
  const D<N> cap_step = load<N>(g.cap_step);
  D<N> sum = splat<N>(0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    const D<N> vc = load<N>(s.vc[i]);
    const D<N> ic = load<N>(s.ic[i]);
    const D<N> now = (in[i] - vc - cap_step * ic) * load<N>(g.conductance[i]);
    store<N>(s.vc[i], vc + (ic + now) * cap_step);
    store<N>(s.ic[i], now);
    sum = sum + now;
  }
  const D<N> ep = ZL58_READ(ep);
  const D<N> f1p = ZL58_READ(f1p);
  const Frame<D<N>> f{
      .x00 = ZL58_READ(x0),
      .x10 = ZL58_READ(x1),
      .i1p = ZL58_READ(i1p),
      .i2p = ZL58_READ(i2p),
      .vap = ZL58_READ(vap),
      .f0p = ZL58_READ(f0p),
      .iin = sum * load<N>(g.input_gain),
      .hf = (4.0 * f1p - load<N>(s.f1pp)) * k.feed_third,
      .he = load<N>(g.minus_g_couple) * ep - ZL58_READ(ie),
  };
  Point<D<N>> p{f.x00 + k.g * (3.0 * f.i1p - load<N>(s.i1pp)), f.x10 + k.g * (3.0 * f.i2p - load<N>(s.i2pp)),
                2.0 * ep - load<N>(s.epp)};
  // The histories move on at once (nothing of the iterations reads them),
  // so that their old values need not outlive the iterations.
  store<N>(s.i1pp, f.i1p);
  store<N>(s.i2pp, f.i2p);
  store<N>(s.epp, ep);
  store<N>(s.f1pp, f1p);

  // The first iteration, in which every lane usually converges.
  Iterate<D<N>> last;
  iteration<N, EXACT, WIDE>(k, f, p, last, g.live, bank);
  const D<N> change = abs<N>(last.dx0) + abs<N>(last.dx1) + abs<N>(last.de);
  p.x0 = p.x0 + last.dx0;
  p.x1 = p.x1 + last.dx1;
  p.e = p.e + last.de;
  // Idle lanes step as lane 0 does: the usual form tests every lane, and
  // the live ones are found only where one has not converged (where an
  // idle lane strays, the live ones are left as they are); the exact one
  // tests only the live lanes.
  const unsigned below_bits = compare_bits<N, Compare::LESS>(change, k.tolerance);
  const bool iterate_on = EXACT ? (bits<N>(load_mask<N>(g.live)) & ~below_bits) != 0 : below_bits != EVERY<N>;
  if (iterate_on) [[unlikely]] {
    const Mask<N> below = change < k.tolerance;
    // Lanes with a limit above one iterate on; every lane not converged
    // then ended at its limit (idle lanes are never read).
    const Mask<N> live = load_mask<N>(g.live);
    Mask<N> converged = live & below;
    const Mask<N> active = live & ~(below | load_mask<N>(g.first_only));
    if (any<N>(active)) {
      Further<N> r(f, load<N>(g.limit), p, last, active, converged);
      further<N, EXACT>(k, r, bank);
      p = r.p;
      last = r.last;
      converged = r.converged;
      add_counts<N>(bank.iterations, r.iterations);
    }
    add_counts<N>(bank.at_limit, converged + 1);
  }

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
  ZL58_WRITE(x0, p.x0);
  ZL58_WRITE(x1, p.x1);
  ZL58_WRITE(i1p, i1n);
  ZL58_WRITE(i2p, i2n);
  ZL58_WRITE(ep, p.e);
  ZL58_WRITE(ie, last.ien + k.g_couple * last.de);
  ZL58_WRITE(f1p, f1n);
  ZL58_WRITE(vap, van);
  ZL58_WRITE(vb, vbn);
  const D<N> band = k.one_dbp * f0n + k.dbp * f.f0p;
  const D<N> blend = f1n + load<N>(g.mode_pos) * (vbn - f1n);
  // Its sign bits: a blend reads those alone, where the row itself as a
  // truth took a test against zero.
  const Mask<N> bandpass = load_mask<N>(g.bandpass) < 0;
  const D<N> target = select<N>(bandpass, band, blend);
  ZL58_WRITE(f0p, f0n);
  // std::clamp's comparisons in its order.
  const D<N> out = load<N>(s.out);
  const D<N> move = target - out;
  const D<N> slew = load<N>(g.slew);
  const D<N> low = load<N>(g.low);
  const D<N> moved = out + select<N>(move < low, low, select<N>(slew < move, slew, move));
  store<N>(s.out, moved);
  return select<N>(bandpass, target, moved);
}
#undef ZL58_READ
#undef ZL58_WRITE

// One oversampled step of a bank: `substeps` (at least 1) sub-steps, the
// inputs along the parabola through p0, p1 and x, sub-step j's weights at
// weights[2 j - 2] and weights[2 j - 1]; WIDE as for Look.
template <std::size_t N, bool EXACT, bool WIDE = false>
ZL58_LANE void run(Lanes::Bank& bank, std::size_t substeps, const double* weights) {
  const Consts<D<N>>& k = consts_of<N>(bank);
  std::array<D<N>, 3> x;
  for (std::size_t c = 0; c < 3; ++c) x[c] = load<N>(bank.x[c]);
  D<N> out{};
  std::array<D<N>, 3> p1;
  for (std::size_t c = 0; c < 3; ++c) p1[c] = load<N>(bank.p1[c]);
  Carried<N> carried;
#define ZL58_GET(field) \
  if constexpr (!in_rows<N>(Carry::field)) carried.field = load<N>(bank.s.field);
  ZL58_CARRIED_FIELDS(ZL58_GET)
#undef ZL58_GET
  // The input histories move on (the sub-steps read them no more).
  const auto move_on = [&]() __attribute__((always_inline)) {
    for (std::size_t c = 0; c < 3; ++c) {
      store<N>(bank.p0[c], p1[c]);
      store<N>(bank.p1[c], x[c]);
    }
  };
  if (substeps == 1) {
    out = step<N, EXACT, WIDE>(bank, k, x, carried);
    move_on();
  } else {
    // The parabola through p0 (t = -1), p1 (t = 0) and x (t = 1).
    std::array<D<N>, 3> rise, bend;
    for (std::size_t c = 0; c < 3; ++c) {
      const D<N> p0 = load<N>(bank.p0[c]);
      rise[c] = x[c] - p0;
      bend[c] = x[c] - 2.0 * p1[c] + p0;
    }
    // At once, so that the inputs need not outlive the sub-steps.
    move_on();
    for (std::size_t j = 0; j < substeps; ++j) {
      const double half = weights[2 * j];
      const double square = weights[2 * j + 1];
      std::array<D<N>, 3> in;
      for (std::size_t c = 0; c < 3; ++c) in[c] = p1[c] + half * rise[c] + square * bend[c];
      out = step<N, EXACT, WIDE>(bank, k, in, carried);
    }
  }
#define ZL58_PUT(field) \
  if constexpr (!in_rows<N>(Carry::field)) store<N>(bank.s.field, carried.field);
  ZL58_CARRIED_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  store<N>(bank.out, out);
}
#undef ZL58_LANE

// Each width in its instruction set, and each in the exact tanh's form
// (exact) and the usual one apart, so that neither asks at every step.
template <bool EXACT>
ZL58_TARGET8 void run8(Lanes::Bank& bank, std::size_t substeps, const double* weights) {
  run<8, EXACT>(bank, substeps, weights);
}
template <bool EXACT>
ZL58_TARGET4 void run4(Lanes::Bank& bank, std::size_t substeps, const double* weights) {
  run<4, EXACT>(bank, substeps, weights);
}
template <bool EXACT>
void run2(Lanes::Bank& bank, std::size_t substeps, const double* weights) {
  run<2, EXACT>(bank, substeps, weights);
}
// Two lanes in their AVX2 form (lanes::pairs_in_avx2).
template <bool EXACT>
ZL58_TARGET4 void run2_avx2(Lanes::Bank& bank, std::size_t substeps, const double* weights) {
  run<2, EXACT, true>(bank, substeps, weights);
}

// A bank's oversampled step, picked once at begin: its ticks then ask
// neither its exactness nor its width.
template <bool EXACT>
auto run_of(const Lanes::Bank& b) {
  switch (b.width) {
    case 8: return run8<EXACT>;
    case 4: return run4<EXACT>;
    default: return b.avx2 ? run2_avx2<EXACT> : run2<EXACT>;
  }
}

#undef ZL58_TARGET8
#undef ZL58_TARGET4

// A bank of `width` lanes: its constants' record made.
void make_consts(Lanes::Bank& bank) {
  switch (bank.width) {
    case 8: new (bank.k.consts) Consts<D<8>>; break;
    case 4: new (bank.k.consts) Consts<D<4>>; break;
    default: new (bank.k.consts) Consts<D<2>>; break;
  }
}

// Lane n of the bank's constants from `k`.
template <std::size_t N>
void put_consts(Lanes::Bank& bank, std::size_t n, const Consts<double>& k) {
  Consts<D<N>>& to = consts_of<N>(bank);
#define ZL58_PUT(field) to.field[n] = k.field;
  ZL58_CONSTS_FIELDS(ZL58_PUT)
#undef ZL58_PUT
}

// Lane n of the bank's constants that depend on the bias, from `k`: field
// f is k.f, or lane `from` of it for rows.
template <std::size_t N, class K>
void put_bias_consts(Lanes::Bank& bank, std::size_t n, const K& k, std::size_t from) {
  Consts<D<N>>& to = consts_of<N>(bank);
  if constexpr (std::is_same_v<K, BiasRows>) {
#define ZL58_PUT(field) to.field[n] = k.field[from];
    ZL58_BIAS_CONSTS(ZL58_PUT)
#undef ZL58_PUT
  } else {
#define ZL58_PUT(field) to.field[n] = k.field;
    ZL58_BIAS_CONSTS(ZL58_PUT)
#undef ZL58_PUT
  }
}

template <class K>
void take_bias(Lanes::Bank& bank, std::size_t n, const K& k, std::size_t from = 0) {
  switch (bank.width) {
    case 8: put_bias_consts<8>(bank, n, k, from); break;
    case 4: put_bias_consts<4>(bank, n, k, from); break;
    default: put_bias_consts<2>(bank, n, k, from); break;
  }
  bank.lags[n] = std::is_same_v<K, BiasRows>;
}

// Every lane of the bank's constants that depend on the bias, from the
// first lanes of `rows`: a move a row in the widths' own instruction sets.
template <std::size_t N>
[[gnu::always_inline]] inline void put_bias_rows(Lanes::Bank& bank, const BiasRows& rows) {
  Consts<D<N>>& to = consts_of<N>(bank);
#define ZL58_PUT(field) std::memcpy(&to.field, rows.field, sizeof to.field);
  ZL58_BIAS_CONSTS(ZL58_PUT)
#undef ZL58_PUT
}
ZL58_LANES_TARGET("avx512f") void put_bias_rows8(Lanes::Bank& bank, const BiasRows& rows) {
  put_bias_rows<8>(bank, rows);
}
ZL58_LANES_TARGET("avx2") void put_bias_rows4(Lanes::Bank& bank, const BiasRows& rows) {
  put_bias_rows<4>(bank, rows);
}

// Lane n of the bank takes member m's coefficients.
void take_coeffs(Lanes::Bank& bank, std::size_t n, const Member& m) {
  const Consts<double>& k = m.prepared->one;
  const Coeffs& c = *m.coeffs;
  switch (bank.width) {
    case 8: put_consts<8>(bank, n, k); break;
    case 4: put_consts<4>(bank, n, k); break;
    default: put_consts<2>(bank, n, k); break;
  }
#define ZL58_PUT(field) bank.k.field[n] = c.field;
  ZL58_COEFFS_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  bank.k.limit[n] = static_cast<double>(std::max<std::uint32_t>(c.iterations, 1));
  bank.k.first_only[n] = c.iterations <= 1 ? -1 : 0;
  bank.k.low[n] = -c.slew;
  bank.k.minus_g_couple[n] = -k.g_couple;
  for (std::size_t i = 0; i < 3; ++i) bank.k.conductance[i][n] = c.input_conductance[i];
  bank.k.bandpass[n] = c.bandpass ? -1 : 0;
  bank.lags[n] = false;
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

void Lanes::begin(std::span<Member> members, std::size_t width) {
  members_ = members.first(std::min(members.size(), MAX));
  banks_ = 0;
  for (std::size_t m = 0; m < members_.size(); ++m) {
    in_[m] = &alone_in_[0][m];
    out_[m] = &members_[m].out;
  }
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
    for (std::size_t n = 0; n < b.count; ++n) {
      const std::size_t m = static_cast<std::size_t>(b.members[n] - members_.data());
      in_[m] = &b.x[0][n];
      out_[m] = &b.out[n];
    }
    b.width = static_cast<std::uint32_t>(vector_width(b.count));
    b.avx2 = b.width == 2 && lanes::pairs_in_avx2();
    b.follower = follower_segments().data();
    b.diode = diode_table();
    b.diode_top = top_of(b.diode.size());
    BASE_CHECK(3.0 / DIODE_STEP >= b.diode_top, "vcf::Lanes::begin: the diode table ends beyond 3 V");
    run_[k] = b.exact ? run_of<true>(b) : run_of<false>(b);
    make_consts(b);
    // Idle lanes repeat the first member: finite values, never given back.
    for (std::size_t n = 0; n < b.width; ++n) {
      const Member& m = *b.members[n < b.count ? n : 0];
      take_coeffs(b, n, m);
      take_state(b, n, *m.vcf);
      take_history(b, n, *m.history);
      b.k.live[n] = n < b.count ? -1 : 0;
      b.k.linear_below[n] = b.exact_filter ? 0.0 : 0.004;
    }
    // Every lane of the segments seen: a pair keeps its second integrator's
    // in lanes 2 and 3 of the first's.
    for (Bank::Seen& seen : b.seen) {
      std::fill(std::begin(seen.row), std::end(seen.row), std::numeric_limits<double>::quiet_NaN());
      std::fill(std::begin(seen.end), std::end(seen.end), 0.0);
      for (Row& k : seen.k) std::fill(std::begin(k), std::end(k), 0.0);
    }
  }
  alones_ = 0;
  for (std::size_t m = 0; m < members_.size(); ++m) {
    if (bank_of_[m] == NONE) alone_[alones_++] = static_cast<std::uint8_t>(m);
  }
}

template <class Take>
bool Lanes::refresh_with(std::size_t k, const Take& take) {
  if (k >= members_.size() || bank_of_[k] == NONE) return false;
  Bank& b = *bank_[bank_of_[k]];
  const std::size_t n = lane_of_[k];
  take(b, n);
  if (n == 0) {
    for (std::size_t idle = b.count; idle < b.width; ++idle) take(b, idle);
  }
  return true;
}

void Lanes::refresh(std::size_t k) {
  refresh_with(k, [&](Bank& b, std::size_t n) { take_coeffs(b, n, members_[k]); });
}

void Lanes::refresh_bias(std::size_t k) {
  refresh_with(k, [&](Bank& b, std::size_t n) { take_bias(b, n, members_[k].prepared->one); });
}

bool Lanes::refresh_bias(std::size_t k, const BiasRows& rows, std::size_t lane) {
  return refresh_with(k, [&](Bank& b, std::size_t n) { take_bias(b, n, rows, lane); });
}

bool Lanes::refresh_bias_bank(std::size_t first, std::size_t count, const BiasRows& rows) {
  if (count == 0 || first + count > members_.size() || bank_of_[first] == NONE) return false;
  Bank& b = *bank_[bank_of_[first]];
  // A bank's members stand in its lanes in their order: with its first and
  // last lanes those of `first` and `first + count - 1`, so are the others.
  if (b.count != count || b.members[0] != &members_[first] || b.members[count - 1] != &members_[first + count - 1]) {
    return false;
  }
  switch (b.width) {
    case 8: put_bias_rows8(b, rows); break;
    case 4: put_bias_rows4(b, rows); break;
    default: put_bias_rows<2>(b, rows); break;
  }
  b.lags.fill(true);
  return true;
}

void Lanes::tick(std::size_t substeps) {
  BASE_CHECK(substeps <= MOST_SUBSTEPS, "vcf::Lanes::tick: more sub-steps than MOST_SUBSTEPS");
  if (substeps != weighted_) {
    // Sub-step counts are small: the signed conversions are exact.
    const double total = static_cast<double>(static_cast<long long>(substeps));
    for (std::size_t j = 1; j <= substeps; ++j) {
      const double t = static_cast<double>(static_cast<long long>(j)) / total;
      weights_[2 * j - 2] = t / 2.0;
      weights_[2 * j - 1] = t * t / 2.0;
    }
    weighted_ = substeps;
  }
  for (std::size_t a = 0; a < alones_; ++a) {
    const std::size_t m = alone_[a];
    Member& member = members_[m];
    const Channels x{alone_in_[0][m], alone_in_[1][m], alone_in_[2][m]};
    member.out = tick_substeps(*member.vcf, *member.coeffs, *member.prepared, substeps, *member.history, x);
  }
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (b.count < 2) continue;
    // Idle lanes step the first member's inputs (and so keep its history).
    for (std::size_t n = b.count; n < b.width; ++n) {
      for (std::size_t c = 0; c < 3; ++c) b.x[c][n] = b.x[c][0];
    }
    b.steps += substeps;
    if (substeps == 0) {
      // No step, but the input histories move on.
      for (std::size_t n = 0; n < b.width; ++n) {
        for (std::size_t c = 0; c < 3; ++c) {
          b.p0[c][n] = b.p1[c][n];
          b.p1[c][n] = b.x[c][n];
        }
        b.out[n] = 0.0;
      }
      continue;
    }
    run_[k](b, substeps, weights_);
  }
}

void Lanes::end() {
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count && b.count > 1; ++n) {
      Vcf& v = *b.members[n]->vcf;
      give_state(b, n, v);
      *b.members[n]->history = history_of(b, n);
      v.counts.steps += b.steps;
      // Each step's first iteration, and those after it.
      v.counts.iterations += b.steps + b.iterations[n];
      v.counts.at_limit += b.at_limit[n];
    }
    b.~Bank();
  }
  banks_ = 0;
}

void tick_substeps_lanes(std::span<Member> members, std::size_t substeps) {
  for (std::size_t first = 0; first < members.size(); first += MAX) {
    Lanes lanes;
    const std::span<Member> some = members.subspan(first, std::min(MAX, members.size() - first));
    lanes.begin(some);
    for (std::size_t k = 0; k < some.size(); ++k) lanes.put(k, some[k].x);
    lanes.tick(substeps);
    for (std::size_t k = 0; k < some.size(); ++k) some[k].out = lanes.out(k);
    lanes.end();
  }
}

}  // namespace zl58::vcf
