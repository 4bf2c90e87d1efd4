/*
 * Checks the state the window thread composes for each frame: the strip's sliders and scene, the
 * opening's motion and note, tips, the lower area's layers, damage and gestures. The tests put
 * parameters, meters, settings or pointer state in place, call one step such as move_opening,
 * learn_and_update or draw_at, and compare the scene, the damage list and the calls the GUI
 * context recorded. Time comes from the fixture's now_, so a rule with a time limit is tested one
 * nanosecond either side of it. Settings written before open() are what the editor starts with;
 * the same file can be rewritten later to test rereading.
 */
#include "zl58_plugin/editor/compose.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/io/spawn.h"
#include "base/temp_dir.h"
#include "wrenfold_stereo/auto_gain.h"
#include "wrenfold_stereo/place.h"
#include "zl58_panel/art/controls.h"
#include "zl58_panel/corner.h"
#include "zl58_panel/presets/drop_renderer.h"
#include "zl58_plugin/editor/pitch_tip.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::editor {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using zl58_panel::strip::Slider;
using Recorder = presets::testing::GestureRecorder;

// The window thread's state over a recording GUI context, at a quarter of
// the face's size, with a temporary shared data folder and a clock the test
// moves.
class Compose : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it must be set before open() looks for the
  // settings file and removed again before a test without this fixture runs.
  void SetUp() override { setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QUELLMARK_SHARED"); }

  // One number serves as both logical and physical width, with a scale of 1.0. The last field is
  // null, so the editor makes its own local notes.
  std::unique_ptr<Editing> open(std::uint32_t width = 750) {
    auto editing = std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), width, width, 1.0, nullptr});
    // Replaced after construction, so whatever the constructor timed used the real clock. The
    // lambda reads now_ through the fixture: moving now_ moves the editor's time, and the editor
    // must not outlive the fixture.
    editing->clock = [this] { return now_; };
    return editing;
  }
  void settings(std::string_view text) { dir_.write("Brackmoor/settings.toml", text); }

  base::TempDir dir_;
  std::shared_ptr<Recorder> gui_ = std::make_shared<Recorder>();
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  // Well past the clock's epoch, so that a default Instant lies in the past.
  Instant now_ = Instant{} + std::chrono::hours(1);
};

// ---- The strip's sliders

TEST(StripSliders, DetuneNeedsDoubleAndVoicesMustNotBeInert) {
  // DETUNE follows DOUBLE in each row. VOICES works in POLY or UNISON, and in MONO with DOUBLE off
  // and a WIDTH above 0; the last row shows that a negative WIDTH counts like 0.
  const struct {
    bool poly, unison, doubled;
    float spread;
    bool detune, voices;
  } cases[] = {
      {false, false, false, 0.0f, false, false},  // MONO at WIDTH 0: VOICES inert
      {false, false, false, 30.0f, false, true},
      {false, false, true, 30.0f, true, false},   // MONO with DOUBLE
      {true, false, true, 0.0f, true, true},      // POLY
      {false, true, false, 0.0f, false, true},    // UNISON
      {false, false, false, -1.0f, false, false},
  };
  for (const auto& c : cases) {
    params::Zl58Params p;
    p.poly.set_value(c.poly);
    p.unison.set_value(c.unison);
    p.doubled.set_value(c.doubled);
    p.spread.set_value(c.spread);
    EXPECT_EQ(double_enabled(p), c.doubled);
    EXPECT_EQ(slider_operable(p, Slider::DETUNE), c.detune) << c.poly << c.unison << c.doubled << c.spread;
    EXPECT_EQ(slider_operable(p, Slider::VOICES), c.voices) << c.poly << c.unison << c.doubled << c.spread;
    // The other five sliders depend on none of these switches, so they must stay operable in each
    // row.
    for (const Slider s : {Slider::ENTROPY, Slider::WIDTH, Slider::INNER, Slider::DRIVE, Slider::LEVEL}) {
      EXPECT_TRUE(slider_operable(p, s));
    }
  }
  params::Zl58Params p;
  // Addresses are compared, not values: the slider must lead to the parameter inside p itself,
  // since a copy would take a change that nobody reads.
  EXPECT_EQ(&slider_param(p, Slider::DETUNE), &p.double_);
  EXPECT_EQ(&slider_param(p, Slider::WIDTH), &p.spread);
  EXPECT_EQ(&slider_param(p, Slider::VOICES), &p.voices);
}

TEST_F(Compose, AVoicesDragEndsWhenMonoIsChosenWithDoubleOn) {
  params_->poly.set_value(true);
  params_->doubled.set_value(true);
  auto editing = open();
  editing->slider = Slider::VOICES;
  // In POLY the held slider is still operable, so this call must leave the drag alone and tell the
  // host nothing.
  end_inactive_slider(*editing);
  EXPECT_EQ(editing->slider, Slider::VOICES);
  EXPECT_TRUE(gui_->calls.empty());

  // MONO with DOUBLE on makes VOICES inert in the middle of the drag. The slider must be let go
  // and its gesture closed, or the host would go on waiting for the end of it.
  params_->poly.set_value(false);
  end_inactive_slider(*editing);
  EXPECT_FALSE(editing->slider);
  ASSERT_EQ(gui_->calls.size(), 1u);
  // The recorder's END entry has 0.0 in its value field; the parameter's address is what tells
  // whose gesture ended.
  EXPECT_EQ(gui_->calls[0], (Recorder::Call{Recorder::END, &params_->voices, 0.0f}));
}

TEST(StripScene, TakesTheParametersAndTheSoundingVoices) {
  params::Zl58Params p;
  p.poly.set_value(true);
  p.voices.set_value(4);
  p.spread.set_value(80.0f);
  p.inner.set_value(25.0f);
  p.double_.set_value(3.94f);
  p.drive.set_value(12.0f);
  p.placement.set_index(1);
  // The mask has one bit for each voice: 0b0101 sets bits 0 and 2, so voices 0 and 2 of the four
  // are lit, which the loop below tests as i % 2 == 0.
  const auto s = strip_scene(p, 0b0101);
  EXPECT_EQ(s.voicing, 1u);
  EXPECT_EQ(s.voices, 4u);
  EXPECT_EQ(s.placement, 1u);
  EXPECT_FALSE(s.double_);
  EXPECT_EQ(s.field.kind, zl58_panel::strip::Field::Kind::SCATTER);
  ASSERT_EQ(s.field.voices.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // WIDTH 80 and INNER 25 are percentages on the parameters and reach the placement as the
    // fractions 0.8 and 0.25.
    EXPECT_EQ(s.field.voices[i].place, wrenfold_stereo::place::voice_at(true, i, 4, 0.8, 0.25).value);
    EXPECT_EQ(s.field.voices[i].lit, i % 2 == 0);
  }
  EXPECT_EQ(s.width, p.spread.normalized());
  EXPECT_EQ(s.width_now, std::optional<double>(p.spread.normalized()));
  // 3.94 is shown to one decimal, hence 3.9.
  EXPECT_EQ(s.detune_text, "3.9");
  EXPECT_EQ(s.drive_text, "12.0 dB");
  EXPECT_EQ(s.level_text, "0.0 dB");
  EXPECT_EQ(s.auto_gain_text,
            fmt::format("{:.1f} dB", wrenfold_stereo::auto_gain::Curve::at(p.drive_curve.saved().points, 12.0)));

  // Doubled pairs, and MONO's single pair at WIDTH.
  p.doubled.set_value(true);
  p.placement.set_index(0);
  p.voices.set_value(40);  // held at 10
  // Bit 9 is the tenth voice, the last one left after 40 is held at 10.
  const auto d = strip_scene(p, 1u << 9);
  EXPECT_EQ(d.voices, 10u);
  EXPECT_EQ(d.field.kind, zl58_panel::strip::Field::Kind::DOUBLE);
  ASSERT_EQ(d.field.voices.size(), 10u);
  const double pair = wrenfold_stereo::place::pair(wrenfold_stereo::place::Placement::EVEN, 3, 10).value;
  // INNER squeezes the pair's place into the range from 0.25 to 1 and WIDTH then scales it. A pair
  // at 0 lands at 0.25 × 0.8 = 0.2 and a pair at 1 at 0.8.
  EXPECT_DOUBLE_EQ(d.field.voices[3].place, (pair * 0.75 + 0.25) * 0.8);
  EXPECT_TRUE(d.field.voices[9].lit);
  p.poly.set_value(false);
  // Bit 7 lights the single pair although the field holds one voice; the empty mask below leaves
  // it dark.
  const auto mono = strip_scene(p, 1u << 7);
  ASSERT_EQ(mono.field.voices.size(), 1u);
  EXPECT_EQ(mono.field.voices[0], (zl58_panel::strip::Field::Voice{0.8, true}));
  EXPECT_EQ(strip_scene(p, 0).field.voices[0].lit, false);

  // AUTO GAIN says nothing while off or at DRIVE 0; DETUNE drops a 0 tenth.
  p.drive.set_value(0.0f);
  p.double_.set_value(12.0f);
  EXPECT_EQ(strip_scene(p, 0).auto_gain_text, "");
  EXPECT_EQ(strip_scene(p, 0).detune_text, "12");
  // DRIVE is raised again so that the switch alone can be the reason for the empty text.
  p.drive.set_value(6.0f);
  p.auto_gain.set_value(false);
  EXPECT_EQ(strip_scene(p, 0).auto_gain_text, "");
  p.unison.set_value(true);
  // POLY gave voicing 1 above; UNISON with POLY off gives 2.
  EXPECT_EQ(strip_scene(p, 0).voicing, 2u);
}

TEST(StripScene, ATypedReadoutShowsItsCaretWhileTheBoxHasRoom) {
  // An empty entry shows the caret alone, so the readout never looks blank while it is being
  // typed.
  EXPECT_EQ(typed_shown(Slider::DRIVE, ""), "_");
  EXPECT_EQ(typed_shown(Slider::DRIVE, "12."), "12._");
  EXPECT_EQ(typed_shown(Slider::DRIVE, "12.56"), "12.56");  // four digits fill DRIVE's box
  // How much fits depends on the slider: three digits already fill ENTROPY's box, while DRIVE
  // takes four.
  EXPECT_EQ(typed_shown(Slider::ENTROPY, "100"), "100");
  EXPECT_EQ(typed_shown(Slider::LEVEL, "-1"), "-1_");
}

// ---- The QUALITY window's opening

TEST_F(Compose, TheOpeningStepsOncePerStepAndClampsItsTime) {
  auto editing = open();
  const Instant t0 = now_;
  // The first call steps at once. Entry 0 of opening_clock holds the time of the last step and
  // entry 1 the time the next one is due.
  move_opening(*editing, t0);
  EXPECT_EQ(editing->opening_clock[0], t0);
  EXPECT_EQ(editing->opening_clock[1], t0 + OPENING_STEP);

  // One nanosecond early must leave the clock untouched, while the exact due time below counts as
  // reached.
  move_opening(*editing, t0 + OPENING_STEP - nanoseconds(1));
  EXPECT_EQ(editing->opening_clock[0], t0);  // not yet
  move_opening(*editing, t0 + OPENING_STEP);
  EXPECT_EQ(editing->opening_clock[0], t0 + OPENING_STEP);
  EXPECT_EQ(editing->opening_clock[1], t0 + 2 * OPENING_STEP);

  // After a long gap the step is taken at once, with at most 0.05 s, and
  // the next frame may step at once too.
  params_->quality.set_index(2);
  meters_->publish_output(0.5f);
  // Copied after the two earlier steps, so that the late step alone separates the copy from the
  // editor's motion. The step is given 0.05 s although almost ten seconds have passed.
  opening::Motion expected = editing->motion;
  expected.step(2, 0.05, opening::level_of(0.5f));
  const Instant late = t0 + std::chrono::seconds(10);
  move_opening(*editing, late);
  EXPECT_EQ(editing->motion, expected);
  EXPECT_EQ(editing->scene.opening, expected.opening());
  // Taking the output peak also clears it, so the 0.0 read here proves that the step consumed the
  // 0.5 published above.
  EXPECT_EQ(meters_->take_output(), 0.0f);  // the peak was taken
  // A nanosecond after the late step another one is taken, so the next due time was not put a
  // whole OPENING_STEP after the late frame.
  move_opening(*editing, late + nanoseconds(1));
  EXPECT_EQ(editing->opening_clock[0], late + nanoseconds(1));
}

// Frames 40 ms apart until the ULTRA lamp is fully lit (bounded).
void run_to_ultra(Editing& editing, Instant& now) {
  for (int i = 0; i < 2000 && editing.motion.lamps[2] != 1.0; ++i) {
    now += milliseconds(40);
    move_opening(editing, now);
  }
  now += milliseconds(40);
  move_opening(editing, now);
}

TEST_F(Compose, TheUltraNoteFollowsTheOpeningUntilItIsRead) {
  settings("ultra_note_read = false\n");
  auto editing = open();
  params_->quality.set_index(2);
  run_to_ultra(*editing, now_);
  // The loop may also end at its bound, so the lamp is checked before anything is concluded from
  // the flags.
  ASSERT_EQ(editing->motion.lamps[2], 1.0);
  EXPECT_TRUE(editing->opening_flags.handled);
  EXPECT_TRUE(editing->opening_flags.wanted);
  // move_opening raises the flags and this call turns them into the note in the scene, so both are
  // needed before the note can be looked at.
  learn_and_update(*editing);
  ASSERT_TRUE(editing->scene.note);
  ASSERT_EQ(editing->scene.note->lines.size(), 7u);
  EXPECT_EQ(editing->scene.note->lines[0].text, "ULTRA \u00b7 NO COMPROMISES");
  EXPECT_EQ(editing->scene.note->lines[0].tone, zl58_panel::learn::Tone::Title);
  EXPECT_EQ(editing->scene.note->lines[1].tone, zl58_panel::learn::Tone::Plain);
  EXPECT_EQ(editing->scene.note->lines[5].tone, zl58_panel::learn::Tone::Hint);
  EXPECT_EQ(editing->scene.note->lines[6].text, "CLICK TO CLOSE");
  // The note is centred on 1501, half of the 3002 that limits the real-time tip on the right.
  EXPECT_EQ(editing->scene.note->at.x, 1501.0);
  const double size = editing->renderer.text_size();
  // The height comes from the note's own extent in the renderer's fonts, plus one and a half text
  // sizes.
  EXPECT_EQ(editing->scene.note->at.y, editing->scene.note->extent(editing->renderer.fonts()).height + 1.5 * size);
  EXPECT_TRUE(editing->opening_flags.displayed);

  // Leaving ULTRA forgets it; back in ULTRA it shows again while unread...
  params_->quality.set_index(1);
  now_ += milliseconds(40);
  // A single frame outside ULTRA clears handled and wanted. The note itself leaves the scene with
  // the learn_and_update that follows.
  move_opening(*editing, now_);
  EXPECT_FALSE(editing->opening_flags.handled);
  EXPECT_FALSE(editing->opening_flags.wanted);
  learn_and_update(*editing);
  EXPECT_FALSE(editing->scene.note);
  EXPECT_FALSE(editing->opening_flags.displayed);
  params_->quality.set_index(2);
  run_to_ultra(*editing, now_);
  EXPECT_TRUE(editing->opening_flags.wanted);

  // ...and not once the settings file says it was read.
  params_->quality.set_index(0);
  // With the lamp still lit from the run before, the loop ends at once and its one closing frame
  // is what leaves ULTRA.
  run_to_ultra(*editing, now_);
  // The file is rewritten while the editor is open. Reaching ULTRA again must read it anew: the
  // last check finds the new value in the editor's own settings.
  settings("ultra_note_read = true\n");
  params_->quality.set_index(2);
  run_to_ultra(*editing, now_);
  EXPECT_TRUE(editing->opening_flags.handled);
  EXPECT_FALSE(editing->opening_flags.wanted);
  EXPECT_TRUE(editing->settings.ultra_note_read);
}

TEST_F(Compose, WithTheIndicatorHiddenTheOpeningRestsAndNoNoteComes) {
  settings("ultra_shutter = false\nultra_note_read = false\n");
  auto editing = open();
  params_->quality.set_index(2);
  meters_->publish_output(1.0f);
  move_opening(*editing, now_);
  // With the indicator hidden, one frame puts the motion straight at rest for index 2 and the
  // published level, with no steps on the way.
  EXPECT_EQ(editing->motion, opening::Motion::at(2, 1.0));
  EXPECT_TRUE(editing->scene.opening.hidden);
  // The note is still unread here, so the hidden indicator is the one thing that keeps it from
  // being wanted.
  run_to_ultra(*editing, now_);
  EXPECT_FALSE(editing->opening_flags.wanted);
  learn_and_update(*editing);
  EXPECT_FALSE(editing->scene.note);
}

// ---- Learning and the update notice

TEST_F(Compose, ALearnedPadIsSavedAndTheRowsReachThePads) {
  auto editing = open();
  const presets::pads::Binding binding{presets::pads::Binding::Kind::NOTE, 2, 61};
  editing->learning.pads->assign(1, binding);
  // The flag marks pad 1 as newly learned. learn_and_update copies that binding into the settings,
  // writes it to the file and lowers the flag, so that the next frame does not save it again.
  editing->learning.pad_changed = {false, true};
  learn_and_update(*editing);
  EXPECT_EQ(editing->learning.pad_changed, (std::array<bool, 2>{false, false}));
  EXPECT_EQ(editing->settings.preset_actions[1], binding);
  ASSERT_TRUE(editing->settings_file);
  // Read back from the disk, since the copy in memory could be right without the file having been
  // written.
  EXPECT_EQ(settings::Settings::read(*editing->settings_file).preset_actions[1], binding);
  // Pad 0 was not marked and must not gain a binding in the file.
  EXPECT_FALSE(settings::Settings::read(*editing->settings_file).preset_actions[0]);
  EXPECT_TRUE(editing->learning.pads->rows());  // the browser's rows were handed over
}

TEST_F(Compose, FinishedChildrenAreReapedAndRunningOnesKept) {
  auto editing = open();
  // A real process that runs much longer than the test, so it is certainly alive when the children
  // are looked through.
  auto sleeper = base::spawn::start({"/bin/sleep", {"30"}});
  ASSERT_TRUE(sleeper);
  // A child whose status cannot be read is dropped like a finished one; otherwise it would stay in
  // the list for good.
  editing->children = {base::spawn::Child{}, *sleeper};  // the first's status cannot be read
  learn_and_update(*editing);
  ASSERT_EQ(editing->children.size(), 1u);
  EXPECT_EQ(editing->children[0].pid, sleeper->pid);
  // The test ends the process itself and waits for it, so that neither a running child nor a
  // zombie is left behind.
  base::spawn::kill(*sleeper);
  ASSERT_TRUE(base::spawn::wait(*sleeper));
  editing->children.clear();
}

// ---- Tips

TEST_F(Compose, TheFixedTipsSitWhereTheirTextFits) {
  auto editing = open();
  const double face = editing->renderer.arrangement()->height;
  const double size = editing->renderer.text_size();
  const auto width = [&](std::string_view text) {
    return editing->renderer.fonts().advance(text, zl58_panel::fonts::Weight::Regular, size, 0.0);
  };
  const auto global = global_tip(*editing);
  EXPECT_EQ(global.text, "GLOBAL \u00b7 VOICES, STEREO, OUTPUT");
  // The tip is centred over the GLOBAL button of the bar, target 6, and sits 44 units above the
  // face's lower edge.
  EXPECT_EQ(global.x, zl58_panel::presets::bar_centre(zl58_panel::presets::BarTarget{6}).x);
  EXPECT_EQ(global.y, face - 44.0);
  const auto grip = grip_tip(*editing);
  EXPECT_EQ(grip.text, "DRAG TO RESIZE");
  // The tip's right edge is held at 2994 and x is its centre. With a text 400 wide at size 50 the
  // box is 440, so the centre would be 2994 − 220 = 2774.
  EXPECT_DOUBLE_EQ(grip.x, 2994.0 - (width("DRAG TO RESIZE") + 0.8 * size) / 2.0);
  EXPECT_EQ(grip.y, face);

  // Without a pointed key there is no corner tip.
  EXPECT_FALSE(corner_tip(*editing));
  const auto& layout = *editing->renderer.arrangement();
  const auto reach = zl58_panel::corner::reach(layout);
  for (const auto key : {zl58_panel::corner::Key::Typing, zl58_panel::corner::Key::Panic}) {
    editing->corner.pointed = key;
    const auto tip = corner_tip(*editing);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, key == zl58_panel::corner::Key::Typing ? "TYPING: PLAY FROM THE COMPUTER KEYBOARD"
                                                                 : "PANIC: EVERY NOTE OFF");
    const auto cap = zl58_panel::corner::cap(layout, key);
    // Centred on the key unless the text would run out on the left. A text 1000 wide at size 50
    // needs 500 + 50 + 8 = 558, so over a key centred at 200 it would move right to 558.
    EXPECT_DOUBLE_EQ(tip->x, std::max(cap.x + cap.width / 2.0, width(tip->text) / 2.0 + size + 8.0));
    EXPECT_DOUBLE_EQ(tip->y, reach.bottom + 1.9 * size + 6.0);
  }
}

TEST_F(Compose, TheRealTimeTipShowsForLessThanFifteenSecondsRightOfTheCorner) {
  auto editing = open();
  const zl58_rt::Standing refused{0, 0, 0, 1, zl58_rt::Why::REFUSED};
  // Stands in for the real threads' standing, which a test cannot bring about. The first of the
  // pair is refused and the second is a default one.
  editing->standing = [&] { return std::pair{refused, zl58_rt::Standing{}}; };
  // The tip depends on what read_realtime stored, so a bad standing alone shows nothing yet.
  EXPECT_FALSE(realtime_tip(*editing));
  read_realtime(*editing);
  ASSERT_TRUE(editing->realtime.warning);
  EXPECT_EQ(editing->realtime.first_seen, now_);
  const Instant first = now_;
  const auto tip = realtime_tip(*editing);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text, editing->realtime.warning->line);
  EXPECT_EQ(tip->y, 51.0 * 3.8);
  const double size = editing->renderer.text_size();
  const double half = (editing->renderer.fonts().advance(tip->text, zl58_panel::fonts::Weight::Regular, size, 0.0) +
                       0.8 * size) / 2.0;
  // The centre 1501 is first pushed right to clear the corner keys, then pulled left to end at
  // 3002; as the outer bound, the right edge wins. With the keys reaching to 300, a half width of
  // 400 stays at 1501, and one of 1300 moves to 1600.
  EXPECT_DOUBLE_EQ(tip->x, std::min(3002.0 - half,
                                    std::max(zl58_panel::corner::reach(*editing->renderer.arrangement()).right + half,
                                             1501.0)));
  EXPECT_LE(tip->x + half, 3002.0);

  now_ = first + std::chrono::seconds(15) - nanoseconds(1);
  // Reading the same warning again must not restart its fifteen seconds, or the tip would stay as
  // long as the trouble lasts.
  read_realtime(*editing);
  EXPECT_EQ(editing->realtime.first_seen, first);  // kept
  EXPECT_TRUE(realtime_tip(*editing));
  // The limit itself is already too late: the tip shows while strictly less than fifteen seconds
  // have passed.
  now_ = first + std::chrono::seconds(15);
  EXPECT_FALSE(realtime_tip(*editing));
  // Gone and back later: no tip again.
  editing->standing = [] { return std::pair{zl58_rt::Standing{}, zl58_rt::Standing{}}; };
  // A good standing clears the warning but not the memory of when one was first seen. Were that
  // forgotten too, the refusal below would get a fresh fifteen seconds.
  read_realtime(*editing);
  EXPECT_FALSE(editing->realtime.warning);
  editing->standing = [&] { return std::pair{refused, zl58_rt::Standing{}}; };
  read_realtime(*editing);
  EXPECT_FALSE(realtime_tip(*editing));
}

// ---- The lower area

bool same_pixels(const platform::raster::Pixmap& a, const platform::raster::Pixmap& b, std::uint32_t from = 0,
                 std::uint32_t to = ~0u) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::uint32_t y = from; y < std::min(to, a.height()); ++y) {
    if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
  }
  return true;
}

class LowerArea : public Compose {
 protected:
  // A tall lower area with the keyboard on when `keyboard`, and a browser
  // on the test's clock.
  std::unique_ptr<Editing> open_lower(bool keyboard) {
    // The settings file and both panel flags must be in place before open(), because the editor's
    // constructor reads them.
    if (keyboard) settings("keyboard = true\n");
    params_->editor_panel->store(true);
    params_->lower_tall.store(true);
    auto editing = open();
    // The browser is replaced by one on now_, since the drawer's reveal depends on time and would
    // otherwise follow the real clock.
    editing->browser = presets::Browser(presets::library::Library::shared(), {}, [this] { return now_; });
    return editing;
  }
  // The strip drawn, then the lower area composed: whether it is damaged whole.
  bool frame(Editing& editing) {
    // The order matters: compose_lower has to know whether the strip under its layers was redrawn,
    // and the damage is worked out from both answers. The false stands for a face that did not
    // change.
    const bool strip_changed = editing.strip.render_at(editing.strip_scene, now_);
    const bool whole = compose_lower(editing, strip_changed);
    collect_damage(editing, false, strip_changed, whole);
    return whole;
  }
};

TEST_F(LowerArea, TheDrawerHalfOutOverTheKeyboardIsLaidRaisedOverBoth) {
  auto editing = open_lower(true);
  editing->browser.show(*params_, true);
  // 1 − (1 − t)² = 0.5
  now_ += std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>((1.0 - std::sqrt(0.5)) * 0.14));
  ASSERT_NEAR(editing->browser.reveal(), 0.5, 1e-6);
  EXPECT_TRUE(frame(*editing));
  const double s = editing->strip.scale();
  // Half of the drawer's full travel of 476 units is 238, taken to pixels by the strip's scale.
  const std::int32_t offset = static_cast<std::int32_t>(std::lround(238.0 * s));
  EXPECT_EQ(editing->drawer_offset, offset);
  ASSERT_TRUE(editing->strip_picture);
  ASSERT_TRUE(editing->keyboard_scene);

  // Strip, then keyboard, then the drawer raised by the offset from row R.
  const platform::raster::Pixmap& strip = editing->strip.pixmap();
  const std::int32_t w = static_cast<std::int32_t>(strip.width()), h = static_cast<std::int32_t>(strip.height());
  // A copy, because the layers must not be drawn into the strip's own picture.
  auto keyboard = *strip.clone();
  editing->keyboard.over(keyboard, *editing->keyboard_scene, {0, 0, w, h});
  // Makes sure the keyboard really changes the strip; otherwise the comparisons below could pass
  // without it.
  EXPECT_FALSE(same_pixels(keyboard, strip));
  auto expected = *keyboard.clone();
  const std::int32_t first = static_cast<std::int32_t>(std::lround(148.0 * s));
  zl58_panel::presets::drop::overlay_rows(expected, editing->drawer.frame(), offset, first, 0, h);
  EXPECT_TRUE(same_pixels(*editing->strip_picture, expected));
  // Above R and below the drawer's raised bottom edge only the keyboard shows.
  const std::uint32_t drawer_end = editing->drawer.frame().height() - static_cast<std::uint32_t>(offset);
  EXPECT_TRUE(same_pixels(*editing->strip_picture, keyboard, 0, static_cast<std::uint32_t>(first)));
  EXPECT_TRUE(same_pixels(*editing->strip_picture, keyboard, drawer_end, static_cast<std::uint32_t>(h)));
  EXPECT_FALSE(same_pixels(*editing->strip_picture, keyboard, static_cast<std::uint32_t>(first), drawer_end));
  // One rectangle covers the whole lower area. Its rows count from the top of the window, so they
  // start at the face's height.
  ASSERT_EQ(editing->damage.size(), 1u);
  EXPECT_EQ(editing->damage[0], (zl58_panel::render::Damage{0, static_cast<std::int32_t>(editing->renderer.height()), w,
                                                            static_cast<std::int32_t>(editing->renderer.height()) + h}));

  // Nothing changed: nothing composed, nothing damaged.
  EXPECT_FALSE(frame(*editing));
  EXPECT_TRUE(editing->damage.empty());
}

TEST_F(LowerArea, AStripChangeAloneDamagesOnlyItsBand) {
  auto editing = open_lower(false);
  // The first frame draws the strip from nothing, so its result is not of interest; the frames
  // after it are what count.
  frame(*editing);
  EXPECT_FALSE(editing->strip_picture);
  EXPECT_FALSE(frame(*editing));
  EXPECT_TRUE(editing->damage.empty());
  // Neither keyboard nor drawer is out, so the strip can be presented directly and a moved slider
  // costs its own band, not the whole area.
  editing->strip_scene.drive = 0.5;
  EXPECT_FALSE(frame(*editing));
  const auto band = editing->strip.damage();
  ASSERT_TRUE(band);
  const std::int32_t top = static_cast<std::int32_t>(editing->renderer.height());
  const auto [w, h] = lower_size(*editing);
  ASSERT_EQ(editing->damage.size(), 1u);
  // The band's rows count from the top of the strip and are moved down by the face's height for
  // the window.
  EXPECT_EQ(editing->damage[0],
            (zl58_panel::render::Damage{0, top + band->top, static_cast<std::int32_t>(w), top + band->bottom}));
  EXPECT_LT(band->bottom - band->top, static_cast<std::int32_t>(h));
}

TEST_F(LowerArea, HidingKeyboardAndDrawerDropsTheCompositeAndDamagesTheLowerAreaOnce) {
  auto editing = open_lower(true);
  editing->browser.show(*params_, true);
  // Longer than the drawer's 0.14 s, so it is fully out: the reveal is exactly 1 and the offset 0.
  now_ += milliseconds(200);
  EXPECT_EQ(editing->browser.reveal(), 1.0);
  EXPECT_TRUE(frame(*editing));
  EXPECT_EQ(editing->drawer_offset, 0);
  ASSERT_TRUE(editing->strip_picture);

  // The keyboard goes: the drawer alone stays laid over the strip.
  editing->playing.set_keyboard(false, editing->playing.lowest(), editing->playing.typing_base());
  EXPECT_TRUE(frame(*editing));
  EXPECT_FALSE(editing->keyboard_scene);
  ASSERT_TRUE(editing->strip_picture);
  // The strip with the drawer alone: a trace of the keyboard left from the previous composite
  // would make the pictures differ.
  auto expected = *editing->strip.pixmap().clone();
  zl58_panel::presets::drop::overlay_rows(expected, editing->drawer.frame(), 0,
                                          static_cast<std::int32_t>(std::lround(148.0 * editing->strip.scale())), 0,
                                          static_cast<std::int32_t>(expected.height()));
  EXPECT_TRUE(same_pixels(*editing->strip_picture, expected));
  EXPECT_FALSE(frame(*editing));

  // Then the drawer: the composite goes and the lower area is damaged once.
  editing->browser.close_for_page(*params_);
  EXPECT_TRUE(frame(*editing));
  // With no layer left the strip is shown itself. The whole area still has to be presented once,
  // since the window holds the old composite.
  EXPECT_FALSE(editing->strip_picture);
  EXPECT_FALSE(editing->drawer_offset);
  const std::int32_t top = static_cast<std::int32_t>(editing->renderer.height());
  const auto [w, h] = lower_size(*editing);
  ASSERT_EQ(editing->damage.size(), 1u);
  EXPECT_EQ(editing->damage[0], (zl58_panel::render::Damage{0, top, static_cast<std::int32_t>(w),
                                                            top + static_cast<std::int32_t>(h)}));
  EXPECT_FALSE(frame(*editing));
  EXPECT_TRUE(editing->damage.empty());
}

// The offset is the hidden share of 476 units times the scale: (1 − 0.25) × 476 × 0.2502 =
// 89.3214, which rounds to 89. A NaN gives 0 and a huge value is held at the largest int32, since
// C++ leaves converting either one to an integer undefined.
TEST(LowerOffset, RoundsHalvesAwayAndHoldsTheRange) {
  EXPECT_EQ(drawer_offset_of(0.5, 1.0), 238);
  EXPECT_EQ(drawer_offset_of(0.5, 0.5), 119);
  EXPECT_EQ(drawer_offset_of(0.5, 2.0), 476);
  EXPECT_EQ(drawer_offset_of(0.25, 0.2502), 89);  // 89.3214
  EXPECT_EQ(drawer_offset_of(1.0, 2.0), 0);
  EXPECT_EQ(drawer_offset_of(std::nan(""), 1.0), 0);
  EXPECT_EQ(drawer_offset_of(-1e12, 1.0), std::numeric_limits<std::int32_t>::max());
}

// ---- One frame

TEST_F(Compose, AFrameInWhichNothingChangedPresentsNothing) {
  auto editing = open();
  EXPECT_TRUE(editing->draw_at(now_));
  EXPECT_FALSE(editing->damage.empty());
  // The capacity is noted to show that an idle frame empties the list without giving up its
  // memory.
  const std::size_t kept = editing->damage.capacity();
  now_ += milliseconds(16);
  EXPECT_FALSE(editing->draw_at(now_));
  EXPECT_TRUE(editing->damage.empty());
  EXPECT_EQ(editing->damage.capacity(), kept);  // the list keeps its room

  // A knob's change damages the face only.
  params_->vcf_frequency.set_normalized(0.9f);
  now_ += milliseconds(16);
  EXPECT_TRUE(editing->draw_at(now_));
  ASSERT_FALSE(editing->damage.empty());
  // No rectangle may reach below the face, which shows that the lower area was not presented
  // again.
  for (const auto& d : editing->damage) EXPECT_LE(d.bottom, static_cast<std::int32_t>(editing->renderer.height()));
  // The face's values are indexed like the control table, where the filter frequency is entry 11.
  EXPECT_EQ(editing->scene.values[11], static_cast<double>(params_->vcf_frequency.normalized()));
}

// The index of the face control of a parameter.
std::size_t control_of(std::string_view id) {
  for (std::size_t i = 0; i < zl58_panel::controls::COUNT; ++i) {
    if (zl58_panel::controls::TABLE[i].param == id) return i;
  }
  return zl58_panel::controls::COUNT;
}

TEST_F(Compose, TheTipNamesWhatIsPointedAt) {
  // Set before open(), because the constructor asks the context which kind of plug-in it is.
  gui_->api = plugin_framework::PluginApi::standalone;
  auto editing = open();
  const double face = editing->renderer.arrangement()->height;
  // Hovers a control, draws one frame and gives the tip of that frame. A missing tip becomes the
  // text (none), so a failure shows up in the comparison and no empty optional is read.
  const auto tip_of = [&](std::size_t control) {
    editing->hover = zl58_panel::interact::Target::control(control);
    now_ += milliseconds(16);
    editing->draw_at(now_);
    return editing->scene.tip.value_or(zl58_panel::render::Tip{"(none)"});
  };
  const auto& layout = *editing->renderer.arrangement();
  // Layout positions become face units by taking off the origin (199, 25) and multiplying by 3.8.
  // A centre at (299, 75) gives (380, 190), and the top of the control's art is added to the 190.
  const auto anchor = [&](std::size_t control) {
    const auto& c = layout.controls[control];
    return std::pair{(c.centre.x - 199.0) * 3.8, (c.centre.y - 25.0) * 3.8 + zl58_panel::art::bounds(c).top};
  };

  params_->vco1_fine.set_normalized(0.75f);
  const std::size_t fine = control_of("vco1_fine");
  auto tip = tip_of(fine);
  EXPECT_EQ(tip.text, pitch_tip::fine(params_->vco1_fine.normalized()));
  EXPECT_TRUE(tip.text.ends_with(" cents")) << tip.text;
  EXPECT_EQ(std::pair(tip.x, tip.y), anchor(fine));

  params_->set_calibration(zl58::calibration::Calibration::MEASURED);
  params_->vco2_frequency.set_normalized(0.6f);
  tip = tip_of(control_of("vco2_frequency"));
  EXPECT_EQ(tip.text, pitch_tip::frequency(params_->vco2_frequency.normalized(),
                                           zl58::calibration::Calibration::MEASURED, params_->vco_law()));
  EXPECT_TRUE(tip.text.ends_with(" st")) << tip.text;

  const std::size_t quality = control_of("quality");
  // This control's tip is its label alone, without a value.
  EXPECT_EQ(tip_of(quality).text, std::string(layout.controls[quality].label));

  const std::size_t mode = control_of("vcf_mode");
  const auto op = editing->operated(mode);
  ASSERT_TRUE(op);
  // The text comes from the operation that also drives the control, so tip and control cannot
  // disagree about the mode's name.
  const std::string mode_text = op->text(op->value());
  EXPECT_EQ(tip_of(mode).text, fmt::format("{}: {}", layout.controls[mode].label, mode_text));
  // While BP is on the mode has no effect, and the tip must say so while still naming the chosen
  // mode.
  params_->vcf_bandpass.set_value(true);
  EXPECT_EQ(tip_of(mode).text, fmt::format("NOTCH: {} (NO EFFECT WHILE BP IS ON)", mode_text));

  // The GLOBAL button wins over a hovered control.
  editing->browser.bar.hover = zl58_panel::presets::BarTarget{6};
  tip = tip_of(fine);
  EXPECT_EQ(tip, global_tip(*editing));
  EXPECT_EQ(tip.y, face - 44.0);
  // Cleared again, as the button would otherwise go on hiding the tips tested next.
  editing->browser.bar.hover.reset();

  editing->hover = Grip{};
  now_ += milliseconds(16);
  editing->draw_at(now_);
  EXPECT_EQ(editing->scene.tip, grip_tip(*editing));

  // A corner key's tip replaces any other.
  editing->corner.pointed = zl58_panel::corner::Key::Panic;
  now_ += milliseconds(16);
  editing->draw_at(now_);
  ASSERT_TRUE(editing->scene.tip);
  EXPECT_EQ(editing->scene.tip->text, "PANIC: EVERY NOTE OFF");
}

TEST_F(Compose, TheRealTimeTipIsTheStandalonesOnly) {
  const zl58_rt::Standing refused{0, 0, 0, 1, zl58_rt::Why::REFUSED};
  for (const bool standalone : {false, true}) {
    // Chosen before open() in each round, so that the editor is built for that kind of host.
    gui_->api = standalone ? plugin_framework::PluginApi::standalone : plugin_framework::PluginApi::clap;
    auto editing = open();
    editing->standing = [&] { return std::pair{refused, zl58_rt::Standing{}}; };
    editing->draw_at(now_);
    EXPECT_EQ(editing->scene.tip.has_value(), standalone);
    // In the plug-in the warning itself stays empty, not just its tip, even though the standing is
    // refused.
    EXPECT_EQ(editing->realtime.warning.has_value(), standalone);
    if (standalone) {
      EXPECT_EQ(editing->scene.tip->text, editing->realtime.warning->line);
    }
  }
}

TEST_F(Compose, AKnobWheelGestureEndsOnlyAfterMoreThanItsIdleTime) {
  auto editing = open();
  const std::size_t control = control_of("vcf_frequency");
  // Two wheel gestures are placed by hand, the slider's 100 ms after the knob's, so each must end
  // by its own time.
  editing->scroll = Scroll{now_, control, 0.4, 0.0, 0.4, false};
  editing->slider_scroll = SliderScroll{now_ + milliseconds(100), 0.5, Slider::DRIVE};
  const Instant last = now_;
  // Exactly SCROLL_IDLE after the last turn the gesture still lives; it takes one nanosecond more
  // to end it.
  editing->draw_at(last + SCROLL_IDLE);
  ASSERT_TRUE(editing->scroll);
  EXPECT_EQ(editing->scene.values[control], 0.4);  // the scroll's own value shows
  EXPECT_TRUE(gui_->calls.empty());
  editing->draw_at(last + SCROLL_IDLE + nanoseconds(1));
  EXPECT_FALSE(editing->scroll);
  ASSERT_EQ(gui_->calls.size(), 1u);
  EXPECT_EQ(gui_->calls[0], (Recorder::Call{Recorder::END, &params_->vcf_frequency, 0.0f}));
  // The knob's end must not take the slider's gesture with it, which has 100 ms left.
  EXPECT_TRUE(editing->slider_scroll);
  editing->draw_at(last + milliseconds(100) + SCROLL_IDLE + nanoseconds(1));
  EXPECT_FALSE(editing->slider_scroll);
  ASSERT_EQ(gui_->calls.size(), 2u);
  EXPECT_EQ(gui_->calls[1], (Recorder::Call{Recorder::END, &params_->drive, 0.0f}));
}

TEST_F(Compose, ATypedDetuneReadoutGoesWithDouble) {
  params_->doubled.set_value(true);
  auto editing = open();
  editing->typing.emplace(Slider::DETUNE, "1");
  editing->draw_at(now_);
  // The strip gets the text as it is shown, with the caret, while editing->typing holds what was
  // typed.
  EXPECT_EQ(editing->strip_scene.typing, (std::pair<Slider, std::string>{Slider::DETUNE, "1_"}));
  // Without DOUBLE the DETUNE slider is inoperable, so a half-typed value must be dropped from the
  // editor as well as from the strip.
  params_->doubled.set_value(false);
  now_ += milliseconds(16);
  editing->draw_at(now_);
  EXPECT_FALSE(editing->typing);
  EXPECT_FALSE(editing->strip_scene.typing);
}

TEST_F(Compose, ADragShowsItsOwnValueAndTheMetersFallBack) {
  auto editing = open();
  const std::size_t control = control_of("vcf_resonance");
  // The drag carries a value of its own, which the knob shows in place of the parameter's.
  editing->drag = Drag{zl58_panel::interact::Target::control(control), control, {}, 0.625};
  // NaN and infinity must not reach the drawing: the gate falls back to 0 and the bars to 0.5 and
  // 0.
  meters_->publish(0, std::nanf(""), std::numeric_limits<float>::infinity(), std::nanf(""));
  editing->draw_at(now_);
  EXPECT_EQ(editing->scene.values[control], 0.625);
  EXPECT_EQ(editing->scene.gate, 0.0);
  EXPECT_EQ(editing->scene.bars, (std::array<double, 2>{0.5, 0.0}));
}

}  // namespace
}  // namespace zl58_plugin::editor
