/*
 * Pins the control table and the revision history that goes with it. The table tests compare rows
 * with values written out a second time, so an edit to a row has to be made in both places. The
 * history tests fill a ControlSet by hand and ask about revisions on both sides of each change,
 * because a change counts only for layouts made before it.
 */
#include "zl58_panel/core/controls.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zl58_panel::controls {
namespace {

TEST(ControlsTest, TableHoldsThirtyOneDistinctRowsInItsOrder) {
  std::set<std::string_view> ids;
  // The set drops repeated ids, so its size reaches COUNT only when all the ids are distinct.
  for (const Control& c : TABLE) ids.insert(c.param);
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
  // Rows 0, 14, 10 and 30 stand for the four kinds in turn: Knob, PlainKnob, Slide and
  // ThreeWaySlide.
  for (const Case c : std::vector<Case>{{0, true, false}, {14, true, false}, {10, false, true}, {30, false, true}}) {
    EXPECT_EQ(TABLE[c.row].kind.knob(), c.knob) << TABLE[c.row].param;
    EXPECT_EQ(TABLE[c.row].kind.switch_(), c.switch_) << TABLE[c.row].param;
  }
  // The variants' order is fixed: knobs first, slides last.
  EXPECT_EQ(TABLE[0].kind.value.index(), 0u);
  // knob() and switch_() compare this index with 1 and 2, so reordering the variant would change
  // their answers without a compile error.
  EXPECT_EQ(TABLE[14].kind.value.index(), 1u);
  EXPECT_EQ(TABLE[10].kind.value.index(), 2u);
  EXPECT_EQ(TABLE[3].kind.value.index(), 3u);
}

TEST(ControlsTest, RowsCarryTheirLookData) {
  // Fields left out of the braces take Knob's defaults, so these lines also pin the ordinary cap
  // of 18.5 and the flags that start out false.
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
  // The plain double is compared with the optional's held value, so an absent height would fail
  // here too.
  EXPECT_EQ(TABLE[3].legend_y(), 329.0);
  EXPECT_EQ(TABLE[30].legend_y(), 641.0);
  EXPECT_EQ(TABLE[10].legend_y(), std::nullopt);
  EXPECT_EQ(TABLE[0].legend_y(), std::nullopt);
  // vco1_source's centre, 333 across, is drawing pixel (333 - 199) x 3.8.
  EXPECT_NEAR(TABLE[3].offset((333.0 - 199.0) * 3.8), 0.0, 1e-12);
  // 25 scan units left of the centre: 308 - 333 = -25. The tolerance covers rounding, since
  // multiplying by 3.8 and dividing again need not give back the exact number.
  EXPECT_NEAR(TABLE[3].offset((308.0 - 199.0) * 3.8), -25.0, 1e-12);
}

TEST(ControlsTest, OwnSetIsRevisionOneWithNothingChanged) {
  const ControlSet own = ControlSet::own();
  EXPECT_EQ(own.revision, 1u);
  EXPECT_TRUE(own.added.empty() && own.renamed.empty() && own.retired.empty() && own.kind_changed.empty());
  EXPECT_EQ(own.current("lfo_rate", 1), "lfo_rate");
  EXPECT_EQ(own.since("lfo_rate"), 1u);
  // Revision 0 lies below the revisions in use, so an entry for this id in any later revision
  // would turn the answer to true.
  EXPECT_FALSE(own.retired_since("lfo_rate", 0));
  EXPECT_FALSE(own.kind_changed_since("lfo_rate", 0));
}

TEST(ControlsTest, CurrentFollowsRenamesAfterTheLayoutsRevision) {
  ControlSet set;
  set.revision = 4;
  // From revision 1, "lfo" becomes "lfo_speed" (2 > 1) and then "lfo_rate" (3 > 1), but not "x",
  // since 1 > 1 is false. From revision 0 the last entry does count, so "lfo_rate" becomes "x".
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
  // The single pass meets b to c while the name is still "a" and skips it, then turns "a" into "b"
  // and ends. Sorting the list by revision would give "c" instead.
  back.renamed = {{"b", "c", 3}, {"a", "b", 2}};
  EXPECT_EQ(back.current("a", 1), "b");
}

TEST(ControlsTest, SinceRetiredAndKindChangedByRevision) {
  ControlSet set;
  set.revision = 3;
  // An id missing from this list counts as present since revision 1, which is what "lfo_rate"
  // shows below.
  set.added = {{"macro_depth", 2}, {"glide", 3}};
  set.retired = {{"vca", 2}};
  set.kind_changed = {{"vcf_mode", 3}};
  EXPECT_EQ(set.since("macro_depth"), 2u);
  EXPECT_EQ(set.since("glide"), 3u);
  EXPECT_EQ(set.since("lfo_rate"), 1u);
  EXPECT_TRUE(set.retired_since("vca", 1));
  // A layout of revision 2 was made with the retirement already in force, so it does not count as
  // later.
  EXPECT_FALSE(set.retired_since("vca", 2));
  EXPECT_FALSE(set.retired_since("sync", 0));
  EXPECT_TRUE(set.kind_changed_since("vcf_mode", 2));
  EXPECT_FALSE(set.kind_changed_since("vcf_mode", 3));
  // "vca" is in the retired list only; the two lists are searched separately, so a retirement is
  // not reported as a change of kind.
  EXPECT_FALSE(set.kind_changed_since("vca", 0));
}

TEST(ControlsTest, TablePinnedRowByRow) {
  // The kinds below are filled by position, so their values must follow the declaration order of
  // Knob's fields. Swapping detent and arrows would still compile.
  struct Row {
    std::string_view param, label;
    Kind kind;
    Point centre;
  };
  // param, label, kind (Knob: big, cap, detent, arrows), centre in scan units.
  const Row rows[] = {
      {"vco1_frequency", "VCO 1 FREQUENCY", Kind::Knob{true, 13, false, false}, {333.5, 171}},
      {"vco1_fine", "VCO 1 FINE (-193 to +191 cents)", Kind::Knob{false, 13, false, false}, {402.5, 119}},
      {"vco1_modulation", "VCO 1 MODULATION (FREQ left, PW right; center detent)", Kind::Knob{false, 18.5, true, true}, {335.75, 276.5}},
      {"vco1_source", "VCO 1 MODULATION SOURCE (ENV 1, EXT or LFO)", Kind::ThreeWaySlide{{60, 20}, {289, 333, 372}, 329}, {333, 350.5}},
      {"vco1_pulse_width", "VCO 1 PULSE WIDTH", Kind::Knob{false, 18.5, false, true}, {335, 426.5}},
      {"vco2_frequency", "VCO 2 FREQUENCY", Kind::Knob{true, 13, false, false}, {508, 171}},
      {"vco2_fine", "VCO 2 FINE (-193 to +191 cents)", Kind::Knob{false, 13, false, false}, {580, 119}},
      {"vco2_modulation", "VCO 2 MODULATION (FREQ left, PW right; center detent)", Kind::Knob{false, 18.5, true, true}, {510.25, 276.5}},
      {"vco2_source", "VCO 2 MODULATION SOURCE (ENV 2, EXT or LFO)", Kind::ThreeWaySlide{{60, 20}, {463.5, 507.5, 546.5}, 329}, {507.5, 350.5}},
      {"vco2_pulse_width", "VCO 2 PULSE WIDTH", Kind::Knob{false, 18.5, false, true}, {509.5, 426.5}},
      {"sync", "SYNC (VCO 2 synced to VCO 1)", Kind::Slide{{43.5, 20}}, {418.25, 226}},
      {"vcf_frequency", "VCF FREQUENCY", Kind::Knob{true, 18, false, false}, {683, 171.5}},
      {"vcf_resonance", "VCF RESONANCE", Kind::Knob{true, 18, false, false}, {857, 171.5}},
      {"vcf_modulation", "VCF MODULATION (- left, + right; center detent)", Kind::Knob{false, 18.5, true, true}, {685.25, 277}},
      {"vcf_mode", "NOTCH (LP, notch, HP)", Kind::PlainKnob{}, {859.25, 278}},
      {"vcf_source", "VCF MODULATION SOURCE (ENV 2, EXT or LFO)", Kind::ThreeWaySlide{{61, 20}, {637.5, 682.5, 722.5}, 329}, {683.5, 350.5}},
      {"mixer_vco1", "MIXER VCO 1 (SAW left, PUL right; center detent: off)", Kind::Knob{false, 18.5, true, true}, {682.25, 427.5}},
      {"mixer_vco2", "MIXER VCO 2 (SAW left, PUL right; center detent: off)", Kind::Knob{false, 18.5, true, true}, {770.75, 427.5}},
      {"mixer_ext", "MIXER EXT (#1, the side chain, left; #2, noise, right; center detent: off)", Kind::Knob{false, 18.5, true, true}, {858, 427.5}},
      {"vcf_bandpass", "BP (LP-HP, or BP: band-pass)", Kind::Slide{{61, 20}}, {859.25, 350.5}},
      {"env1_attack", "ENV 1 ATTACK", Kind::Knob{false, 18.5, false, false}, {333.25, 571}},
      {"env1_decay", "ENV 1 DECAY", Kind::Knob{false, 18.5, false, false}, {422.25, 571}},
      {"env1_sustain", "ENV 1 SUSTAIN", Kind::Knob{false, 18.5, false, false}, {508.75, 571}},
      {"env2_attack", "ENV 2 ATTACK", Kind::Knob{false, 18.5, false, false}, {681.75, 571}},
      {"env2_decay", "ENV 2 DECAY", Kind::Knob{false, 18.5, false, false}, {770.5, 571}},
      {"env2_sustain", "ENV 2 SUSTAIN", Kind::Knob{false, 18.5, false, false}, {857, 571}},
      {"lfo_rate", "LFO (rate)", Kind::Knob{false, 18.5, false, false}, {595, 535.5}},
      {"vca", "VCA (ENV 1, or ON: held fully open)", Kind::Slide{{44, 19.5}}, {594, 604.75}},
      {"note_priority", "NOTE PRIORITY (LOW, LAST or HIGH)", Kind::ThreeWaySlide{{61, 20}, {315.5, 340, 364.5}, 641}, {340, 656}},
      {"retrigger", "RETRIGGER", Kind::Slide{{44, 20}}, {437.6, 656}},
      {"quality", "QUALITY (LO, HI or ULTRA)", Kind::ThreeWaySlide{{61, 20}, {742, 766.5, 791}, 641}, {766.5, 656}},
  };
  // This has to be an ASSERT: the loop below runs to COUNT and would read past the end of `rows`
  // if a row were missing.
  ASSERT_EQ(std::size(rows), COUNT);
  for (std::size_t i = 0; i < COUNT; ++i) {
    EXPECT_EQ(TABLE[i].param, rows[i].param) << i;
    EXPECT_EQ(TABLE[i].label, rows[i].label) << i;
    // Doubles are compared exactly, which works because both sides come from the same decimal
    // values, with no arithmetic between. The index printed on failure is the control's row
    // number.
    EXPECT_EQ(TABLE[i].kind, rows[i].kind) << i;
    EXPECT_EQ(TABLE[i].centre, rows[i].centre) << i;
  }
}

TEST(ControlsTest, IndexByExactId) {
  // The ids checked sit at both ends of the table and in the middle, so the search has to reach
  // the last row.
  EXPECT_EQ(index("quality"), 30u);
  EXPECT_EQ(index("vco1_frequency"), 0u);
  EXPECT_EQ(index("vcf_mode"), 14u);
  // Matching neither folds case nor trims spaces, so a caller must pass the id exactly as the
  // table spells it, and has to handle the empty result otherwise.
  EXPECT_EQ(index("QUALITY"), std::nullopt);
  EXPECT_EQ(index(""), std::nullopt);
  EXPECT_EQ(index("quality "), std::nullopt);
}

}  // namespace
}  // namespace zl58_panel::controls
