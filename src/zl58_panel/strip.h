// The lower strip's geometry and scene: where everything on it is (a layout
// that widens its tracks and word cells when the lettering grows), what a
// point on it is on, the rectangle a strip control occupies, the value a
// slider takes at a pointer position, the compact strip's resize grip, and
// the plain per-frame record the strip is drawn from.
//
// Strip units: x 0 to 3002 across the panel, y 0 at the strip's top to 624
// at its bottom, at scale 1; the top 176 units hold the preset bar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/raster/pixmap.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/presets.h"

namespace zl58_panel::strip {

// The strip's controls lie between these.
inline constexpr double TOP = 176.0;
inline constexpr double BOTTOM = 624.0;

// The middle of row 0, 1 or 2: 292, 404, 516.
constexpr double row_mid(std::uint32_t row) { return (row + 0.5) * 112.0 + 236.0; }

// The sliders; tables are indexed by them.
enum class Slider : std::uint8_t { ENTROPY = 0, WIDTH = 1, INNER = 2, DETUNE = 3, DRIVE = 4, LEVEL = 5, VOICES = 6 };
inline constexpr std::size_t SLIDERS = 7;

// The twelve things on the strip that can be learned, ringed or pointed at.
enum class StripControl : std::uint8_t {
  MONO_POLY = 0,  // the MONO and POLY words
  UNISON = 1,
  VOICES = 2,
  ENTROPY = 3,
  WIDTH = 4,
  INNER = 5,
  DETUNE = 6,
  STEREO = 7,     // SCATTER and DOUBLE
  PLACEMENT = 8,  // EVEN and CENTER
  DRIVE = 9,
  AUTO_GAIN = 10,
  LEVEL = 11,
};

// The strip control of a slider.
StripControl control_of(Slider slider);

// Where one slider is.
struct SliderAt {
  // The left edge of the slider's own readout place (ENTROPY, WIDTH, INNER,
  // DETUNE); none for VOICES, DRIVE and LEVEL.
  std::optional<double> fixed_readout_x;
  std::string_view name;  // the printed name
  double name_x = 0;
  double track_start = 0, track_end = 0;
  std::uint32_t row = 0;
  double right = 0;  // the right edge of its readout: the end of its span
  Slider slider = Slider::ENTROPY;
  bool operator==(const SliderAt&) const = default;
};

// A row of clickable words in equal cells.
struct WordRow {
  double x = 0;     // the first cell's left edge
  double cell = 0;  // the cells' width
  std::uint32_t row = 0;
  std::span<const std::string_view> words;

  // Cell i from its left edge to its right.
  std::pair<double, double> part(std::size_t i) const { return {x + i * cell, x + (i + 1) * cell}; }
  bool operator==(const WordRow& other) const;
};

struct Layout {
  // By slot: ENTROPY, WIDTH, INNER, DETUNE, DRIVE, LEVEL, VOICES (the
  // `Slider` order). Every layout built here has all seven.
  std::array<std::optional<SliderAt>, SLIDERS> sliders;
  WordRow voicing, stereo, placement;
  double auto_gain_x = 0;       // the AUTO GAIN switch's left edge
  double output_readout_x = 0;  // the DRIVE and LEVEL readouts' left edge

  // The layout at the standard lettering.
  static Layout standard();
  // The layout for a print factor (the lettering scale, 1 the standard):
  // above 1 the texts are measured in the built-in faces and tracks, word
  // cells, the AUTO GAIN switch and the OUTPUT readouts make room for them.
  // 1 or less, or not a number, is the standard layout.
  static Layout at(double factor);

  bool operator==(const Layout&) const = default;
};

// What a point on the strip is on.
struct StripTarget {
  enum class Kind : std::uint8_t {
    VOICING = 0,    // word `index`: 0 MONO, 1 POLY, 2 UNISON
    STEREO = 1,     // 0 SCATTER, 1 DOUBLE
    PLACEMENT = 2,  // 0 EVEN, 1 CENTER
    SLIDER = 3,     // the slider's track
    VALUE = 4,      // the readout place of ENTROPY, WIDTH or INNER, 9 units taller
    READOUT = 5,    // DETUNE's readout place; the readout boxes of VOICES, DRIVE and LEVEL
    AUTO_GAIN = 6,
  };
  Kind kind = Kind::AUTO_GAIN;
  std::uint8_t index = 0;            // the word, for the word kinds
  Slider slider = Slider::ENTROPY;   // for SLIDER, VALUE and READOUT

  static constexpr StripTarget voicing(std::uint8_t word) { return {Kind::VOICING, word, Slider::ENTROPY}; }
  static constexpr StripTarget stereo(std::uint8_t word) { return {Kind::STEREO, word, Slider::ENTROPY}; }
  static constexpr StripTarget placement(std::uint8_t word) { return {Kind::PLACEMENT, word, Slider::ENTROPY}; }
  static constexpr StripTarget on(Kind kind, Slider slider) { return {kind, 0, slider}; }
  static constexpr StripTarget auto_gain() { return {Kind::AUTO_GAIN, 0, Slider::ENTROPY}; }

  // The strip control the target belongs to.
  StripControl control() const;
  bool operator==(const StripTarget&) const = default;
};

// The voices' places in the stereo field.
struct Field {
  enum class Kind : std::uint8_t {
    SCATTER = 0,  // voices one by one, place -1 (left edge) to 1 (right)
    DOUBLE = 1,   // voices in pairs (and MONO's one voice), place 0 to 1 from the centre, at -place and +place
  };
  struct Voice {
    double place = 0;
    bool lit = false;  // sounding
    bool operator==(const Voice&) const = default;
  };
  Kind kind = Kind::SCATTER;
  std::vector<Voice> voices;  // one a voice, or a pair
  bool operator==(const Field&) const = default;
};

// What the point (strip units) is on; none outside 176 <= y < 624 and off
// every target.
std::optional<StripTarget> hit(const Layout& layout, double x, double y);

// The value 0..1 that x stands for on the slider's track; VOICES snaps to
// eighths.
double slider_value(const Layout& layout, Slider slider, double x);

// The rectangle a strip control occupies (to ring or point at it), 94 high
// around its row's middle.
Box span(const Layout& layout, StripControl control);

// A slider's readout box.
struct Readout {
  double left = 0, top = 0, width = 0, height = 0;
  std::uint32_t digits = 0;
  bool operator==(const Readout&) const = default;
};
Readout readout(const Layout& layout, Slider slider);

// Draws the compact strip's resize grip: three diagonal strokes in the
// bottom right corner of the 176-unit-high strip, on a pixmap at `scale`.
void compact_grip(platform::raster::Pixmap& pixmap, double scale);

// Everything the strip shows in one frame, as plain values; the editor
// builds one a frame, the renderers keep the last one drawn and compare.
struct StripScene {
  std::uint32_t voicing = 0;  // 0 MONO, 1 POLY, 2 UNISON
  std::uint32_t voices = 8;   // 2 to 10
  double entropy = 0;
  double width = 0;
  // The width setting's current value; when absent, width decides whether
  // VOICES is inert in MONO.
  std::optional<double> width_now;
  double inner = 0;
  double detune = 0;
  bool double_ = false;  // DOUBLE when set, SCATTER when not; DETUNE acts only when set
  std::string detune_text = "0";
  double drive = 0;
  std::string drive_text = "0.0 dB";
  double level = 5.0 / 7.0;
  std::string level_text = "0.0 dB";
  std::uint32_t placement = 0;  // 0 EVEN, 1 CENTER
  bool auto_gain = true;
  std::string auto_gain_text;  // the gain AUTO GAIN applies, shown beside it when on
  Field field{Field::Kind::SCATTER, {Field::Voice{}}};
  presets::BarScene bar;
  std::optional<StripTarget> hover;
  std::optional<StripControl> learning;  // drawn ringed
  std::optional<std::pair<Slider, std::string>> typing;  // a value being typed into a readout

  // VOICES is inert (drawn faded, presses ignored) in MONO when DOUBLE is set
  // or the width setting (width now, else width) is 0 or less.
  bool voices_inert() const;

  bool operator==(const StripScene&) const = default;
};

}  // namespace zl58_panel::strip
