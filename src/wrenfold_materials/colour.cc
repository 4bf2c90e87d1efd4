/*
 * Converts between sRGB bytes and linear light and packs lit colours into premultiplied pixels.
 * The exact curves, linear() and level(), fill two tables on first use; encoded() then replaces
 * the costly curve by a square root and a lookup, and Translucent applies it to each channel
 * before multiplying by alpha.
 */
#include "wrenfold_materials/colour.h"

#include <algorithm>
#include <cmath>

#include "base/index.h"

namespace wrenfold_materials {
namespace {

// Must stay on the exact functions: calling encoded(x) here would re-enter tables() while its
// static is being initialised.
Tables build() {
  Tables t;
  for (std::size_t i = 0; i < t.linear.size(); ++i) t.linear[i] = linear(static_cast<float>(i) / 255.0f);
  for (std::size_t i = 0; i < t.encoding.size(); ++i) {
    const float root = static_cast<float>(i) * (1.0f / 4096.0f);
    t.encoding[i] = level(root * root);
  }
  return t;
}

}  // namespace

const Tables& tables() {
  static const Tables shared = build();
  return shared;
}

float linear(float v) {
  if (v <= 0.04045f) return v / 12.92f;
  return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t level(float x) {
  float v = x;
  // Soft roll-off toward white: approaches 1, never reaches it.
  if (v > 0.8f) v = 0.8f + 0.2f * (1.0f - std::exp((v - 0.8f) / -0.2f));
  const float e = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
  // std::clamp passes NaN through, so it is caught first.
  const float unit = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(base::saturating_index(std::round(unit * 255.0f), 255));
}

std::uint8_t encoded(const Tables& t, float x) {
  // NaN passes the max unchanged and indexes entry 0, as negatives do.
  const float index = std::sqrt(std::max(x, 0.0f)) * 4096.0f + 0.5f;
  // The added 0.5 picks the nearest entry: 1.0 gives 4096.5, entry 4096.
  return t.encoding[base::saturating_index(index, ENCODING_ENTRIES - 1)];
}

std::uint8_t encoded(float x) { return encoded(tables(), x); }

std::uint32_t Translucent::operator()(Rgb light) const {
  const std::uint32_t r = encoded(*tables_, light.r), g = encoded(*tables_, light.g), b = encoded(*tables_, light.b),
                      a = alpha_;
  if (a == 255) return platform::raster::pixel(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                               static_cast<std::uint8_t>(b), 255);
  using platform::raster::mul255;
  return platform::raster::pixel(static_cast<std::uint8_t>(mul255(r * a)), static_cast<std::uint8_t>(mul255(g * a)),
                                 static_cast<std::uint8_t>(mul255(b * a)), alpha_);
}

Translucent translucent(platform::raster::Color colour) {
  // NaN has to go before std::lround, whose result for it is unspecified.
  const float a = std::isnan(colour.a) ? 0.0f : std::clamp(colour.a, 0.0f, 1.0f);
  return Translucent(static_cast<std::uint8_t>(std::lround(a * 255.0f)));
}

// Green grows as c^3.5 and blue as c^4, so both fade faster than red when the level drops.
Rgb red_lit(float c) { return {1.25f * c, 0.34f * (c * c * c) * std::sqrt(c), 0.14f * (c * c * c * c)}; }

Rgb red_unlit(float c) { return {0.19f * c, 0.017f * c, 0.013f * c}; }

}  // namespace wrenfold_materials
