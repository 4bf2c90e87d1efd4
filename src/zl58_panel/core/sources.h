// The MIDI and VELOCITY plates' fixed geometry, their printed labels and
// their drawing layers: the six macro knobs of the MIDI plate (two columns of
// three, each with a patch jack below it whose ring shows the macro's
// colour), the prints MACRO, 1 to 6 and VELOCITY, and the VELOCITY plate's
// ten lamps and jack. Places are scan units; every offset is from the
// plate's top left corner, which the layout fixes. Pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zl58_panel/core/art.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/geometry.h"

namespace zl58_panel::sources {

inline constexpr std::size_t MACROS = 6;
// Macro i's column across (the left column holds macros 1, 3 and 5 on the
// face) and row down, i from 0.
inline constexpr std::array<double, 2> MACRO_COLUMNS = {16.5, 45.5};
inline constexpr std::array<double, 3> MACRO_ROWS = {16.0, 51.5, 87.0};
// The macro knobs' cap.
inline constexpr double MACRO_CAP = 629.0 / 96.0;
// Every print of the plates is this size.
inline constexpr double SMALL_SIZE = 7.5;

// The column and row place of macro i (0 to 5; larger counts as 5) within
// the plate.
Point macro_grid(std::size_t i);

// The centre of macro i's knob: its grid place plus (0, 11.5), plus `origin`.
Point macro_knob_at(std::size_t i, Point origin);

// The centre of macro i's jack within the plate: its grid place plus
// (5.5, 29).
Point macro_jack_at(std::size_t i);

// Macro i's knob as a control record ("macro1" to "macro6", "MACRO 1" to
// "MACRO 6"): a knob with the macro cap, not big, no detent, no arrows. Not a
// row of the control table.
controls::Control macro_control(std::size_t i, Point origin);

// A print of `text` at a place, size 7.5, no flags.
art::Print small(std::string_view text, Point at);

// The macro area's prints: "MACRO" at origin + (31, 9), then "1" to "6",
// each level with its jack and 11.5 to its left.
std::vector<art::Print> macro_prints(Point origin);

// The VELOCITY plate's print at origin + (31, 8.5).
art::Print velocity_print(Point origin);

// A ring colour: red, green, blue.
using Rgb = std::array<std::uint8_t, 3>;

// The lamps of the VELOCITY plate.
inline constexpr std::size_t LAMPS = 10;

// How many lamps a velocity level lights: none at 0 or below (or for a level
// that is not a number), else ceil(10 × min(level, 1)) held to 1 through 10.
std::size_t lamps_lit(double velocity);

// Appends one patch jack centred on (x, y) with radius r: its shadow, body
// and highlight, the ring in `ring` when there is one, then the hole.
void jack(std::string& svg, std::optional<Rgb> ring, double x, double y, double r);

// The MIDI plate's six macro jacks, each ringed in its macro's colour, as a
// bare layer placed at the plate; box 62 × 124.5 units.
art::Layer macro_jacks_layer(const std::array<Rgb, MACROS>& colours, Point origin);

// The VELOCITY plate's ten lamps, lit left to right by the level, and its
// jack, as a bare layer placed at the plate; box 62 × 48 units. Levels that
// light the same lamps give equal layers.
art::Layer velocity_layer(Point origin, double velocity);

}  // namespace zl58_panel::sources
