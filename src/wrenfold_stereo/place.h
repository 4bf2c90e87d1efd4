// Where each of up to ten voices sits in the stereo field, and the gains that
// put it there. Pure functions, no allocation.
//
// Pans run from -1 (full left) to +1 (full right); a pair position runs 0..1
// (how far the two lanes of a doubled voice sit from the centre); gains
// follow the constant-power law, 1 at the centre.
#pragma once

#include <cstddef>
#include <utility>

namespace wrenfold_stereo::place {

// EVEN: mirrored pairs at even spacing, the first pair at the edges.
// CENTER: a golden-ratio scatter that starts at the centre.
enum class Placement { EVEN, CENTER };

struct Gains {
  float left = 1.0f;
  float right = 1.0f;

  bool operator==(const Gains&) const = default;
};

struct Ranked {
  std::size_t rank = 0;
  double value = 0.0;  // a pair's position or a voice's pan
};

// In pair, voice_at and voice_gains, `n` is first clamped to 2..10 and `k`
// taken modulo n.

// The position 0..1 of voice k of n whose two lanes form a pair.
Ranked pair(Placement placement, std::size_t k, std::size_t n);

// The pan of a single voice, -width..+width; INNER (`inner`, 0..1) keeps
// every voice at least inner x width from the centre.
Ranked voice_at(bool scatter, std::size_t k, std::size_t n, double width, double inner);

// A single voice's gains: (1, 1) when width is not above 0.
Gains voice_gains(bool scatter, std::size_t k, std::size_t n, double width, double inner);

// The gains of a pair's first lane (right of centre) and second lane (left).
std::pair<Gains, Gains> pair_gains(double width, double inner, double position);

// The level trim of n voices in unison: 1 / sqrt(n).
double unison_trim(std::size_t n);

// The per-sample share by which gains glide toward their targets with time
// constant `tau` seconds: 1 - exp(-1 / (tau x sample_rate)).
double glide_share(double tau, double sample_rate);

}  // namespace wrenfold_stereo::place
