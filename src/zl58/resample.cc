#include "zl58/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/check.h"
#include "zl58/lanes.h"

namespace zl58::resample {
namespace {

constexpr char BAD_FACTOR[] = "assertion failed: WideInterpolator factor is 0 or in 4..127";

// Kaiser-windowed sinc of the interpolators for factor `f` at distance `x`
// input samples: zero beyond 8 samples; the window's half-width, 8 + 1/f,
// reaches slightly beyond the kernel. Not normalised.
double kernel_at(double f, double x) {
  if (std::abs(x) > 8.0) return 0.0;
  const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  const double r = x / (8.0 + 1.0 / f);
  return sinc * bessel_i0(8.0 * std::sqrt(std::max(1.0 - r * r, 0.0))) / bessel_i0(8.0);
}

const std::array<double, 65>& four_times_kernel() {
  static const std::array<double, 65> kernel = [] {
    std::array<double, 65> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = kernel_at(4.0, (static_cast<double>(i) - 32.0) / 4.0);
    return k;
  }();
  return kernel;
}

// Counts exact zeros (either sign; NaN is not zero) up to the type's limit.
std::size_t next_zero_run(std::size_t run, double x) {
  if (x != 0.0) return 0;
  return run == std::numeric_limits<std::size_t>::max() ? run : run + 1;
}

bool usable_factor(std::size_t factor) { return factor == 0 || (factor >= 4 && factor <= 127); }

// Table of KERNELS, filled in place in static storage on first use, by
// phase and by tap.
struct KernelTable {
  Kernels rows{};
  KernelColumns columns{};
  KernelTable() {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t factor = std::size_t{4} << r;
      const double f = static_cast<double>(factor);
      for (std::size_t p = 0; p < factor; ++p) {
        for (std::size_t t = 0; t < Interpolator::TAPS; ++t) {
          rows[r][p][t] = kernel_at(f, 8.0 - static_cast<double>(t) + static_cast<double>(p) / f);
          columns[r][t][p] = rows[r][p][t];
        }
      }
    }
  }

  static const KernelTable& the() {
    static const KernelTable table;
    return table;
  }
};

// The four outputs of the 4x interpolator from its window `w` (oldest
// first) and kernel `k`. Output j takes the kernel at 64 + j - 4m for window
// sample m (output 0 from m = 0, the others from m = 1), so the four kernel
// values of one m lie side by side: the outputs are summed in the lanes of
// vectors, each in the same order as alone, two lanes a vector here ...
std::array<double, 4> convolve(const double* w, const double* k) {
  using Lanes = double __attribute__((vector_size(16)));
  Lanes low = {0.0 + w[0] * k[64], 0.0};
  Lanes high = {0.0, 0.0};
  for (std::size_t m = 1; m < Interpolator::TAPS; ++m) {
    Lanes k01;
    Lanes k23;
    std::memcpy(&k01, k + 64 - 4 * m, sizeof k01);
    std::memcpy(&k23, k + 66 - 4 * m, sizeof k23);
    low += w[m] * k01;
    high += w[m] * k23;
  }
  return {low[0], low[1], high[0], high[1]};
}

// ... and all four in one where the processor has AVX2: the same bits.
ZL58_LANES_TARGET("avx2") std::array<double, 4> convolve_four(const double* w, const double* k) {
  using Lanes = double __attribute__((vector_size(32)));
  Lanes sum = {0.0 + w[0] * k[64], 0.0, 0.0, 0.0};
  for (std::size_t m = 1; m < Interpolator::TAPS; ++m) {
    Lanes kernel;
    std::memcpy(&kernel, k + 64 - 4 * m, sizeof kernel);
    sum += w[m] * kernel;
  }
  return {sum[0], sum[1], sum[2], sum[3]};
}

}  // namespace

double bessel_i0(double x) {
  const double q = x * x / 4.0;
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 59; ++k) {
    term = term * q / static_cast<double>(k * k);
    sum = sum + term;
    if (sum * 1e-18 > term) break;
  }
  return sum;
}

namespace detail {

void design_halfband(double* h, std::size_t taps, double beta) {
  const long m = static_cast<long>(taps - 1) / 2;
  const double window_scale = bessel_i0(beta);
  for (std::size_t j = 0; j < taps; ++j) {
    const long n = static_cast<long>(j) - m;
    if (n != 0 && n % 2 == 0) {
      h[j] = 0.0;
      continue;
    }
    const double nd = static_cast<double>(n);
    const double ideal = n == 0 ? 0.5 : std::sin(nd * std::numbers::pi / 2.0) / (nd * std::numbers::pi);
    const double r = nd / static_cast<double>(m);
    h[j] = ideal * (bessel_i0(beta * std::sqrt(std::max(1.0 - r * r, 0.0))) / window_scale);
  }
  // Normalise by the compensated (Neumaier) sum: it is the correctly rounded
  // sum here, and with it the stages pass a constant input exactly.
  double sum = 0.0;
  double carry = 0.0;
  for (std::size_t j = 0; j < taps; ++j) {
    const double t = sum + h[j];
    carry += std::abs(sum) >= std::abs(h[j]) ? (sum - t) + h[j] : (h[j] - t) + sum;
    sum = t;
  }
  sum += carry;
  for (std::size_t j = 0; j < taps; ++j) h[j] /= sum;
}

}  // namespace detail

// --- Decimator ---

namespace {
// A power of two by its lowest bit (std::has_single_bit may call a library
// popcount on the baseline instruction set).
bool chain_factor(std::size_t factor) { return factor >= 2 && factor <= 64 && (factor & (factor - 1)) == 0; }
}  // namespace

void Decimator::set_factor(std::size_t factor) {
  factor_ = factor;
  reset();
}

void Decimator::reset() {
  for (auto& stage : early_) stage.reset();
  penultimate_.reset();
  last_.reset();
}

std::optional<double> Decimator::push(double x) {
  if (!chain_factor(factor_)) return x;
  if (factor_ == 2) return last_.push(x);
  // 2^k uses the first k - 2 early stages, then the last two.
  const int early = std::countr_zero(factor_) - 2;
  std::optional<double> y = x;
  for (int i = 0; i < early; ++i) {
    y = early_[static_cast<std::size_t>(i)].push(*y);
    if (!y) return std::nullopt;
  }
  y = penultimate_.push(*y);
  if (!y) return std::nullopt;
  return last_.push(*y);
}

std::size_t Decimator::early_stages() const {
  if (!chain_factor(factor_) || factor_ < 4) return 0;
  return static_cast<std::size_t>(std::countr_zero(factor_) - 2);
}

double Decimator::delay() const {
  if (!chain_factor(factor_)) return 0.0;
  if (factor_ == 2) return 20.0;
  // The 83-tap stage and the penultimate stage give 23 host samples; every
  // earlier 27-tap stage at m times the host rate adds 12/m.
  double d = 23.0;
  for (std::size_t m = 8; m <= factor_; m *= 2) d += 12.0 / static_cast<double>(m);
  return d;
}

std::size_t Decimator::history_samples() const {
  if (factor_ < 4) return 41;
  // The 83-tap stage holds 41 host samples, each 27-tap stage fed at m times
  // the host rate 26/m.
  double samples = 41.0;
  for (std::size_t m = 4; m <= factor_ && m != 0; m *= 2) samples += 26.0 / static_cast<double>(m);
  return static_cast<std::size_t>(std::ceil(samples));
}

// --- Interpolator ---

Interpolator::Interpolator() : kernel_(four_times_kernel()) {}

std::array<double, 4> Interpolator::push(double x) {
  ring_[position_] = x;
  ring_[position_ + TAPS] = x;
  position_ = position_ == TAPS - 1 ? 0 : position_ + 1;
  zero_run_ = next_zero_run(zero_run_, x);
  std::array<double, 4> out{};
  if (zero_run_ >= TAPS) return out;
  const double* w = ring_.data() + position_;  // oldest first
  static const bool wide = lanes::widths()[0] >= 4;
  return wide ? convolve_four(w, kernel_.data()) : convolve(w, kernel_.data());
}

// --- WideInterpolator ---

const Kernels& kernels() { return KernelTable::the().rows; }

const KernelColumns& kernel_columns() { return KernelTable::the().columns; }

WideInterpolator::WideInterpolator(std::size_t factor) : columns_(&kernel_columns()), factor_(factor) {
  BASE_CHECK(usable_factor(factor), BAD_FACTOR);
}

void WideInterpolator::set_factor(std::size_t factor) {
  BASE_CHECK(usable_factor(factor), BAD_FACTOR);
  factor_ = factor;
}

void WideInterpolator::reset() {
  ring_.fill(0.0);
  position_ = 0;
  zero_run_ = Interpolator::TAPS;
}

void WideInterpolator::copy_history(const Interpolator& from) {
  ring_ = from.ring_;
  position_ = from.position_;
  zero_run_ = from.zero_run_;
}

template <std::size_t K>
void WideInterpolator::push_into(double x, std::array<double, K>& out) {
  static_assert(K == 8 || K == 16 || K == 32 || K == 64, "the voice's factors are 8, 16, 32 and 64");
  constexpr std::size_t TAPS = Interpolator::TAPS;
  ring_[position_] = x;
  ring_[position_ + TAPS] = x;
  position_ = position_ == TAPS - 1 ? 0 : position_ + 1;
  zero_run_ = next_zero_run(zero_run_, x);
  out.fill(0.0);
  if (zero_run_ >= TAPS || factor_ == 0) return;
  // The factor was checked when it was set: 4..127 gives rows 0..4.
  const auto& columns = (*columns_)[static_cast<std::size_t>(std::bit_width(factor_)) - 3];
  const double* w = ring_.data() + position_;  // oldest first
  const std::size_t count = std::min(factor_, K);
  // Output j sums its phase's taps times the window in tap order; two
  // outputs at a time in the lanes of a vector, each summed as alone.
  using Pair = double __attribute__((vector_size(16)));
  std::size_t j = 0;
  for (; j + 2 <= count; j += 2) {
    Pair y = {0.0, 0.0};
    for (std::size_t t = 0; t < TAPS; ++t) {
      Pair k;
      std::memcpy(&k, columns[t].data() + j, sizeof k);
      y += k * w[t];
    }
    out[j] = y[0];
    out[j + 1] = y[1];
  }
  for (; j < count; ++j) {
    double y = 0.0;
    for (std::size_t t = 0; t < TAPS; ++t) y += columns[t][j] * w[t];
    out[j] = y;
  }
}

template void WideInterpolator::push_into<8>(double, std::array<double, 8>&);
template void WideInterpolator::push_into<16>(double, std::array<double, 16>&);
template void WideInterpolator::push_into<32>(double, std::array<double, 32>&);
template void WideInterpolator::push_into<64>(double, std::array<double, 64>&);

}  // namespace zl58::resample
