/*
 * Turns a clock reading into lightning streaks and an opening fraction into the arcs of eight
 * blades, keeping nothing between calls. struck() decides which of six slots are alight, aims each
 * from its start with ray_to(), grows the jagged line with bolt() and pulls stray points back
 * inside the rim. Its generators are built afresh from the slot number and a time step, so frames
 * can be computed in any order. Within one generator the order of next() calls is part of the
 * picture: an added or moved draw changes the values that follow. blade_edges() is plain geometry
 * and shares none of this.
 */
#include "zl58_panel/core/ultra/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

namespace zl58_panel::ultra::shapes {
namespace {

using drawn::lightning::Streak;

constexpr double PI = std::numbers::pi;

// floor(v) as a 64-bit integer, saturating; not a number gives 0.
std::int64_t saturating_floor(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  // The largest 64-bit integer has no exact double, so this literal becomes 2^63. Comparing with
  // >= therefore keeps 2^63 itself away from the cast, which would be undefined for it.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// A 64-bit integer reduced to 32 bits, so that seeds wrap as 32-bit sums.
std::uint32_t wrap(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// Points beyond the radius pulled in along their radius onto it.
void pull_in(std::vector<Point>& points, double radius) {
  for (Point& p : points) {
    const double d = std::sqrt(p.x * p.x + p.y * p.y);
    if (d > radius) p = {p.x / d * radius, p.y / d * radius};
  }
}

}  // namespace

// The state moves by a fixed step and the mixing works on a copy, so the state after n draws
// depends only on the seed and n. Dividing a 32-bit value by 2^32 keeps the result below 1.
double Seeded::next() {
  state += 0x6D2B79F5u;
  std::uint32_t t = state;
  t = (t ^ (t >> 15)) * (t | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

// Splits the segment at a displaced middle and recurses into the first half before the second, so
// points arrive in order from a to b. Each split takes one number for the push, and more only
// where a branch is considered.
void bolt(Seeded& generator, int depth, std::vector<Point>& points, std::vector<std::vector<Point>>* branches,
          Point a, Point b) {
  if (depth <= 0) {
    points.push_back(b);
    return;
  }
  const double dx = b.x - a.x, dy = b.y - a.y;
  // The lower bound keeps the division for the normal defined when a and b coincide.
  const double len = std::max(std::sqrt(dx * dx + dy * dy), 1e-9);
  const Point normal{-dy / len, dx / len};
  // The push is at most 15 % of the segment's length to either side, so a segment of length 20
  // bends by up to 3.
  const double push = (generator.next() - 0.5) * 0.3 * len;
  const Point mid{(a.x + b.x) / 2 + push * normal.x, (a.y + b.y) / 2 + push * normal.y};
  // The tests run left to right, so without a branch list, or below depth 3, no number is drawn
  // for the branch's chance.
  if (branches != nullptr && depth >= 3 && generator.next() < 0.35) {
    const double side = generator.next(), m = generator.next(), l = generator.next();
    const double turn = 0.4 + 0.6 * m;
    const double direction = std::atan2(dy, dx) + (side < 0.5 ? -turn : turn);
    const double length = len * (0.35 + 0.4 * l);
    std::vector<Point> branch{mid};
    // Passing no branch list keeps side bolts from growing their own. A split at depth 5 gives a
    // branch of depth 3: 8 segments, or 9 points with its start.
    bolt(generator, depth - 2, branch, nullptr, mid,
         {mid.x + length * std::cos(direction), mid.y + length * std::sin(direction)});
    branches->push_back(std::move(branch));
  }
  bolt(generator, depth - 1, points, branches, a, mid);
  bolt(generator, depth - 1, points, branches, mid, b);
}

// Solves for the distance t along a unit direction and takes the larger root. From (3, -4) at
// angle 0 with radius 20, along is 3 and inside is -375, so t = -3 + √384 ≈ 16.6 and the hit is
// about (19.6, -4).
Point ray_to(Point from, double angle, double radius) {
  const double dx = std::cos(angle), dy = std::sin(angle);
  const double along = from.x * dx + from.y * dy;
  const double inside = from.x * from.x + from.y * from.y - radius * radius;
  // A line that misses the circle would give a negative root; with 0 instead, the result is the
  // line's nearest point to the origin.
  const double t = -along + std::sqrt(std::max(along * along - inside, 0.0));
  return {from.x + t * dx, from.y + t * dy};
}

std::vector<Streak> struck(double clock, double strength, double size) {
  const double big = 46.0 * size, rim = 0.74 * big;
  const std::int64_t n = saturating_floor(clock / 0.045);
  std::vector<Streak> out;
  for (std::int64_t i = 0; i < 6; ++i) {
    // The period belongs to the slot and lies between 0.1 and 0.25 seconds. Slot 0 has seed 5,
    // whose first number 0.6898 gives about 0.203.
    const double period = 0.1 + 0.15 * Seeded(wrap(97 * i + 5)).next();
    const double x = clock / period + 0.37 * static_cast<double>(i);
    const std::int64_t m = saturating_floor(x);
    // Seeded by slot and period count, so the choice to show, the start and the basic aim hold for
    // a whole period.
    Seeded g(wrap(m) * 131u + wrap(7919 * i + 3));
    // A slot is shown with a chance of 20 % at strength 0 and 80 % at strength 1.
    if (g.next() > 0.6 * strength + 0.2) continue;
    const double alpha = radians(220.0 * g.next() - 200.0);
    const Point start{0.3 * big * std::cos(alpha), -0.35 * big + 0.06 * big * std::sin(alpha)};
    const double aim =
        alpha + 0.8 * (g.next() - 0.5) + 0.12 * std::sin(1.7 * static_cast<double>(i) + 2.3 * clock);
    const Point hit = ray_to(start, aim, rim);
    const double reach = 0.55 * strength + 0.45;
    const Point end{start.x + reach * (hit.x - start.x), start.y + reach * (hit.y - start.y)};

    // Seeded by slot and jag step instead, so the jagged shape changes every 0.045 seconds while
    // the start stays put.
    Seeded h(wrap(1013 * i + 1) + wrap(n) * 7u);
    Streak streak;
    streak.points = {start};
    bolt(h, 5, streak.points, &streak.branches, start, end);
    pull_in(streak.points, rim);
    for (auto& branch : streak.branches) pull_in(branch, rim);
    streak.end = end;
    const double life = x - static_cast<double>(m);
    // Brightness climbs from 0 to 1 over the first 12 % of the period, then sinks to 0.45 at its
    // end. The draw on the next line comes after bolt() has used the same generator, so it depends
    // on how many numbers the bolt took.
    const double fade = life < 0.12 ? life / 0.12 : 1.0 - 0.55 * (life - 0.12) / 0.88;
    streak.intensity = (0.7 + 0.3 * h.next()) * fade * (0.65 * strength + 0.35);
    out.push_back(std::move(streak));
  }
  return out;
}

std::array<Edge, 8> blade_edges(double open) {
  // The minimum keeps a closed shutter's corners apart; at radius 0 they would coincide and every
  // edge would have equal angles.
  const double rho = std::fmax(55.6196100146197 * open, 0.02);
  const double base = radians(72.0 * open - 90.0);
  std::array<Point, 8> corners;
  for (int i = 0; i < 8; ++i) {
    const double theta = base + i * PI / 4;
    corners[i] = {rho * std::cos(theta), rho * std::sin(theta)};
  }
  std::array<Edge, 8> edges;
  for (int i = 0; i < 8; ++i) {
    const Point a = corners[i], b = corners[(i + 1) % 8];
    const Point m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const double h = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)) / 2;
    const double phi = (i + 0.5) * PI / 4 + base;
    // Half the chord and the radius give the centre's distance from the chord. Fully open, h ≈
    // 21.28 and d ≈ 58.76; the chord's middle is 51.39 out, so stepping back along phi puts the
    // centre about 7.38 beyond the origin.
    const double d = std::sqrt(std::max(BLADE_RADIUS * BLADE_RADIUS - h * h, 0.0));
    Edge& e = edges[i];
    e.cx = m.x - d * std::cos(phi);
    e.cy = m.y - d * std::sin(phi);
    e.a1 = std::atan2(a.y - e.cy, a.x - e.cx);
    e.a2 = std::atan2(b.y - e.cy, b.x - e.cx);
    double delta = e.a2 - e.a1;
    // Angles from atan2 jump at ±π: from 3.0 to -3.0 the raw difference is -6, which becomes about
    // 0.28, a short positive turn.
    if (delta > PI) delta -= 2 * PI;
    if (delta < -PI) delta += 2 * PI;
    e.positive = delta >= 0;
  }
  return edges;
}

}  // namespace zl58_panel::ultra::shapes
