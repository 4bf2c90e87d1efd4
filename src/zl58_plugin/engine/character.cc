#include "zl58_plugin/engine/character.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace zl58_plugin::engine::character {
namespace {

constexpr std::uint64_t SEED_MIX = 0x5EED0FA1A1060001;
constexpr double DRIFT_SECONDS = 4.0;
constexpr double JITTER_POLE = 188.49555921538757;  // 2 pi 30 Hz

}  // namespace

Character::Character(std::uint64_t seed, std::uint64_t voice, std::size_t oscillators, std::size_t knobs)
    : oscillator_count_(std::min(oscillators, MAX_OSCILLATORS)),
      knob_count_(std::min(knobs, MAX_KNOBS)),
      // The mix has its lowest bit set, so the state is never 0.
      state_((seed & ~std::uint64_t{1}) ^ SEED_MIX),
      voice_(voice),
      rate_(std::numeric_limits<double>::quiet_NaN()) {
  for (std::size_t k = 0; k < oscillator_count_; ++k) tolerance_[k] = normal();
  level_tolerance_ = normal();
  for (std::size_t k = 0; k < knob_count_; ++k) knobs_[k] = normal();
  for (std::size_t k = 0; k <= oscillator_count_; ++k) slow_[k] = normal();
}

double Character::normal() {
  const double u1 = uniform();
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(std::max(u1, 1e-300))) * std::cos(2.0 * std::numbers::pi * u2);
}

void Character::set_rate(double rate) {
  drift_ = std::exp(-static_cast<double>(SLOW_EVERY) / (DRIFT_SECONDS * rate));
  drift_rest_ = std::sqrt(1.0 - drift_ * drift_);
  jitter_ = std::exp(-JITTER_POLE / rate);
  jitter_scale_ = 0.4 * std::sqrt(12.0 * (1.0 + jitter_) / (1.0 - jitter_));
  rate_ = rate;
}

void Character::drift() {
  countdown_ = SLOW_EVERY;
  for (std::size_t k = 0; k <= oscillator_count_; ++k) {
    double z = 0.0;
    for (int i = 0; i < 4; ++i) z += uniform() - 0.5;
    slow_[k] = drift_ * slow_[k] + drift_rest_ * (z * std::numbers::sqrt3);  // z has variance 1
  }
}

double Character::knob(std::size_t k) const {
  if (knob_count_ == 0) return 0.0;
  return knobs_[std::min<std::size_t>(k, knob_count_ - 1)];
}

wrenfold_stereo::place::Ranked Character::pair(wrenfold_stereo::place::Placement placement, std::size_t n) const {
  return wrenfold_stereo::place::pair(placement, static_cast<std::size_t>(voice_), n);
}

wrenfold_stereo::place::Gains Character::gains(bool scatter, std::size_t n, double width, double inner) const {
  return wrenfold_stereo::place::voice_gains(scatter, static_cast<std::size_t>(voice_), n, width, inner);
}

}  // namespace zl58_plugin::engine::character
