/*
 * Drives midi.list, midi.learn and midi.remove with JSON parameters, as an agent does, and
 * compares the answers with the state behind them. A learn that names just a control arms it and
 * waits for a controller, while one that adds a channel and a cc or note binds at once and reports
 * it under "assigned". Parameters keep their bindings in midi_map and the two preset actions in
 * pads, so the tests look at both to see that a controller has a single owner. The learning record
 * in Editing carries the status text and pad_changed, which tests clear before a step whose effect
 * they want to see alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/testdata_testing.h"
#include "zl58_plugin/core/agent/golden_testing.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;

class AgentLearn : public testing::AgentTest {
 protected:
  void SetUp() override { open(); }
  // The row object of a control.
  ordered_json row(const ordered_json& list, std::string_view id) {
    for (const ordered_json& r : list["assignments"]) {
      if (r["control"] == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  // Asks for a fresh midi.list on each call, so it sees the binding as it is now and not as an
  // earlier answer gave it. A null controller becomes "none", which lets callers compare plain
  // strings.
  std::string controller_of(std::string_view id) {
    const ordered_json r = row(ok("midi.list"), id);
    return r["controller"].is_null() ? "none" : r["controller"].get<std::string>();
  }
  // Returns just the "assigned" object, so it suits calls that give a channel with a cc or note.
  // Tests that also need the rows of the same answer call midi.learn themselves.
  ordered_json assigned(std::string_view params) { return ok("midi.learn", params)["assigned"]; }
};

TEST_F(AgentLearn, RowsNameTheLearnTableThenThePads) {
  EXPECT_EQ(row_id(0), "vco1_frequency");
  EXPECT_EQ(row_label(11), "VCF FREQUENCY");
  EXPECT_EQ(row_id(47), "previous_preset");
  EXPECT_EQ(row_label(47), "PREVIOUS PRESET");
  EXPECT_EQ(row_id(48), "next_preset");
  EXPECT_EQ(row_label(48), "NEXT PRESET");
  // One past the last row gives an empty id: rows 0 to 46 are parameters and 47 and 48 are the
  // preset actions, 49 in all.
  EXPECT_EQ(row_id(49), "");
  const ordered_json list = ok("midi.list", R"({"ignored": true})");
  ASSERT_EQ(list["assignments"].size(), 49u);
  // The list must keep the order of row_id, since a row's index is also how midi_map names a
  // parameter: VCF FREQUENCY is row 11 and is armed as 11 further down.
  for (std::size_t r = 0; r < 49; ++r) EXPECT_EQ(list["assignments"][r]["control"], row_id(r));
}

TEST_F(AgentLearn, ALearnWaitsForAControllerUntilCancelled) {
  Editing& e = editing();
  const ordered_json idle = ok("midi.list");
  // Null, not a missing key or an empty string, stands for no learn waiting.
  EXPECT_EQ(idle["learning"], nullptr);
  // Cancelling with nothing waiting changes nothing.
  EXPECT_EQ(ok("midi.learn", R"({"cancel": true, "control": "nonsense"})"), idle);
  // The status stays empty as well: a cancel with nothing to cancel has nothing to announce. The
  // nonsense control in that call is not looked up, or the call would have failed.
  EXPECT_EQ(e.learning.status, "");

  // The label is matched despite its case and the spaces around it, and a null channel counts as
  // not given. Otherwise this would be a direct assignment lacking its cc.
  const ordered_json out = ok("midi.learn", R"({"control": " vcf frequency ", "channel": null})");
  EXPECT_EQ(out["waiting"], "move a controller on a MIDI device: it will be VCF FREQUENCY's");
  EXPECT_EQ(out["learning"], "vcf_frequency");
  EXPECT_EQ(row(out, "vcf_frequency")["learning"], true);
  EXPECT_EQ(params_->midi_map->armed(), 11u);
  const ordered_json list = ok("midi.list");
  EXPECT_EQ(list["learning"], "vcf_frequency");
  EXPECT_EQ(row(list, "vcf_frequency")["learning"], true);
  // The learning flag belongs to a single row, so a neighbouring control must stay false while
  // vcf_frequency waits.
  EXPECT_EQ(row(list, "vcf_resonance")["learning"], false);

  // A pad by its spoken name; the parameter's learn stops.
  const ordered_json pad = ok("midi.learn", R"({"control": "Next Preset"})");
  EXPECT_EQ(pad["waiting"], "move a controller on a MIDI device: it will be NEXT PRESET's");
  EXPECT_EQ(pad["learning"], "next_preset");
  // One learn waits at a time across both stores. Arming a pad has to disarm midi_map, or the next
  // controller moved could be claimed by two controls.
  EXPECT_EQ(params_->midi_map->armed(), std::nullopt);
  // Pads are armed by a number counted from 1, with 0 for none, so NEXT PRESET is 2. In midi_map a
  // parameter is armed by its row index, and nullopt means none.
  EXPECT_EQ(params_->pads->armed(), 2u);
  EXPECT_EQ(ok("midi.learn", R"({"control": "previous_preset"})")["learning"], "previous_preset");

  // The whole answer equals the list taken at the start, so arming three controls in turn and
  // cancelling left no binding behind.
  EXPECT_EQ(ok("midi.learn", R"({"cancel": true})"), idle);
  // The status names the control armed last, not the ones it displaced.
  EXPECT_EQ(e.learning.status, "PREVIOUS PRESET: MIDI LEARN CANCELLED.");
  EXPECT_EQ(params_->pads->armed(), 0u);
}

TEST_F(AgentLearn, RefusedCallsChangeNothing) {
  // Gives the refused calls something to damage. Several of them ask for channel 1, CC 20, so a
  // call that took the controller from its owner before failing would show up in the final
  // comparison.
  assigned(R"({"control": "vcf_frequency", "channel": 1, "cc": 20})");
  const ordered_json before = ok("midi.list");
  const std::string not_learned =
      " is not learned by MIDI Learn (as on the panel: the bypass, QUALITY and MIDI BEND RANGE are not)";
  struct Case {
    std::string params;
    std::int64_t code;
    std::string message;
  };
  // Malformed or missing values give INVALID_PARAMS, and well-formed requests that the rules
  // forbid give REFUSED. The messages also pin the order of the checks: a bad `cancel` is reported
  // although `control` is missing, and a cc without a channel is reported as a channel error.
  // Channel 1.0 fails because only whole JSON integers count, and the values 0, 17, -1 and 128 sit
  // just outside their ranges.
  const std::vector<Case> cases = {
      {R"({"control": "quality"})", api::REFUSED, "QUALITY" + not_learned},
      {R"({"control": "bypass", "channel": 1, "cc": 20})", api::REFUSED, "BYPASS (the host's)" + not_learned},
      {R"({"control": "next-preset"})", api::INVALID_PARAMS, "no parameter `next-preset`"},
      {R"({})", api::INVALID_PARAMS, "`control` is required"},
      {R"({"control": 3})", api::INVALID_PARAMS, "`control` must be a string"},
      {R"({"cancel": "yes"})", api::INVALID_PARAMS, "`cancel` must be true or false"},
      {R"({"control": "sync", "cc": 20})", api::INVALID_PARAMS, "`channel` is 1 to 16"},
      {R"({"control": "next_preset", "note": 60})", api::INVALID_PARAMS, "`channel` is 1 to 16"},
      {R"({"control": "sync", "channel": 0, "cc": 20})", api::INVALID_PARAMS, "`channel` is 1 to 16"},
      {R"({"control": "sync", "channel": 17, "cc": 20})", api::INVALID_PARAMS, "`channel` is 1 to 16"},
      {R"({"control": "sync", "channel": 1.0, "cc": 20})", api::INVALID_PARAMS, "`channel` is 1 to 16"},
      {R"({"control": "sync", "channel": "1", "cc": 20})", api::INVALID_PARAMS, "`channel` is 1 to 16"},
      {R"({"control": "sync", "channel": 1})", api::INVALID_PARAMS,
       "give `channel` with `cc` (or, for a preset action, `note`), or none of them"},
      {R"({"control": "next_preset", "channel": 1, "cc": 20, "note": 60})", api::INVALID_PARAMS,
       "give `channel` with `cc` (or, for a preset action, `note`), or none of them"},
      {R"({"control": "sync", "channel": 1, "cc": 128})", api::INVALID_PARAMS, "`cc` is 0 to 127"},
      {R"({"control": "sync", "channel": 1, "cc": -1})", api::INVALID_PARAMS, "`cc` is 0 to 127"},
      {R"({"control": "next_preset", "channel": 1, "note": 60.5})", api::INVALID_PARAMS, "`note` is 0 to 127"},
      {R"({"control": "sync", "channel": 1, "note": 60})", api::REFUSED,
       "SYNC learns a controller (CC); only PREVIOUS PRESET and NEXT PRESET learn notes"},
      {R"({"control": "sync", "channel": 1, "cc": 1})", api::REFUSED,
       "CC 1 is the MOD wheel's source, which MIDI Learn never takes"},
  };
  for (const Case& c : cases) {
    const api::ApiError error = fails("midi.learn", c.params);
    EXPECT_EQ(error.code(), c.code) << c.params;
    EXPECT_EQ(error.message(), c.message) << c.params;
  }
  // An unknown name lists every id, as the parameter methods do.
  EXPECT_EQ(fails("midi.learn", R"({"control": "next-preset"})").to_json()["data"]["ids"].size(), 50u);
  // Removal applies the same rule as learning: a control that cannot be learned is refused, rather
  // than answered as if it had no binding.
  EXPECT_EQ(fails("midi.remove", R"({"control": "quality"})").code(), api::REFUSED);
  EXPECT_EQ(ok("midi.list"), before);
  // The flags are in the order PREVIOUS PRESET, NEXT PRESET. Both stay false because the one
  // successful assignment concerned a parameter and the refused pad calls stopped before any
  // change.
  EXPECT_EQ(editing().learning.pad_changed, (std::array<bool, 2>{false, false}));
}

TEST_F(AgentLearn, ControllersThatAreNeverLearned) {
  struct Case {
    unsigned cc;
    std::string_view reason;
  };
  // Where a reason covers a run of numbers, its ends are tried: 98 and 101 for the RPN and NRPN
  // numbers, 124 and 127 for the channel modes.
  const std::vector<Case> cases = {
      {0, "bank select"},         {32, "bank select"},
      {1, "the modulation wheel"}, {6, "data entry"},
      {38, "data entry"},         {96, "data increment and decrement"},
      {97, "data increment and decrement"}, {98, "an RPN or NRPN number"},
      {101, "an RPN or NRPN number"},       {120, "all sound off"},
      {121, "reset all controllers"},       {122, "local control"},
      {123, "all notes off"},     {124, "a channel mode message"},
      {127, "a channel mode message"},
  };
  // The wheel follows channel aftertouch: CC 1 is only the modulation wheel.
  params_->mod_wheel_code->store(128);
  for (const Case& c : cases) {
    EXPECT_EQ(editing().never_learned(c.cc), c.reason) << c.cc;
    // A parameter and a pad are both tried, since they are bound through different stores and the
    // ban must hold for each. In the format string doubled braces stand for literal ones.
    for (const char* control : {"vcf_frequency", "next_preset"}) {
      EXPECT_EQ(fails("midi.learn", fmt::format(R"({{"control": "{}", "channel": 3, "cc": {}}})", control, c.cc))
                    .message(),
                fmt::format("CC {} is {}, which MIDI Learn never takes", c.cc, c.reason));
    }
  }
  // The method would reject 128 earlier with its range message, so this is asked directly. The
  // wheel's code is also 128 at this point, yet the answer must be that it is no control change,
  // not that it is the wheel's source.
  EXPECT_EQ(editing().never_learned(128), "not a control change");
  // No reason means the controller may be learned. CC 11 is free here and is banned a few lines
  // down, once the wheel follows it.
  EXPECT_EQ(editing().never_learned(11), std::nullopt);
  // The wheel's own source comes first.
  params_->mod_wheel_code->store(11);
  EXPECT_EQ(editing().never_learned(11), "the MOD wheel's source");
  EXPECT_EQ(fails("midi.learn", R"({"control": "vcf_frequency", "channel": 1, "cc": 11})").message(),
            "CC 11 is the MOD wheel's source, which MIDI Learn never takes");
  EXPECT_EQ(ok("midi.list")["mod_wheel_source"], "CC 11 · EXPRESSION");
  // As the wheel's source by default, CC 1 is refused as that.
  params_->mod_wheel_code->store(1);
  EXPECT_EQ(editing().never_learned(1), "the MOD wheel's source");
}

TEST_F(AgentLearn, AControllerMovesBetweenParameters) {
  // Comparing the dumped text checks the order of the keys too, as ordered_json keeps insertion
  // order. Both nulls say that the control had no binding before and that nobody else owned the
  // controller.
  EXPECT_EQ(assigned(R"({"control": "VCF FREQUENCY", "channel": 1, "cc": 20})").dump(),
            R"({"control":"vcf_frequency","controller":"CH 1 · CC 20","replaced":null,"taken_from":null})");
  // The two fields look in opposite directions: taken_from is the id of the control that lost this
  // controller, and replaced is the controller that this control had before. Here the first is set
  // and the second is null.
  EXPECT_EQ(assigned(R"({"control": "vcf_resonance", "channel": 1, "cc": 20})").dump(),
            R"({"control":"vcf_resonance","controller":"CH 1 · CC 20","replaced":null,"taken_from":"vcf_frequency"})");
  EXPECT_EQ(controller_of("vcf_frequency"), "none");
  // Channel 16 is the top of the range. The control gives up its own CC 20 for CC 21, so this time
  // replaced is filled.
  const ordered_json now = ok("midi.learn", R"({"control": "vcf_resonance", "channel": 16, "cc": 21})");
  EXPECT_EQ(now["assigned"]["replaced"], "CH 1 · CC 20");
  EXPECT_EQ(row(now, "vcf_resonance").dump(),
            R"({"control":"vcf_resonance","label":"VCF RESONANCE","controller":"CH 16 · CC 21","channel":16,)"
            R"("cc":21,"note":null,"learning":false})");
  // Channels count from 1 in the JSON and from 0 in the map, so channel 16 is stored as 15. Row 12
  // is VCF RESONANCE.
  EXPECT_EQ(params_->midi_map->assignment(12), (wrenfold_learn::Cc{15, 21}));
}

TEST_F(AgentLearn, PadsTakeNotesAndControllersFromEachOtherAndFromParameters) {
  Editing& e = editing();
  EXPECT_EQ(assigned(R"({"control": "next_preset", "channel": 2, "note": 60})")["taken_from"], nullptr);
  EXPECT_EQ(e.learning.pad_changed, (std::array<bool, 2>{false, true}));
  // Cleared by hand so that the next check shows what the next call did alone.
  e.learning.pad_changed = {};
  // The note moves from NEXT PRESET to PREVIOUS PRESET.
  const ordered_json moved = ok("midi.learn", R"({"control": "PREVIOUS PRESET", "channel": 2, "note": 60})");
  EXPECT_EQ(moved["assigned"].dump(),
            R"({"control":"previous_preset","controller":"CH 2 · NOTE 60","replaced":null,"taken_from":"next_preset"})");
  // A move between pads marks both, the one that gained the note and the one that lost it.
  EXPECT_EQ(e.learning.pad_changed, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(row(moved, "previous_preset").dump(),
            R"({"control":"previous_preset","label":"PREVIOUS PRESET","controller":"CH 2 · NOTE 60","channel":2,)"
            R"("cc":null,"note":60,"learning":false})");
  EXPECT_EQ(row(moved, "next_preset")["controller"], nullptr);

  // A controller drives a pad or a parameter, never both.
  assigned(R"({"control": "lfo_rate", "channel": 1, "cc": 30})");
  e.learning.pad_changed = {};
  // Both fields are filled at once: the pad drops its note, and the parameter loses CC 30.
  const ordered_json to_pad = assigned(R"({"control": "previous_preset", "channel": 1, "cc": 30})");
  EXPECT_EQ(to_pad["replaced"], "CH 2 · NOTE 60");
  EXPECT_EQ(to_pad["taken_from"], "lfo_rate");
  EXPECT_EQ(controller_of("lfo_rate"), "none");
  // Only PREVIOUS PRESET is marked. The other side of the move was a parameter, which has no flag
  // here.
  EXPECT_EQ(e.learning.pad_changed, (std::array<bool, 2>{true, false}));
  e.learning.pad_changed = {};
  EXPECT_EQ(assigned(R"({"control": "lfo_rate", "channel": 1, "cc": 30})")["taken_from"], "previous_preset");
  EXPECT_EQ(controller_of("previous_preset"), "none");
  // Losing a controller to a parameter marks the pad just as gaining one did.
  EXPECT_EQ(e.learning.pad_changed, (std::array<bool, 2>{true, false}));
}

TEST_F(AgentLearn, RemovingGivesTheRemovedBinding) {
  // The raw string needs the j delimiter because the label ends in a bracket followed by a quote,
  // which would close a plain one. Removing from a control with no binding succeeds and gives
  // null.
  EXPECT_EQ(ok("midi.remove", R"j({"control": "LFO (rate)"})j").dump(), R"({"control":"lfo_rate","removed":null})");
  assigned(R"({"control": "lfo_rate", "channel": 1, "cc": 30})");
  assigned(R"({"control": "next_preset", "channel": 10, "note": 36})");
  // Assigning NEXT PRESET has just set its flag. Without this reset the check after the removals
  // would pass even if removing marked nothing.
  editing().learning.pad_changed = {};
  EXPECT_EQ(ok("midi.remove", R"({"control": "lfo_rate"})").dump(),
            R"({"control":"lfo_rate","removed":"CH 1 · CC 30"})");
  EXPECT_EQ(editing().learning.status, "LFO (rate): CH 1 · CC 30 REMOVED.");
  EXPECT_EQ(ok("midi.remove", R"({"control": "next preset"})").dump(),
            R"({"control":"next_preset","removed":"CH 10 · NOTE 36"})");
  // Two bindings were removed but one flag is set, since lfo_rate is a parameter.
  EXPECT_EQ(editing().learning.pad_changed, (std::array<bool, 2>{false, true}));
  EXPECT_EQ(controller_of("lfo_rate"), "none");
  EXPECT_EQ(controller_of("next_preset"), "none");
  EXPECT_EQ(fails("midi.remove").message(), "`control` is required");
}

// testdata/midi_list.json; ZL58_REMAKE_GOLDENS=1 writes it anew:
//   ZL58_REMAKE_GOLDENS=1 build/src/zl58_plugin/zl58_plugin_tests --gtest_filter='AgentLearn.*Golden*'
TEST_F(AgentLearn, TheWholeListGolden) {
  params_->mod_wheel_code->store(2);
  // The bindings cover each form a row can take: a parameter on the first and on the last channel,
  // a pad on a note and a pad on a controller. Note 0 is included because it is a real note and
  // must not read as absent.
  assigned(R"({"control": "vco1_frequency", "channel": 1, "cc": 74})");
  assigned(R"({"control": "timbre_filter", "channel": 16, "cc": 71})");
  assigned(R"({"control": "previous_preset", "channel": 1, "note": 0})");
  assigned(R"({"control": "next_preset", "channel": 1, "cc": 64})");
  // Leaves a learn waiting, so that the list also has a control under "learning" and a row with
  // its flag set.
  ok("midi.learn", R"({"control": "drive"})");
  api::testing::expect_golden_in(base::testing::testdata_beside(__FILE__), "midi_list.json",
                                 ok("midi.list").dump(2) + "\n");
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
