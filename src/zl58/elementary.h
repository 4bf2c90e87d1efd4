// The voice model's own exp, expm1, tanh, log and tan, written once for a double and
// for the compiler's vectors of doubles (a lane width of 1 is the double),
// so that a voice computes the same bits alone and in any lane of a group,
// with no library call in its loops.
//
// The same IEEE operations run in every lane and in the scalar form, in the
// same order, never fused (the voice model builds with -ffp-contract=off);
// special arguments take no branch of their own but a lane-wise pick. Each
// result is within about 0.6 ulp of the exact value (exp and expm1), and
// tanh is formed from expm1 as the usual tanh(x) = t / (t + 2) with
// t = expm1(2x), so it rounds as the C library's does.
//
// Range reduction: x = k·ln 2 + r with |r| ≤ ln 2 / 2, ln 2 split in a high
// part (42 bits, so that k·LN2_HI is exact) and a low part; e^r - 1 is kept
// as a sum s + c of a rounded head and a small tail:
//   e^r - 1 = r + r²/2 + r³·Q(r),
// Q a polynomial of degree 9 (Chebyshev fit on |r| ≤ 0.35: 7e-19 from the
// exact term, a hundredth of an ulp of the result).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zl58/lanes.h"

// The forms on vectors take and give them by value, which the compilers
// note as an ABI change for code without AVX; they are always inlined into
// code built for their width's instruction set.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace zl58::elementary {
namespace detail {

// The integer lanes of the same width as T: their bits, their comparisons.
template <class T>
struct Bits {
  using type = decltype(T{} < T{});
};
template <>
struct Bits<double> {
  using type = std::int64_t;
};
template <class T>
using BitsOf = typename Bits<T>::type;

template <class T>
[[gnu::always_inline]] inline BitsOf<T> bits(const T& x) {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::int64_t>(x);
  } else {
    return (BitsOf<T>)x;  // a cast between vectors of one size keeps the bits
  }
}

template <class T>
[[gnu::always_inline]] inline T of_bits(const BitsOf<T>& b) {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(b);
  } else {
    return (T)b;
  }
}

// `yes` where `m` holds, `no` elsewhere (`m` a bool or a vector of truths).
template <class M, class T>
[[gnu::always_inline]] inline T pick(const M& m, const T& yes, const T& no) {
  return m ? yes : no;
}

// The integer arithmetic below works on the lanes as unsigned, wrapping,
// so that what NaN arguments leave in them (big values, never read) is
// defined too.
template <std::size_t BYTES>
struct Unsigned;
template <>
struct Unsigned<16> {
  typedef std::uint64_t type __attribute__((vector_size(16)));
};
template <>
struct Unsigned<32> {
  typedef std::uint64_t type __attribute__((vector_size(32)));
};
template <>
struct Unsigned<64> {
  typedef std::uint64_t type __attribute__((vector_size(64)));
};
template <class B>
struct UnsignedOf {
  using type = typename Unsigned<sizeof(B)>::type;
};
template <>
struct UnsignedOf<std::int64_t> {
  using type = std::uint64_t;
};

// (b + add) >> N, logical: one instruction in vectors without a 64-bit
// arithmetic shift.
template <int N, class B>
[[gnu::always_inline]] inline B shifted(const B& b, std::uint64_t add) {
  using U = typename UnsignedOf<B>::type;
  return (B)(((U)b + add) >> N);
}

// (b + add) << N.
template <int N, class B>
[[gnu::always_inline]] inline B lifted(const B& b, std::uint64_t add) {
  using U = typename UnsignedOf<B>::type;
  return (B)(((U)b + add) << N);
}

// 2^k for k in -1022 .. 1023.
template <class T>
[[gnu::always_inline]] inline T power2(const BitsOf<T>& k) {
  return of_bits<T>(lifted<52>(k, 1023));
}

// v·2^k for k in -2044 .. 2046 as two factors, so that the product reaches
// the subnormals and the overflow with one rounding: floor(k/2) and
// ceil(k/2), each a logical shift of k plus an even offset.
template <class T>
[[gnu::always_inline]] inline T scaled(const T& v, const BitsOf<T>& k) {
  return v * power2<T>(shifted<1>(k, 2048) - 1024) * power2<T>(shifted<1>(k, 2049) - 1024);
}

inline constexpr double SHIFT = 0x1.8p52;  // x + SHIFT rounds x to a whole number in the low bits
inline constexpr std::int64_t SHIFT_BITS = 0x4338000000000000;
inline constexpr double INV_LN2 = 0x1.71547652b82fep+0;
inline constexpr double LN2_HI = 0x1.62e42fefa3800p-1;
inline constexpr double LN2_LO = 0x1.ef35793c76730p-45;

// e^x = 2^k·(1 + s + c) with |c| ≪ |s| < 0.42, for x whose k fits
// -1076 .. 1025.
template <class T>
struct Reduced {
  BitsOf<T> k;
  T kd;  // k as a double
  T s;
  T c;
};

template <class T>
[[gnu::always_inline]] inline Reduced<T> reduce(const T& x) {
  const T moved = x * INV_LN2 + SHIFT;
  const BitsOf<T> k = shifted<0>(bits(moved), -static_cast<std::uint64_t>(SHIFT_BITS));
  const T kd = moved - SHIFT;
  // x and k·LN2_HI lie within a factor two of each other (or k is 0): the
  // difference is exact.
  const T hi = x - kd * LN2_HI;
  const T lo = kd * -LN2_LO;
  const T r = hi + lo;
  const T r2 = r * r;
  // Q by Estrin's scheme: pairs of terms side by side, so that the chain of
  // dependent operations is 8 long rather than Horner's 18.
  const T r4 = r2 * r2;
  const T q01 = 0x1.5555555555556p-3 + 0x1.5555555555555p-5 * r;
  const T q23 = 0x1.111111111091ap-7 + 0x1.6c16c16c1678ap-10 * r;
  const T q45 = 0x1.a01a01a83a3a3p-13 + 0x1.a01a01a4be7f8p-16 * r;
  const T q67 = 0x1.71de0be80e7e8p-19 + 0x1.27e4e0f0f6358p-22 * r;
  const T q89 = 0x1.af3cd7b3560d9p-26 + 0x1.1f6942ca28386p-29 * r;
  const T q = (q01 + r2 * q23) + r4 * ((q45 + r2 * q67) + r4 * q89);
  // hi + hi²/2 as a rounded head and its exact error (|hi| ≥ hi²/2), then
  // what the low part adds to r + r²/2, and r³·Q.
  const T half = hi * (hi * 0.5);
  const T s = hi + half;
  const T e = (hi - s) + half;
  const T c = e + ((lo + hi * lo) + r2 * (r * q));
  return {k, kd, s, c};
}

}  // namespace detail

// e^x: 0 below about -745.13, +inf above about 709.78, NaN for NaN.
template <class T>
[[gnu::always_inline]] inline T exp(const T& x) {
  using namespace detail;
  // Beyond these every result is 0 or +inf; NaN stays NaN.
  const T clamped = pick(x < -746.0, T{} - 746.0, pick(x > 710.0, T{} + 710.0, x));
  const Reduced<T> m = reduce(clamped);
  const T one = 1.0 + m.s;
  const T e = (1.0 - one) + m.s;
  const T v = one + (e + m.c);
  return scaled(v, m.k);
}

namespace detail {

// e^x - 1 for x clamped to -40 .. 710 (WIDE) or to -40 .. 40 (the range
// whose k needs neither the cut of 2^-k nor two factors for 2^k).
template <bool WIDE, class T>
[[gnu::always_inline]] inline T expm1_within(const T& clamped) {
  const Reduced<T> m = reduce(clamped);
  // 2^k·(1 - 2^-k + s + c): 1 - 2^-k is exact while k ≤ 53 and joins the
  // head; beyond, 2^-k joins the tail instead.
  const auto near = m.kd <= 53.0;
  // 2^-k; past 2^-1000 the tail would take nothing of it anyway.
  const T w = WIDE ? power2<T>(-pick(m.kd < 1000.0, m.k, BitsOf<T>{} + 1000)) : power2<T>(-m.k);
  const T head = pick(near, 1.0 - w, T{} + 1.0);
  const T tail = pick(near, T{}, w);
  // |head| ≥ |s| or head is 0: the sum's error is exact.
  const T sum = head + m.s;
  const T e = (head - sum) + m.s;
  const T v = sum + ((e + m.c) - tail);
  if constexpr (WIDE) {
    return scaled(v, m.k);
  } else {
    return v * power2<T>(m.k);
  }
}

}  // namespace detail

// e^x - 1: x itself for 0 (its sign kept) and tiny x, -1 below about
// -37.4, +inf above about 709.78, NaN for NaN.
template <class T>
[[gnu::always_inline]] inline T expm1(const T& x) {
  using namespace detail;
  const T y = expm1_within<true>(pick(x < -40.0, T{} - 40.0, pick(x > 710.0, T{} + 710.0, x)));
  // expm1(±0) is ±0 and expm1(x) is x below 2^-54.
  const T a = of_bits<T>(bits(x) & INT64_MAX);
  return pick(a < 0x1p-54, x, y);
}

// tanh(x): ±0 for ±0, x itself for |x| < 2^-28, ±1 for ±inf, NaN for NaN.
template <class T>
[[gnu::always_inline]] inline T tanh(const T& x) {
  using namespace detail;
  const BitsOf<T> sign = bits(x) & INT64_MIN;
  const T a = of_bits<T>(bits(x) & INT64_MAX);
  // From 1 up: 1 - 2/(t + 2) with t = expm1(2|x|); below: -t/(t + 2) with
  // t = expm1(-2|x|). One division for both.
  // expm1 of 2|x| beyond 40 would change nothing: 1 - 2/(t + 2) is 1 from
  // |x| = 19.1 on.
  const auto big = a >= 1.0;
  const T twice = a + a;
  const T t = expm1_within<false>(pick(big, pick(twice > 40.0, T{} + 40.0, twice), -twice));
  const T q = pick(big, T{} + 2.0, t) / (t + 2.0);
  const T z = pick(a < 0x1p-28, a, pick(big, 1.0 - q, -q));
  return of_bits<T>(bits(z) | sign);
}

// log(x): -inf for ±0, NaN below 0 and for NaN, +inf for +inf.
//
// x = 2^k·m with m in [√½, √2); with f = m - 1 and s = f/(2 + f),
// log(m) = 2·atanh(s) = f - f²/2 + s·(f²/2 + R(s²)), R(z) = z·P(z) with P
// of degree 6 (Chebyshev fit on z ≤ 0.03: 2e-18 from the exact term).
template <class T>
[[gnu::always_inline]] inline T log(const T& x) {
  using namespace detail;
  // Subnormals scaled up into the normals first; the sign is dropped (what
  // lies below 0 is NaN).
  const auto tiny = x < 0x1p-1022;
  const BitsOf<T> ix = bits(pick(tiny, x * 0x1p52, x)) & INT64_MAX;
  // The whole part of log2 of ix's value over √½ (ix - bits of √½, an
  // arithmetic shift), by a shift of that plus 2^62, which is never negative.
  const BitsOf<T> top = shifted<52>(ix, (std::uint64_t{1} << 62) - 0x3fe6a09e667f3bcd) - 1024;
  const T m = of_bits<T>(ix - lifted<52>(top, 0));
  const BitsOf<T> k = top - pick(tiny, BitsOf<T>{} + 52, BitsOf<T>{});
  const T kd = of_bits<T>(k + SHIFT_BITS) - SHIFT;  // exact while |k| < 2^51
  const T f = m - 1.0;
  const T s = f / (2.0 + f);
  const T z = s * s;
  const T w = z * z;
  const T p01 = 0x1.5555555555558p-1 + 0x1.99999999949d0p-2 * z;
  const T p23 = 0x1.2492492eefe17p-2 + 0x1.c71c61a40ddfbp-3 * z;
  const T p45 = 0x1.74630f3e18fa7p-3 + 0x1.39f2bba043e06p-3 * z;
  const T r = z * ((p01 + w * p23) + (w * w) * (p45 + w * 0x1.2be6c99b32a48p-3));
  const T half = 0.5 * f * f;
  const T y = kd * LN2_HI - ((half - (s * (half + r) + kd * LN2_LO)) - f);
  constexpr double INF = __builtin_inf();
  const T special = pick(x == 0.0, T{} - INF, pick(x == INF, T{} + INF, T{} + __builtin_nan("")));
  return pick((x > 0.0) & (x < INF), y, special);
}

namespace detail {

inline constexpr double INV_PIO2 = 0x1.45f306dc9c883p-1;
// π/2 in three parts, the first two of 33 bits, so that k times either is
// exact for |k| < 2^20.
inline constexpr double PIO2_1 = 0x1.921fb54400000p+0;
inline constexpr double PIO2_2 = 0x1.0b4611a600000p-34;
inline constexpr double PIO2_3 = 0x1.3198a2e037073p-69;

}  // namespace detail

// tan(x) for |x| < 2^20: ±0 for ±0, x itself below 2^-27; NaN for ±inf, for
// NaN and from 2^20 on (where k·π/2 is no longer exact enough; the voice
// model stays below 1).
//
// x = k·π/2 + r with |r| ≤ π/4, r kept as a sum r + rl; on that interval
// tan(r) = r + r³·P(r²), P of degree 15 (Chebyshev fit: 4e-19 from the
// exact term), and tan(r + rl) = tan(r) + rl·(1 + tan²(r)); an odd k gives
// -1/tan(r), rounded twice.
template <class T>
[[gnu::always_inline]] inline T tan(const T& x) {
  using namespace detail;
  const T moved = x * INV_PIO2 + SHIFT;
  const T kd = moved - SHIFT;
  // SHIFT's bits are even: the low bit is k's.
  const auto odd = (bits(moved) & 1) != 0;
  // k·PIO2_1 is within a factor 2 of x (or k is 0): exact.
  const T t = x - kd * PIO2_1;
  const T w = kd * PIO2_2;
  // t - w as a rounded r and its exact error (either may be the larger),
  // then the third part.
  const T r = t - w;
  const T back = r - t;
  const T rl = ((t - (r - back)) - (w + back)) - kd * PIO2_3;
  const T z = r * r;
  // P by Estrin's scheme, a chain of 6 dependent steps.
  const T z2 = z * z;
  const T z4 = z2 * z2;
  const T p01 = 0x1.5555555555555p-2 + 0x1.111111111111bp-3 * z;
  const T p23 = 0x1.ba1ba1ba1a515p-5 + 0x1.664f48834f964p-6 * z;
  const T p45 = 0x1.226e353ec9d10p-7 + 0x1.d6d3d9595bd98p-9 * z;
  const T p67 = 0x1.7da2a66ef5c08p-10 + 0x1.35639716825dap-11 * z;
  const T p89 = 0x1.f4827866d91b9p-13 + 0x1.9e442245f7eccp-14 * z;
  const T p1011 = 0x1.1c9dc42563c4dp-15 + 0x1.c6ce88efb7998p-16 * z;
  const T p1213 = -0x1.5629f83918912p-17 + 0x1.47c6450c63687p-16 * z;
  const T p1415 = -0x1.46fee54eb56fdp-17 + 0x1.090d7f0e7cdbap-18 * z;
  const T lo = (p01 + z2 * p23) + z4 * (p45 + z2 * p67);
  const T hi = (p89 + z2 * p1011) + z4 * (p1213 + z2 * p1415);
  const T c = r * (z * (lo + (z4 * z4) * hi));
  const T head = r + c;
  const T y = r + (c + rl * (1.0 + head * head));
  // Below 2^-27, x³/3 is less than half an ulp of x: x itself (-0 kept).
  const T a = of_bits<T>(bits(x) & INT64_MAX);
  return pick(a < 0x1p20, pick(a < 0x1p-27, x, pick(odd, -1.0 / y, y)), T{} + __builtin_nan(""));
}

// The same on the lanes' vector type.
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> exp(const lanes::D<N>& x) {
  return lanes::D<N>(exp(x.v));
}
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> expm1(const lanes::D<N>& x) {
  return lanes::D<N>(expm1(x.v));
}
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> tanh(const lanes::D<N>& x) {
  return lanes::D<N>(tanh(x.v));
}
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> log(const lanes::D<N>& x) {
  return lanes::D<N>(log(x.v));
}
template <std::size_t N>
[[gnu::always_inline]] inline lanes::D<N> tan(const lanes::D<N>& x) {
  return lanes::D<N>(tan(x.v));
}

}  // namespace zl58::elementary

#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
