/*
 * Turns a strip scene's values into seven-segment readings and paints them onto a frame. A value
 * becomes text with a lit flag, the text becomes a right-aligned row of figures, and the figures
 * become SVG with unlit segments in a dim layer and lit ones in a glowing layer. The SVG is
 * rendered to a small pixmap that is kept per reading, so repeated frames only copy pixels. The
 * box geometry comes from the layout and is shared by the SVG and the picture's bounds, which must
 * agree for the copy to land in place.
 */
#include "zl58_panel/strip/readouts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/index.h"
#include "base/unicode.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/strip/pixels.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;
using svg::N;

constexpr double BOX_HEIGHT = 66.0;
// The figures sit this far from a box's right edge.
constexpr double RIGHT_INSET = 12.0;
constexpr double AUTO_TOP = 371.0;

// Position k here names box k of segment_boxes, so the two orders must change together.
constexpr std::string_view SEGMENT_LETTERS = "abcdefg";

struct Segment {
  double left, top, width, height;
};

// The seven segments of a figure dw wide and dh high with strokes t thick.
std::array<Segment, 7> segment_boxes(double dw, double dh, double t) {
  // Bars start 1.3 + ht in and uprights stop 1.2 short of the bars' centre lines, leaving narrow
  // gaps at the joints. With dw 24.48, dh 42.24 and t 6.84, a bar is 15.04 long and an upright
  // 15.3.
  const double ht = t / 2, across = dw - 2.6 - t, upright = dh / 2 - ht - 2.4;
  return {{
      {1.3 + ht, 0, across, t},                 // a
      {dw - t, ht + 1.2, t, upright},           // b
      {dw - t, dh / 2 + 1.2, t, upright},       // c
      {1.3 + ht, dh - t, across, t},            // d
      {0, dh / 2 + 1.2, t, upright},            // e
      {0, ht + 1.2, t, upright},                // f
      {1.3 + ht, dh / 2 - ht, across, t},       // g
  }};
}

}  // namespace

// Empty slots are skipped, so an index into the result need not be a position in layout.sliders.
std::vector<ReadoutBox> readouts(const Layout& layout) {
  std::vector<ReadoutBox> boxes;
  for (const auto& slot : layout.sliders) {
    if (!slot) continue;
    const Readout r = readout(layout, slot->slider);
    boxes.push_back({slot->slider, r.left, r.top, r.width, r.height, r.digits});
  }
  return boxes;
}

// Borrows the drive readout's width and figure count, and carries DRIVE as its slider too, so that
// field does not tell the two apart.
ReadoutBox auto_readout(const Layout& layout) {
  const Readout drive = readout(layout, Slider::DRIVE);
  return {Slider::DRIVE, layout.output_readout_x, AUTO_TOP, drive.width, BOX_HEIGHT, drive.digits};
}

std::string amount(double value) {
  // Written as a negation so that not a number also reads OFF, along with zero and negatives.
  if (!(value > 0)) return "OFF";
  // The cap keeps the product at 1e17, within long long. 0.256 gives 26, while a positive 0.004
  // rounds to 0 and not to OFF.
  return fmt::format("{}", static_cast<long long>(std::round(std::min(value, 1e15) * 100)));
}

// Units are stripped only from the very end and the space before them goes last, so "-3.5 dB"
// gives "-3.5".
std::string digits(std::string_view text) {
  while (text.ends_with("dB")) text.remove_suffix(2);
  while (text.ends_with("%")) text.remove_suffix(1);
  return std::string(base::unicode::trim(text));
}

Reading reading_value(const StripScene& scene, Slider slider) {
  const bool inert_voices = slider == Slider::VOICES && scene.voices_inert();
  // Text being typed replaces the stored value and is always lit, except for voices while they are
  // inert.
  if (scene.typing && scene.typing->first == slider && !inert_voices) return {scene.typing->second, true};
  switch (slider) {
    case Slider::ENTROPY:
      return {amount(scene.entropy), true};
    case Slider::WIDTH:
      return {amount(scene.width), true};
    case Slider::INNER:
      return {amount(scene.inner), scene.width > 0};
    case Slider::DETUNE:
      if (scene.double_) return {digits(scene.detune_text), true};
      return {"OFF", false};
    case Slider::DRIVE:
      return {digits(scene.drive_text), true};
    case Slider::LEVEL:
      return {digits(scene.level_text), true};
    case Slider::VOICES:
      break;
  }
  return {fmt::format("{}", scene.voices), !inert_voices};
}

Reading auto_value(const StripScene& scene) {
  if (scene.auto_gain && scene.drive > 0 && !scene.auto_gain_text.empty()) {
    return {digits(scene.auto_gain_text), true};
  }
  return {"0.0", false};
}

// Returns exactly count figures, which reading_svg relies on when indexing. A point joins the
// figure before it: "-3.5" in four places becomes a blank, "-", "3." and "5".
std::vector<Figure> figures(std::string_view text, std::uint32_t count) {
  std::vector<Figure> list;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = base::unicode::next(text, at);
    if (c == U'.' && !list.empty()) {
      list.back().point = true;
    } else {
      // A leading point is a figure of its own that lights nothing.
      list.push_back({c, false});
    }
  }
  // Surplus figures go from the front, so "12345" in three places keeps "345". This must come
  // before the padding, whose unsigned subtraction would otherwise wrap.
  if (list.size() > count) list.erase(list.begin(), list.end() - count);
  list.insert(list.begin(), count - list.size(), Figure{});
  return list;
}

// The order of letters within a string does not matter, since reading_svg only searches it. A
// character without a case lights nothing.
std::string_view segments(char32_t c) {
  switch (c) {
    case U'0':
    case U'O':
      return "abcdef";
    case U'1':
      return "bc";
    case U'2':
      return "abged";
    case U'3':
      return "abgcd";
    case U'4':
      return "fgbc";
    case U'5':
      return "afgcd";
    case U'6':
      return "afgedc";
    case U'7':
      return "abc";
    case U'8':
      return "abcdefg";
    case U'9':
      return "abcdfg";
    case U'-':
      return "g";
    case U'F':
      return "aefg";
    case U'N':
      return "abcef";
    case U'E':
      return "adefg";
    case U'_':
      return "d";
    default:
      return "";
  }
}

// The fractions match the reach of the segglow filter's region, so the picture has room for the
// blur around the lit figures.
Margins glow_margins(const ReadoutBox& box) { return {0.3 * box.width + 4, 0.6 * box.height + 4}; }

std::string reading_svg(const ReadoutBox& box, std::string_view text, bool lit, std::int32_t x0, std::int32_t y0,
                        double s) {
  const std::uint32_t n = box.figures;
  const double cw = std::min((box.width - 22) / n, 36.0), dw = 0.68 * cw, dh = 0.64 * box.height;
  const double t = 0.19 * cw, ht = t / 2;
  const auto boxes = segment_boxes(dw, dh, t);
  const double yf = box.y + (box.height - dh) / 2;

  std::string dim, bright;
  bool any_on = false;
  const std::vector<Figure> list = figures(text, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Cells are laid out back from the right edge, each figure centred in its cell. In a box 130
    // wide with three figures, cw is 36 and the first figure starts 10 + 5.76 = 15.76 from the
    // left.
    const double xi = box.x + box.width - RIGHT_INSET - n * cw + (cw - dw) / 2 + i * cw;
    const std::string_view on = lit ? segments(list[i].character) : std::string_view();
    std::string off_part, on_part;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      const Segment& g = boxes[k];
      std::string& to = on.find(SEGMENT_LETTERS[k]) != std::string_view::npos ? on_part : off_part;
      fmt::format_to(std::back_inserter(to), "<rect x='{}' y='{}' width='{}' height='{}' rx='{}'/>", N{g.left},
                     N{g.top}, N{g.width}, N{g.height}, N{ht});
    }
    std::string& point_to = lit && list[i].point ? on_part : off_part;
    fmt::format_to(std::back_inserter(point_to), "<circle cx='{}' cy='{}' r='{}'/>", N{dw + 4.5}, N{dh - 3},
                   N{0.55 * t});
    // The skew acts before the translation, about the figure's own top left corner: the foot of a
    // figure 42.24 high shifts about 5.2 left, making it lean right.
    const auto wrap = [&](std::string& layer, const std::string& part) {
      if (part.empty()) return;
      fmt::format_to(std::back_inserter(layer), "<g transform='translate({} {}) skewX(-7)'>{}</g>", N{xi}, N{yf},
                     part);
    };
    wrap(dim, off_part);
    wrap(bright, on_part);
    any_on = any_on || !on_part.empty();
  }

  svg::Svg out;
  out.put(
      "<defs><filter id='segglow' x='-0.3' y='-0.6' width='1.6' height='2.2'><feGaussianBlur in='SourceGraphic' "
      "stdDeviation='9' result='far'/><feComponentTransfer in='far' result='farhalf'><feFuncA type='linear' "
      "slope='0.5'/></feComponentTransfer><feGaussianBlur in='SourceGraphic' stdDeviation='3' result='near'/>"
      "<feMerge><feMergeNode in='farhalf'/><feMergeNode in='near'/><feMergeNode in='SourceGraphic'/></feMerge>"
      "</filter></defs><g transform='translate({},{})'>",
      N{-x0 / s}, N{-y0 / s});
  out.put("<g fill='{}' fill-opacity='{}'>{}</g>", "#ff462d", 0.035, dim);
  if (any_on) out.put("<g fill='{}' filter='url(#segglow)'>{}</g>", "#ff5636", bright);
  out.put("</g>");
  return std::move(out).take();
}

// Entries are matched by text and lit alone, so one index of a cache must keep the same box,
// options and scale for as long as its entries are held.
void reading(Readings& cache, std::size_t index, Pixmap& frame, const platform::svg::Options& options,
             const ReadoutBox& box, std::string_view text, bool lit, double s) {
  if (index >= cache.entries.size()) return;
  auto& entry = cache.entries[index];
  if (!entry || entry->text != text || entry->lit != lit) {
    std::vector<Readings::Entry>& older = cache.kept[index];
    std::optional<Readings::Entry> earlier;
    const auto found = std::find_if(older.begin(), older.end(), [&](const Readings::Entry& e) {
      return e.text == text && e.lit == lit;
    });
    // The match is moved out before the current entry is inserted, because the insertion would
    // invalidate the iterator.
    if (found != older.end()) {
      earlier = std::move(*found);
      older.erase(found);
    }
    // The newest entry goes to the front, so the one dropped past KEPT is the longest set aside.
    if (entry) {
      older.insert(older.begin(), std::move(*entry));
      if (older.size() > Readings::KEPT) older.pop_back();
    }
    // Without an earlier match this empties the entry, which triggers the rendering below.
    entry = std::move(earlier);
  }
  if (!entry) {
    const Margins m = glow_margins(box);
    // Whole-pixel corners, rounded outwards, let the nearest-neighbour copy place the picture
    // without resampling. reading_svg shifts its drawing by the same x0 and y0.
    const std::int32_t x0 = saturated(std::floor((box.x - m.x) * s)), y0 = saturated(std::floor((box.y - m.y) * s));
    const std::int32_t x1 = saturated(std::ceil((box.x + box.width + m.x) * s));
    const std::int32_t y1 = saturated(std::ceil((box.y + box.height + m.y) * s));
    const auto side = [](std::int64_t v) {
      // Saturating one above MAX_SIDE keeps an oversized side over the limit instead of cutting it
      // to a permitted one. The differences are taken in 64 bits because two saturated corners can
      // lie further apart than 32 signed bits hold.
      return static_cast<std::uint32_t>(base::saturating_index(static_cast<double>(v), platform::raster::MAX_SIDE + 1));
    };
    auto picture = Pixmap::make(side(std::int64_t{x1} - x0), side(std::int64_t{y1} - y0));
    // The entry stays empty, so the next call tries again.
    if (!picture) return;  // no pixels to draw into
    materials::svg_over(options, *picture, reading_svg(box, text, lit, x0, y0, s), s);
    ++cache.renders;
    entry = Readings::Entry{std::string(text), lit, std::move(*picture), x0, y0};
  }
  platform::raster::PixmapPaint paint;
  paint.quality = platform::raster::FilterQuality::Nearest;
  frame.draw_pixmap(entry->picture, paint, platform::raster::Transform::translate(entry->x0, entry->y0));
}

}  // namespace zl58_panel::strip::worn
