// The MIDI learn flow and the MIDI assignments list, with the instrument's
// real learn map and pads; the tests play the audio side through the map's
// and the pads' own entries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/strip.h"
#include "zl58_plugin/editor/learning.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/midi/learn_testing.h"

namespace zl58_plugin::learning {
namespace {

using midi::learn::LEARNABLE;
using presets::pads::Binding;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::NamedKey;
using Line = zl58_panel::learn::Line;
using LineTone = zl58_panel::learn::Tone;
using Tone = zl58_panel::presets::Tone;
using Time = std::chrono::steady_clock::time_point;

// The third line of a learning note and the footer of the assignments list are both compared with
// this text. The two literals join into one string, so the space that ends the first one is part
// of the text.
constexpr std::string_view NOT_LEARNED =
    "NOT LEARNED: CC 0 AND 32 (BANK), 1 (MODULATION WHEEL), 6, 38 AND 96-101 (DATA ENTRY, RPN, NRPN), 120-127 "
    "(CHANNEL MODE)";

using midi::learn::testing::id_index;

// Channels count from 0 here and from 1 in the texts, so `cc(0, 20)` reads "CH 1 · CC 20" and
// `note(9, 36)` reads "CH 10 · NOTE 36".
Binding cc(std::uint8_t channel, std::uint8_t number) { return {Binding::Kind::CONTROLLER, channel, number}; }
Binding note(std::uint8_t channel, std::uint8_t number) { return {Binding::Kind::NOTE, channel, number}; }

// The event keeps the default state, which the list takes as a key going down; a test of a release
// has to set `KeyState::Up` itself.
KeyEvent press(NamedKey key, platform::window::Modifiers modifiers = {}) {
  KeyEvent event;
  event.key = platform::window::Key::of(key);
  event.modifiers = modifiers;
  return event;
}

KeyEvent typed(std::string text) {
  KeyEvent event;
  event.key = platform::window::Key::character(std::move(text));
  return event;
}

// A learn takes two steps here: `controller` or `pad_message` leaves what was heard in the map or
// the pads, and nothing is assigned or reported until `learning.poll(map)` picks it up. Targets 0
// to 46 are parameters held by `map`; 47 and 48 are the two pads, held by `pads` as 0 and 1.
struct Flow : ::testing::Test {
  Time clock_now{std::chrono::seconds(1000)};
  MidiMap map{LEARNABLE};
  std::shared_ptr<presets::pads::Pads> pads = std::make_shared<presets::pads::Pads>();
  std::shared_ptr<std::atomic<std::uint8_t>> wheel = std::make_shared<std::atomic<std::uint8_t>>(1);
  // Declared last because members are built in declaration order and this one copies `pads` and
  // `wheel`. The clock reads `clock_now` through `this`, so a test moves time by changing that
  // field.
  Learning learning{pads, wheel, [this] { return clock_now; }};

  // The audio side hears a controller or a pad's message.
  void controller(unsigned channel, unsigned number) { map.incoming(channel, number); }
  void pad_message(const Binding& binding) { pads->incoming(binding, true); }

  // Building the scene is how a test reads the note; with no note the result is empty, so check
  // the size before indexing a line.
  std::vector<Line> note_lines() {
    const Scene scene = learning.scene(map, 20);
    return scene.note ? scene.note->lines : std::vector<Line>{};
  }
  // For keys that must leave the list open. The two Escape presses that care about `close` call
  // `list_key` directly instead.
  bool key(const KeyEvent& event) {
    bool close = false;
    const bool handled = learning.list_key(event, map, close);
    EXPECT_FALSE(close);
    return handled;
  }
};

// ---- completed learns and their reports

TEST_F(Flow, ReportsOfLearns) {
  // Targets 0 and 1 are parameters, 48 is the second pad. The cases cross these two kinds because
  // one controller may serve only one of them at a time.
  const std::size_t fine = 1, frequency = 0, next = 48;
  struct Case {
    const char* what;
    std::function<void(Flow&)> before;  // assignments that exist
    std::size_t target;
    std::function<void(Flow&)> heard;  // the audio side
    std::vector<Line> lines;
    std::function<void(Flow&)> after;  // checks of the assignments
  };
  // Each case runs `before`, arms `target`, lets `heard` play the message, polls, and compares the
  // report. The lines come in a fixed order: the new assignment, then who lost it, then what the
  // target had before.
  const Case cases[] = {
      {"a controller moved between parameters",
       [&](Flow& f) { f.map.assign(frequency, 0, 20); },
       fine,
       [](Flow& f) { f.controller(0, 20); },
       {{"VCO 1 FINE: CH 1 · CC 20", LineTone::Title},
        {"TAKEN FROM VCO 1 FREQUENCY, WHICH HAS NONE NOW", LineTone::Plain}},
       [&](Flow& f) {
         // A controller has one target: once CC 20 lands on target 1, target 0 must be left with
         // nothing, not with a second claim on it.
         EXPECT_EQ(f.map.assignment(frequency), std::nullopt);
         EXPECT_EQ(f.map.assignment(fine), (wrenfold_learn::Cc{0, 20}));
       }},
      {"a parameter relearning its own controller",
       [&](Flow& f) { f.map.assign(fine, 0, 20); },
       fine,
       [](Flow& f) { f.controller(0, 20); },
       {{"VCO 1 FINE: CH 1 · CC 20", LineTone::Title}},
       [&](Flow& f) { EXPECT_EQ(f.map.assignment(fine), (wrenfold_learn::Cc{0, 20})); }},
      {"a parameter taking a new controller",
       [&](Flow& f) { f.map.assign(fine, 3, 21); },
       fine,
       [](Flow& f) { f.controller(15, 119); },
       {{"VCO 1 FINE: CH 16 · CC 119", LineTone::Title}, {"IN PLACE OF CH 4 · CC 21", LineTone::Hint}},
       [&](Flow& f) { EXPECT_EQ(f.map.target({3, 21}), std::nullopt); }},
      {"a controller taken from a pad",
       [](Flow& f) { f.pads->assign(0, cc(0, 20)); },
       fine,
       [](Flow& f) { f.controller(0, 20); },
       {{"VCO 1 FINE: CH 1 · CC 20", LineTone::Title},
        {"TAKEN FROM PREVIOUS PRESET, WHICH HAS NONE NOW", LineTone::Plain}},
       [](Flow& f) {
         // The pad lost its binding to a parameter, so only pad 0 is flagged as changed. Pad 1 had
         // no part in it and must stay unflagged.
         EXPECT_EQ(f.pads->binding(0), std::nullopt);
         EXPECT_TRUE(f.learning.pad_changed[0]);
         EXPECT_FALSE(f.learning.pad_changed[1]);
       }},
      {"a pad taking a parameter's controller",
       [&](Flow& f) {
         f.map.assign(fine, 0, 20);
         f.pads->assign(1, note(0, 60));
       },
       next,
       [](Flow& f) { f.pad_message(cc(0, 20)); },
       {{"NEXT PRESET: CH 1 · CC 20", LineTone::Title},
        {"TAKEN FROM VCO 1 FINE, WHICH HAS NONE NOW", LineTone::Plain},
        {"IN PLACE OF CH 1 · NOTE 60", LineTone::Hint}},
       [&](Flow& f) {
         EXPECT_EQ(f.map.assignment(fine), std::nullopt);
         EXPECT_EQ(f.pads->binding(1), cc(0, 20));
         EXPECT_TRUE(f.learning.pad_changed[1]);
       }},
      {"a pad taking the other pad's note",
       [](Flow& f) { f.pads->assign(0, note(9, 36)); },
       next,
       [](Flow& f) { f.pad_message(note(9, 36)); },
       {{"NEXT PRESET: CH 10 · NOTE 36", LineTone::Title},
        {"TAKEN FROM PREVIOUS PRESET, WHICH HAS NONE NOW", LineTone::Plain}},
       [](Flow& f) {
         // Here both pads change, one by losing the note and one by gaining it, so both flags must
         // be set.
         EXPECT_EQ(f.pads->binding(0), std::nullopt);
         EXPECT_TRUE(f.learning.pad_changed[0]);
         EXPECT_TRUE(f.learning.pad_changed[1]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flow& f = *this;
    // All cases share one fixture object, so the map and the pads are emptied before each; a
    // leftover assignment would add a "TAKEN FROM" line to the next report.
    map.load({});
    pads->set_all(std::array<std::optional<Binding>, 2>{});
    // A new `Learning` drops the status, the report and the `pad_changed` flags of the case
    // before. It is given the same pads and wheel, so the fixture's helpers still reach it.
    learning = Learning(pads, wheel, [this] { return clock_now; });
    c.before(f);
    learning.learn(map, c.target);
    EXPECT_TRUE(learning.holds_keys(map));
    c.heard(f);
    // The one poll that turns the heard message into an assignment; it also ends the learn, so
    // nothing is armed afterwards.
    learning.poll(map);
    EXPECT_EQ(learning.armed(map), std::nullopt);
    ASSERT_TRUE(learning.said_note);
    EXPECT_EQ(learning.said_note->lines, c.lines);
    EXPECT_EQ(learning.said_note->target, c.target);
    // The status line is the note's lines joined by ", " with a full stop at the end, as in "VCO 1
    // FINE: CH 1 · CC 20, TAKEN FROM VCO 1 FREQUENCY, WHICH HAS NONE NOW."
    std::string status;
    for (const Line& line : c.lines) status += (status.empty() ? "" : ", ") + line.text;
    EXPECT_EQ(learning.status, status + ".");
    EXPECT_EQ(learning.status_tone, Tone::GOOD);
    c.after(f);
    // A second poll finds nothing.
    const Said said = *learning.said_note;
    learning.poll(map);
    EXPECT_EQ(learning.said_note, said);
  }
}

TEST_F(Flow, HeardWordsOfAnOlderArmingAreDropped) {
  // After cancel.
  learning.learn(map, 1);
  // CC 20 is caught while target 1 is armed, but the cancel comes before the poll. The poll must
  // then neither assign nor report it.
  controller(0, 20);
  learning.cancel(map);
  learning.poll(map);
  EXPECT_EQ(map.assignment(1), std::nullopt);
  EXPECT_EQ(learning.said_note, std::nullopt);

  // After learning another target.
  learning.learn(map, 1);
  // CC 21 was heard for target 1. Arming target 2 before the poll must drop it, not hand it to
  // target 2, which stays armed until CC 22 arrives.
  controller(0, 21);
  learning.learn(map, 2);
  learning.poll(map);
  EXPECT_EQ(map.assignment(1), std::nullopt);
  EXPECT_EQ(map.assignment(2), std::nullopt);
  EXPECT_EQ(learning.armed(map), 2u);
  controller(0, 22);
  learning.poll(map);
  EXPECT_EQ(map.assignment(2), (wrenfold_learn::Cc{0, 22}));

  // A pad's message caught before a cancel, or before a parameter's learn.
  learning.learn(map, 47);
  // Target 47 is pad 0. The same rule holds for the pads: a note caught but not yet polled is lost
  // on cancel.
  pad_message(note(0, 60));
  learning.cancel(map);
  learning.poll(map);
  EXPECT_EQ(pads->binding(0), std::nullopt);
  learning.learn(map, 48);
  // Pad 1 has caught a note when a parameter is armed. Learning one kind of target has to end the
  // other kind's learn too, or the note would land on the pad while target 3 is waiting.
  pad_message(note(0, 61));
  learning.learn(map, 3);
  learning.poll(map);
  EXPECT_EQ(pads->binding(1), std::nullopt);
  EXPECT_EQ(learning.armed(map), 3u);

  // A last poll before close still reports what was caught; close ends the learn.
  controller(1, 40);
  // Completes target 3, still armed from the block above, so that the learn of target 4 starts
  // with nothing pending.
  learning.poll(map);
  learning.learn(map, 4);
  controller(1, 41);
  // An open menu does not stop the poll from landing CC 41. The later `close` shuts the menu but
  // leaves the assignment and its report in place.
  learning.open_menu(zl58_panel::art::fonts(), map, Place::face(0), 10, 10, 20);
  learning.poll(map);
  learning.close(map);
  EXPECT_EQ(map.assignment(4), (wrenfold_learn::Cc{1, 41}));
  EXPECT_EQ(learning.said_note->lines.front().text, "VCO 1 PULSE WIDTH: CH 2 · CC 41");
  EXPECT_FALSE(learning.menu_open());
  learning.learn(map, 5);
  // Closing with nothing caught disarms the map, so CC 42, played afterwards, finds no learn to
  // complete.
  learning.close(map);
  EXPECT_EQ(learning.armed(map), std::nullopt);
  controller(1, 42);
  learning.poll(map);
  EXPECT_EQ(map.assignment(5), std::nullopt);
}

TEST_F(Flow, RefusedControllersKeepLearning) {
  wheel->store(7);
  learning.learn(map, 1);
  // Plays the audio side turning a controller down. The learn stays armed; only the third line of
  // the note changes, from the usual hint to a warning.
  map.refuse(7);
  auto lines = note_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (Line{"CC 7 IS THE MOD WHEEL'S SOURCE: NOT LEARNED. MOVE ANOTHER CONTROLLER.", LineTone::Warning}));
  auto list = learning.list_scene(map);
  EXPECT_EQ(list.status, lines[2].text);
  EXPECT_EQ(list.tone, Tone::BAD);
  EXPECT_EQ(learning.armed(map), 1u);

  // A later refusal replaces the earlier one. With the wheel's source on CC 7, CC 1 is described
  // by its own meaning.
  map.refuse(1);
  EXPECT_EQ(note_lines()[2].text, "CC 1 IS THE MODULATION WHEEL: NOT LEARNED. MOVE ANOTHER CONTROLLER.");
  // No new refusal is played: the words alone change, because the reason is worked out from the
  // wheel's source each time the scene is built.
  wheel->store(1);
  EXPECT_EQ(note_lines()[2].text, "CC 1 IS THE MOD WHEEL'S SOURCE: NOT LEARNED. MOVE ANOTHER CONTROLLER.");

  // A learnable controller completes the learn; the list shows it, tone 1.
  controller(0, 20);
  learning.poll(map);
  list = learning.list_scene(map);
  EXPECT_EQ(list.status, "VCO 1 FINE: CH 1 · CC 20.");
  EXPECT_EQ(list.tone, Tone::GOOD);
  // The refusal ends with the learn, so it cannot show up again beside the report of a finished
  // one.
  EXPECT_EQ(learning.refused_line(map), std::nullopt);

  struct Case {
    std::uint8_t wheel;
    unsigned controller;
    const char* words;
  } cases[] = {
      {1, 1, "THE MOD WHEEL'S SOURCE"},   {128, 1, "THE MODULATION WHEEL"}, {6, 1, "THE MOD WHEEL'S SOURCE"},
      {200, 1, "THE MOD WHEEL'S SOURCE"}, {1, 0, "BANK SELECT"},            {1, 38, "DATA ENTRY"},
      {1, 97, "DATA INCREMENT AND DECREMENT"}, {1, 101, "AN RPN OR NRPN NUMBER"}, {1, 121, "RESET ALL CONTROLLERS"},
      {1, 126, "A CHANNEL MODE MESSAGE"}, {1, 128, "NOT A CONTROL CHANGE"},  {74, 74, "THE MOD WHEEL'S SOURCE"},
  };
  for (const Case& c : cases) {
    // Being the wheel's source outranks a controller's own meaning. Source 128 is aftertouch, so
    // CC 1 is then just the modulation wheel, while 6 and 200 cannot be sources and count as CC 1.
    wheel->store(c.wheel);
    EXPECT_EQ(learning.why_refused(c.controller), c.words) << int(c.wheel) << " " << c.controller;
  }
}

TEST_F(Flow, TargetsWithoutAPlaceShowNoNoteOrRing) {
  // These targets have no control on the face or the strip, so a note would have nothing to point
  // at. The list row is where their learn shows.
  for (const char* id : {"lock", "pressure_mod", "timbre_filter"}) {
    learning.learn(map, id_index(id));
    const Scene scene = learning.scene(map, 20);
    EXPECT_EQ(scene, Scene{}) << id;
    EXPECT_TRUE(learning.list_scene(map).rows[id_index(id)].learning) << id;
  }
}

TEST_F(Flow, Removal) {
  // Removing where nothing is assigned is silent: no note, no status, no changed flag. Target 60
  // lies past the last one, 48, and is ignored in the same way.
  learning.remove(map, 1);
  EXPECT_EQ(learning.said_note, std::nullopt);
  EXPECT_EQ(learning.status, "");
  learning.remove(map, 47);
  EXPECT_FALSE(learning.pad_changed[0]);
  learning.remove(map, 60);
  EXPECT_EQ(learning.status, "");

  map.assign(1, 0, 20);
  // The text names what was removed, so it has to be taken before the assignment goes. Its tone is
  // plain, unlike the good tone of a learn.
  learning.remove(map, 1);
  EXPECT_EQ(map.assignment(1), std::nullopt);
  EXPECT_EQ(learning.status, "VCO 1 FINE: CH 1 · CC 20 REMOVED.");
  EXPECT_EQ(learning.status_tone, Tone::PLAIN);
  EXPECT_EQ(learning.said_note->lines, (std::vector<Line>{{"VCO 1 FINE: CH 1 · CC 20 REMOVED", LineTone::Plain}}));

  pads->assign(1, note(2, 64));
  // Target 48 means pad 1, so this clears the pads' binding and not the map. The flag tells that
  // the pad's binding is no longer what it was.
  learning.remove(map, 48);
  EXPECT_EQ(pads->binding(1), std::nullopt);
  EXPECT_TRUE(learning.pad_changed[1]);
  EXPECT_EQ(learning.status, "NEXT PRESET: CH 3 · NOTE 64 REMOVED.");
  EXPECT_EQ(learning.said_note->target, 48u);
}

// ---- the note and its anchor

TEST_F(Flow, NoteLinesAndAnchorPerPlace) {
  // A face control: above its grip, ringed.
  learning.learn(map, 1);
  Scene scene = learning.scene(map, 18);
  EXPECT_EQ(scene.ring, 1u);
  EXPECT_EQ(scene.strip_mark, std::nullopt);
  ASSERT_TRUE(scene.note);
  EXPECT_EQ(scene.note->at, zl58_panel::learn::above(zl58_panel::controls::TABLE[1]));
  EXPECT_EQ(scene.note->size, 18);
  EXPECT_EQ(scene.note->lines,
            (std::vector<Line>{{"MIDI LEARN: VCO 1 FINE", LineTone::Title},
                               {"MOVE A CONTROLLER ON YOUR MIDI DEVICE · ESC OR CANCEL STOPS", LineTone::Plain},
                               {std::string(NOT_LEARNED), LineTone::Hint}}));
  EXPECT_EQ(learning.status, "VCO 1 FINE: MOVE A CONTROLLER ON YOUR MIDI DEVICE.");
  EXPECT_EQ(learning.status_tone, Tone::GOOD);

  // A strip control: the middle of its span at the face height, marked.
  learning.learn(map, id_index("auto_gain"));
  scene = learning.scene(map, 18);
  EXPECT_EQ(scene.ring, std::nullopt);
  // Strip controls are marked by their index in the strip, not by their target number: `auto_gain`
  // is the eleventh, index 10.
  EXPECT_EQ(scene.strip_mark, 10u);
  const zl58_panel::Box span =
      zl58_panel::strip::span(zl58_panel::strip::Layout::standard(), zl58_panel::strip::StripControl::AUTO_GAIN);
  // The points are compared by equality, so the face height is written with all the digits of its
  // double.
  EXPECT_EQ(scene.note->at, (zl58_panel::Point{(span.left + span.right) / 2, 2549.7999999999997}));

  // A pad: its preset-bar button, no ring, no mark.
  learning.learn(map, 47);
  scene = learning.scene(map, 18);
  EXPECT_EQ(scene.ring, std::nullopt);
  EXPECT_EQ(scene.strip_mark, std::nullopt);
  EXPECT_EQ(scene.note->at,
            (zl58_panel::Point{zl58_panel::presets::bar_centre(zl58_panel::presets::BarTarget::PREVIOUS).x,
                               2549.7999999999997}));
  EXPECT_EQ(scene.note->lines[1].text, "PRESS A PAD OR A KEY, OR PUSH A CONTROLLER UP · ESC OR CANCEL STOPS");
  learning.learn(map, 48);
  EXPECT_EQ(learning.scene(map, 18).note->at.x,
            zl58_panel::presets::bar_centre(zl58_panel::presets::BarTarget::NEXT).x);

  // With a layout: its face height and its controls' centres.
  auto layout = std::make_shared<zl58_panel::arrangement::Arrangement>();
  // From here the layout replaces the standard table. A changed height and one moved centre show
  // that both are read from it.
  layout->height = 2000;
  layout->controls.assign(zl58_panel::controls::TABLE.begin(), zl58_panel::controls::TABLE.end());
  layout->controls[1].centre = {300, 200};
  learning.layout = layout;
  // Pad 1 is still being learned, so only the height differs from before: 2000 in place of the
  // standard face height.
  EXPECT_EQ(learning.scene(map, 18).note->at.y, 2000);
  learning.learn(map, 1);
  EXPECT_EQ(learning.scene(map, 18).note->at, zl58_panel::learn::above(layout->controls[1]));
  EXPECT_EQ(learning.panel_bounds(), (zl58_panel::Box{0, 0, 3002, 2000}));

  // The open menu is copied.
  learning.open_quality_menu(zl58_panel::art::fonts(), true, 10, 10, 20);
  EXPECT_EQ(learning.scene(map, 18).menu, learning.open->menu);
}

TEST_F(Flow, TheReportNoteStaysFourSeconds) {
  learning.learn(map, 2);
  controller(0, 20);
  learning.poll(map);
  Scene scene = learning.scene(map, 20);
  ASSERT_TRUE(scene.note);
  // The learn is over once it reports, so the ring goes while the note stays above the same
  // control.
  EXPECT_EQ(scene.ring, std::nullopt) << "a report rings nothing";
  EXPECT_EQ(scene.note->at, zl58_panel::learn::above(zl58_panel::controls::TABLE[2]));
  EXPECT_EQ(scene.note->lines, learning.said_note->lines);
  clock_now += std::chrono::seconds(4);
  EXPECT_TRUE(learning.scene(map, 20).note) << "exactly 4 s: still shown";
  clock_now += std::chrono::milliseconds(1);
  // Building a scene after the time is up also clears `said_note`, as the next line checks;
  // `scene` is not a pure read.
  EXPECT_FALSE(learning.scene(map, 20).note);
  EXPECT_EQ(learning.said_note, std::nullopt);

  // A new learn drops a report at once.
  learning.remove(map, 2);
  ASSERT_TRUE(learning.said_note);
  learning.learn(map, 3);
  EXPECT_EQ(learning.said_note, std::nullopt);
}

// ---- the list

TEST_F(Flow, ListRowsAndTexts) {
  map.assign(0, 0, 20);
  pads->assign(0, note(0, 60));
  learning.learn(map, 48);
  // Past the last row on purpose. Building the list brings it to 48 and writes that back into
  // `learning.selected`, so later keys start from a real row.
  learning.selected = 100;
  const zl58_panel::presets::MidiList list = learning.list_scene(map);
  // 47 parameters and two pads, in target order, so a row's index is its target.
  ASSERT_EQ(list.rows.size(), 49u);
  EXPECT_EQ(list.rows[0], (zl58_panel::presets::MidiRow{"VCO 1 FREQUENCY", "CH 1 · CC 20", false}));
  EXPECT_EQ(list.rows[1], (zl58_panel::presets::MidiRow{"VCO 1 FINE", "", false}));
  EXPECT_EQ(list.rows[19].name, "BP (band-pass)");
  EXPECT_EQ(list.rows[47], (zl58_panel::presets::MidiRow{"PREVIOUS PRESET", "CH 1 · NOTE 60", false}));
  EXPECT_EQ(list.rows[48], (zl58_panel::presets::MidiRow{"NEXT PRESET", "", true}));
  EXPECT_EQ(list.selected, 48u);
  EXPECT_EQ(learning.selected, 48u);
  EXPECT_EQ(list.keys, "UP, DOWN: CHOOSE · ENTER: LEARN · DELETE: REMOVE · ESC: CANCEL");
  EXPECT_EQ(list.note, NOT_LEARNED);
  EXPECT_EQ(list.status, "NEXT PRESET: PRESS A PAD OR A KEY, OR PUSH A CONTROLLER UP.");
  EXPECT_EQ(list.tone, Tone::GOOD);
}

TEST_F(Flow, ListKeys) {
  // The selection stops at both ends and does not wrap: up from row 0 stays at 0, and down from 48
  // stays at 48 below.
  EXPECT_TRUE(key(press(NamedKey::ArrowUp)));
  EXPECT_EQ(learning.selected, 0u);
  EXPECT_TRUE(key(press(NamedKey::ArrowDown)));
  EXPECT_EQ(learning.selected, 1u);
  EXPECT_TRUE(key(press(NamedKey::End)));
  EXPECT_EQ(learning.selected, 48u);
  // Eight rows show by default, so the last page starts at 49 - 8 = 41.
  EXPECT_EQ(learning.first_row, 41u) << "scrolled into view";
  EXPECT_TRUE(key(press(NamedKey::ArrowDown)));
  EXPECT_EQ(learning.selected, 48u);
  EXPECT_TRUE(key(press(NamedKey::Home)));
  EXPECT_EQ(learning.selected, 0u);
  EXPECT_EQ(learning.first_row, 0u);

  learning.set_visible_rows(5);
  learning.choose(20);
  // Scrolling moves no further than needed: row 20 becomes the last of five, so the first is 20 -
  // 4 = 16. A page down then selects 25 and shows from 21, and a page up selects 20, which becomes
  // the first row.
  EXPECT_EQ(learning.first_row, 16u);
  EXPECT_TRUE(key(press(NamedKey::PageDown)));
  EXPECT_EQ(learning.selected, 25u);
  EXPECT_EQ(learning.first_row, 21u);
  EXPECT_TRUE(key(press(NamedKey::PageUp)));
  EXPECT_EQ(learning.selected, 20u);
  EXPECT_EQ(learning.first_row, 20u);
  learning.choose(3);
  EXPECT_TRUE(key(press(NamedKey::PageUp)));
  EXPECT_EQ(learning.selected, 0u);
  // A page of five from row 46 would reach 51 and stops at 48.
  learning.choose(46);
  EXPECT_TRUE(key(press(NamedKey::PageDown)));
  EXPECT_EQ(learning.selected, 48u);

  // Typing searches the labels from the row after the selection, wrapping.
  learning.choose(0);
  EXPECT_TRUE(key(typed("V")));
  EXPECT_EQ(learning.selected, 1u);
  EXPECT_TRUE(key(typed("v")));
  EXPECT_EQ(learning.selected, 2u);
  learning.choose(46);
  // Only the start of a label counts: row 47, PREVIOUS PRESET, has a V inside but is passed over.
  // The search wraps to row 0.
  EXPECT_TRUE(key(typed("V")));
  EXPECT_EQ(learning.selected, 0u) << "wrapped";
  EXPECT_TRUE(key(typed("N")));
  EXPECT_EQ(learning.selected, 14u) << "NOTCH";
  EXPECT_TRUE(key(typed("Q")));
  EXPECT_EQ(learning.selected, 14u) << "no match: handled, nothing changes";
  learning.choose(47);
  EXPECT_TRUE(key(typed("P")));
  EXPECT_EQ(learning.selected, 30u) << "POLY, after wrapping past NEXT PRESET";

  // Enter learns the selected row, or cancels its learn.
  learning.choose(5);
  EXPECT_TRUE(key(press(NamedKey::Enter)));
  EXPECT_EQ(map.armed(), 5u);
  // The same key on the row being learned stops the learn, so Enter works as a switch.
  EXPECT_TRUE(key(press(NamedKey::Enter)));
  EXPECT_EQ(map.armed(), std::nullopt);
  EXPECT_EQ(learning.status, "VCO 2 FREQUENCY: MIDI LEARN CANCELLED.");

  // Delete and Backspace remove.
  map.assign(5, 0, 20);
  EXPECT_TRUE(key(press(NamedKey::Delete)));
  EXPECT_EQ(map.assignment(5), std::nullopt);
  map.assign(5, 0, 20);
  EXPECT_TRUE(key(press(NamedKey::Backspace)));
  EXPECT_EQ(map.assignment(5), std::nullopt);

  // Escape cancels a learn, else asks to close.
  learning.learn(map, 47);
  bool close = false;
  EXPECT_TRUE(learning.list_key(press(NamedKey::Escape), map, close));
  EXPECT_FALSE(close);
  // `pads->armed()` counts from one: 0 means no pad is being learned and 2 means pad 1.
  EXPECT_EQ(pads->armed(), 0u);
  EXPECT_TRUE(learning.list_key(press(NamedKey::Escape), map, close));
  EXPECT_TRUE(close);

  // Control and Meta keys are not handled; releases are, doing nothing.
  learning.choose(10);
  // Reported as not handled and without effect: the selection stays at 10 and nothing is armed.
  EXPECT_FALSE(key(press(NamedKey::ArrowDown, Modifier::Control)));
  EXPECT_FALSE(key(press(NamedKey::Enter, Modifier::Meta)));
  KeyEvent release = press(NamedKey::ArrowDown);
  release.state = KeyState::Up;
  EXPECT_TRUE(key(release));
  EXPECT_FALSE(key(press(NamedKey::Tab)));
  EXPECT_FALSE(key(press(NamedKey::F5)));
  EXPECT_EQ(learning.selected, 10u);
  EXPECT_EQ(map.armed(), std::nullopt);
}

TEST_F(Flow, ListScrollingPressesAndShowing) {
  learning.set_visible_rows(0);
  // At least one row is always counted as visible, so a height too small for a row cannot leave a
  // page size of zero.
  EXPECT_EQ(learning.visible_rows, 1u);
  learning.set_visible_rows(10);
  learning.choose(30);
  EXPECT_EQ(learning.first_row, 21u);
  learning.set_visible_rows(45);
  // Row 30 fits in view, but starting at 21 with 45 rows would run past the end; the limit is 49 -
  // 45 = 4.
  EXPECT_EQ(learning.first_row, 4u) << "no further than the last full page";
  learning.set_visible_rows(8);
  EXPECT_EQ(learning.first_row, 23u) << "the selection brought back into view";

  learning.scroll(3);
  // Positive amounts scroll towards the top: 23 - 3 = 20.
  EXPECT_EQ(learning.first_row, 20u);
  EXPECT_EQ(learning.selected, 30u) << "wheel scrolling keeps the selection";
  learning.scroll(100);
  EXPECT_EQ(learning.first_row, 0u);
  learning.scroll(-5);
  EXPECT_EQ(learning.first_row, 5u);
  learning.scroll(-100);
  EXPECT_EQ(learning.first_row, 41u);
  // `LONG_MIN` has no positive counterpart in a `long`, so plain negation would overflow. The
  // extremes must stop at the ends like any other large amount.
  learning.scroll(LONG_MIN);
  EXPECT_EQ(learning.first_row, 41u);
  learning.scroll(LONG_MAX);
  EXPECT_EQ(learning.first_row, 0u);

  map.assign(7, 0, 20);
  // The last argument picks the action: 3 selects the row and no more, 0 starts a learn, 1 stops
  // the running one and 2 removes the assignment.
  learning.list_press(map, 7, 3);
  EXPECT_EQ(learning.selected, 7u);
  EXPECT_EQ(map.armed(), std::nullopt);
  learning.list_press(map, 6, 0);
  EXPECT_EQ(map.armed(), 6u);
  EXPECT_TRUE(learning.asks_keys);
  learning.list_press(map, 6, 1);
  EXPECT_EQ(map.armed(), std::nullopt);
  learning.list_press(map, 7, 2);
  EXPECT_EQ(map.assignment(7), std::nullopt);
  // A row past the end is taken as the last one, 48, so this press arms pad 1.
  learning.list_press(map, 99, 0);
  EXPECT_EQ(learning.selected, 48u);
  EXPECT_EQ(pads->armed(), 2u);

  // Without a target the list opens on the row selected before; with one, it selects that row and
  // scrolls to it.
  learning.show_list(std::nullopt);
  EXPECT_TRUE(learning.list_shown);
  EXPECT_EQ(learning.selected, 48u);
  learning.show_list(3);
  EXPECT_EQ(learning.selected, 3u);
  EXPECT_EQ(learning.first_row, 3u);
}

// ---- two threads

// The audio side takes controllers and refuses others while the window
// thread arms, cancels and polls: every caught controller is assigned at
// most once, and none caught for an older arming lands.
TEST(LearnThreads, CaughtControllersLandOnceAndOnlyForTheirArming) {
  MidiMap map{LEARNABLE};
  Learning learning;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> caught{0};
  std::thread audio([&] {
    unsigned number = 0;
    while (!stop.load(std::memory_order_acquire)) {
      const unsigned cc = 2 + number % 30;  // 2..31: learnable
      // Counts what the map took as a catch. Cancelled rounds may add to it without ever giving a
      // report.
      if (map.incoming(0, cc).kind == wrenfold_learn::Incoming::Kind::Heard) caught.fetch_add(1);
      map.refuse(1);
      ++number;
    }
  });

  std::uint64_t reports = 0;
  for (std::size_t round = 0; round < 400; ++round) {
    // 40 is even, so even rounds cancel even targets and odd rounds finish odd ones, each target
    // coming up ten times. All lie below 47, so the pads stay out of it.
    const std::size_t target = round % 40;
    learning.learn(map, target);
    EXPECT_EQ(learning.said_note, std::nullopt);
    if (round % 2 == 0) {
      // Cancelled, whether or not something was caught meanwhile.
      learning.cancel(map);
      learning.poll(map);
      EXPECT_EQ(learning.said_note, std::nullopt) << "an older arming landed in round " << round;
      continue;
    }
    // Poll until the catch is reported, within a bound.
    for (int tries = 0; tries < 1'000'000 && !learning.said_note; ++tries) {
      (void)learning.refused_line(map);
      learning.poll(map);
      if (!learning.said_note) std::this_thread::yield();
    }
    // Whether a catch arrives in time depends on the scheduler, so a round without one is passed
    // over. The last check makes sure that not every round was.
    if (!learning.said_note) continue;
    ++reports;
    EXPECT_EQ(learning.said_note->target, target);
    const auto assigned = map.assignment(target);
    ASSERT_TRUE(assigned);
    // Only the first line is compared, since others may follow when the controller was taken from
    // an earlier target.
    EXPECT_EQ(learning.said_note->lines.front().text, fmt::format("{}: {}", label(target), assigned->text()));
    // Nothing more lands for this arming.
    const Said said = *learning.said_note;
    learning.poll(map);
    EXPECT_EQ(learning.said_note, said);
  }
  // Paired with the acquiring load in the loop. Joining before the counts are compared makes
  // `caught` final.
  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_LE(reports, caught.load());
  EXPECT_GT(reports, 0u);
}

}  // namespace
}  // namespace zl58_plugin::learning
