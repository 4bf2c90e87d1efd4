// The labelled spectrogram picture of a clip: a 640 x 320 grid of levels
// (time across, log frequency up) coloured over the 80 dB below a top
// level, framed by axis marks, labels and a colour bar, as a PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "zl58_matching/clip.h"

namespace zl58_matching {

inline constexpr std::size_t GRID_COLUMNS = 640;
inline constexpr std::size_t GRID_ROWS = 320;
inline constexpr std::size_t PICTURE_WIDTH = 840;
inline constexpr std::size_t PICTURE_HEIGHT = 370;
// Three bytes a pixel (red, green, blue), row by row from the top.
inline constexpr std::size_t PLOT_BYTES = GRID_COLUMNS * GRID_ROWS * 3;
inline constexpr std::size_t PICTURE_BYTES = PICTURE_WIDTH * PICTURE_HEIGHT * 3;
// The frame that each column looks at.
inline constexpr std::size_t SPECTROGRAM_FRAME = 4096;
// The levels that the colours span below the top.
inline constexpr double COLOUR_RANGE_DB = 80.0;

struct Spectrogram {
  std::vector<std::uint8_t> png;  // 840 x 370, 8-bit RGB
  double top = 0.0;               // the level drawn yellow, in dB
};

// The picture of a clip with `gain_db` added to every level, its colours
// topped at `top` when given, else at the largest level (but no less than
// -120). The error is validate's message or the PNG encoder's text.
base::expected<Spectrogram, std::string> spectrogram(Channels channels, std::uint32_t rate, double gain_db,
                                                   std::optional<double> top);

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// The colour ramp over t from 0 (black) to 1 (yellow), t clamped to 0..1.
Rgb ramp(double t);
// The colour of a level `cell` under `top`: t = 1 at the top and above,
// t = 0 80 dB or more below it.
Rgb colour(double cell, double top);

// The picture (PICTURE_BYTES) around a coloured plot (PLOT_BYTES): the plot
// at (70, 20), frequency marks and labels for `nyquist` Hz at the top,
// time labels over `span_seconds`, the colour bar and its level labels
// from `top` down.
std::vector<std::uint8_t> labelled_spectrogram(std::span<const std::uint8_t> plot, double top, double span_seconds,
                                               double nyquist);

// Draws `text` with its first character's top-left pixel at (x, y), six
// pixels a character; characters outside the 5 x 7 font leave a gap. Only
// pixels whose three bytes lie inside `picture` are written.
void text(std::span<std::uint8_t> picture, long x, long y, std::string_view text);

}  // namespace zl58_matching
