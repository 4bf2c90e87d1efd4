/*
 * Turns a strip scene into pixels and reports the rectangle that changed. In the worn look
 * `render_at` steps the worn strip and has it draw with the previous scene at hand. In the drawn
 * look an unchanged scene is skipped, and a changed one is written as SVG by `drawn_body`, parsed
 * and rendered over the whole pixmap. The helpers append to one SVG text in strip units, so later
 * calls paint over earlier ones. Setters that change the picture clear `last_`, which keeps the
 * next frame from being taken for unchanged.
 */
#include "zl58_panel/strip/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "base/index.h"
#include "zl58_panel/art/document.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::strip {
namespace {

using platform::raster::Pixmap;
using svg::N;

// GROUND is repeated as the bytes 0x1d, 0x1b, 0x1a in the fill of `render_at`; the two have to
// change together.
constexpr std::string_view GROUND = "#1d1b1a", EDGE = "#4a4640", WELL = "#272b32", AMBER = "#f0a030",
                           LIGHT = "#ebe6d8", DIM = "#8a909c";
constexpr double FADED = 0.45;

// Rounds each side up so that a partial last pixel is kept, with at least 1 so that a tiny scale
// still gives a pixmap. Scale 0.5 gives 1501 × 312.
Pixmap strip_pixmap(double scale) {
  const auto side = [scale](double units) {
    return static_cast<std::uint32_t>(
        std::max<std::size_t>(base::saturating_index(std::ceil(units * scale), platform::raster::MAX_SIDE + 1), 1));
  };
  auto made = Pixmap::make(side(3002), side(624));
  BASE_CHECK(made.has_value(), "a strip of at least a pixel");
  return std::move(*made);
}

// A text element; letter spacing 1.5 where `spaced`.
void text(svg::Svg& out, double x, double y, double size, std::string_view fill, std::string_view anchor, bool spaced,
          std::string_view content) {
  // y is the baseline. Callers put it 0.36 of the font size below the middle they aim at, as 11.88
  // for size 33 and 14.04 for size 39. The content alone is escaped, since it may be text the user
  // typed; fill and anchor go in as they are.
  out.put("<text x='{}' y='{}' font-size='{}' fill='{}' text-anchor='{}'", N{x}, N{y}, N{size}, fill, anchor);
  if (spaced) out.put(" letter-spacing='1.5'");
  out.put(">{}</text>", svg::escape(content));
}

// An empty stroke leaves out both stroke attributes, and `stroke_width` is then ignored.
void rect(svg::Svg& out, double x, double y, double w, double h, double rx, std::string_view fill,
          std::string_view stroke, double stroke_width) {
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='{}'", N{x}, N{y}, N{w}, N{h}, N{rx}, fill);
  if (!stroke.empty()) out.put(" stroke='{}' stroke-width='{}'", stroke, N{stroke_width});
  out.put("/>");
}

void word_row(svg::Svg& out, const WordRow& row, std::size_t selected, std::optional<std::size_t> hovered) {
  const double mid = row_mid(row.row);
  rect(out, row.x, mid - 33, static_cast<double>(row.words.size()) * row.cell, 66, 12, WELL, EDGE, 3);
  for (std::size_t i = 0; i < row.words.size(); ++i) {
    const double u = row.x + static_cast<double>(i) * row.cell;
    // An empty `hovered` equals no index, so no word is then outlined for hovering. Choice sets
    // the outline's colour and hover its width, so a word that is both gets a thick amber one.
    const bool chosen = i == selected, hover = hovered == i;
    if (chosen || hover) rect(out, u + 4, mid - 29, row.cell - 8, 58, 9, WELL, chosen ? AMBER : EDGE,
                              hover ? 6 : 3);
    text(out, u + row.cell / 2, mid + 11.88, 33, chosen ? LIGHT : DIM, "middle", true, row.words[i]);
  }
}

// The hovered word of a row of the given kind.
std::optional<std::size_t> hovered_word(const StripScene& scene, StripTarget::Kind kind) {
  if (scene.hover && scene.hover->kind == kind) return scene.hover->index;
  return std::nullopt;
}

// The slider's value as the scene holds it (VOICES counts from 2 voices).
double value_of(const StripScene& scene, Slider slider) { return worn::slider_position(scene, slider); }

// The text being typed wins over the stored value, except for an inert VOICES, which keeps showing
// its count. ENTROPY, WIDTH and INNER fall through to the percentage: 0.504 gives 50.4, rounded to
// "50 %".
std::string value_text(const StripScene& scene, Slider slider) {
  if (scene.typing && scene.typing->first == slider && !(slider == Slider::VOICES && scene.voices_inert())) {
    return scene.typing->second;
  }
  switch (slider) {
    case Slider::DETUNE:
      return scene.detune_text;
    case Slider::DRIVE:
      return scene.drive_text;
    case Slider::LEVEL:
      return scene.level_text;
    case Slider::VOICES:
      return fmt::format("{}", scene.voices);
    default:
      break;
  }
  const double percent = std::round(100 * value_of(scene, slider));
  return fmt::format("{} %", N{percent});
}

// A readout box with its text at (x, row middle), `active` in the lit colours.
void readout_box(svg::Svg& out, double x, double mid, bool active, bool hovered, std::string_view content) {
  rect(out, x, mid - 33, 120, 66, 12, WELL, active ? AMBER : EDGE, hovered ? 6 : 3);
  text(out, x + 60, mid + 11.88, 33, active ? LIGHT : DIM, "middle", false, content);
}

void slider(svg::Svg& out, const SliderAt& at, const StripScene& scene) {
  const Slider k = at.slider;
  // The group opened here dims the whole slider, so it has to be closed under the same flag at the
  // end or it would swallow what is drawn next.
  const bool faded = (k == Slider::INNER && scene.width <= 0) || (k == Slider::DETUNE && !scene.double_) ||
                     (k == Slider::VOICES && scene.voices_inert());
  if (faded) out.put("<g opacity='{}'>", N{FADED});
  const double mid = row_mid(at.row);
  text(out, at.name_x, mid + 14.04, 39, LIGHT, "start", true, at.name);
  const double length = at.track_end - at.track_start;
  // Clamped so that the fill and the knob at its end stay on the track even for a value outside 0
  // to 1.
  const double filled = std::clamp(value_of(scene, k), 0.0, 1.0) * length;
  rect(out, at.track_start, mid - 6, length, 12, 6, EDGE, "", 0);
  if (filled > 0) rect(out, at.track_start, mid - 6, filled, 12, 6, AMBER, "", 0);
  const bool on_track = scene.hover == StripTarget::on(StripTarget::Kind::SLIDER, k);
  out.put("<circle cx='{}' cy='{}' r='25.5' fill='#c4c5c1' stroke='#77786f' stroke-width='{}'/>",
          N{at.track_start + filled}, N{mid}, on_track ? 6 : 3);
  const std::string value = value_text(scene, k);
  if (at.fixed_readout_x) {
    // DETUNE's box follows DOUBLE and not its value, so with DOUBLE on it shows its text even at
    // 0. Other sliders with a box count as active above 0.
    const bool active = k == Slider::DETUNE ? scene.double_ : value_of(scene, k) > 0;
    const bool typing = scene.typing && scene.typing->first == k;
    const bool hovered = scene.hover == StripTarget::on(StripTarget::Kind::VALUE, k) ||
                         scene.hover == StripTarget::on(StripTarget::Kind::READOUT, k);
    // Typing shows the typed text even while the slider is inactive: "4" typed into WIDTH at 0
    // appears in the dim colours, where "OFF" would otherwise stand.
    readout_box(out, *at.fixed_readout_x, mid, active, hovered, active || typing ? value : "OFF");
  } else {
    text(out, at.right, mid + 14.04, 39, LIGHT, "end", true, value);
  }
  if (faded) out.put("</g>");
}

void field(svg::Svg& out, const Field& f) {
  // The axis runs from CX - HALF = 732 to CX + HALF = 2102, the ends written out in the line
  // below. The outer ticks stand halfway, at 1417 ± 342.5.
  constexpr double CX = 1417, HALF = 685, Y = 516;
  out.put("<line x1='732' y1='516' x2='2102' y2='516' stroke='{}' stroke-width='3'/>", EDGE);
  for (const auto& [x, y0, y1, w] : {std::array<double, 4>{1074.5, 508, 524, 2}, std::array<double, 4>{1417, 498, 534, 3},
                                     std::array<double, 4>{1759.5, 508, 524, 2}}) {
    out.put("<line x1='{0}' y1='{1}' x2='{0}' y2='{2}' stroke='{3}' stroke-width='{4}'/>", N{x}, N{y0}, N{y1}, EDGE,
            N{w});
  }
  text(out, 712, 526.8, 30, DIM, "end", false, "L");
  text(out, 2122, 526.8, 30, DIM, "start", false, "R");
  const auto ring = [&out](double x, double y, double r) {
    out.put("<circle cx='{}' cy='{}' r='{}' fill='none' stroke='{}' stroke-opacity='0.45' stroke-width='3'/>", N{x},
            N{y}, N{r}, AMBER);
  };
  if (f.kind == Field::Kind::SCATTER) {
    // Two passes, rings first, so that a lit dot is never hidden under an unlit voice's ring. A
    // place of -1 to 1 spans the axis: 0.5 lands at 1417 + 342.5 = 1759.5.
    for (const Field::Voice& v : f.voices) {
      if (!v.lit) ring(CX + HALF * std::clamp(v.place, -1.0, 1.0), Y, 10);
    }
    for (const Field::Voice& v : f.voices) {
      if (v.lit) out.put("<circle cx='{}' cy='{}' r='12' fill='{}'/>", N{CX + HALF * std::clamp(v.place, -1.0, 1.0)},
                         N{Y}, AMBER);
    }
    return;
  }
  // Outside SCATTER a voice is a pair of marks mirrored about the centre, with its place, 0 to 1,
  // as half their distance. At most the first three lit voices are shown.
  std::vector<Field::Voice> shown;
  for (const Field::Voice& v : f.voices) {
    if (v.lit && shown.size() < 3) shown.push_back(v);
  }
  // With no voice lit, the first one stands in and is drawn as rings.
  if (shown.empty() && !f.voices.empty()) shown.push_back(f.voices.front());
  // Vertical offsets by the number of pairs shown: one sits on the axis, two at ±11, three at -20,
  // 0 and 20. With no voices the loop does not run, so the row index size - 1 is not formed.
  static constexpr double ROWS[3][3] = {{0, 0, 0}, {-11, 11, 0}, {-20, 0, 20}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const double y = Y + ROWS[shown.size() - 1][i], p = std::clamp(shown[i].place, 0.0, 1.0);
    const double left = CX - HALF * p, right = CX + HALF * p;
    out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-opacity='0.25' stroke-width='3'/>", N{left},
            N{y}, N{right}, N{y}, AMBER);
    if (shown[i].lit) {
      out.put("<circle cx='{}' cy='{}' r='10' fill='{}'/>", N{left}, N{y}, AMBER);
      out.put("<circle cx='{}' cy='{}' r='10' fill='{}' fill-opacity='0.75'/>", N{right}, N{y}, AMBER);
    } else {
      ring(left, y, 9);
      ring(right, y, 9);
    }
  }
}

}  // namespace

// Paints from back to front: ground, section frames, preset bar, controls, field, and last the
// learning outline over them all.
std::string drawn_body(const fonts::Fonts& fonts, const StripScene& scene, double print, bool background) {
  const Layout layout = Layout::standard();
  svg::Svg out;
  if (background) out.put("<rect x='0' y='0' width='3002' height='624' fill='{}'/>", GROUND);
  out.put("<line x1='0' y1='1.5' x2='3002' y2='1.5' stroke='#c9bf9b' stroke-width='3'/>");
  out.put("<line x1='30' y1='176' x2='2972' y2='176' stroke='{}' stroke-opacity='0.6' stroke-width='2'/>", EDGE);

  struct Frame {
    std::string_view title;
    double x, width;
  };
  for (const Frame& f : {Frame{"VOICES", 30, 572}, Frame{"STEREO", 642, 1550}, Frame{"OUTPUT", 2232, 740}}) {
    out.put("<rect x='{}' y='202' width='{}' height='398' rx='18' fill='none' stroke='{}' stroke-opacity='0.8' "
            "stroke-width='3'/>",
            N{f.x}, N{f.width}, EDGE);
    // Makes a notch in the frame's top line for the title: the patch is 8 high around y = 202. It
    // starts 18 before the text and ends 18 after it, hence the 36. The size 26 and spacing 1.5
    // measured here must match those the title is drawn with.
    const double gap = fonts.advance(f.title, fonts::Weight::Regular, 26, 1.5) + 36;
    out.put("<rect x='{}' y='198' width='{}' height='8' fill='{}'/>", N{f.x + 40}, N{gap}, GROUND);
    text(out, f.x + 58, 211.36, 26, DIM, "start", true, f.title);
  }

  out.put("{}", presets::bar_svg_at(fonts, scene.bar, print));

  word_row(out, layout.voicing, scene.voicing, hovered_word(scene, StripTarget::Kind::VOICING));
  word_row(out, layout.stereo, scene.double_ ? 1 : 0, hovered_word(scene, StripTarget::Kind::STEREO));
  // The placement words are faded with the first voicing while DOUBLE is on, but the selected one
  // is still marked.
  const bool placement_faded = scene.voicing == 0 && scene.double_;
  if (placement_faded) out.put("<g opacity='{}'>", N{FADED});
  word_row(out, layout.placement, scene.placement, hovered_word(scene, StripTarget::Kind::PLACEMENT));
  if (placement_faded) out.put("</g>");

  for (const auto& at : layout.sliders) {
    if (at) slider(out, *at, scene);
  }

  // Written as a negation so that a NaN drive fades the row too.
  const bool gain_faded = !(scene.drive > 0);
  if (gain_faded) out.put("<g opacity='{}'>", N{FADED});
  text(out, 2262, 418.04, 39, LIGHT, "start", true, "AUTO GAIN");
  // 404 is the row's middle, and the label's baseline 418.04 is that plus 14.04.
  readout_box(out, layout.auto_gain_x, 404, scene.auto_gain, scene.hover == StripTarget::auto_gain(),
              scene.auto_gain ? "ON" : "OFF");
  if (scene.auto_gain) text(out, 2942, 418.04, 39, DIM, "end", true, scene.auto_gain_text);
  if (gain_faded) out.put("</g>");

  field(out, scene.field);

  if (scene.learning) {
    const Box b = span(layout, *scene.learning);
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='18' fill='none' stroke='{}' stroke-width='6.5' "
            "stroke-dasharray='23 13'/>",
            N{b.left}, N{b.top}, N{b.right - b.left}, N{b.bottom - b.top}, AMBER);
  }
  return std::move(out).take();
}

// Members are built in the order the class declares them, and the options are taken from `fonts_`,
// so `fonts_` must stay declared before `options_`.
StripRenderer::StripRenderer(double scale)
    : look_(look::Look::drawn()),
      fonts_(fonts::Fonts::built_in()),
      options_(fonts_.options()),
      pixmap_(strip_pixmap(scale)),
      scale_(scale) {}

// Must follow each change of `worn_` or `print_`, or hit testing would use a layout other than the
// one drawn. The standard layout takes no print factor.
void StripRenderer::lay_out() { layout_ = worn_ ? Layout::at(print_) : Layout::standard(); }

// An equal look returns before `worn_` is touched, so a skin chosen through `set_skin` survives
// it. Another look replaces the worn strip even if the look is drawn, and the new strip has to be
// told the print factor again.
void StripRenderer::set_look(const look::Look& look) {
  if (look.eq(look_)) return;
  look_ = look.clone();
  fonts_ = look_.typeface();
  options_ = fonts_.options();
  worn_ = look_.skin == look::Skin::Worn;
  worn_strip_.emplace(worn::Worn::with_look(look_));
  worn_strip_->set_print(print_);
  last_.reset();
  lay_out();
}

// Turning worn off keeps the strip, so turning it on again reuses it, along with the look it was
// made with.
void StripRenderer::set_skin(bool worn) {
  if (worn == worn_) return;
  worn_ = worn;
  last_.reset();
  if (worn_ && !worn_strip_) {
    worn_strip_.emplace(worn::Worn::with_look(look::Look::worn()));
    worn_strip_->set_print(print_);
  }
  lay_out();
}

void StripRenderer::set_compact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  last_.reset();
}

void StripRenderer::set_print(double print) {
  print_ = print;
  if (worn_strip_) worn_strip_->set_print(print);
  lay_out();
  last_.reset();
}

// The new pixmap holds nothing of the last frame, so `last_` must go too. The layout is in strip
// units and does not depend on the scale.
void StripRenderer::rescale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  pixmap_ = strip_pixmap(scale);
  last_.reset();
}

void StripRenderer::prepare() {
  if (worn_ && worn_strip_) (void)worn_strip_->scale_to(fonts_, options_, pixmap_, scale_);
}

bool StripRenderer::render_at(const StripScene& scene, worn::Instant now) {
  damage_.reset();
  if (worn_ && worn_strip_) {
    worn_strip_->step(scene, now);
    // `last_` still holds the previous frame's scene here; it is replaced once the strip has
    // drawn.
    worn_strip_->draw(fonts_, options_, pixmap_, scene, last_, scale_);
    last_ = scene;
    damage_ = worn_strip_->damage;
    if (compact_ && damage_) {
      // A frame that reached the grip lost it with the restored background:
      // its corner is restored whole and the grip drawn once over it.
      const worn::PixelRect grip = worn::pixels(2960, 140, 42, 36, 0, 0, scale_);
      // If the damage misses the grip's corner, the grip from an earlier frame is still intact and
      // is left alone.
      if (grip.meets(*damage_)) {
        worn::copy_rect(worn_strip_->scaled->background, pixmap_, grip);
        compact_grip(pixmap_, scale_);
        damage_ = damage_->united(grip);
        // The grip ends at the strip's right edge, 2960 + 42 = 3002, so the union is cut to the
        // pixmap and names no pixel outside it.
        damage_ = worn::PixelRect{std::max(damage_->left, 0), std::max(damage_->top, 0),
                                  std::min<std::int32_t>(damage_->right, pixmap_.width()),
                                  std::min<std::int32_t>(damage_->bottom, pixmap_.height())};
      }
    }
    return damage_.has_value();
  }
  // An empty `last_` equals no scene, so the first frame and the one after a reset are drawn. The
  // instant plays no part in the drawn look.
  if (last_ == scene) return false;
  last_ = scene;
  const std::uint32_t w = pixmap_.width(), h = pixmap_.height();
  damage_ = worn::PixelRect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  // The view is the pixmap's size divided by the scale, not 3002 × 624, so that rounding up does
  // not stretch the drawing. At scale 0.3 the width 900.6 becomes 901 pixels, which is about
  // 3003.3 units.
  const std::string document =
      art::document({0, 0, w / scale_, h / scale_}, w, h, drawn_body(fonts_, scene, print_, !look_.strip_art));
  // The ground goes under everything, then the strip art, then the SVG, which leaves out its own
  // background when there is art. If the SVG cannot be parsed, ground and art remain and the frame
  // still counts as changed.
  pixmap_.fill(platform::raster::Color::from_rgba8(0x1d, 0x1b, 0x1a));
  look::surface(pixmap_, look_.strip_art, 0, 0, 3002, 624, static_cast<float>(scale_));
  if (const auto parsed = platform::svg::Document::parse(document, options_)) parsed->render(pixmap_, {});
  return true;
}

}  // namespace zl58_panel::strip
