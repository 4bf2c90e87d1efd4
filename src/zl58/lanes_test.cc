/*
 * Checks the lane building blocks (comparisons and masks, square roots, four-value columns and
 * partial loads) against plain scalar results. Each operation has a template on the lane count
 * that is inlined into one function per width, eight and four lanes being built for their own
 * instruction sets. The tests loop over `lanes::widths()`, so only widths from that list are
 * called, and pick the function by width. Inputs and results pass through plain arrays of doubles
 * or a `Compared`, which keeps vector types out of the tests. Where signed zeros or NaNs matter,
 * values are compared by their bits.
 */
#include "zl58/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace zl58::lanes {
namespace {

constexpr std::size_t COMPARED = 6;
// The order is shared: `compared_at` fills `Compared::bits` in it, and the test picks LESS,
// AT_MOST and the others out by index. Reordering one place means reordering all.
constexpr std::array<Compare, COMPARED> COMPARISONS = {Compare::EQUAL,   Compare::LESS,     Compare::AT_MOST,
                                                       Compare::UNEQUAL, Compare::AT_LEAST, Compare::GREATER};

// What C++'s own operators give for one pair.
bool compared_alone(Compare c, double a, double b) {
  // With a NaN on either side only `!=` is true, so AT_LEAST is not the negation of LESS, nor
  // GREATER that of AT_MOST.
  switch (c) {
    case Compare::EQUAL: return a == b;
    case Compare::LESS: return a < b;
    case Compare::AT_MOST: return a <= b;
    case Compare::UNEQUAL: return a != b;
    case Compare::AT_LEAST: return a >= b;
    case Compare::GREATER: return a > b;
  }
  return false;
}

// Every predicate's lanes as bits, and the mask's own truths of the first
// (bits, any, all, and the lanes read one by one), for N lanes of `a` and
// `b`; the D operators' comparisons besides.
struct Compared {
  // One word per predicate in the order of COMPARISONS, lane n in bit n.
  std::array<unsigned, COMPARED> bits{};
  std::array<unsigned, 3> operators{};  // <, >, >=
  unsigned each = 0;
  bool any = false, all = false;
};

template <std::size_t N>
[[gnu::always_inline]] inline Compared compared_at(const double* a, const double* b) {
  const D<N> x = D<N>::from([&](std::size_t n) { return a[n]; });
  const D<N> y = D<N>::from([&](std::size_t n) { return b[n]; });
  Compared f;
  // Same order as COMPARISONS, since the test matches the two by index.
  f.bits = {compare<Compare::EQUAL, N>(x.v, y.v).bits(),    compare<Compare::LESS, N>(x.v, y.v).bits(),
            compare<Compare::AT_MOST, N>(x.v, y.v).bits(),  compare<Compare::UNEQUAL, N>(x.v, y.v).bits(),
            compare<Compare::AT_LEAST, N>(x.v, y.v).bits(), compare<Compare::GREATER, N>(x.v, y.v).bits()};
  f.operators = {(x < y).bits(), (x > y).bits(), (x >= y).bits()};
  const Mask<N> m = compare<Compare::EQUAL, N>(x.v, y.v);
  // Rebuilds the EQUAL mask's bits through `operator[]`, so that reading single lanes is checked
  // separately from `bits()`.
  for (std::size_t n = 0; n < N; ++n) f.each |= m[n] ? 1u << n : 0u;
  f.any = m.any();
  f.all = m.all();
  return f;
}

// std::sqrt lane by lane, into `out`.
template <std::size_t N>
[[gnu::always_inline]] inline void roots_at(const double* a, double* out) {
  const D<N> r = sqrt(D<N>::from([&](std::size_t n) { return a[n]; }));
  for (std::size_t n = 0; n < N; ++n) out[n] = r[n];
}
// The template has to be inlined here for its vector code to be built for this function's
// instruction set. The two-lane version needs no target of its own.
ZL58_LANES_TARGET("avx512f") void roots8(const double* a, double* out) { roots_at<8>(a, out); }
ZL58_LANES_TARGET("avx2") void roots4(const double* a, double* out) { roots_at<4>(a, out); }
void roots2(const double* a, double* out) { roots_at<2>(a, out); }

// lanes::columns of rows `from` (each lane's own pointer), element i of
// lane n in out[i * MAX + n].
template <std::size_t N>
[[gnu::always_inline]] inline void columns_at(const double* const* from, double* out) {
  std::array<const double*, N> rows;
  for (std::size_t n = 0; n < N; ++n) rows[n] = from[n];
  const std::array<D<N>, 4> c = columns<N>(rows);
  for (std::size_t i = 0; i < 4; ++i) {
    // The stride is MAX at every width, so the test finds element i of lane n at the same index
    // whichever function ran.
    for (std::size_t n = 0; n < N; ++n) out[i * MAX + n] = c[i][n];
  }
}
ZL58_LANES_TARGET("avx512f") void columns8(const double* const* from, double* out) { columns_at<8>(from, out); }
ZL58_LANES_TARGET("avx2") void columns4(const double* const* from, double* out) { columns_at<4>(from, out); }
void columns2(const double* const* from, double* out) { columns_at<2>(from, out); }

ZL58_LANES_TARGET("avx512f") Compared compared8(const double* a, const double* b) {
  return compared_at<8>(a, b);
}
ZL58_LANES_TARGET("avx2") Compared compared4(const double* a, const double* b) {
  return compared_at<4>(a, b);
}
Compared compared2(const double* a, const double* b) { return compared_at<2>(a, b); }

// lanes::segment_first of `count` values from `p`, its lanes into `out`.
template <std::size_t N>
[[gnu::always_inline]] inline void first_at(const double* p, std::size_t count, double* out) {
  store_segment<N>(out, segment_first<N>(p, count));
}
ZL58_LANES_TARGET("avx512f") void first8(const double* p, std::size_t count, double* out) {
  first_at<8>(p, count, out);
}
ZL58_LANES_TARGET("avx2") void first4(const double* p, std::size_t count, double* out) { first_at<4>(p, count, out); }
void first2(const double* p, std::size_t count, double* out) { first_at<2>(p, count, out); }

TEST(LaneCompare, EveryPredicateAtEveryWidthAsTheScalarOperators) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The table holds the cases where a vector comparison could part from the scalar one: zeros of
  // both signs, which are equal; a subnormal, which would equal zero if flushed; NaN, unequal even
  // to itself; and 1.0 beside a value only a few units in the last place above it.
  const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 1e-310, 3.5, nan, inf, -inf, 1.0 + 1e-15};
  for (const std::size_t width : widths()) {
    if (width < 2) continue;
    // Pairs of the table's values, a lane each, in turn: every pair lands in
    // every lane of some call.
    const std::size_t pairs = values.size() * values.size();
    for (std::size_t start = 0; start < pairs; ++start) {
      std::array<double, MAX> a{}, b{};
      for (std::size_t n = 0; n < width; ++n) {
        // Lane n takes the pair 7n places on, so one call mixes different pairs. With 100 pairs
        // and `start` 0, lanes 0 to 3 take pairs 0, 7, 14 and 21; pair 14 is a = values[1], b =
        // values[4].
        const std::size_t p = (start + 7 * n) % pairs;
        a[n] = values[p / values.size()];
        b[n] = values[p % values.size()];
      }
      const Compared f = width == 8   ? compared8(a.data(), b.data())
                         : width == 4 ? compared4(a.data(), b.data())
                                      : compared2(a.data(), b.data());
      std::array<unsigned, COMPARED> want{};
      for (std::size_t c = 0; c < COMPARED; ++c) {
        for (std::size_t n = 0; n < width; ++n)
          want[c] |= compared_alone(COMPARISONS[c], a[n], b[n]) ? 1u << n : 0u;
        EXPECT_EQ(f.bits[c], want[c]) << "width " << width << " predicate " << c << " start " << start;
      }
      // Indices 1, 5 and 4 are LESS, GREATER and AT_LEAST in COMPARISONS.
      EXPECT_EQ(f.operators[0], want[1]) << width << " " << start;
      EXPECT_EQ(f.operators[1], want[5]) << width << " " << start;
      EXPECT_EQ(f.operators[2], want[4]) << width << " " << start;
      // The remaining fields were read from the EQUAL mask, hence want[0]. All lanes are set when
      // the low `width` bits are, 15 at width 4.
      EXPECT_EQ(f.each, want[0]) << width << " " << start;
      EXPECT_EQ(f.any, want[0] != 0) << width << " " << start;
      EXPECT_EQ(f.all, want[0] == (1u << width) - 1) << width << " " << start;
    }
  }
}

TEST(LaneCompare, SquareRootsAtEveryWidthAsTheLibrarys) {
  const std::array<double, 11> values = {0.0, -0.0, 2.0, 1e-310, 3.5, 1e300, -1.0,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(), 0.7, 1.0 + 1e-15};
  for (const std::size_t width : widths()) {
    if (width < 2) continue;
    for (std::size_t start = 0; start < values.size(); ++start) {
      std::array<double, MAX> a{}, got{};
      // Wraps round the table, so each value visits each lane: at width 4, `start` 9 gives values
      // 9, 10, 0 and 1.
      for (std::size_t n = 0; n < width; ++n) a[n] = values[(start + n) % values.size()];
      if (width == 8) {
        roots8(a.data(), got.data());
      } else if (width == 4) {
        roots4(a.data(), got.data());
      } else {
        roots2(a.data(), got.data());
      }
      for (std::size_t n = 0; n < width; ++n) {
        const double want = std::sqrt(a[n]);
        // The root of -1.0 is a NaN whose sign and payload are left open, so any NaN will do.
        // Everything else must match in its bits, which also holds the root of -0.0 to -0.0.
        EXPECT_TRUE(std::isnan(want) ? std::isnan(got[n]) : std::bit_cast<std::uint64_t>(got[n]) ==
                                                               std::bit_cast<std::uint64_t>(want))
            << "width " << width << " sqrt(" << a[n] << ") " << got[n];
      }
    }
  }
}

TEST(LaneColumns, EachLanesFourValuesAtEveryWidth) {
  // Rows that overlap, repeat and stand unaligned, as table rows and
  // records do: every value tells its place.
  std::array<double, 64> table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = 1000.0 + static_cast<double>(i);
  // The rows starting at 3 and 5 cross these two places, so a NaN and a negative zero must come
  // through with their bits unchanged.
  table[5] = std::numeric_limits<double>::quiet_NaN();
  table[6] = -0.0;
  // The last start is 59, whose row reads places 59 to 62 and stays inside the table.
  const std::array<std::size_t, MAX> starts = {0, 3, 3, 17, 5, 40, 1, 59};
  for (const std::size_t width : widths()) {
    if (width < 2) continue;
    for (std::size_t shift = 0; shift < MAX; ++shift) {
      std::array<const double*, MAX> from;
      // Turning the starts by `shift` brings each of them to each lane; without it the narrow
      // widths would only see the first few.
      for (std::size_t n = 0; n < MAX; ++n) from[n] = table.data() + starts[(n + shift) % MAX];
      std::array<double, 4 * MAX> got{};
      if (width == 8) {
        columns8(from.data(), got.data());
      } else if (width == 4) {
        columns4(from.data(), got.data());
      } else {
        columns2(from.data(), got.data());
      }
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t n = 0; n < width; ++n) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i * MAX + n]), std::bit_cast<std::uint64_t>(from[n][i]))
              << "width " << width << " lane " << n << " value " << i << " shift " << shift;
        }
      }
    }
  }
}

TEST(LaneSegments, TheFirstValuesAndZerosBeyondWithoutReadingThemAtEveryWidth) {
  // The values end where an unreadable page begins: a lane beyond the
  // count that read its place would fault.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* const bytes = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
  // One past the last readable double: end[-1] can be read, end[0] faults.
  double* const end = reinterpret_cast<double*>(bytes + page);
  const std::array<double, MAX> values = {-0.0, 1.5, std::numeric_limits<double>::quiet_NaN(), -7.25,
                                          1e-310, 3.0, std::numeric_limits<double>::infinity(), 9.5};
  for (const std::size_t width : widths()) {
    if (width < 2) continue;
    for (std::size_t count = 1; count <= width; ++count) {
      // At the page's end, and one value short of an aligned place.
      for (double* const p : {end - count, end - count - 1}) {
        // At `end - count`, lane `count` would read end[0] and fault. At `end - count - 1` it
        // would read end[-1], which still holds the last value copied in the round before, so a
        // stray read shows as a wrong lane instead.
        std::copy_n(values.begin(), count, p);
        std::array<double, MAX> got;
        // Neither an input value nor zero, so a lane left unwritten fails the comparison.
        got.fill(42.0);
        if (width == 8) {
          first8(p, count, got.data());
        } else if (width == 4) {
          first4(p, count, got.data());
        } else {
          first2(p, count, got.data());
        }
        for (std::size_t n = 0; n < width; ++n) {
          // By bits, lanes beyond the count must be +0.0, while the -0.0 in lane 0 must keep its
          // sign.
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[n]), std::bit_cast<std::uint64_t>(n < count ? values[n] : 0.0))
              << "width " << width << " count " << count << " lane " << n;
        }
      }
    }
  }
  munmap(map, 2 * page);
}

}  // namespace
}  // namespace zl58::lanes
