/*
 * Tests the bindings, the two pads and the preset actions that a press starts, without a host. The
 * first tests drive Binding, Pads and PressState directly. The fixture then saves three presets in
 * a temporary directory and plays both sides of an action on one thread: request queues it,
 * prepare readies it, apply sets the parameters through a recording process context, and a second
 * prepare does the follow-up that changes the preset name. One test gives the prepare side to a
 * real Preparer thread instead.
 */
#include "zl58_plugin/core/presets/pad_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "zl58_plugin/core/presets/presets.h"

namespace zl58_plugin::presets::pads {
namespace {

using Kind = Binding::Kind;
using plugin_framework::Param;

Binding note(std::uint8_t channel, std::uint8_t number) { return Binding{Kind::NOTE, channel, number}; }
Binding cc(std::uint8_t channel, std::uint8_t number) { return Binding{Kind::CONTROLLER, channel, number}; }

TEST(BindingTest, CodesWordsAndTexts) {
  struct Case {
    Binding binding;
    std::uint32_t code;
    std::string text;
  };
  // The table holds both ends of the code range: controller 0 on channel 0 is 1, the smallest, and
  // note 127 on channel 15 is 1 + 4095 = 4096, the largest.
  const Case cases[] = {
      {note(0, 60), 1 + (1u << 11 | 60), "CH 1 · NOTE 60"},
      {cc(15, 74), 1 + (15u << 7 | 74), "CH 16 · CC 74"},
      {cc(0, 0), 1, "CH 1 · CC 0"},
      {note(15, 127), 4096, "CH 16 · NOTE 127"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.binding.code(), c.code) << c.text;
    EXPECT_EQ(Binding::of_code(c.code), c.binding) << c.text;
    EXPECT_EQ(Binding::of_word(c.binding.word()), c.binding) << c.text;
    EXPECT_EQ(c.binding.text(), c.text);
  }
  EXPECT_EQ(note(3, 9).word(), 1u | 3u << 8 | 9u << 16);
  EXPECT_EQ(Binding::of_code(0), std::nullopt);
  // This is 4097, the first value past the largest valid code.
  EXPECT_EQ(Binding::of_code(1 + (2u << 11)), std::nullopt);  // kind 2
  EXPECT_EQ(Binding::of_word(Binding::ABSENT_WORD), std::nullopt);
}

TEST(PadBinding, Learnable) {
  struct Case {
    Binding binding;
    bool learnable;
  };
  // The rows sit on both sides of each limit: channel 15 against 16, and number 127 against 128
  // for notes. Note 1 is accepted although controller 1 is not.
  const Case cases[] = {
      {{Kind::NOTE, 0, 0}, true},          {{Kind::NOTE, 15, 127}, true},
      {{Kind::NOTE, 16, 60}, false},       {{Kind::NOTE, 0, 128}, false},
      {{Kind::NOTE, 0, 1}, true},          {{Kind::CONTROLLER, 0, 2}, true},
      {{Kind::CONTROLLER, 15, 119}, true}, {{Kind::CONTROLLER, 16, 2}, false},
      {{Kind::CONTROLLER, 0, 128}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.binding.learnable(), c.learnable)
        << static_cast<int>(c.binding.kind) << ' ' << int{c.binding.channel} << ' ' << int{c.binding.number};
  }
  // The same numbers are tried as notes to show that the exclusions apply to controllers alone.
  // The loop variable hides the helper cc(), so the bindings are spelled out.
  for (unsigned cc : {0u, 1u, 6u, 32u, 38u, 96u, 97u, 98u, 99u, 100u, 101u, 120u, 123u, 127u}) {
    EXPECT_FALSE((Binding{Kind::CONTROLLER, 3, static_cast<std::uint8_t>(cc)}.learnable())) << cc;
    EXPECT_TRUE((Binding{Kind::NOTE, 3, static_cast<std::uint8_t>(cc)}.learnable())) << cc;
  }
}

TEST(PadsTest, AssignMovesReplacesAndRemoves) {
  Pads pads;
  const std::uint32_t start = pads.version();

  const auto first = pads.assign(0, note(0, 60));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->moved);
  EXPECT_EQ(first->replaced, std::nullopt);
  EXPECT_EQ(pads.target(note(0, 60)), 0u);

  // The same binding on pad 1 leaves pad 0 empty and says so.
  const auto moved = pads.assign(1, note(0, 60));
  // The assertion has to stop the test here, since the lines after it dereference the result.
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->moved);
  EXPECT_EQ(moved->other, 0u);
  EXPECT_EQ(moved->pad, 1u);
  EXPECT_EQ(pads.bindings(), (std::array<std::optional<Binding>, 2>{std::nullopt, note(0, 60)}));

  // Assigning what a pad holds replaces nothing; another binding replaces it.
  EXPECT_EQ(pads.assign(1, note(0, 60))->replaced, std::nullopt);
  EXPECT_EQ(pads.assign(1, cc(2, 20))->replaced, note(0, 60));
  EXPECT_EQ(pads.target(note(0, 60)), std::nullopt);

  EXPECT_EQ(pads.assign(2, note(0, 61)), std::nullopt);
  EXPECT_EQ(pads.assign(0, cc(0, 1)), std::nullopt);  // the mod wheel cannot be learned

  // Taken after the two refused assignments, so the check below concerns the removal with a bad
  // index alone.
  const std::uint32_t before = pads.version();
  EXPECT_EQ(pads.remove(2), std::nullopt);
  EXPECT_EQ(pads.version(), before);
  EXPECT_EQ(pads.remove(1), cc(2, 20));
  EXPECT_EQ(pads.binding(1), std::nullopt);
  // Removing from an empty pad gives none, yet still bumps the version.
  EXPECT_EQ(pads.remove(1), std::nullopt);
  // The four accepted assignments, one of which repeated the pad's own binding, and the two
  // removals from pad 1 each add one, which gives start + 6.
  EXPECT_GT(pads.version(), start + 4);
}

TEST(PadsTest, SetAllFromSettings) {
  Pads pads;
  // The repeated binding stays on pad 0 and leaves pad 1 empty.
  pads.set_all(std::array<std::optional<Binding>, 2>{note(1, 40), note(1, 40)});
  EXPECT_EQ(pads.bindings(), (std::array<std::optional<Binding>, 2>{note(1, 40), std::nullopt}));

  // The mod wheel cannot be learned, so pad 0 loses its earlier note and ends up empty, while pad
  // 1 still takes its own binding.
  pads.set_all(std::array<std::optional<Binding>, 2>{cc(0, 1), cc(0, 20)});
  EXPECT_EQ(pads.bindings(), (std::array<std::optional<Binding>, 2>{std::nullopt, cc(0, 20)}));

  pads.arm(0);
  pads.set_all(std::nullopt);  // no settings: the pads stay, learning stops
  EXPECT_EQ(pads.armed(), 0u);
  EXPECT_EQ(pads.binding(1), cc(0, 20));
}

TEST(PadsTest, ArmCapturesTheFirstPressEdgeThenPoll) {
  Pads pads;
  // Pad 0 is bound first so that events of a bound message can be tried while pad 1 is being
  // learned.
  pads.assign(0, note(0, 10));
  pads.arm(1);
  // armed() counts pads from 1, so that 0 can mean none.
  EXPECT_EQ(pads.armed(), 2u);

  EXPECT_FALSE(pads.incoming(note(0, 50), false));  // not bound, not a press
  EXPECT_TRUE(pads.incoming(note(0, 10), false));   // bound: taken
  // Although this is a press edge, it leaves the pad armed; otherwise the capture on the next line
  // would fail.
  EXPECT_FALSE(pads.incoming(cc(0, 1), true));      // not learnable: passes
  EXPECT_TRUE(pads.incoming(cc(4, 74), true));      // captured
  EXPECT_EQ(pads.armed(), 0u);

  // The release after the capture passes on, as the controller is not bound yet.
  EXPECT_FALSE(pads.incoming(cc(4, 74), false));

  const auto heard = pads.poll();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->first, 1u);
  EXPECT_EQ(heard->second, cc(4, 74));
  EXPECT_EQ(pads.poll(), std::nullopt);  // once

  // The capture takes effect only through this assignment; the same release that passed before is
  // now taken.
  ASSERT_TRUE(pads.assign(heard->first, heard->second));
  EXPECT_TRUE(pads.incoming(cc(4, 74), false));
}

TEST(PadsTest, PressEdgesAndControllerThreshold) {
  PressState state;
  // The state starts with nothing pressed, so the first press is an edge and the repeat is not.
  // The release further down is what makes the next press an edge again.
  EXPECT_TRUE(state.edge(cc(0, 20), true));
  EXPECT_FALSE(state.edge(cc(0, 20), true));
  EXPECT_FALSE(state.edge(note(0, 20), false));  // a note is another message
  EXPECT_TRUE(state.edge(note(0, 20), true));
  EXPECT_FALSE(state.edge(cc(0, 20), false));
  EXPECT_TRUE(state.edge(cc(0, 20), true));

  EXPECT_TRUE(controller_pressed(64.0f / 127.0f));
  // 63/127 is the controller step just below the threshold.
  EXPECT_FALSE(controller_pressed(63.0f / 127.0f));
  EXPECT_FALSE(controller_pressed(std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(controller_pressed(std::numeric_limits<float>::quiet_NaN()));
}

// Records what the audio thread sets through the framework.
class RecordingProcess final : public plugin_framework::ProcessContext {
 public:
  struct Set {
    const Param* param;
    float value;
  };
  // Params are kept by address, so tests can tell exactly which parameter was set.
  std::vector<Set> sets;

  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::clap; }
  plugin_framework::ProcessMode process_mode() const override { return plugin_framework::ProcessMode::realtime; }
  std::optional<plugin_framework::NoteEvent> next_event() override { return std::nullopt; }
  // Besides recording, it writes the value into the parameter, so that tests can read the result
  // of apply. The cast is valid because the fixture's parameter set is not a const object.
  void set_parameter_normalized(const Param& param, std::uint32_t, float normalized) override {
    sets.push_back({&param, normalized});
    const_cast<Param&>(param).set_normalized(normalized);
  }
  std::optional<plugin_framework::StandalonePanic> take_standalone_panic() override { return std::nullopt; }
};

// Three user presets and a library holding only them among the rows.
class PresetActionsTest : public ::testing::Test {
 protected:
  PresetActionsTest() {
    // The last point of a preset's curve is its negated level, so a loaded curve shows which
    // preset it came from: Beta has level 0.2 and ends in -0.2.
    for (const auto& [name, level] : {std::pair{"Alpha", 0.1}, std::pair{"Beta", 0.2}, std::pair{"Gamma", 0.3}}) {
      const library::Curve curve{-1.0f, -2.0f, -3.0f, static_cast<float>(-level)};
      EXPECT_TRUE(library.save_on(name, {{"level", level}}, library::Law::EVEN, std::nullopt,
                                  library::MeasuredCurve{curve, false}));
    }
    pads->publish_rows({"Alpha", "Beta", "Gamma"});
  }

  std::string current() const { return params->preset->get(); }

  // Prepares, applies and finishes one request on this thread.
  void step(std::size_t pad) {
    actions->request(pad);
    // A failed assertion leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(actions->prepare());
    actions->apply(process);
    // This call sets the preset name, so current() is up to date once step returns.
    EXPECT_FALSE(actions->prepare());  // the follow-up, nothing more queued
  }

  // The members are built in this order and destroyed in reverse: the library needs the directory,
  // and the actions need the parameters, the library and the pads before them.
  base::TempDir dir;
  library::Library library = library::Library::at(dir.path() / "Presets");
  std::shared_ptr<params::Zl58Params> params = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Pads> pads = std::make_shared<Pads>();
  std::vector<library::Curve> loaded;
  std::shared_ptr<PresetActions> actions = std::make_shared<PresetActions>(
      params, library, pads, [this](const library::Curve& curve) { loaded.push_back(curve); });
  RecordingProcess process;
};

TEST_F(PresetActionsTest, StepsThroughThePublishedRowsWrapping) {
  step(NEXT);  // no current preset: the first row
  EXPECT_EQ(current(), "Alpha");
  step(PREVIOUS);  // from the first row back to the last
  EXPECT_EQ(current(), "Gamma");
  step(NEXT);
  EXPECT_EQ(current(), "Alpha");
  step(NEXT);
  EXPECT_EQ(current(), "Beta");
  // The level has been through the normalized range and back, so it is compared with a tolerance;
  // the curve point is expected to arrive unchanged.
  EXPECT_NEAR(params->level.value(), 0.2f, 1e-5);
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.back()[3], -0.2f);

  params->preset->set("Nothing like it");
  step(PREVIOUS);  // a name not in the list: back gives the last
  EXPECT_EQ(current(), "Gamma");

  // The rows' order holds, not the library's.
  pads->publish_rows({"Gamma", "Missing", "Alpha"});
  // From Gamma the next row is Missing, which was never saved as a preset, so the step goes on to
  // Alpha. The following step wraps round to Gamma.
  step(NEXT);
  EXPECT_EQ(current(), "Alpha");
  step(NEXT);
  EXPECT_EQ(current(), "Gamma");
}

TEST_F(PresetActionsTest, AppliesOnlyAPreparedActionThroughTheProcessContext) {
  // Nothing has been requested yet, so apply must leave the parameters alone.
  actions->apply(process);
  EXPECT_TRUE(process.sets.empty());

  actions->request(NEXT);
  actions->apply(process);  // requested, not prepared yet
  EXPECT_TRUE(process.sets.empty());

  ASSERT_TRUE(actions->prepare());
  EXPECT_EQ(actions->state(), PresetActions::State::PREPARED);
  // The name is still empty while the action is prepared; it changes in the follow-up at the end
  // of the test.
  EXPECT_EQ(current(), "");  // the name follows only after the values
  actions->apply(process);
  EXPECT_EQ(actions->state(), PresetActions::State::APPLIED);

  // Every preset parameter but the bend range, nothing else.
  EXPECT_EQ(process.sets.size(), presets::SOUND_PARAM_COUNT - 1);
  for (const auto& set : process.sets) {
    EXPECT_NE(set.param, &params->midi_bend_range);
    EXPECT_NE(set.param, &params->quality);
    EXPECT_NE(set.param, &params->bypass);
  }
  process.sets.clear();
  // The first apply moved the state to APPLIED, so repeating it in later blocks must not set the
  // values again.
  actions->apply(process);  // once
  EXPECT_TRUE(process.sets.empty());

  EXPECT_FALSE(actions->prepare());
  EXPECT_EQ(actions->state(), PresetActions::State::IDLE);
  EXPECT_EQ(current(), "Alpha");
}

TEST_F(PresetActionsTest, ASecondPressWaitsForTheFollowUp) {
  actions->request(NEXT);
  ASSERT_TRUE(actions->prepare());
  // Queued while the first action is still prepared. It must neither replace that action nor get
  // lost.
  actions->request(NEXT);
  EXPECT_FALSE(actions->prepare());  // the first still waits for the audio thread
  actions->apply(process);
  // One call does two things here: it names the first preset Alpha and, starting from that name,
  // prepares the step to Beta.
  ASSERT_TRUE(actions->prepare());  // follow-up, then the second request
  EXPECT_EQ(current(), "Alpha");
  actions->apply(process);
  EXPECT_FALSE(actions->prepare());
  EXPECT_EQ(current(), "Beta");
}

TEST_F(PresetActionsTest, APresetChosenMeanwhileKeepsItsName) {
  actions->request(NEXT);
  ASSERT_TRUE(actions->prepare());
  actions->apply(process);
  // The name changes between apply and the follow-up. The follow-up must then leave both the name
  // and the drive curve alone, which is why loaded stays empty.
  params->preset->set("Chosen in the editor");
  EXPECT_FALSE(actions->prepare());
  EXPECT_EQ(current(), "Chosen in the editor");
  EXPECT_TRUE(loaded.empty());
}

TEST_F(PresetActionsTest, ResetCancelsQueuedAndPreparedActions) {
  // A queued request made before the reset is never prepared.
  actions->request(NEXT);
  actions->cancel();
  EXPECT_FALSE(actions->prepare());
  EXPECT_EQ(actions->state(), PresetActions::State::IDLE);

  // A prepared action is neither applied nor followed up.
  actions->request(NEXT);
  ASSERT_TRUE(actions->prepare());
  // The cancel comes after prepare, so the apply that follows must find nothing to do.
  actions->cancel();
  actions->apply(process);
  EXPECT_TRUE(process.sets.empty());
  EXPECT_FALSE(actions->prepare());
  EXPECT_EQ(actions->state(), PresetActions::State::IDLE);
  EXPECT_EQ(current(), "");
  EXPECT_TRUE(loaded.empty());

  // An action applied but not yet followed up keeps its values, not its name.
  actions->request(NEXT);
  ASSERT_TRUE(actions->prepare());
  actions->apply(process);
  actions->cancel();
  // The follow-up is dropped as well, so the name stays empty although Alpha's values are already
  // set.
  EXPECT_FALSE(actions->prepare());
  EXPECT_EQ(current(), "");

  // Requests after the reset are served.
  step(NEXT);
  EXPECT_EQ(current(), "Alpha");
}

TEST_F(PresetActionsTest, APressOfABoundPadRequestsItsStep) {
  pads->assign(PREVIOUS, note(0, 36));
  const Taken press = pads->incoming(note(0, 36), true);
  EXPECT_TRUE(press.taken);
  // The assertion also guards the dereference of step on the next line.
  ASSERT_EQ(press.step, PREVIOUS);
  actions->request(*press.step);
  ASSERT_TRUE(actions->prepare());
  actions->apply(process);
  EXPECT_FALSE(actions->prepare());
  // With no current preset, stepping back gives the last row.
  EXPECT_EQ(current(), "Gamma");
  const Taken release = pads->incoming(note(0, 36), false);
  EXPECT_TRUE(release.taken);
  EXPECT_EQ(release.step, std::nullopt);  // the release asks nothing
  EXPECT_FALSE(actions->prepare());
}

TEST_F(PresetActionsTest, FullQueueDropsRequests) {
  // Requests twice as many steps as the queue holds; the surplus must be dropped without
  // disturbing those already queued.
  for (std::size_t i = 0; i < 2 * PresetActions::QUEUE_WORDS; ++i) actions->request(NEXT);
  int prepared = 0;
  // Each pass after the first also follows up the step before it. The last call has just a
  // follow-up to do and returns false, which ends the loop.
  while (actions->prepare()) {
    actions->apply(process);
    ++prepared;
  }
  EXPECT_EQ(prepared, static_cast<int>(PresetActions::QUEUE_WORDS));
  EXPECT_EQ(current(), "Alpha");  // 64 steps through three rows: 64 mod 3 = 1
}

TEST_F(PresetActionsTest, EmptyRowsDropRequestsAndLaterOnesAreServed) {
  pads->publish_rows({});
  actions->request(NEXT);
  // The request is used up here rather than kept: the step below would otherwise find two queued
  // and fail its closing check.
  EXPECT_FALSE(actions->prepare());
  pads->publish_rows({"Beta"});
  step(NEXT);
  EXPECT_EQ(current(), "Beta");
}

TEST_F(PresetActionsTest, ThePreparerThreadServesPresses) {
  Preparer preparer = Preparer::start(actions);
  ASSERT_TRUE(preparer.running());
  // The first preparer is still running, so the second start gives one that is not.
  EXPECT_FALSE(Preparer::start(actions).running());  // one preparer per set of actions

  actions->request(NEXT);
  // The audio thread's part, once a "block", until the follow-up is done.
  (void)base::testing::wait_until(std::chrono::seconds(10), [&] {
    if (current() == "Alpha") return true;
    // Called on this thread alone, so process.sets needs no lock. It does nothing until the
    // preparer thread has an action ready.
    actions->apply(process);
    return false;
  });
  // The result of the wait is discarded because this check reports a timeout together with the
  // name actually reached.
  EXPECT_EQ(current(), "Alpha");
  EXPECT_FALSE(process.sets.empty());
  preparer = Preparer();  // stops and joins
  EXPECT_FALSE(preparer.running());
  // Stopping the first preparer frees the actions for a new one.
  EXPECT_TRUE(Preparer::start(actions).running());
}

TEST_F(PresetActionsTest, WithoutACurveHookTheParameterSetsCalibrationServes) {
  // Built without the curve callback, on the fixture's parameters and pads; the curve must then
  // end up in the parameter set's own drive_curve.
  const auto own = std::make_shared<PresetActions>(params, library, pads);
  own->request(NEXT);
  ASSERT_TRUE(own->prepare());
  own->apply(process);
  EXPECT_FALSE(own->prepare());
  EXPECT_EQ(current(), "Alpha");
  EXPECT_EQ(params->drive_curve.saved().points, (library::Curve{-1.0f, -2.0f, -3.0f, -0.1f}));
}

TEST(PresetActionsIdentity, IsForItsOwnParameterSet) {
  auto params = std::make_shared<params::Zl58Params>();
  // Both sets are default-built and hold equal values, so telling them apart has to rest on their
  // identity.
  const params::Zl58Params other;
  const PresetActions actions(params, library::Library::at("/nonexistent"), nullptr, {});
  EXPECT_TRUE(actions.is_for(params.get()));
  EXPECT_FALSE(actions.is_for(&other));
}

}  // namespace
}  // namespace zl58_plugin::presets::pads
