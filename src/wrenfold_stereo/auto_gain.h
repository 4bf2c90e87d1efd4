// AUTO GAIN: the loudness correction over DRIVE, a curve of four points in
// dB at 1/4, 2/4, 3/4 and 4/4 of the largest DRIVE. This file holds the
// curve as it is saved with a sound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace wrenfold_stereo::auto_gain {

inline constexpr std::size_t kPoints = 4;

// The curve used until a sound has its own.
inline constexpr std::array<float, kPoints> kDefaultPoints = {-5.82f, -11.3f, -15.86f, -18.7f};

// A curve with the key of the sound it was measured for. The JSON form is
// {"sound":key,"db":[p1,p2,p3,p4]}, compact, keys in that order.
struct Saved {
  std::array<float, kPoints> points = kDefaultPoints;
  std::uint64_t key = 0;  // 0: not measured for a known sound (a preset's curve, the default)

  // The compact JSON text; a non-finite point is written as null.
  std::string to_json() const;
  // Reads the JSON text: an object with both "sound" and "db" (each once;
  // other keys are ignored), or the two as a two-element array. "db" must
  // hold exactly four numbers. The error is the reader's text.
  static tl::expected<Saved, std::string> from_json(std::string_view text);

  bool operator==(const Saved&) const = default;
};

}  // namespace wrenfold_stereo::auto_gain
