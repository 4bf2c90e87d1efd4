#include "zl58_plugin/engine/character.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "zl58/lanes.h"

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

// Character::together's lanes: the generators' states (unsigned, so that
// the shifts are logical) and the doubles of each width.
template <std::size_t W>
struct TogetherLanes;
template <>
struct TogetherLanes<2> {
  typedef std::uint64_t U __attribute__((vector_size(16)));
  typedef double D __attribute__((vector_size(16)));
};
template <>
struct TogetherLanes<4> {
  typedef std::uint64_t U __attribute__((vector_size(32)));
  typedef double D __attribute__((vector_size(32)));
};
template <>
struct TogetherLanes<8> {
  typedef std::uint64_t U __attribute__((vector_size(64)));
  typedef double D __attribute__((vector_size(64)));
};

struct Together {
  // Characters c[0 .. used) (used at most W) in one vector of W lanes,
  // their draws into columns `column` on; idle lanes repeat lane 0's
  // values and are never read or stored.
  template <std::size_t W>
  [[gnu::always_inline]] static inline void run(Character* const* c, std::uint64_t* const* noise, std::size_t used,
                                                double depth, std::size_t count, Drawn& out, std::size_t column) {
    using U = typename TogetherLanes<W>::U;
    using D = typename TogetherLanes<W>::D;
    constexpr std::integral_constant<std::size_t, 2> two{};
    U s{}, ns{};
    D held0{}, held1{}, fixed0{}, fixed1{}, level{}, jitter{}, scale{}, rest{};
    std::array<std::uint32_t, W> countdown{};
    for (std::size_t l = 0; l < W; ++l) {
      const Character& ch = *c[l < used ? l : 0];
      s[l] = ch.state_;
      ns[l] = *noise[l < used ? l : 0];
      held0[l] = ch.jitter_state_[0];
      held1[l] = ch.jitter_state_[1];
      const Offsets f = ch.settled(two, depth);
      fixed0[l] = f.pitch[0];
      fixed1[l] = f.pitch[1];
      level[l] = f.level;
      jitter[l] = ch.jitter_;
      scale[l] = ch.jitter_scale_;
      rest[l] = 1.0 - ch.jitter_;
      countdown[l] = ch.countdown_;
    }
    // (Through a reference: a vector returned by value changes the ABI.)
    const auto uniform = [](U& state, D& u) __attribute__((always_inline)) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      // Below 2^53 in two exact halves (the high one times 2^32): the
      // conversion without AVX-512 DQ went lane by lane through scalars.
      const U x = (state * 0x2545F4914F6CDD1DULL) >> 11;
      const D high = (D)((x >> 32) | 0x4530000000000000ULL) - 0x1.0p84;  // a vector cast keeps the bits
      const D low = (D)((x & 0xFFFFFFFFULL) | 0x4330000000000000ULL) - 0x1.0p52;
      u = (high + low) * 0x1.0p-53;
    };
    const auto put = [&](Drawn::Frames& frames, std::size_t i, const D& d) __attribute__((always_inline)) {
      // Whole vectors: the block's columns lie inside the row (together).
      std::memcpy(&frames[i][column], &d, sizeof d);
    };
    for (std::size_t i = 0; i < count;) {
      // A lane's drift step where its count ran out, as offsets_run takes it.
      std::size_t run = count - i;
      for (std::size_t l = 0; l < used; ++l) {
        if (countdown[l] == 0) {
          Character& ch = *c[l];
          ch.state_ = s[l];
          ch.drift();
          s[l] = ch.state_;
          countdown[l] = ch.countdown_;
          const Offsets f = ch.settled(two, depth);
          fixed0[l] = f.pitch[0];
          fixed1[l] = f.pitch[1];
          level[l] = f.level;
        }
        run = std::min<std::size_t>(run, countdown[l]);
      }
      for (std::size_t l = 0; l < used; ++l) countdown[l] -= static_cast<std::uint32_t>(run);
      for (const std::size_t end = i + run; i < end; ++i) {
        D u;
        uniform(ns, u);
        put(out.noise, i, (u - 0.5) * 16.0);
        uniform(s, u);
        held0 = (u - 0.5) * scale * rest + jitter * held0;
        put(out.pitch0, i, (fixed0 + held0) * depth);
        uniform(s, u);
        held1 = (u - 0.5) * scale * rest + jitter * held1;
        put(out.pitch1, i, (fixed1 + held1) * depth);
        put(out.level, i, level);
      }
    }
    for (std::size_t l = 0; l < used; ++l) {
      Character& ch = *c[l];
      ch.state_ = s[l];
      ch.jitter_state_[0] = held0[l];
      ch.jitter_state_[1] = held1[l];
      ch.countdown_ = countdown[l];
      *noise[l] = ns[l];
    }
  }
};

namespace {

using Block = void (*)(Character* const*, std::uint64_t* const*, std::size_t, double, std::size_t, Drawn&, std::size_t);

ZL58_LANES_TARGET("avx512f")
void together8(Character* const* c, std::uint64_t* const* noise, std::size_t used, double depth, std::size_t count,
               Drawn& out, std::size_t column) {
  Together::run<8>(c, noise, used, depth, count, out, column);
}
ZL58_LANES_TARGET("avx2")
void together4(Character* const* c, std::uint64_t* const* noise, std::size_t used, double depth, std::size_t count,
               Drawn& out, std::size_t column) {
  Together::run<4>(c, noise, used, depth, count, out, column);
}
ZL58_LANES_TARGET("avx2")
void together2_avx2(Character* const* c, std::uint64_t* const* noise, std::size_t used, double depth,
                    std::size_t count, Drawn& out, std::size_t column) {
  Together::run<2>(c, noise, used, depth, count, out, column);
}
void together2(Character* const* c, std::uint64_t* const* noise, std::size_t used, double depth, std::size_t count,
               Drawn& out, std::size_t column) {
  Together::run<2>(c, noise, used, depth, count, out, column);
}
// Two lanes in AVX-512's encoding of the same vectors, where the processor
// runs eight lanes: one multiplication of 64-bit lanes where AVX2 builds it
// of three, and 32 registers where 16 spilled the settings.
ZL58_LANES_TARGET("avx512f,avx512vl,avx512dq")
void together2_avx512(Character* const* c, std::uint64_t* const* noise, std::size_t used, double depth,
                      std::size_t count, Drawn& out, std::size_t column) {
  Together::run<2>(c, noise, used, depth, count, out, column);
}

bool has_avx512vl_dq() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512dq");
  return has;
#else
  return false;
#endif
}

}  // namespace

void Character::together(std::span<Character* const> characters, std::span<std::uint64_t* const> noise, double depth,
                         double rate, std::size_t count, Drawn& out) {
  const std::size_t n = std::min({characters.size(), noise.size(), TOGETHER});
  count = std::min(count, TOGETHER_RUN);
  for (std::size_t k = 0; k < n; ++k) {
    Character& c = *characters[k];
    if (!base::same_bits(rate, c.rate_)) c.set_rate(rate);
  }
  const std::size_t widest = std::max<std::size_t>(zl58::lanes::width(), 2);
  for (std::size_t from = 0; from < n;) {
    // The narrowest vectors that hold the rest: idle lanes cost as busy ones.
    std::size_t w = widest;
    while (w > 2 && w / 2 >= n - from) w /= 2;
    const std::size_t used = std::min(w, n - from);
    const Block block = w == 8                            ? together8
                        : w == 4                          ? together4
                        : widest >= 8 && has_avx512vl_dq() ? together2_avx512
                        : widest >= 4                     ? together2_avx2
                                                          : together2;
    block(characters.data() + from, noise.data() + from, used, depth, count, out, from);
    from += used;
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
