// The worn strip's readouts: small dark windows behind red glass in which
// each slider's value, and the AUTO GAIN correction, show as red
// seven-segment figures with a glow. What a readout shows and whether it is
// lit, the figures' SVG, and the cache that keeps each drawn readout until
// its text or lit flag changes (the glow filter is costly).
//
// Units are strip units; s is the scale (pixels per unit).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/strip.h"

namespace zl58_panel::strip::worn {

// A readout's window: 66 high; 120 wide for 3 figures, 150 for 4.
struct ReadoutBox {
  Slider slider = Slider::ENTROPY;
  double x = 0, y = 0, width = 0, height = 0;
  std::uint32_t figures = 0;
  bool operator==(const ReadoutBox&) const = default;
};

// The readout boxes of a layout in slot order (ENTROPY, WIDTH, INNER,
// DETUNE, DRIVE, LEVEL, VOICES), one per slider the layout has.
std::vector<ReadoutBox> readouts(const Layout& layout);
// The AUTO GAIN readout, between the DRIVE and LEVEL readouts (its slider
// field is meaningless).
ReadoutBox auto_readout(const Layout& layout);

// What a readout shows.
struct Reading {
  std::string text;
  bool lit = false;
  bool operator==(const Reading&) const = default;
};

// A slider's readout: the typed text while typing into it (not into an
// inert VOICES), else its value; INNER is dark while WIDTH is 0, DETUNE
// without DOUBLE, VOICES while inert.
Reading reading_value(const StripScene& scene, Slider slider);
// The AUTO GAIN readout: the gain it applies, lit, while AUTO GAIN is on,
// DRIVE above 0 and the gain known; else a dark "0.0".
Reading auto_value(const StripScene& scene);
// The text without trailing "dB", then trailing "%", then surrounding white
// space: the units the figures cannot show.
std::string digits(std::string_view text);
// "OFF" for 0 or less, else the whole percentage (halves away from zero).
std::string amount(double value);

// One seven-segment figure: its character (one lighting no segment when
// the table lacks it) and its decimal point.
struct Figure {
  char32_t character = U' ';
  bool point = false;
  bool operator==(const Figure&) const = default;
};
// The figures of a text in `count` places: a point joins the figure before
// it (a leading point is a figure of its own, showing nothing), blanks pad
// the front, and only the last `count` figures stay.
std::vector<Figure> figures(std::string_view text, std::uint32_t count);
// The segments a character lights, as letters of "abcdefg"; none for a
// character outside the table.
std::string_view segments(char32_t character);

// The SVG body of a readout drawn into the pixel rectangle whose top left
// is (x0, y0): every segment's dim ghost, and the lit segments and points
// with the glow filter.
std::string reading_svg(const ReadoutBox& box, std::string_view text, bool lit, std::int32_t x0, std::int32_t y0,
                        double s);

// Drawn readouts: entries 0 to 6 for the boxes of `readouts`, 7 for AUTO
// GAIN.
struct Readings {
  struct Entry {
    std::string text;
    bool lit = false;
    platform::raster::Pixmap picture;  // glow margins included
    std::int32_t x0 = 0, y0 = 0;       // the picture's pixel origin
  };
  static constexpr std::size_t ENTRIES = 8;
  std::array<std::optional<Entry>, ENTRIES> entries;
  // Each readout's pictures drawn before, the latest first, so a value moved
  // back and forth is copied again rather than rendered (the glow is costly).
  static constexpr std::size_t KEPT = 3;
  std::array<std::vector<Entry>, ENTRIES> kept;
  // How many readouts were rendered from SVG (not copied from an entry).
  std::uint64_t renders = 0;
};

// The entry AUTO GAIN's readout uses.
inline constexpr std::size_t AUTO_READING = 7;

// Draws readout `index` onto the frame: its cached picture when the text and
// lit flag are those it was drawn for (or of one it kept), else rendered anew
// and kept. An index
// beyond the cache draws nothing.
void reading(Readings& cache, std::size_t index, platform::raster::Pixmap& frame,
             const platform::svg::Options& options, const ReadoutBox& box, std::string_view text, bool lit, double s);

// The pixel rectangle a readout's picture covers: the box with its glow
// margins, 0.3 w + 4 and 0.6 h + 4 (left, top, right, bottom).
struct Margins {
  double x, y;
};
Margins glow_margins(const ReadoutBox& box);

}  // namespace zl58_panel::strip::worn
