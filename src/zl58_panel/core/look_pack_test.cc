/*
 * These tests build small skin packs, mostly in memory, hand them to `Look::from_pack` and examine
 * either the finished look or the findings that refused it. The expected value carries one of two
 * reports: a look that loads keeps its notes in `report`, while a refused pack returns its
 * findings as the error, and the helpers below read both sides. The later font tests generate a
 * synthetic face whose widths are round numbers, so layout results can be worked out by hand. The
 * last two tests turn to drawing: `surface` stretching a drawing over a rectangle, and two threads
 * drawing the same one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "base/siphash.h"
#include "base/temp_dir.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/font_testing.h"
#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"
#include "zl58_panel/core/arrangement_text.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/core/look_testing.h"

namespace zl58_panel::look {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Entries;
using testing::manifest;
using testing::pack_of;
using wrenfold_skin_pack::testing::lines;
using wrenfold_skin_pack::testing::png;

// Codes are kept in the order the findings were added and duplicates stay, so exact-list matchers
// can check both the count and the sequence.
std::vector<std::string> codes(const wrenfold_skin_pack::Report& report) {
  std::vector<std::string> out;
  for (const auto& f : report.findings()) out.emplace_back(f.code);
  return out;
}

// A pack that is wrongly accepted fails here without ending the test, and the empty list returned
// then keeps `error()` from being called on a result that holds a look.
std::vector<std::string> refusal(const base::expected<Look, wrenfold_skin_pack::Report>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? std::vector<std::string>{} : codes(result.error());
}

// Binary mode keeps the font bytes unaltered on every platform. A path that cannot be opened
// yields an empty string, not an error.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LookFromPack, BaseAloneSharesTheOfficialLayout) {
  // The smallest manifest used here: just a base. Everything the pack leaves out must come back
  // empty, while the manifest's identity fields are carried over.
  const auto look = Look::from_pack(pack_of({{"skin.toml", manifest("base = \"worn\"")}}), {});
  ASSERT_TRUE(look.has_value()) << fmt::format("{}", fmt::join(lines(look.error()), "\n"));
  // Pointers are compared, not contents: a pack without its own layout has to share the one
  // official arrangement and not hold a copy of it.
  EXPECT_EQ(look->arrangement.get(), arrangement::Arrangement::official().get());
  EXPECT_EQ(look->skin, Skin::Worn);
  EXPECT_FALSE(look->drawer_lettering);
  EXPECT_EQ(look->id, "maker.night");
  EXPECT_EQ(look->name, "Night");
  EXPECT_EQ(look->version, "1.2.3");
  EXPECT_EQ(look->licence, "CC-BY-4.0");
  EXPECT_EQ(look->creators, std::vector<std::string>{"Ann"});
  EXPECT_NE(look->content_hash, 0u);
  EXPECT_TRUE(look->pictures->empty());
  EXPECT_FALSE(look->art || look->strip_art || look->keyboard_art || look->drawer_art);
  EXPECT_FALSE(look->fonts.has_value());
  EXPECT_FALSE(look->signature.has_value());
}

// Pins the exact byte layout that is hashed, not merely that the hash reacts to changes. Any
// change to the order, the separator or the length encoding gives existing packs a different
// content hash.
TEST(LookFromPack, ContentHashCoversEveryFileInTheStreamLayout) {
  const Entries entries{{"notes.txt", "hello"}, {"skin.toml", manifest("base = \"drawn\"")}};
  const auto first = Look::from_pack(pack_of(entries), {});
  const auto again = Look::from_pack(pack_of(entries), {});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->content_hash, again->content_hash);

  // Rebuilds the hashed stream by hand: for each file its name, one 0xFF byte, the size as eight
  // bytes with the lowest first, then the contents. For "notes.txt" holding "hello" the size bytes
  // are 5 followed by seven zeros. The entries are listed in name order, and the stream follows
  // that order.
  std::string stream;
  for (const auto& [name, bytes] : entries) {
    stream += name;
    stream += '\xFF';
    for (int i = 0; i < 8; ++i) stream += static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
    stream += bytes;
  }
  EXPECT_EQ(first->content_hash, base::siphash13(stream));

  // One letter differs and the length stays the same, in a file the manifest never mentions, so
  // the hash must cover the contents of unused files too.
  const auto changed = Look::from_pack(pack_of({{"notes.txt", "hellp"}, entries[1]}), {});
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->content_hash, first->content_hash);
}

TEST(LookFromPack, PictureProportionsAndSlots) {
  const auto with_face = [](std::uint32_t w, std::uint32_t h) {
    return Look::from_pack(
        pack_of({{"face.png", png(w, h)}, {"skin.toml", manifest("base = \"worn\"\npictures = { face = \"face.png\" }")}}),
        {});
  };
  // 1254 by 1100 is a ratio of about 1.14 and earns the proportions finding; 1254 by 1066, about
  // 1.18, does not. The finding is no refusal: the look still loads and keeps its `face` picture.
  const auto tall = with_face(1254, 1100);
  ASSERT_TRUE(tall);
  EXPECT_THAT(lines(tall->report), Contains(HasSubstr("look.proportions face.png: `face` is 1254 by 1100")));
  EXPECT_EQ(tall->pictures->count("face"), 1u);
  const auto near = with_face(1254, 1066);
  ASSERT_TRUE(near);
  EXPECT_THAT(codes(near->report), Not(Contains("look.proportions")));

  // The file exists and is a readable picture, so what gets refused here is the slot name `gloss`.
  EXPECT_THAT(refusal(Look::from_pack(
                  pack_of({{"a.png", png(4, 4)}, {"skin.toml", manifest("base = \"worn\"\npictures = { gloss = \"a.png\" }")}}),
                  {})),
              Contains("look.picture"));
}

TEST(LookFromPack, PixelTotalCountsDrawingsAtTheSlotSize) {
  // A drawing has no pixels of its own, so it counts with the size of the slot it fills. This
  // little one in `knob-big` counts as 640000 pixels: a limit of exactly that passes, and one less
  // is refused.
  const Entries svg_knob{{"k.svg", wrenfold_skin_pack::testing::drawing("<rect width=\"5\" height=\"5\"/>", "10", "10")},
                         {"skin.toml", manifest("base = \"worn\"\npictures = { knob-big = \"k.svg\" }")}};
  wrenfold_skin_pack::Limits limits;
  limits.max_pixels = 640'000;
  EXPECT_TRUE(Look::from_pack(pack_of(svg_knob), limits));
  limits.max_pixels = 639'999;
  const auto over = Look::from_pack(pack_of(svg_knob), limits);
  ASSERT_FALSE(over);
  EXPECT_THAT(lines(over.error()), Contains("look.pixels skin.toml: its pictures are 640000 pixels by slot, more than 639999"));

  // Every replaceable slot filled at its exact size.
  Entries all;
  std::string table = "base = \"worn\"\n[look.pictures]\n";
  // The slots a pack may replace come first in the official pictures, so the loop stops at
  // `REPLACEABLE_SLOTS`. Each gets a generated PNG of the official picture's own size, which keeps
  // the total exact.
  const auto official = skin::official_pictures();
  for (std::size_t i = 0; i < skin::REPLACEABLE_SLOTS; ++i) {
    const std::string_view bytes = official[i].bytes;
    const auto [w, h] = skin::png_size({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const std::string name = std::string(official[i].name) + ".png";
    all.emplace_back(name, png(w, h));
    table += fmt::format("{} = \"{}\"\n", official[i].name, name);
  }
  all.emplace_back("skin.toml", manifest(table));
  // Fresh default limits are needed here, since `limits` still holds the 639999 from above. A pack
  // that replaces every slot at its official size has to fit the defaults.
  EXPECT_TRUE(Look::from_pack(pack_of(all), wrenfold_skin_pack::Limits{}));
  // One below the full total of 8138844, so this breaks as soon as an official picture changes
  // size or a slot is added; the figure then has to be updated with it.
  limits.max_pixels = 8'138'843;
  const auto just_over = Look::from_pack(pack_of(all), limits);
  ASSERT_FALSE(just_over);
  EXPECT_THAT(lines(just_over.error()), Contains(HasSubstr("8138844 pixels")));
}

TEST(LookFromPack, WhichRefusalsStopAtOnce) {
  // Neither font file is ever put into these packs, so reaching the fonts adds two `look.file`
  // findings. The number of findings therefore shows how far reading went: one after a missing
  // `art`, three after a missing `strip_art`.
  const std::string bad_fonts = "[look.fonts]\nregular = \"r.ttf\"\nbold = \"b.ttf\"\n";
  // A missing art stops before the typefaces are fetched.
  EXPECT_THAT(refusal(Look::from_pack(pack_of({{"skin.toml", manifest("base = \"worn\"\nart = \"a.svg\"\n" + bad_fonts)}}), {})),
              ::testing::ElementsAre("look.file"));
  // A missing strip drawing goes on to them.
  EXPECT_THAT(
      refusal(Look::from_pack(pack_of({{"skin.toml", manifest("base = \"worn\"\nstrip_art = \"s.svg\"\n" + bad_fonts)}}), {})),
      ::testing::ElementsAre("look.file", "look.file", "look.file"));

  struct Case {
    std::string table, code;
  };
  // Words are matched with their case, so "Type" and "Worn" are refused although "type" and "worn"
  // are accepted. `nan` has its own case because it compares false with both ends of a range and
  // would slip through a check that only looks for values outside it.
  for (const Case& c : {Case{"base = \"worn\"\ndrawer_lettering = \"Type\"", "look.drawer-lettering"},
                        Case{"base = \"worn\"\nface_tint = [1.0, nan, 1.0]", "look.face-tint"},
                        Case{"base = \"worn\"\nface_tint = [1.0, 2.1, 1.0]", "look.face-tint"},
                        Case{"base = \"Worn\"", "look.base"}, Case{"", "look.missing"},
                        Case{"base = 3", "look.fields"},
                        Case{"base = \"worn\"\nlayout = \"l.txt\"", "look.file"}}) {
    EXPECT_THAT(refusal(Look::from_pack(pack_of({{"skin.toml", manifest(c.table)}}), {})), Contains(c.code)) << c.table;
  }
  const auto typed = Look::from_pack(pack_of({{"skin.toml", manifest("base = \"drawn\"\ndrawer_lettering = \"type\"")}}), {});
  ASSERT_TRUE(typed);
  EXPECT_TRUE(typed->drawer_lettering);
  EXPECT_EQ(typed->skin, Skin::Drawn);
}

TEST(LookFromPack, DejaVuFacesPrintEveryText) {
  const Entries entries{{"b.ttf", read_file(ZL58_DEJAVU_SANS_BOLD)},
                        {"r.ttf", read_file(ZL58_DEJAVU_SANS)},
                        {"skin.toml", manifest("base = \"worn\"\n[look.fonts]\nregular = \"r.ttf\"\nbold = \"b.ttf\"\n")}};
  const auto look = Look::from_pack(pack_of(entries), {});
  // The codes come from whichever report exists, so the test asserts just that no `look.fonts`
  // finding appears. It does not itself demand that the pack loads.
  const std::vector<std::string> found = look ? codes(look->report) : codes(look.error());
  EXPECT_THAT(found, Not(Contains("look.fonts")));
  if (look) {
    EXPECT_TRUE(look->fonts.has_value());
  }
}

// A TrueType face built here: printable ASCII and every character of the
// official layout's prints and the control labels, less `without`, each
// glyph half an em wide, capitals 0.7 of the size.
std::string small_face(char32_t without = 0,
                       const std::function<void(wrenfold_skin_pack::testing::SfntSpec&)>& change = {}) {
  wrenfold_skin_pack::testing::SfntSpec spec;
  spec.cap_height = 700;
  // `next` decodes one UTF-8 character and moves `at` past it, which is why the loop header has no
  // increment.
  const auto add = [&](std::string_view text) {
    for (std::size_t at = 0; at < text.size();) spec.characters.push_back(base::unicode::next(text, at));
  };
  for (char32_t c = 32; c < 127; ++c) spec.characters.push_back(c);
  for (const art::Print& print : arrangement::Arrangement::official()->prints) add(print.text);
  for (const controls::Control& control : controls::TABLE) add(control.label);
  // Erased after everything is gathered, because the same character can come in from the alphabet,
  // a print and a label, and every copy must go. The default of 0 matches nothing in the alphabet.
  // `change` runs afterwards and so has the last word on the face.
  std::erase(spec.characters, without);
  if (change) change(spec);
  return wrenfold_skin_pack::testing::sfnt(spec);
}

// The messages of the findings with this code.
std::vector<std::string> messages(const base::expected<Look, wrenfold_skin_pack::Report>& result, std::string_view code) {
  std::vector<std::string> out;
  // Works on accepted and refused packs alike, since a look that loads carries its findings in its
  // own report.
  for (const auto& f : (result ? result->report : result.error()).findings()) {
    if (f.code == code) out.push_back(f.message);
  }
  return out;
}

// A pack with the built faces and the official layout followed by `texts`.
wrenfold_skin_pack::Pack pack_with_faces(const std::string& face, std::string_view texts) {
  // Both weights get the same bytes, so a fault in the face shows up for the regular and the bold
  // file. The extra texts follow the official layout, which puts their prints after the official
  // ones.
  return pack_of({{"b.ttf", face},
                  {"layout.toml", std::string(arrangement::official_text()) + "\n" + std::string(texts)},
                  {"r.ttf", face},
                  {"skin.toml", manifest("base = \"worn\"\nlayout = \"layout.toml\"\n"
                                         "[look.fonts]\nregular = \"r.ttf\"\nbold = \"b.ttf\"\n")}});
}

TEST(LookFromPack, BuiltFacesWithoutACharacterCannotPrintItsTexts) {
  const std::string face = small_face();
  const auto whole = Look::from_pack(pack_with_faces(face, ""), {});
  ASSERT_TRUE(whole) << fmt::format("{}", fmt::join(lines(whole.error()), "\n"));
  ASSERT_TRUE(whole->fonts.has_value());
  EXPECT_EQ(std::string(whole->fonts->regular->begin(), whole->fonts->regular->end()), face);
  const fonts::Fonts faces = whole->typeface();
  EXPECT_TRUE(faces.covers(PRINTABLE));
  // Four glyphs of half of size 10, each with 1 of spacing: 4 × (5 + 1) = 24. The capital height
  // of 700 set in the face reads back as 0.7.
  EXPECT_DOUBLE_EQ(faces.advance("ABCD", fonts::Weight::Bold, 10, 1), 24);
  EXPECT_DOUBLE_EQ(faces.cap_height(fonts::Weight::Regular), 0.7);

  // "#" is in the official layout's "#1" and "#2" and in a control's label
  // as well as in the alphabet: one finding for each, the layout's prints
  // first, then the labels, then the alphabet; "_" only in the alphabet.
  const auto cannot = [](std::string_view text) { return fmt::format("the typeface cannot print `{}`", text); };
  const std::string mixer = "MIXER EXT (#1, the side chain, left; #2, noise, right; center detent: off)";
  const struct {
    char32_t without;
    const char* texts;
    std::vector<std::string> findings;
  } cases[] = {
      {U'_', "", {cannot(PRINTABLE)}},
      {U'#', "", {cannot("#1"), cannot("#2"), cannot(mixer), cannot(PRINTABLE)}},
      {U'#', "[[text]]\ntext = \"C#\"\nat = [300, 300]\n",
       {cannot("#1"), cannot("#2"), cannot("C#"), cannot(mixer), cannot(PRINTABLE)}},
  };
  for (const auto& c : cases) {
    const auto look = Look::from_pack(pack_with_faces(small_face(c.without), c.texts), {});
    EXPECT_FALSE(look);
    EXPECT_EQ(messages(look, "look.fonts"), c.findings) << c.texts;
  }
}

// A font whose glyphs are there but draw nothing would leave every label,
// the preset name and SAVE blank: refused, naming the font's file.
TEST(LookFromPack, FacesWhoseGlyphsDrawNothingAreRefusedByFile) {
  using wrenfold_skin_pack::testing::SfntSpec;
  // Keeps the rejected findings alone, so notes in the same report cannot upset the exact lists
  // below, and puts the file name into the line because the tests check which font is blamed.
  const auto findings = [](const wrenfold_skin_pack::Report& report) {
    std::vector<std::string> out;
    for (const auto& f : report.findings()) {
      if (f.severity == wrenfold_skin_pack::Severity::Rejected) {
        out.push_back(fmt::format("{} {}: {}", f.code, f.file.value_or(""), f.message));
      }
    }
    return out;
  };
  const auto refusal_of = [&](const std::string& face) {
    const auto look = Look::from_pack(pack_with_faces(face, ""), {});
    return look ? std::vector<std::string>{} : findings(look.error());
  };
  const auto blank = [](std::string_view character) {
    return fmt::format("its glyph for `{}` draws nothing: the panel's lettering would be blank", character);
  };
  // "A" occurs in many texts, yet a blank glyph is reported once for each font file and not once
  // for each text, the regular file before the bold.
  EXPECT_THAT(refusal_of(small_face(0, [](SfntSpec& spec) { spec.blank = U"A"; })),
              ElementsAre("look.fonts r.ttf: " + blank("A"), "look.fonts b.ttf: " + blank("A")));
  // Every glyph placed outside the outlines: the layout's first print
  // already draws nothing.
  const std::string first(1, arrangement::Arrangement::official()->prints.front().text.front());
  EXPECT_THAT(refusal_of(small_face(0, [](SfntSpec& spec) { spec.loca_all_ff = true; })),
              ElementsAre("look.fonts r.ttf: " + blank(first), "look.fonts b.ttf: " + blank(first)));

  // The pack check itself refuses broken glyph tables, file by file.
  const base::TempDir dir;
  // The same all-0xFF `loca` face that `from_pack` reported as blank lettering is stopped earlier
  // when the pack is opened from disk, with a `font.file` finding. The second face claims 65535
  // glyphs in `maxp`.
  for (const auto& [name, face] :
       {std::pair{"loca", small_face(0, [](SfntSpec& spec) { spec.loca_all_ff = true; })},
        std::pair{"maxp", small_face(0, [](SfntSpec& spec) { spec.maxp_glyphs = 65535; })}}) {
    testing::write_pack(dir, name,
                        {{"b.ttf", face},
                         {"r.ttf", face},
                         {"skin.toml", manifest("base = \"worn\"\n[look.fonts]\nregular = \"r.ttf\"\nbold = \"b.ttf\"\n")}});
    const auto opened = Look::open_with(dir.path() / name, {}, {});
    ASSERT_FALSE(opened) << name;
    const std::vector<std::string> refused = findings(opened.error());
    const auto names = [&](std::string_view file) {
      // Only the start of the line is matched, because the rest of the message depends on which
      // table is broken.
      return std::any_of(refused.begin(), refused.end(), [&](const std::string& line) {
        return line.starts_with(fmt::format("font.file {}: cannot be read: its ", file));
      });
    };
    EXPECT_TRUE(names("b.ttf") && names("r.ttf")) << name << ": " << fmt::format("{}", fmt::join(refused, "\n"));
  }
}

TEST(LookFromPack, BuiltFacesMustKeepEveryPrintOnTheFace) {
  // Half-em glyphs: a legend of four letters at size 10 is 20 wide, 26 at
  // lettering 1.3; a title of three is 3 × (5 + 4) = 27 wide, never grown.
  // The face's right edge is 790: a legend's middle at 778 ends at 788,
  // then at 791.
  const struct {
    const char* name;
    const char* texts;
    std::vector<std::string> outside;
  } cases[] = {
      {"official", "", {}},
      {"legend at the edge", "[[text]]\ntext = \"EDGE\"\nat = [778, 300]\nsize = 10\n",
       {"the typeface puts `EDGE` outside the panel"}},
      {"legend inside", "[[text]]\ntext = \"EDGE\"\nat = [776, 300]\nsize = 10\n", {}},
      {"title outside", "[[text]]\ntext = \"OUT\"\nat = [5, 300]\nsize = 10\ntitle = true\n",
       {"the typeface puts `OUT` outside the panel", "the typeface puts `OUT` outside the panel"}},
  };
  const std::string face = small_face();
  for (const auto& c : cases) {
    const auto look = Look::from_pack(pack_with_faces(face, c.texts), {});
    EXPECT_EQ(messages(look, "look.font-fit"), c.outside) << c.name;
    EXPECT_EQ(look.has_value(), c.outside.empty()) << c.name;
  }
}

TEST(LookFromPack, SurfaceStretchesTheDrawingOverTheRectangle) {
  auto pixmap = platform::raster::Pixmap::make(40, 20);
  ASSERT_TRUE(pixmap);
  auto drawing = wrenfold_skin_pack::svg::parse_at(
      wrenfold_skin_pack::testing::drawing("<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>", "10", "10"), {},
      std::nullopt);
  ASSERT_TRUE(drawing);
  // A null drawing must leave the pixmap alone. Its rectangle would cover x 0..10, so the empty
  // pixel at (9, 5) below also proves that this call drew nothing.
  surface(*pixmap, nullptr, 0, 0, 10, 10, 1.0f);
  surface(*pixmap, *drawing, 5, 2, 10, 4, 2.0f);  // covers x 10..30, y 4..12
  const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return platform::raster::alpha_of(pixmap->at(x, y)); };
  // The square drawing has to fill a 20 by 8 area. Had its proportions been kept it would be 8
  // wide at most, and the pixels at x 11 and x 29 could not both be opaque.
  EXPECT_EQ(alpha(11, 5), 255);
  EXPECT_EQ(alpha(29, 11), 255);
  EXPECT_EQ(alpha(9, 5), 0);
  EXPECT_EQ(alpha(31, 5), 0);
  EXPECT_EQ(alpha(20, 13), 0);
}

TEST(LookFromPack, TwoThreadsDrawOneLooksDrawing) {
  const auto look = Look::from_pack(
      pack_of({{"s.svg", wrenfold_skin_pack::testing::drawing("<circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"#0a0\"/>")},
               {"skin.toml", manifest("base = \"worn\"\nstrip_art = \"s.svg\"")}}),
      {});
  ASSERT_TRUE(look);
  // The copy shares its drawing with the original, so both threads read the same object at the
  // same time while each writes to its own pixmap and vector.
  const Look copy = look->clone();
  std::vector<std::uint32_t> left, right;
  const auto draw = [](const Look& l, std::vector<std::uint32_t>& out) {
    auto pixmap = platform::raster::Pixmap::make(150, 32);
    // No assertion is made inside the thread: a failed pixmap leaves the vector empty, and that is
    // caught after the joins.
    if (!pixmap) return;
    surface(*pixmap, l.strip_art, 0, 0, 3002, 624, 0.05f);
    for (std::uint32_t y = 0; y < pixmap->height(); ++y) {
      for (std::uint32_t x = 0; x < pixmap->width(); ++x) out.push_back(pixmap->at(x, y));
    }
  };
  std::thread a([&] { draw(*look, left); });
  std::thread b([&] { draw(copy, right); });
  a.join();
  b.join();
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left, right);
  // Row 16, column 75 is the middle of the 150 by 32 pixmap, inside the circle. Without this check
  // two equally blank pictures would pass.
  EXPECT_NE(platform::raster::alpha_of(left[16 * 150 + 75]), 0);
}

}  // namespace
}  // namespace zl58_panel::look
