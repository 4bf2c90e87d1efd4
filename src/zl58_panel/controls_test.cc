/*
 * Pins the control table and the questions a layout reader asks of a control set. The first four
 * tests read the table by row number, so reordering the rows they name breaks them. The last three
 * look at renames, additions, retirements and kind changes from the revision a layout was made
 * for. Apart from the program's own set, those sets are small ones filled in by hand.
 */
#include "zl58_panel/controls.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zl58_panel::controls {
namespace {

TEST(ControlsTest, TableHoldsThirtyOneDistinctRowsInItsOrder) {
  std::set<std::string_view> ids;
  for (const Control& c : TABLE) ids.insert(c.param);
  // A set drops repeats, so its size reaches COUNT only when no two rows share a param.
  EXPECT_EQ(ids.size(), COUNT);
  EXPECT_EQ(TABLE[0].param, "vco1_frequency");
  EXPECT_EQ(TABLE[14].param, "vcf_mode");
  EXPECT_EQ(TABLE[30].param, "quality");
  EXPECT_EQ(TABLE[1].label, "VCO 1 FINE (-193 to +191 cents)");
  EXPECT_EQ(TABLE[26].label, "LFO (rate)");
}

TEST(ControlsTest, KindsTellKnobsFromSwitches) {
  struct Case {
    std::size_t row;
    bool knob;
    bool switch_;
  };
  // Both questions are put to each row, so a kind that answered yes to both, or to neither, would
  // fail.
  for (const Case c : std::vector<Case>{{0, true, false}, {14, true, false}, {10, false, true}, {30, false, true}}) {
    EXPECT_EQ(TABLE[c.row].kind.knob(), c.knob) << TABLE[c.row].param;
    EXPECT_EQ(TABLE[c.row].kind.switch_(), c.switch_) << TABLE[c.row].param;
  }
  // The variants' order is fixed: knobs first, slides last.
  EXPECT_EQ(TABLE[0].kind.value.index(), 0u);
  EXPECT_EQ(TABLE[14].kind.value.index(), 1u);
  EXPECT_EQ(TABLE[10].kind.value.index(), 2u);
  EXPECT_EQ(TABLE[3].kind.value.index(), 3u);
}

TEST(ControlsTest, RowsCarryTheirLookData) {
  // Fields left out of the braces take their defaults, so equality also checks that the row sets
  // nothing else.
  EXPECT_EQ(TABLE[0].kind, (Kind::Knob{.big = true, .cap = 13.0}));
  EXPECT_EQ(TABLE[1].kind, (Kind::Knob{.cap = 13.0}));
  EXPECT_EQ(TABLE[2].kind, (Kind::Knob{.detent = true, .arrows = true}));
  EXPECT_EQ(TABLE[4].kind, (Kind::Knob{.arrows = true}));
  EXPECT_EQ(TABLE[11].kind, (Kind::Knob{.big = true, .cap = 18.0}));
  EXPECT_EQ(TABLE[20].kind, (Kind::Knob{}));
  EXPECT_EQ(TABLE[27].kind, (Kind::Slide{{44.0, 19.5}}));
  EXPECT_EQ(TABLE[28].kind, (Kind::ThreeWaySlide{{61.0, 20.0}, {315.5, 340.0, 364.5}, 641.0}));
  EXPECT_EQ(TABLE[29].centre, (Point{437.6, 656.0}));
}

TEST(ControlsTest, LegendHeightAndOffset) {
  EXPECT_EQ(TABLE[3].legend_y(), 329.0);
  EXPECT_EQ(TABLE[30].legend_y(), 641.0);
  EXPECT_EQ(TABLE[10].legend_y(), std::nullopt);
  EXPECT_EQ(TABLE[0].legend_y(), std::nullopt);
  // vco1_source's centre, 333 across, is drawing pixel (333 - 199) x 3.8.
  EXPECT_NEAR(TABLE[3].offset((333.0 - 199.0) * 3.8), 0.0, 1e-12);
  // Pixel (308 - 199) x 3.8 = 414.2 goes back to 308 in scan units, and 308 - 333 gives -25: the
  // result is in units, not pixels.
  EXPECT_NEAR(TABLE[3].offset((308.0 - 199.0) * 3.8), -25.0, 1e-12);
}

TEST(ControlsTest, OwnSetIsRevisionOneWithNothingChanged) {
  const ControlSet own = ControlSet::own();
  EXPECT_EQ(own.revision, 1u);
  EXPECT_TRUE(own.added.empty() && own.renamed.empty() && own.retired.empty() && own.kind_changed.empty());
  EXPECT_EQ(own.current("lfo_rate", 1), "lfo_rate");
  EXPECT_EQ(own.since("lfo_rate"), 1u);
  EXPECT_FALSE(own.retired_since("lfo_rate", 0));
  EXPECT_FALSE(own.kind_changed_since("lfo_rate", 0));
}

TEST(ControlsTest, CurrentFollowsRenamesAfterTheLayoutsRevision) {
  ControlSet set;
  set.revision = 4;
  // The last rename carries an older revision than those before it, so a chain that reaches
  // `lfo_rate` from revision 1 must stop there and not go on to `x`.
  set.renamed = {{"lfo", "lfo_speed", 2}, {"lfo_speed", "lfo_rate", 3}, {"other", "else", 4}, {"lfo_rate", "x", 1}};
  struct Case {
    const char* name;
    std::uint32_t revision;
    const char* want;
  };
  for (const Case c : std::vector<Case>{{"lfo", 1, "lfo_rate"},
                                        {"lfo", 2, "lfo"},  // made after the first rename: not that old name
                                        {"lfo_speed", 2, "lfo_rate"},
                                        {"lfo_speed", 3, "lfo_speed"},
                                        {"lfo_rate", 0, "x"},
                                        {"lfo_rate", 1, "lfo_rate"},
                                        {"other", 3, "else"},
                                        {"vca", 0, "vca"}}) {
    EXPECT_EQ(set.current(c.name, c.revision), c.want) << c.name << " at " << c.revision;
  }
  // Renames apply in list order: a rename listed before the one that made
  // the name is not applied again.
  ControlSet back;
  back.renamed = {{"b", "c", 3}, {"a", "b", 2}};
  EXPECT_EQ(back.current("a", 1), "b");
}

TEST(ControlsTest, SinceRetiredAndKindChangedByRevision) {
  ControlSet set;
  set.revision = 3;
  set.added = {{"macro_depth", 2}, {"glide", 3}};
  set.retired = {{"vca", 2}};
  set.kind_changed = {{"vcf_mode", 3}};
  // An added control answers with the revision that brought it, and one not in the list counts as
  // there since revision 1.
  EXPECT_EQ(set.since("macro_depth"), 2u);
  EXPECT_EQ(set.since("glide"), 3u);
  EXPECT_EQ(set.since("lfo_rate"), 1u);
  EXPECT_TRUE(set.retired_since("vca", 1));
  // The comparison is strict: a layout made for revision 2 already knew of a retirement in
  // revision 2.
  EXPECT_FALSE(set.retired_since("vca", 2));
  EXPECT_FALSE(set.retired_since("sync", 0));
  EXPECT_TRUE(set.kind_changed_since("vcf_mode", 2));
  EXPECT_FALSE(set.kind_changed_since("vcf_mode", 3));
  EXPECT_FALSE(set.kind_changed_since("vca", 0));
}

}  // namespace
}  // namespace zl58_panel::controls
