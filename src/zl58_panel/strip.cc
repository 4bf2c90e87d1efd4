/*
 * Holds the geometry of the control strip and answers questions about it: what lies under a point,
 * which value a slider has at an x, which box a control covers. Layout::standard gives the places
 * at normal size, and Layout::at moves them to make room for text grown by a factor. hit,
 * slider_value, span and readout work on the Layout passed in, so their answers agree only when
 * given the same one. Slider values index both the layout's slots and SLIDER_CONTROLS, so these
 * orders must match.
 */
#include "zl58_panel/strip.h"

#include <algorithm>
#include <cmath>

#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::strip {
namespace {

constexpr std::string_view VOICING_WORDS[] = {"MONO", "POLY", "UNISON"};
constexpr std::string_view STEREO_WORDS[] = {"SCATTER", "DOUBLE"};
constexpr std::string_view PLACEMENT_WORDS[] = {"EVEN", "CENTER"};

constexpr StripControl SLIDER_CONTROLS[SLIDERS] = {
    StripControl::ENTROPY, StripControl::WIDTH, StripControl::INNER,  StripControl::DETUNE,
    StripControl::DRIVE,   StripControl::LEVEL, StripControl::VOICES,
};

// A word row's band and a slider's band around their row's middle.
constexpr double WORD_REACH = 42.0;
constexpr double TRACK_REACH = 37.5;
// The slider knob's radius: the track takes the pointer this far beyond its ends.
constexpr double KNOB_RADIUS = 25.5;
constexpr double READOUT_WIDTH = 120.0, OUTPUT_READOUT_WIDTH = 150.0, READOUT_HEIGHT = 66.0;
constexpr double SPAN_REACH = 47.0;
constexpr double AUTO_GAIN_ROW_MID = 404.0;
// Top and bottom are AUTO_GAIN_ROW_MID less and plus SPAN_REACH: 404 - 47 = 357 and 404 + 47 =
// 451. A change to either constant must be repeated here.
constexpr Box AUTO_GAIN_SPAN{2246.0, 357.0, 2956.0, 451.0};

// Measuring sizes and spacing of the strip's lettering.
constexpr double NAME_SIZE = 36.0, WORD_SIZE = 31.0, UNIT_SIZE = 28.0, SPACING = 1.5;
// What a text keeps clear of its neighbour at most.
constexpr double MAX_GAP = 30.0;
// Where the unit "dB" after the OUTPUT readouts starts, and where it must end.
constexpr double UNIT_X = 2914.0, UNIT_LIMIT = 2972.0;

const SliderAt& at(const Layout& layout, Slider slider) {
  // Every layout built here has all seven; a missing one reads the first slot's.
  const auto& slot = layout.sliders[static_cast<std::size_t>(slider)];
  return slot ? *slot : *layout.sliders[0];
}

// A text's standard width and its width at the factor.
struct Widths {
  double standard, grown;
};

Widths measure(std::string_view text, double size, double factor) {
  const fonts::Fonts& f = art::fonts();
  return {f.advance(text, fonts::Weight::Regular, size, SPACING),
          f.advance(text, fonts::Weight::Regular, size * factor, SPACING)};
}

// How far a text that starts at x0, with room up to `limit` at the
// standard size, pushes what follows it when it grows.
double push(double x0, const Widths& w, double limit) {
  // The text keeps the room it had before the limit, but at most 30. From x0 100 with width 60 and
  // limit 200 the room is 40, so 30 is kept; grown to 90 the text needs 220, a push of 20. At
  // unchanged size nothing moves.
  const double gap = std::min(limit - (x0 + w.standard), MAX_GAP);
  return std::max(0.0, x0 + w.grown + gap - limit);
}

// The cell width that keeps each pair of neighbouring words clear.
double cell_for(const WordRow& row, double factor) {
  double cell = row.cell;
  for (std::size_t i = 0; i + 1 < row.words.size(); ++i) {
    const Widths a = measure(row.words[i], WORD_SIZE, factor), b = measure(row.words[i + 1], WORD_SIZE, factor);
    // Half of both widths plus the gap is what the two words' centres need between them. With a
    // cell of 190, widths 120 and 130 leave 65, so 30 is kept; grown to 180 and 190 they need 185
    // + 30 = 215.
    cell = std::max(cell, (a.grown + b.grown) / 2 + std::min(row.cell - (a.standard + b.standard) / 2, MAX_GAP));
  }
  return cell;
}

Box row_box(double left, double right, std::uint32_t row) {
  return {left, row_mid(row) - SPAN_REACH, right, row_mid(row) + SPAN_REACH};
}

// The word whose cell holds x, if any.
std::optional<std::uint8_t> word_at(const WordRow& row, double x) {
  for (std::size_t i = 0; i < row.words.size(); ++i) {
    const auto [left, right] = row.part(i);
    if (left <= x && x < right) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace

StripControl control_of(Slider slider) { return SLIDER_CONTROLS[static_cast<std::size_t>(slider)]; }

bool WordRow::operator==(const WordRow& other) const {
  return x == other.x && cell == other.cell && row == other.row && std::ranges::equal(words, other.words);
}

Layout Layout::standard() {
  Layout l;
  // Entries stand in the order of Slider's values, because at() and Layout::at index by them. A
  // slider without a fixed readout x gets its readout's place from readout().
  l.sliders = {{
      SliderAt{452.0, "ENTROPY", 60.0, 295.0, 411.0, 2, 572.0, Slider::ENTROPY},
      SliderAt{1005.0, "WIDTH", 672.0, 848.0, 964.0, 1, 1125.0, Slider::WIDTH},
      SliderAt{1505.0, "INNER", 1175.0, 1348.0, 1464.0, 1, 1625.0, Slider::INNER},
      SliderAt{2042.0, "DETUNE", 1676.0, 1885.0, 2001.0, 1, 2162.0, Slider::DETUNE},
      SliderAt{std::nullopt, "DRIVE", 2262.0, 2446.0, 2700.0, 0, 2942.0, Slider::DRIVE},
      SliderAt{std::nullopt, "LEVEL", 2262.0, 2446.0, 2700.0, 2, 2942.0, Slider::LEVEL},
      SliderAt{std::nullopt, "VOICES", 60.0, 295.0, 411.0, 1, 572.0, Slider::VOICES},
  }};
  l.voicing = {61.0, 170.0, 0, VOICING_WORDS};
  l.stereo = {839.5, 190.0, 0, STEREO_WORDS};
  l.placement = {1634.5, 170.0, 0, PLACEMENT_WORDS};
  l.auto_gain_x = 2516.0;
  l.output_readout_x = 2752.0;
  return l;
}

Layout Layout::at(double factor) {
  Layout l = standard();
  // Written as a negation so that NaN, like any factor up to 1, gives the standard layout.
  if (!(factor > 1.0)) return l;
  // Tracks start where their names, grown, leave them room; a column of two
  // sliders moves both by the larger push.
  std::array<double, SLIDERS> shift{};
  for (std::size_t i = 0; i < SLIDERS; ++i) {
    const SliderAt& s = *l.sliders[i];
    shift[i] = push(s.name_x, measure(s.name, NAME_SIZE, factor), s.track_start - 23.0);
  }
  const auto column = [&](Slider a, Slider b) {
    const double both = std::max(shift[static_cast<std::size_t>(a)], shift[static_cast<std::size_t>(b)]);
    shift[static_cast<std::size_t>(a)] = shift[static_cast<std::size_t>(b)] = both;
  };
  column(Slider::ENTROPY, Slider::VOICES);
  column(Slider::DRIVE, Slider::LEVEL);
  for (std::size_t i = 0; i < SLIDERS; ++i) l.sliders[i]->track_start += shift[i];

  // Word rows keep their centres.
  const double voicing = cell_for(l.voicing, factor), stereo = cell_for(l.stereo, factor),
               placement = cell_for(l.placement, factor);
  // A row of three cells has its centre at x + 1.5 cells, a row of two at x + 1 cell. Voicing
  // widened from 170 to 190 goes from x 61 to 31 and keeps its centre at 316. This has to come
  // before the new widths are stored, as it needs the old ones.
  l.voicing.x -= 1.5 * (voicing - l.voicing.cell);
  l.stereo.x -= stereo - l.stereo.cell;
  l.placement.x -= placement - l.placement.cell;
  l.voicing.cell = voicing;
  l.stereo.cell = stereo;
  l.placement.cell = placement;

  const SliderAt& drive = *l.sliders[static_cast<std::size_t>(Slider::DRIVE)];
  l.auto_gain_x += push(drive.name_x, measure("AUTO GAIN", NAME_SIZE, factor), l.auto_gain_x);
  // The unit after the OUTPUT readouts pulls them, and the tracks' ends, left.
  const double unit = push(UNIT_X, measure("dB", UNIT_SIZE, factor), UNIT_LIMIT);
  l.output_readout_x -= unit;
  for (Slider s : {Slider::DRIVE, Slider::LEVEL}) l.sliders[static_cast<std::size_t>(s)]->track_end -= unit;
  return l;
}

// MONO and POLY share one control, while UNISON, the third word, has its own. The kinds that leave
// the switch take their control from the slider field.
StripControl StripTarget::control() const {
  switch (kind) {
    case Kind::VOICING:
      return index == 2 ? StripControl::UNISON : StripControl::MONO_POLY;
    case Kind::STEREO:
      return StripControl::STEREO;
    case Kind::PLACEMENT:
      return StripControl::PLACEMENT;
    case Kind::AUTO_GAIN:
      return StripControl::AUTO_GAIN;
    case Kind::SLIDER:
    case Kind::VALUE:
    case Kind::READOUT:
      break;
  }
  return control_of(slider);
}

// The first area that holds the point wins: words, AUTO GAIN, tracks and fixed readouts, then the
// other readouts. NaN in either coordinate gives nothing.
std::optional<StripTarget> hit(const Layout& layout, double x, double y) {
  if (!(y >= TOP && y < BOTTOM)) return std::nullopt;
  const std::pair<const WordRow*, StripTarget::Kind> rows[] = {{&layout.voicing, StripTarget::Kind::VOICING},
                                                               {&layout.stereo, StripTarget::Kind::STEREO},
                                                               {&layout.placement, StripTarget::Kind::PLACEMENT}};
  for (const auto& [row, kind] : rows) {
    if (std::fabs(y - row_mid(row->row)) > WORD_REACH) continue;
    if (const auto word = word_at(*row, x)) return StripTarget{kind, *word, Slider::ENTROPY};
  }
  if (std::fabs(y - AUTO_GAIN_ROW_MID) <= WORD_REACH && layout.auto_gain_x <= x &&
      x < layout.auto_gain_x + READOUT_WIDTH) {
    return StripTarget::auto_gain();
  }
  for (const auto& slot : layout.sliders) {
    if (!slot) continue;
    const double dy = std::fabs(y - row_mid(slot->row));
    // At standard size ENTROPY's track, 295 to 411, takes x from 269.5 up to 436.5, which stops
    // short of its readout at 452.
    if (dy <= TRACK_REACH && slot->track_start - KNOB_RADIUS <= x && x < slot->track_end + KNOB_RADIUS) {
      return StripTarget::on(StripTarget::Kind::SLIDER, slot->slider);
    }
    if (const auto f = slot->fixed_readout_x; f && dy <= WORD_REACH && *f <= x && x < *f + READOUT_WIDTH) {
      return StripTarget::on(slot->slider == Slider::DETUNE ? StripTarget::Kind::READOUT : StripTarget::Kind::VALUE,
                             slot->slider);
    }
  }
  for (const auto& slot : layout.sliders) {
    if (!slot || slot->fixed_readout_x) continue;
    const Readout r = readout(layout, slot->slider);
    if (r.left <= x && x < r.left + r.width && r.top <= y && y < r.top + r.height) {
      return StripTarget::on(StripTarget::Kind::READOUT, slot->slider);
    }
  }
  return std::nullopt;
}

double slider_value(const Layout& layout, Slider slider, double x) {
  const SliderAt& s = at(layout, slider);
  // A pointer beyond the track's ends gives 0 or 1. The track's length is the divisor, so it must
  // not be zero. For VOICES at x 330, 35 / 116 is about 0.30, which the next line snaps to 2 / 8 =
  // 0.25.
  const double v = std::clamp((x - s.track_start) / (s.track_end - s.track_start), 0.0, 1.0);
  if (slider == Slider::VOICES) return std::round(8 * v) / 8;  // eighths: 2 to 10 voices
  return v;
}

Box span(const Layout& layout, StripControl control) {
  const WordRow& voicing = layout.voicing;
  switch (control) {
    case StripControl::MONO_POLY:
      // The insets of 4 keep neighbouring boxes apart: at standard size MONO_POLY ends at 397 and
      // UNISON starts at 405.
      return row_box(voicing.x + 4, voicing.x + 2 * voicing.cell - 4, voicing.row);
    case StripControl::UNISON:
      return row_box(voicing.x + 2 * voicing.cell + 4, voicing.x + 3 * voicing.cell - 4, voicing.row);
    case StripControl::STEREO:
    case StripControl::PLACEMENT: {
      const WordRow& row = control == StripControl::STEREO ? layout.stereo : layout.placement;
      return row_box(row.x - 10, row.x + static_cast<double>(row.words.size()) * row.cell + 10, row.row);
    }
    case StripControl::AUTO_GAIN:
      return AUTO_GAIN_SPAN;
    default:
      break;
  }
  for (std::size_t i = 0; i < SLIDERS; ++i) {
    const auto slider = static_cast<Slider>(i);
    if (control_of(slider) != control) continue;
    const SliderAt& s = at(layout, slider);
    return row_box(s.name_x - 16, s.right + 14, s.row);
  }
  return {};
}

Readout readout(const Layout& layout, Slider slider) {
  const SliderAt& s = at(layout, slider);
  const double top = row_mid(s.row) - READOUT_HEIGHT / 2;
  if (s.fixed_readout_x) return {*s.fixed_readout_x, top, READOUT_WIDTH, READOUT_HEIGHT, 3};
  // Aligned to the slider's right edge: 572 - 120 = 452, in line with ENTROPY's fixed readout.
  if (slider == Slider::VOICES) return {s.right - READOUT_WIDTH, top, READOUT_WIDTH, READOUT_HEIGHT, 3};
  return {layout.output_readout_x, top, OUTPUT_READOUT_WIDTH, READOUT_HEIGHT, 4};
}

void compact_grip(platform::raster::Pixmap& pixmap, double s) {
  platform::raster::Paint paint;
  paint.shader = platform::raster::Color::from_rgba8(111, 106, 95);
  platform::raster::Stroke stroke;
  // The stroke never gets thinner than one pixel: at s = 0.25 it would be 0.75.
  stroke.width = static_cast<float>(std::max(3 * s, 1.0));
  for (int i = 1; i <= 3; ++i) {
    platform::raster::PathBuilder b;
    // Each line cuts the corner at (2994, 170) 8 further out than the last: at s = 1 the first
    // runs from (2986, 170) to (2994, 162), the third from (2970, 170) to (2994, 146).
    b.move_to(static_cast<float>(2994 * s - 8 * i * s), static_cast<float>(170 * s));
    b.line_to(static_cast<float>(2994 * s), static_cast<float>(170 * s - 8 * i * s));
    if (const auto path = std::move(b).finish()) pixmap.stroke_path(*path, paint, stroke, {});
  }
}

// width_now, when set, overrides width, so a width of 0.4 with a width_now of 0 counts as no
// width. Any voicing but 0 makes the answer false.
bool StripScene::voices_inert() const {
  return voicing == 0 && (double_ || width_now.value_or(width) <= 0);
}

}  // namespace zl58_panel::strip
