#include "zl58_plugin/meters.h"

#include <bit>
#include <cmath>

#include "base/bits.h"

namespace zl58_plugin::editor {
namespace {

using base::bits;

// A reading that is not finite (a NaN or an infinity from a broken block)
// shows as `otherwise`.
double widened(const std::atomic<std::uint32_t>& word, double otherwise) {
  const float value = std::bit_cast<float>(word.load(std::memory_order_relaxed));
  return std::isfinite(value) ? static_cast<double>(value) : otherwise;
}

}  // namespace

Meters::Meters()
    : open(std::make_shared<std::atomic<bool>>(false)), gate_(bits(0.0f)), bend_(bits(0.5f)), wheel_(bits(0.0f)) {}

void Meters::publish(std::uint32_t voices, float gate, float bend, float wheel) {
  gate_.store(bits(gate), std::memory_order_relaxed);
  bend_.store(bits(0.5f + 0.5f * bend), std::memory_order_relaxed);
  wheel_.store(bits(wheel), std::memory_order_relaxed);
  voices_.store(voices, std::memory_order_relaxed);
}

void Meters::publish_output(float peak) {
  if (!std::isfinite(peak) || !(peak > 0.0f)) return;
  // Positive floats order as their bit patterns do.
  const std::uint32_t word = bits(peak);
  std::uint32_t current = output_.load(std::memory_order_relaxed);
  while (current < word && !output_.compare_exchange_weak(current, word, std::memory_order_relaxed)) {
  }
}

Reading Meters::load() const { return {widened(gate_, 0.0), widened(bend_, 0.5), widened(wheel_, 0.0)}; }

float Meters::take_output() { return std::bit_cast<float>(output_.exchange(0, std::memory_order_relaxed)); }

}  // namespace zl58_plugin::editor
