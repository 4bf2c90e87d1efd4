#include "wrenfold_stereo/place.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wrenfold_stereo::place {
namespace {

constexpr double GOLDEN = 0.6180339887498948;

std::size_t clamp_n(std::size_t n) { return std::clamp<std::size_t>(n, 2, 10); }

// Constant power, normalised to 1 at the centre.
Gains pan_law(double x) {
  const double angle = x * (std::numbers::pi / 2.0);
  return {static_cast<float>(std::cos(angle) * std::numbers::sqrt2),
          static_cast<float>(std::sin(angle) * std::numbers::sqrt2)};
}

// Golden scatter in -1..1: voice 0 at the centre, then never repeating.
double scatter_at(std::size_t k) {
  const double x = GOLDEN * static_cast<double>(k) + 0.5;
  return (x - std::floor(x)) * 2.0 - 1.0;
}

// The last voice of an odd count, which has no partner.
bool odd_one_out(std::size_t k, std::size_t n) { return n % 2 == 1 && k == n - 1; }

// Even placement: voices 2j and 2j + 1 share a rank; the first pair at the
// edges, the next in the middle, the gaps filled in turn.
std::size_t even_rank(std::size_t k, std::size_t n) {
  if (k < 2) return 0;
  if (k < 4) return n / 4;
  return n / 4 >= k / 2 ? k / 2 - 1 : k / 2;
}

double even_distance(std::size_t rank, std::size_t n) {
  return 1.0 - 2.0 * static_cast<double>(rank) / static_cast<double>(n - 1);
}

// Odd voices go right, even voices left, where nothing else decides.
double parity_side(std::size_t k) { return k % 2 == 1 ? 1.0 : -1.0; }

double side_of(double w, std::size_t k) { return w == 0.0 ? parity_side(k) : std::copysign(1.0, w); }

}  // namespace

Ranked pair(Placement placement, std::size_t k, std::size_t n) {
  n = clamp_n(n);
  k %= n;
  if (placement == Placement::CENTER) return {0, std::abs(scatter_at(k))};
  if (odd_one_out(k, n)) return {n & ~std::size_t{1}, 0.0};
  const std::size_t rank = even_rank(k, n);
  return {rank, std::abs(even_distance(rank, n))};
}

Ranked voice_at(bool scatter, std::size_t k, std::size_t n, double width, double inner) {
  n = clamp_n(n);
  k %= n;
  std::size_t rank = 0;
  double w = 0.0, side = 0.0;
  if (scatter) {
    w = scatter_at(k);
    side = odd_one_out(k, n) ? parity_side(k) : side_of(w, k);
  } else if (odd_one_out(k, n)) {
    rank = n & ~std::size_t{1};
    side = parity_side(k);
  } else {
    rank = even_rank(k, n);
    w = even_distance(rank, n);
    if (k % 2 == 0) w = -w;
    side = side_of(w, k);
  }
  return {rank, ((1.0 - inner) * std::abs(w) + inner) * width * side};
}

Gains voice_gains(bool scatter, std::size_t k, std::size_t n, double width, double inner) {
  if (!(width > 0.0)) return {1.0f, 1.0f};
  const double pan = voice_at(scatter, k, n, width, inner).value;
  return pan_law(std::clamp(pan * 0.5 + 0.5, 0.0, 1.0));
}

std::pair<Gains, Gains> pair_gains(double width, double inner, double position) {
  const double d = ((1.0 - inner) * position + inner) * width * 0.5;
  const auto lane = [](double x) { return pan_law(std::min(std::max(x, 0.0), 1.0)); };
  return {lane(0.5 + d), lane(0.5 - d)};
}

double unison_trim(std::size_t n) { return 1.0 / std::sqrt(static_cast<double>(n)); }

double glide_share(double tau, double sample_rate) { return 1.0 - std::exp(-1.0 / (tau * sample_rate)); }

}  // namespace wrenfold_stereo::place
