#include "wrenfold_analysis/fft.h"

#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/cpu.h"
#include "wrenfold_analysis/math.h"


namespace wrenfold_analysis::fft {

namespace {

// The twiddle of stage length L and index k is (cos a, sin a) with
// a = (k x -2 pi) / L, whatever the transform's length; stage L's L/2
// values sit at L/2 - 1 onwards, so a table for n points serves every
// shorter transform too. Each thread keeps the table of its longest
// transform so far (up to 2^22 points); the values are exactly those of
// the expression, computed once rather than for every transform.
struct Twiddles {
  std::vector<double> re, im;
  std::size_t longest = 1;  // the longest stage held
};

// Makes `t` hold every stage up to `n` points.
void extend(Twiddles& t, std::size_t n) {
  for (std::size_t len = 2 * t.longest; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    t.re.resize(len - 1);
    t.im.resize(len - 1);
    for (std::size_t k = 0; k < half; ++k) {
      const double angle = (static_cast<double>(k) * -math::TWO_PI) / static_cast<double>(len);
      t.re[half - 1 + k] = math::cos(angle);
      t.im[half - 1 + k] = math::sin(angle);
    }
    t.longest = len;
  }
}

constexpr std::size_t KEPT = std::size_t{1} << 22;

const Twiddles& twiddles(std::size_t n) {
  thread_local Twiddles kept;
  thread_local Twiddles once;
  if (n <= KEPT) {
    extend(kept, n);
    return kept;
  }
  once = {};
  extend(once, n);
  return once;
}

// The bit-reversed index of every i below n (a power of two, at most
// 2^32), kept by each thread for every length up to KEPT it has
// transformed, made again for every longer one.
const std::vector<std::uint32_t>& reversal(std::size_t n) {
  thread_local std::array<std::vector<std::uint32_t>, 33> kept;
  thread_local std::vector<std::uint32_t> once;
  const auto bits = static_cast<std::size_t>(std::countr_zero(n));
  std::vector<std::uint32_t>& table = n <= KEPT ? kept[bits] : once;
  if (table.size() != n || n > KEPT) {
    table.assign(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
      table[i] = static_cast<std::uint32_t>((table[i >> 1] >> 1) | ((i & 1) << (bits - 1)));
    }
  }
  return table;
}

// One stage's butterflies over every block of `2 half` points, with the
// stage's twiddles `wr`, `wi`. Every form below does the same IEEE
// operations on each point, a vector's lanes side by side, so all give the
// same bits.
using Stage = void (*)(double* re, double* im, std::size_t n, std::size_t half, const double* wr, const double* wi);

inline void butterfly(double* ra, double* ia, double* rb, double* ib, double wr, double wi) {
  const double tr = wr * *rb - wi * *ib;
  const double ti = *ib * wr + *rb * wi;
  *rb = *ra - tr;
  *ib = *ia - ti;
  *ra = *ra + tr;
  *ia = *ia + ti;
}

void stage_1(double* re, double* im, std::size_t n, std::size_t half, const double* wr, const double* wi) {
  for (std::size_t s = 0; s < n; s += 2 * half) {
    for (std::size_t k = 0; k < half; ++k) butterfly(re + s + k, im + s + k, re + s + half + k, im + s + half + k, wr[k], wi[k]);
  }
}

#if defined(__x86_64__)
// Vectors of N doubles at a double's alignment (spelled out per width: g++
// takes no vector size that depends on a template parameter).
template <std::size_t N>
struct Vector;
template <>
struct Vector<2> {
  typedef double D __attribute__((vector_size(16), aligned(8)));
};
template <>
struct Vector<4> {
  typedef double D __attribute__((vector_size(32), aligned(8)));
};
template <>
struct Vector<8> {
  typedef double D __attribute__((vector_size(64), aligned(8)));
};

// The butterflies of N points side by side, inlined into the form built
// for the instruction set of that width.
template <std::size_t N>
[[gnu::always_inline]] inline void stage_lanes(double* re, double* im, std::size_t n, std::size_t half,
                                               const double* wr, const double* wi) {
  using D = typename Vector<N>::D;
  for (std::size_t s = 0; s < n; s += 2 * half) {
    D* ra = reinterpret_cast<D*>(re + s);
    D* ia = reinterpret_cast<D*>(im + s);
    D* rb = reinterpret_cast<D*>(re + s + half);
    D* ib = reinterpret_cast<D*>(im + s + half);
    const D* w_r = reinterpret_cast<const D*>(wr);
    const D* w_i = reinterpret_cast<const D*>(wi);
    for (std::size_t k = 0; k < half / N; ++k) {
      // Everything loaded before anything is stored: the compiler cannot
      // tell that the halves do not overlap.
      const D a_r = ra[k], a_i = ia[k], b_r = rb[k], b_i = ib[k], c = w_r[k], d = w_i[k];
      const D tr = c * b_r - d * b_i;
      const D ti = b_i * c + b_r * d;
      rb[k] = a_r - tr;
      ib[k] = a_i - ti;
      ra[k] = a_r + tr;
      ia[k] = a_i + ti;
    }
  }
}

void stage_2(double* re, double* im, std::size_t n, std::size_t half, const double* wr, const double* wi) {
  stage_lanes<2>(re, im, n, half, wr, wi);
}
[[gnu::target("avx2")]] void stage_4(double* re, double* im, std::size_t n, std::size_t half, const double* wr,
                                     const double* wi) {
  stage_lanes<4>(re, im, n, half, wr, wi);
}
[[gnu::target("avx512f")]] void stage_8(double* re, double* im, std::size_t n, std::size_t half, const double* wr,
                                        const double* wi) {
  stage_lanes<8>(re, im, n, half, wr, wi);
}
#endif

// Read by every thread that transforms, forced by tests.
base::LaneWidth chosen;

// The form for stages of `half` points at `width`: a vector form only
// where a stage's blocks fill whole vectors.
Stage stage_for(std::size_t width, std::size_t half) {
#if defined(__x86_64__)
  if (width >= 8 && half % 8 == 0) return &stage_8;
  if (width >= 4 && half % 4 == 0) return &stage_4;
  if (width >= 2 && half % 2 == 0) return &stage_2;
#endif
  (void)width;
  (void)half;
  return &stage_1;
}

}  // namespace

std::span<const std::size_t> widths() { return base::LaneWidth::widths(); }

bool force_width(std::size_t width) { return chosen.force(width); }

void fft(std::span<double> re, std::span<double> im) {
  const std::size_t n = re.size();
  // Another length is not a transform this computes (nor could the index
  // table below serve it).
  if (n < 2 || im.size() != n || !std::has_single_bit(n) || n > (std::size_t{1} << 32)) return;

  const Twiddles& w = twiddles(n);
  // Bit-reversal permutation of both arrays together, gathered from a copy
  // (swapping in place stalls on its scattered stores), with the first
  // stage's butterflies on each pair as it arrives.
  const std::vector<std::uint32_t>& reversed = reversal(n);
  thread_local std::vector<double> kept_re, kept_im;
  std::vector<double> own_re, own_im;  // for a transform longer than KEPT only
  std::vector<double>& copy_re = n <= KEPT ? kept_re : own_re;
  std::vector<double>& copy_im = n <= KEPT ? kept_im : own_im;
  copy_re.assign(re.begin(), re.end());
  copy_im.assign(im.begin(), im.end());
  const double wr = w.re[0], wi = w.im[0];
  for (std::size_t i = 0; i < n; i += 2) {
    double ra = copy_re[reversed[i]], ia = copy_im[reversed[i]];
    double rb = copy_re[reversed[i + 1]], ib = copy_im[reversed[i + 1]];
    butterfly(&ra, &ia, &rb, &ib, wr, wi);
    re[i] = ra;
    im[i] = ia;
    re[i + 1] = rb;
    im[i + 1] = ib;
  }

  const std::size_t lanes = chosen.get();
  for (std::size_t len = 4; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    stage_for(lanes, half)(re.data(), im.data(), n, half, w.re.data() + (half - 1), w.im.data() + (half - 1));
  }
}

std::vector<double> hann(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = 0.5 - 0.5 * math::cos((math::TWO_PI * static_cast<double>(i)) / static_cast<double>(n));
  }
  return w;
}

std::vector<double> power(std::span<const double> samples, std::span<const double> window) {
  const std::size_t n = samples.size() < window.size() ? samples.size() : window.size();
  std::vector<double> re(n), im(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) re[i] = samples[i] * window[i];
  fft(re, im);
  std::vector<double> p(n / 2 + 1);
  for (std::size_t k = 0; k < p.size() && k < n; ++k) p[k] = re[k] * re[k] + im[k] * im[k];
  return p;
}

}  // namespace wrenfold_analysis::fft
