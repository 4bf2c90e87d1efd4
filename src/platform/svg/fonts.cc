/*
 * Turns font bytes into HarfBuzz faces and picks among them for a CSS family list, weight and
 * style. `FontDatabase::load` copies a file once, has `Typeface::parse` open each face in it and
 * records the face's own family, weight and style; `query` later ranks the records, one family at
 * a time. The HarfBuzz objects borrow the bytes, so each `Typeface` holds the shared copy beside
 * its face and font. Shaping, advances and outlines go through that one immutable font and are in
 * font units.
 */
#include "platform/svg/fonts.h"

#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::svg {
namespace {

std::shared_ptr<hb_blob_t> blob_of(const std::vector<std::uint8_t>& bytes) {
  // The blob borrows the bytes; the Typeface keeps them alive as long as its face.
  return {hb_blob_create_or_fail(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr),
          hb_blob_destroy};
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly, and so must the
// lengths.
bool same_family(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Rank of a candidate weight for a wanted one by the CSS rules (lower is better).
double weight_rank(int wanted, int have) {
  const double distance = std::abs(have - wanted);
  if (have == wanted) return 0;
  // Larger than the distance between two weights from 1 to 1000, so it separates the bands. For a
  // wanted 400, a 500 ranks 100, a 300 ranks 10100 and a 700 ranks 20300.
  constexpr double far = 10000;
  if (wanted >= 400 && wanted <= 500) {
    if (have > wanted && have <= 500) return distance;  // up to 500 first
    if (have < wanted) return far + distance;           // then lighter
    return 2 * far + distance;                          // then heavier
  }
  // Bold requests look heavier first, light ones lighter first: for 700, a 900 ranks 200 and a 600
  // ranks 10100.
  if (wanted > 500) return have > wanted ? distance : far + distance;
  return have < wanted ? distance : far + distance;
}

int style_rank(Style wanted, Style have) {
  if (wanted == have) return 0;
  if (wanted == Style::Normal) return have == Style::Oblique ? 1 : 2;
  return have == Style::Normal ? 2 : 1;  // italic and oblique stand in for each other first
}

}  // namespace

// The result is a view into the caller's text, and is empty when that is all white space.
std::string_view trim_space(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  while (!text.empty() && space.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && space.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::optional<Typeface> Typeface::parse(std::shared_ptr<const std::vector<std::uint8_t>> bytes, unsigned index) {
  // HarfBuzz takes lengths as unsigned, so a longer file would be cut short by the cast in
  // `blob_of`.
  if (!bytes || bytes->empty() || bytes->size() > std::numeric_limits<unsigned>::max()) return std::nullopt;
  const auto blob = blob_of(*bytes);
  if (!blob || index >= hb_face_count(blob.get())) return std::nullopt;
  Typeface t;
  t.bytes_ = std::move(bytes);
  t.index_ = index;
  // The face takes its own reference to the blob, so the local one may go at the end of this
  // function.
  t.face_.reset(hb_face_create(blob.get(), index), hb_face_destroy);
  hb_face_make_immutable(t.face_.get());
  // HarfBuzz reports unusable data through an empty face, not a null pointer, so the glyph count
  // is what tells.
  if (hb_face_get_glyph_count(t.face_.get()) == 0) return std::nullopt;
  // The default scale of a new font is the face's units per em, which is why positions come out in
  // font units.
  t.font_.reset(hb_font_create(t.face_.get()), hb_font_destroy);
  hb_font_make_immutable(t.font_.get());
  return t;
}

std::string Typeface::name(hb_ot_name_id_t id) const {
  unsigned size = hb_ot_name_get_utf8(face_.get(), id, hb_language_from_string("en", -1), nullptr, nullptr);
  if (size == 0) size = hb_ot_name_get_utf8(face_.get(), id, HB_LANGUAGE_INVALID, nullptr, nullptr);
  if (size == 0) return {};
  std::string out(size + 1, '\0');
  // `room` goes in as the capacity with the closing NUL and comes back as the length without it:
  // for an 11-byte name, 12 in and 11 out. The resize below then drops the NUL.
  unsigned room = size + 1;
  if (hb_ot_name_get_utf8(face_.get(), id, hb_language_from_string("en", -1), &room, out.data()) == 0) {
    room = size + 1;
    hb_ot_name_get_utf8(face_.get(), id, HB_LANGUAGE_INVALID, &room, out.data());
  }
  out.resize(room);
  return out;
}

std::string Typeface::family() const {
  std::string typographic = name(HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  return typographic.empty() ? name(HB_OT_NAME_ID_FONT_FAMILY) : typographic;
}

std::string Typeface::postscript_name() const { return name(HB_OT_NAME_ID_POSTSCRIPT_NAME); }

std::uint16_t Typeface::weight() const {
  const float w = hb_style_get_value(font_.get(), HB_STYLE_TAG_WEIGHT);
  return static_cast<std::uint16_t>(std::clamp(std::lround(w), 1L, 1000L));
}

Style Typeface::style() const {
  // Asked first because italic faces usually have a slant angle as well and would otherwise be
  // reported as oblique.
  if (hb_style_get_value(font_.get(), HB_STYLE_TAG_ITALIC) > 0) return Style::Italic;
  if (hb_style_get_value(font_.get(), HB_STYLE_TAG_SLANT_ANGLE) != 0) return Style::Oblique;
  return Style::Normal;
}

unsigned Typeface::units_per_em() const { return hb_face_get_upem(face_.get()); }

bool Typeface::has_glyph(char32_t c) const {
  hb_codepoint_t glyph = 0;
  // Glyph 0 is the "missing" glyph, so a mapping to it does not count.
  return hb_font_get_nominal_glyph(font_.get(), c, &glyph) && glyph != 0;
}

// Stricter than `has_glyph`: a space normally has a glyph but no outline, so it gives false here.
bool Typeface::draws(char32_t c) const {
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(font_.get(), c, &glyph) || glyph == 0) return false;
  // Counts the segments; one is enough.
  static hb_draw_funcs_t* const counting = [] {
    // Built once and shared by all calls, hence made immutable; the count lives with the caller
    // and arrives through `data`. Moves are not counted, so a contour without segments adds
    // nothing.
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_line_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float, float, void*) { ++*static_cast<unsigned*>(data); },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float, float, float, float, void*) {
          ++*static_cast<unsigned*>(data);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float, float, float, float, float, float, void*) {
          ++*static_cast<unsigned*>(data);
        },
        nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  unsigned segments = 0;
  hb_font_get_glyph_shape(font_.get(), glyph, counting, &segments);
  return segments > 0;
}

Shaped::Shaped(hb_font_t* font, std::string_view utf8) : buffer_(hb_buffer_create()) {
  hb_buffer_add_utf8(buffer_, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
  // Has to follow the text, from which it guesses, and precede shaping, which needs the direction.
  hb_buffer_guess_segment_properties(buffer_);
  hb_shape(font, buffer_, nullptr, 0);
  // Both arrays belong to the buffer and last as long as it does.
  infos_ = hb_buffer_get_glyph_infos(buffer_, &count_);
  positions_ = hb_buffer_get_glyph_positions(buffer_, &count_);
}

double Typeface::advance(std::string_view utf8) const {
  if (utf8.empty()) return 0;
  const Shaped shaped = shape(utf8);
  double sum = 0;
  // Shaping applies the default features, so kerning is included and the sum can differ from that
  // of the single characters.
  for (unsigned i = 0; i < shaped.size(); ++i) sum += shaped.positions()[i].x_advance;
  return sum;
}

std::optional<double> Typeface::os2_cap_height() const {
  hb_blob_t* table = hb_face_reference_table(face_.get(), HB_TAG('O', 'S', '/', '2'));
  unsigned length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(hb_blob_get_data(table, &length));
  std::optional<double> out;
  // sCapHeight is the int16 at byte 88, present from version 2 on.
  if (data != nullptr && length >= 90) {
    const unsigned version = unsigned{data[0]} << 8 | data[1];
    if (version >= 2) {
      // The bytes are big-endian and signed: FF 38 is 65336 as unsigned and becomes -200.
      const auto cap = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[88] << 8 | data[89]));
      out = cap + hb_ot_metrics_get_variation(font_.get(), HB_OT_METRICS_TAG_CAP_HEIGHT);
    }
  }
  hb_blob_destroy(table);
  return out;
}

std::size_t FontDatabase::load(std::span<const std::uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  const auto blob = blob_of(*shared);
  const unsigned count = blob ? hb_face_count(blob.get()) : 0;
  std::size_t added = 0;
  for (unsigned i = 0; i < count; ++i) {
    auto face = Typeface::parse(shared, i);
    // A face that cannot be used is passed over; the others in the file are still registered.
    if (!face) continue;
    FaceRecord record{{face->family()}, face->weight(), face->style(), *face};
    // Growing the vector can move the records, so pointers from an earlier `query` do not survive
    // a load.
    faces_.push_back(std::move(record));
    ++added;
  }
  return added;
}

const FaceRecord* FontDatabase::best_of_family(std::string_view family, int weight, Style style) const {
  const FaceRecord* best = nullptr;
  std::pair<int, double> best_rank{};
  for (const FaceRecord& record : faces_) {
    const bool named =
        std::any_of(record.families.begin(), record.families.end(), [&](const std::string& f) { return same_family(f, family); });
    if (!named) continue;
    // Style is compared before weight. For italic 700, an italic 400 ranks (0, 10300) and beats an
    // upright 700 at (2, 0). On a tie the face registered first stays.
    const std::pair<int, double> rank{style_rank(style, record.style), weight_rank(weight, record.weight)};
    if (best == nullptr || rank < best_rank) best = &record, best_rank = rank;
  }
  return best;
}

const FaceRecord* FontDatabase::query(std::string_view family_list, int weight, Style style,
                                      std::string_view fallback) const {
  while (!family_list.empty()) {
    const std::size_t comma = family_list.find(',');
    std::string_view family = trim_space(family_list.substr(0, comma));
    family_list = comma == std::string_view::npos ? std::string_view{} : family_list.substr(comma + 1);
    // The size check keeps a single quote mark from being taken as a pair. A quoted "sans-serif"
    // ends here and is looked up as a family name, not as the generic one.
    if (family.size() >= 2 && (family.front() == '\'' || family.front() == '"') && family.back() == family.front()) {
      family = family.substr(1, family.size() - 2);
    } else if (family == "sans-serif") {
      family = sans_serif_;
    }
    // The first known family wins even if a later one has a closer weight or style.
    if (const FaceRecord* found = best_of_family(family, weight, style)) return found;
  }
  if (const FaceRecord* found = best_of_family(fallback, weight, style)) return found;
  return faces_.empty() ? nullptr : &faces_.front();
}

}  // namespace platform::svg
