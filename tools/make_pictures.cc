// Draws the worn look's built-in pictures with cairo and writes them as
// <folder>/<slot>.png, one file per distinct picture, named by the first
// slot that uses it:
//
//   make_pictures <folder>
//
// Every picture has its slot's exact size and colour type (RGB for the face
// and the glass, RGBA on transparent ground for the rest). The only
// randomness is a fixed-seed generator of our own, and nothing reads the
// clock, so running it again writes the same bytes. Shading is smooth and
// the face's grain is a few drawn strokes, not noise over every pixel, which
// keeps the set small.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr double PI = 3.14159265358979323846;

// Knob pictures hold the knob inside a margin: its radius is the picture's
// half-size divided by these, so that the face art's knob sizes fit it.
constexpr double KNOB_BIG_FACTOR = 1.008189262966333;
constexpr double KNOB_SMALL_FACTOR = 1.3261105092091008;

// splitmix64: a small generator whose sequence is the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(std::uint32_t v) {
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

void stop(cairo_pattern_t* p, double offset, Rgb c, double a = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, a);
}

void source(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Sets the pattern as the source and drops the caller's reference.
void use(cairo_t* cr, cairo_pattern_t* p) {
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
  cairo_arc(cr, x + r, y + r, r, PI, 3 * PI / 2);
  cairo_close_path(cr);
}

void disc(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * PI);
}

// A radial light whose bright point sits toward the upper left, as the
// face art lights everything.
cairo_pattern_t* top_left_light(double cx, double cy, double r, Rgb light, Rgb mid, Rgb dark) {
  cairo_pattern_t* p = cairo_pattern_create_radial(cx - 0.35 * r, cy - 0.35 * r, 0.05 * r, cx, cy, r);
  stop(p, 0.0, light);
  stop(p, 0.55, mid);
  stop(p, 1.0, dark);
  return p;
}

// A soft shadow below and right of a disc, fading to nothing.
void disc_shadow(cairo_t* cr, double cx, double cy, double r, double reach, double alpha) {
  cairo_pattern_t* p = cairo_pattern_create_radial(cx + 0.04 * r, cy + 0.06 * r, r * 0.9, cx + 0.04 * r,
                                                   cy + 0.06 * r, r + reach);
  cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, alpha);
  cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
  use(cr, p);
  disc(cr, cx + 0.04 * r, cy + 0.06 * r, r + reach);
  cairo_fill(cr);
}

// Darkens a band along every edge of the picture, fading inward.
void shade_edges(cairo_t* cr, double w, double h, double band, Rgb colour, double alpha) {
  const double edges[4][4] = {{0, 0, 0, band}, {0, h, 0, h - band}, {0, 0, band, 0}, {w, 0, w - band, 0}};
  for (const auto& e : edges) {
    cairo_pattern_t* p = cairo_pattern_create_linear(e[0], e[1], e[2], e[3]);
    stop(p, 0.0, colour, alpha);
    stop(p, 1.0, colour, 0.0);
    use(cr, p);
    cairo_paint(cr);
  }
}

class Picture {
 public:
  Picture(int width, int height, bool alpha)
      : surface_(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height)),
        cr_(cairo_create(surface_)) {}
  ~Picture() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  cairo_t* cr() const { return cr_; }
  bool save(const std::string& folder, const char* slot) {
    cairo_surface_flush(surface_);
    const std::string path = folder + "/" + slot + ".png";
    if (cairo_surface_write_to_png(surface_, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "make_pictures: cannot write %s\n", path.c_str());
      return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// The worn cream face plate: warm shading, wood-like grain strokes, stains
// and worn edges.
void face(cairo_t* cr, int w, int h) {
  Random rnd(0x2e58f00d);
  cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, w, h);
  stop(base, 0.0, hex(0xf1ead2));
  stop(base, 0.5, hex(0xe8dfc3));
  stop(base, 1.0, hex(0xdcd1b1));
  use(cr, base);
  cairo_paint(cr);

  // Grain: long, faint, nearly horizontal strokes.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 520; ++i) {
    const double x = rnd.uniform(-100, w), y = rnd.uniform(0, h);
    const double len = rnd.uniform(60, 380), tilt = rnd.uniform(-0.04, 0.04);
    const bool light = rnd.uniform(0, 1) < 0.35;
    cairo_set_line_width(cr, rnd.uniform(0.7, 2.2));
    source(cr, light ? hex(0xfffaea) : hex(0x8a7a55), rnd.uniform(0.04, 0.10));
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + len / 3, y + tilt * len + rnd.uniform(-3, 3), x + 2 * len / 3,
                   y + tilt * len + rnd.uniform(-3, 3), x + len, y + 2 * tilt * len);
    cairo_stroke(cr);
  }

  // Stains: soft brown blotches and a few rings left by cups.
  for (int i = 0; i < 16; ++i) {
    const double cx = rnd.uniform(0, w), cy = rnd.uniform(0, h), r = rnd.uniform(25, 140);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, rnd.uniform(0, PI));
    cairo_scale(cr, 1.0, rnd.uniform(0.45, 1.0));
    cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, r);
    stop(p, 0.0, hex(0x8c6a35), rnd.uniform(0.06, 0.14));
    stop(p, 0.7, hex(0x9c7a45), 0.05);
    stop(p, 1.0, hex(0x9c7a45), 0.0);
    use(cr, p);
    disc(cr, 0, 0, r);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  for (int i = 0; i < 3; ++i) {
    const double cx = rnd.uniform(0.1 * w, 0.9 * w), cy = rnd.uniform(0.1 * h, 0.9 * h), r = rnd.uniform(45, 70);
    cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, r - 5, cx, cy, r + 3);
    stop(p, 0.0, hex(0x7a5a2a), 0.0);
    stop(p, 0.75, hex(0x7a5a2a), 0.16);
    stop(p, 1.0, hex(0x7a5a2a), 0.0);
    use(cr, p);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r + 3, rnd.uniform(0, 1), rnd.uniform(4.5, 2 * PI));
    cairo_line_to(cr, cx, cy);
    cairo_close_path(cr);
    cairo_fill(cr);
  }

  // Edge wear: a darkening band on every edge and small chips along it.
  shade_edges(cr, w, h, 46, hex(0x5a4a2a), 0.28);
  for (int i = 0; i < 70; ++i) {
    const int side = static_cast<int>(rnd.uniform(0, 4));
    const double t = rnd.uniform(0, 1), depth = rnd.uniform(2, 9), len = rnd.uniform(6, 30);
    double x = 0, y = 0, dx = 0, dy = 0;  // along the edge, and inward
    switch (side) {
      case 0: x = t * w, y = 0, dx = 1, dy = 0; break;
      case 1: x = t * w, y = h, dx = 1, dy = 0; break;
      case 2: x = 0, y = t * h, dx = 0, dy = 1; break;
      default: x = w, y = t * h, dx = 0, dy = 1; break;
    }
    const double inward = (side == 1 || side == 3) ? -1 : 1;
    const double nx = dy * inward, ny = dx * inward;  // points into the plate
    cairo_new_path(cr);
    cairo_move_to(cr, x - dx * len / 2, y - dy * len / 2);
    cairo_line_to(cr, x - dx * len / 5 + nx * depth, y - dy * len / 5 + ny * depth);
    cairo_line_to(cr, x + dx * len / 4 + nx * depth * 0.6, y + dy * len / 4 + ny * depth * 0.6);
    cairo_line_to(cr, x + dx * len / 2, y + dy * len / 2);
    cairo_close_path(cr);
    source(cr, hex(0x6e5e40), rnd.uniform(0.25, 0.5));
    cairo_fill(cr);
  }
}

// A knob seen from above, pointer up: a ridged skirt and a domed cap.
void knob(cairo_t* cr, int size, double factor, int ridges) {
  const double c = size / 2.0, r = c / factor;
  disc_shadow(cr, c, c, r, (c - r) * 0.9, 0.45);
  use(cr, top_left_light(c, c, r, hex(0x77736a), hex(0x3a3833), hex(0x161513)));
  disc(cr, c, c, r);
  cairo_fill(cr);

  // Ridges round the skirt: they show the knob's turn.
  cairo_set_line_width(cr, r * 0.022);
  for (int i = 0; i < ridges; ++i) {
    const double a = 2 * PI * i / ridges;
    const double lit = 0.5 + 0.5 * std::cos(a + 3 * PI / 4);  // brightest toward the upper left
    cairo_move_to(cr, c + std::cos(a) * r * 0.8, c + std::sin(a) * r * 0.8);
    cairo_line_to(cr, c + std::cos(a) * r * 0.985, c + std::sin(a) * r * 0.985);
    source(cr, hex(0xb0aba0), 0.12 + 0.3 * lit);
    cairo_stroke(cr);
  }

  const double top = r * 0.72;
  disc_shadow(cr, c, c, top, r * 0.06, 0.5);
  use(cr, top_left_light(c, c, top, hex(0x8c877c), hex(0x46433d), hex(0x1d1c19)));
  disc(cr, c, c, top);
  cairo_fill(cr);
  cairo_set_line_width(cr, r * 0.012);
  cairo_pattern_t* rim = cairo_pattern_create_linear(c - top, c - top, c + top, c + top);
  stop(rim, 0.0, hex(0xd8d2c4), 0.6);
  stop(rim, 1.0, hex(0x000000), 0.5);
  use(cr, rim);
  disc(cr, c, c, top - r * 0.006);
  cairo_stroke(cr);

  // The pointer, from near the centre to the skirt's edge.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, r * 0.06);
  source(cr, hex(0xf4f0e2));
  cairo_move_to(cr, c, c - r * 0.2);
  cairo_line_to(cr, c, c - r * 0.93);
  cairo_stroke(cr);
}

// The slide actuator: a dark block with grip ridges, filling the picture.
void actuator(cairo_t* cr, int w, int h) {
  cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, h);
  stop(body, 0.0, hex(0x57534c));
  stop(body, 0.45, hex(0x242220));
  stop(body, 1.0, hex(0x141312));
  use(cr, body);
  rounded_rect(cr, 2, 2, w - 4, h - 4, 18);
  cairo_fill(cr);
  cairo_pattern_t* side = cairo_pattern_create_linear(0, 0, w, 0);
  stop(side, 0.0, hex(0xffffff), 0.14);
  stop(side, 0.3, hex(0xffffff), 0.0);
  stop(side, 0.75, hex(0x000000), 0.0);
  stop(side, 1.0, hex(0x000000), 0.3);
  use(cr, side);
  rounded_rect(cr, 2, 2, w - 4, h - 4, 18);
  cairo_fill(cr);
  cairo_set_line_width(cr, 5);
  for (int i = 0; i < 9; ++i) {
    const double y = h * 0.3 + i * h * 0.05;
    source(cr, hex(0x000000), 0.45);
    cairo_move_to(cr, 22, y);
    cairo_line_to(cr, w - 22, y);
    cairo_stroke(cr);
    source(cr, hex(0x8a867b), 0.35);
    cairo_move_to(cr, 22, y + 5);
    cairo_line_to(cr, w - 22, y + 5);
    cairo_stroke(cr);
  }
  cairo_set_line_width(cr, 7);
  source(cr, hex(0xf4f0e2), 0.9);
  cairo_move_to(cr, 14, h / 2.0);
  cairo_line_to(cr, w - 14, h / 2.0);
  cairo_stroke(cr);
}

// A slotted screw filling its square.
void screw(cairo_t* cr, int size) {
  const double c = size / 2.0, r = c - 1;
  use(cr, top_left_light(c, c, r, hex(0xe4e0d4), hex(0x9a968a), hex(0x57544c)));
  disc(cr, c, c, r);
  cairo_fill(cr);
  cairo_set_line_width(cr, 4);
  source(cr, hex(0x2e2c28), 0.6);
  disc(cr, c, c, r - 2);
  cairo_stroke(cr);
  cairo_save(cr);
  cairo_translate(cr, c, c);
  cairo_rotate(cr, -PI / 5);
  const double slot = r * 0.16;
  source(cr, hex(0x23211d));
  cairo_rectangle(cr, -r * 0.86, -slot / 2, 1.72 * r, slot);
  cairo_fill(cr);
  source(cr, hex(0xf8f4ea), 0.55);
  cairo_rectangle(cr, -r * 0.86, slot / 2 - 3, 1.72 * r, 3);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The strip's and drawer's push button.
void button(cairo_t* cr, int w, int h) {
  cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, h);
  stop(body, 0.0, hex(0x55514a));
  stop(body, 1.0, hex(0x1b1a18));
  use(cr, body);
  rounded_rect(cr, 4, 4, w - 8, h - 8, 34);
  cairo_fill(cr);
  cairo_pattern_t* face = cairo_pattern_create_linear(0, 24, 0, h - 24);
  stop(face, 0.0, hex(0x4a4741));
  stop(face, 1.0, hex(0x2a2825));
  use(cr, face);
  rounded_rect(cr, 24, 22, w - 48, h - 50, 24);
  cairo_fill(cr);
  cairo_set_line_width(cr, 3);
  source(cr, hex(0xf4f0e2), 0.25);
  cairo_move_to(cr, 40, 24);
  cairo_line_to(cr, w - 40, 24);
  cairo_stroke(cr);
}

// Smoked glass over a dark readout.
void glass(cairo_t* cr, int w, int h) {
  cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, 0, h);
  stop(base, 0.0, hex(0x222825));
  stop(base, 1.0, hex(0x0c0f0d));
  use(cr, base);
  cairo_paint(cr);
  cairo_pattern_t* band = cairo_pattern_create_linear(0, 0, w, h);
  stop(band, 0.18, hex(0xffffff), 0.0);
  stop(band, 0.28, hex(0xffffff), 0.07);
  stop(band, 0.40, hex(0xffffff), 0.0);
  use(cr, band);
  cairo_paint(cr);
  shade_edges(cr, w, h, 28, hex(0x000000), 0.6);
}

// Piano keys: ivory white and a bevelled black, round at the front.
void white_key(cairo_t* cr, int w, int h) {
  cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, h);
  stop(body, 0.0, hex(0xe9e3d2));
  stop(body, 0.85, hex(0xf7f3e8));
  stop(body, 1.0, hex(0xd8d0bb));
  use(cr, body);
  cairo_new_path(cr);
  cairo_move_to(cr, 8, 0);
  cairo_line_to(cr, w - 8, 0);
  cairo_arc(cr, w - 8 - 70, h - 8 - 70, 70, 0, PI / 2);
  cairo_arc(cr, 8 + 70, h - 8 - 70, 70, PI / 2, PI);
  cairo_close_path(cr);
  cairo_fill_preserve(cr);
  cairo_pattern_t* side = cairo_pattern_create_linear(8, 0, w - 8, 0);
  stop(side, 0.0, hex(0xffffff), 0.5);
  stop(side, 0.06, hex(0xffffff), 0.0);
  stop(side, 0.9, hex(0x000000), 0.0);
  stop(side, 1.0, hex(0x000000), 0.18);
  use(cr, side);
  cairo_fill(cr);
}

void black_key(cairo_t* cr, int w, int h) {
  cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, w, 0);
  stop(body, 0.0, hex(0x2e2c29));
  stop(body, 0.5, hex(0x121110));
  stop(body, 1.0, hex(0x050505));
  use(cr, body);
  rounded_rect(cr, 6, -60, w - 12, h + 60 - 6, 60);
  cairo_fill(cr);
  cairo_pattern_t* top = cairo_pattern_create_linear(0, 0, 0, h);
  stop(top, 0.0, hex(0x3c3a36));
  stop(top, 1.0, hex(0x161514));
  use(cr, top);
  rounded_rect(cr, 110, -40, w - 220, h - 170 + 40, 40);
  cairo_fill(cr);
  cairo_set_line_width(cr, 6);
  source(cr, hex(0xf4f0e2), 0.18);
  cairo_move_to(cr, 130, h - 130);
  cairo_line_to(cr, w - 130, h - 130);
  cairo_stroke(cr);
}

// The QUALITY window's floor: a machined dark recess.
void ultra_floor(cairo_t* cr, int size) {
  const double c = size / 2.0, r = c - 4;
  cairo_pattern_t* p = cairo_pattern_create_radial(c, c, 0, c, c, r);
  stop(p, 0.0, hex(0x2f2c28));
  stop(p, 0.85, hex(0x171512));
  stop(p, 1.0, hex(0x080706));
  use(cr, p);
  disc(cr, c, c, r);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.5);
  for (int i = 1; i < 9; ++i) {
    source(cr, hex(0xffffff), 0.035);
    disc(cr, c, c, r * i / 9.0);
    cairo_stroke(cr);
  }
}

struct Lamp {
  Rgb core, body, edge;      // lit
  Rgb dark_core, dark_edge;  // unlit
  Rgb metal_light, metal_dark;  // its bezel: brass for the coil, steel for the reactor
};

const Lamp AMBER{hex(0xfff2b8), hex(0xffae22), hex(0xa85c00), hex(0x6a4a14),
                 hex(0x281a06), hex(0xe6d6a8), hex(0x4c3f22)};
const Lamp GREEN{hex(0xdcffd2), hex(0x3fe050), hex(0x0b6e1e), hex(0x24502a),
                 hex(0x0a1c0c), hex(0xdcdcd8), hex(0x3e4042)};

// A round lens, unlit or glowing, with a gloss toward the upper left.
void lens(cairo_t* cr, int size, const Lamp& lamp, bool on) {
  const double c = size / 2.0, r = 112;
  if (on) {
    cairo_pattern_t* glow = cairo_pattern_create_radial(c, c, r * 0.8, c, c, c - 2);
    stop(glow, 0.0, lamp.body, 0.5);
    stop(glow, 1.0, lamp.body, 0.0);
    use(cr, glow);
    disc(cr, c, c, c - 2);
    cairo_fill(cr);
  }
  cairo_pattern_t* p = cairo_pattern_create_radial(c - 0.2 * r, c - 0.2 * r, 0.05 * r, c, c, r);
  stop(p, 0.0, on ? lamp.core : lamp.dark_core);
  stop(p, 0.6, on ? lamp.body : lamp.dark_core);
  stop(p, 1.0, on ? lamp.edge : lamp.dark_edge);
  use(cr, p);
  disc(cr, c, c, r);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, c - 0.38 * r, c - 0.42 * r);
  cairo_rotate(cr, -PI / 4);
  cairo_scale(cr, 1.0, 0.45);
  cairo_pattern_t* gloss = cairo_pattern_create_radial(0, 0, 0, 0, 0, 0.4 * r);
  stop(gloss, 0.0, hex(0xffffff), 0.55);
  stop(gloss, 1.0, hex(0xffffff), 0.0);
  use(cr, gloss);
  disc(cr, 0, 0, 0.4 * r);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The ring round a lens, with knurls and an index mark that show its turn;
// lit, its inner edge takes the lamp's colour.
void bezel(cairo_t* cr, int size, const Lamp& lamp, bool on) {
  const double c = size / 2.0, outer = 146, inner = 112;
  disc_shadow(cr, c, c, outer - 4, 4, 0.5);
  cairo_pattern_t* metal = cairo_pattern_create_linear(c - outer, c - outer, c + outer, c + outer);
  stop(metal, 0.0, lamp.metal_light);
  stop(metal, 1.0, lamp.metal_dark);
  use(cr, metal);
  cairo_new_path(cr);
  cairo_arc(cr, c, c, outer, 0, 2 * PI);
  cairo_new_sub_path(cr);
  cairo_arc_negative(cr, c, c, inner, 2 * PI, 0);
  cairo_fill(cr);

  cairo_set_line_width(cr, 5);
  for (int i = 0; i < 24; ++i) {
    const double a = 2 * PI * i / 24;
    source(cr, hex(0x1f1d1a), 0.55);
    cairo_move_to(cr, c + std::cos(a) * (outer - 14), c + std::sin(a) * (outer - 14));
    cairo_line_to(cr, c + std::cos(a) * (outer - 1), c + std::sin(a) * (outer - 1));
    cairo_stroke(cr);
  }
  // The index mark at the top.
  source(cr, hex(0xf4f0e2));
  cairo_new_path(cr);
  cairo_move_to(cr, c, c - inner - 6);
  cairo_line_to(cr, c - 10, c - outer + 18);
  cairo_line_to(cr, c + 10, c - outer + 18);
  cairo_close_path(cr);
  cairo_fill(cr);

  cairo_set_line_width(cr, 6);
  if (on) {
    source(cr, lamp.body, 0.75);
  } else {
    source(cr, hex(0x000000), 0.45);
  }
  disc(cr, c, c, inner + 3);
  cairo_stroke(cr);
}

// The LO bulb: a small lumpy glass bulb with its filament, dark or glowing.
void bulb(cairo_t* cr, int size, bool on) {
  const double c = size / 2.0;
  if (on) {
    cairo_pattern_t* glow = cairo_pattern_create_radial(c, c - 10, 40, c, c - 10, c - 2);
    stop(glow, 0.0, hex(0xffb45a), 0.6);
    stop(glow, 1.0, hex(0xffb45a), 0.0);
    use(cr, glow);
    disc(cr, c, c, c - 2);
    cairo_fill(cr);
  }
  // The base.
  cairo_pattern_t* metal = cairo_pattern_create_linear(c - 40, 0, c + 40, 0);
  stop(metal, 0.0, hex(0xc9c4b6));
  stop(metal, 1.0, hex(0x55524a));
  use(cr, metal);
  rounded_rect(cr, c - 38, c + 58, 76, 70, 8);
  cairo_fill(cr);
  cairo_set_line_width(cr, 3);
  source(cr, hex(0x2e2c28), 0.6);
  for (int i = 0; i < 4; ++i) {
    cairo_move_to(cr, c - 38, c + 72 + i * 15);
    cairo_line_to(cr, c + 38, c + 66 + i * 15);
    cairo_stroke(cr);
  }
  // The glass, a little uneven.
  cairo_new_path(cr);
  cairo_move_to(cr, c - 34, c + 62);
  cairo_curve_to(cr, c - 100, c + 20, c - 96, c - 110, c - 6, c - 112);
  cairo_curve_to(cr, c + 84, c - 118, c + 104, c + 14, c + 34, c + 62);
  cairo_close_path(cr);
  cairo_pattern_t* glass = cairo_pattern_create_radial(c - 20, c - 40, 6, c, c - 20, 110);
  if (on) {
    stop(glass, 0.0, hex(0xfff6d8));
    stop(glass, 0.5, hex(0xffc060), 0.95);
    stop(glass, 1.0, hex(0xd86a10), 0.9);
  } else {
    stop(glass, 0.0, hex(0xe8e4da), 0.55);
    stop(glass, 0.6, hex(0x8a8478), 0.45);
    stop(glass, 1.0, hex(0x3a3731), 0.7);
  }
  use(cr, glass);
  cairo_fill(cr);
  // The filament on its two wires.
  cairo_set_line_width(cr, on ? 5 : 3);
  source(cr, on ? hex(0xfffbe8) : hex(0x3a342a));
  cairo_move_to(cr, c - 18, c + 60);
  cairo_line_to(cr, c - 22, c - 20);
  for (int i = 0; i < 6; ++i) cairo_line_to(cr, c - 22 + (i + 0.5) * 44 / 6.0, c - 20 + (i % 2 == 0 ? -12 : 0));
  cairo_line_to(cr, c + 22, c - 20);
  cairo_line_to(cr, c + 18, c + 60);
  cairo_stroke(cr);
  // The gloss.
  cairo_save(cr);
  cairo_translate(cr, c - 40, c - 60);
  cairo_rotate(cr, -PI / 3);
  cairo_scale(cr, 1.0, 0.4);
  cairo_pattern_t* gloss = cairo_pattern_create_radial(0, 0, 0, 0, 0, 38);
  stop(gloss, 0.0, hex(0xffffff), 0.6);
  stop(gloss, 1.0, hex(0xffffff), 0.0);
  use(cr, gloss);
  disc(cr, 0, 0, 38);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures <folder>\n");
    return 2;
  }
  struct Made {
    const char* slot;
    int width, height;
    bool alpha;
    std::function<void(cairo_t*)> draw;
  };
  const Made pictures[] = {
      {"face", 1254, 1065, false, [](cairo_t* cr) { face(cr, 1254, 1065); }},
      {"knob-big", 800, 800, true, [](cairo_t* cr) { knob(cr, 800, KNOB_BIG_FACTOR, 60); }},
      {"knob-small", 640, 640, true, [](cairo_t* cr) { knob(cr, 640, KNOB_SMALL_FACTOR, 40); }},
      {"actuator", 214, 384, true, [](cairo_t* cr) { actuator(cr, 214, 384); }},
      {"screw", 256, 256, true, [](cairo_t* cr) { screw(cr, 256); }},
      {"strip-button", 256, 255, true, [](cairo_t* cr) { button(cr, 256, 255); }},
      {"strip-glass", 900, 507, false, [](cairo_t* cr) { glass(cr, 900, 507); }},
      {"white-key", 1024, 1536, true, [](cairo_t* cr) { white_key(cr, 1024, 1536); }},
      {"black-key", 1176, 1337, true, [](cairo_t* cr) { black_key(cr, 1176, 1337); }},
      {"ultra-floor", 300, 300, true, [](cairo_t* cr) { ultra_floor(cr, 300); }},
      {"coil-lens-off", 300, 300, true, [](cairo_t* cr) { lens(cr, 300, AMBER, false); }},
      {"coil-lens-on", 300, 300, true, [](cairo_t* cr) { lens(cr, 300, AMBER, true); }},
      {"coil-bezel-off", 300, 300, true, [](cairo_t* cr) { bezel(cr, 300, AMBER, false); }},
      {"coil-bezel-on", 300, 300, true, [](cairo_t* cr) { bezel(cr, 300, AMBER, true); }},
      {"reactor-lens-off", 300, 300, true, [](cairo_t* cr) { lens(cr, 300, GREEN, false); }},
      {"reactor-lens-on", 300, 300, true, [](cairo_t* cr) { lens(cr, 300, GREEN, true); }},
      {"reactor-bezel-off", 300, 300, true, [](cairo_t* cr) { bezel(cr, 300, GREEN, false); }},
      {"reactor-bezel-on", 300, 300, true, [](cairo_t* cr) { bezel(cr, 300, GREEN, true); }},
      {"potato-off", 300, 300, true, [](cairo_t* cr) { bulb(cr, 300, false); }},
      {"potato-on", 300, 300, true, [](cairo_t* cr) { bulb(cr, 300, true); }},
  };
  bool ok = true;
  for (const Made& made : pictures) {
    Picture picture(made.width, made.height, made.alpha);
    made.draw(picture.cr());
    ok &= picture.save(argv[1], made.slot);
  }
  return ok ? 0 : 1;
}
