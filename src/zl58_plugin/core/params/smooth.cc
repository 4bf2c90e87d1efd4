/*
 * Turns changes of parameter values into linear ramps on the audio thread, and lets a preset load
 * skip them. A loader takes a generation from Lands::begin and marks the values it is about to
 * set. Once a block Smooth::follow compares the parameters with their glides' targets and either
 * consumes a matching mark and jumps, or starts a glide. advance then moves the sample clock, from
 * which follow works out the pace of changes. prepare comes first, since it binds the parameters
 * and marks that follow reads.
 */
#include "zl58_plugin/core/params/smooth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zl58_plugin::params::smooth {
namespace {

// A duration in samples: rounded, at least 1, at most the largest u32.
std::uint32_t samples(double x) {
  // Written as a negation so that NaN gives 1 as well; the next bound keeps the rounded result
  // within 32 bits.
  if (!(x >= 1.0)) return 1;
  if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::llround(x));
}

// Generation 1 with 0.5f packs to 0x000000013F000000. Values compare by their bits, so 0.0f and
// -0.0f are different marks.
std::uint64_t word(std::uint32_t generation, float value) {
  return static_cast<std::uint64_t>(generation) << 32 | std::bit_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::size_t> index_of(std::string_view id) {
  const auto found = std::find(IDS.begin(), IDS.end(), id);
  if (found == IDS.end()) return std::nullopt;
  return static_cast<std::size_t>(found - IDS.begin());
}

base::expected<Params, std::string> params_of(std::span<const plugin_framework::ParamEntry> map) {
  Params params{};
  for (std::size_t i = 0; i < COUNT; ++i) {
    const auto found =
        std::find_if(map.begin(), map.end(), [&](const plugin_framework::ParamEntry& entry) { return entry.id == IDS[i]; });
    if (found == map.end() || found->param == nullptr) {
      return tl::unexpected(fmt::format("The smoothed parameter \"{}\" is missing.", IDS[i]));
    }
    if (found->param->kind() != plugin_framework::ParamKind::Float) {
      return tl::unexpected(fmt::format("The smoothed parameter \"{}\" is not a float parameter.", IDS[i]));
    }
    params[i] = static_cast<const plugin_framework::FloatParam*>(found->param);
  }
  return params;
}

// --- Lands ------------------------------------------------------------------

std::uint32_t Lands::begin() {
  for (;;) {
    const std::uint32_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // A wrapped counter gives 0 and is drawn again: generation 0 with the value 0.0f would pack to
    // the empty word.
    if (generation != 0) return generation;
  }
}

void Lands::mark(std::uint32_t generation, const Params& params, std::string_view id, float normalized) {
  const auto index = index_of(id);
  if (!index || params[*index] == nullptr) return;
  // Must give the very bits that the parameter's value() returns later, as take compares exactly;
  // otherwise the parameter glides.
  const auto plain = static_cast<float>(params[*index]->preview_plain(normalized));
  marks_[*index].store(word(generation, plain), std::memory_order_release);
}

bool Lands::take(std::size_t index, float value, std::uint32_t generation) {
  std::uint64_t expected = word(generation, value);
  // Without this, exchanging 0 for 0 would succeed on an empty slot.
  if (expected == 0) return false;
  return marks_[index].compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

// --- Smooth -----------------------------------------------------------------

void Smooth::prepare(std::uint32_t largest_block, const Params& params, Lands& lands, double sample_rate) {
  params_ = params;
  lands_ = &lands;
  normal_ = samples(0.03 * sample_rate);
  learned_ = samples(0.01 * sample_rate);
  // At 48 kHz a block of 4096 gives 4096 (below 9600, the 0.2 s cap), while 512 gives the 30 ms
  // floor, 1440.
  paced_ = std::max(normal_, samples(std::min(0.2 * sample_rate, static_cast<double>(largest_block))));
  half_second_ = samples(0.5 * sample_rate);
  land();
}

void Smooth::land() {
  for (std::size_t i = 0; i < COUNT; ++i) {
    const float value = params_[i] != nullptr ? params_[i]->value() : glides_[i].to;
    glides_[i] = Glide{value, value, 0, 0};
  }
  moving_ = 0;
  elapsed_ = 0;
  if (lands_ != nullptr) seen_ = lands_->generation();
}

void Smooth::start(std::size_t index, float target, std::uint32_t length) {
  Glide& glide = glides_[index];
  const bool was_moving = glide.moving();
  const float now = glide.value();
  // Starting from the present value keeps a redirected glide free of a jump; a target equal to it
  // gives length 0, at rest.
  glide = Glide{now, target, 0, target == now ? 0u : std::max(length, 1u)};
  if (!was_moving && glide.moving()) ++moving_;
  if (was_moving && !glide.moving()) --moving_;
  last_change_[index] = clock_;
}

void Smooth::follow() {
  if (lands_ == nullptr) return;
  const std::uint32_t generation = lands_->generation();
  if (generation != seen_) {
    seen_ = generation;
    elapsed_ = 0;
  }
  for (std::size_t i = 0; i < COUNT; ++i) {
    const float target = params_[i]->value();
    Glide& glide = glides_[i];
    // Tested before the target comparison, so a mark also ends a glide already heading for its
    // value.
    if (elapsed_ <= half_second_ && lands_->take(i, target, seen_)) {
      if (glide.moving()) --moving_;
      glide = Glide{target, target, 0, 0};
      last_change_[i] = clock_;
      continue;
    }
    if (target == glide.to) continue;
    // Automation glides over the interval between its steps, within limits.
    const std::uint64_t since = clock_ - last_change_[i];
    // The cast cannot truncate, since the interval is at most paced_, itself 32 bits.
    const std::uint32_t length = since <= paced_ ? std::max(static_cast<std::uint32_t>(since), normal_) : normal_;
    start(i, target, length);
  }
}

void Smooth::learned(std::size_t index) {
  if (index >= COUNT || params_[index] == nullptr) return;
  // Sets the glide's target at once, so the next follow finds nothing new and the 10 ms length
  // stands.
  start(index, params_[index]->value(), learned_);
}

void Smooth::advance(std::uint32_t samples) {
  clock_ += samples;
  // Saturates, because a wrapped count would reopen the landing window.
  elapsed_ = elapsed_ > std::numeric_limits<std::uint64_t>::max() - samples ? std::numeric_limits<std::uint64_t>::max()
                                                                           : elapsed_ + samples;
  if (moving_ == 0) return;
  for (Glide& glide : glides_) {
    if (!glide.moving()) continue;
    // Comparing with the room left avoids overflow in position + samples.
    const std::uint32_t room = glide.length - glide.position;
    glide.position = samples >= room ? glide.length : glide.position + samples;
    if (!glide.moving()) --moving_;
  }
}

float Smooth::value(const plugin_framework::FloatParam& param) const {
  for (std::size_t i = 0; i < COUNT; ++i) {
    if (params_[i] == &param) return glides_[i].value();
  }
  return param.value();
}

}  // namespace zl58_plugin::params::smooth
