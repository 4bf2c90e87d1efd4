/*
 * Runs the `describe`, `view.set`, `version` and `render.snapshot` agent methods against an open
 * editor and checks answers, errors and side effects. The fixture's `ok` and `fails` make one call
 * and return its answer or its error. Tests change state either through further calls or directly
 * on what the editor shares with them, such as `params_`, the note and learn state and the
 * settings file, and then read it back. `open()` comes first in each test, since the calls need an
 * editor to act on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/testdata_testing.h"
#include "base/wait_testing.h"
#include "zl58_plugin/core/agent/golden_testing.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/engine/probe.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/offline/offline.h"
#include "zl58_plugin/core/plugin_info.h"
#include "zl58_plugin/editor/update.h"

namespace zl58_plugin::editor::agent {
namespace {

using nlohmann::ordered_json;
using zl58_plugin::agent::BUSY;
using zl58_plugin::agent::INVALID_PARAMS;

// Adds nothing to the shared fixture but the suite name. `AgentVersion` builds on it to put a fake
// `curl` in place.
class AgentDescribe : public testing::AgentTest {};

// The description over a fixed state, held against testdata/describe.json:
//   ZL58_REMAKE_GOLDENS=1 build/src/zl58_plugin/zl58_plugin_tests --gtest_filter='AgentDescribe.Golden*'
TEST_F(AgentDescribe, GoldenOverAFixedState) {
  Editing& e = open();
  // With `doubled` false DETUNE does nothing, and MONO with a width of 0 makes VOICES do nothing,
  // so this one state yields both parameters that the loop below expects to be inert.
  ok("parameters.set", R"({"values": {"mode": "MONO", "doubled": false, "spread": 0}})");
  e.playing.agent(64, true, NOTE_VELOCITY);
  e.playing.agent(60, true, NOTE_VELOCITY);
  // The published mask also holds 67, which the agent did not play. `yours` must therefore come
  // out as 60 and 64 alone, in ascending order although 64 was played first.
  midi::note_mask::Mask held;
  for (const int note : {60, 64, 67}) held.set(note);
  e.playing.local_notes()->publish(held);
  meters_->publish(0b1011, 1.0f, 0.0f, 0.0f);
  // One assignment goes to a parameter row and one to a preset pad, because `assigned` must count
  // both kinds: 1 + 1 = 2. Channels count from 0 here.
  ASSERT_TRUE(params_->midi_map->assign(5, 0, 74));
  ASSERT_TRUE(params_->pads->assign(1, presets::pads::Binding{presets::pads::Binding::Kind::NOTE, 9, 36}));

  // The dispatch table passes no parameters on to `describe`, so an unknown key has no effect
  // instead of being refused.
  ordered_json described = ok("describe", R"({"ignored": 1})");
  // The build's text carries the source revision the build was made from.
  EXPECT_EQ(described["build"], update::shown_for(VERSION));
  // The live text has just been checked. A fixed text takes its place so that the golden file does
  // not change with every revision.
  described["build"] = "(this build)";
  zl58_plugin::agent::testing::expect_golden_in(base::testing::testdata_beside(__FILE__), "describe.json",
                                                described.dump(2) + "\n");
  EXPECT_EQ(described["kind"], "plugin");
  EXPECT_TRUE(described["audio"].is_null());
  EXPECT_EQ(described["notes"]["yours"], ordered_json::parse("[60, 64]"));
  EXPECT_EQ(described["midi_learn"]["assigned"], 2);
  for (const ordered_json& entry : described["parameters"]) {
    const bool inert = entry.contains("inert");
    // Only these two ids have a condition in `Editing::operable_now`. All other entries must lack
    // the `inert` key altogether.
    EXPECT_EQ(inert, entry["id"] == "double" || entry["id"] == "voices") << entry["id"];
    // Added last, after "max".
    if (inert) {
      // `ordered_json` keeps keys in insertion order, so the element before `end()` is the one
      // added last.
      EXPECT_EQ((--entry.end()).key(), "inert");
    }
  }
  // Reading changed nothing.
  EXPECT_EQ(ok("describe")["view"], described["view"]);
}

// Follows three derived fields through changes of state: `power` is the opposite of `bypass`,
// `mode` comes from two flags, and `learning` names the armed row or is null.
TEST_F(AgentDescribe, PowerModeAndLearning) {
  Editing& e = open();
  EXPECT_EQ(ok("describe")["power"], true);
  ok("parameters.set", R"({"values": {"bypass": true}})");
  EXPECT_EQ(ok("describe")["power"], false);

  // Both flags are on here and UNISON wins. Only when `unison` goes off does `poly` show through.
  ok("parameters.set", R"({"values": {"poly": true, "unison": true}})");
  EXPECT_EQ(ok("describe")["mode"], "UNISON");
  ok("parameters.set", R"({"values": {"unison": false}})");
  EXPECT_EQ(ok("describe")["mode"], "POLY");

  wrenfold_learn::MidiMap& map = *params_->midi_map;
  EXPECT_TRUE(ok("describe")["midi_learn"]["learning"].is_null());
  // Row 46 is the last parameter row, and rows 47 and 48 are the preset pads, so the table reaches
  // both ends of the parameters and both pad branches of `row_id`.
  const std::pair<std::size_t, const char*> rows[] = {{0, "vco1_frequency"},
                                                      {46, midi::learn::LEARNABLE[46].id.data()},
                                                      {47, "previous_preset"},
                                                      {48, "next_preset"}};
  for (const auto& [row, id] : rows) {
    // The rows are armed one after another with no cancel between them: arming a row replaces the
    // one that was waiting.
    e.learning.learn(map, row);
    EXPECT_EQ(ok("describe")["midi_learn"]["learning"], std::string(id)) << row;
  }
  e.learning.cancel(map);
  EXPECT_TRUE(ok("describe")["midi_learn"]["learning"].is_null());
}

// A refused call must leave no partial change. Several rows below pair a good value with a bad
// one, so applying the keys one by one would show up as a changed view.
TEST_F(AgentDescribe, ViewSetChecksEverythingBeforeItChangesAnything) {
  Editing& e = open();
  const ordered_json before = ok("describe")["view"];
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(before.dump(), R"({"presets":false,"panel":true,"sections_shown":false,"keyboard":false,)"
                           R"("keyboard_range":["F2","C6"],"midi_list":false,"typing":false,"width":1100})");
  // A bad value for a known view is reported ahead of an unknown name, even when the unknown name
  // comes first: the first row names `panel`, not `zoom`. The octave words are matched with their
  // case, so "UP" is refused.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"zoom": true, "panel": 1})", "`panel` is true or false"},
      {R"({"presets": true, "midi_list": "yes"})", "`midi_list` is true or false"},
      {R"({"zoom": true})", "no view `zoom`"},
      {R"({"keyboard": true, "zoom": 2, "width": 3})", "no view `zoom`"},
      {R"({"keyboard_octave": "UP"})", "`keyboard_octave` is up or down"},
      {R"({"presets": true, "keyboard_octave": 1})", "`keyboard_octave` is up or down"},
  };
  for (const auto& [params, message] : refused) {
    const auto error = fails("view.set", params);
    EXPECT_EQ(error.code(), INVALID_PARAMS) << params;
    EXPECT_EQ(error.message(), message) << params;
    EXPECT_EQ(e.view_state(), before) << params;
  }
  // A call without parameters, a null value and a value equal to the present one all count as
  // nothing to change, and the answer is the current view.
  EXPECT_EQ(ok("view.set"), before);
  EXPECT_EQ(ok("view.set", R"({"presets": false, "panel": null})"), before);
  // Neither the refused calls nor the ones without effect may have asked anything of the gui.
  EXPECT_TRUE(gui_->calls.empty());
}

// One request can move more than the view it names, and some views are also stored: the keyboard
// in the settings file, the panel in the parameters. The steps build on each other, so their order
// matters.
TEST_F(AgentDescribe, ViewSetActsAsTheClicksWould) {
  Editing& e = open();
  gui_->accepts_resize = true;
  ordered_json view = ok("view.set", R"({"midi_list": true})");
  // Asking for the assignments list alone opens the presets browser with it, while closing the
  // list leaves the browser open.
  EXPECT_EQ(view["presets"], true);
  EXPECT_EQ(view["midi_list"], true);
  EXPECT_EQ(view["sections_shown"], true);
  view = ok("view.set", R"({"midi_list": false})");
  EXPECT_EQ(view["presets"], true);
  EXPECT_EQ(view["midi_list"], false);
  view = ok("view.set", R"({"presets": false})");
  EXPECT_EQ(view["presets"], false);
  EXPECT_FALSE(e.browser.is_open());

  view = ok("view.set", R"({"panel": false, "keyboard": true})");
  EXPECT_EQ(view["panel"], false);
  EXPECT_EQ(view["sections_shown"], false);
  EXPECT_EQ(view["keyboard"], true);
  EXPECT_TRUE(settings::Settings::read(settings_file()).keyboard);
  view = ok("view.set", R"({"panel": true, "keyboard": true})");
  EXPECT_EQ(view["panel"], true);
  // `sections_shown` follows from other views. It was false at the start with `panel` true but the
  // browser and keyboard closed, and false above with the keyboard open but `panel` false.
  EXPECT_EQ(view["sections_shown"], true);
  EXPECT_TRUE(params_->editor_panel->load());

  // An octave up writes both keyboard keys; at the top it stays.
  view = ok("view.set", R"({"keyboard_octave": "up"})");
  EXPECT_EQ(view["keyboard_range"], ordered_json::parse(R"(["F3", "C7"])"));
  const settings::Settings saved = settings::Settings::read(settings_file());
  // F2 is note 41 and an octave up adds 12, which gives 53, or F3. The file and the open editor
  // must agree on it.
  EXPECT_EQ(saved.keyboard_root, 53);
  EXPECT_EQ(e.settings.keyboard_root, 53);
  // The raw text is searched because the parsed checks above say nothing about whether
  // `typing_root` was written.
  std::ifstream in(settings_file());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("keyboard_root"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("typing_root"), std::string::npos) << text.str();
  // The range spans 43 semitones, so the highest root is 127 - 43 = 84, or C6. From 53 the four
  // steps give 65, 77, then 84 instead of 89, and 84 again. The step down then gives 72, or C5,
  // and not the F the range came from.
  for (int i = 0; i < 4; ++i) view = ok("view.set", R"({"keyboard_octave": "up"})");
  EXPECT_EQ(view["keyboard_range"], ordered_json::parse(R"(["C6", "G9"])"));
  view = ok("view.set", R"({"keyboard_octave": "down"})");
  EXPECT_EQ(view["keyboard_range"], ordered_json::parse(R"(["C5", "G8"])"));

  view = ok("view.set", R"({"panel": false, "keyboard": false})");
  EXPECT_EQ(view["panel"], false);
  EXPECT_EQ(view["sections_shown"], false);
  EXPECT_EQ(view["keyboard"], false);
  EXPECT_FALSE(settings::Settings::read(settings_file()).keyboard);
}

// The update check's fetch is a fake curl first on PATH, which counts its
// runs and answers nothing usable.
class AgentVersion : public AgentDescribe {
 protected:
  // The environment members below are set before this body runs, so PATH names `bin` before it
  // exists. That is harmless, because PATH is searched only when `curl` is started.
  AgentVersion() {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(dir_.path() / "tmp");
    const std::filesystem::path curl =
        dir_.write("bin/curl", "#!/bin/sh\necho run >> \"$FAKE_DIR/runs\"\necho '{}'\n");
    // Without the execute permission the script could not be run as `curl`.
    std::filesystem::permissions(curl, std::filesystem::perms::owner_all);
  }
  // Each run of the script appends one line. Before the first run the file does not exist, the
  // stream fails to open and the count is 0.
  std::size_t runs() const {
    std::ifstream in(dir_.path() / "runs");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // The previous PATH stays behind the fake folder so that other tools are still found. The null
  // check is needed because adding a null `char*` to a string is undefined.
  testing::ScopedEnv path_{"PATH",
                           (dir_.path() / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "")};
  testing::ScopedEnv tmp_{"TMPDIR", (dir_.path() / "tmp").string()};
  // The script takes its output folder from this variable, which the child process inherits.
  testing::ScopedEnv fake_{"FAKE_DIR", dir_.path().string()};
};

// `check` true presses whatever the update button currently offers, so the same call does
// something different as the state moves from idle to checking to failed.
TEST_F(AgentVersion, ChecksOnlyWhenAskedAndPressesTheButtonOnce) {
  Editing& e = open();
  const ordered_json idle =
      ordered_json{{"version", "0.1.2"},
                   {"build", update::shown_for(VERSION)},
                   {"update", ordered_json{{"says", "Brackmoor 0.1.2"}, {"button", "CHECK FOR UPDATES"}}}};
  EXPECT_EQ(ok("version").dump(), idle.dump());
  // Null and false both count as not asking, so neither may start a check.
  EXPECT_EQ(ok("version", R"({"check": null})"), idle);
  EXPECT_EQ(ok("version", R"({"check": false})"), idle);
  const auto error = fails("version", R"({"check": "yes"})");
  EXPECT_EQ(error.code(), INVALID_PARAMS);
  EXPECT_EQ(error.message(), "`check` must be true or false");
  // The refused call must not have pressed the button: the state is still idle and the browser
  // closed.
  EXPECT_TRUE(std::holds_alternative<wrenfold_update::Idle>(e.update.state()));
  EXPECT_FALSE(e.browser.is_open());

  ordered_json answer = ok("version", R"({"check": true})");
  EXPECT_EQ(answer["update"]["button"], "CHECKING…");
  EXPECT_TRUE(e.browser.is_open());
  answer = ok("version", R"({"check": true})");  // already checking
  EXPECT_EQ(answer["update"]["button"], "CHECKING…");
  (void)base::testing::wait_until(std::chrono::seconds(30), [&] {
    if (!std::holds_alternative<wrenfold_update::Checking>(e.update.state())) return true;
    // `tick()` is what takes the finished fetch into the state, so the wait has to call it. The
    // result of the wait is dropped because a check that never ended would fail the text
    // comparison below.
    e.update.tick();
    return false;
  });
  answer = ok("version", R"({"check": true})");  // its button now opens the releases page
  EXPECT_EQ(answer["update"].dump(), R"({"says":"COULD NOT CHECK","button":"RELEASES PAGE"})");
  // Three calls asked for a check but only the first fetched: the second found one running and the
  // third found a different button.
  EXPECT_EQ(runs(), 1u);
}

// A snapshot is refused while an AUTO GAIN measurement is outstanding and allowed once it has been
// taken up.
TEST_F(AgentDescribe, SnapshotWaitsForAPendingAutoGainMeasurement) {
  open();
  ok("parameters.set", R"({"values": {"auto_gain": true, "vcf_resonance": 0.7}})");
  const auto& calibration = params_->drive_curve;
  calibration.ask(params_->controls());
  ASSERT_TRUE(calibration.shared()->waiting());
  // Asked twice to show that a refusal leaves the request pending.
  for (int i = 0; i < 2; ++i) {
    const auto error = fails("render.snapshot");
    EXPECT_EQ(error.code(), BUSY);
    EXPECT_EQ(error.message(), "AUTO GAIN is still measuring: wait for it to finish, then capture again");
  }
  // The helper takes the request.
  calibration.shared()->set_sample_rate(48000.0);
  engine::Measurer measurer;
  measurer.attach(calibration);
  measurer.step();
  ASSERT_FALSE(calibration.shared()->waiting());

  const ordered_json snapshot = ok("render.snapshot");
  // The method must return just what a direct capture of the same parameters serializes to.
  EXPECT_EQ(snapshot.dump(), offline::Snapshot::capture(*params_).serialize().dump());
  EXPECT_EQ(snapshot["format"], 1);
  // A tolerance is needed because 0.7 has no exact `float` form and comes back as a slightly
  // different `double`.
  EXPECT_NEAR(snapshot["parameters"]["vcf_resonance"].get<double>(), 0.7, 1e-6);
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
