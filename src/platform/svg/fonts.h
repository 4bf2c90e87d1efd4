// A small font database of our own: faces parsed from bytes with HarfBuzz
// and registered under a family, weight and style. The SVG adapter draws
// text with these faces, and measuring code shapes with the same ones, so no
// system font service ever picks a font.
#pragma once

#include <hb-ot.h>
#include <hb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svg {

enum class Style { Normal, Italic, Oblique };

// A text shaped as one run without features (direction, script and
// language guessed from the text); glyph positions in font units.
class Shaped {
 public:
  Shaped(hb_font_t* font, std::string_view utf8);
  ~Shaped() { hb_buffer_destroy(buffer_); }
  Shaped(const Shaped&) = delete;
  Shaped& operator=(const Shaped&) = delete;

  unsigned size() const { return count_; }
  const hb_glyph_info_t* infos() const { return infos_; }
  const hb_glyph_position_t* positions() const { return positions_; }

 private:
  hb_buffer_t* buffer_;
  unsigned count_ = 0;
  const hb_glyph_info_t* infos_ = nullptr;
  const hb_glyph_position_t* positions_ = nullptr;
};

// One parsed face of a font file. Immutable once made, so it may be shared
// between threads.
class Typeface {
 public:
  // The face at `index` of the bytes, or none when HarfBuzz finds no face there.
  static std::optional<Typeface> parse(std::shared_ptr<const std::vector<std::uint8_t>> bytes, unsigned index = 0);

  const std::vector<std::uint8_t>& bytes() const { return *bytes_; }
  const std::shared_ptr<const std::vector<std::uint8_t>>& shared_bytes() const { return bytes_; }
  unsigned index() const { return index_; }

  // The face's own names and style, as its tables give them.
  std::string family() const;  // the typographic family, else the family name
  std::string postscript_name() const;
  std::uint16_t weight() const;
  Style style() const;

  unsigned units_per_em() const;
  // Whether the face's character maps give `c` a glyph.
  bool has_glyph(char32_t c) const;
  // Whether `c` has a glyph whose outline, as the SVG adapter draws it,
  // holds at least one segment.
  bool draws(char32_t c) const;
  Shaped shape(std::string_view utf8) const { return Shaped(font_.get(), utf8); }
  // The sum of the horizontal advances of the shaped text, in font units.
  double advance(std::string_view utf8) const;
  // The OS/2 table's capital height in font units (with metric variations),
  // or none when the table is missing or older than version 2.
  std::optional<double> os2_cap_height() const;

  // The HarfBuzz font at a scale of one unit per font unit (y up).
  hb_font_t* hb_font() const { return font_.get(); }

 private:
  struct FaceRelease {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
  };
  struct FontRelease {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
  };
  Typeface() = default;
  std::string name(hb_ot_name_id_t id) const;

  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  unsigned index_ = 0;
  std::shared_ptr<hb_face_t> face_;
  std::shared_ptr<hb_font_t> font_;
};

// A face as the database offers it: the families it answers to, its weight
// (100 to 900) and style, which may differ from the face's own.
struct FaceRecord {
  std::vector<std::string> families;
  std::uint16_t weight = 400;
  Style style = Style::Normal;
  Typeface face;
};

// `text` without the white space that XML and CSS allow around a value
// (space, tab, carriage return, line feed).
std::string_view trim_space(std::string_view text);

class FontDatabase {
 public:
  // Registers every face of a font file under its own names; the number of
  // faces found (0 when the bytes hold none). The bytes are copied.
  std::size_t load(std::span<const std::uint8_t> bytes);
  void push(FaceRecord record) { faces_.push_back(std::move(record)); }
  const std::vector<FaceRecord>& faces() const { return faces_; }

  // The family that the generic name "sans-serif" stands for.
  void set_sans_serif(std::string family) { sans_serif_ = std::move(family); }
  const std::string& sans_serif() const { return sans_serif_; }

  // The best face for a CSS family list (names, quoted or not, and generic
  // names), a weight and a style, by the CSS font matching rules; when no
  // family of the list is known, `fallback` is tried, then the first face.
  // None only for an empty database.
  const FaceRecord* query(std::string_view family_list, int weight, Style style, std::string_view fallback) const;

 private:
  const FaceRecord* best_of_family(std::string_view family, int weight, Style style) const;
  std::vector<FaceRecord> faces_;
  std::string sans_serif_;
};

}  // namespace platform::svg
