// The voice model's own exp, expm1, tanh, log and tan, written once for a
// double and for the compiler's vectors of doubles (a lane width of 1 is the
// double), so that a voice computes the same bits alone and in any lane of a
// group, with no library call in its loops.
//
// The same IEEE operations run in every lane and in the scalar form, in the
// same order, never fused (the voice model builds with -ffp-contract=off);
// special arguments take no branch of their own but a lane-wise pick. Each
// result of exp and expm1 is within about 0.75 ulp of the exact value, and
// tanh is formed from expm1 as the usual tanh(x) = t / (t + 2) with
// t = expm1(2x), so it rounds as the C library's does.
//
// expm1's range reduction (tanh's too): x = k·ln 2 + r with |r| ≤ ln 2 / 2,
// ln 2 split in a high part (42 bits, so that k·LN2_HI is exact) and a low
// part; e^r - 1 is kept as a sum s + c of a rounded head and a small tail:
//   e^r - 1 = r + r²/2 + r³·Q(r),
// Q a polynomial of degree 9 (Chebyshev fit on |r| ≤ 0.35: 7e-19 from the
// exact term, a hundredth of an ulp of the result). exp reduces further,
// by a table of 2^(j/128).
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
  const T c = e + ((lo + hi * lo) + (r2 * r) * q);
  return {k, kd, s, c};
}

// 2^(j/128) for j = 0 .. 127 as a rounded head and the rest.
alignas(64) inline constexpr double EXP2_HEAD[128] = {
    0x1.0000000000000p+0, 0x1.0163da9fb3335p+0, 0x1.02c9a3e778061p+0, 0x1.04315e86e7f85p+0,
    0x1.059b0d3158574p+0, 0x1.0706b29ddf6dep+0, 0x1.0874518759bc8p+0, 0x1.09e3ecac6f383p+0,
    0x1.0b5586cf9890fp+0, 0x1.0cc922b7247f7p+0, 0x1.0e3ec32d3d1a2p+0, 0x1.0fb66affed31bp+0,
    0x1.11301d0125b51p+0, 0x1.12abdc06c31ccp+0, 0x1.1429aaea92de0p+0, 0x1.15a98c8a58e51p+0,
    0x1.172b83c7d517bp+0, 0x1.18af9388c8deap+0, 0x1.1a35beb6fcb75p+0, 0x1.1bbe084045cd4p+0,
    0x1.1d4873168b9aap+0, 0x1.1ed5022fcd91dp+0, 0x1.2063b88628cd6p+0, 0x1.21f49917ddc96p+0,
    0x1.2387a6e756238p+0, 0x1.251ce4fb2a63fp+0, 0x1.26b4565e27cddp+0, 0x1.284dfe1f56381p+0,
    0x1.29e9df51fdee1p+0, 0x1.2b87fd0dad990p+0, 0x1.2d285a6e4030bp+0, 0x1.2ecafa93e2f56p+0,
    0x1.306fe0a31b715p+0, 0x1.32170fc4cd831p+0, 0x1.33c08b26416ffp+0, 0x1.356c55f929ff1p+0,
    0x1.371a7373aa9cbp+0, 0x1.38cae6d05d866p+0, 0x1.3a7db34e59ff7p+0, 0x1.3c32dc313a8e5p+0,
    0x1.3dea64c123422p+0, 0x1.3fa4504ac801cp+0, 0x1.4160a21f72e2ap+0, 0x1.431f5d950a897p+0,
    0x1.44e086061892dp+0, 0x1.46a41ed1d0057p+0, 0x1.486a2b5c13cd0p+0, 0x1.4a32af0d7d3dep+0,
    0x1.4bfdad5362a27p+0, 0x1.4dcb299fddd0dp+0, 0x1.4f9b2769d2ca7p+0, 0x1.516daa2cf6642p+0,
    0x1.5342b569d4f82p+0, 0x1.551a4ca5d920fp+0, 0x1.56f4736b527dap+0, 0x1.58d12d497c7fdp+0,
    0x1.5ab07dd485429p+0, 0x1.5c9268a5946b7p+0, 0x1.5e76f15ad2148p+0, 0x1.605e1b976dc09p+0,
    0x1.6247eb03a5585p+0, 0x1.6434634ccc320p+0, 0x1.6623882552225p+0, 0x1.68155d44ca973p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6c012750bdabfp+0, 0x1.6dfb23c651a2fp+0, 0x1.6ff7df9519484p+0,
    0x1.71f75e8ec5f74p+0, 0x1.73f9a48a58174p+0, 0x1.75feb564267c9p+0, 0x1.780694fde5d3fp+0,
    0x1.7a11473eb0187p+0, 0x1.7c1ed0130c132p+0, 0x1.7e2f336cf4e62p+0, 0x1.80427543e1a12p+0,
    0x1.82589994cce13p+0, 0x1.8471a4623c7adp+0, 0x1.868d99b4492edp+0, 0x1.88ac7d98a6699p+0,
    0x1.8ace5422aa0dbp+0, 0x1.8cf3216b5448cp+0, 0x1.8f1ae99157736p+0, 0x1.9145b0b91ffc6p+0,
    0x1.93737b0cdc5e5p+0, 0x1.95a44cbc8520fp+0, 0x1.97d829fde4e50p+0, 0x1.9a0f170ca07bap+0,
    0x1.9c49182a3f090p+0, 0x1.9e86319e32323p+0, 0x1.a0c667b5de565p+0, 0x1.a309bec4a2d33p+0,
    0x1.a5503b23e255dp+0, 0x1.a799e1330b358p+0, 0x1.a9e6b5579fdbfp+0, 0x1.ac36bbfd3f37ap+0,
    0x1.ae89f995ad3adp+0, 0x1.b0e07298db666p+0, 0x1.b33a2b84f15fbp+0, 0x1.b59728de5593ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.ba5b030a1064ap+0, 0x1.bcc1e904bc1d2p+0, 0x1.bf2c25bd71e09p+0,
    0x1.c199bdd85529cp+0, 0x1.c40ab5fffd07ap+0, 0x1.c67f12e57d14bp+0, 0x1.c8f6d9406e7b5p+0,
    0x1.cb720dcef9069p+0, 0x1.cdf0b555dc3fap+0, 0x1.d072d4a07897cp+0, 0x1.d2f87080d89f2p+0,
    0x1.d5818dcfba487p+0, 0x1.d80e316c98398p+0, 0x1.da9e603db3285p+0, 0x1.dd321f301b460p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e264614f5a129p+0, 0x1.e502ee78b3ff6p+0, 0x1.e7a51fbc74c83p+0,
    0x1.ea4afa2a490dap+0, 0x1.ecf482d8e67f1p+0, 0x1.efa1bee615a27p+0, 0x1.f252b376bba97p+0,
    0x1.f50765b6e4540p+0, 0x1.f7bfdad9cbe14p+0, 0x1.fa7c1819e90d8p+0, 0x1.fd3c22b8f71f1p+0,
};
alignas(64) inline constexpr double EXP2_TAIL[128] = {
    0x0.0p+0, 0x1.b61299ab8cdb7p-54, -0x1.19083535b085dp-56, -0x1.0a31c1977c96ep-54,
    0x1.d73e2a475b465p-55, -0x1.c91dfe2b13c27p-55, 0x1.186be4bb284ffp-57, 0x1.1487818316136p-54,
    0x1.8a62e4adc610bp-54, 0x1.01edc16e24f71p-54, 0x1.03a1727c57b53p-59, -0x1.b9bedc44ebd7bp-57,
    -0x1.6c51039449b3ap-54, -0x1.1b514b36ca5c7p-58, -0x1.32fbf9af1369ep-54, 0x1.2406ab9eeab0ap-55,
    -0x1.19041b9d78a76p-55, -0x1.11023d1970f6cp-54, 0x1.e5b4c7b4968e4p-55, -0x1.95386352ef607p-54,
    0x1.e016e00a2643cp-54, -0x1.1df98027bb78cp-54, 0x1.dc775814a8495p-55, 0x1.2a97e9494a5eep-55,
    0x1.9b07eb6c70573p-54, 0x1.ac155bef4f4a4p-55, 0x1.2bd339940e9d9p-55, -0x1.a4c3a8c3f0d7ep-54,
    0x1.612e8afad1255p-55, -0x1.10adcd6381aa4p-59, 0x1.0024754db41d5p-54, 0x1.1ca0f45d52383p-56,
    0x1.6f46ad23182e4p-55, 0x1.a9ce78e18047cp-55, 0x1.32721843659a6p-54, -0x1.b5cee5c4e4628p-55,
    -0x1.63aeabf42eae2p-54, -0x1.e958d3c9904bdp-54, -0x1.5e436d661f5e3p-56, -0x1.efff8375d29c3p-54,
    0x1.ada0911f09ebcp-55, -0x1.7d023f956f9f3p-54, -0x1.ef3691c309278p-58, -0x1.1c7dde35f7999p-55,
    0x1.89b7a04ef80d0p-59, 0x1.c944bd1648a76p-54, 0x1.3c1a3b69062f0p-56, 0x1.9cb62f3d1be56p-54,
    0x1.d4397afec42e2p-56, 0x1.8ecdbbc6a7833p-54, -0x1.4b309d25957e3p-54, -0x1.f768569bd93efp-55,
    -0x1.07abe1db13cadp-55, -0x1.d689cefede59bp-55, 0x1.9bb2c011d93adp-54, 0x1.295e15b9a1de8p-55,
    0x1.6324c054647adp-54, 0x1.c4b1b816986a2p-60, 0x1.ba6f93080e65ep-54, -0x1.3e2429b56de47p-54,
    -0x1.383c17e40b497p-54, -0x1.c483c759d8933p-55, -0x1.bb60987591c34p-54, 0x1.038ae44f73e65p-57,
    -0x1.bdd3413b26456p-54, -0x1.2895667ff0b0dp-56, -0x1.bbe3a683c88abp-57, -0x1.83c0f25860ef6p-55,
    -0x1.16e4786887a99p-55, -0x1.0a8d96c65d53cp-54, -0x1.0245957316dd3p-54, 0x1.866b80a02162dp-54,
    -0x1.41577ee04992fp-55, 0x1.f124cd1164dd6p-54, 0x1.05d02ba15797ep-56, -0x1.27c86626d972bp-54,
    -0x1.d4c1dd41532d8p-54, -0x1.8d684a341cdfbp-55, -0x1.fc6f89bd4f6bap-54, 0x1.994c2f37cb53ap-54,
    0x1.6e9f156864b27p-54, -0x1.0d55e32e9e3aap-56, 0x1.5cc13a2e3976cp-55, -0x1.dd6792e582524p-54,
    -0x1.75fc781b57ebcp-57, -0x1.64b7c96a5f039p-56, -0x1.d185b7c1b85d1p-54, -0x1.173bd91cee632p-54,
    0x1.c7c46b071f2bep-56, 0x1.824ca78e64c6ep-56, -0x1.359495d1cd533p-54, 0x1.6305c7ddc36abp-54,
    -0x1.d2f6edb8d41e1p-54, 0x1.bcb7ecac563c7p-54, 0x1.0fac90ef7fd31p-54, -0x1.f9234cae76cd0p-55,
    0x1.7a1cd345dcc81p-54, -0x1.bdef54c80e425p-54, -0x1.2805e3084d708p-57, -0x1.c71dfbbba6de3p-54,
    -0x1.5584f7e54ac3bp-56, -0x1.efcd30e54292ep-54, 0x1.23dd07a2d9e84p-55, -0x1.efdca3f6b9c73p-54,
    0x1.11065895048ddp-55, 0x1.b4537e083c60ap-54, 0x1.2884dff483cadp-54, 0x1.1acbc48805c44p-56,
    0x1.503cbd1e949dbp-56, -0x1.dd83b53829d72p-55, -0x1.cbc3743797a9cp-54, -0x1.d487b719d8578p-54,
    0x1.2ed02d75b3707p-55, -0x1.11ec18beddfe8p-54, 0x1.c2300696db532p-54, 0x1.2da5778f018c3p-54,
    -0x1.1a5cd4f184b5cp-54, -0x1.7b627817a1496p-54, 0x1.39e8980a9cc8fp-55, 0x1.2d522ca0c8de2p-54,
    -0x1.e9c23179c2893p-54, -0x1.c93f3b411ad8cp-54, 0x1.dc7f486a4b6b0p-54, 0x1.3a1a5bf0d8e43p-54,
    0x1.9d3e12dd8a18bp-54, -0x1.dbb12d006350ap-54, 0x1.74853f3a5931ep-55, 0x1.2eb74966579e7p-57,
};
inline constexpr double INV_LN2_128 = 0x1.71547652b82fep+7;
// ln 2 / 128 in a high part of 35 bits (k·LN2_128_HI exact for |k| < 2^18)
// and a low part.
inline constexpr double LN2_128_HI = 0x1.62e42fef80000p-8;
inline constexpr double LN2_128_LO = 0x1.1cf79abc9e3b4p-43;

// table[j] in every lane (j within 0 .. 127).
template <class T>
[[gnu::always_inline]] inline T at_index(const double* table, const BitsOf<T>& j) {
  if constexpr (std::is_same_v<T, double>) {
    return table[j];
  } else {
    T v{};  // every lane is set below; the braces keep -O0 builds quiet
    for (std::size_t n = 0; n < sizeof(T) / sizeof(double); ++n) v[n] = table[j[n]];
    return v;
  }
}

}  // namespace detail

// e^x: 0 below about -745.13, +inf above about 709.78, NaN for NaN.
//
// x = (128·k + j)·ln 2/128 + r with |r| ≤ ln 2/256: e^x = 2^k·2^(j/128)·e^r,
// e^r - 1 by its Taylor series to r^5 (the rest below 6e-19), and
// 2^(j/128) from a table as head + tail, so that the one rounding of the
// head's sum carries the result (within about 0.51 ulp): a short chain of
// dependent operations, as the oscillators' Runge-Kutta stages need.
template <class T>
[[gnu::always_inline]] inline T exp(const T& x) {
  using namespace detail;
  // Beyond these every result is 0 or +inf; NaN stays NaN.
  const T clamped = pick(x < -746.0, T{} - 746.0, pick(x > 710.0, T{} + 710.0, x));
  const T moved = clamped * INV_LN2_128 + SHIFT;
  const T kd = moved - SHIFT;
  // 128·k + j, whatever a NaN left in it: j is masked into the table.
  const BitsOf<T> kj = shifted<0>(bits(moved), -static_cast<std::uint64_t>(SHIFT_BITS));
  const BitsOf<T> j = kj & 127;
  // floor(kj/128) by a logical shift of kj + 2^62.
  const BitsOf<T> k = shifted<7>(kj, std::uint64_t{1} << 62) - (std::int64_t{1} << 55);
  // x and kd·LN2_128_HI lie within a factor two of each other (or kd is
  // 0): the difference is exact.
  const T r = (clamped - kd * LN2_128_HI) - kd * LN2_128_LO;
  const T r2 = r * r;
  const T q = r2 * (0.5 + r * 0x1.5555555555555p-3) + (r2 * r2) * (0x1.5555555555555p-5 + r * 0x1.1111111111111p-7);
  // 2^k as the two factors of `scaled`, the first taken into the table's
  // values at once (exact: they stay within the normals), so that only the
  // second, where the result leaves the normals, follows the sum.
  const T first = power2<T>(shifted<1>(k, 2048) - 1024);
  const T head = at_index<T>(EXP2_HEAD, j) * first;
  const T tail = at_index<T>(EXP2_TAIL, j) * first;
  // head·(r + q) as head·r + head·q: r's product waits for no polynomial.
  const T v = head + ((tail + head * r) + head * q);
  return v * power2<T>(shifted<1>(k, 2049) - 1024);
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
