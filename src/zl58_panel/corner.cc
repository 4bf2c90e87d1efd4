/*
 * Places, hit-tests and paints two keys, all measured from one anchor,
 * drawing_pixel(layout.tempo), so that moving the fixture moves picture, hit areas and damaged
 * rectangle together. Painting goes through a work pixmap the size of pixels(): blurred shadows
 * first, the button picture over them, then hover sheen and marks. The result reaches the frame in
 * one step at the very end. Coordinates in the SVG text are face pixels relative to the work
 * pixmap's corner, and the scale is applied when the text is rendered.
 */
#include "zl58_panel/corner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/index.h"
#include "wrenfold_materials/pictures.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/core/render/put.h"
#include "zl58_panel/core/skin.h"

namespace zl58_panel::corner {

namespace {

using platform::raster::Pixmap;
using svg::N;

// Slack of the hit test round each key, and the reach's margins.
constexpr double SLACK_X = 7.5;
constexpr double SLACK_Y = 6.0;
constexpr double REACH_SIDE = 12.0;
// These margins have to hold the shadow, which is shifted by 3 right and 6 down and blurred with
// deviation 3. Three deviations reach 6 + 9 = 15 below a key and 3 + 9 = 12 to its right; a larger
// shift or blur needs larger margins, or its edge is cut off.
constexpr double REACH_BELOW = 16.0;

// A lit mark (over its teal glow) and an unlit one.
constexpr std::string_view LIT = "#b4ffe8";
constexpr std::string_view DIM = "#d9d2c0";

// Painting loops over this list, but cap(), hit() and mark() tell the two keys apart themselves,
// so a further key needs changes there as well.
constexpr std::array KEYS{Key::Typing, Key::Panic};

Pixmap decoded_button() {
  const auto bytes = skin::official_picture("strip-button");
  BASE_CHECK(bytes.has_value(), "a built-in picture decodes");
  auto decoded = Pixmap::decode_png(*bytes);
  BASE_CHECK(decoded.has_value(), "a built-in picture decodes");
  return std::move(*decoded);
}

// A device coordinate: at least 0 (not a number gives 0), at most `side`.
std::int32_t capped(double v, std::uint32_t side) {
  // A side above the 32-bit signed range is lowered first, so that the cast below cannot overflow.
  const auto last = std::min<std::size_t>(side, std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(base::saturating_index(v, last));
}

// The definition of a Gaussian blur filter over a region.
void blur(svg::Svg& out, std::string_view id, std::string_view region, double deviation) {
  out.put("<defs><filter id='{}' {}><feGaussianBlur stdDeviation='{}'/></filter></defs>", id, region, N{deviation});
}

}  // namespace

Rect cap(const arrangement::Arrangement& layout, Key key) {
  const Point at = drawing_pixel(layout.tempo);
  const double left = key == Key::Typing ? at.x : at.x + KEY_STEP;
  return {left, at.y - KEY_HEIGHT / 2, KEY_WIDTH, KEY_HEIGHT};
}

std::optional<Key> hit(const arrangement::Arrangement& layout, Point point) {
  const Point at = drawing_pixel(layout.tempo);
  const double top = at.y - KEY_HEIGHT / 2;
  // Written so that a NaN fails every comparison and lands on none.
  if (!(point.y >= top - SLACK_Y && point.y <= top + KEY_HEIGHT + SLACK_Y)) return std::nullopt;
  // TYPING is tested first, which is what gives it the edge where the two slacks meet; with the
  // tests swapped, that edge would belong to PANIC.
  if (at.x - SLACK_X <= point.x && point.x <= at.x + KEY_WIDTH + SLACK_X) return Key::Typing;
  if (at.x + KEY_STEP - SLACK_X <= point.x && point.x <= at.x + KEY_STEP + KEY_WIDTH + SLACK_X) return Key::Panic;
  return std::nullopt;
}

Box reach(const arrangement::Arrangement& layout) {
  const Point at = drawing_pixel(layout.tempo);
  const double top = at.y - KEY_HEIGHT / 2;
  return {at.x - REACH_SIDE, top - REACH_SIDE, at.x + KEY_STEP + KEY_WIDTH + REACH_SIDE,
          top + KEY_HEIGHT + REACH_BELOW};
}

render::Damage pixels(const arrangement::Arrangement& layout, std::uint32_t width, std::uint32_t height,
                      double scale) {
  const Box r = reach(layout);
  // Rounding outwards takes in pixels that are only partly covered: at scale 1.5 a left edge of
  // 101 is 151.5 and becomes 151.
  return {capped(std::floor(r.left * scale), width), capped(std::floor(r.top * scale), height),
          capped(std::ceil(r.right * scale), width), capped(std::ceil(r.bottom * scale), height)};
}

void mark(svg::Svg& out, Key key, std::string_view colour, double cx, double cy, double opacity,
          double lettering) {
  const N o{opacity};
  if (key == Key::Typing) {
    out.put("<rect x='{}' y='{}' width='62' height='38' rx='5' fill='none' stroke='{}' stroke-opacity='{}' "
            "stroke-width='3.4'/>",
            N{cx - 31}, N{cy - 19}, colour, o);
    for (const double row : {cy - 11, cy - 3}) {
      for (int k = 0; k < 6; ++k) {
        // Six squares 8 apart run from -22.3 to 17.7 + 4.6 = 22.3, so the row is centred on cx.
        out.put("<rect x='{}' y='{}' width='4.6' height='4.6' fill='{}' fill-opacity='{}'/>", N{cx - 22.3 + 8 * k},
                N{row}, colour, o);
      }
    }
    out.put("<rect x='{}' y='{}' width='30' height='4.6' fill='{}' fill-opacity='{}'/>", N{cx - 15}, N{cy + 5},
            colour, o);
    return;
  }
  const double size = 56 * lettering;
  // The y of SVG text is its baseline, so it is put below the centre to bring the sign to
  // mid-height: at lettering 1 the size is 56 and the shift 20.16.
  out.put("<text x='{}' y='{}' font-size='{}' font-weight='bold' fill='{}' fill-opacity='{}' "
          "text-anchor='middle'>!</text>",
          N{cx}, N{cy + 0.36 * size}, N{size}, colour, o);
}

// Typefaces and the decoded picture are prepared once here, so draw() can stay const and reuse
// them in each frame.
Corner::Corner() : options_(fonts::Fonts::built_in().options()), key_(decoded_button()) {}

void Corner::draw(Pixmap& frame, const arrangement::Arrangement& layout, const Scene& scene, double scale) const {
  const render::Damage r = pixels(layout, frame.width(), frame.height(), scale);
  if (r.left >= r.right || r.top >= r.bottom) return;
  // The check above guarantees positive differences, so the casts to unsigned cannot wrap.
  auto work = Pixmap::make(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top));
  if (!work) return;
  // The work pixmap's origin in face pixels.
  const double ox = r.left / scale, oy = r.top / scale;

  svg::Svg shadows;
  // A filter region is given in fractions of the shape's own box. For a key of 120 by 88, -0.2
  // leaves 24 to the left and -0.3 leaves 26.4 above, and the blur is cut off beyond that.
  blur(shadows, "capshade", "x='-0.2' y='-0.3' width='1.4' height='1.6'", 3);
  for (const Key key : KEYS) {
    const Rect c = cap(layout, key);
    // ox and oy come from the rounded device edge, not from reach(). With a left edge of 101 at
    // scale 1.5, ox is 151 / 1.5 ≈ 100.67; using 101 would shift the drawing by half a device
    // pixel.
    shadows.put(
        "<rect x='{}' y='{}' width='{}' height='{}' rx='10' fill='#000' fill-opacity='0.3' "
        "filter='url(#capshade)'/>",
        N{c.x - ox + 3}, N{c.y - oy + 6}, N{KEY_WIDTH}, N{KEY_HEIGHT});
  }
  materials::svg_over(options_, *work, shadows.text(), scale);

  // The button picture widened to a key's 120 : 88 shape.
  if (const auto face = wrenfold_materials::widened(key_, 15.0 / 11.0)) {
    // Both keys share the one widened picture. If widening gives nothing, the faces are left out
    // and the marks are still drawn.
    for (const Key key : KEYS) {
      const Rect c = cap(layout, key);
      wrenfold_materials::sprite(*work, *face, scale, c.x + KEY_WIDTH / 2 - ox, c.y + KEY_HEIGHT / 2 - oy, KEY_WIDTH,
                                 KEY_HEIGHT);
    }
  }

  svg::Svg marks;
  blur(marks, "keyglow", "x='-0.5' y='-0.8' width='2' height='2.6'", 5);
  for (const Key key : KEYS) {
    const Rect c = cap(layout, key);
    const double cx = c.x + KEY_WIDTH / 2 - ox, cy = c.y + KEY_HEIGHT / 2 - oy;
    // An empty hover equals neither key. The sheen goes in before the mark, so it lightens the
    // key's face and not the mark.
    if (scene.hover == key) {
      marks.put("<rect x='{}' y='{}' width='{}' height='{}' rx='10' fill='#fff' fill-opacity='0.08'/>", N{c.x - ox},
                N{c.y - oy}, N{KEY_WIDTH}, N{KEY_HEIGHT});
    }
    if (key == Key::Typing ? scene.typing : scene.panic) {
      const auto& teal = materials::TEAL;
      // The blur is set on the group, so it softens the whole mark as one shape. The sharp mark
      // must follow it to lie on top of its glow.
      marks.put("<g filter='url(#keyglow)'>");
      mark(marks, key, fmt::format("rgb({},{},{})", teal.r, teal.g, teal.b), cx, cy, 0.7, scene.lettering);
      marks.put("</g>");
      mark(marks, key, LIT, cx, cy, 1.0, scene.lettering);
    } else {
      mark(marks, key, DIM, cx, cy, 0.85, scene.lettering);
    }
  }
  materials::svg_over(options_, *work, marks.text(), scale);

  // The offsets are device pixels, unlike ox and oy. This is the one write to the frame, so the
  // early returns above leave it unchanged.
  render::put(frame, *work, r.left, r.top, 1.0f);
}

}  // namespace zl58_panel::corner
