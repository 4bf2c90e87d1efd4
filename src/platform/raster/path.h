// Geometry of the rasteriser: points, rectangles, affine transforms and paths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::raster {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The affine map (x, y) -> (sx x + kx y + tx, ky x + sy y + ty).
struct Transform {
  double sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  static Transform from_row(double sx, double ky, double kx, double sy, double tx, double ty) {
    return {sx, ky, kx, sy, tx, ty};
  }
  static Transform translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // A turn about the origin by `degrees`, clockwise where y points down.
  static Transform rotate(double degrees);

  // This transform followed by `next`.
  Transform then(const Transform& next) const;
  // Whether every entry is finite and the map can be inverted.
  bool invertible() const;
  Point apply(Point p) const;

  bool operator==(const Transform&) const = default;
};

// The smallest rectangle holding every point; an empty one for none.
Rect bounds_of(std::span<const Point> points);

enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };

// A finished path: at least one segment, every coordinate finite.
class Path {
 public:
  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }
  // The smallest rectangle holding every point (control points included).
  Rect bounds() const;

 private:
  friend class PathBuilder;
  std::vector<Verb> verbs_;
  std::vector<Point> points_;
};

// Builds a path; coordinates are kept as 32-bit floats.
class PathBuilder {
 public:
  void move_to(float x, float y);
  // A segment drawn after a close or before any move starts a new subpath
  // at the last point (the origin at first).
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();
  // A closed rectangle as its own subpath.
  void push_rect(const Rect& rect);

  bool empty() const { return verbs_.empty(); }

  // The path, or none when it has no segment (a lone move is none) or a
  // coordinate is not finite.
  std::optional<Path> finish() &&;

 private:
  void start_if_needed();
  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  bool open_ = false;
  Point last_move_;
};

}  // namespace platform::raster
