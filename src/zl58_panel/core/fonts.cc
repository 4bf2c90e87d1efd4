/*
 * Builds the panel's pair of typefaces and answers questions about text set in them: whether
 * glyphs exist, whether they draw, how wide a line comes out. Both factories put the regular face
 * into the font database first and the bold second, and face() later picks by that position, so
 * the order of loading is what ties a Weight to its face. Bytes handed in by a caller pass
 * FreeType and then Typeface::parse before they enter the database. covers, blank and draws share
 * one walk over the text, first_of, and differ only in the test they give it.
 */
#include "zl58_panel/core/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>

#include "base/unicode.h"
#include "embedded/nimbus_sans_bold.h"
#include "embedded/nimbus_sans_licence.h"
#include "embedded/nimbus_sans_regular.h"

namespace zl58_panel::fonts {
namespace {

using platform::svg::FaceRecord;
using platform::svg::FontDatabase;
using platform::svg::Style;
using platform::svg::Typeface;

constexpr const char* UNREADABLE = "a font cannot be read";

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Makes an owned copy, so the result does not depend on how long the caller's span lives. with()
// parses this buffer and keeps the same one for bytes().
Bytes copy_of(std::span<const std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

// FreeType is the strict parser: what it refuses, no renderer gets to see.
bool freetype_reads(const std::vector<std::uint8_t>& bytes) {
  // An empty vector may have a null data(), so empty input is answered before FreeType is started.
  if (bytes.empty()) return false;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  // FreeType does not copy the bytes of a memory face, so they must stay alive until FT_Done_Face;
  // here the face is closed before the function returns. Index 0 is also the face that with()
  // parses.
  const bool ok = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

// The first character of `text` that is not white space and that `bad`
// says is so in the face.
template <typename Bad>
std::optional<char32_t> first_of(const Typeface& face, std::string_view text, Bad bad) {
  // The loop has no step of its own: next has to move `at` past the character it decodes.
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = base::unicode::next(text, at);
    if (!base::unicode::is_white_space(c) && bad(face, c)) return c;
  }
  return std::nullopt;
}

[[noreturn]] void broken_invariant() {
  std::fputs("a checked typeface\n", stderr);
  std::abort();
}

}  // namespace

Fonts Fonts::built_in() {
  auto db = std::make_shared<FontDatabase>();
  db->load(embedded::nimbus_sans_regular());
  db->load(embedded::nimbus_sans_bold());
  db->set_sans_serif(std::string(FAMILY));
  // The count stands in for checking each load, and it makes the two indexed reads below valid.
  if (db->faces().size() != 2) broken_invariant();
  Fonts f;
  f.regular_ = db->faces()[0].face.shared_bytes();
  f.bold_ = db->faces()[1].face.shared_bytes();
  f.database_ = std::move(db);
  return f;
}

base::expected<Fonts, std::string> Fonts::with(std::span<const std::uint8_t> regular, std::span<const std::uint8_t> bold) {
  auto db = std::make_shared<FontDatabase>();
  Fonts f;
  // Regular has to come first: the order decides which failure is met first and gives the faces
  // the positions 0 and 1 that face() reads.
  for (const auto& [bytes, weight] : {std::pair{regular, 400}, std::pair{bold, 700}}) {
    Bytes copy = copy_of(bytes);
    if (!freetype_reads(*copy)) return tl::unexpected(std::string(UNREADABLE));
    auto face = Typeface::parse(copy, 0);
    if (!face) return tl::unexpected(std::string(UNREADABLE));
    db->push(FaceRecord{{std::string(FAMILY)}, static_cast<std::uint16_t>(weight), Style::Normal, std::move(*face)});
    (weight == 400 ? f.regular_ : f.bold_) = std::move(copy);
  }
  db->set_sans_serif(std::string(FAMILY));
  f.database_ = std::move(db);
  return f;
}

const Typeface& Fonts::face(Weight weight) const {
  const auto& faces = database_->faces();
  if (faces.size() != 2) broken_invariant();
  return faces[weight == Weight::Regular ? 0 : 1].face;
}

bool Fonts::covers(std::string_view text) const {
  const auto missing = [](const Typeface& f, char32_t c) { return !f.has_glyph(c); };
  // No offending character in either face means covered, so an empty or all-white text is covered
  // too.
  return !first_of(face(Weight::Regular), text, missing) && !first_of(face(Weight::Bold), text, missing);
}

std::optional<char32_t> Fonts::blank(std::string_view text, Weight weight) const {
  // A character without a glyph is passed over here; only a glyph that exists and draws nothing is
  // returned.
  return first_of(face(weight), text, [](const Typeface& f, char32_t c) { return f.has_glyph(c) && !f.draws(c); });
}

bool Fonts::draws(std::string_view text) const {
  const auto blank = [](const Typeface& f, char32_t c) { return !f.draws(c); };
  return !first_of(face(Weight::Regular), text, blank) && !first_of(face(Weight::Bold), text, blank);
}

double Fonts::advance(std::string_view text, Weight weight, double size, double letter_spacing) const {
  if (text.empty()) return 0;
  const Typeface& f = face(weight);
  // Font units are scaled to the size first, then the spacing is added once per character. With an
  // advance of 1500 in an em of 1000, size 10, spacing 0.5 and 3 characters: 15 + 1.5 = 16.5.
  return size * f.advance(text) / f.units_per_em() +
         letter_spacing * static_cast<double>(base::unicode::length(text));
}

double Fonts::cap_height(Weight weight) const {
  const Typeface& f = face(weight);
  const auto cap = f.os2_cap_height();
  return cap ? *cap / f.units_per_em() : 0.72;
}

std::string_view licence() { return embedded::nimbus_sans_licence_text(); }

}  // namespace zl58_panel::fonts
