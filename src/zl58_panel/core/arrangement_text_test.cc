/*
 * Checks that reading a layout text fills the records faithfully and refuses only what the reader
 * itself must refuse. The official text is compared row by row with the controls table, which ties
 * the two sources together. Smaller texts, built from one shared fixtures block, then cover absent
 * keys, accepted and refused forms, surplus numbers and unknown keys. Defaults are supplied by the
 * tests, because the records leave an absent key empty.
 */
#include "zl58_panel/core/arrangement_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zl58_panel/core/controls.h"

namespace zl58_panel::arrangement {
namespace {

using Names = std::vector<std::string>;

// A panel entry fails the check by its mere presence, so its own list of unknown keys needs no
// look.
bool no_unknown_key(const File& f) {
  bool none = f.unknown.empty() && f.fixtures.unknown.empty() && !f.panel;
  for (const auto& e : f.section) none = none && e.unknown.empty();
  for (const auto& e : f.plate) none = none && e.unknown.empty();
  for (const auto& e : f.control) none = none && e.unknown.empty();
  for (const auto& e : f.text) none = none && e.unknown.empty();
  return none;
}

TEST(LayoutTextTest, OfficialTextReadsIntoTheTablesRecords) {
  const auto file = File::read(official_text());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->format, 1u);
  EXPECT_EQ(file->controls, 1u);
  EXPECT_EQ(file->section.size(), 5u);
  EXPECT_EQ(file->plate.size(), 2u);
  EXPECT_EQ(file->control.size(), 31u);
  EXPECT_EQ(file->text.size(), 77u);
  EXPECT_TRUE(no_unknown_key(*file));
  EXPECT_FALSE(file->panel.has_value());
  EXPECT_FALSE(file->fixtures.velocity.has_value());
  EXPECT_EQ(file->fixtures.tempo, (Point{96, 27}));
  EXPECT_EQ(file->fixtures.screws.size(), 4u);
  EXPECT_EQ(file->plate[0].group, "foot");
  EXPECT_EQ(file->text[47].text, "\u2013");
  EXPECT_EQ(file->text[64].grow, "left");

  // The text places every control of the table, in table order, at its
  // table centre less the scan shift, with the table's look where it gives
  // one.
  for (std::size_t i = 0; i < controls::COUNT; ++i) {
    // Rows are matched by index, so moving a control in either the text or the table breaks the
    // test even when its values are right.
    const ControlEntry& entry = file->control[i];
    const controls::Control& row = controls::TABLE[i];
    SCOPED_TRACE(row.param);
    EXPECT_EQ(entry.param, row.param);
    EXPECT_EQ(scan(entry.at), row.centre);
    if (const auto* knob = row.kind.get<controls::Kind::Knob>()) {
      // The record keeps an absent key absent, so the fallbacks stand here: a knob without `cap`
      // must be one whose table cap is 18.5.
      EXPECT_EQ(entry.cap.value_or(18.5), knob->cap);
      EXPECT_EQ(entry.big.value_or(false), knob->big);
      EXPECT_EQ(entry.arrows.value_or(false), knob->arrows);
    } else {
      EXPECT_FALSE(entry.cap || entry.big || entry.arrows);
    }
    if (const auto* slide = row.kind.get<controls::Kind::Slide>()) {
      EXPECT_EQ(entry.size, slide->size);
    }
    if (const auto* slide = row.kind.get<controls::Kind::ThreeWaySlide>()) {
      EXPECT_EQ(entry.size, slide->size);
      ASSERT_TRUE(entry.legends.has_value());
      // Legends are lone x values, not points, so the shift is added by hand: 199 across here and
      // 25 down for `legend_y`. A legend at 1 in the text must be at 200 in the table.
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ((*entry.legends)[k] + 199, slide->legends[k]);
      ASSERT_TRUE(entry.legend_y.has_value());
      EXPECT_EQ(*entry.legend_y + 25, slide->legend_y);
    } else {
      EXPECT_FALSE(entry.legends || entry.legend_y);
    }
    if (row.kind.get<controls::Kind::PlainKnob>()) {
      EXPECT_FALSE(entry.size);
    }
  }
}

// The block ends inside the [fixtures] table, so a plain key appended after it would belong to the
// fixtures. Top-level keys must go in front, as the `controls` cases do; a new table header may
// follow.
constexpr const char* FIXTURES = "[fixtures]\ngate = [199, 625]\nquality = [651.5, 625]\nmidi = [715, 465]\n";

// The required keys alone must read, with each optional value empty rather than filled with a
// default, so that the layout's checks can still tell absent from given.
TEST(LayoutTextTest, LeastTextReadsWithItsDefaultsAbsent) {
  const auto file = File::read(std::string("format = 1\n") + FIXTURES);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->controls, std::nullopt);
  EXPECT_FALSE(file->panel || file->fixtures.tempo || file->fixtures.velocity);
  EXPECT_TRUE(file->section.empty() && file->plate.empty() && file->control.empty() && file->text.empty() &&
              file->fixtures.screws.empty());
  EXPECT_EQ(file->fixtures.quality, (Point{651.5, 625}));

  // `fixtures` as an inline table reads the same.
  const auto inline_fixtures =
      File::read("format = 1\nfixtures = { gate = [199, 625], quality = [651.5, 625], midi = [715, 465] }\n");
  ASSERT_TRUE(inline_fixtures.has_value()) << inline_fixtures.error();
  EXPECT_EQ(inline_fixtures->fixtures.gate, file->fixtures.gate);
  EXPECT_EQ(inline_fixtures->fixtures.midi, file->fixtures.midi);
}

TEST(LayoutTextTest, ReadingAcceptsOrRefusesAsTheFormatSays) {
  const std::string head = std::string("format = 1\n") + FIXTURES;
  struct Case {
    const char* name;
    std::string text;
    bool reads;
    std::string in_error;  // a part of the error when refused
  };
  const std::vector<Case> cases = {
      {"format 2 reads (refused later)", std::string("format = 2\n") + FIXTURES, true, ""},
      {"format as a float", std::string("format = 1.0\n") + FIXTURES, false, "`format` is a float"},
      {"no format", FIXTURES, false, "missing field `format`"},
      {"no fixtures", "format = 1\n", false, "missing field `fixtures`"},
      {"no midi", "format = 1\n[fixtures]\ngate = [1, 2]\nquality = [3, 4]\n", false, "missing field `fixtures.midi`"},
      {"controls 0 reads (refused later)", "controls = 0\n" + head, true, ""},
      {"controls as a float", "controls = 2.0\n" + head, false, "`controls` is a float"},
      {"an at of three numbers", head + "[[control]]\nparam = 'vca'\nat = [199, 625, 7]\n", true, ""},
      {"an at of one number", head + "[[control]]\nparam = 'vca'\nat = [199]\n", false,
       "`control[0].at` holds 1 value, expected an array of at least 2 numbers (line 8, column 6: at = [199])"},
      {"legends of two", head + "[[control]]\nparam = 'quality'\nat = [1, 2]\nlegends = [1, 2]\n", false,
       "`control[0].legends` holds 2 values, expected an array of at least 3 numbers"},
      {"legends of four", head + "[[control]]\nparam = 'quality'\nat = [1, 2]\nlegends = [1, 2, 3, 4]\n", true, ""},
      {"a single [section]", head + "[section]\nfrom = [0, 0]\nto = [1, 1]\n", false,
       "`section` is a table, expected an array of tables"},
      {"a key given twice", head + "[[plate]]\nat = [0, 0]\nat = [1, 1]\nsize = [1, 1]\n", false, "(line 8, column 6: at = [1, 1])"},
      {"a size of one number", head + "[[plate]]\nat = [0, 0]\nsize = [1]\n", false, "`plate[0].size` holds 1 value"},
      {"a panel without height", head + "[panel]\n", false, "missing field `panel.height`"},
      {"a string for a number", head + "[[text]]\ntext = 'A'\nat = [1, 2]\nsize = 'big'\n", false,
       "`text[0].size` is a string, expected a number"},
      {"a grow of another word reads (refused later)", head + "[[text]]\ntext = 'A'\nat = [1, 2]\ngrow = 'up'\n",
       true, ""},
      {"nan and inf are numbers here", head + "[[text]]\ntext = 'A'\nat = [nan, inf]\n", true, ""},
      {"an empty text", "", false, "missing field `format`"},
  };
  for (const Case& c : cases) {
    const auto file = File::read(c.text);
    EXPECT_EQ(file.has_value(), c.reads) << c.name << ": " << (file ? "" : file.error());
    // The error's text is compared only when a refusal was expected; a wrong outcome is already
    // reported by the line above. Cases that read leave `in_error` empty, as it is not used.
    if (!file && !c.reads) {
      EXPECT_NE(file.error().find(c.in_error), std::string::npos) << c.name << ": " << file.error();
    }
  }
}

// Whole numbers and fractions may share an array, and numbers beyond the wanted count are dropped:
// the legends' 4 and the size's 9 leave no trace.
TEST(LayoutTextTest, NumbersMixAndExtraValuesAreIgnored) {
  const auto file = File::read(std::string("format = 1\n") + FIXTURES +
                               "[[control]]\nparam = 'quality'\nat = [134.5, 146]\nlegends = [1, 2.5, 3, 4]\n"
                               "legend_y = 300\nsize = [61, 20.5, 9]\n");
  ASSERT_TRUE(file.has_value()) << file.error();
  const ControlEntry& c = file->control[0];
  EXPECT_EQ(c.at, (Point{134.5, 146}));
  EXPECT_EQ(c.legends, (std::array<double, 3>{1, 2.5, 3}));
  EXPECT_EQ(c.legend_y, 300.0);
  EXPECT_EQ(c.size, (Size{61, 20.5}));
  EXPECT_FALSE(c.cap || c.big || c.arrows);
}

// Each table gets keys that are not its own. The names come back sorted, not as written: `zoom`
// precedes `look` in the text but follows it in the list. Only the outer name of a nested table is
// kept, so `base` inside `look` is not reported. The second control checks that the lists of
// neighbouring entries stay apart.
TEST(LayoutTextTest, EachRecordKeepsItsUnknownKeys) {
  const auto file = File::read(std::string("format = 1\nzoom = 2\nlook = { base = 'worn' }\n") +
                               "[fixtures]\ngate = [1, 2]\nquality = [3, 4]\nmidi = [5, 6]\nlamp = 1\n"
                               "[panel]\nheight = 700\nwidth = 800\n"
                               "[[section]]\nfrom = [0, 0]\nto = [1, 1]\ndash = 2\n"
                               "[[plate]]\nat = [0, 0]\nsize = [1, 1]\ncolour = 'red'\n"
                               "[[control]]\nparam = 'vca'\nat = [1, 2]\nknob = 1\nangle = 3\n"
                               "[[control]]\nparam = 'sync'\nat = [1, 2]\n"
                               "[[text]]\ntext = 'A'\nat = [1, 2]\nfont = 'x'\n");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->unknown, (Names{"look", "zoom"}));
  EXPECT_EQ(file->fixtures.unknown, (Names{"lamp"}));
  ASSERT_TRUE(file->panel.has_value());
  EXPECT_EQ(file->panel->height, 700.0);
  EXPECT_EQ(file->panel->unknown, (Names{"width"}));
  EXPECT_EQ(file->section[0].unknown, (Names{"dash"}));
  EXPECT_EQ(file->plate[0].unknown, (Names{"colour"}));
  EXPECT_EQ(file->control[0].unknown, (Names{"angle", "knob"}));
  EXPECT_TRUE(file->control[1].unknown.empty());
  EXPECT_EQ(file->text[0].unknown, (Names{"font"}));
}

}  // namespace
}  // namespace zl58_panel::arrangement
