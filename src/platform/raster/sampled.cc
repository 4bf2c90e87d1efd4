#include "platform/raster/sampled.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::raster {
namespace {

// A cairo matrix: x' = xx x + xy y + x0, y' = yx x + yy y + y0. Every
// operation below is written with cairo's own order of operations, so
// that the doubles come out bit for bit as cairo's do.
struct Affine {
  double xx, yx, xy, yy, x0, y0;
};

void distance(const Affine& m, double& x, double& y) {
  const double nx = m.xx * x + m.xy * y;
  const double ny = m.yx * x + m.yy * y;
  x = nx, y = ny;
}

void point(const Affine& m, double& x, double& y) {
  distance(m, x, y);
  x += m.x0, y += m.y0;
}

// The translation (tx, ty) applied before `m`.
void translate(Affine& m, double tx, double ty) {
  m.x0 = tx * m.xx + ty * m.xy + m.x0;
  m.y0 = tx * m.yx + ty * m.yy + m.y0;
}

bool invert(Affine& m) {
  if (m.xy == 0.0 && m.yx == 0.0) {
    m.x0 = -m.x0, m.y0 = -m.y0;
    if (m.xx != 1.0) {
      if (m.xx == 0.0) return false;
      m.xx = 1.0 / m.xx;
      m.x0 *= m.xx;
    }
    if (m.yy != 1.0) {
      if (m.yy == 0.0) return false;
      m.yy = 1.0 / m.yy;
      m.y0 *= m.yy;
    }
    return true;
  }
  const double det = m.xx * m.yy - m.yx * m.xy;
  if (!std::isfinite(det) || det == 0.0) return false;
  const double a = m.xx, b = m.yx, c = m.xy, d = m.yy, tx = m.x0, ty = m.y0;
  m = {d, -b, -c, a, c * ty - d * tx, b * tx - a * ty};
  const double s = 1 / det;
  m.xx *= s, m.yx *= s, m.xy *= s, m.yy *= s, m.x0 *= s, m.y0 *= s;
  return true;
}

// cairo's test for a matrix that only swaps, flips or keeps the axes
// at unit scale (it then skips filtering and the offset correction).
bool unity_scale(const Affine& m) {
  constexpr double epsilon = 1.0 / 256;
  const double det = m.xx * m.yy - m.yx * m.xy;
  if (std::fabs(det * det - 1.0) < epsilon) {
    if (std::fabs(m.xy) < epsilon && std::fabs(m.yx) < epsilon) return true;
    if (std::fabs(m.xx) < epsilon && std::fabs(m.yy) < epsilon) return true;
  }
  return false;
}

// cairo's double to fixed point: add a magic number and keep the low
// 32 bits, which rounds to the nearest step, ties to even.
std::int32_t magic_fixed(double d, double magic) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d + magic)));
}
std::int32_t fixed_24_8(double d) { return magic_fixed(d, 26388279066624.0); }  // 1.5 × 2^44
std::int32_t fixed_16_16(double d) { return magic_fixed(d, 103079215104.0); }   // 1.5 × 2^36

// A pixman 16.16 affine transform (its third row is 0 0 1).
struct Fixed {
  std::int32_t m[2][3];
};

// pixman's point transform (31.16 arithmetic, each row's fractions
// rounded once); false when a result does not fit 16.16.
bool transform_point(const Fixed& t, std::int32_t v[3]) {
  std::int64_t out[2];
  for (int i = 0; i < 2; ++i) {
    std::int64_t hi = 0, lo = 0;
    for (int k = 0; k < 3; ++k) {
      hi += std::int64_t{t.m[i][k]} * (std::int64_t{v[k]} >> 16);
      lo += std::int64_t{t.m[i][k]} * (std::int64_t{v[k]} & 0xFFFF);
    }
    out[i] = hi + ((lo + 0x8000) >> 16);
  }
  // The third row: 0 0 1 keeps v[2].
  const std::int64_t w = std::int64_t{65536} * (std::int64_t{v[2]} >> 16) +
                         ((std::int64_t{65536} * (std::int64_t{v[2]} & 0xFFFF) + 0x8000) >> 16);
  bool fits = true;
  for (int i = 0; i < 2; ++i) {
    v[i] = static_cast<std::int32_t>(out[i]);
    fits = fits && v[i] == out[i];
  }
  v[2] = static_cast<std::int32_t>(w);
  return fits && v[2] == w;
}

// The 16.16 form of `m` that cairo hands pixman, corrected so that it
// maps the composite extents' centre (xc, yc) where the double matrix
// does. None where cairo would refuse the matrix.
std::optional<Fixed> pixman_matrix(const Affine& m, double xc, double yc) {
  Fixed t{{{fixed_16_16(m.xx), fixed_16_16(m.xy), fixed_16_16(m.x0)},
           {fixed_16_16(m.yx), fixed_16_16(m.yy), fixed_16_16(m.y0)}}};
  if (unity_scale(m)) return t;
  constexpr double max_int = 32767;
  for (double v : {m.xx, m.xy, m.x0, m.yx, m.yy, m.y0}) {
    if (std::fabs(v) > max_int) return std::nullopt;
  }
  Affine inv = m;
  if (!invert(inv)) return t;
  for (int round = 0; round < 5; ++round) {
    std::int32_t v[3] = {fixed_16_16(xc), fixed_16_16(yc), 1 << 16};
    if (!transform_point(t, v)) return t;
    double x = v[0] / 65536.0, y = v[1] / 65536.0;
    point(inv, x, y);
    x -= xc, y -= yc;
    distance(m, x, y);
    const std::int32_t dx = fixed_16_16(x), dy = fixed_16_16(y);
    t.m[0][2] -= dx, t.m[1][2] -= dy;
    if (dx == 0 && dy == 0) break;
  }
  return t;
}

// The pattern matrix split into a whole-pixel source offset and the rest,
// which cairo keeps small for pixman's sake: of the translation and the
// solutions of |x| = |(m p)x|, |y| = |(m p)y| the one of least norm,
// floored.
Affine split_offset(Affine m, int& ix, int& iy) {
  ix = iy = 0;
  translate(m, 0, 0);
  if (m.x0 == 0.0 && m.y0 == 0.0) return m;
  double tx = m.x0, ty = m.y0;
  double norm = std::max(std::fabs(tx), std::fabs(ty));
  for (int i = -1; i < 2; i += 2) {
    for (int j = -1; j < 2; j += 2) {
      double den = (m.xx + i) * (m.yy + j) - m.xy * m.yx;
      if (std::fabs(den) < DBL_EPSILON) continue;
      double x = m.y0 * m.xy - m.x0 * (m.yy + j);
      double y = m.x0 * m.yx - m.y0 * (m.xx + i);
      den = 1 / den;
      x *= den, y *= den;
      const double new_norm = std::max(std::fabs(x), std::fabs(y));
      if (norm > new_norm) norm = new_norm, tx = x, ty = y;
    }
  }
  tx = std::floor(tx), ty = std::floor(ty);
  ix = static_cast<int>(-tx), iy = static_cast<int>(-ty);
  translate(m, tx, ty);
  return m;
}

// The separable filter cairo builds for its best quality: Catmull-Rom (a
// box beyond 16 times shrinking), its width and phases from the scale.
enum class Kernel { CatmullRom, Box };

double box(double x, double r) {
  return std::max(0.0, std::min(std::min(r, 1.0), std::min((r + 1) / 2 - x, (r + 1) / 2 + x)));
}

double cubic(double x, double r) {
  constexpr double B = 0.0, C = 0.5;
  if (r < 1.0) return cubic(x * 2 - .5, r * 2) + cubic(x * 2 + .5, r * 2);
  const double ax = std::fabs(x / r);
  if (ax < 1) return (((12 - 9 * B - 6 * C) * ax + (-18 + 12 * B + 6 * C)) * ax * ax + (6 - 2 * B)) / 6;
  if (ax < 2) {
    return ((((-B - 6 * C) * ax + (6 * B + 30 * C)) * ax + (-12 * B - 48 * C)) * ax + (8 * B + 24 * C)) / 6;
  }
  return 0.0;
}

int kernel_width(Kernel k, double r) {
  if (k == Kernel::Box) return r < 1.0 ? 2 : static_cast<int>(std::ceil(r + 1));
  const double w = std::ceil(r * 4);
  return 2 > w ? 2 : static_cast<int>(w);
}

// One axis of the table: for each phase, its taps in 16.16, normalised
// to sum to one with the rounding error put on the middle tap.
struct Axis {
  int width = 0;
  int phase_bits = 0;
  std::vector<std::int32_t> taps;  // (1 << phase_bits) × width
  // The same taps with the zeros at either end left out: each phase's
  // first kept tap and `kept` taps from it (a zero tap adds nothing).
  int kept = 0;
  std::vector<std::int32_t> kept_taps;  // (1 << phase_bits) × kept
  std::vector<std::int32_t> first;      // per phase
};

// Finds the narrowest window that holds every phase's nonzero taps.
void trim(Axis& a) {
  const int phases = 1 << a.phase_bits;
  std::vector<std::int32_t> lo(static_cast<std::size_t>(phases), 0), hi(static_cast<std::size_t>(phases), 0);
  int kept = 1;
  for (int i = 0; i < phases; ++i) {
    const std::int32_t* p = a.taps.data() + static_cast<std::ptrdiff_t>(i) * a.width;
    int l = 0, h = a.width - 1;
    while (l < h && p[l] == 0) ++l;
    while (h > l && p[h] == 0) --h;
    lo[static_cast<std::size_t>(i)] = l, hi[static_cast<std::size_t>(i)] = h;
    kept = std::max(kept, h - l + 1);
  }
  a.kept = kept;
  a.kept_taps.assign(static_cast<std::size_t>(phases * kept), 0);
  a.first.assign(static_cast<std::size_t>(phases), 0);
  for (int i = 0; i < phases; ++i) {
    // The window starts at the first nonzero tap, or earlier where it
    // would run past the last tap.
    const int start = std::min(lo[static_cast<std::size_t>(i)], a.width - kept);
    a.first[static_cast<std::size_t>(i)] = start;
    for (int j = 0; j < kept; ++j) {
      a.kept_taps[static_cast<std::size_t>(i * kept + j)] = a.taps[static_cast<std::size_t>(i * a.width + start + j)];
    }
  }
}

Axis axis(Kernel k, double r) {
  Axis a;
  a.width = kernel_width(k, r);
  if (a.width > 1) {
    while (r * (1 << a.phase_bits) <= 128.0) ++a.phase_bits;
  }
  const int phases = 1 << a.phase_bits;
  a.taps.assign(static_cast<std::size_t>(phases * a.width), 0);
  const double step = 1.0 / phases;
  std::int32_t* p = a.taps.data();
  for (int i = 0; i < phases; ++i, p += a.width) {
    if (a.width <= 1) {
      p[0] = 1 << 16;
      continue;
    }
    const double frac = (i + .5) * step;
    const double x1 = std::ceil(frac - a.width / 2.0 - 0.5) - frac + 0.5;
    double total = 0;
    for (int j = 0; j < a.width; ++j) {
      const double v = k == Kernel::Box ? box(x1 + j, r) : cubic(x1 + j, r);
      total += v;
      p[j] = static_cast<std::int32_t>(v * 65536.0);
    }
    total = 1 / total;
    std::int32_t new_total = 0;
    for (int j = 0; j < a.width; ++j) new_total += (p[j] = static_cast<std::int32_t>(p[j] * total));
    p[a.width / 2] += (1 << 16) - new_total;
  }
  trim(a);
  return a;
}

// The scale factors cairo reads off the pattern matrix, bent as its best
// filter bends them.
void filter_of(const Affine& pattern, Kernel& kernel, double& dx, double& dy) {
  dx = std::hypot(pattern.xx, pattern.xy);
  dy = std::hypot(pattern.yx, pattern.yy);
  if (!(dx < 0x7FFF)) dx = 0x7FFF;
  if (!(dy < 0x7FFF)) dy = 0x7FFF;
  kernel = Kernel::CatmullRom;
  for (double* d : {&dx, &dy}) {
    if (*d > 16.0) {
      *d = 16.0;
      kernel = Kernel::Box;
    } else if (*d < 1.0) {
      if (*d < 1.0 / 128) {
        *d = 1.0 / 127;
      } else if (*d < 0.5) {
        *d = 1.0 / (1.0 / *d - 1.0);
      } else {
        *d = 1.0;
      }
    }
  }
}

struct Box {
  std::int32_t x, y, width, height;
};

bool intersect(Box& a, const Box& b) {
  const std::int32_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  const std::int32_t x2 = std::min(a.x + a.width, b.x + b.width), y2 = std::min(a.y + a.height, b.y + b.height);
  if (x1 >= x2 || y1 >= y2) return false;
  a = {x1, y1, x2 - x1, y2 - y1};
  return true;
}

std::int32_t floor_8(std::int32_t f) { return f >> 8; }
std::int32_t ceil_8(std::int32_t f) { return static_cast<std::int32_t>((std::int64_t{f} + 255) >> 8); }

struct Corner {
  std::int32_t x, y;
};

// The composite extents cairo works in for the rectangle drawn: the
// rounded box of its fixed-point corners, cut by the target. Where the
// box reaches outside the target cairo clips the polygon to the target
// and shrinks the extents to the clipped polygon's; that is the same box
// whenever each extreme corner lies well inside the target across its
// direction, and only then is an answer given.
std::optional<Box> composite_extents(const std::array<Corner, 4>& c, std::uint32_t width, std::uint32_t height) {
  std::int32_t x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const Corner& p : c) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  const Box mask{floor_8(x0), floor_8(y0), ceil_8(x1) - floor_8(x0), ceil_8(y1) - floor_8(y0)};
  const Box target{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  Box out = mask;
  if (!intersect(out, target)) return std::nullopt;
  const bool inside = mask.x >= 0 && mask.y >= 0 && mask.x + mask.width <= target.width &&
                      mask.y + mask.height <= target.height;
  if (inside) return out;
  const auto well_inside = [](std::int32_t v, std::int32_t size) { return v >= 256 && v <= (size - 1) * 256; };
  for (const Corner& p : c) {
    if ((p.x == x0 || p.x == x1) && !well_inside(p.y, target.height)) return std::nullopt;
    if ((p.y == y0 || p.y == y1) && !well_inside(p.x, target.width)) return std::nullopt;
  }
  return out;
}

// The cairo fill that decides which pixels the turned rectangle covers,
// made as Pixmap::draw_pixmap makes its fill, with an opaque white source.
void cover(Pixmap& target, const Affine& ctm, double w, double h) {
  cairo_surface_mark_dirty(target.surface());
  cairo_t* cr = cairo_create(target.surface());
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_matrix_t m;
  cairo_matrix_init(&m, ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0);
  cairo_set_matrix(cr, &m);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target.surface());
}

// The source rectangle cairo expects the filter to read for the extents:
// the box of the turned corner pixels' centres, widened by about twice
// the filter's scale.
Box sampled_area(const Affine& m, const Box& e) {
  double x1 = e.x + 0.5, y1 = e.y + 0.5;
  double x2 = x1 + (e.width - 1), y2 = y1 + (e.height - 1);
  double qx[4] = {x1, x2, x1, x2}, qy[4] = {y1, y1, y2, y2};
  for (int i = 0; i < 4; ++i) point(m, qx[i], qy[i]);
  double min_x = qx[0], max_x = qx[0], min_y = qy[0], max_y = qy[0];
  for (int i = 1; i < 4; ++i) {
    if (qx[i] < min_x) min_x = qx[i];
    if (qx[i] > max_x) max_x = qx[i];
    if (qy[i] < min_y) min_y = qy[i];
    if (qy[i] > max_y) max_y = qy[i];
  }
  double padx = std::hypot(m.xx, m.xy) * 1.98;
  if (padx > 7.92) padx = 7.92;
  double pady = std::hypot(m.yx, m.yy) * 1.98;
  if (pady > 7.92) pady = 7.92;
  constexpr double lowest = -8388608.0, highest = 8388607.0;
  x1 = std::floor(min_x - padx);
  if (x1 < lowest) x1 = lowest;
  y1 = std::floor(min_y - pady);
  if (y1 < lowest) y1 = lowest;
  x2 = std::floor(max_x + padx) + 1.0;
  if (x2 > highest) x2 = highest;
  y2 = std::floor(max_y + pady) + 1.0;
  if (y2 > highest) y2 = highest;
  const auto x = static_cast<std::int32_t>(x1), y = static_cast<std::int32_t>(y1);
  return {x, y, static_cast<std::int32_t>(x2 - x1), static_cast<std::int32_t>(y2 - y1)};
}

std::uint8_t clip_byte(std::int32_t total) {
  return static_cast<std::uint8_t>(std::clamp((total + 0x8000) >> 16, 0, 255));
}

// Two channels summed in one 64-bit word: the upper in the high half, the
// lower in the low half. Each true sum fits 32 signed bits, so the low
// half is the lower sum and what its sign borrowed is given back.
struct Pair {
  std::int64_t sum = 0;
  std::int32_t low() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)); }
  std::int32_t high() const { return static_cast<std::int32_t>((sum - low()) >> 32); }
};

std::int64_t red_blue(std::uint32_t p) { return std::int64_t{red_of(p)} << 32 | blue_of(p); }
std::int64_t alpha_green(std::uint32_t p) { return std::int64_t{alpha_of(p)} << 32 | green_of(p); }

// Samples as pixman's separable-convolution fetcher takes them at 16.16
// source places: the place rounded to the middle of its phase, the taps
// from the phase's row of each table, each tap's weight the product of
// the two rounded to 16.16, every channel's sum rounded and clamped.
struct Sampler {
  const Pixmap& picture;
  const Axis& ax;
  const Axis& ay;
  std::int32_t x_off, y_off, x_shift, y_shift;

  // Where one sample's taps start and which weights they take.
  struct Taps {
    const std::int32_t* fx;
    const std::int32_t* fy;
    std::int32_t x1, y1;
  };

  Taps locate(std::int32_t vx, std::int32_t vy) const {
    const std::int32_t x = ((vx >> x_shift) << x_shift) + ((1 << x_shift) >> 1);
    const std::int32_t y = ((vy >> y_shift) << y_shift) + ((1 << y_shift) >> 1);
    const std::int32_t px = (x & 0xffff) >> x_shift;
    const std::int32_t py = (y & 0xffff) >> y_shift;
    return {ax.kept_taps.data() + static_cast<std::ptrdiff_t>(px) * ax.kept,
            ay.kept_taps.data() + static_cast<std::ptrdiff_t>(py) * ay.kept,
            ((x - 1 - x_off) >> 16) + ax.first[static_cast<std::size_t>(px)],
            ((y - 1 - y_off) >> 16) + ay.first[static_cast<std::size_t>(py)]};
  }

  // Whether all taps are four by four inside the picture.
  bool inside_4x4(const Taps& t) const {
    return ax.kept == 4 && ay.kept == 4 && t.x1 >= 0 && t.y1 >= 0 &&
           t.x1 + 4 <= static_cast<std::int32_t>(picture.width()) &&
           t.y1 + 4 <= static_cast<std::int32_t>(picture.height());
  }

  static std::uint32_t result(const Pair& rb, const Pair& ag) {
    return pixel(clip_byte(rb.high()), clip_byte(ag.low()), clip_byte(rb.low()), clip_byte(ag.high()));
  }

  std::uint32_t at(std::int32_t vx, std::int32_t vy) const {
    const Taps t = locate(vx, vy);
    if (!inside_4x4(t)) return edge_taps(t);
    Pair rb, ag;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t* row = picture.row(static_cast<std::uint32_t>(t.y1 + i)) + t.x1;
      const std::int64_t wy = t.fy[i];
      for (int j = 0; j < 4; ++j) {
        const std::int64_t f = (t.fx[j] * wy + 0x8000) >> 16;
        rb.sum += red_blue(row[j]) * f;
        ag.sum += alpha_green(row[j]) * f;
      }
    }
    return result(rb, ag);
  }

  // Any taps, the picture's edge pixels read for those beyond it.
  std::uint32_t edge_taps(const Taps& t) const {
    const auto w = static_cast<std::int32_t>(picture.width());
    const auto h = static_cast<std::int32_t>(picture.height());
    Pair rb, ag;
    for (std::int32_t i = 0; i < ay.kept; ++i) {
      const std::int32_t ry = std::clamp(t.y1 + i, 0, h - 1);
      const std::uint32_t* row = picture.row(static_cast<std::uint32_t>(ry));
      for (std::int32_t j = 0; j < ax.kept; ++j) {
        const std::int32_t rx = std::clamp(t.x1 + j, 0, w - 1);
        const std::int64_t f = (std::int64_t{t.fx[j]} * t.fy[i] + 0x8000) >> 16;
        rb.sum += red_blue(row[rx]) * f;
        ag.sum += alpha_green(row[rx]) * f;
      }
    }
    return result(rb, ag);
  }
};

// n samples into `out`, the first at (vx, vy), each next one step
// (ux, uy) on, as pixman steps along a row.
void span(const Sampler& s, std::uint32_t* out, std::uint32_t n, std::int32_t vx, std::int32_t vy, std::int32_t ux,
          std::int32_t uy) {
  for (std::uint32_t k = 0; k < n; ++k) {
    out[k] = s.at(vx, vy);
    vx = static_cast<std::int32_t>(static_cast<std::uint32_t>(vx) + static_cast<std::uint32_t>(ux));
    vy = static_cast<std::int32_t>(static_cast<std::uint32_t>(vy) + static_cast<std::uint32_t>(uy));
  }
}

#if defined(__x86_64__)
#define RASTER_AVX2 __attribute__((target("avx2")))

// One row's four tap weights, twice over: the rounded product fits 32
// bits, so its low half is the weight.
RASTER_AVX2 inline __m256i row_weights(__m256i fx64, std::int32_t fy, __m256i half, __m256i low_halves) {
  const __m256i p = _mm256_mul_epi32(fx64, _mm256_set1_epi64x(fy));
  return _mm256_permutevar8x32_epi32(_mm256_srli_epi64(_mm256_add_epi64(p, half), 16), low_halves);
}

// Two pixels' four channels times their two taps' weights.
RASTER_AVX2 inline __m256i two_taps(const std::uint32_t* at, __m256i weights, __m256i spread) {
  const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
  return _mm256_mullo_epi32(px, _mm256_permutevar8x32_epi32(weights, spread));
}

// The same span with the sixteen taps of a sample inside the picture
// taken in AVX2: each tap's weight the 64-bit product of its column's and
// row's weights rounded to 16.16, two pixels' four channels a step.
RASTER_AVX2 void span_avx2(const Sampler& s, std::uint32_t* out, std::uint32_t n, std::int32_t vx, std::int32_t vy,
                           std::int32_t ux, std::int32_t uy) {
  const __m256i half = _mm256_set1_epi64x(0x8000);
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i spread1 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m256i spread2 = _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5);
  const __m256i spread3 = _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7);
  const __m128i round = _mm_set1_epi32(0x8000);
  const std::uint32_t* data = s.picture.row(0);
  const std::size_t stride = s.picture.stride();
  for (std::uint32_t k = 0; k < n; ++k) {
    const Sampler::Taps t = s.locate(vx, vy);
    if (s.inside_4x4(t)) {
      const __m256i fx64 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.fx)));
      const __m256i w01 =
          _mm256_blend_epi32(row_weights(fx64, t.fy[0], half, low_halves), row_weights(fx64, t.fy[1], half, low_halves), 0xF0);
      const __m256i w23 =
          _mm256_blend_epi32(row_weights(fx64, t.fy[2], half, low_halves), row_weights(fx64, t.fy[3], half, low_halves), 0xF0);
      const std::uint32_t* p = data + static_cast<std::size_t>(t.y1) * stride + static_cast<std::size_t>(t.x1);
      __m256i a = _mm256_add_epi32(two_taps(p, w01, spread0), two_taps(p + 2, w01, spread1));
      __m256i b = _mm256_add_epi32(two_taps(p + stride, w01, spread2), two_taps(p + stride + 2, w01, spread3));
      a = _mm256_add_epi32(a, _mm256_add_epi32(two_taps(p + 2 * stride, w23, spread0),
                                               two_taps(p + 2 * stride + 2, w23, spread1)));
      b = _mm256_add_epi32(b, _mm256_add_epi32(two_taps(p + 3 * stride, w23, spread2),
                                               two_taps(p + 3 * stride + 2, w23, spread3)));
      const __m256i acc = _mm256_add_epi32(a, b);
      __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      sum = _mm_srai_epi32(_mm_add_epi32(sum, round), 16);
      sum = _mm_packs_epi32(sum, sum);
      out[k] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    } else {
      out[k] = s.edge_taps(t);
    }
    vx = static_cast<std::int32_t>(static_cast<std::uint32_t>(vx) + static_cast<std::uint32_t>(ux));
    vy = static_cast<std::int32_t>(static_cast<std::uint32_t>(vy) + static_cast<std::uint32_t>(uy));
  }
}
#endif

bool vector_taps() {
#if defined(__x86_64__)
  return sampler_lanes().get() >= 4 && base::has_avx2();
#else
  return false;
#endif
}

}  // namespace

base::LaneWidth& sampler_lanes() {
  static base::LaneWidth width;
  return width;
}

bool draw_bicubic_into_clear(Pixmap& target, const Pixmap& picture, const Transform& transform) {
  if (!transform.invertible()) return false;
  if (picture.width() < 2 || picture.height() < 2 || target.width() < 2 || target.height() < 2) return false;
  const Affine ctm{transform.sx, transform.ky, transform.kx, transform.sy, transform.tx, transform.ty};
  if (ctm.xy == 0.0 && ctm.yx == 0.0) return false;

  // The rectangle's corners as cairo's path holds them: the first point
  // transformed, then each side's transformed length added in 24.8.
  const double w = picture.width(), h = picture.height();
  double px = 0, py = 0;
  point(ctm, px, py);
  // Far places would wrap cairo's 24.8 numbers; they are cairo's to draw.
  constexpr double far = 1 << 20;
  for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
    double x = cx, y = cy;
    point(ctm, x, y);
    if (!(std::fabs(x) < far && std::fabs(y) < far)) return false;
  }
  std::array<Corner, 4> corners{};
  corners[0] = {fixed_24_8(px), fixed_24_8(py)};
  const double sides[3][2] = {{w, 0}, {0, h}, {-w, 0}};
  for (int i = 0; i < 3; ++i) {
    double dx = sides[i][0], dy = sides[i][1];
    distance(ctm, dx, dy);
    corners[i + 1] = {corners[i].x + fixed_24_8(dx), corners[i].y + fixed_24_8(dy)};
  }
  // Any side parallel to an axis could make cairo take its rectilinear road.
  for (int i = 0; i < 4; ++i) {
    const Corner& a = corners[i];
    const Corner& b = corners[(i + 1) % 4];
    if (a.x == b.x || a.y == b.y) return false;
  }
  const auto extents = composite_extents(corners, target.width(), target.height());
  if (!extents) return false;

  Affine pattern = ctm;
  if (!invert(pattern)) return false;
  if (unity_scale(pattern)) return false;  // cairo may then drop the filter altogether
  int ix = 0, iy = 0;
  const Affine moved = split_offset(pattern, ix, iy);
  const double xc = extents->x + extents->width / 2.;
  const double yc = extents->y + extents->height / 2.;
  const auto fixed = pixman_matrix(moved, xc, yc);
  if (!fixed) return false;

  Kernel kernel{};
  double sx = 1, sy = 1;
  filter_of(pattern, kernel, sx, sy);
  const Axis ax = axis(kernel, sx);
  const Axis ay = axis(kernel, sy);

  // Where cairo expects every sample inside the picture it reads past the
  // edges as transparent, not padded; such draws (a window into the middle
  // of a picture) are not this road's.
  const Box sample = sampled_area(pattern, *extents);
  if (sample.x >= 0 && sample.y >= 0 && sample.x + sample.width <= static_cast<std::int32_t>(w) &&
      sample.y + sample.height <= static_cast<std::int32_t>(h)) {
    return false;
  }

  cover(target, ctm, w, h);
  const Sampler sampler{picture,
                        ax,
                        ay,
                        ((ax.width << 16) - (1 << 16)) >> 1,
                        ((ay.width << 16) - (1 << 16)) >> 1,
                        16 - ax.phase_bits,
                        16 - ay.phase_bits};
  const Fixed& t = *fixed;
  // The place of pixel (X, Y) of the source iteration is the matrix at
  // its centre: whole parts exactly, the halves rounded once; along a run
  // it steps by the first column, as pixman steps it.
  const std::int64_t cx = (std::int64_t{t.m[0][0]} * 32768 + std::int64_t{t.m[0][1]} * 32768 + 0x8000) >> 16;
  const std::int64_t cy = (std::int64_t{t.m[1][0]} * 32768 + std::int64_t{t.m[1][1]} * 32768 + 0x8000) >> 16;
  const bool vector = vector_taps();
  const std::int32_t ux = t.m[0][0], uy = t.m[1][0];
  for (std::uint32_t y = 0; y < target.height(); ++y) {
    std::uint32_t* row = target.row(y);
    const std::int64_t Y = std::int64_t{y} + iy;
    const std::uint32_t width = target.width();
    // Each run of covered pixels is sampled from its first pixel's place on.
    for (std::uint32_t x = 0; x < width;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      std::uint32_t end = x + 1;
      while (end < width && row[end] != 0) ++end;
      const std::int64_t X = std::int64_t{x} + ix;
      const auto vx = static_cast<std::int32_t>(t.m[0][0] * X + t.m[0][1] * Y + t.m[0][2] + cx);
      const auto vy = static_cast<std::int32_t>(t.m[1][0] * X + t.m[1][1] * Y + t.m[1][2] + cy);
#if defined(__x86_64__)
      if (vector) {
        span_avx2(sampler, row + x, end - x, vx, vy, ux, uy);
      } else {
        span(sampler, row + x, end - x, vx, vy, ux, uy);
      }
#else
      (void)vector;
      span(sampler, row + x, end - x, vx, vy, ux, uy);
#endif
      x = end;
    }
  }
  cairo_surface_mark_dirty(target.surface());
  return true;
}

}  // namespace platform::raster
