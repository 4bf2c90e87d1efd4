// The QUALITY window: the lamp of the chosen quality behind round glass,
// its opening animation (an iris shutter opening, the lamp swelling and
// settling, its bezel turning, its light warming up) and, in ULTRA while
// sound plays, lightning from the lamp's core toward the rim.
//
// The window's state (`Opening`) becomes twelve face layers, rebuilt every
// frame: a pure function of the state and the look, so equal states give
// equal layers and the renderer rasterises nothing while the window rests.
// The lamps' light rides on layer opacities, so a change of light alone
// only fades layers.
//
// Opening units: origin at the window's centre, x right, y down; the glass
// has radius 50, the ring ends at 53.6 and every layer's box runs from -65
// to 65 both ways.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zl58_panel/core/art.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/ultra/drawn.h"
#include "zl58_panel/core/ultra/drawn/lightning.h"
#include "zl58_panel/core/ultra/shapes.h"

namespace zl58_panel::ultra {

// The window's state in the face scene. Compared field by field, numbers
// numerically (a NaN never equals anything). At rest: HI open, dark, quiet.
struct Opening {
  double lo = 0.0;     // progress of the LO opening, 0 to 1
  double hi = 1.0;     // progress of the HI opening
  double ultra = 0.0;  // progress of the ULTRA opening
  bool hidden = false;  // the window shows nothing (every number 0 then)
  double level = 0.0;   // output level 0 to 1, in hundredths
  double flicker = 0.0;  // brightness of the LO bulb, 0 to 1; 0 while dark
  double clock = 0.0;    // lightning clock in seconds, in thirtieths
  bool sounding = false;
  bool operator==(const Opening&) const = default;
};

enum class Quality : std::uint8_t { Lo, Hi, Ultra };

// LO while its opening is under way or done, else ULTRA likewise, else HI.
Quality shown(const Opening& opening);
// The shown quality's progress.
double progress(const Opening& opening);

// The animation's curves at progress t (clamped to 0..1).
struct Curves {
  double open = 0.0;    // the shutter: 0 closed, 1 open
  double settle = 0.0;  // the lamp's swell, overshooting 1 and settling back
  double turn = 0.0;    // the bezel's turn into place
  double warm = 0.0;    // the light warming up
  bool operator==(const Curves&) const = default;
};
Curves look(double t);

// x^2 (3 - 2x) with x = (t - start) / span clamped to 0..1.
double smooth(double t, double start, double span);

// The lamp of HI (the coil) and of ULTRA (the reactor). LO shows a bulb.
enum class Lamp : std::uint8_t { Coil, Reactor };

// Lens off, lens on, bezel off, bezel on.
std::array<art::Part, 4> parts(Lamp lamp);
// The lamp's light colour ("#ff9628" ...).
std::string_view light(Lamp lamp);

// The glass's centre in drawing pixels: the official QUALITY place.
Point window_at();

// The twelve layers in opening units, bottom first. `worn`: the shutter
// and lightning as vector drawings instead of SVG text.
std::array<art::Layer, 12> source_layers(const Opening& opening, bool worn);
// The same in drawing pixels, the only form the face renderer asks for.
std::array<art::Layer, 12> scaled_layers(const Opening& opening, bool worn);

// Opening units to drawing pixels.
inline constexpr double OPENING_SCALE = 1.52;

// SVG path data, numbers in the panel's number form.
// One circular arc from angle a1 to a2 around (cx, cy), the long way round
// when needed to go the asked direction (increasing angles when `positive`).
std::string arc(bool positive, double cx, double cy, double r, double a1, double a2);
// The polyline through the points.
std::string path(const std::vector<Point>& points);
// A ring between two circles around the origin, each drawn as two half
// arcs and closed; radii in their shortest exact form.
std::string annulus(double outer, double inner);

// The SVG pieces of the window, each a body with its own definitions.
std::string well();
std::string shade(double settle, double size);
std::string ring_shadow();
std::string ring();
std::string bulb_glow(double size);
std::string flare(Lamp lamp, double size);
std::string halo(Lamp lamp);
// Appends a glowing ring just outside the window's ring (radius 53.1 to 63)
// in a colour ("#3cdc50"), with its gradient under `id`, at a strength.
void spill_named(std::string& text, std::string_view colour, std::string_view id, double strength);
std::string spill(Lamp lamp);
std::string shutter(double open);
// The streaks as SVG, with the core's glow and the flash on the ring; empty
// without streaks.
std::string lightning(const drawn::lightning::Streaks& streaks);

using shapes::blade_edges;
using shapes::bolt;
using shapes::Edge;
using shapes::ray_to;
using shapes::Seeded;
using shapes::struck;

}  // namespace zl58_panel::ultra
