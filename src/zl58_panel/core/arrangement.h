// The panel layout: where every control, legend, section box, plate, screw
// and fixture of the face is, and how each control looks. Places are kept in
// scan units (face units plus (199, 25)); lengths are not shifted.
//
// A layout is read once and then shared and never changed; the macro flag is
// set on a copy (`with_macros`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zl58_panel/core/area.h"
#include "zl58_panel/core/art.h"
#include "zl58_panel/core/controls.h"
#include "wrenfold_skin_pack/report.h"
#include "zl58_panel/core/geometry.h"

namespace zl58_panel::arrangement {

// The fixtures' sizes, units.
inline constexpr double GATE_HALF = 7.0;
inline constexpr double QUALITY_HALF = 21.44;
inline constexpr Size MIDI_PLATE{62.0, 124.5};
inline constexpr Size VELOCITY_PLATE{62.0, 48.0};
inline constexpr double SCREW_RADIUS = 6.0;

// The fixtures' areas from their places (scan units): the gate lamp's
// square on its centre, the QUALITY opening's on its centre, the MIDI and
// VELOCITY plates from their top left corners, a screw's disc.
Area gate_area(Point gate);
Area quality_area(Point quality);
Area midi_area(Point midi);
Area velocity_area(Point velocity);
Area screw_area(Point screw);

// A solid rounded plate.
struct Plate {
  Rect rect;  // top left in scan units, size in units
  // Plates of one group are widened alike at larger letterings.
  std::optional<std::string> group;
  bool operator==(const Plate&) const = default;
};

// The corner keys' place when a layout does not give it (face units 96, 27).
inline constexpr Point DEFAULT_TEMPO{295.0, 52.0};

// The panel layout. Equality compares every field in this order (numbers
// numerically, so a NaN never equals anything); a copy is deep.
struct Arrangement {
  double height = OFFICIAL_HEIGHT * PIXELS_PER_UNIT;  // drawing pixels at scale 1
  // All 31 controls in the control table's order, with the layout's centres
  // and looks.
  std::vector<controls::Control> controls;
  std::vector<Box> sections;  // the dashed section boxes
  std::vector<Plate> plates;
  std::vector<art::Print> prints;  // in the order of the layout text
  Point gate;                      // the gate lamp's centre
  Point quality;                   // the QUALITY opening's centre
  Point midi;                      // the MIDI plate's top left
  std::vector<Point> screws;       // centres, in the order of the layout text
  Point tempo = DEFAULT_TEMPO;     // the corner keys: the first key's left edge, the row's middle
  std::optional<Point> velocity;   // the VELOCITY plate's top left; absent: no plate, no jack
  bool macros = false;             // the MIDI plate carries the macro controls

  // The official layout, read from the built-in text on the first call (from
  // any thread) and shared from then on: every call hands out the same
  // record. The built-in text always reads; if it did not, the program stops.
  static std::shared_ptr<const Arrangement> official();
  // Reads a layout text under the file name "layout.toml" against the
  // program's own control set.
  static std::optional<Arrangement> read(std::string_view text, wrenfold_skin_pack::Report& report);
  // Reads a layout text against the program's own control set; `file` names
  // the text in the findings.
  static std::optional<Arrangement> read_at(std::string_view text, std::string_view file,
                                            wrenfold_skin_pack::Report& report);
  // Reads and checks a layout text made for some revision of `set`, writing
  // every problem into `report` as a finding about `file`: rejections first,
  // then the notes. None when the layout is refused (a rejection among the
  // findings it added). A control the panel gained after the layout was made
  // goes to its official place or the nearest free one; when the face has no
  // room for it, the result is a copy of the official layout.
  static std::optional<Arrangement> read_with(std::string_view text, std::string_view file,
                                              const controls::ControlSet& set, wrenfold_skin_pack::Report& report);

  // A copy with `macros` set to `on`.
  Arrangement with_macros(bool on) const;
  // The MIDI plate's rectangle: `midi` and its fixed size.
  Rect midi_plate() const { return {midi.x, midi.y, MIDI_PLATE.width, MIDI_PLATE.height}; }
  // The VELOCITY plate's rectangle, none without `velocity`.
  std::optional<Rect> velocity_plate() const;

  bool operator==(const Arrangement&) const = default;
};

}  // namespace zl58_panel::arrangement
