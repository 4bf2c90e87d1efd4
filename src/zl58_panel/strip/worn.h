// The worn strip: the lower strip drawn as a worn piece of hardware, a
// photographed face plate with real-looking caps and slider knobs, a dark
// glass window under STEREO in which the voices float as drops of glowing
// liquid, red seven-segment readouts and a teal dot-matrix name display in
// the preset bar.
//
// `Worn` holds the drawing's pictures and state; the strip renderer owns
// one while the worn drawing is in use, passes the print factor on, steps
// its liquid once a frame and asks it to draw the frame. Everything still
// is drawn once per scale into the background and copied from there.
//
// Units are strip units (3002 × 624, the preset bar in the top 176); a
// scale s makes a unit s pixels; p is the print factor.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "wrenfold_materials/light.h"
#include "wrenfold_materials/shapes.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/strip.h"
#include "zl58_panel/strip/liquid.h"
#include "zl58_panel/strip/pixels.h"
#include "zl58_panel/strip/readouts.h"

namespace zl58_panel::strip::worn {

using Instant = std::chrono::steady_clock::time_point;

// Measures in strip units that the still background and the frame's moving
// parts both draw to.
inline constexpr double CAP_W = 100.0, CAP_H = 64.0;  // a word cap as drawn
inline constexpr double KNOB_W = 46.0, KNOB_H = 82.0, KNOB_SQUARE = 140.0;
inline constexpr double NAME_X = 362.0;  // where the name display's dots start
inline constexpr double BAR_Y = 88.0;    // the preset bar's buttons' centre line
// The name display's teal, as SVG text and as bytes.
inline constexpr std::string_view TEAL = "rgb(111,245,212)";
inline constexpr wrenfold_materials::Srgb TEAL_BYTES{111, 245, 212};

// A word cap: its centre, its word and what a press on it is.
struct Cap {
  double x = 0, y = 0;
  std::string_view word;
  StripTarget target;
  bool operator==(const Cap&) const = default;
};

// A preset-bar button of the worn drawing: centre, width and height.
struct BarCap {
  presets::BarTarget target;
  double x, y, width, height;
};

// A slider knob's place.
struct Tab {
  Slider slider = Slider::ENTROPY;
  double x = 0, y = 0;
  bool operator==(const Tab&) const = default;
};

// A rectangle lit as hovered: centre, width and height.
struct Lit {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Lit&) const = default;
};

// A prepared glow around one cap.
struct CapGlow {
  Point centre;
  wrenfold_materials::Glow glow;
};

// What the worn strip keeps per scale, print factor and pixel size.
struct Scaled {
  platform::raster::Pixmap background;  // the frame's size
  platform::raster::Pixmap knob, dimmed_knob, knob_shadow, lit_cap;
  std::vector<CapGlow> glows;  // word caps, then AUTO GAIN
  Readings readings;
  double scale = 1, print = 1;
  bool pack_fonts = false;
  // The last overlay document parsed, by its text: a frame with the same
  // lit caps, hover and bar draws it again without parsing it anew.
  std::optional<std::pair<std::string, platform::svg::Document>> overlay;
};

struct Worn {
  Layout layout = Layout::standard();
  wrenfold_materials::Lighting lighting;  // the button picture as unlit and lit caps
  platform::raster::Pixmap face, actuator, button, glass;
  look::Drawing art;  // the look's strip art, or null
  bool pack_fonts = false;
  std::optional<Scaled> scaled;
  std::optional<Instant> last_step;
  Liquid liquid;
  double print = 1;
  // What the last drawn frame changed, none when nothing.
  std::optional<PixelRect> damage;
  // The liquid moved in the last step.
  bool changed = false;

  // The built-in WORN look's strip.
  static Worn built_in();
  // The strip of a look: its four pictures (the built-in ones where it has
  // none), its strip art and whether it brings fonts.
  static Worn with_look(const look::Look& look);

  // A new print factor lays the strip out anew and drops what was drawn
  // for the old one; an equal one changes nothing.
  void set_print(double print);

  // Steps the liquid to the frame's instant: by the time since the last
  // step, at most 0.05 s; the first frame settles it at once.
  void step(const StripScene& scene, Instant now);
  // Steps the liquid by 0.05 s until it rests (at most 2000 steps), then
  // clears the changed flag.
  void settle(const StripScene& scene);

  // Draws the frame for the scene at scale s, over what the frame pixmap
  // holds for `previous` (none when it holds nothing usable), and sets
  // `damage` to what changed. Only the rectangle that can have changed is
  // restored from the background and redrawn; the changed flag must be the
  // current step's.
  void draw(const fonts::Fonts& fonts, const platform::svg::Options& options, platform::raster::Pixmap& frame,
            const StripScene& scene, const std::optional<StripScene>& previous, double s);

  // The steps of `draw`, for tests and the renderer.
  // Rebuilds the scaled cache unless it is of this scale and frame size;
  // whether it did.
  bool scale_to(const fonts::Fonts& fonts, const platform::svg::Options& options,
                const platform::raster::Pixmap& frame, double s);
  // What can have changed between two scenes, none when nothing.
  std::optional<PixelRect> changes(const StripScene& previous, const StripScene& scene, double s) const;
  // The moving parts' areas of a scene.
  std::vector<PixelRect> moving_areas(const StripScene& scene, double s) const;
  // The damage grown over every moving part it meets until none is left,
  // then clamped to the frame; none when nothing of it is in the frame.
  std::optional<PixelRect> closed(PixelRect damage, const StripScene& scene, const platform::raster::Pixmap& frame,
                                  double s) const;
  // Draws every moving part that meets the damage.
  void moving_parts(const platform::svg::Options& options, platform::raster::Pixmap& frame, const StripScene& scene,
                    double s);
};

// A new pixmap of width × height holding the still parts of the strip at
// scale s and print factor p. The sizes are at least 1 (else the program
// stops: "a strip of at least a pixel").
platform::raster::Pixmap background(const Worn& worn, const fonts::Fonts& fonts,
                                    const platform::svg::Options& options, std::uint32_t width,
                                    std::uint32_t height, double s, double p);

// The seven word caps: voicing, stereo and placement words in order.
std::array<Cap, 7> caps(const Layout& layout);
// The AUTO GAIN cap's centre.
Point auto_cap(const Layout& layout);
// The eight preset-bar buttons (the name field has none), left to right.
const std::array<BarCap, 8>& bar_caps();
// One knob a slider slot, in slot order.
std::vector<Tab> tabs(const Layout& layout, const StripScene& scene);
// The slider's value 0..1 as the scene holds it; VOICES counts 2 to 10.
double slider_position(const StripScene& scene, Slider slider);
// The pixels the slider's knob and shadow may cover.
PixelRect tab_part(const Worn& worn, const StripScene& scene, Slider slider, double s);
// What the pointer lights: at most one strip part, then at most one bar
// button.
std::vector<Lit> hovered_parts(const Worn& worn, const StripScene& scene);

// The areas of the frame's moving parts, in pixels: a readout with its
// glow, a cap with its glow, the name field, a bar button, a hovered part, a
// learn ring, the favourite star and the glass window.
PixelRect reading_part(const ReadoutBox& box, double s);
PixelRect cap_part(Point centre, double s);
PixelRect name_part(double s);
PixelRect bar_part(const BarCap& button, double s);
PixelRect hovered_part(const Lit& lit, double s);
PixelRect ring_part(const Layout& layout, StripControl control, double s);
PixelRect star_part(double s);
PixelRect window_px(double s);

// The name in the display's dots at its brightness: "NO PRESET" dimmed
// when empty, else the name (with " •" when edited), dimmed unless loaded,
// cut to the cells with a closing "…".
struct NameText {
  std::string text;
  double level = 1;
  bool operator==(const NameText&) const = default;
};
NameText name_text(const presets::BarScene& bar, std::size_t cells);
// The name set in type with pack fonts: its first `cells` characters, or
// "INIT" when empty.
std::string typed_name(const presets::BarScene& bar, std::size_t cells);

// Copies the rectangle's pixels (clipped to both) from one pixmap to another.
void copy_rect(const platform::raster::Pixmap& from, platform::raster::Pixmap& to, const PixelRect& rect);

// Character cells of the name display at print factor p: the dot pitch is
// 6p, a cell 6 dots wide, the field 1652 units long.
std::size_t name_places(double p);

}  // namespace zl58_panel::strip::worn
