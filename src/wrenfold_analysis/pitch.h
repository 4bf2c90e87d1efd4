// The pitch track of one signal: a cumulative-mean-normalised-difference
// estimate on 4096-sample frames every 1024 samples, its median and the
// note nearest that median.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wrenfold_analysis::pitch {

// Samples that one frame looks at, and the step between frames.
inline constexpr std::size_t FRAME = 4096;
inline constexpr std::size_t HOP = 1024;
// A track longer than this is thinned to every step-th point.
inline constexpr std::size_t MAX_POINTS = 200;

// One frame's estimate: a fundamental when the frame is voiced, and how
// clearly periodic the frame is (0 to 1).
struct Estimate {
  std::optional<double> hz;
  double clarity = 0.0;

  friend bool operator==(const Estimate&, const Estimate&) = default;
};

// One point of the track: the middle of the frame's analysis window in
// seconds, with the frame's estimate.
struct Point {
  double time = 0.0;
  std::optional<double> hz;
  double clarity = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Pitch {
  std::optional<double> median_hz;  // of the voiced points, before thinning
  std::optional<std::string> note;  // note_name of the median
  std::vector<Point> track;

  friend bool operator==(const Pitch&, const Pitch&) = default;
};

// The pitch track of `signal` at `rate` Hz. Fewer than 4096 samples give an
// empty track with no median and no note.
Pitch pitch(std::span<const double> signal, std::uint32_t rate);

// The estimate of one frame of 4096 consecutive samples (missing samples
// count as 0): lags up to 2047 over a 2048-sample window, so fundamentals
// from about rate / 2046 to about 2000 Hz.
Estimate frame_pitch(std::span<const double> samples, std::uint32_t rate);

// The note nearest `hz` with its offset in cents: "A4 +0 cents", "C#-1 -12
// cents". A frequency that is not a positive finite number has no note and
// gives an empty text.
std::string note_name(double hz);

// {"median_hz", "note", "track": [[time, hz or null, clarity], ...]}, with
// null for what is absent or not finite.
void to_json(nlohmann::ordered_json& out, const Pitch& value);

}  // namespace wrenfold_analysis::pitch
