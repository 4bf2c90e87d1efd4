// The panel's units and the small value types its places are written in.
//
// Face units: the layout's units, the face 790 wide, origin at its top left,
// y down. Scan units: face units shifted by (199, 25); the layout record and
// the control table keep their places in them. Drawing pixels: the face at
// scale 1, 3.8 to a unit.
#pragma once

namespace zl58_panel {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

// Width then height.
struct Size {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const Size&) const = default;
};

// Left, top, right, bottom.
struct Box {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  bool operator==(const Box&) const = default;
};

// Top left corner and size.
struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const Rect&) const = default;
};

// Scan units are face units plus this shift.
inline constexpr Point SCAN_SHIFT{199.0, 25.0};
// Drawing pixels a unit at scale 1.
inline constexpr double PIXELS_PER_UNIT = 3.8;
// The face's width in units (3002 drawing pixels).
inline constexpr double FACE_WIDTH = 790.0;
// The official panel's height in units.
inline constexpr double OFFICIAL_HEIGHT = 671.0;

// A face-unit place in scan units.
constexpr Point scan(Point face) { return {face.x + SCAN_SHIFT.x, face.y + SCAN_SHIFT.y}; }

// The drawing pixel at scale 1 of a scan-unit place.
constexpr Point drawing_pixel(Point scan_place) {
  return {(scan_place.x - SCAN_SHIFT.x) * PIXELS_PER_UNIT, (scan_place.y - SCAN_SHIFT.y) * PIXELS_PER_UNIT};
}

}  // namespace zl58_panel
