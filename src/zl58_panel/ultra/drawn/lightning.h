// The lightning of the worn look's QUALITY window as a record: the bolts
// that one frame paints. Compared field by field, numbers numerically (a NaN
// never equals anything; 0 equals -0).
#pragma once

#include <vector>

#include "zl58_panel/geometry.h"

namespace zl58_panel::ultra::drawn::lightning {

// One bolt, in opening units.
struct Streak {
  std::vector<Point> points;                 // the main bolt, start to end
  std::vector<std::vector<Point>> branches;  // side bolts, each starting on the main bolt
  Point end;                                 // the aimed end, where the end spot is drawn
  double intensity = 0.0;                    // brightness, 0 to 1
  bool operator==(const Streak&) const = default;
};

struct Streaks {
  std::vector<Streak> streaks;
  double size = 0.0;      // the lamp size factor
  double strength = 0.0;  // the lightning's strength
  bool operator==(const Streaks&) const = default;
};

}  // namespace zl58_panel::ultra::drawn::lightning
