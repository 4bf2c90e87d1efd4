/*
 * These tests cover the look as a value and the first step of reading one from a manifest. The
 * first group checks the built-in looks, the menu name derived from signature and report, which
 * fields count for equality, what a clone shares, and which typeface a look hands out. The second
 * group parses TOML snippets, passes the `look` value to `read_table` and checks the findings and
 * the values. That step judges shapes and types; whether a word such as the base is an accepted
 * one is left to a later check.
 */
#include "zl58_panel/core/look.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/svg/svg_testing.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace zl58_panel::look {
namespace {

using wrenfold_skin_pack::Report;
using wrenfold_skin_pack::Severity;
using wrenfold_skin_pack::signature::Publisher;
using wrenfold_skin_pack::signature::Signed;

// A pack look named Brass, as the pack reader would leave it.
Look brass() {
  // Starts from a built-in look and then gives it its own version and a content hash other than
  // the 0 the built-in looks carry. Each call returns a new look, so tests can change one freely
  // and compare it with another.
  Look look = Look::built_in("com.example.brass", "Brass", Skin::Worn);
  look.version = "2.1.0";
  look.content_hash = 0x1234;
  return look;
}

TEST(Look, BuiltInLooks) {
  const Look worn = Look::worn();
  EXPECT_EQ(worn.id, "com.quellmark.zl58.worn");
  EXPECT_EQ(worn.name, "WORN");
  EXPECT_EQ(worn.version, "1.0.0");
  EXPECT_EQ(worn.skin, Skin::Worn);
  EXPECT_EQ(worn.arrangement, arrangement::Arrangement::official());
  // `pictures` is a map that is present but empty, unlike `art`, which is null when there is none.
  ASSERT_NE(worn.pictures, nullptr);
  EXPECT_TRUE(worn.pictures->empty());
  EXPECT_EQ(worn.art, nullptr);
  EXPECT_FALSE(worn.face_tint.has_value());
  EXPECT_FALSE(worn.drawer_lettering);
  EXPECT_FALSE(worn.fonts.has_value());
  EXPECT_EQ(worn.licence, "GPL-3.0-or-later");
  EXPECT_EQ(worn.creators, std::vector<std::string>{"Quellmark Ltd."});
  EXPECT_TRUE(worn.report.empty());
  EXPECT_FALSE(worn.signature.has_value());
  EXPECT_EQ(worn.content_hash, 0u);
  EXPECT_TRUE(worn.is_built_in());

  const Look drawn = Look::drawn();
  EXPECT_EQ(drawn.id, "com.quellmark.zl58.drawn");
  EXPECT_EQ(drawn.name, "DRAWN");
  EXPECT_EQ(drawn.skin, Skin::Drawn);
  EXPECT_TRUE(drawn.is_built_in());
  EXPECT_FALSE(brass().is_built_in());
}

TEST(Look, MenuNames) {
  EXPECT_EQ(Look::worn().menu_name(), "WORN");
  EXPECT_EQ(Look::drawn().menu_name(), "DRAWN");

  Look look = brass();
  // A look from a pack shows its signing state after its name, while the built-in looks show the
  // bare name.
  EXPECT_EQ(look.menu_name(), "Brass (UNSIGNED)");
  // A note that there is no signature changes nothing, but the unknown-key finding replaces the
  // suffix even though `signature` is still unset. The menu name therefore depends on the report
  // as well as on the signature.
  look.report.add(Severity::Note, "signature.none", "signature.toml", "no signature");
  EXPECT_EQ(look.menu_name(), "Brass (UNSIGNED)");
  look.report.add(Severity::Review, "signature.unknown-key", "signature.toml", "key k9 is not trusted");
  EXPECT_EQ(look.menu_name(), "Brass (UNKNOWN SIGNING KEY)");

  // Starting afresh drops the findings added above, so the names that follow come from the
  // signature alone.
  look = brass();
  look.signature = Signed{"k1", Publisher::FirstParty, "2026-01-02"};
  EXPECT_TRUE(look.first_party());
  EXPECT_EQ(look.menu_name(), "Brass (QUELLMARK)");
  look.signature->publisher = Publisher::Marketplace;
  EXPECT_FALSE(look.first_party());
  EXPECT_EQ(look.menu_name(), "Brass (MARKETPLACE)");
}

TEST(Look, EqualityLeavesNameTintAndPacksPartsOut) {
  EXPECT_TRUE(Look::worn().eq(Look::of(Skin::Worn)));
  EXPECT_TRUE(Look::drawn().eq(Look::of(Skin::Drawn)));
  EXPECT_FALSE(Look::worn().eq(Look::drawn()));

  // All the fields changed on `b` are ones that equality passes over: name, tint, licence, report
  // and drawer lettering. Two looks that differ in these still count as the same.
  const Look a = brass();
  Look b = brass();
  b.name = "Bronze";
  b.face_tint = std::array<float, 3>{1.0f, 0.5f, 2.0f};
  b.licence = "CC-BY-4.0";
  b.report.add(Severity::Note, "look.unknown", "skin.toml", "passed over");
  b.drawer_lettering = true;
  EXPECT_TRUE(a.eq(b));

  struct Case {
    const char* what;
    void (*change)(Look&);
  };
  // Each entry changes one thing that equality must notice. A new look is made for every case so
  // that changes do not add up, and the comparison is run both ways round to show that it is
  // symmetric.
  const Case cases[] = {
      {"content hash", [](Look& l) { l.content_hash = 99; }},
      {"id", [](Look& l) { l.id = "com.example.other"; }},
      {"version", [](Look& l) { l.version = "2.1.1"; }},
      {"skin", [](Look& l) { l.skin = Skin::Drawn; }},
      {"signature added", [](Look& l) { l.signature = Signed{"k1", Publisher::Marketplace, "2026-01-02"}; }},
      {"layout", [](Look& l) {
         // The arrangement is copied before the gate is moved, because looks share it by pointer;
         // the look then gets the altered copy and the others keep theirs.
         auto moved = std::make_shared<arrangement::Arrangement>(*l.arrangement);
         moved->gate.x += 1;
         l.arrangement = moved;
       }},
  };
  for (const Case& c : cases) {
    Look changed = brass();
    c.change(changed);
    EXPECT_FALSE(a.eq(changed)) << c.what;
    EXPECT_FALSE(changed.eq(a)) << c.what;
  }

  Look signed_a = brass(), signed_b = brass();
  signed_a.signature = Signed{"k1", Publisher::Marketplace, "2026-01-02"};
  signed_b.signature = signed_a.signature;
  EXPECT_TRUE(signed_a.eq(signed_b));
  // The whole signature counts, not just its presence: another signing date or another publisher
  // with the same key makes the looks unequal.
  signed_b.signature->signed_on = "2026-01-03";
  EXPECT_FALSE(signed_a.eq(signed_b));
  signed_b.signature = Signed{"k1", Publisher::FirstParty, "2026-01-02"};
  EXPECT_FALSE(signed_a.eq(signed_b));

  // An equal layout read apart counts as the same.
  Look copied_layout = brass();
  // The pointer differs but the contents match, so equality has to compare arrangements by value.
  // The layout case above shows the other side, where a gate moved by 1 is enough to differ.
  copied_layout.arrangement = std::make_shared<arrangement::Arrangement>(*a.arrangement);
  EXPECT_TRUE(a.eq(copied_layout));
}

TEST(Look, ACopySharesItsPartsAndIsEqual) {
  using platform::svg::testing::read_file;
  Look look = brass();
  auto slots = std::make_shared<skin::Slots>();
  // Three zero bytes are no real PNG. They will do here because the test compares pointers and
  // never draws the picture.
  slots->emplace("screw", skin::Source{skin::Source::Png{std::make_shared<const std::vector<std::uint8_t>>(3)}});
  look.pictures = slots;
  look.fonts = FontBytes{std::make_shared<const std::vector<std::uint8_t>>(read_file(ZL58_DEJAVU_SANS)),
                         std::make_shared<const std::vector<std::uint8_t>>(read_file(ZL58_DEJAVU_SANS_BOLD))};
  const auto drawing = wrenfold_skin_pack::svg::parse_at(
      wrenfold_skin_pack::testing::drawing("<rect width=\"10\" height=\"10\"/>"), wrenfold_skin_pack::Limits{},
      std::nullopt);
  ASSERT_TRUE(drawing.has_value()) << drawing.error();
  look.art = look.strip_art = look.keyboard_art = look.drawer_art = *drawing;
  // Cloning copies the look but not its heavy parts: arrangement, pictures, font bytes and
  // drawings must be the very same objects, hence the pointer comparisons. A change made through
  // one of these shared objects would show in both looks.
  const Look copy = look.clone();
  EXPECT_EQ(copy.arrangement.get(), look.arrangement.get());
  EXPECT_EQ(copy.pictures.get(), look.pictures.get());
  EXPECT_EQ(copy.fonts->regular.get(), look.fonts->regular.get());
  EXPECT_EQ(copy.fonts->bold.get(), look.fonts->bold.get());
  EXPECT_EQ(copy.art.get(), drawing->get());
  EXPECT_EQ(copy.strip_art.get(), drawing->get());
  EXPECT_EQ(copy.keyboard_art.get(), drawing->get());
  EXPECT_EQ(copy.drawer_art.get(), drawing->get());
  EXPECT_TRUE(copy.eq(look));
}

TEST(Look, TypefaceIsThePacksPairOrTheBuiltInOne) {
  using platform::svg::testing::read_file;
  Look look = brass();
  look.fonts = FontBytes{std::make_shared<const std::vector<std::uint8_t>>(read_file(ZL58_DEJAVU_SANS)),
                         std::make_shared<const std::vector<std::uint8_t>>(read_file(ZL58_DEJAVU_SANS_BOLD))};
  // The expected widths come from a typeface built directly from the same bytes. The pack's width
  // must equal that one and differ from the built-in face's, which shows that `typeface` did not
  // fall back to the built-in pair.
  const auto dejavu = fonts::Fonts::with(*look.fonts->regular, *look.fonts->bold);
  ASSERT_TRUE(dejavu.has_value());
  const fonts::Fonts pack = look.typeface();
  const fonts::Fonts built_in = Look::worn().typeface();
  const double measured = pack.advance("SYNTHESIZER", fonts::Weight::Regular, 20, 0);
  EXPECT_DOUBLE_EQ(measured, dejavu->advance("SYNTHESIZER", fonts::Weight::Regular, 20, 0));
  EXPECT_NE(measured, built_in.advance("SYNTHESIZER", fonts::Weight::Regular, 20, 0));
  EXPECT_DOUBLE_EQ(built_in.advance("SYNTHESIZER", fonts::Weight::Bold, 20, 0),
                   fonts::Fonts::built_in().advance("SYNTHESIZER", fonts::Weight::Bold, 20, 0));
}

// `typeface` has no error to return: it relies on a pack's fonts having been checked before they
// were put into the look, and ends the program if they cannot be read. Sixteen zero bytes set by
// hand skip that check. The suite name ends in DeathTest so that GoogleTest runs it before the
// other suites.
TEST(LookDeathTest, UnreadablePackFontsStopTheProgram) {
  Look look = brass();
  auto junk = std::make_shared<const std::vector<std::uint8_t>>(16, 0);
  look.fonts = FontBytes{junk, junk};
  EXPECT_DEATH(look.typeface(), "checked pack fonts");
}

// The manifest's `look` value from a TOML snippet holding `look = ...` or
// a `[look]` table; none when the snippet has no `look` key.
std::optional<base::record::Raw> look_value(std::string_view toml) {
  auto doc = base::record::parse(toml);
  EXPECT_TRUE(doc.has_value()) << toml;
  // A snippet that does not parse fails the test above and then returns none, which is the same
  // value as for a missing `look` key.
  if (!doc) return std::nullopt;
  const toml::node* node = doc->get("look");
  if (node == nullptr) return std::nullopt;
  return base::record::Raw(*node);
}

TEST(LookTable, ReadingAndItsFindings) {
  struct Case {
    std::string_view toml;
    // The findings as printed, one a line; the error words only in part.
    std::vector<std::string_view> findings;
  };
  // A value of the wrong type is named by its full path, down to the array index as in
  // `look.face_tint[1]`, counted from 0. Unknown keys in `look` share one note in sorted order, so
  // `height` comes before `zoom` although it is written after it, while unknown font keys get a
  // note each.
  const Case cases[] = {
      {"name = 'x'", {"rejected [look.missing] skin.toml: no `[look]` table: what the pack draws"}},
      {"look = 'worn'", {"rejected [look.fields] skin.toml: `look` is a string, expected a table"}},
      {"look = 3", {"rejected [look.fields] skin.toml: `look` is an integer, expected a table"}},
      {"look = 2026-01-02", {"rejected [look.fields] skin.toml: `look` is a date, expected a table"}},
      {"look = ['worn']", {"rejected [look.fields] skin.toml: `look` is an array, expected a table"}},
      {"[look]\nart = 'a.svg'", {"rejected [look.fields] skin.toml: missing field `look.base`"}},
      {"[look]\nbase = 'worn'\nface_tint = [1, 1]",
       {"rejected [look.fields] skin.toml: `look.face_tint` holds 2 values, expected an array of 3 numbers"}},
      {"[look]\nbase = 'worn'\nface_tint = [1, 1, 1, 1]",
       {"rejected [look.fields] skin.toml: `look.face_tint` holds 4 values, expected an array of 3 numbers"}},
      {"[look]\nbase = 'worn'\nface_tint = [1, 'x', 1]",
       {"rejected [look.fields] skin.toml: `look.face_tint[1]` is a string, expected a number"}},
      {"[look]\nbase = 'worn'\nfonts = { regular = 'r.ttf' }",
       {"rejected [look.fields] skin.toml: missing field `look.fonts.bold`"}},
      {"[look]\nbase = 'worn'\nfonts = 'r.ttf'",
       {"rejected [look.fields] skin.toml: `look.fonts` is a string, expected a table"}},
      {"[look]\nbase = 'worn'\nart = 3", {"rejected [look.fields] skin.toml: `look.art` is an integer, expected a string"}},
      {"[look]\nbase = 'worn'\npictures = { face = 1 }",
       {"rejected [look.fields] skin.toml: `look.pictures.face` is an integer, expected a string"}},
      {"[look]\nbase = 'worn'", {}},
      {"[look]\nbase = 'Worn'", {}},
      {"[look]\nbase = 'worn'\nzoom = 2\nheight = 700",
       {"note [look.unknown] skin.toml: passed over, not read by this Brackmoor: `look.height`, `look.zoom`"}},
      {"[look]\nbase = 'drawn'\nfonts = { regular = 'r.ttf', bold = 'b.ttf', italic = 'i.ttf', black = 'k.ttf' }",
       {"note [look.unknown] skin.toml: passed over: look.fonts.black",
        "note [look.unknown] skin.toml: passed over: look.fonts.italic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    Report report;
    const auto table = read_table(look_value(c.toml), report);
    // Unknown font keys are noted by a separate call that needs the table, so it is skipped when
    // reading failed.
    if (table) note_unknown_fonts(*table, report);
    // Stops the case on a different count, since the loop below indexes the report by the expected
    // findings.
    ASSERT_EQ(report.size(), c.findings.size()) << to_string(report);
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
      // `rfind` from position 0 matches at the very start or not at all, so this is a prefix test
      // and the end of a message may differ.
      EXPECT_EQ(to_string(report.findings()[i]).rfind(c.findings[i], 0), 0u) << to_string(report.findings()[i]);
    }
    // The table and the rejection go together: notes alone still give a table, and any rejected
    // finding means there is none.
    EXPECT_EQ(table.has_value(), report.rejected() == nullptr);
  }
}

TEST(LookTable, ValuesAsRead) {
  Report report;
  auto plain = read_table(look_value("[look]\nbase = 'worn'"), report);
  ASSERT_TRUE(plain.has_value());
  // Comparing with a table in which nothing but `base` is set checks in one go that every other
  // compared field was left at its default.
  LookTable only_base;
  only_base.base = "worn";
  EXPECT_EQ(*plain, only_base);
  EXPECT_FALSE(plain->drawer_lettering.has_value());

  // "Worn" is read as written; the check of the words refuses it later.
  EXPECT_EQ(read_table(look_value("[look]\nbase = 'Worn'"), report)->base, "Worn");

  // Whole numbers are accepted in the tint and become floats.
  const auto ones = read_table(look_value("[look]\nbase = 'worn'\nface_tint = [1, 1, 1]"), report);
  ASSERT_TRUE(ones->face_tint.has_value());
  EXPECT_EQ(*ones->face_tint, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  // 1e300 is beyond the range of a float and arrives as infinity. Reading does not refuse it, so
  // code using the tint at this stage cannot assume finite values.
  const auto huge = read_table(look_value("[look]\nbase = 'worn'\nface_tint = [0.5, 1e300, 2]"), report);
  EXPECT_EQ((*huge->face_tint)[0], 0.5f);
  EXPECT_TRUE(std::isinf((*huge->face_tint)[1]));

  // `zoom` and `height` have to stand before `[look.pictures]`, because in TOML a key belongs to
  // the last table header above it.
  const auto full = read_table(look_value(R"([look]
base = "drawn"
layout = "layout.toml"
art = "face.svg"
strip_art = "strip.svg"
keyboard_art = "keys.svg"
drawer_art = "drawer.svg"
drawer_lettering = "type"
zoom = 2
height = [1, 2]
[look.pictures]
screw = "screw.png"
face = "face.svg"
[look.fonts]
regular = "r.otf"
bold = "b.otf"
)"),
                               report);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->base, "drawn");
  EXPECT_EQ(full->layout, "layout.toml");
  EXPECT_EQ(full->art, "face.svg");
  EXPECT_EQ(full->strip_art, "strip.svg");
  EXPECT_EQ(full->keyboard_art, "keys.svg");
  EXPECT_EQ(full->drawer_art, "drawer.svg");
  EXPECT_EQ(full->drawer_lettering, "type");
  EXPECT_EQ(full->pictures, (std::map<std::string, std::string, std::less<>>{{"face", "face.svg"},
                                                                             {"screw", "screw.png"}}));
  ASSERT_TRUE(full->fonts.has_value());
  EXPECT_EQ(full->fonts->regular, "r.otf");
  EXPECT_EQ(full->fonts->bold, "b.otf");
  // Unknown keys are kept with their values and sorted by name, so `height` comes first, still
  // holding its array, and `zoom` second.
  ASSERT_EQ(full->unknown.size(), 2u);
  EXPECT_EQ(full->unknown.begin()->first, "height");
  ASSERT_NE(full->unknown.begin()->second.node(), nullptr);
  EXPECT_TRUE(full->unknown.begin()->second.node()->is_array());
  EXPECT_EQ(std::next(full->unknown.begin())->first, "zoom");
}

}  // namespace
}  // namespace zl58_panel::look
