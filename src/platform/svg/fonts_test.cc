/*
 * Checks the font database and its typefaces against real font files: what each face reports about
 * itself, which face a CSS-like query picks, and what the glyph metrics come to. Most tests start
 * from the two-face Nimbus Sans database, and DejaVu Sans serves as a second family or as a font
 * with other tables. Faces are addressed by index, so the tests rely on load order: regular first,
 * bold second, then whatever a test adds.
 */
#include "platform/svg/fonts.h"

#include <gtest/gtest.h>

#include "platform/svg/svg_testing.h"

namespace platform::svg {
namespace {

using testing::nimbus_database;
using testing::read_file;

TEST(FontDatabase, ReadsEachFacesOwnNamesAndWeight) {
  const auto db = nimbus_database();
  ASSERT_EQ(db->faces().size(), 2u);
  const FaceRecord& regular = db->faces()[0];
  const FaceRecord& bold = db->faces()[1];
  EXPECT_EQ(regular.families, std::vector<std::string>{"Nimbus Sans"});
  EXPECT_EQ(regular.weight, 400);
  EXPECT_EQ(bold.weight, 700);
  EXPECT_EQ(regular.style, Style::Normal);
  EXPECT_EQ(regular.face.postscript_name(), "NimbusSans-Regular");
  EXPECT_EQ(regular.face.units_per_em(), 1000u);

  FontDatabase dejavu;
  EXPECT_EQ(dejavu.load(read_file(ZL58_DEJAVU_SANS)), 1u);
  EXPECT_EQ(dejavu.faces()[0].families[0], "DejaVu Sans");
}

// A run of 1000 equal bytes and an empty input both add no face. With nothing stored, even the
// fallback family finds nothing and the query gives null.
TEST(FontDatabase, RefusesBytesWithoutAFace) {
  FontDatabase db;
  const std::vector<std::uint8_t> garbage(1000, 0x41);
  EXPECT_EQ(db.load(garbage), 0u);
  EXPECT_EQ(db.load({}), 0u);
  EXPECT_TRUE(db.faces().empty());
  EXPECT_EQ(db.query("Nimbus Sans", 400, Style::Normal, "Nimbus Sans"), nullptr);
}

TEST(FontDatabase, QueryFollowsFamilyListsAndCssWeights) {
  auto db = nimbus_database();
  db->load(read_file(ZL58_DEJAVU_SANS));
  // Pointers are compared, so query() must return the record held in faces() itself, not an equal
  // copy.
  const FaceRecord* regular = &db->faces()[0];
  const FaceRecord* bold = &db->faces()[1];
  const FaceRecord* dejavu = &db->faces()[2];
  const struct {
    const char* families;
    int weight;
    const FaceRecord* expected;
  } cases[] = {
      {"Nimbus Sans", 400, regular},
      {"'Nimbus Sans'", 700, bold},
      {"nimbus sans", 900, bold},                 // heavier wanted: the heaviest there is
      {"Nimbus Sans", 600, bold},                 // above 500: heavier first
      {"Nimbus Sans", 500, regular},              // 500: lighter before heavier
      {"Nimbus Sans", 300, regular},              // below 400: lighter first, else the next heavier
      {"Unknown, \"DejaVu Sans\"", 700, dejavu},  // the first known family of the list
      {"sans-serif", 700, bold},
      {"Unknown", 400, regular},                  // the fallback family
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db->query(c.families, c.weight, Style::Normal, "Nimbus Sans"), c.expected) << c.families << " " << c.weight;
  }
}

TEST(Typeface, MeasuresWithTheFacesOwnMetrics) {
  const auto db = nimbus_database();
  const Typeface& face = db->faces()[0].face;
  EXPECT_EQ(face.advance(""), 0);
  // Nimbus Sans is metric-compatible with Helvetica: "H" 722, "i" 222 units.
  EXPECT_EQ(face.advance("H"), 722);
  // 722 + 222 = 944, the plain sum of the two advances.
  EXPECT_EQ(face.advance("Hi"), 944);
  EXPECT_EQ(face.os2_cap_height(), 718);
  EXPECT_TRUE(face.has_glyph(U'A'));
  EXPECT_FALSE(face.has_glyph(U'\u4e00'));

  FontDatabase dejavu;
  dejavu.load(read_file(ZL58_DEJAVU_SANS));
  // The cap height field came with version 2 of the OS/2 table, so an older table yields no value
  // rather than 0.
  EXPECT_EQ(dejavu.faces()[0].face.os2_cap_height(), std::nullopt);  // its OS/2 table is version 1
}

}  // namespace
}  // namespace platform::svg
