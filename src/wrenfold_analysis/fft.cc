#include "wrenfold_analysis/fft.h"

#include <utility>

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

}  // namespace

void fft(std::span<double> re, std::span<double> im) {
  const std::size_t n = re.size();
  if (n < 2 || im.size() != n) return;

  // Bit-reversal permutation of both arrays together.
  std::size_t j = 0;
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t bit = n >> 1;
    while (j & bit) {
      j &= ~bit;
      bit >>= 1;
    }
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }

  const Twiddles& w = twiddles(n);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const double* wr = w.re.data() + (half - 1);
    const double* wi = w.im.data() + (half - 1);
    for (std::size_t s = 0; s < n; s += len) {
      double* ra = re.data() + s;
      double* ia = im.data() + s;
      double* rb = ra + half;
      double* ib = ia + half;
      for (std::size_t k = 0; k < half; ++k) {
        const double tr = wr[k] * rb[k] - wi[k] * ib[k];
        const double ti = ib[k] * wr[k] + rb[k] * wi[k];
        rb[k] = ra[k] - tr;
        ib[k] = ia[k] - ti;
        ra[k] = ra[k] + tr;
        ia[k] = ia[k] + ti;
      }
    }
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
