/*
 * Checks how layout text becomes an Arrangement: which texts are accepted, which findings they
 * give and which coordinates come out. The usual pattern is to change a piece of the official text
 * with edited() or appended(), read it, and compare the complete list of findings, so the wording
 * and order of messages are pinned as well. Layout text counts from the top left of the face,
 * while the Arrangement holds positions 199 further right and 25 lower: `at = [203.5, 94]` becomes
 * the centre 402.5, 119. The later tests pass in a ControlSet, standing for a panel whose controls
 * have changed since the layout was made.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/arrangement_text.h"
#include "zl58_panel/core/controls.h"

namespace zl58_panel::arrangement {
namespace {

using controls::ControlSet;
using controls::Kind;
using wrenfold_skin_pack::Finding;
using wrenfold_skin_pack::Report;
using wrenfold_skin_pack::Severity;
using wrenfold_skin_pack::to_string;

// The official text with `from` replaced by `to` (every occurrence when
// `all`); a missing `from` fails the test.
std::string edited(std::string_view from, std::string_view to, bool all = false) {
  std::string text(official_text());
  std::size_t at = text.find(from);
  // EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return void.
  // After a miss the loop is skipped and the unchanged text goes back to the test.
  EXPECT_NE(at, std::string::npos) << from;
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search goes on behind the inserted text. A `to` that contains `from`, such as a plate's
    // group line with a further key after it, would otherwise be found again without end.
    at = all ? text.find(from, at + to.size()) : std::string::npos;
  }
  return text;
}

// The newline puts the tail on a line of its own, whether or not the official text ends with one.
std::string appended(std::string_view tail) { return std::string(official_text()) + "\n" + std::string(tail); }

// Findings compare by file name too; "layout.toml" is the name Arrangement::read() reports under.
Finding rejected(std::string_view code, std::string message) {
  return {Severity::Rejected, code, "layout.toml", std::move(message)};
}
Finding note(std::string_view code, std::string message) {
  return {Severity::Note, code, "layout.toml", std::move(message)};
}

// The reference points into `layout` and lives no longer than it. An unknown id fails the test and
// gives the first control, so the list must not be empty.
const controls::Control& control(const Arrangement& layout, std::string_view id) {
  for (const auto& c : layout.controls) {
    if (c.param == id) return c;
  }
  ADD_FAILURE() << id;
  return layout.controls.front();
}

TEST(LayoutOfficialTest, ReadsWithoutFindingIntoTheOfficialLayout) {
  Report report;
  const auto layout = Arrangement::read(official_text(), report);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(report.empty()) << to_string(report);
  EXPECT_EQ(layout->height, 671.0 * 3.8);
  // The product of 671 and 3.8 is not exactly 2549.8 in a double. The literal pins the exact
  // result, so computing the height in another way could fail here by one last digit.
  EXPECT_EQ(layout->height, 2549.7999999999997);
  EXPECT_EQ(layout->tempo, (Point{295, 52}));
  ASSERT_EQ(layout->controls.size(), controls::COUNT);
  // The controls come out in the order of the table, whatever order the text has them in, so an
  // index means the same control in both.
  for (std::size_t i = 0; i < controls::COUNT; ++i) EXPECT_EQ(layout->controls[i], controls::TABLE[i]) << i;
  EXPECT_FALSE(layout->macros);
  EXPECT_EQ(layout->gate, (Point{398, 650}));
  EXPECT_FALSE(layout->velocity);
  EXPECT_EQ(*Arrangement::official(), *layout);
}

TEST(LayoutOfficialTest, EveryCallAndEveryThreadSharesOneRecord) {
  const auto first = Arrangement::official();
  EXPECT_EQ(Arrangement::official().get(), first.get());
  // Sized before the threads start and not resized afterwards, so the elements stay in place. The
  // threads write to different elements and need no lock.
  std::vector<const Arrangement*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Arrangement::official().get(); });
  }
  // Joining first makes the writes of the threads visible to the comparison below.
  for (auto& t : threads) t.join();
  for (const Arrangement* p : seen) EXPECT_EQ(p, first.get());
}

TEST(LayoutReadTest, EditedLayoutsGiveTheirFindings) {
  const std::string unknown15 = [] {
    std::string keys;
    // The keys are written from k15 down to k01, so the expected k01 to k12 shows that the names
    // are sorted and that the list stops after twelve. The leading zero makes alphabetical order
    // agree with the numbers.
    for (int i = 15; i >= 1; --i) keys += "k" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " = 1\n";
    return keys;
  }();
  const std::string screws33 = [] {
    std::string list = "screws = [";
    // The screws share one place on purpose: the count of 33 is the sole finding expected. TOML
    // allows the comma left after the last one.
    for (int i = 0; i < 33; ++i) list += "[79.5, 16], ";
    return list + "]";
  }();
  const std::string text48(48, 'A');
  const std::string text49 = text48 + "B";
  // The same place as the official entry for `vca`, yet the expected finding is the double
  // placement alone, with no overlap reported beside it.
  const std::string vca = "[[control]]\nparam = \"vca\"\nat = [395, 579.75]\n";
  const std::string lfo = "[[control]]\nparam = \"lfo_rate\"\nat = [396, 510.5]\n";
  const std::string stranger = "[[control]]\nparam = \"vco3_frequency\"\nat = [10, 10]\n";
  const std::string fine = "param = \"vco1_fine\"\nat = [203.5, 94]\ncap = 13\n";
  // Moves the knob and keeps its cap of 13, so a finding can come only from the new place.
  const auto fine_at = [](std::string_view at) { return "param = \"vco1_fine\"\nat = " + std::string(at) + "\ncap = 13\n"; };
  const std::string newer = "made for revision 2 of the panel's controls, this Brackmoor has 1: what it does not know "
                            "is passed over";
  // Starts with the backtick that closes the legend's name, so the cases put "legend `" and the
  // name in front of it.
  const std::string text_rule = "`: 1 to 48 characters on the face, its size 4 to 40, `grow` left or right";
  const std::string overlap_tail = "overlap: a click on one would find the other";

  // `refused` stands apart from `findings` because a note leaves the layout usable: only a
  // rejection makes read() return nothing.
  struct Case {
    const char* name;
    std::string text;
    std::vector<Finding> findings;
    bool refused;
  };
  // Several cases sit on both sides of a limit. Heights run from 335.5 to 1342, half and twice
  // 671, so 1342 passes while 1342.5 and 335 do not. Top-level keys such as `look` go in at
  // position 0, since TOML would count them to the last table if they stood at the end. Rejections
  // come before notes, but a bad panel height is reported alone. The screw at x = 5 has a radius
  // of 6 and so reaches x = -1. In "\x1b" "58" the literal is split, or the hex escape would
  // swallow the digits.
  const std::vector<Case> cases = {
      {"format 2", edited("format = 1", "format = 2"),
       {rejected("layout.format", "layout format 2: this plug-in reads 1")}, true},
      {"controls 0", edited("controls = 1", "controls = 0"), {rejected("layout.controls", "`controls` is 1 or more")}, true},
      {"controls 2", edited("controls = 1", "controls = 2"), {note("layout.newer", newer)}, false},
      {"an unknown control at revision 2", edited("controls = 1", "controls = 2") + "\n" + stranger,
       {note("layout.newer", newer), note("layout.newer", "`vco3_frequency`: not a control this Brackmoor has, passed over")},
       false},
      {"an unknown control at revision 1", appended(stranger),
       {rejected("layout.control", "`vco3_frequency`: no such control")}, true},
      {"lfo_rate left out", edited(lfo, ""),
       {rejected("layout.control", "`lfo_rate` is not placed: a layout places every control of the panel")}, true},
      {"vca twice", appended(vca), {rejected("layout.control", "`vca` placed twice")}, true},
      {"a knob with a size", edited(fine, fine + "size = [20, 10]\n"),
       {rejected("layout.control", "`vco1_fine`: `size` does not apply to it")}, true},
      {"a knob's cap 8 to 30", edited("param = \"vco1_fine\"\nat = [203.5, 94]\ncap = 13", "param = \"vco1_fine\"\nat = [203.5, 94]\ncap = 31"),
       {rejected("layout.control", "`vco1_fine`: a knob's `cap` is 8 to 30")}, true},
      // A cap of 30 passes its own check; so large a knob then reaches
      // VCO 1 FREQUENCY.
      {"a knob's cap of 30", edited("param = \"vco1_fine\"\nat = [203.5, 94]\ncap = 13", "param = \"vco1_fine\"\nat = [203.5, 94]\ncap = 30"),
       {rejected("layout.overlap", "`vco1_frequency` and `vco1_fine` " + overlap_tail)}, true},
      {"unknown keys at the top and in two plates",
       edited("group = \"foot\"\n", "group = \"foot\"\nshade = 1\n", true).insert(0, "look = 1\n"),
       {note("layout.unknown", "passed over, not read by this Brackmoor: `look`, `plate.shade`")}, false},
      {"fifteen unknown keys", unknown15 + std::string(official_text()),
       {note("layout.unknown", "passed over, not read by this Brackmoor: `k01`, `k02`, `k03`, `k04`, `k05`, `k06`, "
                               "`k07`, `k08`, `k09`, `k10`, `k11`, `k12`")},
       false},
      {"notes after rejections", appended(vca).insert(0, "look = 1\n"),
       {rejected("layout.control", "`vca` placed twice"),
        note("layout.unknown", "passed over, not read by this Brackmoor: `look`")},
       true},
      {"panel height 1342", appended("[panel]\nheight = 1342\n"), {}, false},
      {"panel height 1342.5", appended("[panel]\nheight = 1342.5\n"),
       {rejected("layout.panel", "panel height must be finite, between half and twice the official height")}, true},
      {"panel height 335 drops the notes", appended("[panel]\nheight = 335\n").insert(0, "look = 1\n"),
       {rejected("layout.panel", "panel height must be finite, between half and twice the official height")}, true},
      {"panel height nan", appended("[panel]\nheight = nan\n"),
       {rejected("layout.panel", "panel height must be finite, between half and twice the official height")}, true},
      {"a text of 48 characters", edited("text = \"ZL-58\"", "text = \"" + text48 + "\""), {}, false},
      {"a text of 49 characters", edited("text = \"ZL-58\"", "text = \"" + text49 + "\""),
       {rejected("layout.text", "legend `" + text48 + text_rule)}, true},
      {"a text of spaces", edited("text = \"ZL-58\"", "text = \"   \""),
       {rejected("layout.text", "legend `   " + text_rule)}, true},
      {"a text with a control character", edited("text = \"ZL-58\"", "text = \"ZL\\u001b58\""),
       {rejected("layout.text", "legend `ZL\x1b" "58" + text_rule)}, true},
      {"a bad grow", edited("text = \"ZL-58\"\nat = [397, 41.5]\n", "text = \"ZL-58\"\nat = [397, 41.5]\ngrow = \"up\"\n"),
       {rejected("layout.text", "legend `ZL-58" + text_rule)}, true},
      {"33 screws", edited("screws = [[79.5, 16], [709, 16], [79.5, 654], [709, 654]]", screws33),
       {rejected("layout.count", "more than 32 screws")}, true},
      {"a screw at the edge", edited("[79.5, 16]", "[5, 16]"),
       {rejected("layout.outside", "a screw reaches outside the face")}, true},
      {"vco1_fine onto vco1_frequency", edited(fine, fine_at("[134.5, 146]")),
       {rejected("layout.overlap", "`vco1_frequency` and `vco1_fine` " + overlap_tail)}, true},
      {"vco1_fine across the top edge", edited(fine, fine_at("[203.5, 10]")),
       {rejected("layout.outside", "`vco1_fine` reaches outside the face")}, true},
      {"vco1_fine onto the gate", edited(fine, fine_at("[199, 625]")),
       {rejected("layout.overlap", "`vco1_fine` and `retrigger` " + overlap_tail),
        rejected("layout.overlap", "`vco1_fine` overlaps `gate`")},
       true},
      {"a section flat in x", edited("to = [203.5, 447]", "to = [64.5, 447]"),
       {rejected("layout.section", "a section outside the face, or its corners not top left and bottom right")}, true},
      {"a plate of no width", edited("size = [164, 52]", "size = [0, 52]"),
       {rejected("layout.plate", "a plate outside the face, or its size not positive")}, true},
      {"a place not a number", edited(fine, fine_at("[nan, 94]")),
       {rejected("layout.number", "`vco1_fine`'s place is not a number")}, true},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below it, as the loop's checks share the same source lines.
    SCOPED_TRACE(c.name);
    Report report;
    const auto layout = Arrangement::read(c.text, report);
    EXPECT_EQ(!layout, c.refused);
    // Compares the list as a whole: an additional finding or a changed order fails just as a
    // missing one does.
    EXPECT_EQ(report.findings(), c.findings) << to_string(report);
  }
}

TEST(LayoutReadTest, SyntaxErrorsAreRefusedWithTheReadersMessage) {
  // The number 1.0 is a float where the reader wants an integer, so it fails while reading and
  // does not get as far as the layout.format check that a 2 meets.
  for (const std::string& text : {std::string(), edited("format = 1", "format = 1.0")}) {
    Report report;
    EXPECT_FALSE(Arrangement::read(text, report));
    // Fatal, because the next line takes the first finding.
    ASSERT_EQ(report.size(), 1u);
    const Finding& f = report.findings()[0];
    EXPECT_EQ(f.severity, Severity::Rejected);
    EXPECT_EQ(f.code, "layout.syntax");
    EXPECT_EQ(f.file, "layout.toml");
    // The wording belongs to the reader underneath, so the test asks only that there is some.
    EXPECT_FALSE(f.message.empty());
  }
}

TEST(LayoutReadTest, FindingsNameTheFileGivenAndEarlierRejectionsDoNotRefuse) {
  Report report;
  // A report can be shared by several readers. The layout is judged by the rejections its own
  // reading adds, so this one, already in the report, must not refuse it.
  report.add(Severity::Rejected, "manifest.id", "skin.toml", "an earlier problem");
  const auto layout = Arrangement::read_at(edited("controls = 1", "controls = 2"), "looks/panel.toml", report);
  EXPECT_TRUE(layout);
  ASSERT_EQ(report.size(), 2u);
  // Index 1, since findings are added behind those already there. The one here is the layout.newer
  // note.
  EXPECT_EQ(report.findings()[1].file, "looks/panel.toml");
}

TEST(LayoutReadTest, MovedThreeWaySlideTakesItsLegendsAlong) {
  // The official entry, whose legends stand at 289, 333 and 372 with a legend_y of 329 once the
  // 199 and 25 are added.
  const std::string entry = "param = \"vco1_source\"\nat = [134, 325.5]\nsize = [60, 20]\nlegends = [90, 134, 173]\nlegend_y = 304\n";
  Report report;
  // Without `legends` and `legend_y` the entry takes the official ones, shifted by as much as the
  // slide has moved: 10 right and 5 down, so 289 becomes 299 and 329 becomes 334.
  auto layout = Arrangement::read(edited(entry, "param = \"vco1_source\"\nat = [144, 330.5]\n"), report);
  ASSERT_TRUE(layout) << to_string(report);
  auto slide = *control(*layout, "vco1_source").kind.get<Kind::ThreeWaySlide>();
  EXPECT_EQ(slide.legends, (std::array<double, 3>{299, 343, 382}));
  EXPECT_EQ(slide.legend_y, 334);
  EXPECT_EQ(control(*layout, "vco1_source").centre, (Point{343, 355.5}));

  // A `legend_y` that is given counts as it stands, 300 + 25 = 325, while the legends left out
  // still follow the move in x.
  layout = Arrangement::read(edited(entry, "param = \"vco1_source\"\nat = [144, 325.5]\nlegend_y = 300\n"), report);
  ASSERT_TRUE(layout) << to_string(report);
  slide = *control(*layout, "vco1_source").kind.get<Kind::ThreeWaySlide>();
  EXPECT_EQ(slide.legends, (std::array<double, 3>{299, 343, 382}));
  EXPECT_EQ(slide.legend_y, 325);
  // The report served both reads, so this covers the two of them.
  EXPECT_TRUE(report.empty()) << to_string(report);
}

TEST(LayoutReadTest, LeftOutValuesTakeTheirDefaults) {
  std::string text = edited("param = \"vco1_frequency\"\nat = [134.5, 146]\nbig = true\ncap = 13\n",
                            "param = \"vco1_frequency\"\nat = [134.5, 146]\n");
  // 14 is the length of the text searched for, quotes included; the new text repeats it and adds
  // the size.
  text.replace(text.find("text = \"VCO 1\""), 14, "text = \"VCO 1\"\nsize = 12");
  Report report;
  const auto layout = Arrangement::read(text, report);
  ASSERT_TRUE(layout) << to_string(report);
  // An entry without `big` and `cap` takes both from the table, so the knob stays the big one and
  // does not turn into an ordinary one.
  EXPECT_EQ(control(*layout, "vco1_frequency").kind, controls::TABLE[0].kind);
  EXPECT_EQ(control(*layout, "vco1_frequency").kind.get<Kind::Knob>()->cap, 13);
  EXPECT_EQ(control(*layout, "env1_attack").kind.get<Kind::Knob>()->cap, 18.5);
  ASSERT_GE(layout->prints.size(), 3u);
  EXPECT_EQ(layout->prints[0].text, "BRACKMOOR");
  EXPECT_EQ(layout->prints[0].size, 20);
  EXPECT_EQ(layout->prints[1].size, 9.8);
  EXPECT_FALSE(layout->prints[1].title);
  EXPECT_EQ(layout->prints[2].size, 12);
  EXPECT_TRUE(layout->prints[2].title);
}

// A control set in which `lfo_rate` came with revision 2.
ControlSet lfo_added() {
  ControlSet set;
  // The official text says `controls = 1`. A control added at revision 2 is newer than that, so
  // its absence is expected and is not a rejection.
  set.revision = 2;
  set.added.push_back({"lfo_rate", 2});
  return set;
}

// Leaving this entry out is refused by plain read(); with lfo_added() it leads to a note.
const std::string LFO = "[[control]]\nparam = \"lfo_rate\"\nat = [396, 510.5]\n";

TEST(LayoutReadTest, AddedControlGoesToItsOfficialPlaceWhenFree) {
  Report report;
  const auto layout = Arrangement::read_with(edited(LFO, ""), "layout.toml", lfo_added(), report);
  ASSERT_TRUE(layout);
  EXPECT_EQ(report.findings(),
            (std::vector<Finding>{note("layout.added", "`lfo_rate` came after this layout was made: placed at its official place")}));
  // Full equality shows that the added control also lands at its table position and not at the end
  // of the list.
  EXPECT_EQ(*layout, *Arrangement::official());
}

TEST(LayoutReadTest, AddedControlGoesToTheNearestFreePlace) {
  // The NOTCH switch stands where the LFO knob would.
  std::string text = edited(LFO, "");
  // Replaces the entry from its `param` line to the end of its `at` line, so the old coordinates
  // need not be known here. The lambda returns a copy, which is then assigned back to `text`.
  text = [&] {
    const std::string from = "param = \"vcf_mode\"\nat = ";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    const std::size_t end = text.find('\n', at + from.size());
    return text.replace(at, end - at, from + "[396, 510.5]");
  }();
  Report report;
  const auto layout = Arrangement::read_with(text, "layout.toml", lfo_added(), report);
  ASSERT_TRUE(layout) << to_string(report);
  EXPECT_EQ(report.findings(),
            (std::vector<Finding>{note("layout.added", "`lfo_rate` came after this layout was made: placed at 356, 466, "
                                                       "the free place nearest its official one")}));
  // The centre less the offset is 356, 466.5. The message gives whole numbers and shows the half
  // as 466, so the exact place can be checked only here.
  EXPECT_EQ(control(*layout, "lfo_rate").centre, (Point{555, 491.5}));
}

TEST(LayoutReadTest, RenamesAreFollowedAndRetiredControlsPassedOver) {
  ControlSet set;
  set.revision = 3;
  // The layout is of revision 1, so the renames of revisions 2 and 3 apply in turn: `amp` to
  // `level` to `vca`. The third is of revision 1, which the layout already knows, and must not
  // carry `vca` on to `never`. The note names only the first and last link.
  set.renamed = {{"amp", "level", 2}, {"level", "vca", 3}, {"vca", "never", 1}};
  // Retired after the layout was made, so the entry gives a note; without this record the same
  // entry is refused as no such control.
  set.retired = {{"vco3_frequency", 2}};
  std::string text = edited("param = \"vca\"", "param = \"amp\"");
  text += "\n[[control]]\nparam = \"vco3_frequency\"\nat = [10, 10]\n";
  Report report;
  const auto layout = Arrangement::read_with(text, "layout.toml", set, report);
  ASSERT_TRUE(layout) << to_string(report);
  EXPECT_EQ(report.findings(), (std::vector<Finding>{note("layout.renamed", "`amp` is now `vca`"),
                                                      note("layout.retired", "`vco3_frequency` is no longer a control: passed over")}));
  EXPECT_EQ(*layout, *Arrangement::official());
}

TEST(LayoutReadTest, KindChangedControlIsDrawnInItsTableLookAtTheEntrysPlace) {
  ControlSet set;
  set.revision = 2;
  // Both changes are newer than the layout, so keys that fit the former kind must not refuse it. A
  // `size` on the knob `vco1_fine` is otherwise a rejection.
  set.kind_changed = {{"vco1_fine", 2}, {"vco1_source", 2}};
  std::string text = edited("param = \"vco1_fine\"\nat = [203.5, 94]\ncap = 13\n",
                            "param = \"vco1_fine\"\nat = [203.5, 90]\nsize = [20, 10]\n");
  text = [&] {
    const std::string entry = "param = \"vco1_source\"\nat = [134, 325.5]\nsize = [60, 20]\n";
    text.replace(text.find(entry), entry.size(), "param = \"vco1_source\"\nat = [136, 327.5]\nsize = [90, 20]\n");
    return text;
  }();
  Report report;
  const auto layout = Arrangement::read_with(text, "layout.toml", set, report);
  ASSERT_TRUE(layout) << to_string(report);
  EXPECT_EQ(report.findings(),
            (std::vector<Finding>{note("layout.kind", "`vco1_fine` is another kind of control now: drawn in its own look"),
                                  note("layout.kind", "`vco1_source` is another kind of control now: drawn in its own look")}));
  // Only the place comes from the entry: 90 + 25 = 115. The look, cap included, is the table's.
  EXPECT_EQ(control(*layout, "vco1_fine").kind, controls::TABLE[1].kind);
  EXPECT_EQ(control(*layout, "vco1_fine").centre, (Point{402.5, 115}));
  const auto slide = *control(*layout, "vco1_source").kind.get<Kind::ThreeWaySlide>();
  // The entry's 90 by 20 is passed over for the table's size. The legends are the table's as well,
  // moved by the 2 right and 2 down of the entry: 289 becomes 291 and 329 becomes 331.
  EXPECT_EQ(slide.size, (Size{60, 20}));
  EXPECT_EQ(slide.legends, (std::array<double, 3>{291, 335, 374}));
  EXPECT_EQ(slide.legend_y, 331);
}

TEST(LayoutReadTest, AddedControlWithoutRoomFallsBackToTheOfficialLayout) {
  // A half-height face tiled with big knobs 98 units apart (with the MIDI
  // plate, the QUALITY opening and the NOTCH switch in three of the cells)
  // and the slides and the gate lamp, made small, in the gaps between them:
  // no place is left for VCO 1 FREQUENCY's big knob.
  const std::vector<std::string_view> knobs = {
      "vco1_fine",       "vco1_modulation", "vco1_pulse_width", "vco2_frequency", "vco2_fine",   "vco2_modulation",
      "vco2_pulse_width", "vcf_frequency",  "vcf_resonance",    "vcf_modulation", "mixer_vco1",  "mixer_vco2",
      "mixer_ext",       "env1_attack",     "env1_decay",       "env1_sustain",   "env2_attack", "env2_decay",
      "env2_sustain",    "lfo_rate"};
  const std::vector<std::string_view> slides = {"sync",        "vcf_bandpass", "vca",        "retrigger",
                                                "vco1_source", "vco2_source",  "vcf_source", "note_priority",
                                                "quality"};
  // 335.5 is the smallest height allowed. Three rows of 98 take up 294 of it, and the 41.5 left
  // below are too few for another big knob.
  std::string text = "format = 1\n[panel]\nheight = 335.5\n[fixtures]\nquality = [735, 49]\nmidi = [18, 0]\n";
  text += "gate = [294, 196]\n";
  std::size_t k = 0;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 8; ++col) {
      // The MIDI plate is 124.5 high and so covers the first cell of two rows. With QUALITY at the
      // top right and the NOTCH switch at the bottom right, four of the 24 cells are skipped,
      // which leaves 20 for the knobs.
      const bool taken = (col == 0 && row < 2) || (col == 7 && row != 1);
      if (taken) continue;
      // A big knob has a radius of 49, so neighbours 98 apart touch without overlapping, which is
      // allowed.
      text += fmt::format("[[control]]\nparam = \"{}\"\nat = [{}, {}]\nbig = true\n", knobs[k++], 49 + 98 * col,
                          49 + 98 * row);
    }
  }
  // Guards the match between the grid and the list: a knob left over would be missing from the
  // text and change the finding.
  ASSERT_EQ(k, knobs.size());
  text += "[[control]]\nparam = \"vcf_mode\"\nat = [735, 245]\n";
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const int gap = static_cast<int>(i);
    // The slides stand where four cells meet, seven along y = 98 and two along y = 196, with the
    // gate lamp third in that row. The nearest knob centres are about 69.3 away, so some 20 remain
    // beyond their radius; a slide of 12 by 8 needs 18 by 14.
    text += fmt::format("[[control]]\nparam = \"{}\"\nat = [{}, {}]\nsize = [12, 8]\n", slides[i], 98 + 98 * (gap % 7),
                        98 + 98 * (gap / 7));
  }
  ControlSet set;
  set.revision = 2;
  // The text has no entry for this control, and the record makes that a matter of finding room,
  // not a rejection.
  set.added.push_back({"vco1_frequency", 2});

  Report report;
  const auto layout = Arrangement::read_with(text, "layout.toml", set, report);
  ASSERT_TRUE(layout);
  EXPECT_EQ(report.findings(),
            (std::vector<Finding>{{Severity::Review, "layout.full", "layout.toml",
                                   "no room on the face for `vco1_frequency`, which came after this layout was made: "
                                   "the official layout is used instead"}}));
  // The whole official layout is returned, its full height included, and nothing of the text
  // survives.
  EXPECT_EQ(*layout, *Arrangement::official());
}

}  // namespace
}  // namespace zl58_panel::arrangement
