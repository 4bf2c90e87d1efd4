/*
 * Runs the `presets.*` calls an agent can make and compares their answers with three other views
 * of the same state: the shared library, the drawer's status line and the preset parameter. ok()
 * makes a call that should succeed and gives its result, fails() one that should not and gives its
 * error; both take the parameters as JSON text. SetUp() saves two presets and then opens the
 * editor, so the tests can rely on those names and on the rest being the factory's. Within a test
 * the calls build on one another, so moving one changes what the later ones find.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

namespace fs = std::filesystem;
namespace library = presets::library;
using nlohmann::ordered_json;

// A library with two presets of the user's own beside the factory ones.
class AgentPresets : public testing::AgentTest {
 protected:
  // Saves come before open(), so the editor starts with both presets in place. Their levels and
  // tags differ on purpose: -3.0 tells a loaded Low Drone apart, and the capital in `Bass` lets
  // the tests see whether case matters.
  void SetUp() override {
    const library::Library shared = library::Library::shared();
    ASSERT_TRUE(shared.save_on("Low Drone", {{"level", -3.0}}, library::Law::EVEN, library::Tags{"Bass", "drone"},
                               std::nullopt));
    ASSERT_TRUE(shared.save_on("Thin Lead", {{"level", -6.0}}, library::Law::EVEN, library::Tags{"lead"},
                               std::nullopt));
    open();
  }
  std::vector<std::string> names(const ordered_json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["name"]);
    return out;
  }
  // Asks the library directly, not through `presets.list`, so a listing that drops a row cannot
  // agree with itself. Factory presets are included, which keeps the tests free of a fixed number.
  std::size_t count() { return library::Library::shared().entries().entries.size(); }
  std::string status() { return editing().browser.drawer.status; }
  // The name held by the preset parameter, in the library's spelling; empty when no preset is
  // current, where the JSON answers have null.
  std::string current() { return params_->preset->get(); }
};

TEST_F(AgentPresets, ListFiltersLikeTheDrawer) {
  const ordered_json all = ok("presets.list");
  EXPECT_EQ(all["presets"].size(), count());
  EXPECT_EQ(all["total"], count());
  // A search of blanks alone counts as no search and filters nothing out.
  EXPECT_EQ(ok("presets.list", R"({"search": "   "})")["presets"].size(), count());
  EXPECT_EQ(all["unreadable_files"], ordered_json::array());
  EXPECT_EQ(all["current"], ordered_json::parse(R"({"name": null, "found": false, "changed": false, "favorite": false})"));
  EXPECT_TRUE(std::find(all["tags"].begin(), all["tags"].end(), "drone") != all["tags"].end());

  // Three leniencies in one call: `bass` finds the tag `Bass`, the 3 among the tags does not fail
  // the call, and a null `favorites` counts as not given.
  const ordered_json drone = ok("presets.list", R"({"search": "drone", "tags": ["bass", 3], "favorites": null})");
  EXPECT_EQ(names(drone["presets"]), (std::vector<std::string>{"Low Drone"}));
  // `total` stays the size of the whole library, however few rows the filters leave.
  EXPECT_EQ(drone["total"], count());
  EXPECT_EQ(drone["presets"][0],
            ordered_json::parse(R"({"name": "Low Drone", "tags": ["Bass", "drone"], "description": null,
                                    "origin": "yours", "favorite": false, "current": false})"));

  // The rows come as Low Drone, then Thin Lead; the check of `current` further down relies on
  // these positions.
  EXPECT_EQ(names(ok("presets.list", R"({"mine": true})")["presets"]),
            (std::vector<std::string>{"Low Drone", "Thin Lead"}));
  // A tab given as false does not clash with another given as true; two true ones do, as the first
  // case below shows.
  const ordered_json factory = ok("presets.list", R"({"favorites": false, "factory": true})");
  // The two presets from SetUp() are the user's only ones here, so the factory tab holds the
  // remainder.
  EXPECT_EQ(factory["presets"].size(), count() - 2);
  for (const auto& row : factory["presets"]) EXPECT_EQ(row["origin"], "factory");

  // Loading moves the mark to the second row, and the first must stay unmarked.
  ok("presets.load", R"({"name": "thin lead"})");
  const ordered_json marked = ok("presets.list", R"({"mine": true})");
  EXPECT_EQ(marked["presets"][0]["current"], false);
  EXPECT_EQ(marked["presets"][1]["current"], true);

  struct Case {
    const char* params;
    const char* message;
  };
  for (const Case& c : {Case{R"({"favorites": true, "factory": true})",
                             "`favorites`, `mine` and `factory` are the drop-down's tabs: one at a time"},
                        Case{R"({"search": 3})", "`search` must be a string"},
                        Case{R"({"tags": "bass"})", "`tags` must be a list of strings"},
                        Case{R"({"mine": "yes"})", "`mine` must be true or false"}}) {
    // Compares the whole error, not just its text, so a right message under another code fails
    // too.
    EXPECT_EQ(fails("presets.list", c.params), ApiError::params(c.message)) << c.params;
  }
}

TEST_F(AgentPresets, LoadFindsANameIgnoringCaseAndSuggestsSimilarOnes) {
  // The answer gives the name as the library spells it, not as the call did, and so does the
  // parameter read below.
  const ordered_json loaded = ok("presets.load", R"({"name": "LOW drone"})");
  EXPECT_EQ(loaded, ordered_json::parse(
                        R"({"preset": {"name": "Low Drone", "found": true, "changed": false, "favorite": false}})"));
  EXPECT_EQ(current(), "Low Drone");
  // The level comes from SetUp(); finding it in the parameter shows that the sound was applied and
  // not just its name.
  EXPECT_NEAR(params_->level.value(), -3.0, 1e-3);

  // Loading does not trim: the blank at the end makes this another name. `presets.save` does trim,
  // so the two calls treat the same text differently. The near miss still turns up under
  // `similar`.
  const auto missing = fails("presets.load", R"({"name": "Low Drone "})");
  EXPECT_EQ(missing.code(), zl58_plugin::agent::INVALID_PARAMS);
  EXPECT_EQ(missing.message(), "no preset is named `Low Drone `");
  EXPECT_EQ(*missing.data(), ordered_json::parse(R"({"similar": ["Low Drone"]})"));
  // Never more than eight; a word everything has.
  const auto many = fails("presets.load", R"({"name": "e"})");
  EXPECT_EQ((*many.data())["similar"].size(), 8u);
  // With nothing alike the list is there but empty, so a caller can read `similar` without testing
  // for it.
  EXPECT_EQ(*fails("presets.load", R"({"name": "zzz"})").data(), ordered_json::parse(R"({"similar": []})"));
  // A value of the wrong type and a missing one get different messages, though both are parameter
  // errors.
  EXPECT_EQ(fails("presets.load", R"({"name": 3})"), ApiError::params("`name` must be a string"));
  EXPECT_EQ(fails("presets.load"), ApiError::params("`name` is required"));
}

TEST_F(AgentPresets, StepMovesThroughTheDrawersRows) {
  // The step must be a whole number: 1.0 is refused although it equals 1, and so is the text `1`.
  // Missing and null get the same message as a wrong value, as there is no default direction.
  for (const char* params : {R"({"by": 1.0})", R"({"by": 2})", R"({"by": "1"})", "{}", R"({"by": null})"}) {
    EXPECT_EQ(fails("presets.step", params), ApiError::params("`by` is 1 (next) or -1 (previous)")) << params;
  }
  editing().browser.tick(*params_);  // the first frame fills the rows
  // Guards front() and back() below, which have no defined result on an empty list.
  ASSERT_FALSE(editing().browser.listed().empty());
  // The names are copied out before any step, so the checks do not depend on the rows staying as
  // they are.
  const std::string first = editing().browser.listed().front().sound.name;
  const std::string last = editing().browser.listed().back().sound.name;
  // With no preset current, a step forward lands on the first row.
  EXPECT_EQ(ok("presets.step", R"({"by": 1})")["preset"]["name"], first);
  // One back from the first row wraps round to the last.
  EXPECT_EQ(ok("presets.step", R"({"by": -1})")["preset"]["name"], last);
  EXPECT_EQ(current(), last);
}

TEST_F(AgentPresets, InitRestoresTheInitialSound) {
  // Loads a preset first, so that there is a name for the initial sound to clear.
  ok("presets.load", R"({"name": "Low Drone"})");
  const ordered_json out = ok("presets.init");
  // No preset is null in the answer but an empty string in the parameter.
  EXPECT_EQ(out["preset"]["name"], nullptr);
  EXPECT_EQ(out["said"], "Initial sound restored. SAVE AS keeps your new patch.");
  EXPECT_EQ(current(), "");
}

TEST_F(AgentPresets, SaveTrimsTheNameAndNeedsReplaceToSaveOverOne) {
  // Blanks are cut from the ends of the name and of each tag: `  Night Pad  ` is kept as `Night
  // Pad`, ` soft ` as `soft`.
  ordered_json out = ok("presets.save", R"({"name": "  Night Pad  ", "tags": ["pad", " soft "]})");
  EXPECT_EQ(out["saved"], "Night Pad");
  EXPECT_EQ(out["origin"], "yours");
  EXPECT_EQ(out["preset"]["name"], "Night Pad");
  EXPECT_EQ(status(), "Saved Night Pad.");
  EXPECT_EQ(library::Library::shared().find("Night Pad")->sound.tags, (library::Tags{"pad", "soft"}));

  // The clash is found ignoring case, and the message names the entry as stored. It is a refusal
  // and not a parameter error, because the same call with `replace` true would go through.
  EXPECT_EQ(fails("presets.save", R"({"name": "night pad"})"),
            ApiError::refused("Night Pad is a preset of yours: give `replace` true to save over it"));
  EXPECT_EQ(fails("presets.save", R"({"name": "Starting Point"})"),
            ApiError::refused("Starting Point is a factory preset: give `replace` true to save over it"));
  // Without tags the entry's own stay; an empty list clears them.
  ok("presets.save", R"({"name": "Night Pad", "replace": true})");
  EXPECT_EQ(library::Library::shared().find("Night Pad")->sound.tags, (library::Tags{"pad", "soft"}));
  ok("presets.save", R"({"name": "Night Pad", "replace": true, "tags": []})");
  EXPECT_TRUE(library::Library::shared().find("Night Pad")->sound.tags.empty());
  // Saving over a factory preset makes it an edited one rather than one of the user's own, so the
  // next refusal words it differently.
  EXPECT_EQ(ok("presets.save", R"({"name": "Starting Point", "replace": true})")["origin"], "edited");
  EXPECT_EQ(fails("presets.save", R"({"name": "Starting Point"})").message(),
            "Starting Point is your edit of a factory preset: give `replace` true to save over it");

  // Taken before the failing saves, so that the count afterwards shows none of them left an entry
  // behind.
  const std::size_t before = count();
  struct Case {
    const char* params;
    const char* message;
  };
  // The first four use a name that is free, so only the faulty member can fail them. In the last
  // the name is blank once trimmed; its empty message means that just the code is checked.
  for (const Case& c : {Case{R"({"name": "Comma", "tags": ["a,b"]})", "the tag `a,b` has a comma in it"},
                        Case{R"({"name": "Comma", "tags": ["a", 1]})", "tags are strings"},
                        Case{R"({"name": "Comma", "tags": "a"})", "`tags` must be a list of strings"},
                        Case{R"({"name": "Comma", "replace": 1})", "`replace` must be true or false"},
                        Case{R"({"name": "   "})", ""}}) {
    const auto error = fails("presets.save", c.params);
    EXPECT_EQ(error.code(), zl58_plugin::agent::INVALID_PARAMS) << c.params;
    if (*c.message != '\0') {
      EXPECT_EQ(error.message(), c.message) << c.params;
    }
  }
  EXPECT_EQ(count(), before);
  EXPECT_FALSE(library::Library::shared().find("Comma").has_value());
}

TEST_F(AgentPresets, RenameTagsAndFavorite) {
  // Loads the preset first, because the rename must also carry the current name along: the answer
  // still has it found and unchanged.
  ok("presets.load", R"({"name": "Thin Lead"})");
  EXPECT_EQ(ok("presets.rename", R"({"name": "thin lead", "to": "Wide Lead"})"),
            ordered_json::parse(R"({"renamed": "Thin Lead", "to": "Wide Lead",
                                    "preset": {"name": "Wide Lead", "found": true, "changed": false, "favorite": false}})"));
  EXPECT_EQ(current(), "Wide Lead");
  // Taking another preset's name is refused, so a rename cannot overwrite Low Drone.
  EXPECT_EQ(fails("presets.rename", R"({"name": "Wide Lead", "to": "Low Drone"})").code(),
            zl58_plugin::agent::REFUSED);
  EXPECT_EQ(fails("presets.rename", R"({"name": "Wide Lead"})"), ApiError::params("`to` is required"));

  EXPECT_EQ(fails("presets.tags", R"({"name": "Wide Lead"})"), ApiError::params("`tags` is required"));
  // Tags that differ only in case are one tag and the first spelling stays: `Solo`, `solo`,
  // `bright` become `Solo`, `bright`.
  EXPECT_EQ(ok("presets.tags", R"({"name": "wide lead", "tags": ["Solo", "solo", "bright"]})"),
            ordered_json::parse(R"({"preset": "Wide Lead", "tags": ["Solo", "bright"]})"));
  EXPECT_EQ(library::Library::shared().find("Wide Lead")->sound.tags, (library::Tags{"Solo", "bright"}));

  // The text `true` is not taken for a boolean, and leaving the member out gives the same message:
  // this call sets a state and does not toggle it.
  EXPECT_EQ(fails("presets.favorite", R"({"name": "Wide Lead", "favorite": "true"})"),
            ApiError::params("`favorite` is true or false"));
  EXPECT_EQ(fails("presets.favorite", R"({"name": "Wide Lead"})"), ApiError::params("`favorite` is true or false"));
  EXPECT_EQ(ok("presets.favorite", R"({"name": "Wide Lead", "favorite": true})"),
            ordered_json::parse(R"({"preset": "Wide Lead", "favorite": true})"));
  EXPECT_EQ(ok("presets.list", R"({"favorites": true})")["presets"].size(), 1u);
  // Wide Lead is still the current preset, so the editor's own state must show the new mark as
  // well.
  EXPECT_EQ(editing().preset_state()["favorite"], true);
}

TEST_F(AgentPresets, DeleteRevertAndRestore) {
  // Restoring with nothing hidden succeeds with an empty list and is not an error.
  EXPECT_EQ(ok("presets.restore"), ordered_json::parse(R"({"restored": []})"));
  EXPECT_EQ(status(), "No factory preset was deleted.");

  // A preset of the user's own is really removed, so `hidden` is false and no note offers a way
  // back.
  EXPECT_EQ(ok("presets.delete", R"({"name": "low drone"})"),
            ordered_json::parse(R"({"deleted": "Low Drone", "hidden": false, "note": null})"));
  EXPECT_EQ(status(), "Deleted Low Drone.");
  EXPECT_FALSE(library::Library::shared().find("Low Drone").has_value());
  // A factory preset is only hidden. The library no longer finds it, yet the restore below brings
  // it back by name.
  EXPECT_EQ(ok("presets.delete", R"({"name": "Vibrato"})"),
            ordered_json::parse(R"({"deleted": "Vibrato", "hidden": true,
                                    "note": "a factory preset is hidden; zl58_presets_restore brings it back"})"));
  EXPECT_FALSE(library::Library::shared().find("Vibrato").has_value());
  EXPECT_EQ(ok("presets.restore"), ordered_json::parse(R"({"restored": ["Vibrato"]})"));
  EXPECT_EQ(status(), "Restored Vibrato.");

  // Vibrato is back but unedited and Thin Lead is the user's own; neither has a factory version to
  // return to, so both get the same refusal.
  EXPECT_EQ(fails("presets.revert", R"({"name": "Vibrato"})"),
            ApiError::refused("only a factory preset you changed can be reverted"));
  EXPECT_EQ(fails("presets.revert", R"({"name": "Thin Lead"})"),
            ApiError::refused("only a factory preset you changed can be reverted"));
  // Saving over Vibrato makes the edit that the revert then drops, leaving its origin as FACTORY
  // again.
  ok("presets.save", R"({"name": "Vibrato", "replace": true})");
  EXPECT_EQ(ok("presets.revert", R"({"name": "VIBRATO"})"),
            ordered_json::parse(R"({"reverted": "Vibrato", "factory": "Vibrato"})"));
  EXPECT_EQ(status(), "Vibrato is the factory's again.");
  EXPECT_EQ(library::Library::shared().find("Vibrato")->origin, library::Origin::FACTORY);
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
