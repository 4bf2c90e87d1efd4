/*
 * Drives a Browser through presses, keys and ticks against a library in a temporary folder, then
 * checks the GUI gestures it sends, the curves it loads, what it stores and what its bar and
 * drawer show. The fixture supplies the browser's curve hooks and its clock, so slides, double
 * presses and repeated reads are stepped exactly instead of waited for. Some tests write to the
 * library directly, so the browser holds an older list until it reads again. Bar state such as the
 * edited mark is checked after a tick, which brings it up to date.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "zl58_plugin/core/presets/presets.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::presets {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using zl58_panel::presets::BarTarget;
using zl58_panel::presets::DrawerTarget;
using zl58_panel::presets::EDIT_FIELD;
using zl58_panel::presets::SAVE_NAME_FIELD;
using zl58_panel::presets::SAVE_TAGS_FIELD;
using zl58_panel::presets::SEARCH_FIELD;
using Kind = DrawerTarget::Kind;
using Code = Key::Code;
using testing::GestureRecorder;

Key key(Code code, std::string text = "") { return Key{code, std::move(text)}; }

// Three presets of the user's own in a fresh library folder (the factory
// presets are there too), a parameter set, a recording GUI context and a
// clock that moves only when told.
class BrowserTest : public ::testing::Test {
 protected:
  // The saves run after the member initialisers, so the library and the browser already exist. On
  // the MINE tab these come out as rows 0, 1 and 2, and the tests rely on those indices. Only
  // Alpha carries a curve.
  BrowserTest() {
    save("Alpha", {{"level", -3.0}, {"drive", 6.0}}, {"bass"}, library::Curve{-1, -2, -3, -4});
    save("Beta", {{"level", -6.0}}, {"my lead"}, std::nullopt);
    save("Gamma", {{"level", -9.0}, {"voices", 4.0}}, {"bass", "pad"}, std::nullopt);
  }

  // Must return void, because a failing ASSERT_TRUE expands to a plain return. That return leaves
  // only this function, so the calling test or constructor runs on.
  void save(const std::string& name, library::Values values, library::Tags tags,
            std::optional<library::Curve> curve) {
    // The explicit std::optional gives both arms of the conditional a common type; a bare
    // MeasuredCurve and nullopt would have none.
    auto measured = curve ? std::optional(library::MeasuredCurve{*curve, false}) : std::nullopt;
    ASSERT_TRUE(library.save_on(name, std::move(values), library::Law::EVEN, std::move(tags), measured));
  }

  void advance(std::chrono::nanoseconds by) { time += by; }
  std::string current() const { return params.preset->get(); }
  // Passes 0.0 as the pointer position, so a test that cares where in a field the press lands
  // calls drawer_press itself.
  void press(Kind kind, std::size_t index = 0, std::uint8_t action = 0) {
    browser.drawer_press(params, gui, DrawerTarget::of(kind, index, action), 0.0);
  }
  bool type(const Key& k) { return browser.key(params, gui, k); }
  // Opens the drawer on the MINE tab: the three presets above.
  void open_mine() {
    browser.show(params, true);
    press(Kind::MINE);
  }
  std::vector<std::string> row_names() const {
    std::vector<std::string> names;
    for (const auto& row : browser.drawer.rows) names.push_back(row.name);
    return names;
  }

  // Declaration order matters from here down: members are destroyed in reverse, so the folder
  // outlives the library and the library outlives the browser that was built on it.
  base::TempDir dir;
  library::Library library = library::Library::at(dir.path() / "Presets");
  params::Zl58Params params;
  GestureRecorder gui;
  std::vector<library::Curve> loaded;
  // What the browser is told when it asks for the curve now in use. A test changes it before
  // saving to show that this value, and not the last loaded curve, is stored.
  library::Curve in_force = wrenfold_stereo_default();
  std::chrono::steady_clock::time_point time{std::chrono::hours(1)};
  // The hooks capture this and use loaded, in_force and time, so those members have to stay
  // declared above the browser. The first hook records each curve it is given, the second reports
  // the one in force, and the last is the clock.
  Browser browser{library,
                  AutoGainCurve{[this](const library::Curve& c) { loaded.push_back(c); }, [this] { return in_force; }},
                  [this] { return time; }};

  static library::Curve wrenfold_stereo_default() { return {-5.82f, -11.3f, -15.86f, -18.7f}; }
};

TEST_F(BrowserTest, ChoosingMovesOnlyWhatDiffersAndTheCurrentPresetNotAtAll) {
  open_mine();
  // A copy, so the second choose below gets the same entry whatever the first one does to the
  // browser's list.
  const library::Entry alpha = browser.listed()[0];
  browser.choose(params, gui, alpha);
  EXPECT_EQ(current(), "Alpha");
  // Level and drive move, each in one complete gesture; parameters already
  // at their targets send nothing.
  EXPECT_EQ(gui.moved(), (std::vector<const plugin_framework::Param*>{&params.level, &params.drive}));
  // Two parameters with three calls each. Index 0 begins the first gesture and index 2 ends it,
  // leaving one call between them.
  EXPECT_EQ(gui.calls.size(), 6u);
  EXPECT_EQ(gui.calls[0].op, GestureRecorder::BEGIN);
  EXPECT_EQ(gui.calls[2].op, GestureRecorder::END);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], (library::Curve{-1, -2, -3, -4}));
  EXPECT_TRUE(browser.drawer.rows[0].current);
  EXPECT_EQ(browser.drawer.rows[0].badge, "YOURS");
  EXPECT_EQ(browser.drawer.rows[2].tags, "bass \u00b7 pad");

  // Starts the record afresh: choosing Alpha again finds level and drive already at their targets,
  // so not even an empty gesture may appear.
  gui.calls.clear();
  browser.choose(params, gui, alpha);
  EXPECT_TRUE(gui.calls.empty());
}

TEST_F(BrowserTest, EditedOnceAParameterMovesBeyondTheThreshold) {
  open_mine();
  browser.choose(params, gui, browser.listed()[1]);
  params.preset->set("beta");  // the bar spells it as the library does
  browser.tick(params);
  EXPECT_EQ(browser.bar.name, "Beta");
  EXPECT_TRUE(browser.bar.loaded);
  EXPECT_FALSE(browser.bar.edited);
  EXPECT_TRUE(browser.bar.drawer_open);

  // Beta's saved values name only level, so this also shows that a parameter the preset does not
  // list counts as an edit. Both offsets are taken from the same starting value: 0.00005 stays
  // under the threshold and 0.0002 passes it.
  const float at = params.vcf_resonance.normalized();
  params.vcf_resonance.set_normalized(at + 5e-5f);
  browser.tick(params);
  EXPECT_FALSE(browser.bar.edited);
  params.vcf_resonance.set_normalized(at + 2e-4f);
  browser.tick(params);
  EXPECT_TRUE(browser.bar.edited);

  // The resonance is still moved here, yet a name the library does not know has nothing to be
  // compared with, so the bar shows the name as it stands and reports neither loaded nor edited.
  params.preset->set("No such preset");
  browser.tick(params);
  EXPECT_EQ(browser.bar.name, "No such preset");
  EXPECT_FALSE(browser.bar.loaded);
  EXPECT_FALSE(browser.bar.edited);
}

TEST_F(BrowserTest, SteppingWrapsBothWays) {
  open_mine();
  browser.step(params, gui, -1);  // no current preset: back gives the last
  EXPECT_EQ(current(), "Gamma");
  browser.step(params, gui, +1);  // from the last, next wraps to the first
  EXPECT_EQ(current(), "Alpha");
  browser.step(params, gui, -1);
  EXPECT_EQ(current(), "Gamma");
  // A current name that is not in the list is treated like no current preset, so stepping forward
  // gives the first row.
  params.preset->set("Somewhere else");
  browser.step(params, gui, +1);
  EXPECT_EQ(current(), "Alpha");

  // With an empty list the arrows do nothing.
  for (const char* typed : {"z", "z", "z"}) type(key(Code::TEXT, typed));
  // No listed preset matches "zzz". The current preset stays Alpha although the search hides it,
  // and the arrows must leave it so.
  ASSERT_TRUE(browser.listed().empty());
  gui.calls.clear();
  browser.bar_press(params, gui, BarTarget::NEXT);
  browser.bar_press(params, gui, BarTarget::PREVIOUS);
  EXPECT_EQ(current(), "Alpha");
  EXPECT_TRUE(gui.calls.empty());
}

TEST_F(BrowserTest, BarArrowsBeforeTheDrawerOpensStepThroughTheLibrary) {
  browser.tick(params);
  // With the drawer never opened, the arrows walk the whole library, factory presets included, in
  // the order entries gives. Next from no preset takes the front, and previous from there wraps to
  // the back.
  const auto all = library.entries().entries;
  browser.bar_press(params, gui, BarTarget::NEXT);
  EXPECT_EQ(current(), all.front().sound.name);
  browser.bar_press(params, gui, BarTarget::PREVIOUS);
  EXPECT_EQ(current(), all.back().sound.name);
}

TEST_F(BrowserTest, Keys) {
  EXPECT_FALSE(type(key(Code::ENTER)));  // closed: nothing is taken
  open_mine();
  EXPECT_EQ(browser.drawer.focus, SEARCH_FIELD);
  EXPECT_TRUE(browser.asks_keys);

  // One key press: the focus set beforehand, whether key reports it as taken, and the focus
  // expected afterwards.
  struct Case {
    std::optional<std::uint8_t> focus;
    Key key;
    bool taken;
    std::optional<std::uint8_t> after;
  };
  // A released Enter is taken but must not act. A pressed one in the search field would close the
  // drawer, which the is_open check in the loop would catch.
  Key released = key(Code::ENTER);
  released.release = true;
  Key control = key(Code::TEXT, "a");
  control.control = true;
  Key meta = key(Code::DOWN);
  meta.meta = true;
  const Case cases[] = {
      {SEARCH_FIELD, key(Code::TAB), true, SAVE_NAME_FIELD},
      {SAVE_NAME_FIELD, key(Code::TAB), true, SAVE_TAGS_FIELD},
      {SAVE_TAGS_FIELD, key(Code::TAB), true, SEARCH_FIELD},
      {EDIT_FIELD, key(Code::TAB), true, SEARCH_FIELD},
      {std::nullopt, key(Code::TAB), true, SEARCH_FIELD},
      {SAVE_NAME_FIELD, key(Code::DOWN), false, SAVE_NAME_FIELD},
      {EDIT_FIELD, key(Code::UP), false, EDIT_FIELD},
      {SEARCH_FIELD, released, true, SEARCH_FIELD},
      {SEARCH_FIELD, control, false, SEARCH_FIELD},
      {SEARCH_FIELD, meta, false, SEARCH_FIELD},
      {SEARCH_FIELD, key(Code::OTHER), false, SEARCH_FIELD},
      {std::nullopt, key(Code::HOME), true, SEARCH_FIELD},
      {SAVE_TAGS_FIELD, key(Code::TEXT, "x"), true, SAVE_TAGS_FIELD},
  };
  // All cases share one browser, so text typed in one stays for the next. Only the last case types
  // into the tags field, which is why it holds exactly "x" after the loop.
  for (const Case& c : cases) {
    browser.drawer.focus = c.focus;
    EXPECT_EQ(type(c.key), c.taken) << static_cast<int>(c.key.code);
    EXPECT_EQ(browser.drawer.focus, c.after) << static_cast<int>(c.key.code);
    EXPECT_TRUE(browser.is_open());
  }
  EXPECT_EQ(browser.drawer.save_tags.text, "x");

  // Up and down step through the list from the search field (or none).
  browser.drawer.focus = SEARCH_FIELD;
  // None of the cases above chose a preset, so down starts from nothing and gives the first row,
  // Alpha. Up from Alpha then wraps to Gamma.
  EXPECT_TRUE(type(key(Code::DOWN)));
  EXPECT_EQ(current(), "Alpha");
  browser.drawer.focus.reset();
  EXPECT_TRUE(type(key(Code::UP)));
  EXPECT_EQ(current(), "Gamma");

  // Field keys act at the caret.
  browser.drawer.focus = SEARCH_FIELD;
  // The search field is still empty, so there is nothing to move over or delete, yet each of these
  // keys counts as taken.
  for (const Code code : {Code::HOME, Code::DELETE, Code::END, Code::BACKSPACE}) EXPECT_TRUE(type(key(code)));
  // Traced: "ama" leaves the caret at 3, two lefts bring it to 1, inserting "mm" gives "ammma"
  // with the caret at 3, and right moves it to 4.
  type(key(Code::TEXT, "ama"));
  type(key(Code::LEFT));
  type(key(Code::LEFT));
  type(key(Code::TEXT, "mm"));
  type(key(Code::RIGHT));
  EXPECT_EQ(browser.drawer.search.text, "ammma");
  EXPECT_EQ(browser.drawer.search.caret, 4u);
  // From caret 0, three deletes turn "ammma" into "ma", which among the three names occurs only in
  // Gamma.
  type(key(Code::HOME));
  type(key(Code::DELETE));
  type(key(Code::DELETE));
  type(key(Code::DELETE));
  EXPECT_EQ(browser.drawer.search.text, "ma");
  EXPECT_EQ(row_names(), std::vector<std::string>{"Gamma"});

  // Escape ends an edit first, then closes.
  press(Kind::ROW_KEY, 0, DrawerTarget::RENAME);
  EXPECT_EQ(browser.drawer.focus, EDIT_FIELD);
  EXPECT_TRUE(type(key(Code::ESCAPE)));
  EXPECT_FALSE(browser.edit_kind());
  EXPECT_EQ(browser.drawer.focus, SEARCH_FIELD);
  EXPECT_TRUE(browser.is_open());
  EXPECT_TRUE(type(key(Code::ESCAPE)));
  EXPECT_FALSE(browser.is_open());
}

TEST_F(BrowserTest, TypingInTheSearchFieldGoesBackToTheFirstRowAndEnterCloses) {
  // Makes fifteen presets of the user's own, enough rows for a scroll of 5 to survive the clamping
  // in rows. The later 0 then comes from typing.
  for (int i = 0; i < 12; ++i) save("Extra " + std::to_string(i), {}, {}, std::nullopt);
  open_mine();
  browser.drawer.row_scroll = 5;
  browser.rows(params);
  EXPECT_EQ(browser.drawer.row_scroll, 5u);
  type(key(Code::TEXT, "e"));
  EXPECT_EQ(browser.drawer.row_scroll, 0u);
  EXPECT_TRUE(type(key(Code::ENTER)));
  EXPECT_FALSE(browser.is_open());
  EXPECT_EQ(browser.drawer.focus, std::nullopt);
}

TEST_F(BrowserTest, ASecondPressOnARowWithinFourHundredMillisecondsCloses) {
  open_mine();
  press(Kind::ROW, 1);
  EXPECT_EQ(current(), "Beta");
  // 500 ms is too late to count as a second press, but this press becomes the new last one. The
  // press on row 2 comes 300 ms after it and still does not close, because the row differs; the
  // next one, again 300 ms later, does.
  advance(milliseconds(500));
  press(Kind::ROW, 1);
  EXPECT_TRUE(browser.is_open());
  advance(milliseconds(300));
  press(Kind::ROW, 2);  // another row only becomes the last press
  EXPECT_EQ(current(), "Gamma");
  EXPECT_TRUE(browser.is_open());
  advance(milliseconds(300));
  press(Kind::ROW, 2);
  EXPECT_FALSE(browser.is_open());
  press(Kind::ROW, 7);  // beyond the rows: nothing
  EXPECT_EQ(current(), "Gamma");
}

TEST_F(BrowserTest, WhatSavingWillDo) {
  open_mine();
  const std::string factory = library::factory().front().name;
  struct Case {
    std::string name;
    bool replaces;
    std::string status;
  };
  // The name is compared without its outer spaces and without regard to case. A name that replaces
  // nothing, or a blank one, has to clear the status.
  const Case cases[] = {
      {"  aLPHA ", true, "Replaces your Alpha."},
      {factory, true, "Saved as yours in place of the factory's (REVERT brings it back)."},
      {"Something new", false, ""},
      {"   ", false, ""},
  };
  for (const Case& c : cases) {
    // A leftover status shows whether typing really rewrites it, and a new Field keeps the
    // previous case's name out of this one, since typed text is inserted into what is there.
    browser.drawer.status = "earlier";
    browser.drawer.focus = SAVE_NAME_FIELD;
    browser.drawer.save_name = zl58_panel::presets::Field();
    type(key(Code::TEXT, c.name));
    EXPECT_EQ(browser.drawer.replaces, c.replaces) << c.name;
    EXPECT_EQ(browser.drawer.status, c.status) << c.name;
  }

  // SAVE with a blank name only focuses the name.
  browser.drawer.focus = SEARCH_FIELD;
  browser.drawer.status = "";
  // The name field still holds the three spaces of the last case, so this covers a name that is
  // blank without being empty.
  press(Kind::SAVE);
  EXPECT_EQ(browser.drawer.focus, SAVE_NAME_FIELD);
  EXPECT_EQ(browser.drawer.status, "");
}

TEST_F(BrowserTest, SaveFromTheBarAndTheDrawer) {
  open_mine();
  browser.choose(params, gui, browser.listed()[2]);
  browser.show(params, false);
  // SAVE on the bar opens the closed drawer and fills both fields from the current preset, with
  // the tags joined by commas, so that Enter alone would save over Gamma.
  browser.bar_press(params, gui, BarTarget::SAVE);
  EXPECT_TRUE(browser.is_open());
  EXPECT_EQ(browser.drawer.save_name.text, "Gamma");
  EXPECT_EQ(browser.drawer.save_tags.text, "bass, pad");
  EXPECT_EQ(browser.drawer.focus, SAVE_NAME_FIELD);
  EXPECT_EQ(browser.drawer.status, "Replaces your Gamma.");

  // The stored name loses its outer spaces and the repeated "warm" is kept once, so the library
  // receives Delta with the tags warm and low.
  browser.drawer.save_name = zl58_panel::presets::Field("  Delta ");
  browser.drawer.save_tags = zl58_panel::presets::Field("warm, warm, low");
  params.level.set_value(-12.0f);
  in_force = {-2, -4, -6, -8};
  type(key(Code::ENTER));  // Enter in a save field saves
  EXPECT_EQ(browser.drawer.status, "Saved Delta.");
  EXPECT_EQ(current(), "Delta");
  EXPECT_EQ(browser.drawer.save_name.text, "");
  EXPECT_EQ(browser.drawer.focus, std::nullopt);
  const auto delta = library.find("delta");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->sound.tags, (library::Tags{"warm", "low"}));
  EXPECT_EQ(delta->sound.drive_curve_lo, (library::Curve{-2, -4, -6, -8}));  // measured at LO
  EXPECT_EQ(browser.chosen()->name, "Delta");
  // The level was moved before the save, so it is part of Delta. Saving makes Delta the chosen
  // preset, and the comparison starts from the stored values.
  browser.tick(params);
  EXPECT_FALSE(browser.bar.edited);

  browser.drawer.save_name = zl58_panel::presets::Field("Epsilon");
  // A tag of 200 characters makes the save fail: nothing is stored and the status says something
  // other than success. The exact wording is left open here.
  browser.drawer.save_tags = zl58_panel::presets::Field(std::string(200, 'x'));
  press(Kind::SAVE);
  EXPECT_FALSE(library.find("Epsilon"));
  EXPECT_FALSE(browser.drawer.status.empty());
  EXPECT_NE(browser.drawer.status, "Saved Epsilon.");
}

TEST_F(BrowserTest, InitialSound) {
  open_mine();
  browser.choose(params, gui, browser.listed()[2]);
  // Forgets the gestures and curves from choosing Gamma. INIT then has to move only the two
  // parameters Gamma had changed, and to load the default curve even though Gamma brought none.
  gui.calls.clear();
  loaded.clear();
  press(Kind::INIT);
  EXPECT_EQ(browser.drawer.status, "Initial sound restored. SAVE AS keeps your new patch.");
  EXPECT_EQ(current(), "");
  EXPECT_FALSE(browser.chosen());
  EXPECT_EQ(gui.moved(), (std::vector<const plugin_framework::Param*>{&params.voices, &params.level}));
  EXPECT_NEAR(params.level.value(), params.level.default_value(), 1e-5);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], wrenfold_stereo_default());
  EXPECT_FALSE(browser.bar.loaded);
}

TEST_F(BrowserTest, RowEditsRenameTagAndDelete) {
  open_mine();
  browser.choose(params, gui, browser.listed()[1]);
  press(Kind::ROW_KEY, 1, DrawerTarget::RENAME);
  EXPECT_EQ(browser.edit_kind(), Browser::EditKind::RENAME);
  EXPECT_EQ(browser.drawer.edit_field.text, "Beta");
  EXPECT_EQ(browser.drawer.focus, EDIT_FIELD);
  // The edit field opens with the caret at the end of "Beta", so typed text is appended to the old
  // name.
  type(key(Code::TEXT, " Two"));
  type(key(Code::ENTER));
  EXPECT_FALSE(browser.edit_kind());
  EXPECT_EQ(current(), "Beta Two");  // the current preset follows its name
  EXPECT_EQ(row_names(), (std::vector<std::string>{"Alpha", "Beta Two", "Gamma"}));

  press(Kind::ROW_KEY, 0, DrawerTarget::TAGS);
  EXPECT_EQ(browser.drawer.edit_field.text, "bass");
  browser.drawer.edit_field = zl58_panel::presets::Field("deep, round");
  press(Kind::ROW_KEY, 0, DrawerTarget::OK);
  EXPECT_EQ(library.find("Alpha")->sound.tags, (library::Tags{"deep", "round"}));

  // Deleting takes two steps: DELETE only starts an edit on the row, CANCEL drops it with the
  // preset kept, and OK removes the preset.
  press(Kind::ROW_KEY, 2, DrawerTarget::DELETE);
  EXPECT_EQ(browser.edit_kind(), Browser::EditKind::DELETE_OWN);
  press(Kind::ROW_KEY, 2, DrawerTarget::CANCEL);
  EXPECT_FALSE(browser.edit_kind());
  press(Kind::ROW_KEY, 2, DrawerTarget::DELETE);
  press(Kind::ROW_KEY, 2, DrawerTarget::OK);
  EXPECT_FALSE(library.find("Gamma"));
  EXPECT_EQ(row_names(), (std::vector<std::string>{"Alpha", "Beta Two"}));
  press(Kind::ROW_KEY, 5, DrawerTarget::DELETE);  // beyond the rows
  EXPECT_FALSE(browser.edit_kind());
}

TEST_F(BrowserTest, AnEditedPresetThatDisappearsEndsTheEdit) {
  open_mine();
  press(Kind::ROW_KEY, 0, DrawerTarget::RENAME);
  // Removes the preset behind the browser's back while its rename is open. Enter then finds no
  // Alpha, reports that, ends the edit and gives the focus back to the search field.
  ASSERT_TRUE(library.remove("Alpha"));
  type(key(Code::ENTER));
  EXPECT_EQ(browser.drawer.status, "Alpha is no longer there.");
  EXPECT_FALSE(browser.edit_kind());
  EXPECT_EQ(browser.drawer.focus, SEARCH_FIELD);
}

TEST_F(BrowserTest, FavouritesFromTheBarAndTheRows) {
  open_mine();
  browser.bar_press(params, gui, BarTarget::STAR);  // no current preset: nothing
  browser.choose(params, gui, browser.listed()[0]);
  browser.bar_press(params, gui, BarTarget::STAR);
  browser.tick(params);
  EXPECT_TRUE(browser.bar.favourite);
  // A star on a row marks that row's preset without choosing it, so Beta becomes a favourite while
  // Alpha stays current.
  press(Kind::STAR, 1);
  press(Kind::FAVORITES);
  EXPECT_EQ(row_names(), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_TRUE(browser.drawer.favorites);
  EXPECT_FALSE(browser.drawer.mine);
  press(Kind::ALL);
  EXPECT_GT(browser.listed().size(), 3u);
}

TEST_F(BrowserTest, ChosenTagsStayUntilUnchosen) {
  open_mine();
  // Finds a chip's index by its text. The index is looked up again before each press, because a
  // new read can change the row of chips; the second member of each pair says whether the chip is
  // chosen.
  const auto chip = [&](const std::string& text) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < browser.drawer.tags.size(); ++i) {
      if (browser.drawer.tags[i].first == text) return i;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(chip("my lead"));
  press(Kind::TAG, *chip("my lead"));
  EXPECT_EQ(row_names(), std::vector<std::string>{"Beta"});
  // Beta was the only preset tagged "my lead", so after this no preset has it. The chip survives
  // the next read only because it is chosen, and the list is empty until it is pressed again, when
  // it disappears.
  ASSERT_TRUE(library.tag("Beta", {"bright"}));
  advance(milliseconds(2100));
  browser.tick(params);  // read again after two seconds
  ASSERT_TRUE(chip("my lead"));
  EXPECT_TRUE(browser.drawer.tags[*chip("my lead")].second);
  EXPECT_TRUE(row_names().empty());
  press(Kind::TAG, *chip("my lead"));
  EXPECT_FALSE(chip("my lead"));
  EXPECT_EQ(row_names().size(), 3u);
}

TEST_F(BrowserTest, ReadsAgainEveryTwoSecondsWhileOpen) {
  open_mine();
  // Goes straight into the library, so the browser learns of it only by reading again: not at 1900
  // ms, but at 2100 ms.
  save("Zeta", {}, {}, std::nullopt);
  advance(milliseconds(1900));
  browser.tick(params);
  EXPECT_EQ(browser.listed().size(), 3u);
  advance(milliseconds(200));
  browser.tick(params);
  EXPECT_EQ(browser.listed().size(), 4u);
  // Asking clears the flag, so one change is reported once and the second call has to return
  // false.
  ASSERT_TRUE(browser.list_changed());
  EXPECT_FALSE(browser.list_changed());
}

TEST_F(BrowserTest, VisibleCountsClampTheScrolls) {
  for (int i = 0; i < 7; ++i) save("More " + std::to_string(i), {}, {"t" + std::to_string(i)}, std::nullopt);
  open_mine();
  // Chips are added directly to the drawer so that there are more lines than fit. They stand two
  // to a line: 21 chips would need 11 lines, and with 8 showing the furthest scroll would be 3.
  for (int i = 0; i < 12; ++i) browser.drawer.tags.emplace_back("chosen " + std::to_string(i), true);
  browser.drawer.row_scroll = 100;
  browser.drawer.tag_scroll = 100;
  browser.set_lettering(1.0, 1.0);
  EXPECT_EQ(browser.drawer.row_scroll, 10u - 7u);  // 7 rows show
  EXPECT_EQ(browser.drawer.tag_scroll, (browser.drawer.tags.size() + 1) / 2 - 8);  // 8 lines of chips
  // Larger print leaves room for fewer rows, so the last reachable scroll must exceed the 3 found
  // above. The scroll is set too far again and rows brings it back into range.
  browser.set_lettering(1.5, 1.0);
  browser.drawer.row_scroll = 100;
  browser.rows(params);
  EXPECT_GT(browser.drawer.row_scroll, 3u);
  EXPECT_EQ(browser.drawer.lettering.print, 1.5);
}

TEST_F(BrowserTest, TheDrawerSlides) {
  EXPECT_EQ(browser.reveal(), 0.0);
  browser.bar_press(params, gui, BarTarget::NAME);
  EXPECT_TRUE(browser.is_open());
  EXPECT_EQ(browser.reveal(), 0.0);
  EXPECT_TRUE(browser.sliding());
  advance(milliseconds(70));
  // Half of the 140 ms has passed, and the slide slows towards its end: 1 - (1 - 0.5)^2 = 0.75.
  EXPECT_NEAR(browser.reveal(), 0.75, 1e-9);
  advance(milliseconds(70) - nanoseconds(1));
  EXPECT_TRUE(browser.sliding());
  advance(nanoseconds(1));
  EXPECT_FALSE(browser.sliding());  // 0.14 s have passed, though no tick ended the slide
  browser.tick(params);
  EXPECT_EQ(browser.reveal(), 1.0);

  // Sets a hovered target and opens an edit, so that closing has both to clear.
  browser.drawer.hovered = DrawerTarget::of(Kind::INIT);
  press(Kind::ROW_KEY, 0, DrawerTarget::RENAME);
  press(Kind::CLOSE);
  EXPECT_FALSE(browser.is_open());
  EXPECT_FALSE(browser.drawer.hovered);
  EXPECT_FALSE(browser.edit_kind());
  advance(milliseconds(35));
  // 35 ms is a quarter of the way, so the eased progress is 1 - 0.75^2 = 0.4375 and the drawer is
  // still 0.5625 open.
  EXPECT_NEAR(browser.reveal(), 1.0 - (1.0 - 0.75 * 0.75), 1e-9);

  browser.show(params, true);
  // Unlike CLOSE, this skips the slide: the drawer is fully hidden at once, with no time passing.
  browser.close_for_page(params);
  EXPECT_EQ(browser.reveal(), 0.0);
  EXPECT_FALSE(browser.sliding());
}

TEST_F(BrowserTest, OpeningTheDrawerAsksForTheKeysOnce) {
  EXPECT_FALSE(browser.asks_keys);
  browser.show(params, true);
  EXPECT_TRUE(browser.asks_keys);
  // The flag stays set until it is cleared from outside. Only going from closed to open may raise
  // it again, not a second show or a close.
  browser.asks_keys = false;
  browser.show(params, true);  // already open
  EXPECT_FALSE(browser.asks_keys);
  browser.show(params, false);
  EXPECT_FALSE(browser.asks_keys);
}

TEST_F(BrowserTest, AFieldPressPutsTheCaretUnderThePointer) {
  open_mine();
  browser.drawer.focus.reset();
  browser.asks_keys = false;
  browser.drawer.save_name = zl58_panel::presets::Field("Name");
  // The position comes to 1924 + 14 + 45.6 = 1983.6, which has to put the caret after "Na". The
  // press also focuses the field and asks for the keys.
  browser.drawer_press(params, gui, DrawerTarget::field(SAVE_NAME_FIELD), 1924 + 14 + 2 * 6 * 3.8);
  EXPECT_EQ(browser.drawer.focus, SAVE_NAME_FIELD);
  EXPECT_EQ(browser.drawer.save_name.caret, 2u);
  EXPECT_TRUE(browser.asks_keys);
}

TEST_F(BrowserTest, WithoutCurveHooksTheParameterSetsCalibrationServes) {
  // Built without curve hooks, so choosing and init write the curve into params.drive_curve, and
  // saving reads it back from there. That is how Copy ends up with Alpha's curve.
  Browser plain(library);
  plain.show(params, true);
  plain.drawer_press(params, gui, DrawerTarget::of(Kind::MINE), 0.0);
  plain.choose(params, gui, plain.listed()[0]);
  EXPECT_EQ(params.drive_curve.saved().points, (library::Curve{-1, -2, -3, -4}));
  EXPECT_EQ(params.drive_curve.saved().key, 0u);
  ASSERT_TRUE(plain.save_sound(params, "Copy", std::nullopt));
  EXPECT_EQ(library.find("Copy")->sound.drive_curve_lo, (library::Curve{-1, -2, -3, -4}));
  plain.init(params, gui);
  EXPECT_EQ(params.drive_curve.saved().points, wrenfold_stereo_default());
}

TEST_F(BrowserTest, FactoryResetSentences) {
  open_mine();
  press(Kind::FACTORY_RESET);
  EXPECT_EQ(browser.drawer.status, "No factory preset was deleted.");
  const std::string first = library::factory()[0].name;
  const std::string second = library::factory()[1].name;
  ASSERT_TRUE(library.remove(first));
  ASSERT_TRUE(library.remove(second));
  press(Kind::FACTORY_RESET);
  // Either order of the two names is accepted, so the test does not depend on the order in which
  // they are restored.
  EXPECT_TRUE(browser.drawer.status == "Restored " + first + ", " + second + "." ||
              browser.drawer.status == "Restored " + second + ", " + first + ".")
      << browser.drawer.status;
}

}  // namespace
}  // namespace zl58_plugin::presets
