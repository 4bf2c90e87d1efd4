#include "wrenfold_analysis/fft.h"

#include <utility>

#include "wrenfold_analysis/math.h"

namespace wrenfold_analysis::fft {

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

  // Each stage's twiddles are computed afresh from their angle, once per
  // stage and k; the butterflies then run block by block, which touches
  // memory in order. Every butterfly of a stage works on its own pair, so
  // the order gives the same bits as running k in the outer loop.
  std::vector<double> wr(n / 2), wi(n / 2);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    for (std::size_t k = 0; k < half; ++k) {
      const double angle = (static_cast<double>(k) * -math::TWO_PI) / static_cast<double>(len);
      wr[k] = math::cos(angle);
      wi[k] = math::sin(angle);
    }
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
