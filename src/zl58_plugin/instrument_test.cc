/*
 * Drives the instrument as a host would and checks what comes out: voice slots, meters, parameter
 * changes, published notes and samples. Tests hand events to process() through fake contexts, then
 * read the engine and the objects shared with the editor. The fixture points the settings lookup
 * at a temporary folder, which has to happen before an instrument is initialized. The tests of the
 * deadline and the editor maker read no settings and do without it.
 */
#include "zl58_plugin/instrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "zl58_plugin/instrument_testing.h"

namespace zl58_plugin {
namespace {

namespace fs = std::filesystem;
using plugin_framework::ProcessMode;
using plugin_framework::ProcessStatus;
using namespace zl58_plugin::testing;

// Every test reads its settings from a folder of its own: a fresh one, since
// the same test of another checkout may run beside it.
class Zl58Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the test body, so the folder is in place by the time initialize loads the
    // settings.
    fs::create_directories(shared_ / "Brackmoor");
    ::setenv("QUELLMARK_SHARED", shared_.c_str(), 1);
  }
  // The variable belongs to the whole process and would otherwise point later tests at a deleted
  // folder.
  void TearDown() override { ::unsetenv("QUELLMARK_SHARED"); }
  // The temporary stream closes at the end of the statement, so the text is on file before an
  // instrument reads it. Call this before starting the instrument.
  void write_settings(const std::string& text) { std::ofstream(shared_ / "Brackmoor" / "settings.toml") << text; }

  base::TempDir dir_;
  // Refers into dir_, so it has to be declared after it.
  const fs::path& shared_ = dir_.path();
};

// Whether a voice slot holds `note` with its gate on.
bool gated(Zl58& instrument, std::uint8_t note) {
  // The gate is checked along with the number, so a voice in its release does not count as holding
  // the note.
  for (const engine::Slot& slot : instrument.engine().slots()) {
    if (slot.gate && slot.note == note) return true;
  }
  return false;
}

TEST(Deadline, ThreeQuartersOfTheCallButNoneOffline) {
  using std::chrono::microseconds;
  // 1024 frames at 48 kHz last 21,333 microseconds, and three quarters of that is 16,000.
  EXPECT_EQ(deadline(ProcessMode::realtime, 1024, 1024, 48000.0), microseconds(16000));
  EXPECT_EQ(deadline(ProcessMode::buffered, 16, 16, 48000.0), microseconds(250));
  // The 16 frames last only 333 microseconds, but the largest block of 1024 raises their budget to
  // a full millisecond.
  EXPECT_EQ(deadline(ProcessMode::realtime, 16, 1024, 48000.0), microseconds(1000));
  EXPECT_EQ(deadline(ProcessMode::offline, 1024, 1024, 48000.0), std::nullopt);
}

// The instance the test's editor maker was last asked for.
Zl58* asked_for_editor = nullptr;

TEST(EditorMaker, AnInstanceOffersAnEditorOnlyOnceTheProgramHandedOverAMaker) {
  Zl58 instrument;
  // A program without an editor (the agent server): no editor, none made.
  EXPECT_FALSE(instrument.has_editor());
  EXPECT_EQ(instrument.editor(), nullptr);
  // The maker is a plain function pointer, so the lambda cannot capture anything; it reports
  // through the global instead.
  use_editor([](Zl58& of) -> std::unique_ptr<plugin_framework::Editor> {
    asked_for_editor = &of;
    return nullptr;
  });
  EXPECT_TRUE(instrument.has_editor());
  // has_editor() only says that a maker is there. This maker returns null, and editor() passes
  // that on.
  EXPECT_EQ(instrument.editor(), nullptr);
  EXPECT_EQ(asked_for_editor, &instrument);
  // The maker is global to the program, so it is taken back before other tests run.
  use_editor(nullptr);
  EXPECT_FALSE(instrument.has_editor());
  asked_for_editor = nullptr;
  EXPECT_EQ(instrument.editor(), nullptr);
  // Still null, which shows that the withdrawn maker was not called again.
  EXPECT_EQ(asked_for_editor, nullptr);
}

TEST_F(Zl58Test, InitializeReportsTheLatencyAndMirrorsTheSettings) {
  write_settings("mod_wheel_source = \"cc2\"\n");
  const Started instrument(0);
  // value_or(0) makes a latency that was never reported fail the check as well.
  EXPECT_GT(instrument.latency.value_or(0), 0u);
  EXPECT_EQ(instrument.max_block(), 1u) << "a host that announces no largest block";
  EXPECT_EQ(instrument.sample_rate(), 48000.0);
  EXPECT_EQ(instrument.parameters()->mod_wheel_source(), midi::mod_wheel::Source::controller(2));
}

TEST_F(Zl58Test, InitializeFailsForARateNoVoiceCanRunAtAndStartsTheHelperOtherwise) {
  Zl58 instrument;
  // Set before initialize, because preparing the engine is what makes the voices.
  instrument.engine().set_voice_maker(&engine::testing::alike_voice);
  FakeInit init;
  // One instrument goes through all three refusals and must still start afterwards. NaN is in the
  // list because it compares false with everything and can slip past a simple range check.
  for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(instrument.initialize({}, {rate, 1, 256, ProcessMode::realtime}, init)) << rate;
    // initialize returns before it reports a latency or starts the helper.
    EXPECT_FALSE(init.latency.has_value());
    EXPECT_FALSE(instrument.engine().has_helper());
  }
  EXPECT_TRUE(instrument.initialize({}, {48000.0, 1, 256, ProcessMode::realtime}, init));
  EXPECT_TRUE(instrument.engine().has_helper());
}

// Real voices, settled through the whole preparation: a rate outside what a
// voice can be settled at within seconds is refused before any work, and an
// accepted one at either end of the range is prepared within seconds.
TEST_F(Zl58Test, RatesOutsideTheRangeAreRefusedAndTheEndsArePreparedWithinSeconds) {
  // Both ends of the accepted range, 8000 and 768000 Hz, stand next to a rate just 1 Hz outside.
  // The tiny 1e-300 is positive, so a mere sign check would let it through.
  const struct {
    double rate;
    bool accepted;
  } table[] = {{1.0, false},      {7999.0, false},  {8000.0, true}, {768000.0, true},
               {768001.0, false}, {1e9, false},     {1e-300, false}};
  for (const auto& c : table) {
    Zl58 instrument;
    FakeInit init;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(instrument.initialize({}, {c.rate, 1, 256, ProcessMode::realtime}, init), c.accepted) << c.rate;
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%g Hz: %s in %.2f s\n", c.rate, c.accepted ? "prepared" : "refused", took);
    EXPECT_EQ(init.latency.has_value(), c.accepted) << c.rate;
    // A refused rate leaves the engine without voice slots.
    EXPECT_EQ(instrument.engine().slots().empty(), !c.accepted) << c.rate;
    if (!c.accepted) continue;
    instrument.reset();
    const Stereo out(256);
    const NoteEvent on[] = {note(true, 60)};
    FakeContext played(on);
    instrument.process(out.buffer(), {}, played);
    float peak = 0.0f;
    // Forty blocks of 256 are 10,240 frames: 1.28 s at 8 kHz but only 13 ms at 768 kHz, so the
    // note has to become audible within that time.
    for (int block = 0; block < 40; ++block) {
      FakeContext context;
      instrument.process(out.buffer(), {}, context);
      for (const float s : out.samples[0]) peak = std::fmax(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 1e-3f) << c.rate << " Hz plays";
  }
}

TEST_F(Zl58Test, MonoIsTheMeanOfLeftAndRight) {
  Started stereo, mono;
  for (Started* instrument : {&stereo, &mono}) {
    // Full spread sets the two channels apart, and poly lets both notes sound together. Without a
    // difference between the channels, a mono output copying the left one would pass.
    instrument->parameters()->spread.set_value(100.0f);
    instrument->parameters()->poly.set_value(true);
    // Both instruments begin the first block from the same state with the new values in force.
    instrument->reset();
  }
  // Events at frames 3 and 100 make the rendering start partway into the block, which also tests
  // the offsets of the mono path.
  const NoteEvent on[] = {note(true, 48, 3), note(true, 55, 100)};
  Stereo two(256), one(256, 1);
  // Offline: with a real-time deadline a slow build (ThreadSanitizer) may
  // leave a voice out of one instrument's chunk and not the other's.
  for (int block = 0; block < 8; ++block) {
    stereo.run(two, block == 0 ? std::span(on) : std::span<const NoteEvent>(), ProcessMode::offline);
    mono.run(one, block == 0 ? std::span(on) : std::span<const NoteEvent>(), ProcessMode::offline);
    for (std::size_t i = 0; i < 256; ++i) {
      // Exact equality is meant: both instruments run the same arithmetic, and the expected value
      // comes from the same mono() function.
      ASSERT_EQ(one.samples[0][i], zl58_plugin::mono(two.samples[0][i], two.samples[1][i])) << block << ":" << i;
    }
  }
  EXPECT_NE(two.samples[0], two.samples[1]) << "the test needs a stereo sound";
}

TEST_F(Zl58Test, ANoteHeldOnTwoChannelsEndsWithItsLastHolder) {
  Started instrument;
  Stereo out(64);
  // Channel 0 lets go at frame 20 while channel 1 still holds the note.
  const NoteEvent both[] = {note(true, 60, 0, 0), note(true, 60, 10, 1), note(false, 60, 20, 0)};
  instrument.run(out, both);
  EXPECT_TRUE(gated(instrument, 60));
  EXPECT_TRUE(instrument.local_notes()->held().test(60));
  // A call of no frames still takes its events and publishes the held notes.
  const NoteEvent last[] = {note(false, 60, 0, 1)};
  instrument.run(Stereo(0), last);
  EXPECT_FALSE(gated(instrument, 60));
  EXPECT_FALSE(instrument.local_notes()->held().any());
}

TEST_F(Zl58Test, PitchBendSpansMinusOneToOne) {
  Started instrument;
  Stereo out(16);
  for (const auto& [value, expected] : {std::pair{0.5f, 0.0f}, {1.0f, 1.0f}, {0.0f, -1.0f}}) {
    const NoteEvent e[] = {bend(value)};
    instrument.run(out, e);
    EXPECT_EQ(instrument.engine().bend(), expected) << value;
    // The meter shows the bend on a scale of 0 to 1: -1 reads 0, the centre 0.5 and +1 reads 1.
    EXPECT_EQ(instrument.meters()->load().bend, 0.5 + 0.5 * expected);
  }
}

TEST_F(Zl58Test, ControllersThatCannotBeLearnedAreRefusedWhileLearning) {
  Started instrument;
  instrument.parameters()->set_mod_wheel_source(midi::mod_wheel::Source::channel_aftertouch());
  wrenfold_learn::MidiMap& map = *instrument.parameters()->midi_map;
  map.arm(11);
  Stereo out(16);
  // Controller 1 is the wheel's even while the wheel follows aftertouch.
  for (std::uint8_t number : {1, 0, 6, 32, 38, 99, 120, 121, 123, 127}) {
    const NoteEvent e[] = {cc(number, 1.0f)};
    instrument.run(out, e);
    EXPECT_EQ(map.refused(), number);
    // Checked after each refusal, so none of these controllers may use up the armed row.
    EXPECT_EQ(map.armed(), 11u) << int{number};
  }
  // Controller 1 arrived at full value, but the wheel follows aftertouch and must not have moved.
  EXPECT_EQ(instrument.engine().wheel(), 0.0f);
  // Comes last because a capture ends the search: 64 is free to learn and takes the row that
  // stayed armed.
  const NoteEvent learnable[] = {cc(64, 1.0f)};
  instrument.run(out, learnable);
  const auto assigned = map.poll();
  ASSERT_TRUE(assigned);
  EXPECT_EQ(assigned->cc, (wrenfold_learn::Cc{0, 64}));
}

TEST_F(Zl58Test, TheWheelFollowsItsSourceAndStartsAtZeroOnAChange) {
  Started instrument;
  Stereo out(16);
  // Sends both possible sources at once with different values, so the engine's wheel shows which
  // one was followed.
  const NoteEvent wheel[] = {cc(1, 0.5f), {NoteEventKind::channel_pressure, 0, 0, 0, 0.75f}};
  instrument.run(out, wheel);
  EXPECT_EQ(instrument.engine().wheel(), 0.5f);
  instrument.parameters()->set_mod_wheel_source(midi::mod_wheel::Source::channel_aftertouch());
  // A block without events: the change of source alone has to bring the wheel down from 0.5.
  instrument.run(out);
  EXPECT_EQ(instrument.engine().wheel(), 0.0f);
  instrument.run(out, wheel);
  EXPECT_EQ(instrument.engine().wheel(), 0.75f);
  EXPECT_EQ(instrument.meters()->load().wheel, 0.75);
}

TEST_F(Zl58Test, BendOnAnMpeMemberChannelMovesOnlyThatChannelsNotes) {
  Started instrument;
  instrument.parameters()->set_mpe_mode(midi::expression::MpeMode::LOWER);  // every channel but the first a member
  instrument.parameters()->poly.set_value(true);
  Stereo out(16);
  // Two notes on two member channels, then a full upward bend on channel 1 alone.
  const NoteEvent play[] = {note(true, 60, 0, 1), note(true, 64, 0, 2), bend(1.0f, 4, 1)};
  instrument.run(out, play);
  EXPECT_EQ(instrument.engine().bend(), 0.0f) << "no shared bend";
  int playing = 0;
  for (const engine::Slot& slot : instrument.engine().slots()) {
    if (!slot.gate) continue;
    ++playing;
    // 48 semitones is the usual MPE bend range of a member channel, reached here at full bend.
    // Note 64 on channel 2 has to stay at 0.
    EXPECT_EQ(slot.expression.bend, slot.note == 60 ? 48.0f : 0.0f) << int{slot.note};
  }
  // Without the count, the loop would pass even if no voice were playing.
  EXPECT_EQ(playing, 2);
  // The first channel is no member: its bend is everyone's.
  const NoteEvent shared[] = {bend(0.0f, 0, 0)};
  instrument.run(out, shared);
  EXPECT_EQ(instrument.engine().bend(), -1.0f);
}

TEST_F(Zl58Test, ALearnedControllerSetsItsParameterAtItsFrameAndGlidesQuickly) {
  Started instrument;
  const auto& params = *instrument.parameters();
  const std::size_t row = *wrenfold_learn::index(midi::learn::LEARNABLE, "vcf_frequency");
  ASSERT_TRUE(params.midi_map->assign(row, 2, 20));
  // The same value twice on channel 2, at frames 5 and 9; only the first is a change.
  const NoteEvent moves[] = {cc(20, 1.0f, 5, 2), cc(20, 1.0f, 9, 2)};
  FakeContext context(moves);
  Stereo out(64);
  instrument.process(out.buffer(), {}, context);
  ASSERT_EQ(context.count, 1u) << "the second value is the parameter's already";
  EXPECT_EQ(context.changes[0].param, &params.vcf_frequency);
  // The change carries the event's own frame, not the start of the block.
  EXPECT_EQ(context.changes[0].frame, 5u);
  EXPECT_EQ(context.changes[0].normalized, 1.0f);
  const params::smooth::Glide& glide = instrument.smoothing().glide(*params::smooth::index_of("vcf_frequency"));
  EXPECT_EQ(glide.length, 480u) << "10 ms at 48 kHz";
  // The glide starts at frame 5 of 64, which leaves 59 frames for it to advance.
  EXPECT_EQ(glide.position, 59u);
  EXPECT_EQ(glide.to, 1.0f);
}

TEST_F(Zl58Test, LocalNotesOfAnOldGenerationAreDroppedAndPanicsServed) {
  Started instrument;
  midi::local_notes::LocalNotes& notes = *instrument.local_notes();
  Stereo out(32);
  ASSERT_TRUE(notes.note_at(60, true, 100));
  instrument.run(out);
  EXPECT_TRUE(gated(instrument, 60));
  EXPECT_TRUE(notes.held().test(60));

  // The editor let go of its notes after queueing 62: 62 never sounds, 60 ends.
  ASSERT_TRUE(notes.note_at(62, true, 100));
  // Note 62 is already queued under the old generation when this moves it on, so the next block
  // drops it on reading.
  notes.release();
  instrument.run(out);
  EXPECT_FALSE(gated(instrument, 60));
  EXPECT_FALSE(gated(instrument, 62));
  // The audio side has caught up, so the next notes queued are not taken for stale ones.
  EXPECT_EQ(instrument.local_generation(), notes.generation());

  // A panic lets go of MIDI notes too.
  const NoteEvent held[] = {note(true, 64)};
  instrument.run(out, held);
  ASSERT_TRUE(gated(instrument, 64));
  // Unlike release(), which ends only local notes, a panic also ends the host's.
  notes.panic();
  instrument.run(out);
  EXPECT_FALSE(notes.held().any());
  EXPECT_FALSE(gated(instrument, 64));
  ASSERT_TRUE(notes.note_at(65, true, 100));
  instrument.run(out);
  EXPECT_TRUE(gated(instrument, 65)) << "notes of the new generation play";
}

TEST_F(Zl58Test, ResetForgetsEveryHeldNote) {
  Started instrument;
  Stereo out(32);
  // One note from the host and one from the editor, since their holders are kept apart and both
  // have to be forgotten.
  const NoteEvent held[] = {note(true, 50)};
  instrument.run(out, held);
  ASSERT_TRUE(instrument.local_notes()->note_at(52, true, 100));
  instrument.run(out);
  const std::uint64_t generation = instrument.local_notes()->generation();
  instrument.reset();
  EXPECT_FALSE(gated(instrument, 50));
  EXPECT_FALSE(gated(instrument, 52));
  EXPECT_FALSE(instrument.local_notes()->held().any());
  // The new generation is what makes notes queued before the reset count as stale.
  EXPECT_NE(instrument.local_notes()->generation(), generation);
  // The MIDI note's release after the reset changes nothing.
  const NoteEvent off[] = {note(false, 50)};
  instrument.run(out, off);
  EXPECT_FALSE(instrument.local_notes()->held().any());
}

TEST_F(Zl58Test, MetersAndStatusFollowTheSound) {
  Started instrument;
  // The output peak is measured only while this flag is set; gate and voices are published either
  // way.
  instrument.meters()->open->store(true);
  Stereo out(256);
  const NoteEvent on[] = {note(true, 48)};
  EXPECT_EQ(instrument.run(out, on), ProcessStatus::keep_alive);
  for (int i = 0; i < 4; ++i) instrument.run(out);
  EXPECT_EQ(instrument.meters()->load().gate, 1.0);
  EXPECT_NE(instrument.meters()->voices(), 0u);
  // Taking the peak also clears it, so the zero expected at the end shows that no new one was
  // published.
  EXPECT_GT(instrument.meters()->take_output(), 0.0f);
  instrument.meters()->open->store(false);
  instrument.run(out);
  EXPECT_EQ(instrument.meters()->take_output(), 0.0f) << "no peak while the editor is closed";
}

// A loaded AUTO GAIN curve is in force from the next block; the helper
// measures the sound the editor asks for, and its curve glides in.
TEST_F(Zl58Test, TheAutoGainCurveReachesTheEngine) {
  Started instrument;
  params::Zl58Params& params = *instrument.parameters();
  ASSERT_NE(instrument.engine().calibration(), nullptr);
  // Both hold the same shared curve, so what the helper measures is seen by the parameter set.
  EXPECT_EQ(instrument.engine().calibration()->shared(), params.drive_curve.shared());
  params.drive.set_value(12.0f);
  params.quality.set_normalized(0.0f);  // LO: a cheap measurement
  const Stereo out(64);
  instrument.run(out);

  const engine::drive::Points loaded = {-1.0f, -2.0f, -3.0f, -4.0f};
  params.drive_curve.load_preset(loaded);
  instrument.run(out);
  EXPECT_EQ(instrument.engine().curve(), loaded);
  // A trim of 1 means the loaded curve was taken as it is, with no glide from the previous one.
  EXPECT_EQ(instrument.engine().trim(), 1.0);

  const engine::Controls sound = params.controls();
  params.drive_curve.ask(sound);
  (void)base::testing::wait_until(std::chrono::seconds(60), [&] {
    // The saved curve carries the key of the sound it was measured for, so a matching key means
    // that this request is done. A timeout is left for the assertion below to report.
    return params.drive_curve.saved().key == engine::drive::sound(sound);
  });
  const engine::drive::Saved measured = params.drive_curve.saved();
  ASSERT_EQ(measured.key, engine::drive::sound(sound));
  const std::vector<NoteEvent> held = {note(true, 60)};
  instrument.run(out, held);
  EXPECT_EQ(instrument.engine().curve(), measured.points);
  // A curve measured for the sound playing first moves the trim off 1 to hide the step.
  EXPECT_NE(instrument.engine().trim(), 1.0) << "the measured curve glides in";
}

TEST_F(Zl58Test, PadsTakeTheirNotesAndControllersAndStillEndANoteBoundWhileSounding) {
  Started instrument;
  presets::pads::Pads& pads = *instrument.parameters()->pads;
  ASSERT_TRUE(pads.assign(presets::pads::NEXT, {presets::pads::Binding::Kind::NOTE, 0, 30}));
  ASSERT_TRUE(pads.assign(presets::pads::PREVIOUS, {presets::pads::Binding::Kind::CONTROLLER, 0, 20}));
  Stereo out(16);
  // Note 30 belongs to the pad and must stay silent; note 31 is unbound and plays.
  const NoteEvent bound_note[] = {note(true, 30), note(true, 31, 1)};
  instrument.run(out, bound_note);
  EXPECT_FALSE(gated(instrument, 30));
  EXPECT_TRUE(gated(instrument, 31));

  // Bound while it sounds: its release is the pad's, yet the note ends.
  ASSERT_TRUE(pads.assign(presets::pads::NEXT, {presets::pads::Binding::Kind::NOTE, 0, 31}));
  // Note 30 has lost its binding to 31 by now. Its release is still swallowed, because its note-on
  // was.
  const NoteEvent release[] = {note(false, 31), note(false, 30)};
  instrument.run(out, release);
  EXPECT_FALSE(gated(instrument, 31));
  EXPECT_FALSE(instrument.local_notes()->held().any());

  // A bound controller never reaches MIDI learn, unless learning is armed.
  wrenfold_learn::MidiMap& map = *instrument.parameters()->midi_map;
  ASSERT_TRUE(map.assign(*wrenfold_learn::index(midi::learn::LEARNABLE, "vcf_frequency"), 0, 20));
  // A press and a release of the bound controller, which is also mapped to a parameter.
  const NoteEvent moves[] = {cc(20, 0.9f), cc(20, 0.1f)};
  FakeContext context(moves);
  instrument.process(out.buffer(), {}, context);
  // The pad took both values, so the mapped parameter was not changed.
  EXPECT_EQ(context.count, 0u);
  // With learning armed the pad steps aside and the same controller is captured.
  map.arm(3);
  instrument.run(out, moves);
  EXPECT_TRUE(map.poll());
}

TEST_F(Zl58Test, PadLearningCapturesAPressEdgeOnly) {
  Started instrument;
  presets::pads::Pads& pads = *instrument.parameters()->pads;
  Stereo out(16);
  const auto send = [&](std::uint8_t number, float value) {
    const NoteEvent e[] = {cc(number, value, 0, 2)};
    instrument.run(out, e);
  };
  const presets::pads::Binding cc21{presets::pads::Binding::Kind::CONTROLLER, 2, 21};
  pads.arm(presets::pads::PREVIOUS);
  // 0.2 does not count as pressed, so nothing is captured; 0.6 below does.
  send(21, 0.2f);
  EXPECT_FALSE(pads.poll());
  send(21, 0.6f);
  EXPECT_EQ(pads.poll(), std::pair(presets::pads::PREVIOUS, cc21));

  pads.arm(presets::pads::NEXT);
  send(21, 0.7f);  // still held
  EXPECT_FALSE(pads.poll());
  // Letting go to 0.3 is needed before 0.6 can count as a new press.
  send(21, 0.3f);
  send(21, 0.6f);
  EXPECT_EQ(pads.poll(), std::pair(presets::pads::NEXT, cc21));

  // A reset forgets what was held.
  pads.arm(presets::pads::NEXT);
  instrument.reset();
  // Without the reset, 0.7 after 0.6 would be the same press still held, and nothing would be
  // captured.
  send(21, 0.7f);
  EXPECT_EQ(pads.poll(), std::pair(presets::pads::NEXT, cc21));
}

// Waits (boundedly, far past what a loaded machine takes) for the preset
// thread to prepare a step.
bool prepared(const presets::pads::PresetActions& actions) {
  // Returns false if the time runs out, which the callers turn into a failure.
  return base::testing::wait_until(std::chrono::seconds(30), [&] {
    return actions.state() == presets::pads::PresetActions::State::PREPARED;
  });
}

TEST_F(Zl58Test, APadsPresetStepIsAppliedAtABlocksStartUnlessAResetCameFirst) {
  Started instrument;
  ASSERT_TRUE(instrument.preset_actions());
  ASSERT_TRUE(instrument.parameters()->pads->assign(presets::pads::NEXT, {presets::pads::Binding::Kind::NOTE, 0, 30}));
  Stereo out(16);
  // The release comes first so that the same events can be sent twice: it ends the press of the
  // earlier run and makes the second note-on a new one.
  const NoteEvent press[] = {note(false, 30), note(true, 30)};
  instrument.run(out, press);
  ASSERT_TRUE(prepared(*instrument.preset_actions()));
  // The step is prepared but not yet applied, the moment at which a reset has to discard it.
  instrument.reset();
  FakeContext dropped;
  instrument.process(out.buffer(), {}, dropped);
  // No parameter change came out, so the discarded step left no trace.
  EXPECT_EQ(dropped.count, 0u);

  instrument.run(out, press);
  ASSERT_TRUE(prepared(*instrument.preset_actions()));
  FakeContext applied;
  instrument.process(out.buffer(), {}, applied);
  EXPECT_GT(applied.count, 0u);
  // The step is applied before the block's events and rendering, hence frame 0.
  EXPECT_EQ(applied.changes[0].frame, 0u);
}

TEST_F(Zl58Test, ASecondInitializeKeepsThePresetActions) {
  Started instrument;
  const auto actions = instrument.preset_actions();
  FakeInit init;
  // Another rate and block size, so the engine really has to be prepared again while the actions
  // stay.
  ASSERT_TRUE(instrument.initialize({}, {96000.0, 1, 64, ProcessMode::realtime}, init));
  // Compares pointers: it has to be the same object, not an equal new one.
  EXPECT_EQ(instrument.preset_actions(), actions);
  EXPECT_EQ(instrument.sample_rate(), 96000.0);
  EXPECT_EQ(instrument.engine().sample_rate(), 96000.0);
}

}  // namespace
}  // namespace zl58_plugin
