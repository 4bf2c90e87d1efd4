// Colour arithmetic of the materials kit: sRGB bytes to linear light and back
// through two tables built once, translucent pixels, the red lamp ramps and
// the number form of the kit's SVG text.
//
// Light is mixed in linear light (32-bit floats, 0 black, 1 full white,
// values up to about 4.5 allowed); the encoding rolls everything above 0.8
// off softly toward white instead of clipping it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/io/number_form.h"
#include "platform/raster/pixmap.h"

namespace wrenfold_materials {

// Entries of the encoding table: the index is √(linear value) × 4096, so the
// last entry, 8,689, stands for about 4.5.
inline constexpr std::size_t ENCODING_ENTRIES = 8690;

// The conversion tables, built once and then only read.
struct Tables {
  // Entry i: the linear value of the sRGB byte i.
  std::array<float, 256> linear;
  // Entry i: the sRGB byte of the linear value (i / 4096)², roll-off included.
  std::array<std::uint8_t, ENCODING_ENTRIES> encoding;
};

// The shared tables, built on the first call (thread-safe).
const Tables& tables();

// The sRGB decoding curve: the linear light of an encoded value v in 0..1.
float linear(float v);

// The byte of a linear value, computed exactly (roll-off, sRGB encoding,
// rounding); what the encoding table holds.
std::uint8_t level(float x);

// The byte of a linear value by table lookup: 0 for negative values and NaN,
// 255 from about 1.56 upward. Every per-pixel conversion uses this one.
std::uint8_t encoded(float x);
// The same with the tables at hand, for loops over pixels.
std::uint8_t encoded(const Tables& t, float x);

// A colour in linear light, red, green, blue.
struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A level (nominally 0 to 1, larger allowed) as light of one hue.
using Ramp = Rgb (*)(float level);

// Makes linear triples into premultiplied pixels of one alpha.
class Translucent {
 public:
  explicit Translucent(std::uint8_t alpha) : tables_(&tables()), alpha_(alpha) {}
  std::uint32_t operator()(Rgb light) const;
  std::uint8_t alpha() const { return alpha_; }

 private:
  const Tables* tables_;
  std::uint8_t alpha_;
};

// Pixels that carry the colour's alpha (rounded to a byte); its red, green
// and blue are replaced by the light given to the result.
Translucent translucent(platform::raster::Color colour);

// A lamp's two ramps: lit first, unlit second.
struct Ramps {
  Ramp lit;
  Ramp unlit;
};

// Red light: the lit ramp turns from deep red to orange-white as the level
// rises; the unlit ramp is a dim, nearly pure red.
Rgb red_lit(float c);
Rgb red_unlit(float c);
inline constexpr Ramps RED{red_lit, red_unlit};

// Numbers written into the kit's SVG text: the panel's one number form.
using N = base::N;

}  // namespace wrenfold_materials
