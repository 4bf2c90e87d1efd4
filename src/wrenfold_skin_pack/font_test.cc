/*
 * Feeds generated fonts, whole or deliberately spoilt, to the reader and the licence check, and
 * compares their messages word for word. The first tests look at reading alone: refused tags,
 * broken glyph tables, names and permission. The later ones run the full check through a fixture
 * that supplies the asset entry and the pack's files and returns the findings as lines. Their
 * order is tested in several places, because a rejection must be the last finding.
 */
#include "wrenfold_skin_pack/font.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/font_testing.h"

namespace wrenfold_skin_pack::font {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SfntSpec;

TEST(Font, ReadRefusesWhatIsNotOneFace) {
  // The first three cases keep the rest of a good font and change only its tag, so the tag alone
  // must decide the message.
  const std::string whole = testing::sfnt(SfntSpec{});
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"ttcf" + whole.substr(4), "a font collection: one face a file"},
      {"wOFF" + whole.substr(4), "a web font (WOFF): give the OpenType or TrueType font"},
      {"wOF2" + whole.substr(4), "a web font (WOFF): give the OpenType or TrueType font"},
      {std::string("\0\1\0", 3), "not an OpenType or TrueType font"},
      {"GIF89a", "not an OpenType or TrueType font"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.bytes).error(), c.message);
  // The right tag on a cut file fails in FreeType.
  EXPECT_THAT(read(whole.substr(0, 40)).error(), ::testing::StartsWith("cannot be read: "));
}

// FreeType opens these without complaint, and every glyph draws blank.
TEST(Font, ReadRefusesGlyphTablesThatPlaceNothing) {
  SfntSpec spec;
  // The unspoilt font must be read first, or the failures below could come from the generator
  // instead of the one field each changes.
  spec.characters = U"ABC";
  ASSERT_TRUE(read(testing::sfnt(spec)).has_value());
  SfntSpec ff = spec;
  // Every place becomes 0xFFFF, which the short form doubles to 131070. The check stops at the
  // first glyph that lies outside.
  ff.loca_all_ff = true;
  EXPECT_EQ(read(testing::sfnt(ff)).error(),
            "cannot be read: its `loca` table places glyph 0 at byte 131070, beyond its `glyf` table of 102 bytes");
  SfntSpec counted = spec;
  // So many glyphs would need at least 4 + 2 x 65534 = 131,072 bytes of metrics. The metrics are
  // checked before the places, so the message speaks of `hmtx` and not of `loca`.
  counted.maxp_glyphs = 65535;
  EXPECT_EQ(read(testing::sfnt(counted)).error(),
            "cannot be read: its `hmtx` table does not hold the metrics of its 65535 glyphs");
  counted.maxp_glyphs = 3;  // fewer than written: the metrics no longer fit
  EXPECT_EQ(read(testing::sfnt(counted)).error(),
            "cannot be read: its `hmtx` table does not hold the metrics of its 3 glyphs");
}

TEST(Font, ReadsNamesPermissionAndVendor) {
  SfntSpec spec;
  spec.fs_type = 4;
  spec.vendor = " AB ";
  // The records are given in the order in which they are tried. The Macintosh one is passed over
  // without taking the slot, the next one with ID 13 fills it, and the later record finds it
  // taken.
  spec.names = {{13, "mac text", 1, 0},  // Macintosh: not used
                {13, "Open Font License"},
                {13, "a later record"},
                {0, "Copyright Ann"},
                {7, "Brand", 0, 3},  // Unicode platform, any encoding
                {14, "https://openfontlicense.org"}};
  const auto face = read(testing::sfnt(spec));
  ASSERT_TRUE(face) << face.error();
  EXPECT_EQ(face->names, (Names{"Copyright Ann", "Brand", "Open Font License", "https://openfontlicense.org", "AB"}));
  EXPECT_EQ(face->permission, Permission::PreviewAndPrint);

  // An outline in CFF has no `glyf` table, so the glyph check ends after the metrics and the font
  // is still accepted. Leaving out OS/2 must cost only the permission and the vendor, not the
  // whole reading.
  spec.cff = true;
  spec.os2 = false;
  const auto cff = read(testing::sfnt(spec));
  ASSERT_TRUE(cff) << cff.error();
  EXPECT_EQ(cff->permission, std::nullopt);
  EXPECT_EQ(cff->names.vendor, std::nullopt);
}

// The value 6 sets two bits at once, which no case matches from version 3 on, whereas the older
// rule picks the milder of the two. A value of 1 sets none of the known bits, so it gives none
// even in the oldest version.
TEST(Font, PermissionFollowsTheTableVersion) {
  EXPECT_EQ(permission_of(4, 0), Permission::Installable);
  EXPECT_EQ(permission_of(4, 2), Permission::Restricted);
  EXPECT_EQ(permission_of(4, 0x0104), Permission::PreviewAndPrint);
  EXPECT_EQ(permission_of(4, 8), Permission::Editable);
  EXPECT_EQ(permission_of(4, 6), std::nullopt);
  // Before version 3 the least restrictive bit counts.
  EXPECT_EQ(permission_of(2, 6), Permission::PreviewAndPrint);
  EXPECT_EQ(permission_of(1, 2), Permission::Restricted);
  EXPECT_EQ(permission_of(0, 1), std::nullopt);
}

// Holds the pack's files as a member, so a test can replace them before it calls the check.
class FontCheck : public ::testing::Test {
 protected:
  std::vector<std::string> check_font(const std::string& bytes, std::optional<std::string> license,
                                      manifest::Origin origin = manifest::Origin::Original,
                                      bool with_asset = true) {
    // The entry lives on this stack frame, which is enough because the check uses it only during
    // the call. Passing false for `with_asset` hands over null, as for a font the manifest does
    // not list.
    manifest::Asset asset;
    asset.path = "f.ttf";
    asset.origin = origin;
    asset.license = std::move(license);
    Report report;
    check("f.ttf", bytes, with_asset ? &asset : nullptr, files_, report);
    return testing::lines(report);
  }

  // The notice is spelt "Sil Open Font License", neither as the check writes it nor in lower case,
  // so it is found only if case is ignored. The font's own entry is empty because its bytes are
  // passed to the check separately.
  Files files_ = [] {
    Report report;
    return Files::from_memory({{"OFL.txt", "Sil Open Font License, Version 1.1"}, {"f.ttf", ""}}, Limits{}, report);
  }();
};

// The font is both restricted and marked for personal use only. The permission is judged first and
// ends the check, so the phrase is never reported. For the collection the four bytes of the tag
// are enough.
TEST_F(FontCheck, RestrictedGivesExactlyOneFinding) {
  EXPECT_THAT(check_font(testing::font_with_licence("personal use only", 2), "OFL-1.1"),
              ElementsAre("font.embedding f.ttf: its embedding permission is \"restricted\": its maker forbids "
                          "carrying it"));
  EXPECT_THAT(check_font("ttcf", "OFL-1.1"), ElementsAre("font.file f.ttf: a font collection: one face a file"));
}

// The preview permission only adds a finding, so the phrase is still looked for; the rejection
// that follows must be the last line. In the third case "evaluation" comes first in the text, but
// "non-commercial" comes first in the table and is the one reported.
TEST_F(FontCheck, ForbiddenPhrasesInAnyCaseFirstInTableOrder) {
  const struct {
    std::string description, phrase;
  } cases[] = {
      {"Free for PERSONAL Use", "personal use"},
      {"DEMO", "demo"},
      {"evaluation copy, non-commercial", "non-commercial"},
      {"This font may not be redistributed", "may not be redistributed"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(check_font(testing::font_with_licence(c.description, 4), "OFL-1.1"),
                ElementsAre("font.embedding f.ttf: its embedding permission is \"preview and print\" only",
                            "font.licence f.ttf: its own licence text says \"" + c.phrase +
                                "\": a pack cannot carry it"))
        << c.description;
  }
}

// The cases walk through the branches that compare licences. Only the first line is compared,
// because notes on the vendor or a missing notice may follow it.
TEST_F(FontCheck, DeclaredAgainstNamedLicence) {
  const std::string ofl = testing::font_with_licence("Licensed under the SIL Open Font License");
  const std::string unnamed = testing::font_with_licence("All yours");
  const struct {
    const std::string* font;
    std::optional<std::string> declared;
    std::string line;
  } cases[] = {
      {&ofl, "OFL-1.1", "font.licence f.ttf: OFL-1.1, as declared and as its own tables name it"},
      {&ofl, "OFL-1.1-RFN", "font.licence f.ttf: OFL-1.1-RFN, as declared and as its own tables name it"},
      {&ofl, "OFL-1.1 OR MIT", "font.licence f.ttf: OFL-1.1 OR MIT, as declared and as its own tables name it"},
      {&ofl, "MIT", "font.licence f.ttf: declared MIT, but its own tables name OFL-1.1"},
      {&ofl, std::nullopt, "font.licence f.ttf: no licence declared for it (its `[[assets]]` entry's `license`)"},
      {&ofl, "CC-BY-4.0",
       "font.licence f.ttf: under CC-BY-4.0: a review must confirm that its licence lets a pack carry it, and sell "
       "it so"},
      {&unnamed, "MIT", "font.licence f.ttf: declared MIT, but its own tables name no licence known here"},
  };
  for (const auto& c : cases) {
    const auto lines = check_font(*c.font, c.declared);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.line);
  }
  // With no entry at all the result must be the same as for an entry that declares no licence.
  EXPECT_EQ(check_font(ofl, "OFL-1.1", manifest::Origin::Original, false).front(),
            "font.licence f.ttf: no licence declared for it (its `[[assets]]` entry's `license`)");
}

TEST_F(FontCheck, TheLicenceTextMustBeInThePack) {
  const std::string ofl = testing::font_with_licence("open font license");
  EXPECT_THAT(check_font(ofl, "OFL-1.1"), ::testing::Not(::testing::Contains(HasSubstr("font.notice"))));
  Report report;
  // README.md is a text file and gets searched, but it does not contain the phrase, so the notice
  // counts as missing.
  files_ = Files::from_memory({{"README.md", "nothing"}, {"f.ttf", ""}}, Limits{}, report);
  EXPECT_THAT(check_font(ofl, "OFL-1.1"),
              ::testing::Contains("font.notice f.ttf: its licence's text (\"SIL OPEN FONT LICENSE\") is not in the pack"));
  // The font's tables name the OFL, yet the Apache text is asked for, since the declared licence
  // decides which text is sought.
  EXPECT_THAT(check_font(ofl, "Apache-2.0"),
              ::testing::Contains("font.notice f.ttf: its licence's text (\"Apache License\") is not in the pack"));
  // Without a declared licence the named one counts.
  EXPECT_THAT(check_font(ofl, std::nullopt), ::testing::Contains(HasSubstr("font.notice")));
  // No text is sought for MIT, so its absence gives no finding.
  EXPECT_THAT(check_font(testing::font_with_licence("mine"), "MIT"),
              ::testing::Not(::testing::Contains(HasSubstr("font.notice"))));
}

TEST_F(FontCheck, ReservedNameTrademarkAndVendor) {
  const std::string plain = testing::font_with_licence("open font license");
  const std::string line = "font.reserved-name f.ttf: a changed font whose licence reserves its name: the changed one "
                           "must not use it";
  EXPECT_THAT(check_font(plain, "OFL-1.1-no-RFN", manifest::Origin::Derived), ::testing::Contains(line));
  EXPECT_THAT(check_font(plain, "OFL-1.1-no-RFN", manifest::Origin::Original), ::testing::Not(::testing::Contains(line)));
  EXPECT_THAT(check_font(plain, "OFL-1.1", manifest::Origin::Derived), ::testing::Not(::testing::Contains(line)));
  SfntSpec spec;
  spec.names = {{0, "Copyright Ann, with Reserved Font Name Night"}, {7, "Night is a mark of Ann"}, {13, "open font license"}};
  EXPECT_THAT(check_font(testing::sfnt(spec), "OFL-1.1", manifest::Origin::Derived),
              ElementsAre("font.licence f.ttf: OFL-1.1, as declared and as its own tables name it", line,
                          "font.trademark f.ttf: its name may be a trademark: \"Night is a mark of Ann\"",
                          "font.vendor f.ttf: made by vendor `TEST`"));
}

TEST(Font, NamedLicences) {
  EXPECT_EQ(named_licence("see https://scripts.sil.org/ofl"), "OFL-1.1");
  EXPECT_EQ(named_licence("http://www.apache.org/licenses/license-2.0"), "Apache-2.0");
  EXPECT_EQ(named_licence("creativecommons.org/publicdomain/zero/1.0/"), "CC0-1.0");
  EXPECT_EQ(named_licence("bitstream vera fonts copyright"), "Bitstream-Vera");
  // Both licences are named, and the one tested first is given.
  EXPECT_EQ(named_licence("open font license and apache license"), "OFL-1.1");
  EXPECT_EQ(named_licence("Open Font License"), std::nullopt);  // the input is lower case already
}

}  // namespace
}  // namespace wrenfold_skin_pack::font
