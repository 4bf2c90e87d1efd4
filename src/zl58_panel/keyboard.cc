/*
 * Lays out, hit-tests and draws the keyboard strip in panel units, which the renderer multiplies
 * by its scale. Layout, hit test, damage and drawing share keys_from, so a key reacts where it is
 * painted. The renderer caches by lifetime: cropped materials for a look, key pictures and a
 * keyless base for a look and scale, and a frame holding the last scene. over updates that frame,
 * redrawing the whole case or just the changed keys, then blends it onto the target. set_look and
 * rescale drop stale caches, which the next over rebuilds.
 */
#include "zl58_panel/keyboard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/check.h"
#include "base/index.h"
#include "base/io/number_form.h"
#include "platform/raster/path.h"
#include "wrenfold_materials/pictures.h"
#include "zl58_panel/art/document.h"
#include "zl58_panel/core/render/put.h"
#include "zl58_panel/core/skin.h"

namespace zl58_panel::keyboard {
namespace {

using base::Exact;
using platform::raster::Pixmap;

// Pitch classes of the black keys: C#, D#, F#, G#, A#.
constexpr unsigned BLACK_CLASSES = 0x54A;

// Indexed by note modulo 12, starting at C.
constexpr std::array<std::string_view, 12> NAMES = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The octave buttons: centres, half sizes.
constexpr Point DOWN_AT{290.0, 221.0};
constexpr Point UP_AT{720.0, 221.0};
// With the centres these give 254 to 326 and 684 to 756 across and 193 to 249 down. base_body
// writes the same rectangles as literals, so a button has to be moved in both places.
constexpr double BUTTON_HALF_WIDTH = 36.0;
constexpr double BUTTON_HALF_HEIGHT = 28.0;

// The key pictures' working sizes: the look's picture resized, then cropped.
constexpr std::uint32_t WHITE_SOURCE_W = 1024, WHITE_SOURCE_H = 1536;
// The crop corners in with_look are pixels of these sizes and have to change with them.
constexpr std::uint32_t BLACK_SOURCE_W = 1176, BLACK_SOURCE_H = 1337;

// A pressed key's colour bytes are darkened by this factor.
constexpr float PRESSED = 0.65f;

// Picks the note's bit from the mask: 61 % 12 = 1 finds a set bit, 60 % 12 = 0 does not. The note
// must not be negative, since the shift count would be too.
bool black(int note) { return (BLACK_CLASSES >> (note % 12) & 1u) != 0; }

// Halves away from zero.
double nearest(double v) { return std::round(v); }

// A picture's side of v pixels, rounded, at least 1 (beyond the largest
// side a pixmap can have it stays beyond, so that making it fails).
std::uint32_t side(double v) {
  return static_cast<std::uint32_t>(
      std::max<std::size_t>(base::saturating_index(nearest(v), platform::raster::MAX_SIDE + 1), 1));
}

// The frame at a scale: ceil(3002 s) × ceil(624 s), each at least 1. Scales
// come from the editor's window; one that is not a positive number is a
// fault of the caller.
Pixmap frame_at(double scale) {
  // At scale 0.5 the frame is 1501 × 312.
  BASE_CHECK(std::isfinite(scale) && scale > 0.0, "a strip-sized frame");
  auto frame = Pixmap::make(side(std::ceil(3002.0 * scale)), side(std::ceil(624.0 * scale)));
  BASE_CHECK(frame.has_value(), "a strip-sized frame");
  return std::move(*frame);
}

Pixmap resized(const Pixmap& picture, std::uint32_t w, std::uint32_t h) {
  auto out = wrenfold_materials::resample(picture, w, h);
  BASE_CHECK(out.has_value(), "the keys' materials");
  return std::move(*out);
}

// A copy with every colour byte darkened, alpha kept.
Pixmap pressed(const Pixmap& picture) {
  // Works on a clone, as the unpressed picture stays in use beside it. A byte of 200 becomes 130;
  // a colour byte that was at most the alpha stays so, as cairo's premultiplied pixels need.
  auto out = picture.clone();
  BASE_CHECK(out.has_value(), "the keys' materials");
  const auto dark = [](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(c) * PRESSED), 0.0f, 255.0f));
  };
  for (std::uint32_t y = 0; y < out->height(); ++y) {
    std::uint32_t* row = out->row(y);
    for (std::uint32_t x = 0; x < out->width(); ++x) {
      const std::uint32_t p = row[x];
      row[x] = platform::raster::pixel(dark(platform::raster::red_of(p)), dark(platform::raster::green_of(p)),
                                       dark(platform::raster::blue_of(p)), platform::raster::alpha_of(p));
    }
  }
  return std::move(*out);
}

// Copies `source` into `target` at (x, y), replacing what was there.
void copy_into(Pixmap& target, const Pixmap& source, std::uint32_t x, std::uint32_t y) {
  // Limiting x and y to the target's size first keeps the unsigned subtraction from wrapping; a
  // place beyond the target then copies nothing.
  const std::uint32_t w = std::min(source.width(), target.width() - std::min(x, target.width()));
  const std::uint32_t h = std::min(source.height(), target.height() - std::min(y, target.height()));
  for (std::uint32_t r = 0; r < h; ++r) std::copy_n(source.row(r), w, target.row(y + r) + x);
  // The rows were written behind cairo's back, so it has to be told before it uses the surface
  // again.
  cairo_surface_mark_dirty(target.surface());
}

// The white key's picture cut to its outline, anti-aliased, placed at
// (px, py) frame pixels.
Pixmap outlined(const Pixmap& picture, const Key& key, double scale, double px, double py) {
  // Goes round the key clockwise in panel units: the narrowed part between the black keys, then
  // the full width below NARROW_BOTTOM. Where no black key adjoins, the narrowed side equals the
  // full one and the step vanishes.
  platform::raster::PathBuilder outline;
  const auto at = [](double v) { return static_cast<float>(v); };
  outline.move_to(at(key.left_narrowed), at(KEY_TOP));
  outline.line_to(at(key.right_narrowed), at(KEY_TOP));
  outline.line_to(at(key.right_narrowed), at(NARROW_BOTTOM));
  outline.line_to(at(key.right), at(NARROW_BOTTOM));
  outline.line_to(at(key.right), at(WHITE_BOTTOM));
  outline.line_to(at(key.left), at(WHITE_BOTTOM));
  outline.line_to(at(key.left), at(NARROW_BOTTOM));
  outline.line_to(at(key.left_narrowed), at(NARROW_BOTTOM));
  outline.close();
  const auto path = std::move(outline).finish();
  BASE_CHECK(path.has_value(), "a closed natural key");
  auto mask = platform::raster::Mask::make(picture.width(), picture.height());
  BASE_CHECK(mask.has_value(), "a key's outline");
  // Scaling comes first, because px and py are already frame pixels. They are the rounded place of
  // the picture, while the outline keeps its fractional edges, so neighbouring keys keep their
  // spacing at odd scales.
  mask->fill_path(*path, platform::raster::FillRule::NonZero, true,
                  platform::raster::Transform::scale(scale, scale).then(
                      platform::raster::Transform::translate(-px, -py)));
  // The picture is shared by the white keys, so the cut is made in a clone.
  auto cut = picture.clone();
  BASE_CHECK(cut.has_value(), "a key's outline");
  cut->apply_mask(*mask);
  return std::move(*cut);
}

// Boxes that merely touch count as meeting, so a neighbour on the rectangle's edge is redrawn too.
bool meets(const Box& extent, const Box& rect) {
  return !(extent.bottom < rect.top || extent.top > rect.bottom || extent.right < rect.left ||
           extent.left > rect.right);
}

}  // namespace

// Moves the lowest note by an octave between 0 and 84 without rounding it to a C: 5 goes up to 17
// and down to 0. Clamping loses the offset, so 80 goes up to 84 and from there down to 72.
std::uint8_t shifted(std::uint8_t note, bool up) {
  if (up) return static_cast<std::uint8_t>(std::min(note + 12, 84));
  return note < 12 ? 0 : static_cast<std::uint8_t>(note - 12);
}

// Unlike shifted, this rounds down to a C first: 64 counts as 60 and goes to 72 or 48. The result
// is a multiple of 12 from 0 to 120.
std::uint8_t shifted_typing(std::uint8_t base, bool up) {
  const int rounded = std::min<int>(base, 120) / 12 * 12;
  if (up) return static_cast<std::uint8_t>(std::min(rounded + 12, 120));
  return rounded < 12 ? 0 : static_cast<std::uint8_t>(rounded - 12);
}

Keys keys_from(std::uint8_t lowest) {
  Keys keys;
  const int first = lowest;
  // Near the top of the range the strip holds fewer than KEYS keys, so users go by keys.count.
  const int last = std::min(first + KEYS - 1, TOP_NOTE);
  int whites = 0;
  for (int n = first; n <= last; ++n) {
    Key& key = keys.at[keys.count++];
    key.note = static_cast<std::uint8_t>(n);
    key.black = black(n);
    // The place where the next white key starts. Black keys do not advance it, so they are centred
    // on the boundary between their neighbours: from note 60, C starts at 70, D at 70 + PITCH, and
    // C# is centred on that second value.
    const double slot = 70.0 + whites * PITCH;
    if (key.black) {
      key.left = key.left_narrowed = slot - PITCH / 4.0;
      key.right = key.right_narrowed = slot + PITCH / 4.0;
      key.bottom = BLACK_BOTTOM;
      continue;
    }
    key.left = slot;
    // Leaves a gap of 2 between white keys.
    key.right = slot + PITCH - 2.0;
    key.bottom = WHITE_BOTTOM;
    // A black key reaches PITCH / 4 past the boundary, and 3 more stay free beside it. The first
    // key keeps its full left side, because no black key is laid out before it.
    key.left_narrowed = n > first && black(n - 1) ? slot + PITCH / 4.0 + 3.0 : key.left;
    // The same on the right, where the next black key starts at three quarters of the pitch. The
    // last key of the strip is left whole, as its black neighbour is not shown.
    key.right_narrowed = n < first + KEYS - 1 && n != TOP_NOTE && black(n + 1) ? slot + 3.0 * PITCH / 4.0 - 3.0
                                                                                : key.right;
    ++whites;
  }
  return keys;
}

std::optional<Target> hit(std::uint8_t lowest, double x, double y) {
  // Written as a negated test so that a NaN coordinate also counts as outside.
  if (!(x >= CASE.left && x < CASE.right && y >= CASE.top && y < CASE.bottom)) return std::nullopt;
  if (std::abs(y - DOWN_AT.y) <= BUTTON_HALF_HEIGHT) {
    if (std::abs(x - DOWN_AT.x) <= BUTTON_HALF_WIDTH) return Target::octave_down();
    if (std::abs(x - UP_AT.x) <= BUTTON_HALF_WIDTH) return Target::octave_up();
  }
  // Black keys are tried first because they overlap the full width of the white ones.
  const Keys keys = keys_from(lowest);
  for (const Key& key : keys) {
    if (key.black && key.left <= x && x < key.right && KEY_TOP <= y && y < BLACK_BOTTOM) return Target::key(key.note);
  }
  for (const Key& key : keys) {
    if (key.black || y < KEY_TOP || y >= WHITE_BOTTOM) continue;
    // Above NARROW_BOTTOM the narrowed sides apply, matching the drawn outline, so the strip
    // beside a black key belongs to neither key.
    const bool narrow = y < NARROW_BOTTOM;
    const double left = narrow ? key.left_narrowed : key.left;
    const double right = narrow ? key.right_narrowed : key.right;
    if (left <= x && x < right) return Target::key(key.note);
  }
  // On the case but on no control, for example in the gap between two white keys; distinct from no
  // value, which means off the case.
  return Target::inside();
}

std::string label(std::uint8_t note) {
  // Note 60 gives C4 and note 0 gives C-1.
  return fmt::format("{}{}", NAMES[note % 12], static_cast<std::int16_t>(note / 12 - 1));
}

std::vector<Box> damage(const std::optional<Scene>& previous, const std::optional<Scene>& now) {
  if (!previous && !now) return {};
  // These five fields are the ones fields_of copies into the base. A new scene field that
  // base_body uses has to be added in both places, or a stale case stays on screen.
  if (!previous || !now || previous->lowest != now->lowest || previous->standalone != now->standalone ||
      previous->typing != now->typing || previous->typing_root != now->typing_root ||
      previous->hover != now->hover) {
    return {CASE};
  }
  std::vector<Box> rects;
  // The differing bits are the notes pressed or released. A change to a note outside the strip
  // yields no rectangle.
  const std::bitset<128> changed = previous->pressed ^ now->pressed;
  if (changed.none()) return rects;
  for (const Key& key : keys_from(now->lowest)) {
    if (changed[key.note]) rects.push_back(key.extent());
  }
  return rects;
}

Pixmap crop(const Pixmap& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  // The right and bottom limits are exclusive, and an empty crop is refused: 427 to 598 gives 171
  // columns.
  BASE_CHECK(x0 < x1 && y0 < y1 && x1 <= picture.width() && y1 <= picture.height(), "a key's crop");
  auto out = Pixmap::make(x1 - x0, y1 - y0);
  BASE_CHECK(out.has_value(), "a key's crop");
  for (std::uint32_t y = y0; y < y1; ++y) std::copy_n(picture.row(y) + x0, x1 - x0, out->row(y - y0));
  cairo_surface_mark_dirty(out->surface());
  return std::move(*out);
}

Materials Materials::with_look(const look::Look& look) {
  const auto official = [](std::string_view slot) {
    const auto bytes = skin::official_picture(slot);
    BASE_CHECK(bytes.has_value(), "a built-in picture");
    return *bytes;
  };
  const Pixmap white = skin::picture(*look.pictures, "white-key", official("white-key"));
  const Pixmap black = skin::picture(*look.pictures, "black-key", official("black-key"));
  return {crop(resized(white, WHITE_SOURCE_W, WHITE_SOURCE_H), 427, 81, 598, 1466),
          crop(resized(black, BLACK_SOURCE_W, BLACK_SOURCE_H), 497, 49, 678, 1281)};
}

// Keys, base and materials are not made here but on the first call of over. The options come from
// fonts_, so that member has to be declared before options_.
Renderer::Renderer(double scale)
    : look_(look::Look::worn()),
      fonts_(fonts::Fonts::built_in()),
      options_(fonts_.options()),
      frame_(frame_at(scale)),
      scale_(scale) {}

// Forgets what depends on the scale or the look. The last scene must go too, since over would
// otherwise take an equal scene as already drawn and show an outdated frame. The materials stay,
// as they do not depend on the scale.
void Renderer::drop() {
  keys_.reset();
  base_.reset();
  last_scene_.reset();
}

void Renderer::rescale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  frame_ = frame_at(scale);
  drop();
}

void Renderer::set_look(const look::Look& look) {
  if (look.eq(look_)) return;
  look_ = look.clone();
  fonts_ = look_.typeface();
  // Taken after fonts_ has been replaced, so that the text is set in the new look's typeface.
  options_ = fonts_.options();
  materials_ = Materials::with_look(look_);
  ++counts_.materials;
  drop();
}

// Leaves out the pressed keys, which are drawn over the base; a key press therefore does not
// rebuild the case.
Renderer::BaseFields Renderer::fields_of(const Scene& scene) {
  return {scene.lowest, scene.hover, scene.typing_root, scene.standalone, scene.typing};
}

void Renderer::make_keys() {
  // Empty only while look_ is still the constructor's worn look, since set_look fills the
  // materials when it changes the look.
  if (!materials_) {
    materials_ = Materials::with_look(look::Look::worn());
    ++counts_.materials;
  }
  const double s = scale_;
  // The sizes repeat keys_from: a white key is PITCH - 2 wide and a black one PITCH / 2.
  Pixmap white = resized(materials_->white, side((PITCH - 2.0) * s), side((WHITE_BOTTOM - KEY_TOP) * s));
  Pixmap black = resized(materials_->black, side(PITCH / 2.0 * s), side((BLACK_BOTTOM - KEY_TOP) * s));
  Pixmap white_pressed = pressed(white);
  Pixmap black_pressed = pressed(black);
  // The order has to match the WHITE, BLACK, WHITE_PRESSED and BLACK_PRESSED indices used in
  // redraw.
  keys_.emplace(std::array<Pixmap, 4>{std::move(white), std::move(black), std::move(white_pressed),
                                      std::move(black_pressed)});
  ++counts_.keys;
}

std::string Renderer::base_body(const BaseFields& f) const {
  const double cap_regular = fonts_.cap_height(fonts::Weight::Regular);
  const double cap_bold = fonts_.cap_height(fonts::Weight::Bold);
  // Puts the middle of the capitals on y = 221, the buttons' centre: a cap height of 0.718 at size
  // 34 gives 221 + 12.206.
  const auto baseline = [&](double size, bool bold) { return Exact{(bold ? cap_bold : cap_regular) * size * 0.5 + 221.0}; };
  const auto stroke = [&](Target button) { return f.hover == button ? "#9a958a" : "#0e0d0c"; };
  std::string out;
  const auto put = [&out](fmt::string_view format, auto&&... args) {
    // The format is read at run time, so a wrong number of arguments is not caught by the
    // compiler.
    fmt::vformat_to(std::back_inserter(out), format, fmt::make_format_args(args...));
  };
  // The case rectangle has to stay the first element, because draw_base splits the text after the
  // first "/>". The group opened here is closed by the last element below.
  put("<g font-family='{}'><rect x='{}' y='{}' width='{}' height='{}' rx='10' fill='{}'/>", fonts::FAMILY, Exact{24},
      Exact{176}, Exact{2954}, Exact{444}, "#1d1b1a");
  put("<text x='{}' y='{}' font-size='28' text-anchor='middle' fill='{}'>OCTAVE</text>", Exact{150},
      baseline(28, false), "#d9d2c0");
  constexpr std::string_view BUTTON =
      "<rect x='{}' y='{}' width='{}' height='{}' rx='8' fill='#3a3834' stroke='{}' stroke-width='4'/><text x='{}' "
      "y='{}' font-size='{}' font-weight='700' text-anchor='middle' fill='{}'>{}</text>";
  put(BUTTON, Exact{254}, Exact{193}, Exact{72}, Exact{56}, stroke(Target::octave_down()), Exact{290},
      baseline(34, true), Exact{34}, "#d9d2c0", "\u2212");
  put(BUTTON, Exact{684}, Exact{193}, Exact{72}, Exact{56}, stroke(Target::octave_up()), Exact{720},
      baseline(34, true), Exact{34}, "#d9d2c0", "+");
  // The same limit as in keys_from, so the display names the last key that is drawn.
  const int top = std::min(int{f.lowest} + KEYS - 1, TOP_NOTE);
  put("<rect x='{}' y='{}' width='{}' height='{}' rx='6' fill='#0b0f0d' stroke='#2b2925' stroke-width='3'/><text "
      "x='{}' y='{}' font-size='26' text-anchor='middle' fill='#3fd0b4' letter-spacing='2'>{} \u2013 {}</text>",
      Exact{340}, Exact{197}, Exact{330}, Exact{48}, Exact{505}, baseline(26, false), label(f.lowest),
      label(static_cast<std::uint8_t>(top)));
  // The hint needs both flags; otherwise the text element is written empty.
  const std::string hint =
      f.standalone && f.typing ? fmt::format("A = {} \u00b7 Z / X OCTAVE", label(f.typing_root)) : std::string();
  put("<text x='{}' y='{}' font-size='22' text-anchor='middle' fill='#a9a696'>{}</text>", Exact{1826},
      baseline(22, false), hint);
  // Three parallel diagonals in the lower right corner, 7 apart: the first runs from (2959, 610)
  // to (2966, 603), the third from (2945, 610) to (2966, 589).
  for (int i = 1; i <= 3; ++i) {
    put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-opacity='0.6' stroke-width='3' "
        "stroke-linecap='round'/>",
        Exact{2966.0 - 7 * i}, Exact{610}, Exact{2966}, Exact{610.0 - 7 * i}, "#d9d2c0");
  }
  put("<rect x='{}' y='{}' width='{}' height='{}' fill='#0c100e' rx='6' stroke='#2a2420' stroke-width='5'/></g>",
      Exact{60}, Exact{266}, Exact{2882}, Exact{344});
  return out;
}

// Draws over what the frame already holds, which lets draw_base stack the pack's drawing between
// two documents.
void Renderer::render_document(std::string_view body, double view_width, double view_height) {
  const std::string text = art::document({0, 0, view_width, view_height}, frame_.width(), frame_.height(), body);
  const auto document = platform::svg::Document::parse(text, options_);
  BASE_CHECK(document.has_value(), "the keyboard's built-in SVG");
  document->render(frame_, {});
}

void Renderer::draw_base(const BaseFields& fields) {
  frame_.clear();
  const std::string body = base_body(fields);
  // The frame's sides were rounded up, so dividing them by the scale gives the view that keeps the
  // scale exact: at 0.3 the frame is 901 wide and the view 3003.33, not 3002.
  const double view_width = frame_.width() / scale_, view_height = frame_.height() / scale_;
  if (!look_.keyboard_art) {
    render_document(body, view_width, view_height);
  } else {
    // The case first, the pack's drawing over it, then the rest.
    const std::size_t end = body.find("/>");
    BASE_CHECK(end != std::string::npos, "the case rectangle");
    // The cut takes the closing tag away from the first part, so it is added here.
    const std::string first = body.substr(0, end + 2) + "</g>";
    const std::string text = art::document({0, 0, 3002, 624}, frame_.width(), frame_.height(), first);
    if (const auto document = platform::svg::Document::parse(text, options_)) document->render(frame_, {});
    look::surface(frame_, look_.keyboard_art, static_cast<float>(CASE.left), static_cast<float>(CASE.top),
                  static_cast<float>(CASE.right - CASE.left), static_cast<float>(CASE.bottom - CASE.top),
                  static_cast<float>(scale_));
    // The rest has lost its opening tag and the font family with it, so both are written again;
    // its closing tag is still at the end.
    render_document(fmt::format("<g font-family='{}'>{}", fonts::FAMILY, std::string_view(body).substr(end + 2)),
                    view_width, view_height);
  }
  // Kept without keys, so that redraw can restore the ground under a key before painting it.
  auto copy = frame_.clone();
  BASE_CHECK(copy.has_value(), "the keyboard's base");
  base_.emplace(Base{std::move(*copy), fields});
  ++counts_.bases;
}

// Rebuilds one rectangle from scratch: a piece of the keyless base, the keys that meet it, then
// back into the frame. Working in a separate piece confines the painting to the rectangle and
// keeps blended key edges from being laid over themselves.
void Renderer::redraw(const Box& rect, const Scene& scene) {
  const double s = scale_;
  // Rounded outwards to whole pixels, so that partly covered edge pixels are repainted too, then
  // limited to the frame.
  const auto px0 = static_cast<std::int64_t>(std::max(std::floor(rect.left * s), 0.0));
  const auto py0 = static_cast<std::int64_t>(std::max(std::floor(rect.top * s), 0.0));
  const auto px1 = static_cast<std::int64_t>(std::min(std::ceil(rect.right * s), static_cast<double>(frame_.width())));
  const auto py1 = static_cast<std::int64_t>(std::min(std::ceil(rect.bottom * s), static_cast<double>(frame_.height())));
  if (px0 >= px1 || py0 >= py1) return;
  BASE_CHECK(base_.has_value() && keys_.has_value(), "the keyboard's base");
  auto work = base_->picture.cut(static_cast<std::int32_t>(px0), static_cast<std::int32_t>(py0),
                                 static_cast<std::uint32_t>(px1 - px0), static_cast<std::uint32_t>(py1 - py0));
  BASE_CHECK(work.has_value(), "key damage");
  const Keys keys = keys_from(scene.lowest);
  const double top = nearest(KEY_TOP * s);
  // White keys first, black ones over them. Unchanged neighbours are painted as well, because the
  // base piece has wiped their share of the rectangle.
  for (const bool black_pass : {false, true}) {
    for (const Key& key : keys) {
      if (key.black != black_pass || !meets(key.extent(), rect)) continue;
      const bool down = scene.pressed[key.note];
      const Pixmap& picture = (*keys_)[key.black ? (down ? BLACK_PRESSED : BLACK) : (down ? WHITE_PRESSED : WHITE)];
      const double left = nearest(key.left * s);
      // Relative to the piece, and negative for a key that starts left of it.
      const auto x = static_cast<std::int32_t>(left - static_cast<double>(px0));
      const auto y = static_cast<std::int32_t>(top - static_cast<double>(py0));
      if (key.black) {
        render::put(*work, picture, x, y, 1.0f);
      } else {
        // The outline needs the key's place in the frame, not in the piece, to line up with its
        // scaled corners.
        render::put(*work, outlined(picture, key, s, left, top), x, y, 1.0f);
      }
      ++counts_.key_draws;
    }
  }
  copy_into(frame_, *work, static_cast<std::uint32_t>(px0), static_cast<std::uint32_t>(py0));
}

void Renderer::over(Pixmap& target, const Scene& scene, const std::array<std::int32_t, 4>& clip) {
  // redraw requires both the keys and the base, so they are made before it runs.
  if (!keys_) make_keys();
  if (!last_scene_ || *last_scene_ != scene) {
    std::vector<Box> rects;
    const BaseFields fields = fields_of(scene);
    // A new base replaces the whole frame and leaves it without keys, so the entire case follows.
    // Otherwise the differing keys are enough.
    if (!base_ || base_->fields != fields) {
      draw_base(fields);
      rects.push_back(CASE);
    } else {
      rects = damage(last_scene_, scene);
    }
    for (const Box& rect : rects) redraw(rect, scene);
    // Recorded once the frame shows the full scene, whatever the clip; a later call with another
    // clip can then reuse it.
    last_scene_ = scene;
  }

  // The case's pixels over the target, integer source-over per byte.
  const double s = scale_;
  const auto limit = [](double v, std::int64_t lo, std::int64_t hi) {
    return std::clamp(static_cast<std::int64_t>(v), lo, hi);
  };
  // The smaller of the two sizes, so that neither pixmap is read or written past its end.
  const std::int64_t width = std::min(target.width(), frame_.width());
  const std::int64_t height = std::min(target.height(), frame_.height());
  // The clip is left, top, right, bottom in target pixels, with right and bottom exclusive.
  const std::int64_t x0 = std::max<std::int64_t>(limit(std::floor(CASE.left * s), 0, width), clip[0]);
  const std::int64_t y0 = std::max<std::int64_t>(limit(std::floor(CASE.top * s), 0, height), clip[1]);
  const std::int64_t x1 = std::min<std::int64_t>(limit(std::ceil(CASE.right * s), 0, width), clip[2]);
  const std::int64_t y1 = std::min<std::int64_t>(limit(std::ceil(CASE.bottom * s), 0, height), clip[3]);
  if (x0 >= x1 || y0 >= y1) return;
  // Cairo has to finish pending drawing before the rows are written directly, and be told of the
  // change afterwards.
  cairo_surface_flush(target.surface());
  for (std::int64_t y = y0; y < y1; ++y) {
    const auto row = static_cast<std::uint32_t>(y);
    render::put_row(target.row(row) + x0, frame_.row(row) + x0, static_cast<std::uint32_t>(x1 - x0));
  }
  cairo_surface_mark_dirty(target.surface());
}

}  // namespace zl58_panel::keyboard
