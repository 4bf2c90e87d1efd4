// The spectral primitives of every measurement: a radix-2 FFT over separate
// real and imaginary arrays, the periodic Hann window and the power spectrum
// of one windowed frame.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace wrenfold_analysis::fft {

// Forward transform in place, X_k = sum of x_t e^(-2 pi i kt/n), unscaled.
// `re` and `im` have the same length n, a power of two; n of 0 or 1, or
// any other length, leaves them as they are.
void fft(std::span<double> re, std::span<double> im);

// The vector widths (doubles side by side) the transform runs at on this
// processor, widest first, 1 (the plain form) last. Every width gives the
// same bits; the widest is used.
std::span<const std::size_t> widths();
// Makes every thread's transforms run at `width` (one of widths()), or at
// the processor's own with 0; false, changing nothing, for another width.
// For tests.
bool force_width(std::size_t width);

// The periodic Hann window of n points: w[i] = 0.5 - 0.5 cos(2 pi i / n), so
// w[0] = 0 and the window does not end on 0.
std::vector<double> hann(std::size_t n);

// The n/2 + 1 bin powers re^2 + im^2 of the transform of samples x window
// (both of length n, a power of two), with no scaling of any kind.
std::vector<double> power(std::span<const double> samples, std::span<const double> window);

}  // namespace wrenfold_analysis::fft
