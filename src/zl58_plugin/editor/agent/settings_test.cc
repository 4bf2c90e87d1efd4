/*
 * Checks `settings.get` and `settings.set` against the places a setting ends up in: the answer,
 * the parameters, the editor and the settings file. The tests cover reading, changing, what is
 * written to the file, and calls that must fail without leaving a trace. Some settings belong to
 * the plugin instance and never reach the file, while others are kept in it, so the tests look at
 * both. No settings file is written before the editor opens, so the first read shows the defaults.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

using nlohmann::ordered_json;

class AgentSettings : public testing::AgentTest {
 protected:
  void SetUp() override { open(); }
  // Reads the file anew, so a value that changed only in the editor's memory does not pass for a
  // saved one.
  settings::Settings saved() { return settings::Settings::read(settings_file()); }
  // The raw text shows which keys were written; a parsed Settings would fill in the others with
  // defaults.
  std::string file_text() {
    std::ifstream in(settings_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The usable area of 1920 by 1040 takes 75% and 100% with the short
  // lower area, and FIT TO SCREEN with the tall one.
  static ordered_json sizes() {
    return ordered_json::parse(R"([{"label": "75%", "width": 825, "fits": true},
      {"label": "100%", "width": 1100, "fits": true}, {"label": "125%", "width": 1375, "fits": false},
      {"label": "150%", "width": 1650, "fits": false}, {"label": "200%", "width": 2200, "fits": false},
      {"label": "FIT TO SCREEN", "width": 786, "fits": true}])");
  }
};

TEST_F(AgentSettings, TheSettingsObject) {
  const ordered_json expected = ordered_json::parse(R"({
    "quality_indicator": true, "lettering": "LARGE", "calibration": "MEASURED", "vco_frequency_law": "EVEN",
    "lfo_range": "DRAWN", "mod_wheel_source": "CC 1 · MODULATION WHEEL", "agents": false,
    "agents_for_this_session": false, "size": {"width": 1100, "sizes": []}})");
  // `settings.get` takes no parameters, and an extra member does not fail it.
  ordered_json state = ok("settings.get", R"({"ignored": 1})");
  // The long list is compared on its own and then emptied, so that the text comparison below stays
  // readable.
  ASSERT_EQ(state["size"]["sizes"], sizes());
  state["size"]["sizes"] = ordered_json::array();
  EXPECT_EQ(state.dump(), expected.dump());  // the keys' order too
  // A call with no members succeeds, changes nothing and answers with the plain state.
  EXPECT_EQ(ok("settings.set", "{}"), ok("settings.get"));

  // Codes that read as their first choice, or as the wheel's own controller.
  params_->mod_wheel_code->store(0);
  // There are four letterings and three calibrations, so 7 and 9 lie beyond the words and must
  // read as the first ones.
  editing().settings.lettering = 7;
  params_->set_calibration(static_cast<zl58::calibration::Calibration>(9));
  zl58_plugin::agent::force(true);
  state = ok("settings.get");
  EXPECT_EQ(state["mod_wheel_source"], "CC 1 · MODULATION WHEEL");
  EXPECT_EQ(state["lettering"], "STANDARD");
  EXPECT_EQ(state["calibration"], "DRAWN");
  EXPECT_EQ(state["agents_for_this_session"], true);

  // Without a usable area every size fits and FIT TO SCREEN is the default width.
  area_.reset();
  state = ok("settings.get");
  // Row 4 is 200%, which did not fit the usable area before; row 5 is FIT TO SCREEN, whose width
  // was 786.
  EXPECT_EQ(state["size"]["sizes"][4]["fits"], true);
  EXPECT_EQ(state["size"]["sizes"][5]["width"], 1100);
}

TEST_F(AgentSettings, EachSettingChangesAsTheMenuChangesIt) {
  // The spellings are uneven on purpose: outer blanks, small letters and an underscore in `cc_64`
  // must all be understood, and the answer gives the menu's own words.
  const ordered_json out = ok("settings.set", R"({"lettering": " larger ", "calibration": "measured, perfect tuning",
    "vco_frequency_law": "analog", "lfo_range": "Reference", "mod_wheel_source": "cc_64", "quality_indicator": false,
    "size": 825})");
  EXPECT_EQ(out["lettering"], "LARGER");
  EXPECT_EQ(out["calibration"], "MEASURED, PERFECT TUNING");
  EXPECT_EQ(out["vco_frequency_law"], "ANALOG");
  EXPECT_EQ(out["lfo_range"], "REFERENCE");
  EXPECT_EQ(out["mod_wheel_source"], "CC 64");
  EXPECT_EQ(out["quality_indicator"], false);
  EXPECT_EQ(out["size"]["width"], 825);
  // The requested width waits in `pending_width` while `width` keeps the old value, yet the answer
  // above already reports 825.
  EXPECT_EQ(editing().pending_width, 825u);
  EXPECT_EQ(editing().width, 1100u);  // the window follows on the next frame
  // LARGER is the third lettering, counted from 0, and the same 2 is found in the file below.
  EXPECT_EQ(editing().renderer.lettering(), lettering_of(2));
  EXPECT_EQ(params_->calibration(), zl58::calibration::Calibration::PERFECT_TUNING);
  EXPECT_EQ(params_->vco_law(), zl58::calibration::Law::ANALOG);
  EXPECT_EQ(params_->lfo_range(), params::LfoRange::REFERENCE);
  EXPECT_EQ(params_->mod_wheel_code->load(), 64);
  // The file is checked for the lettering, the wheel source and the quality indicator, which are
  // kept beyond this instance.
  const settings::Settings file = saved();
  EXPECT_EQ(file.lettering, 2u);
  EXPECT_EQ(file.mod_wheel_source, 64);
  EXPECT_FALSE(file.ultra_shutter);

  EXPECT_EQ(ok("settings.set", R"({"mod_wheel_source": "channel aftertouch"})")["mod_wheel_source"],
            "CHANNEL AFTERTOUCH");
  // Channel aftertouch has the code 128, just past the controllers 0 to 127, whose code is their
  // own number.
  EXPECT_EQ(saved().mod_wheel_source, 128);
  // Both ways of naming the fitted size work in any case and give the width of the last row.
  EXPECT_EQ(ok("settings.set", R"({"size": "FIT"})")["size"]["width"], 786);
  EXPECT_EQ(ok("settings.set", R"({"size": "Fit To Screen"})")["size"]["width"], 786);
  EXPECT_EQ(editing().pending_width, 786u);
  // A null changes nothing.
  EXPECT_EQ(ok("settings.set", R"({"quality_indicator": null, "lettering": null})")["quality_indicator"], false);
}

TEST_F(AgentSettings, OnlyTheChangedKeysAreWritten) {
  ok("settings.set", R"({"lettering": "largest"})");
  // No other setting appears, so defaults are not frozen into the file by a change to one of them.
  EXPECT_EQ(file_text(), "format = 1\nlettering = \"largest\"\n");
  ok("settings.set", R"({"calibration": "DRAWN"})");  // the instance's own: not in the file
  EXPECT_EQ(file_text(), "format = 1\nlettering = \"largest\"\n");
}

// Nearly every case pairs its fault with a lettering that would be accepted alone. If a value were
// applied before all were checked, the state compared after the call would show LARGEST.
TEST_F(AgentSettings, AFailingCallChangesNothing) {
  struct Case {
    const char* params;
    std::int64_t code;
    const char* message;
  };
  // The names come in the order of KEYS in the settings code, so adding a setting there changes
  // this text.
  const char* const unknown =
      "no setting `zoom`; there are quality_indicator, lettering, calibration, vco_frequency_law, lfo_range, "
      "mod_wheel_source, size, agents";
  const char* const size = "`size` is one of the widths zl58_settings lists, or FIT";
  const std::int64_t params = zl58_plugin::agent::INVALID_PARAMS;
  const std::int64_t refused = zl58_plugin::agent::REFUSED;
  // The code tells two kinds of failure apart: `params` for a value that cannot be understood,
  // `refused` for one that is clear but not allowed, such as a size too large for the screen or
  // turning agents on.
  const Case cases[] = {
      {R"({"lettering": "largest", "zoom": 2})", params, unknown},
      {R"({"lettering": "largest", "size": 1100.0})", params, size},
      {R"({"lettering": "largest", "size": " fit"})", params, size},
      {R"({"lettering": "largest", "size": 1101})", params, size},
      {R"({"lettering": "largest", "size": -825})", params, size},
      {R"({"lettering": "largest", "size": 1375})", refused, "125% does not fit the screen"},
      {R"({"lettering": "largest", "agents": true})", refused, "an agent can only turn agents off; the player turns them on"},
      {R"({"lettering": "largest", "agents": "off"})", refused, "an agent can only turn agents off; the player turns them on"},
      {R"({"lettering": "largest", "quality_indicator": "no"})", params, "`quality_indicator` is true or false"},
      {R"({"lettering": "huge"})", params, "`lettering` is STANDARD, LARGE, LARGER or LARGEST, not HUGE"},
      {R"({"lettering": 2})", params, "`lettering` must be a string"},
      {R"({"lettering": "largest", "calibration": "MEASURED,PERFECT TUNING"})", params,
       "`calibration` is DRAWN or MEASURED or MEASURED, PERFECT TUNING, not MEASURED,PERFECT TUNING"},
      {R"({"lettering": "largest", "vco_frequency_law": "odd"})", params, "`vco_frequency_law` is EVEN or ANALOG, not ODD"},
      {R"({"lettering": "largest", "lfo_range": true})", params, "`lfo_range` must be a string"},
      {R"({"lettering": "largest", "mod_wheel_source": " cc 6 "})", refused,
       "CC 6 is data entry, which cannot move the MOD wheel"},
      {R"({"lettering": "largest", "mod_wheel_source": "wheel"})", params,
       "`mod_wheel_source` is CC 0 to 127, CHANNEL AFTERTOUCH or POLYPHONIC AFTERTOUCH, not WHEEL"},
      {R"([])", params, "settings are an object"},
  };
  const ordered_json before = ok("settings.get");
  for (const Case& c : cases) {
    const auto error = fails("settings.set", c.params);
    EXPECT_EQ(error.code(), c.code) << c.params;
    EXPECT_EQ(error.message(), c.message) << c.params;
    // Compared after every call and not once at the end, so a failure names the case that left a
    // change.
    EXPECT_EQ(ok("settings.get"), before) << c.params;
  }
  // No file existed at the start, so finding none now proves that no failing call saved anything.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  // Checked apart from the state, because `settings.get` reports the present width and would not
  // show a size still waiting.
  EXPECT_EQ(editing().pending_width, std::nullopt);
  // The error brings the valid sizes along, so a caller can choose again without asking for the
  // settings.
  EXPECT_EQ(*fails("settings.set", R"({"size": 1100.0})").data(), (ordered_json{{"sizes", sizes()}}));
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
