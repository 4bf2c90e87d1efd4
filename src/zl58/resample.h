// Moving signals between the host rate and the voice's oversampled rate:
// half-band FIR stages that halve or double the rate, a chain of them that
// divides by the oversampling factor, and polyphase interpolators that
// multiply by 4 (fixed kernel) or by 8..64 (one shared kernel table).
//
// Everything works on fixed arrays: the per-sample paths allocate nothing,
// and mirrored rings (each sample written twice, N apart) give contiguous
// windows without modular indexing.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

namespace zl58::resample {

// I0(x), the modified Bessel function of order zero, by its power series.
double bessel_i0(double x);

namespace detail {
// Kaiser parameter of each half-band design.
constexpr double halfband_beta(std::size_t taps) {
  switch (taps) {
    case 11: return 5.0;
    case 27: return 10.5;
    case 39: return 3.5;
    case 83: return 10.5;
  }
  return 0.0;
}
// Designs the half-band low-pass of `taps` taps into `h` (see halfband).
void design_halfband(double* h, std::size_t taps, double beta);
}  // namespace detail

// The N taps of the Kaiser-windowed half-band low-pass for N = 11, 27, 39 or
// 83: the centre tap, the odd distances from it, exact zeros at every other
// even distance, normalised so that the taps sum to 1.
template <std::size_t N>
std::array<double, N> halfband() {
  static_assert(detail::halfband_beta(N) > 0.0, "half-band designs exist for 11, 27, 39 and 83 taps");
  std::array<double, N> h{};
  detail::design_halfband(h.data(), N, detail::halfband_beta(N));
  return h;
}

// Half-band decimation by 2: two input samples for each output sample.
template <std::size_t N>
class Halfband {
 public:
  static constexpr std::size_t M = (N - 1) / 2;  // centre tap
  static_assert(M % 2 == 1, "the non-zero side taps sit at even indices");

  Halfband() : coefficients_(design()) {}

  // Silence, position 0; the next output comes on the second push.
  void reset() {
    ring_.fill(0.0);
    position_ = 0;
    phase_ = false;
  }

  // Takes one sample; gives an output on every second push after a reset.
  std::optional<double> push(double x) {
    ring_[position_] = x;
    ring_[position_ + N] = x;
    position_ = position_ == N - 1 ? 0 : position_ + 1;
    phase_ = !phase_;
    if (phase_) return std::nullopt;
    const double* w = ring_.data() + position_;  // oldest first
    double y = coefficients_[M] * w[M];
#pragma GCC unroll 21
    for (std::size_t k = 0; k < M; k += 2) y += coefficients_[k] * (w[k] + w[N - 1 - k]);
    return y;
  }

  const std::array<double, N>& coefficients() const { return coefficients_; }

  // The window, oldest first, and the phase: all a later push depends on,
  // for a lane form (zl58/light_lanes.h) to carry on from and hand back.
  std::array<double, N> window() const {
    std::array<double, N> w;
    for (std::size_t k = 0; k < N; ++k) w[k] = ring_[position_ + k];
    return w;
  }
  bool phase() const { return phase_; }
  // Continues from `window` (oldest first) and `phase`: the pushes that
  // follow give what they give after the state those were read from.
  void set_window(const std::array<double, N>& window, bool phase) {
    for (std::size_t k = 0; k < N; ++k) ring_[k] = ring_[k + N] = window[k];
    position_ = 0;
    phase_ = phase;
  }

 private:
  static const std::array<double, N>& design() {
    static const std::array<double, N> h = halfband<N>();
    return h;
  }

  std::array<double, 2 * N> ring_{};
  std::array<double, N> coefficients_;
  std::size_t position_ = 0;  // slot of the next sample; after a push, the oldest
  bool phase_ = false;
};

// Half-band interpolation by 2 for N = 11 or 39 taps: two output samples for
// each input sample, the filtered one first, then the input from the middle
// of the window passed through.
template <std::size_t N>
class HalfbandUp {
 public:
  static constexpr std::size_t L = (N + 1) / 2;  // window length
  static_assert(N == 11 || N == 39, "interpolating half-bands exist for 11 and 39 taps");

  HalfbandUp() : coefficients_(design()) {}

  void reset() {
    ring_.fill(0.0);
    position_ = 0;
  }

  std::pair<double, double> push(double x) {
    ring_[position_] = x;
    ring_[position_ + L] = x;
    position_ = position_ == L - 1 ? 0 : position_ + 1;
    const double* w = ring_.data() + position_;  // oldest first
    double y0 = 0.0;
#pragma GCC unroll 10
    for (std::size_t k = 0; k < L / 2; ++k) y0 += coefficients_[k] * (w[k] + w[L - 1 - k]);
    return {y0, w[L / 2]};
  }

  // The polyphase branch's taps, and the window and its continuation as
  // for Halfband.
  const std::array<double, L / 2>& coefficients() const { return coefficients_; }
  std::array<double, L> window() const {
    std::array<double, L> w;
    for (std::size_t k = 0; k < L; ++k) w[k] = ring_[position_ + k];
    return w;
  }
  void set_window(const std::array<double, L>& window) {
    for (std::size_t k = 0; k < L; ++k) ring_[k] = ring_[k + L] = window[k];
    position_ = 0;
  }

 private:
  // Twice the design's taps at even indices: the polyphase branch that
  // makes the new sample between two inputs.
  static const std::array<double, L / 2>& design() {
    static const std::array<double, L / 2> g = [] {
      const std::array<double, N> h = halfband<N>();
      std::array<double, L / 2> even{};
      for (std::size_t k = 0; k < L / 2; ++k) even[k] = 2.0 * h[2 * k];
      return even;
    }();
    return g;
  }

  std::array<double, 2 * L> ring_{};
  std::array<double, L / 2> coefficients_;
  std::size_t position_ = 0;
};

// Divides the rate by the voice's oversampling factor (2, 4, 8, 16, 32 or 64)
// through a chain of half-band stages; any other factor passes samples
// through unchanged.
class Decimator {
 public:
  explicit Decimator(std::size_t factor) : factor_(factor) {}

  // Stores `factor` and clears every stage.
  void set_factor(std::size_t factor);
  void reset();
  std::size_t factor() const { return factor_; }

  // Takes one sample at the high rate; gives one output for every `factor`
  // inputs.
  std::optional<double> push(double x);

  // The chain's delay in host-rate samples: the latency the voice reports.
  double delay() const;
  // Host-rate samples needed to fill every stage's history.
  std::size_t history_samples() const;

  // The stages a push passes through at factor 4 and above (a power of
  // two, 2^k): early stages 0 .. k - 3, then the penultimate and the last;
  // for a lane form to carry on from and hand back (zl58/voice.h Group).
  // 0 stages where the factor is not one of 4, 8 .. 64.
  std::size_t early_stages() const;
  Halfband<27>& early(std::size_t i) { return early_[i]; }
  Halfband<27>& penultimate() { return penultimate_; }
  Halfband<83>& last() { return last_; }

 private:
  std::array<Halfband<27>, 4> early_;  // early_[0] runs at the highest rate
  Halfband<27> penultimate_;
  Halfband<83> last_;
  std::size_t factor_;
};

// Fixed 4-times polyphase interpolator with a 65-tap kernel. Output j of a
// push is the input at 8 + j/4 samples after the oldest sample of its
// 17-sample window, so the outputs run 8 input samples late.
class Interpolator {
 public:
  static constexpr std::size_t TAPS = 17;

  Interpolator();

  std::array<double, 4> push(double x);

 private:
  friend class WideInterpolator;
  friend class InterpolatorLanes;

  std::array<double, 2 * TAPS> ring_{};
  std::array<double, 65> kernel_;
  std::size_t position_ = 0;
  // Consecutive inputs that were exactly zero; 17 or more means the whole
  // window is silent and the outputs are zeros without computing.
  std::size_t zero_run_ = TAPS;
};

// The shared polyphase kernels of the wide interpolators, [row][phase][tap]:
// row r serves factor 4 << r and fills phases 0 .. (4 << r) - 1.
using Kernels = std::array<std::array<std::array<double, Interpolator::TAPS>, 64>, 5>;

// The one KERNELS table of the process, built on first use (thread-safe)
// and read-only afterwards.
const Kernels& kernels();

// The same kernels by tap, [row][tap][phase]: one tap's values for
// consecutive outputs side by side, as the wide interpolators read them.
using KernelColumns = std::array<std::array<std::array<double, 64>, Interpolator::TAPS>, 5>;
const KernelColumns& kernel_columns();

// Polyphase interpolator for the factors 8 to 64 (4 to 127 work) on the
// shared kernel table; factor 0 gives silence.
class WideInterpolator {
 public:
  // Stops the program when `factor` is neither 0 nor in 4..127.
  explicit WideInterpolator(std::size_t factor);

  // Only stores the factor (same check as construction); the history stays.
  void set_factor(std::size_t factor);
  std::size_t factor() const { return factor_; }
  // Silence: ring and position zeroed.
  void reset();
  // Continues from the 4-times interpolator's input history, so a voice that
  // leaves factor 4 goes on without a gap.
  void copy_history(const Interpolator& from);

  // Takes one sample; writes `factor` outputs (in time order) into the first
  // slots of `out` and zeros into the rest. Output j is the input at
  // 8 + j/factor samples after the oldest sample of the window.
  template <std::size_t K>
  void push_into(double x, std::array<double, K>& out);

 private:
  friend class InterpolatorLanes;

  const KernelColumns* columns_;
  std::size_t factor_;
  std::array<double, 2 * Interpolator::TAPS> ring_{};
  std::size_t position_ = 0;
  std::size_t zero_run_ = Interpolator::TAPS;
};

extern template void WideInterpolator::push_into<8>(double, std::array<double, 8>&);
extern template void WideInterpolator::push_into<16>(double, std::array<double, 16>&);
extern template void WideInterpolator::push_into<32>(double, std::array<double, 32>&);
extern template void WideInterpolator::push_into<64>(double, std::array<double, 64>&);

}  // namespace zl58::resample
