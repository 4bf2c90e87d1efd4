/*
 * Escapes text for use in SVG markup and builds the shared gradient definitions from a table.
 * `defs` has `make_defs` assemble them at its first call and then returns the same string.
 */
#include "zl58_panel/core/svg.h"

#include "base/unicode.h"

namespace zl58_panel::svg {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // `next` moves `at` past the character it reads; the loop has no step of its own.
    const char32_t c = base::unicode::next(text, at);
    switch (c) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'"': out += "&quot;"; break;
      case U'\'': out += "&apos;"; break;
      default:
        // This `break` leaves only the switch: the character is dropped and the loop goes on.
        if ((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF) break;
        base::unicode::append(out, c);
    }
  }
  return out;
}

namespace {

struct Stop {
  double offset;
  const char* colour;
  double opacity;  // below 0: none written
};

struct Gradient {
  const char* element;
  const char* id;
  const char* attributes;
  // `make_defs` writes all three, so each row must fill every stop; an omitted one would have a
  // null colour.
  Stop stops[3];
};

// Must lie outside the real opacities, as 0 is a valid one that "gloss" uses.
constexpr double NONE = -1;

constexpr Gradient GRADIENTS[] = {
    {"radialGradient", "skirt", "cx='0.5' cy='0.5' r='0.5' fx='0.32' fy='0.28'",
     {{0, "#57534c", NONE}, {0.5, "#141312", NONE}, {1, "#141312", NONE}}},
    {"linearGradient", "top", "x1='0' y1='0' x2='1' y2='1'",
     {{0, "#57534c", NONE}, {0.55, "#141312", NONE}, {1, "#141312", NONE}}},
    {"radialGradient", "gloss", "", {{0, "#f4f0e2", 0.35}, {0.6, "#f4f0e2", 0.1}, {1, "#f4f0e2", 0}}},
    {"linearGradient", "actuator", "x1='0' y1='0' x2='0' y2='1'",
     {{0, "#57534c", NONE}, {0.45, "#141312", NONE}, {1, "#141312", NONE}}},
    {"radialGradient", "lens", "fx='0.38' fy='0.34'", {{0, "#ff4a2a", NONE}, {0.75, "#ff4a2a", NONE}, {1, "#5c2219", NONE}}},
};

std::string make_defs() {
  Svg s;
  s.put("<defs>");
  for (const Gradient& g : GRADIENTS) {
    s.put("<{} id='{}' {}>", g.element, g.id, g.attributes);
    for (const Stop& stop : g.stops) {
      if (stop.opacity == NONE) {
        s.put("<stop offset='{}' stop-color='{}'/>", N{stop.offset}, stop.colour);
      } else {
        s.put("<stop offset='{}' stop-color='{}' stop-opacity='{}'/>", N{stop.offset}, stop.colour, N{stop.opacity});
      }
    }
    s.put("</{}>", g.element);
  }
  s.put("</defs>");
  return std::move(s).take();
}

}  // namespace

const std::string& defs() {
  // Initialised once even when threads call together; the reference stays valid until the program
  // ends.
  static const std::string text = make_defs();
  return text;
}

}  // namespace zl58_panel::svg
