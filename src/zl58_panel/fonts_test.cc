/*
 * Checks the two-weight font set: the built-in faces, the coverage and width queries, and the
 * refusal of unreadable data. A second set made from DejaVu Sans stands for a pack with its own
 * faces and shows where results depend on the font. The last test ties the parts together by
 * rendering text and comparing its inked columns with the computed advance.
 */
#include "zl58_panel/core/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/svg/svg_testing.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/materials.h"

namespace zl58_panel::fonts {
namespace {

using platform::svg::testing::read_file;

// Reads both files anew on each call and returns a set of its own.
Fonts dejavu() {
  const auto regular = read_file(ZL58_DEJAVU_SANS), bold = read_file(ZL58_DEJAVU_SANS_BOLD);
  return *Fonts::with(regular, bold);
}

TEST(Fonts, BuiltInFacesAreNimbusSans) {
  const Fonts& f = art::fonts();
  // The same object comes back on a second call, so references to it can be kept.
  EXPECT_EQ(&f, &art::fonts());
  EXPECT_EQ(f.bytes(Weight::Regular).size(), 82264u);
  EXPECT_EQ(f.bytes(Weight::Bold).size(), 83264u);
  ASSERT_EQ(f.database()->faces().size(), 2u);
  for (const auto& record : f.database()->faces()) {
    EXPECT_EQ(record.families[0], "Nimbus Sans");
    EXPECT_EQ(record.face.units_per_em(), 1000u);
    EXPECT_EQ(hb_face_get_glyph_count(hb_font_get_face(record.face.hb_font())), 855u);
  }
  EXPECT_EQ(f.database()->sans_serif(), "Nimbus Sans");
  EXPECT_NE(licence().find("URW"), std::string_view::npos);
}

TEST(Fonts, CapHeight) {
  EXPECT_DOUBLE_EQ(art::fonts().cap_height(Weight::Regular), 0.718);
  EXPECT_DOUBLE_EQ(art::fonts().cap_height(Weight::Bold), 0.718);
  // The table's capital height field exists from OS/2 version 2 on, so this value cannot have been
  // read from there.
  EXPECT_DOUBLE_EQ(dejavu().cap_height(Weight::Regular), 0.72);  // OS/2 version 1
}

TEST(Fonts, Covers) {
  const Fonts& nimbus = art::fonts();
  EXPECT_TRUE(nimbus.covers(""));
  EXPECT_TRUE(nimbus.covers(" \n\t\r\xC2\xA0\xE3\x80\x80"));  // blanks, no-break and ideographic spaces
  EXPECT_TRUE(nimbus.covers("CUTOFF · ÄÖÜ €"));
  EXPECT_FALSE(nimbus.covers("A\xE4\xB8\x80"));  // U+4E00 in neither
  // U+05D0 only in the pack's bold face: both must have it.
  const auto mixed = Fonts::with(nimbus.bytes(Weight::Regular), read_file(ZL58_DEJAVU_SANS_BOLD));
  ASSERT_TRUE(mixed);
  EXPECT_FALSE(mixed->covers("\xD7\x90"));
  EXPECT_TRUE(mixed->covers("AB"));
  EXPECT_TRUE(dejavu().covers("\xD7\x90"));
}

TEST(Fonts, Advance) {
  const Fonts& f = art::fonts();
  // No characters, so the spacing of 4 adds nothing.
  EXPECT_EQ(f.advance("", Weight::Regular, 12, 4), 0);
  const double plain = f.advance("abc", Weight::Regular, 10, 0);
  EXPECT_DOUBLE_EQ(plain, 10 * (556 + 556 + 500) / 1000.0);
  // Spacing follows the last character too: 16.12 + 3 × 4 = 28.12.
  EXPECT_DOUBLE_EQ(f.advance("abc", Weight::Regular, 10, 4), plain + 12);
  EXPECT_GT(f.advance("abc", Weight::Bold, 10, 0), plain);
  // Characters, not bytes, take the spacing.
  EXPECT_DOUBLE_EQ(f.advance("é", Weight::Regular, 10, 1) - f.advance("é", Weight::Regular, 10, 0), 1);
}

TEST(Fonts, WithRefusesWhatIsNotAFont) {
  const std::vector<std::uint8_t> garbage(500, 0x7A), empty;
  const auto& good = art::fonts().bytes(Weight::Regular);
  // Bad data is tried in either place and in both, and the message is the same whichever face is
  // at fault. Pointers keep the vectors from being copied into the pairs.
  for (const auto& [regular, bold] : {std::pair{&garbage, &good}, std::pair{&empty, &good}, std::pair{&good, &garbage},
                                      std::pair{&good, &empty}, std::pair{&garbage, &empty}}) {
    const auto f = Fonts::with(*regular, *bold);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "a font cannot be read");
  }
  // A font cut short is refused too.
  const std::vector<std::uint8_t> cut(good.begin(), good.begin() + 100);
  EXPECT_FALSE(Fonts::with(cut, good));
}

TEST(Fonts, PackBoldInksAsWideAsItsAdvance) {
  const Fonts pack = dejavu();
  const platform::svg::Options options = pack.options();
  // The pack's options answer to the family name that the drawings ask for, so text marked Nimbus
  // Sans is drawn with the pack's faces.
  EXPECT_EQ(options.font_family, "Nimbus Sans");
  // An H at both ends lets one glyph's bearings predict both the left and the right ink edge.
  const char* text = "HMH";
  const double size = 40, x = 20;
  platform::raster::Pixmap pm = *platform::raster::Pixmap::make(300, 80);
  materials::svg_over(options, pm,
                      "<text x='20' y='60' font-family='Nimbus Sans' font-weight='700' font-size='40'>HMH</text>", 1);
  // Start values that no inked column can produce, so a blank picture fails the comparisons below.
  int left = 1 << 30, right = -1;
  for (std::uint32_t y = 0; y < pm.height(); ++y)
    for (std::uint32_t px = 0; px < pm.width(); ++px)
      if (platform::raster::alpha_of(pm.at(px, y)) > 0) left = std::min(left, int(px)), right = std::max(right, int(px));
  // The H's bearings in DejaVu Sans Bold.
  const auto& bold = pack.database()->faces()[1].face;
  hb_codepoint_t h = 0;
  hb_font_get_nominal_glyph(bold.hb_font(), U'H', &h);
  hb_glyph_extents_t e{};
  hb_font_get_glyph_extents(bold.hb_font(), h, &e);
  const double scale = size / bold.units_per_em();
  const double advance = pack.advance(text, Weight::Bold, size, 0);
  EXPECT_NEAR(left, x + e.x_bearing * scale, 1.0);
  const double h_advance = pack.advance("H", Weight::Bold, size, 0);
  // The ink ends before the advance does, by the H's right bearing. The added 1 turns the last
  // inked column into its right edge.
  EXPECT_NEAR(right + 1, x + advance - (h_advance - (e.x_bearing + e.width) * scale), 1.0);
  // Nimbus Sans Bold would have been narrower by more than a few pixels.
  EXPECT_GT(advance - art::fonts().advance(text, Weight::Bold, size, 0), 5);
}

}  // namespace
}  // namespace zl58_panel::fonts
