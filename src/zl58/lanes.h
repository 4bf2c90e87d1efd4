// Several voices side by side, one in each lane of a vector of doubles: the
// small vector type their arithmetic is written in, and the lane width this
// processor runs.
//
// Lane arithmetic rounds every value as the scalar arithmetic does (IEEE
// operations, one at a time, never fused: the voice model builds with
// -ffp-contract=off), so a voice computed in a lane gives the same bits as
// the voice computed alone.
//
// The operations take and give their vectors by reference or inside the
// struct: code built for different instruction sets must not pass raw wide
// vectors by value between its functions. Everything here is inlined into
// the callers, which pick the instruction set per width.
#pragma once

#include <cstddef>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

// Code of one width, built for its instruction set (the lanes' functions
// that run vectors of 4 or 8 lanes).
#if defined(__x86_64__)
#define ZL58_LANES_TARGET(isa) [[gnu::target(isa)]]
#else
#define ZL58_LANES_TARGET(isa)
#endif

namespace zl58::lanes {

// The widest group of voices stepped together.
inline constexpr std::size_t MAX = 8;

// The vector types of each width (Loose: D at a double's alignment, for
// lanes inside a row of doubles). (Spelled out per width: g++ takes a
// vector size that depends on a template parameter for a plain scalar.)
template <std::size_t N>
struct Vectors;
template <>
struct Vectors<2> {
  typedef double D __attribute__((vector_size(16)));
  typedef std::int64_t I __attribute__((vector_size(16)));
  typedef std::int32_t I32 __attribute__((vector_size(8)));
  typedef double Loose __attribute__((vector_size(16), aligned(8)));
};
template <>
struct Vectors<4> {
  typedef double D __attribute__((vector_size(32)));
  typedef std::int64_t I __attribute__((vector_size(32)));
  typedef std::int32_t I32 __attribute__((vector_size(16)));
  typedef double Loose __attribute__((vector_size(32), aligned(8)));
};
template <>
struct Vectors<8> {
  typedef double D __attribute__((vector_size(64)));
  typedef std::int64_t I __attribute__((vector_size(64)));
  typedef std::int32_t I32 __attribute__((vector_size(32)));
  typedef double Loose __attribute__((vector_size(64), aligned(8)));
};

// The truths of `w` (all bits set in a lane where one holds) as the bits
// of a word, lane n in bit n: one move out of the vector where the
// instruction set has it (g++ on x86-64; four lanes only run in code built
// for AVX2, and the asm will not build in code without it).
template <std::size_t N>
[[gnu::always_inline]] inline unsigned bits(const typename Vectors<N>::I& w) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (N == 4) {
    int b;
    asm("vmovmskpd %1, %0" : "=r"(b) : "x"(w));
    return static_cast<unsigned>(b);
  } else if constexpr (N == 2) {
    return static_cast<unsigned>(__builtin_ia32_movmskpd((typename Vectors<2>::D)w));
  } else if constexpr (N == 8) {
    // One test into a mask register (eight lanes only run in code built
    // for AVX-512), where lane by lane took an extraction a lane.
    unsigned b;
    asm("vptestmq %1, %1, %%k1\n\tkmovw %%k1, %0" : "=r"(b) : "v"(w) : "k1");
    return b;
  }
#endif
  unsigned b = 0;
  for (std::size_t n = 0; n < N; ++n) b |= w[n] != 0 ? 1u << n : 0u;
  return b;
}

// A per-lane truth: all bits set in a lane where it holds.
template <std::size_t N>
struct Mask {
  using V = typename Vectors<N>::I;
  V v;

  [[gnu::always_inline]] Mask() : v{} {}
  [[gnu::always_inline]] explicit Mask(const V& w) : v(w) {}
  // Lanes 0 .. count-1 set.
  [[gnu::always_inline]] static Mask first(std::size_t count) {
    Mask m;
    for (std::size_t n = 0; n < N; ++n) m.v[n] = n < count ? -1 : 0;
    return m;
  }
  [[gnu::always_inline]] bool operator[](std::size_t n) const { return v[n] != 0; }
  [[gnu::always_inline]] void set(std::size_t n, bool on) { v[n] = on ? -1 : 0; }
  // The lanes' truths as the bits of a word, lane n in bit n.
  [[gnu::always_inline]] unsigned bits() const { return lanes::bits<N>(v); }
  [[gnu::always_inline]] bool any() const {
#if defined(__x86_64__) && !defined(__clang__)
    if constexpr (N <= 4) return bits() != 0;
#endif
    return folded(v) != 0;
  }
  [[gnu::always_inline]] bool all() const {
#if defined(__x86_64__) && !defined(__clang__)
    if constexpr (N <= 4) return bits() == (1u << N) - 1;
#endif
    return folded(~v) == 0;
  }
  [[gnu::always_inline]] friend std::size_t count(const Mask& m) {
    std::size_t c = 0;
    for (std::size_t n = 0; n < N; ++n) c += m.v[n] != 0 ? 1 : 0;
    return c;
  }
  [[gnu::always_inline]] friend Mask operator&(const Mask& a, const Mask& b) { return Mask(a.v & b.v); }
  [[gnu::always_inline]] friend Mask operator|(const Mask& a, const Mask& b) { return Mask(a.v | b.v); }
  [[gnu::always_inline]] friend Mask operator~(const Mask& a) { return Mask(~a.v); }

 private:
  // The lanes of `w` OR-ed together: its halves OR-ed lane by lane until
  // two lanes are left (a few vector operations where lane by lane took an
  // extraction a lane).
  [[gnu::always_inline]] static std::int64_t folded(const V& w) {
    if constexpr (N == 2) {
      return w[0] | w[1];
    } else {
      return Mask<N / 2>::folded(halves(w, std::make_index_sequence<N / 2>()).v);
    }
  }
  template <std::size_t... K>
  [[gnu::always_inline]] static Mask<N / 2> halves(const V& w, std::index_sequence<K...>) {
    return Mask<N / 2>(__builtin_shufflevector(w, w, K...) | __builtin_shufflevector(w, w, (K + N / 2)...));
  }
  template <std::size_t>
  friend struct Mask;
};

// The comparisons of lanes (vcmppd's predicates): each false in a lane
// holding NaN but UNEQUAL, which is true there (as the operators of C++).
enum class Compare : int { EQUAL = 0, LESS = 1, AT_MOST = 2, UNEQUAL = 4, AT_LEAST = 13, GREATER = 14 };

// The lanes of `a` and `b` compared: all bits set where `C` holds. Eight
// lanes compare into a mask register and spread it into a vector in two
// instructions: g++ 12 built a 512-bit comparison inlined among other mask
// operations lane by lane, a scalar comparison and insertion a lane (eight
// lanes only run in code built for AVX-512, as bits).
template <Compare C, std::size_t N>
[[gnu::always_inline]] inline Mask<N> compare(const typename Vectors<N>::D& a,
                                              const typename Vectors<N>::D& b) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (N == 8) {
    typename Vectors<N>::I r;
    asm("vcmppd %3, %2, %1, %%k1\n\tvpternlogq $0xff, %0, %0, %0%{%%k1%}%{z%}"
        : "=v"(r)
        : "v"(a), "v"(b), "i"(static_cast<int>(C))
        : "k1");
    return Mask<N>(r);
  }
#endif
  if constexpr (C == Compare::EQUAL) {
    return Mask<N>(a == b);
  } else if constexpr (C == Compare::LESS) {
    return Mask<N>(a < b);
  } else if constexpr (C == Compare::AT_MOST) {
    return Mask<N>(a <= b);
  } else if constexpr (C == Compare::UNEQUAL) {
    return Mask<N>(a != b);
  } else if constexpr (C == Compare::AT_LEAST) {
    return Mask<N>(a >= b);
  } else {
    return Mask<N>(a > b);
  }
}

// N doubles with lane-wise arithmetic; a double broadcasts to every lane.
template <std::size_t N>
struct D {
  using V = typename Vectors<N>::D;
  V v;

  [[gnu::always_inline]] D() : v{} {}
  [[gnu::always_inline]] D(double x) { v = x - V{}; }  // NOLINT: a scalar broadcasts
  [[gnu::always_inline]] explicit D(const V& w) : v(w) {}
  // Lane n from f(n), built in registers.
  template <class F>
  [[gnu::always_inline]] static D from(F f) {
    return from(f, std::make_index_sequence<N>());
  }
  template <class F, std::size_t... I>
  [[gnu::always_inline]] static D from(F f, std::index_sequence<I...>) {
    return D(V{f(I)...});
  }
  [[gnu::always_inline]] double operator[](std::size_t n) const { return v[n]; }
  [[gnu::always_inline]] void set(std::size_t n, double x) { v[n] = x; }

  [[gnu::always_inline]] friend D operator+(const D& a, const D& b) { return D(a.v + b.v); }
  [[gnu::always_inline]] friend D operator-(const D& a, const D& b) { return D(a.v - b.v); }
  [[gnu::always_inline]] friend D operator*(const D& a, const D& b) { return D(a.v * b.v); }
  [[gnu::always_inline]] friend D operator/(const D& a, const D& b) { return D(a.v / b.v); }
  [[gnu::always_inline]] friend D operator-(const D& a) { return D(-a.v); }
  [[gnu::always_inline]] D& operator+=(const D& b) {
    v += b.v;
    return *this;
  }
  // Ordered comparisons: false in a lane holding NaN.
  [[gnu::always_inline]] friend Mask<N> operator<(const D& a, const D& b) {
    return compare<Compare::LESS, N>(a.v, b.v);
  }
  [[gnu::always_inline]] friend Mask<N> operator>(const D& a, const D& b) {
    return compare<Compare::GREATER, N>(a.v, b.v);
  }
  [[gnu::always_inline]] friend Mask<N> operator>=(const D& a, const D& b) {
    return compare<Compare::AT_LEAST, N>(a.v, b.v);
  }
};

// |a| lane by lane (the sign bit cleared, as std::fabs).
template <std::size_t N>
[[gnu::always_inline]] inline D<N> abs(const D<N>& a) {
  using I = typename Mask<N>::V;
  using V = typename D<N>::V;
  // Casts between vectors of one size keep the bits.
  return D<N>((V)((I)a.v & ~(I{} + INT64_MIN)));
}

// std::sqrt lane by lane: correctly rounded, so one vector instruction
// gives each lane's bits where g++ builds for x86-64 (as in bits, four
// lanes only run in code built for AVX2).
template <std::size_t N>
[[gnu::always_inline]] inline D<N> sqrt(const D<N>& a) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (N == 4) {
    typename D<N>::V r;
    asm("vsqrtpd %1, %0" : "=x"(r) : "x"(a.v));
    return D<N>(r);
  } else if constexpr (N == 2) {
    return D<N>(__builtin_ia32_sqrtpd(a.v));
  } else if constexpr (N == 8) {
    // (Eight lanes only run in code built for AVX-512.)
    typename D<N>::V r;
    asm("vsqrtpd %1, %0" : "=v"(r) : "v"(a.v));
    return D<N>(r);
  }
#endif
  D<N> r;
  for (std::size_t n = 0; n < N; ++n) r.set(n, std::sqrt(a[n]));
  return r;
}

// `yes` where `m` holds, `no` elsewhere.
template <std::size_t N>
[[gnu::always_inline]] inline D<N> select(const Mask<N>& m, const D<N>& yes, const D<N>& no) {
  // The vector conditional: one blend where the masks and, or, and-not
  // took three operations.
  return D<N>(m.v ? yes.v : no.v);
}

// std::max(a, b), std::min(a, b) and std::clamp(x, lo, hi) lane by lane,
// NaN as they take it.
template <std::size_t N>
[[gnu::always_inline]] inline D<N> max(const D<N>& a, const D<N>& b) {
  return select(a < b, b, a);
}
template <std::size_t N>
[[gnu::always_inline]] inline D<N> min(const D<N>& a, const D<N>& b) {
  return select(b < a, b, a);
}
template <std::size_t N>
[[gnu::always_inline]] inline D<N> clamp(const D<N>& x, const D<N>& lo, const D<N>& hi) {
  return select(x < lo, lo, select(hi < x, hi, x));
}

// The whole part of each lane of `x`, whose lanes lie in 0 .. 2^31 or are
// NaN (which gives 0): the saturating conversion of base/index.h for
// positions already clamped to a table.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<std::int32_t, N> whole(const D<N>& x) {
  using I = typename Mask<N>::V;
  using V = typename D<N>::V;
  const V clean = (V)((I)x.v & (x.v == x.v));
  const typename Vectors<N>::I32 w = __builtin_convertvector(clean, typename Vectors<N>::I32);
  std::array<std::int32_t, N> out;
  std::memcpy(out.data(), &w, sizeof w);
  return out;
}

// zl58/lookup.h's position lane by lane: `x` clamped to 0..`top`, its
// whole row (at most `last_row`; NaN reads row 0) and the fraction.
template <std::size_t N>
struct Positions {
  std::array<std::int32_t, N> row;
  D<N> fraction;
};
template <std::size_t N>
[[gnu::always_inline]] inline Positions<N> positions(const D<N>& x, double top, std::size_t last_row) {
  const D<N> clamped = clamp(x, D<N>(0.0), D<N>(top));
  const D<N> last = static_cast<double>(last_row);
  const std::array<std::int32_t, N> row = whole(select(clamped >= last, last, clamped));
  return {row, clamped - D<N>::from([&](std::size_t n) { return static_cast<double>(row[n]); })};
}

// Column `column` of a table of rows at positions `p`, and a table of
// single values there, interpolated linearly (lookup::lerp lane by lane).
template <std::size_t N, std::size_t C, std::size_t R>
[[gnu::always_inline]] inline D<N> column_at(const std::array<std::array<double, C>, R>& table,
                                             const Positions<N>& p, std::size_t column) {
  const D<N> lo =
      D<N>::from([&](std::size_t n) { return table[static_cast<std::size_t>(p.row[n])][column]; });
  const D<N> hi =
      D<N>::from([&](std::size_t n) { return table[static_cast<std::size_t>(p.row[n]) + 1][column]; });
  return lo + p.fraction * (hi - lo);
}
template <std::size_t N, std::size_t R>
[[gnu::always_inline]] inline D<N> linear_at(const std::array<double, R>& table, const Positions<N>& p) {
  const D<N> lo = D<N>::from([&](std::size_t n) { return table[static_cast<std::size_t>(p.row[n])]; });
  const D<N> hi = D<N>::from([&](std::size_t n) { return table[static_cast<std::size_t>(p.row[n]) + 1]; });
  return lo + p.fraction * (hi - lo);
}

// The first lanes of a row of values (lanes::MAX of them or more), whole:
// T is D<N> or Mask<N>.
template <class T, class R>
[[gnu::always_inline]] inline T first_of(const R& r) {
  typename T::V v;
  static_assert(sizeof r >= sizeof v);
  std::memcpy(&v, r, sizeof v);
  return T(v);
}

// `d` into the first lanes of a row.
template <std::size_t N, class R>
[[gnu::always_inline]] inline void store(R& r, const D<N>& d) {
  const typename D<N>::V v = d.v;
  static_assert(sizeof r >= sizeof v);
  std::memcpy(r, &v, sizeof v);
}

// N neighbouring doubles from `p`, and `d` into them.
template <std::size_t N>
[[gnu::always_inline]] inline D<N> segment(const double* p) {
  typename D<N>::V v;
  std::memcpy(&v, p, sizeof v);
  return D<N>(v);
}
template <std::size_t N>
[[gnu::always_inline]] inline void store_segment(double* p, const D<N>& d) {
  std::memcpy(p, &d.v, sizeof d.v);
}

// The first `count` (1 .. N) of N neighbouring doubles from `p`, zeros in
// the lanes beyond, which are not read: one masked load where the
// instruction set has it (four lanes only run in code built for AVX2,
// eight for AVX-512), where values copied one by one into a row and read
// back whole made the wide load wait for the narrow stores.
template <std::size_t N>
[[gnu::always_inline]] inline D<N> segment_first(const double* p, std::size_t count) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (N == 8) {
    typename D<8>::V v;
    const unsigned live = (1u << count) - 1;
    asm("kmovw %1, %%k1\n\tvmovupd %2, %0%{%%k1%}%{z%}"
        : "=v"(v)
        : "r"(live), "m"(*reinterpret_cast<const double(*)[8]>(p))
        : "k1");
    return D<8>(v);
  } else if constexpr (N == 4) {
    using I = typename Vectors<4>::I;
    const I live = I{0, 1, 2, 3} < static_cast<std::int64_t>(count);
    typename D<4>::V v;
    asm("vmaskmovpd %2, %1, %0" : "=x"(v) : "x"(live), "m"(*reinterpret_cast<const double(*)[4]>(p)));
    return D<4>(v);
  }
#endif
  return D<N>::from([&](std::size_t n) __attribute__((always_inline)) { return n < count ? p[n] : 0.0; });
}

// The four neighbouring doubles from each lane's `from[n]`, a vector each:
// element i's lane n is from[n][i]. Each lane's four are read whole and
// shuffled into place (eight lanes as two halves of four, joined), where
// a load a value took four times the loads and as many inserts.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<D<N>, 4> columns(const std::array<const double*, N>& from) {
  if constexpr (N == 8) {
    const std::array<D<4>, 4> low = columns<4>({from[0], from[1], from[2], from[3]});
    const std::array<D<4>, 4> high = columns<4>({from[4], from[5], from[6], from[7]});
    std::array<D<8>, 4> c;
    for (std::size_t i = 0; i < 4; ++i) {
      c[i] = D<8>(__builtin_shufflevector(low[i].v, high[i].v, 0, 1, 2, 3, 4, 5, 6, 7));
    }
    return c;
  } else if constexpr (N == 4) {
    const D<4> r0 = segment<4>(from[0]);
    const D<4> r1 = segment<4>(from[1]);
    const D<4> r2 = segment<4>(from[2]);
    const D<4> r3 = segment<4>(from[3]);
    const auto even01 = __builtin_shufflevector(r0.v, r1.v, 0, 4, 2, 6);
    const auto odd01 = __builtin_shufflevector(r0.v, r1.v, 1, 5, 3, 7);
    const auto even23 = __builtin_shufflevector(r2.v, r3.v, 0, 4, 2, 6);
    const auto odd23 = __builtin_shufflevector(r2.v, r3.v, 1, 5, 3, 7);
    return {D<4>(__builtin_shufflevector(even01, even23, 0, 1, 4, 5)),
            D<4>(__builtin_shufflevector(odd01, odd23, 0, 1, 4, 5)),
            D<4>(__builtin_shufflevector(even01, even23, 2, 3, 6, 7)),
            D<4>(__builtin_shufflevector(odd01, odd23, 2, 3, 6, 7))};
  } else if constexpr (N == 2) {
    const D<2> low0 = segment<2>(from[0]);
    const D<2> high0 = segment<2>(from[0] + 2);
    const D<2> low1 = segment<2>(from[1]);
    const D<2> high1 = segment<2>(from[1] + 2);
    return {D<2>(__builtin_shufflevector(low0.v, low1.v, 0, 2)), D<2>(__builtin_shufflevector(low0.v, low1.v, 1, 3)),
            D<2>(__builtin_shufflevector(high0.v, high1.v, 0, 2)),
            D<2>(__builtin_shufflevector(high0.v, high1.v, 1, 3))};
  } else {
    std::array<D<N>, 4> c;
    for (std::size_t i = 0; i < 4; ++i) c[i] = D<N>::from([&](std::size_t n) { return from[n][i]; });
    return c;
  }
}

// The voice models whose groups each run at a width of their own: the
// cheap model (LO) and the full voice at HI and at ULTRA. Their steps cost
// differently, so the width that costs least per voice can differ too.
enum class Model : std::uint8_t { LO = 0, HI = 1, ULTRA = 2 };
inline constexpr std::size_t MODELS = 3;

// The lane width a model's voices run in: 8 with AVX-512, 4 with AVX2, 2
// with the baseline vectors of x86-64 (SSE2); 1 is the plain one-voice
// form. The processor's widest, or the width choose() was given for the
// model (a measurement found it the cheapest per voice), unless forced.
std::size_t width(Model model);
// The widest any model runs in (forced: the forced width): what the lanes'
// callers that serve every model ask, and the lanes' parts' width unless
// their group passes its model's.
std::size_t width();

// The widths this processor runs, widest first, 1 (the plain form) last.
std::span<const std::size_t> widths();

// Whether code of two lanes runs in its AVX2 form: the same 128-bit
// vectors, with AVX2's three-operand forms and blends, which take fewer
// instructions than the baseline's. Where width() is 4 or more (a bank of
// two voices in a wider group); the baseline form elsewhere.
inline bool pairs_in_avx2() { return width() >= 4; }

// Runs the voices of every model at `width` from now on (tests and
// benchmarks compare the forms); 0 returns to the processor's own choice.
// False, changing nothing, for a width this processor cannot run. Only
// between renders: a group reads the width when it begins.
bool force_width(std::size_t width);
// The width forced now; 0 when none is.
std::size_t forced_width();

// Makes `width` (2 or more, one this processor runs) the processor's own
// choice for `model` in place of its widest, and `split` whether its groups
// of five to seven voices split (split_groups); 0 returns to the widest,
// unsplit. False, changing nothing, for another width. As force_width, only
// while no voices render (zl58/lanes_choice.h chooses once, before the
// process's first voices).
bool choose(Model model, std::size_t width, bool split = false);
// The same for every model.
bool choose(std::size_t width, bool split = false);
// The choice in force for `model`: choose()'s width (0: the widest) and
// split.
std::pair<std::size_t, bool> chosen(Model model);

// Whether a group of five to seven alike voices of `model` renders as a
// group of four and one of the rest: where one group of them costs more
// (zl58/lanes_choice.h measured it at the model's width), while that width
// is not forced to another.
bool split_groups(Model model);

}  // namespace zl58::lanes
