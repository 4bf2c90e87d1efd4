// The shapes of the QUALITY window that both looks draw alike: the iris
// shutter's blade geometry and the seeded lightning. Opening units: origin
// at the window's centre, y down, the glass of radius 50.
#pragma once

#include <array>
#include <cstdint>
#include <numbers>
#include <vector>

#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/ultra/drawn/lightning.h"

namespace zl58_panel::ultra::shapes {

// Degrees in radians.
constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The lightning's random source (Mulberry32): the same seed always gives
// the same numbers, in [0, 1).
struct Seeded {
  std::uint32_t state = 0;

  explicit Seeded(std::uint32_t seed) : state(seed) {}
  double next();
};

// Appends a jagged bolt from a to b to `points` (not a itself): 2^depth
// points, the middle of each segment pushed sideways by the generator. With
// a branch list, segments of depth 3 or more may grow side bolts into it.
void bolt(Seeded& generator, int depth, std::vector<Point>& points, std::vector<std::vector<Point>>* branches,
          Point a, Point b);

// Where the ray from `from` at `angle` (radians, y down) leaves the circle of
// `radius` around the origin.
Point ray_to(Point from, double angle, double radius);

// The streaks of one moment of the lightning clock (seconds) at a strength
// and lamp size factor: at most six, the same for the same inputs.
std::vector<drawn::lightning::Streak> struck(double clock, double strength, double size);

// One shutter blade's edge: the centre of its circle of radius 62.5 and the
// angles (radians) at which that circle meets the blade's two corners, with
// the direction from a1 to a2 as the shorter way round.
struct Edge {
  double cx = 0.0;
  double cy = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
  bool positive = false;
  bool operator==(const Edge&) const = default;
};

// The radius of a blade's circle.
inline constexpr double BLADE_RADIUS = 62.5;

// The eight blades' edges in blade order for a shutter open from 0 to 1.
std::array<Edge, 8> blade_edges(double open);

}  // namespace zl58_panel::ultra::shapes
