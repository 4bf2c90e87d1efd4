// One frame of the worn strip: the per-scale cache, the damage from the
// previous and the current scene, its closing over the moving parts, and the
// moving parts drawn over the restored background.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/check.h"
#include "base/index.h"
#include "base/unicode.h"
#include "wrenfold_materials/colour.h"
#include "wrenfold_materials/font.h"
#include "wrenfold_materials/pictures.h"
#include "wrenfold_materials/shapes.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/presets/drop_lettering.h"
#include "zl58_panel/strip/worn.h"
#include "zl58_panel/core/svg.h"
#include "zl58_panel/core/ultra/drawn/paint.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;
using svg::N;

// The red glow round a lit cap, in linear light: the colour (255, 82, 50).
const wrenfold_materials::Rgb CAP_GLOW{1.0f, wrenfold_materials::linear(82 / 255.0f),
                                       wrenfold_materials::linear(50 / 255.0f)};

// Pictures placed between whole pixels.
constexpr platform::raster::PixmapPaint SMOOTH{1.0f, platform::raster::BlendMode::SourceOver,
                                               platform::raster::FilterQuality::Bilinear};

// Turns a scaled length into a whole number of pixels from 1 to 65535. The floor of 1 keeps a very
// small scale from asking for an empty picture: 0.3 rounds to 0 and comes back as 1.
std::uint32_t side(double v) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(base::saturating_index(std::round(v), 65535), 1));
}

Pixmap resized(const Pixmap& picture, double w, double h) {
  // A failed resample stops at the check below, so callers get a plain Pixmap and need no error
  // path of their own.
  auto out = wrenfold_materials::resample(picture, side(w), side(h));
  BASE_CHECK(out.has_value(), "a strip picture at its scale");
  return std::move(*out);
}

// The knob with its red, green and blue halved.
Pixmap dimmed(const Pixmap& knob) {
  // Works on a clone, because scale_to keeps the full-brightness knob beside the dimmed one.
  auto out = knob.clone();
  BASE_CHECK(out.has_value(), "a strip picture at its scale");
  for (std::uint32_t y = 0; y < out->height(); ++y) {
    std::uint32_t* row = out->row(y);
    for (std::uint32_t x = 0; x < out->width(); ++x) {
      const std::uint32_t p = row[x];
      // Shifting the whole word halves three channels at once, but also drops each channel's low
      // bit into the top of the one below; the 7F masks remove those strays, and the alpha byte is
      // put back unshifted. 0xFF804020 becomes 0xFF402010.
      row[x] = (p & 0xFF000000u) | ((p >> 1) & 0x007F7F7Fu);
    }
  }
  return std::move(*out);
}

Pixmap knob_shadow(const platform::svg::Options& options, double s) {
  // Rounded up rather than to the nearest, so that the square's last partial pixel is kept.
  const auto size = static_cast<std::uint32_t>(
      std::max<std::size_t>(base::saturating_index(std::ceil(KNOB_SQUARE * s), 65535), 1));
  auto out = Pixmap::make(size, size);
  BASE_CHECK(out.has_value(), "a strip picture at its scale");
  // The filter region reaches 27.6 units past the rectangle's sides (0.6 of 46) and 32.8 past its
  // top and bottom (0.4 of 82). A blur of deviation 3 spreads about 9 units, so the region does
  // not cut it off.
  materials::svg_over(options, *out,
                      fmt::format("<filter id='tabshade' x='-0.6' y='-0.4' width='2.2' height='1.8'><feGaussianBlur "
                                  "stdDeviation='3'/></filter><rect x='{}' y='{}' width='{}' height='{}' rx='5' "
                                  "fill='#000' fill-opacity='0.4' filter='url(#tabshade)'/>",
                                  N{52}, N{37}, N{46}, N{82}),
                      s);
  return std::move(*out);
}

// Which word caps are lit, and whether AUTO GAIN's is.
bool cap_lit(const StripTarget& t, const StripScene& scene) {
  switch (t.kind) {
    case StripTarget::Kind::VOICING:
      return scene.voicing == t.index;
    case StripTarget::Kind::STEREO:
      // Exactly one of the two stereo words is lit: DOUBLE when double_ is set, SCATTER otherwise.
      return t.index == 1 ? scene.double_ : t.index == 0 && !scene.double_;
    case StripTarget::Kind::PLACEMENT:
      // In MONO with DOUBLE set neither placement word is lit, whatever the placement is.
      return scene.placement == t.index && !(scene.voicing == 0 && scene.double_);
    // AUTO_GAIN also lands here and gets false. Its switch is not one of the word caps, so
    // lit_centres and Worn::changes read scene.auto_gain themselves.
    default:
      return false;
  }
}

// The centres of the lit caps, AUTO GAIN's last.
std::vector<Point> lit_centres(const Layout& layout, const StripScene& scene) {
  std::vector<Point> out;
  for (const Cap& c : caps(layout)) {
    if (cap_lit(c.target, scene)) out.push_back({c.x, c.y});
  }
  if (scene.auto_gain) out.push_back(auto_cap(layout));
  return out;
}

PixelRect whole(const Pixmap& frame) {
  return {0, 0, static_cast<std::int32_t>(frame.width()), static_cast<std::int32_t>(frame.height())};
}

// An empty optional means no damage yet, so the first rectangle is taken as it is instead of being
// joined to a made-up one at the origin.
void unite(std::optional<PixelRect>& into, const PixelRect& r) { into = into ? into->united(r) : r; }

// The name display's text in lit dots, each pass one path filled once so
// overlapping circles do not add up.
void name_dots(Pixmap& frame, const presets::BarScene& bar, double s, double p) {
  const NameText name = name_text(bar, name_places(p));
  const std::string& text = name.text;
  const double b = name.level;
  // The distance between neighbouring dots, in strip units. A character takes six columns, five of
  // dots and one blank, so at print factor 1 it is 36 units wide.
  const double d = 6 * p;
  std::vector<Point> dots;
  std::size_t n = 0;
  // The decoder moves `at` past each character, however many bytes it has, while n counts
  // characters and so gives the cell.
  for (std::size_t at = 0; at < text.size(); ++n) {
    const auto glyph = wrenfold_materials::font::glyph(base::unicode::next(text, at));
    for (int k = 0; k < 9; ++k) {
      for (int j = 0; j < 5; ++j) {
        // Bit 16 is the leftmost of the five columns. The nine rows start four dots above BAR_Y,
        // which puts the middle row, k = 4, exactly on it.
        if (glyph[k] & (16 >> j)) dots.push_back({((6.0 * n + j) * d + NAME_X) * s, ((BAR_Y - 4 * d) + k * d) * s});
      }
    }
  }
  const auto pass = [&](double radius, wrenfold_materials::Srgb colour, double opacity) {
    platform::raster::PathBuilder path;
    for (const Point& dot : dots) ultra::drawn::paint::add_circle(path, dot.x, dot.y, radius);
    wrenfold_materials::fill(frame, std::move(path), colour, opacity);
  };
  // A faint halo 2.1 times the dots' radius goes down first, so that the dots themselves cover its
  // middle.
  pass(2.1 * 0.36 * d * s, TEAL_BYTES, 0.16 * b);
  const auto level = [b](double bright) {
    // Blends a channel towards 20 as the level b falls. At b = 0.55 a channel of 255 becomes 255 *
    // 0.55 + 20 * 0.45 = 149.25, so 149.
    return static_cast<std::uint8_t>(base::saturating_index(std::round(bright * b + 20 * (1 - b)), 255));
  };
  pass(0.36 * d * s, {level(150), level(255), level(225)}, 0.45 * b + 0.55);
}

}  // namespace

// The text and brightness of the dot display. An empty name shows as NO PRESET whatever the loaded
// and edited flags say. The edited mark is added before the cut, so a name too long for its cells
// loses the mark along with its end.
NameText name_text(const presets::BarScene& bar, std::size_t cells) {
  if (bar.name.empty()) return {"NO PRESET", 0.55};
  const std::string text = bar.edited ? fmt::format("{} \u2022", bar.name) : bar.name;
  return {presets::drop::cut(text, cells), bar.loaded ? 1.0 : 0.55};
}

// The name for the typed display: at most `cells` characters, counted as code points so that none
// is split. Unlike name_text it adds neither an edited mark nor an ellipsis, and an empty name
// reads INIT.
std::string typed_name(const presets::BarScene& bar, std::size_t cells) {
  const std::string_view text = bar.name.empty() ? std::string_view("INIT") : std::string_view(bar.name);
  std::string shown;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < cells; ++count) {
    base::unicode::append(shown, base::unicode::next(text, at));
  }
  return shown;
}

PixelRect reading_part(const ReadoutBox& box, double s) {
  const Margins m = glow_margins(box);
  return pixels(box.x, box.y, box.width, box.height, m.x, m.y, s);
}

// The 40 units on each side make room for the glow round the cap. Light falling outside this
// rectangle would land on pixels that were not restored, and build up from frame to frame.
PixelRect cap_part(Point centre, double s) {
  return pixels(centre.x - CAP_W / 2, centre.y - CAP_H / 2, CAP_W, CAP_H, 40, 40, s);
}

PixelRect name_part(double s) { return pixels(284, 36, 1818, 104, 8, 8, s); }

PixelRect bar_part(const BarCap& b, double s) {
  return pixels(b.x - b.width / 2, b.y - b.height / 2, b.width, b.height, 4, 4, s);
}

PixelRect hovered_part(const Lit& l, double s) {
  return pixels(l.x - l.width / 2, l.y - l.height / 2, l.width, l.height, 2, 2, s);
}

// The ring's stroke is 6.5 wide and centred on the box's edge, so it reaches 3.25 units outside;
// the margin of 8 covers that.
PixelRect ring_part(const Layout& layout, StripControl control, double s) {
  const Box b = span(layout, control);
  return pixels(b.left, b.top, b.right - b.left, b.bottom - b.top, 8, 8, s);
}

PixelRect star_part(double s) { return pixels(52, 54, 68, 68, 0, 0, s); }

// Edges are rounded outwards so that partly covered pixels count. At scale 0.25 the left edge,
// 175.5, becomes 175.
PixelRect window_px(double s) {
  return {saturated(std::floor(702 * s)), saturated(std::floor(476 * s)), saturated(std::ceil(2132 * s)),
          saturated(std::ceil(556 * s))};
}

// Rebuilds the cache when the scale or the frame size differs from the cached one, and returns
// whether it did. print and pack_fonts are copied into the cache but not compared, so a change to
// either takes effect only once `scaled` has been reset.
bool Worn::scale_to(const fonts::Fonts& fonts, const platform::svg::Options& options, const Pixmap& frame, double s) {
  if (scaled && scaled->scale == s && scaled->background.width() == frame.width() &&
      scaled->background.height() == frame.height()) {
    return false;
  }
  Pixmap knob = resized(actuator, KNOB_W * s, KNOB_H * s);
  Pixmap dim = dimmed(knob);
  Pixmap still = background(*this, fonts, options, frame.width(), frame.height(), s, print);
  Pixmap shadow = knob_shadow(options, s);
  Pixmap lit = resized(lighting.lit, CAP_W * s, CAP_H * s);
  std::vector<CapGlow> glows;
  std::vector<Point> centres;
  for (const Cap& c : caps(layout)) centres.push_back({c.x, c.y});
  centres.push_back(auto_cap(layout));
  for (const Point& c : centres) {
    // A glow that cannot be made is left out and its cap is drawn without one. Positions in
    // `glows` may therefore not match those in `centres`, which is why each glow carries its own
    // centre.
    if (auto g = wrenfold_materials::Glow::make(CAP_GLOW, CAP_GLOW, s, c.x, c.y, CAP_W, CAP_H)) {
      glows.push_back({c, std::move(*g)});
    }
  }
  // Readings and the parsed overlay start empty, since those kept before belonged to the old scale
  // or size.
  scaled.emplace(Scaled{std::move(still), std::move(knob), std::move(dim), std::move(shadow), std::move(lit),
                        std::move(glows), Readings{}, s, print, pack_fonts, std::nullopt});
  return true;
}

// The union of the old and new places of everything that differs between two scenes, or none when
// nothing does. Whatever moving_parts draws from the scene has to be compared here, or a change to
// it leaves old pixels standing.
std::optional<PixelRect> Worn::changes(const StripScene& previous, const StripScene& scene, double s) const {
  std::optional<PixelRect> out;
  for (const ReadoutBox& box : readouts(layout)) {
    const Slider k = box.slider;
    // Positions are compared after clamping, so a value moving from 1.2 to 1.5 leaves the knob at
    // its end and damages nothing.
    if (std::clamp(slider_position(previous, k), 0.0, 1.0) != std::clamp(slider_position(scene, k), 0.0, 1.0)) {
      // The old place has to be wiped and the new one painted, so both are damaged.
      unite(out, tab_part(*this, previous, k, s));
      unite(out, tab_part(*this, scene, k, s));
    }
    // Becoming inert swaps the knob's picture without moving it, which the position test above
    // cannot notice.
    if (k == Slider::VOICES && previous.voices_inert() != scene.voices_inert()) {
      unite(out, tab_part(*this, scene, k, s));
    }
    if (reading_value(previous, k) != reading_value(scene, k)) unite(out, reading_part(box, s));
  }
  if (auto_value(previous) != auto_value(scene)) unite(out, reading_part(auto_readout(layout), s));
  for (const Cap& c : caps(layout)) {
    if (cap_lit(c.target, previous) != cap_lit(c.target, scene)) unite(out, cap_part({c.x, c.y}, s));
  }
  if (previous.auto_gain != scene.auto_gain) unite(out, cap_part(auto_cap(layout), s));
  // `changed` damages the window even when both scenes hold the same field.
  if (changed || previous.field != scene.field) unite(out, window_px(s));
  // The bar is compared as a whole: a difference in any of its values redraws the name and each of
  // the bar's caps.
  if (previous.bar != scene.bar) {
    unite(out, name_part(s));
    for (const BarCap& b : bar_caps()) unite(out, bar_part(b, s));
  }
  if (previous.hover != scene.hover) {
    for (const Lit& l : hovered_parts(*this, previous)) unite(out, hovered_part(l, s));
    for (const Lit& l : hovered_parts(*this, scene)) unite(out, hovered_part(l, s));
  }
  if (previous.learning != scene.learning) {
    if (previous.learning) unite(out, ring_part(layout, *previous.learning, s));
    if (scene.learning) unite(out, ring_part(layout, *scene.learning, s));
  }
  return out;
}

// The rectangles of everything moving_parts can draw for this scene. A new moving part needs its
// area here as well, or closed() may cut through it. Unlit caps are absent because the background
// already shows them.
std::vector<PixelRect> Worn::moving_areas(const StripScene& scene, double s) const {
  std::vector<PixelRect> out;
  for (const ReadoutBox& box : readouts(layout)) out.push_back(reading_part(box, s));
  out.push_back(reading_part(auto_readout(layout), s));
  for (const Tab& t : tabs(layout, scene)) out.push_back(tab_part(*this, scene, t.slider, s));
  for (const Point& c : lit_centres(layout, scene)) out.push_back(cap_part(c, s));
  out.push_back(window_px(s));
  out.push_back(name_part(s));
  out.push_back(star_part(s));
  for (const Lit& l : hovered_parts(*this, scene)) out.push_back(hovered_part(l, s));
  if (scene.learning) out.push_back(ring_part(layout, *scene.learning, s));
  return out;
}

// Grows the damage until each moving part it meets lies wholly inside. Restoring the background
// wipes just the damage, while parts are drawn unclipped; one lying half inside would be blended a
// second time over its untouched half.
std::optional<PixelRect> Worn::closed(PixelRect damage, const StripScene& scene, const Pixmap& frame,
                                      double s) const {
  const std::vector<PixelRect> areas = moving_areas(scene, s);
  // Growing for one area can bring in another that was already passed over, so the list is walked
  // again until a pass adds nothing. It ends because the damage never shrinks and there are
  // finitely many areas.
  for (bool grew = true; grew;) {
    grew = false;
    for (const PixelRect& a : areas) {
      if (!a.meets(damage)) continue;
      const PixelRect u = damage.united(a);
      if (u != damage) damage = u, grew = true;
    }
  }
  // Clamped only after closing, so that parts reaching past the frame's edge are still compared
  // with their full rectangles.
  const PixelRect f = whole(frame);
  damage = {std::clamp(damage.left, f.left, f.right), std::clamp(damage.top, f.top, f.bottom),
            std::clamp(damage.right, f.left, f.right), std::clamp(damage.bottom, f.top, f.bottom)};
  if (damage.left >= damage.right || damage.top >= damage.bottom) return std::nullopt;
  return damage;
}

// Brings the frame from `previous` to `scene`. `previous` must be the scene the frame now shows,
// since pixels outside the damage are left as they are; without one, everything is redrawn.
void Worn::draw(const fonts::Fonts& fonts, const platform::svg::Options& options, Pixmap& frame,
                const StripScene& scene, const std::optional<StripScene>& previous, double s) {
  // Has to come first: the background and pictures used below live in the cache it fills.
  const bool fresh = scale_to(fonts, options, frame, s);
  std::optional<PixelRect> dirty;
  if (fresh || !previous) {
    dirty = whole(frame);
  } else {
    dirty = changes(*previous, scene, s);
  }
  // Closing over the new scene is enough, because changes() has already put the old places of
  // moved parts into the damage. An empty `damage` afterwards means that no pixel was touched.
  damage = dirty ? closed(*dirty, scene, frame, s) : std::nullopt;
  if (!damage) return;
  copy_rect(scaled->background, frame, *damage);
  moving_parts(options, frame, scene, s);
}

void copy_rect(const Pixmap& from, Pixmap& to, const PixelRect& r) {
  const auto clip = [](std::int32_t v, std::uint32_t limit) {
    // Clamped in 64 bits, so that a negative edge becomes 0 before the conversion to unsigned.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, limit));
  };
  const std::uint32_t width = std::min(from.width(), to.width()), height = std::min(from.height(), to.height());
  const std::uint32_t x0 = clip(r.left, width), x1 = clip(r.right, width);
  const std::uint32_t y0 = clip(r.top, height), y1 = clip(r.bottom, height);
  // x1 - x0 is unsigned and would wrap to a huge length for an empty span. Empty rows need no such
  // test, as the loop below does not run.
  if (x0 >= x1) return;
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::memcpy(to.row(y) + x0, from.row(y) + x0, sizeof(std::uint32_t) * (x1 - x0));
  }
}

// Needs `damage` and `scaled` to be set and the background already restored inside the damage.
// Later layers cover earlier ones, so the order of the blocks matters.
void Worn::moving_parts(const platform::svg::Options& options, Pixmap& frame, const StripScene& scene, double s) {
  const PixelRect d = *damage;
  Scaled& c = *scaled;
  const auto meets = [&d](const PixelRect& r) { return r.meets(d); };

  // Readouts.
  const std::vector<ReadoutBox> boxes = readouts(layout);
  // The index i is also the box's slot in the cached readings, so the order of readouts() has to
  // stay stable; AUTO GAIN's readout has a slot of its own.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!meets(reading_part(boxes[i], s))) continue;
    const Reading r = reading_value(scene, boxes[i].slider);
    reading(c.readings, i, frame, options, boxes[i], r.text, r.lit, s);
  }
  const ReadoutBox auto_box = auto_readout(layout);
  if (meets(reading_part(auto_box, s))) {
    const Reading r = auto_value(scene);
    reading(c.readings, AUTO_READING, frame, options, auto_box, r.text, r.lit, s);
  }

  // Lit caps: their glows, then the lit picture.
  std::vector<Point> lit;
  for (const Point& p : lit_centres(layout, scene)) {
    if (meets(cap_part(p, s))) lit.push_back(p);
  }
  for (const CapGlow& g : c.glows) {
    // Exact comparison of centres works because both sides come from the same layout functions.
    // Glows of caps outside the damage are skipped: their light is still in the frame and would be
    // laid over itself.
    if (std::find(lit.begin(), lit.end(), g.centre) != lit.end()) g.glow.light(frame);
  }
  for (const Point& p : lit) wrenfold_materials::place(frame, c.lit_cap, SMOOTH, s, p.x, p.y);

  // Knobs over their shadows.
  const bool inert = scene.voices_inert();
  for (const Tab& t : tabs(layout, scene)) {
    if (!meets(tab_part(*this, scene, t.slider, s))) continue;
    wrenfold_materials::place(frame, c.knob_shadow, SMOOTH, s, t.x, t.y);
    const Pixmap& knob = t.slider == Slider::VOICES && inert ? c.dimmed_knob : c.knob;
    wrenfold_materials::place(frame, knob, SMOOTH, s, t.x, t.y);
  }

  // The overlay: caps' sheen, hover light, the star, the learn ring, the
  // name field's icons.
  svg::Svg over;
  std::vector<std::pair<double, double>> sheen;
  for (const Point& p : lit) sheen.emplace_back(p.x, p.y);
  over.put("{}", wrenfold_materials::lit_caps(sheen, CAP_W, CAP_H));
  for (const Lit& l : hovered_parts(*this, scene)) {
    if (!meets(hovered_part(l, s))) continue;
    over.put("<rect x='{}' y='{}' width='{}' height='{}' rx='10' fill='#fff' fill-opacity='0.08'/>",
             N{l.x - l.width / 2}, N{l.y - l.height / 2}, N{l.width}, N{l.height});
  }
  const presets::BarScene& bar = scene.bar;
  if (meets(star_part(s))) {
    // The outline is always drawn, at 0.85 for a loaded preset and 0.4 otherwise; the fill shows
    // only for a favourite.
    over.put(
        "<path d='{0}' fill='{1}' fill-opacity='{2}' stroke='{1}' stroke-opacity='{3}' stroke-width='3' "
        "stroke-linejoin='round'/>",
        wrenfold_materials::star_path(86, 89, 19), "#d9d2c0", N{bar.favourite ? 0.85 : 0.0},
        N{bar.loaded ? 0.85 : 0.4});
  }
  if (scene.learning && meets(ring_part(layout, *scene.learning, s))) {
    const Box b = span(layout, *scene.learning);
    over.put(
        "<rect x='{}' y='{}' width='{}' height='{}' rx='18' fill='none' stroke='{}' stroke-width='6.5' "
        "stroke-dasharray='23 13'/>",
        N{b.left}, N{b.top}, N{b.right - b.left}, N{b.bottom - b.top}, "#f0a030");
  }
  const bool name_damaged = meets(name_part(s));
  if (name_damaged) {
    // The same two levels as name_text, so the icons dim together with the name.
    const double b = bar.loaded && !bar.name.empty() ? 1.0 : 0.55;
    over.put("<path d='{}' fill='{}' fill-opacity='{}'/>", wrenfold_materials::star_path(328, 82, 17), TEAL,
             N{bar.favourite ? 0.95 * b : 0.05});
    // e is the height of the triangle's flat side and t that of its tip. With y growing downwards,
    // it points down while the drawer is open and up while it is closed.
    const double e = bar.drawer_open ? 71.5 : 92.5, t = bar.drawer_open ? 92.5 : 71.5;
    over.put("<path d='M {} {} L {} {} L {} {} Z' fill='{}' fill-opacity='{}'/>", N{2039}, N{e}, N{2069}, N{e},
             N{2054}, N{t}, TEAL, N{bar.hover == presets::BarTarget::NAME ? b : 0.7 * b});
  }
  if (!over.text().empty()) {
    std::string text = materials::svg_document(frame, over.text(), s);
    // Parsing is repeated only when the SVG text differs from the last one. The old document is
    // dropped first, so a failed parse draws no overlay rather than an outdated one.
    if (!c.overlay || c.overlay->first != text) {
      c.overlay.reset();
      if (auto parsed = platform::svg::Document::parse(text, options)) {
        c.overlay.emplace(std::move(text), std::move(*parsed));
      }
    }
    if (c.overlay) c.overlay->second.render(frame, {});
  }

  // The name.
  if (name_damaged) {
    if (c.pack_fonts) {
      const std::string shown = typed_name(bar, name_places(c.print));
      // Counted in characters, not bytes, because textLength gives each one 36 * p units, the same
      // advance as in the dot display: INIT takes 144 units at print factor 1.
      const auto count = static_cast<double>(base::unicode::length(shown));
      const double p = c.print;
      materials::svg_over(
          options, frame,
          fmt::format("<text x='{}' y='{}' font-family='{}' font-size='{}' textLength='{}' "
                      "lengthAdjust='spacingAndGlyphs' fill='#96ffe1'>{}</text>",
                      N{NAME_X}, N{110.88}, "Nimbus Sans", N{42 * p}, N{36 * p * count},
                      svg::escape(shown)),
          s);
    } else {
      name_dots(frame, bar, s, c.print);
    }
  }

  // The liquid over the glass.
  if (meets(window_px(s))) liquid.draw(frame, s);
}

}  // namespace zl58_panel::strip::worn
