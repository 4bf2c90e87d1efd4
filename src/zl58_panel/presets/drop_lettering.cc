/*
 * Gathers dot-matrix lettering and writes key labels. Fields, carets, scroll marks and underlines
 * add to a Lit, which keeps dots with their halos, or SVG text for characters in type mode, until
 * draw lays them on the frame. Key labels take another path and are appended as text elements to
 * an Svg the caller owns. Text is decoded to code points before it is cut or wrapped, so a cell is
 * one code point, not one byte.
 */
#include "zl58_panel/presets/drop_lettering.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/index.h"
#include "base/io/number_form.h"
#include "base/unicode.h"
#include "wrenfold_materials/font.h"
#include "wrenfold_materials/shapes.h"
#include "zl58_panel/materials.h"

namespace zl58_panel::presets::drop {

namespace {

constexpr double DOT_RADIUS = 0.36;  // of the dot size
constexpr double HALO = 2.1;        // halo radius over dot radius at full level
constexpr wrenfold_materials::Srgb TEAL_BYTES{111, 245, 212};
constexpr std::string_view LABEL_COLOUR = "#d9d2c0";
constexpr double WIDE_Y = 562.0;
constexpr double WIDE_WIDTH = 230.0;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) out.push_back(base::unicode::next(text, at));
  return out;
}

// Limiting `count` to the text's length first keeps a huge count from wrapping the sum. A start
// past the end gives an empty string: with 3 points, from 5 and count 2, both bounds become 3.
std::string utf8(const std::vector<char32_t>& points, std::size_t from, std::size_t count) {
  std::string out;
  const std::size_t end = std::min(points.size(), from + std::min(count, points.size()));
  for (std::size_t i = std::min(from, end); i < end; ++i) base::unicode::append(out, points[i]);
  return out;
}

// NaN counts as 0, since std::clamp would pass it through and draw() turns the result into an
// array index.
double clamp01(double level) { return std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0); }

// The square root makes the halo's area, not its radius, follow the level: at level 0.25 the
// radius is half the full one.
double halo(double dot, double level) { return HALO * DOT_RADIUS * dot * std::sqrt(clamp01(level)); }

// A dot's colour at brightness step q of 20: from (20, 20, 20) to #96ffe1.
wrenfold_materials::Srgb step_colour(int q) {
  const double k = q / 20.0;
  const auto channel = [k](double full) {
    // The cast drops the fraction: step 10 gives 85, 137 (from 137.5) and 122 (from 122.5).
    return static_cast<std::uint8_t>(std::clamp(full * k + 20.0 * (1.0 - k), 0.0, 255.0));
  };
  return {channel(150.0), channel(255.0), channel(225.0)};
}

}  // namespace

bool printable(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }

void Lit::text(std::string_view text, double x, double y, double dot, double level) {
  double g = 0.0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = base::unicode::next(text, at);
    if (!printable(c)) continue;
    // `g` counts printed characters only, so a skipped one leaves no gap. At x 10 and dot 2 the
    // second printed character starts at 10 + 6 * 2 = 22.
    const double left = x + 6.0 * g * dot;
    g += 1.0;
    // The typed character is stretched to 5 dots, the width of a glyph's columns, so both modes
    // share the same 6-dot advance. The source bytes are escaped because the text becomes markup.
    if (type_mode_) {
      fmt::format_to(std::back_inserter(typed_),
                     "<text x='{}' y='{}' font-family='Nimbus Sans' font-size='{}' textLength='{}' "
                     "lengthAdjust='spacingAndGlyphs' fill='#96ffe1' fill-opacity='{}'>{}</text>",
                     base::Exact{left}, base::Exact{y + 6.0 * dot}, base::Exact{8.0 * dot}, base::Exact{5.0 * dot},
                     base::Exact{clamp01(level)}, svg::escape(text.substr(start, at - start)));
      continue;
    }
    const wrenfold_materials::font::Glyph rows = wrenfold_materials::font::glyph(c);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (int col = 0; col < 5; ++col) {
        // Bit 0x10 is the leftmost of the five columns and bit 0x01 the rightmost.
        if ((rows[r] & (0x10 >> col)) == 0) continue;
        this->dot(left + col * dot, y + static_cast<double>(r) * dot, DOT_RADIUS * dot, level, halo(dot, level));
      }
    }
  }
}

// Both lists grow together, so a dot and its halo share an index, even when the halo's radius is
// 0.
void Lit::dot(double x, double y, double radius, double level, double halo) {
  dots_.push_back({x, y, radius, level});
  glows_.push_back({x, y, halo});
}

void Lit::caret(double x, double y, double dot) {
  for (int col = 0; col < 5; ++col) this->dot(x + col * dot, y, DOT_RADIUS * dot, 1.0, halo(dot, 1.0));
}

void Lit::draw(platform::raster::Pixmap& frame, const platform::svg::Options& options, double scale) const {
  // Typed text goes first, so dots such as the caret lie over it.
  if (type_mode_ && !typed_.empty()) materials::svg_over(options, frame, typed_, scale);
  if (dots_.empty() && glows_.empty()) return;
  // One mask, a byte per frame pixel, and one disc list serve all the passes below.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(frame.width()) * frame.height(), 0);
  std::vector<wrenfold_materials::Disc> discs;
  const auto disc = [scale](double x, double y, double r) {
    return wrenfold_materials::Disc{static_cast<float>(x * scale), static_cast<float>(y * scale),
                                    static_cast<float>(r * scale)};
  };
  discs.reserve(glows_.size());
  for (const Glow& g : glows_) discs.push_back(disc(g.x, g.y, g.radius));
  wrenfold_materials::discs(frame, mask, discs, TEAL_BYTES, 0.16f);

  // The brightness steps in the order they first appear.
  std::vector<int> order;
  std::array<bool, 21> seen{};
  // Clamping first keeps the step within 0 to 20, the bounds of `seen`; level 0.9 gives step 18.
  const auto step = [](double level) { return static_cast<int>(std::lround(20.0 * clamp01(level))); };
  for (const Dot& d : dots_) {
    const int q = step(d.level);
    if (!seen[q]) order.push_back(q);
    seen[q] = true;
  }
  for (const int q : order) {
    discs.clear();
    for (const Dot& d : dots_) {
      // Testing the rounded step, not the level, puts each dot in exactly one pass. Where dots of
      // different steps overlap, the step that appeared later is on top.
      if (step(d.level) == q) discs.push_back(disc(d.x, d.y, d.radius));
    }
    // Step 0 is still drawn, as a dark dot at opacity 0.55; step 10 gets 0.775 and step 20 is
    // opaque.
    wrenfold_materials::discs(frame, mask, discs, step_colour(q), static_cast<float>(0.55 + 0.45 * (q / 20.0)));
  }
}

void field_dots(Lit& lit, const Field& field, const Box& box, bool focused, std::string_view placeholder, double dot,
                double level) {
  // The box keeps 14 units free on each side. A width of 88 at dot 2 leaves 60, or five cells of
  // 12; a box too narrow for one cell still shows one.
  const std::size_t shown = std::max<std::size_t>(1, fits(box.width - 28.0, dot));
  const double x0 = box.x + 14.0;
  const double y0 = box.y + (box.height - 8.0 * dot) / 2.0 - dot / 2.0;
  if (!focused && field.text.empty()) {
    lit.text(cut(placeholder, shown), x0, y0, dot, level * 0.55);
    return;
  }
  const std::size_t first = field_window(field, box.width, dot);
  lit.text(utf8(code_points(field.text), first, shown), x0, y0, dot, level);
  if (focused) {
    // The indexes are unsigned, so a caret before the window is held at its first cell instead of
    // wrapping to a huge offset.
    const double at = static_cast<double>(field.caret >= first ? field.caret - first : 0);
    lit.caret(x0 + at * cell(dot), y0 + 8.0 * dot, dot);
  }
}

void scroll_dots(Lit& lit, std::size_t total, std::size_t first, std::size_t shown, double x, double y,
                 double height) {
  // This also covers an empty list, as `shown` is then never below `total`.
  if (shown >= total) return;
  const std::size_t slots = base::saturating_index(std::floor(height / 8.0), 100000);
  // Slot i is lit when first / total <= i / slots < (first + shown) / total,
  // compared in whole numbers.
  for (std::size_t i = 0; i < slots; ++i) {
    // Cross-multiplied to avoid division. With 20 items, 10 shown from item 10, and 10 slots, the
    // test is 100 <= 20 * i < 200, which lights slots 5 to 9.
    if (first * slots <= i * total && i * total < (first + shown) * slots) {
      // The halo here is HALO times the radius 1.656 times the square root of the level 0.9, so a
      // change to one of these calls for a new value.
      lit.dot(x, y + 8.0 * static_cast<double>(i), 1.656, 0.9, 3.2991410373004664);
    }
  }
}

void underline(Lit& lit, std::size_t cells, double x, double y, double dot) {
  for (std::size_t c = 0; c < cells; ++c) {
    // The cell's sixth column stays dark, which separates the marks of neighbouring cells.
    for (int col = 0; col < 5; ++col) {
      lit.dot(x + (6.0 * static_cast<double>(c) + col) * dot, y + 8.0 * dot, DOT_RADIUS * dot, 0.8, halo(dot, 0.8));
    }
  }
}

std::string cut(std::string_view text, std::size_t cells) {
  std::vector<char32_t> points = code_points(text);
  // Unprintable characters go before counting, so they neither use up cells nor cause a cut.
  std::erase_if(points, [](char32_t c) { return !printable(c); });
  if (points.size() <= cells) return utf8(points, 0, points.size());
  if (cells == 0) return {};
  // The ellipsis takes the last cell: "cassette" in 4 cells becomes "cas…". The return above for 0
  // cells keeps `cells - 1` from wrapping.
  return utf8(points, 0, cells - 1) + "\u2026";
}

std::vector<std::string> wrap(std::string_view text, std::size_t cells, std::size_t most) {
  std::vector<std::string> lines;
  // No cells or no lines: nothing can be shown (and no line would ever end).
  if (cells == 0 || most == 0) return lines;
  std::vector<char32_t> current;
  bool started = false;
  for (const std::string_view word : base::unicode::split_white_space(text)) {
    const std::vector<char32_t> points = code_points(word);
    // The 1 is the joining space. `current` holds the line still open, which is pushed only when
    // the next word does not fit or the text ends.
    if (started && current.size() + 1 + points.size() <= cells) {
      current.push_back(U' ');
    } else if (started) {
      lines.push_back(utf8(current, 0, current.size()));
      current.clear();
    }
    started = true;
    current.insert(current.end(), points.begin(), points.end());
    // A long word is broken into full lines and its tail stays open for the next word: "ab cdefgh
    // i" in 4 cells gives "ab", "cdef", "gh i".
    while (current.size() > cells) {
      lines.push_back(utf8(current, 0, cells));
      current.erase(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(cells));
    }
  }
  if (!current.empty()) lines.push_back(utf8(current, 0, current.size()));
  if (lines.size() > most) {
    lines.resize(most);
    // The ellipsis is added before cutting, so it appears whether or not the line had room: in 2
    // cells "bb" becomes "bb …" and is cut to "b…".
    lines.back() = cut(lines.back() + " \u2026", cells);
  }
  return lines;
}

void action_print(svg::Svg& out, const fonts::Fonts& fonts, std::string_view text, double cx, double cy, double width,
                  double lettering, double opacity) {
  const double full = 28.0 * lettering;
  const double advance = fonts.advance(text, fonts::Weight::Bold, full, 0.0);
  // Width is measured at full size and scaled in proportion, never enlarged. With width 230 and an
  // advance of 428, 214 / 428 halves the size. Text without advance keeps full size, which avoids
  // dividing by zero.
  const double size = (advance > 0.0 ? std::min(1.0, (width - 16.0) / advance) : 1.0) * full;
  // SVG places text by its baseline, so half the capitals' height below `cy` centres them on it.
  const double baseline = cy + fonts.cap_height(fonts::Weight::Bold) * size / 2.0;
  out.put("<text x='{}' y='{}' font-family='Nimbus Sans' font-size='{}' font-weight='700' fill='{}' "
          "fill-opacity='{}' text-anchor='middle'>{}</text>",
          svg::N{cx}, svg::N{baseline}, svg::N{size}, LABEL_COLOUR, svg::N{opacity}, svg::escape(text));
}

// Nothing is measured here, so the caller picks a size that fits. The baseline is 0.36 of the size
// below y: 562 at size 20.5 gives 569.38. No font family is written, so it is inherited from the
// surrounding SVG.
void cap_print_spaced(svg::Svg& out, std::string_view text, double cx, double y, double size, double spacing,
                      double opacity) {
  out.put("<text x='{}' y='{}' font-size='{}' font-weight='bold' letter-spacing='{}' fill='{}' fill-opacity='{}' "
          "text-anchor='middle'>{}</text>",
          svg::N{cx}, svg::N{y + 0.36 * size}, svg::N{size}, svg::N{spacing}, LABEL_COLOUR, svg::N{opacity},
          svg::escape(text));
}

void cap_print(svg::Svg& out, std::string_view text, double cx, double y, double size, double opacity) {
  cap_print_spaced(out, text, cx, y, size, 1.0, opacity);
}

void wide_cap_print(svg::Svg& out, const fonts::Fonts& fonts, std::string_view text, double cx, double lettering) {
  const double full = 28.0 * lettering;
  const double small = 20.5 * lettering;
  const double advance = fonts.advance(text, fonts::Weight::Bold, full, 0.0);
  // This is the size action_print works out for the same width, so the two formulas must change
  // together. At lettering 1, one large line is kept up to an advance of about 292 (214 * 28 /
  // 20.5).
  const double fitted = (advance > 0.0 ? std::min(1.0, (WIDE_WIDTH - 16.0) / advance) : 1.0) * full;
  if (fitted >= small) {
    action_print(out, fonts, text, cx, WIDE_Y, WIDE_WIDTH, lettering, 0.85);
    return;
  }
  std::vector<std::string_view> lines{text};
  const std::size_t space = text.rfind(' ');
  // At the small size one line may be up to 202 wide, letter spacing included. A wider label
  // without a space stays on one line, as there is nowhere to split it.
  if (fonts.advance(text, fonts::Weight::Bold, small, 0.5) + 28.0 > WIDE_WIDTH && space != std::string_view::npos) {
    lines = {text.substr(0, space), text.substr(space + 1)};
  }
  const double f = static_cast<double>(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Lines are spread evenly about WIDE_Y, 1.08 sizes apart: two at 20.5 sit at 550.93 and
    // 573.07, a single one at 562.
    const double y = (static_cast<double>(k) - (f - 1.0) / 2.0) * small * 1.08 + WIDE_Y;
    cap_print_spaced(out, lines[k], cx, y, small, 0.5, 0.85);
  }
}

}  // namespace zl58_panel::presets::drop
