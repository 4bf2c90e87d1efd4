/*
 * Composes and applies affine transforms, and collects drawing calls into a path of verbs and
 * points. The builder keeps two parallel lists in which a move or line owns one point, a quad two,
 * a cubic three and a close none; readers of a path rely on that count. Finishing moves both lists
 * into the path, or yields none.
 */
#include "platform/raster/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::raster {

// The order counts: scale(2, 2).then(translate(3, 0)) takes x = 1 to 5, the other way round to 8.
Transform Transform::then(const Transform& n) const {
  return {n.sx * sx + n.kx * ky, n.ky * sx + n.sy * ky, n.sx * kx + n.kx * sy,
          n.ky * kx + n.sy * sy, n.sx * tx + n.kx * ty + n.tx, n.ky * tx + n.sy * ty + n.ty};
}

Transform Transform::rotate(double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  return {c, s, -s, c, 0, 0};
}

bool Transform::invertible() const {
  for (double v : {sx, ky, kx, sy, tx, ty}) {
    if (!std::isfinite(v)) return false;
  }
  const double det = sx * sy - kx * ky;
  // Finite entries can still overflow in the products, so the determinant is checked too.
  return std::isfinite(det) && det != 0.0;
}

Point Transform::apply(Point p) const {
  return {static_cast<float>(sx * p.x + kx * p.y + tx), static_cast<float>(ky * p.x + sy * p.y + ty)};
}

Rect bounds_of(std::span<const Point> points) {
  if (points.empty()) return {};
  float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
  for (const Point& p : points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Path::bounds() const { return bounds_of(points_); }

void PathBuilder::move_to(float x, float y) {
  // A move right after a move replaces it.
  if (!verbs_.empty() && verbs_.back() == Verb::Move) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(Verb::Move);
    points_.push_back({x, y});
  }
  last_move_ = {x, y};
  open_ = true;
}

// After a close the new subpath starts where the closed one started, so a line after push_rect()
// leaves from the rectangle's first corner.
void PathBuilder::start_if_needed() {
  if (open_) return;
  const Point at = points_.empty() ? Point{} : last_move_;
  move_to(at.x, at.y);
}

void PathBuilder::line_to(float x, float y) {
  start_if_needed();
  verbs_.push_back(Verb::Line);
  points_.push_back({x, y});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
  start_if_needed();
  verbs_.push_back(Verb::Quad);
  points_.insert(points_.end(), {{x1, y1}, {x, y}});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  start_if_needed();
  verbs_.push_back(Verb::Cubic);
  points_.insert(points_.end(), {{x1, y1}, {x2, y2}, {x, y}});
}

void PathBuilder::close() {
  // A close right after a move adds no verb, so the lone move can still be replaced or dropped.
  if (open_ && !verbs_.empty() && verbs_.back() != Verb::Move) verbs_.push_back(Verb::Close);
  open_ = false;
}

void PathBuilder::push_rect(const Rect& r) {
  move_to(r.x, r.y);
  line_to(r.x + r.width, r.y);
  line_to(r.x + r.width, r.y + r.height);
  line_to(r.x, r.y + r.height);
  close();
}

std::optional<Path> PathBuilder::finish() && {
  // A trailing move draws nothing.
  if (!verbs_.empty() && verbs_.back() == Verb::Move) {
    // A move owns exactly one point, so one is taken from each list to keep them in step.
    verbs_.pop_back();
    points_.pop_back();
  }
  if (verbs_.empty()) return std::nullopt;
  for (const Point& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  Path path;
  path.verbs_ = std::move(verbs_);
  path.points_ = std::move(points_);
  return path;
}

}  // namespace platform::raster
