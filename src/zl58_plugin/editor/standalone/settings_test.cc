/*
 * Drives the standalone settings dialog without a window, sound hardware or a control thread, and
 * checks what it lists, edits, sends and draws. A test builds a Runtime, takes a Dialog from it,
 * and moves it with choose, cycle, key, press and frame. It then reads the dialog's working
 * configuration, the commands left in the runtime's channel, or the SVG and pixels. The alert
 * tests call take_requested instead, which finds the runtime through the process-wide current
 * handle that Runtime installs. Times are passed in as arguments, so polling intervals pass
 * without sleeping.
 */
#include "zl58_plugin/editor/standalone/settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/temp_dir.h"
#include "base/testdata_testing.h"
#include "zl58_plugin/core/agent/golden_testing.h"
#include "platform/raster/pixmap_testing.h"
#include "platform/svg/document.h"
#include "wrenfold_standalone/files/persistence/alerts.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_plugin/editor/standalone/settings_testing.h"

namespace zl58_plugin::standalone_settings {
namespace {

namespace ws = wrenfold_standalone;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::NamedKey;
using std::chrono::milliseconds;
using testing::device;
using testing::id;
using testing::Runtime;

// The same instant Runtime::dialog opens a dialog at by default, so T0 + 200 ms means 200 ms after
// opening.
const Instant T0{};

// The event keeps KeyEvent's default state, which the dialog takes as a key going down; a release
// has to set KeyState::Up itself.
KeyEvent press(NamedKey key, platform::window::Modifiers modifiers = {}) {
  KeyEvent event;
  event.key = platform::window::Key::of(key);
  event.modifiers = modifiers;
  return event;
}
// Space arrives as a character, not as a NamedKey, so press() cannot make it.
KeyEvent space() {
  KeyEvent event;
  event.key = platform::window::Key::character(" ");
  return event;
}

// Reads the open list without checking for one, so a menu must be open when this is called.
std::vector<std::string> labels(const Dialog& dialog) {
  std::vector<std::string> out;
  for (const auto& entry : dialog.menu->choices) out.push_back(entry.first);
  return out;
}

TEST(SettingsLists, ChannelsRatesAndBuffersOfTheChosenDevices) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  dialog.open_menu(1);
  // No output is chosen, so the default one counts: Speakers, with two outputs, gives two mono
  // entries and one pair.
  EXPECT_EQ(labels(dialog), (std::vector<std::string>{"Mono 1", "Mono 2", "Stereo 1 / 2"}));
  EXPECT_EQ(dialog.channel_choices(false), std::vector<ChannelPair>{});  // input disabled
  dialog.open_menu(3);
  EXPECT_FALSE(dialog.menu) << "an empty list opens nothing";
  EXPECT_EQ(dialog.focus, 3u);

  // Duplex is built as 4 in, 1 out, so its single output leaves only "Mono 1".
  dialog.choose({Choice::Output{id("Duplex", 4, 1)}});
  dialog.open_menu(1);
  EXPECT_EQ(labels(dialog), std::vector<std::string>{"Mono 1"});
  // 100 is not one of the usual sizes, yet the current value is listed, sorted in between 64 and
  // 128. Duplex's range of 24 to 10000 puts its own minimum first, while the top stays at 8192,
  // the largest size the dialog accepts.
  dialog.working.buffer_frames = 100;
  EXPECT_EQ(dialog.buffers(), (std::vector<std::uint32_t>{24, 32, 64, 100, 128, 256, 512, 1024, 2048, 4096, 8192}));
  dialog.working.sample_rate = 96000;
  // Without a chosen output the rates come from Speakers again: 44100 and 48000. The working rate
  // 22050 is offered by neither, and is still sorted in after the leading 0.
  dialog.working.output.reset();
  dialog.working.sample_rate = 22050;
  EXPECT_EQ(dialog.rates(), (std::vector<std::uint32_t>{0, 22050, 44100, 48000}));
  dialog.open_menu(0);
  // Mic has no outputs and is left out. The labels name outputs first, while id() takes inputs
  // first.
  EXPECT_EQ(labels(dialog), (std::vector<std::string>{"System default", "Speakers (2 out / 0 in)",
                                                      "Duplex (1 out / 4 in)"}));
  // Pairs hold zero-based channels and labels count from one; two equal numbers mean mono, so {2,
  // 2} reads "Mono 3".
  EXPECT_EQ(channels({0, 1}), "Stereo 1 / 2");
  EXPECT_EQ(channels({2, 2}), "Mono 3");
}

TEST(SettingsEditing, ChoosingCyclingAndToggling) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  // Values that a real change of output would reset, so the next choice shows that picking the
  // output already in use leaves them alone.
  dialog.working.input = id("Mic", 1, 0);
  dialog.working.output_channels = {1, 1};
  const Config before = dialog.working;
  dialog.choose({Choice::Output{std::nullopt}});
  EXPECT_EQ(dialog.working, before) << "the same output changes nothing";
  // Moving to another output clears the input taken from Mic and returns the channels to the first
  // one. Keeping {1, 1} would name a second output, which Duplex does not have.
  dialog.choose({Choice::Output{id("Duplex", 4, 1)}});
  EXPECT_EQ(dialog.working.input, std::nullopt);
  EXPECT_EQ(dialog.working.output_channels, (ChannelPair{0, 0}));
  EXPECT_TRUE(dialog.edited);

  // Choosing a port toggles it: the first choice adds "Keys" and the second removes it, restoring
  // the earlier list. Automatic selection stays off even then.
  const auto inputs = dialog.working.midi_inputs;
  dialog.choose({Choice::MidiInput{"Keys"}});
  EXPECT_EQ(dialog.working.midi_inputs, std::vector<std::string>{"Keys"});
  dialog.choose({Choice::MidiInput{"Keys"}});
  EXPECT_EQ(dialog.working.midi_inputs, inputs);
  EXPECT_FALSE(dialog.working.auto_midi);

  // Stepping wraps around. Going back from "no channel" lands on 16, and going forward from 16
  // returns to no channel; the stored number counts from one.
  dialog.cycle(7, -1);
  EXPECT_EQ(dialog.working.midi_channel, std::uint8_t{16});
  dialog.cycle(7, 1);
  EXPECT_EQ(dialog.working.midi_channel, std::nullopt);

  // A pair not listed steps from the first entry.
  dialog.choose({Choice::Output{std::nullopt}});
  // Speakers lists {0, 0}, {1, 1}, {0, 1}. Counting from index 0, a step forward gives {1, 1} and
  // a step back wraps to the last entry, {0, 1}.
  dialog.working.output_channels = {5, 6};
  dialog.cycle(1, 1);
  EXPECT_EQ(dialog.working.output_channels, (ChannelPair{1, 1}));
  dialog.working.output_channels = {5, 6};
  dialog.cycle(1, -1);
  EXPECT_EQ(dialog.working.output_channels, (ChannelPair{0, 1}));
}

TEST(SettingsEditing, InputsInAnotherOrderAreTheSameSettingsAndApplyCloses) {
  Runtime rt;
  {
    // The block ends the lock before the dialog is made from the same published state.
    auto published = rt.handle->lock_published();
    published->config.midi_inputs = {"B", "A"};
    published->config.auto_midi = false;
  }
  Dialog dialog = rt.dialog();
  // Unticking and ticking B turns the published order B, A into A, B. The comparison ignores
  // order, so this is no edit, and finish_or_apply returns true to close without sending a
  // command.
  dialog.choose({Choice::MidiInput{"B"}});
  dialog.choose({Choice::MidiInput{"B"}});
  EXPECT_EQ(dialog.working.midi_inputs, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(dialog.edited);
  EXPECT_FALSE(dialog.has_changes());
  EXPECT_TRUE(dialog.finish_or_apply());
  EXPECT_FALSE(rt.commands->try_recv()) << "nothing sent";
}

TEST(SettingsApply, OutcomesOfATrackedApplication) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  dialog.choose({Choice::SampleRate{44100}});
  // False keeps the dialog open: the change has been sent, and the outcome is known only once the
  // answer arrives.
  EXPECT_FALSE(dialog.finish_or_apply());
  ASSERT_TRUE(dialog.applying);
  auto command = rt.commands->try_recv();
  ASSERT_TRUE(command);
  // This points into `command`, so it is valid only until `command` is assigned again; each later
  // round fetches it anew.
  auto* tracked = std::get_if<ws::Command::ApplyTracked>(&command->variant);
  ASSERT_NE(tracked, nullptr);
  EXPECT_EQ(tracked->config.sample_rate, 44100u);
  // While an answer is outstanding, a second press neither closes the dialog nor queues another
  // command.
  EXPECT_FALSE(dialog.finish_or_apply()) << "pending";
  EXPECT_FALSE(rt.commands->try_recv());

  Config taken = tracked->config;
  taken.sample_rate = 48000;  // the runtime adopted another rate
  rt.handle->lock_published()->config = taken;  // published before the answer, as the control thread does
  ASSERT_TRUE(tracked->answer.try_send(taken));
  // The frame picks up the answer. The working copy follows the configuration actually adopted,
  // 48000 and not the requested 44100, so nothing is left to apply.
  dialog.frame(T0);
  EXPECT_FALSE(dialog.applying);
  EXPECT_EQ(dialog.working.sample_rate, 48000u);
  EXPECT_EQ(dialog.runtime.config.sample_rate, 48000u);
  EXPECT_FALSE(dialog.has_changes());

  dialog.choose({Choice::Buffer{512}});
  dialog.finish_or_apply();
  command = rt.commands->try_recv();
  tracked = std::get_if<ws::Command::ApplyTracked>(&command->variant);
  // A failed application shows the error text and keeps the edit, so the same change can be sent
  // again.
  ASSERT_TRUE(tracked->answer.try_send(tl::unexpected<std::string>("Device is busy.")));
  dialog.frame(T0 + milliseconds(200));
  EXPECT_EQ(dialog.message, "Device is busy.");
  EXPECT_TRUE(dialog.has_changes());

  dialog.finish_or_apply();
  command = rt.commands->try_recv();
  // Overwriting the command destroys the ApplyTracked inside it together with its answer sender.
  // The dialog must report that closed channel, or it would wait for ever.
  command.value() = ws::Command(ws::Command::Shutdown{});  // dropped unanswered
  dialog.frame(T0 + milliseconds(400));
  EXPECT_EQ(dialog.message, "Standalone stopped before applying settings.");

  // The size is checked before anything is sent: 9000 is above 8192, so the limits appear as the
  // message and the dialog stays open.
  dialog.working.buffer_frames = 9000;
  EXPECT_FALSE(dialog.finish_or_apply());
  EXPECT_EQ(dialog.message, "Buffer size must be between 16 and 8192 frames.");
}

TEST(SettingsApply, RefreshAndApplyOnAFullChannelShowWhy) {
  // Room for one command, and nothing here reads the channel, so whatever is sent first fills it.
  Runtime rt(1);
  Dialog dialog = rt.dialog();
  EXPECT_FALSE(dialog.key(press(NamedKey::Enter))) << "opens row 0's list";
  // An open list would take the next Enter for itself, so it has to go before the button can be
  // pressed.
  dialog.menu.reset();
  dialog.focus = REFRESH;
  EXPECT_FALSE(dialog.key(press(NamedKey::Enter)));
  EXPECT_EQ(dialog.message, std::nullopt);
  // The first REFRESH took the only place; this one finds the channel full and says so.
  EXPECT_FALSE(dialog.key(press(NamedKey::Enter)));
  ASSERT_TRUE(dialog.message);
  EXPECT_TRUE(dialog.message->starts_with("Standalone command unavailable: ")) << *dialog.message;
  dialog.choose({Choice::Buffer{512}});
  dialog.finish_or_apply();
  EXPECT_TRUE(dialog.message->starts_with("Standalone command unavailable: ")) << *dialog.message;
  // An application that could not be sent must not count as pending, since no answer would ever
  // end it.
  EXPECT_FALSE(dialog.applying);
}

TEST(SettingsAlerts, OpenOncePerDistinctTextAndRequestsWait) {
  Runtime rt;
  plugin_framework::StandaloneRequests requests;
  // The lambda has the function's own name, so the call inside is qualified to reach the function
  // and not the lambda.
  const auto take_requested = [&](Instant at) { return standalone_settings::take_requested(&requests, at); };
  auto set_error = [&](std::optional<std::string> error) { rt.handle->lock_published()->error = std::move(error); };
  set_error("Output device vanished.");
  Instant now = T0 + std::chrono::hours(1);
  EXPECT_TRUE(take_requested(now)) << "a new alert opens the dialog";
  now += milliseconds(200);
  EXPECT_FALSE(take_requested(now)) << "the same text does not reopen";
  // The new text is noticed only at the next check: 100 ms after the last one is too early, 200 ms
  // is enough.
  set_error("Another failure.");
  EXPECT_FALSE(take_requested(now + milliseconds(100))) << "checked at most every 200 ms";
  now += milliseconds(200);
  EXPECT_TRUE(take_requested(now));
  // A check must see the error gone before the same text counts as new. Here one falls in between,
  // so "Another failure." opens the dialog a second time.
  set_error(std::nullopt);
  now += milliseconds(200);
  EXPECT_FALSE(take_requested(now));
  set_error("Another failure.");
  now += milliseconds(200);
  EXPECT_TRUE(take_requested(now)) << "absent at a check and back";

  request_open(&requests);  // made while a dialog is open: waits in the flag
  // Only 10 ms after the last check: a request made by hand is not held to the 200 ms interval.
  // Taking it clears the flag, so the second call at the same instant finds nothing.
  now += milliseconds(10);
  EXPECT_TRUE(take_requested(now));
  EXPECT_FALSE(take_requested(now));
}

// The state folder remembers which alerts opened the dialog: a later start
// opens it only for one it has not shown before.
TEST(SettingsAlerts, AnAlertShownAtAnEarlierStartDoesNotOpenItAgain) {
  // Declared outside `start`, so the folder outlives each Runtime and carries the shown alerts
  // from one start to the next.
  base::TempDir state;
  plugin_framework::StandaloneRequests requests;
  const std::string midi = "MIDI inputs could not be listed (no sequencer). Press REFRESH to try again.";
  const std::string lost = "Output device vanished.";
  Instant now = T0 + std::chrono::hours(2);
  // One call plays one start: a fresh Runtime on the same folder, which is uninstalled again at
  // the end. The two lists run in parallel, opens[i] being the outcome expected for
  // alerts_in_turn[i].
  const auto start = [&](std::vector<std::string> alerts_in_turn, std::vector<bool> opens) {
    Runtime rt(wrenfold_standalone::COMMAND_CAPACITY, state.path());
    now += milliseconds(1000);
    EXPECT_FALSE(take_requested(&requests, now)) << "nothing to tell yet";
    for (std::size_t i = 0; i < alerts_in_turn.size(); ++i) {
      rt.handle->lock_published()->error = alerts_in_turn[i];
      // A full interval per alert, so that each is looked at by a check of its own.
      now += milliseconds(200);
      EXPECT_EQ(take_requested(&requests, now).has_value(), opens[i]) << alerts_in_turn[i];
    }
    request_open(&requests);
    now += milliseconds(200);
    EXPECT_TRUE(take_requested(&requests, now)) << "asked for, it opens all the same";
  };
  // The first start shows midi and the second already knows it. In the third only lost is new, and
  // in the fourth neither is. The file ends with each text once, in the order first shown.
  start({midi}, {true});
  start({midi}, {false});
  start({lost, midi}, {true, false});
  start({midi, lost}, {false, false});
  EXPECT_EQ(wrenfold_standalone::persistence::read_alerts(state.path()), (std::vector<std::string>{midi, lost}));
}

TEST(SettingsAlerts, NoRuntimeNoDialog) {
  plugin_framework::StandaloneRequests requests;
  // Set directly on the requests, because request_open records nothing without a runtime, as
  // checked below. This relies on earlier Runtimes having removed themselves as the current
  // handle.
  requests.request_settings();
  EXPECT_FALSE(available());
  EXPECT_FALSE(take_requested(&requests, T0));
  EXPECT_FALSE(requests.settings_pending()) << "the request is dropped";
  request_open(&requests);
  EXPECT_FALSE(requests.settings_pending());
  EXPECT_FALSE(take_requested(nullptr, T0)) << "the plug-in has no requests";
}

TEST(SettingsKeys, ListMovement) {
  SelectionMenu list;
  // More entries than the ten a list shows at once, so scrolling comes into play.
  list.choices.resize(25, {"x", Choice{}});
  Runtime rt;
  Dialog dialog = rt.dialog();
  struct Case {
    KeyEvent key;
    std::uint32_t selected, scroll, want_selected, want_scroll;
  };
  // With ten of 25 entries visible, the last scroll position is 15. PageDown from 20 would reach
  // 30 and stops at 24; PageUp from 5 stops at 0. ArrowDown from 9 to 10 leaves the visible 0 to
  // 9, so the list scrolls by one, while ArrowUp to 9 is still within 1 to 10 and does not scroll.
  for (const Case& c : {Case{press(NamedKey::End), 20, 15, 24, 15}, Case{press(NamedKey::PageDown), 20, 15, 24, 15},
                        Case{press(NamedKey::Home), 20, 15, 0, 0}, Case{press(NamedKey::PageUp), 5, 0, 0, 0},
                        Case{press(NamedKey::ArrowDown), 9, 0, 10, 1}, Case{press(NamedKey::ArrowUp), 10, 1, 9, 1}}) {
    dialog.menu = list;
    dialog.menu->selected = c.selected;
    dialog.menu->scroll = c.scroll;
    EXPECT_FALSE(dialog.key(c.key));
    EXPECT_EQ(dialog.menu->selected, c.want_selected) << name(c.key.key.named);
    EXPECT_EQ(dialog.menu->scroll, c.want_scroll) << name(c.key.key.named);
  }
  // With a list open, Escape closes the list first.
  dialog.key(press(NamedKey::Escape));
  EXPECT_FALSE(dialog.menu);
}

TEST(SettingsKeys, FocusAndButtons) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  // Focus runs in a ring: back from row 0 is APPLY, and down from APPLY is row 0.
  dialog.key(press(NamedKey::Tab, Modifier::Shift));
  EXPECT_EQ(dialog.focus, APPLY);
  dialog.key(press(NamedKey::ArrowDown));
  EXPECT_EQ(dialog.focus, 0u);
  // Space acts on lists but not on buttons. Enter on CANCEL would return true, so false here shows
  // that the button was not pressed.
  for (std::uint32_t button : {REFRESH, CANCEL, APPLY}) {
    dialog.focus = button;
    EXPECT_FALSE(dialog.key(space()));
    EXPECT_FALSE(dialog.menu);
  }
  EXPECT_FALSE(rt.commands->try_recv()) << "Space on REFRESH sends nothing";
  dialog.focus = CANCEL;
  // key() returns true when the dialog should close. The release of Enter must not do that, only
  // the press.
  KeyEvent release = press(NamedKey::Enter);
  release.state = KeyState::Up;
  EXPECT_FALSE(dialog.key(release));
  EXPECT_TRUE(dialog.key(press(NamedKey::Enter)));
  EXPECT_TRUE(dialog.key(press(NamedKey::Escape)));
  dialog.focus = 6;
  dialog.key(press(NamedKey::ArrowRight));
  ASSERT_TRUE(dialog.menu) << "MIDI INPUTS opens its list";
  dialog.key(space());  // "Automatic" closes
  EXPECT_FALSE(dialog.menu);
}

TEST(SettingsPresses, RegionsAtASmallZoom) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  dialog.set_panel_height(171 + 740);  // zoom 0.5
  EXPECT_DOUBLE_EQ(dialog.zoom(), 0.5);
  // Turns a point of the unzoomed dialog into panel coordinates, which press() takes. Scaling is
  // about (1501, 155), which stays in place: at zoom 0.5 the point (2000, 1520) becomes (1750.5,
  // 837.5).
  auto panel = [&](double x, double y) { return std::pair{(x - 1501) * 0.5 + 1501, (y - 155) * 0.5 + 155}; };
  auto at = [&](double x, double y) {
    const auto [px, py] = panel(x, y);
    return dialog.press(px, py);
  };
  // Rows start at 390 and are 90 apart, so this is 10 units into row 2.
  EXPECT_FALSE(at(600, 390 + 90 * 2 + 10));
  EXPECT_EQ(dialog.focus, 2u);
  EXPECT_FALSE(dialog.menu) << "left of 841 only focuses";
  EXPECT_FALSE(at(900, 390 + 90 * 7 + 10));
  ASSERT_TRUE(dialog.menu);
  // Row 7 itself starts at 1020, so its long list is placed higher up and not below the row.
  EXPECT_EQ(dialog.menu->rectangle().y, 783);
  // The footer follows ten entries of 64 units each. A press at 1800 moves the selection on by a
  // page of ten, and one at 1700 moves it back.
  EXPECT_FALSE(at(1800, 783 + 64 * 10 + 10)) << "footer right half pages forward";
  EXPECT_EQ(dialog.menu->selected, 10u);
  EXPECT_FALSE(at(1700, 783 + 64 * 10 + 10));
  EXPECT_EQ(dialog.menu->selected, 0u);
  EXPECT_FALSE(at(2000, 1520)) << "CANCEL while a list is open only closes it";
  EXPECT_FALSE(dialog.menu);
  dialog.open_menu(6);
  const double top = dialog.menu->rectangle().y;
  // Entries are 64 units high, so an offset of two and three entries, plus 5, falls inside "Keys"
  // and "Pads". A port leaves the list open for more; "Automatic" closes it.
  at(900, top + 64 * 2 + 5);  // "Keys"
  at(900, top + 64 * 3 + 5);  // "Pads"
  ASSERT_TRUE(dialog.menu) << "ports are ticked in turn";
  EXPECT_EQ(dialog.working.midi_inputs, (std::vector<std::string>{"Keys", "Pads"}));
  at(900, top + 5);  // "Automatic"
  EXPECT_FALSE(dialog.menu);
  // The same point that only closed the list above now reaches CANCEL.
  EXPECT_TRUE(at(2000, 1520));
}

// Held against testdata/standalone_settings/<name>; ZL58_REMAKE_GOLDENS=1
// writes it instead.
void expect_golden_text(std::string_view name, const std::string& made) {
  agent::testing::expect_golden_in(base::testing::testdata_beside(__FILE__) / "standalone_settings", name, made);
}

TEST(SettingsPicture, Documents) {
  Runtime rt;
  {
    auto published = rt.handle->lock_published();
    published->phase = ws::Phase::Running;
    published->warning = "Session file is too large; original preserved.";
  }
  rt.handle->metrics()->actual_sample_rate = 48000;
  rt.handle->metrics()->actual_buffer_frames = 256;
  rt.standings.first.granted = 1;
  Dialog dialog = rt.dialog();
  // The duration is derived from the callback size and the rate: 256 / 48000 s = 5.33 ms.
  EXPECT_NE(dialog.svg().find("RUNNING   48000 Hz · actual callback 256 frames · buffer duration 5.33 ms · "
                              "real-time (RTKit)</text>"),
            std::string::npos);

  // The dialog asks for the standings through a function that reads this field, so the change
  // reaches the dialog already made.
  rt.standings.first = {};
  rt.standings.first.refused = 1;
  rt.standings.first.last = zl58_rt::Why::REFUSED;
  dialog.frame(T0);
  dialog.focus = 4;
  dialog.message = "Device is busy.";
  expect_golden_text("focused_message_warning.svg", dialog.svg());

  dialog.message.reset();
  dialog.open_menu(1);
  // One row height below the top of row 1: 390 + 90 + 90 = 570.
  EXPECT_EQ(dialog.menu->rectangle().y, 570);
  expect_golden_text("list_row1.svg", dialog.svg());
  dialog.open_menu(7);
  expect_golden_text("list_midi_channel.svg", dialog.svg());

  dialog.menu.reset();
  // Markup characters must be escaped and the tab dropped, or the name would break the document.
  dialog.working.output = id("A&B <Out>\tX", 0, 2);
  dialog.working.input = id(std::string(75, 'i'), 2, 0);
  dialog.working.auto_midi = false;
  // The limit of 75 covers the whole value: "1 selected · " takes 13 characters and the ellipsis
  // one, which leaves 61 for the name.
  dialog.working.midi_inputs = {std::string(76, 'm')};
  const std::string names = dialog.svg();
  EXPECT_NE(names.find(">A&amp;B &lt;Out&gt;X</text>"), std::string::npos);
  EXPECT_NE(names.find(">" + std::string(75, 'i') + "</text>"), std::string::npos);
  EXPECT_NE(names.find(">1 selected · " + std::string(61, 'm') + "…</text>"), std::string::npos);
  expect_golden_text("names.svg", names);
}

TEST(SettingsPicture, TextsAndNumbers) {
  // The ellipsis counts towards the limit, so 76 letters become 74 and the mark, while exactly 75
  // stay whole. Length is counted in characters, not bytes: each é is two bytes long.
  EXPECT_EQ(ellipsize(std::string(76, 'a'), 75), std::string(74, 'a') + "…");
  EXPECT_EQ(ellipsize(std::string(75, 'a'), 75), std::string(75, 'a'));
  EXPECT_EQ(ellipsize("ééé", 2), "é…");
  std::string out;
  // Quotes may stand as they are in element text, but the control character is dropped.
  // Coordinates are written with just the digits they need, so 30 has no decimal point.
  text(out, "a\"'\x01", 0.5, 2549.7999999999997, 30, "#fff");
  EXPECT_EQ(out, "<text x=\"0.5\" y=\"2549.7999999999997\" font-size=\"30\" fill=\"#fff\">a\"'</text>");
  // A name that is no valid UTF-8 shows U+FFFD where it breaks, and the
  // picture stays readable.
  out.clear();
  // Each of the two bad bytes gets a mark of its own.
  text(out, "Card \xff\xfe 2", 0, 0, 30, "#fff");
  EXPECT_EQ(out, "<text x=\"0\" y=\"0\" font-size=\"30\" fill=\"#fff\">Card \uFFFD\uFFFD 2</text>");
}

TEST(SettingsPicture, DrawnAtQuarterScale) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  // A height of 0 is not taken over; the dialog uses its full height instead.
  dialog.set_panel_height(0);
  EXPECT_EQ(dialog.panel_height, 2549.7999999999997);
  dialog.open_menu(4);
  // The panel at a quarter, rounded up: 3002 × 0.25 = 750.5 and 2549.8 × 0.25 = 637.45.
  auto frame = platform::raster::Pixmap::make(751, 638);
  ASSERT_TRUE(frame);
  frame->fill(platform::raster::Color::from_rgba8(120, 90, 60));
  dialog.draw(*frame, 0.25);
  platform::raster::testing::expect_golden_png(
      base::testing::testdata_beside(__FILE__) / "standalone_settings" / "dialog_quarter.png", *frame);
}

// The dialog drawn part by part, from what it kept of the last draw, gives
// the pixels of its whole document, at the golden's scale and at those of
// windows 1100 and 2000 pixels wide: a status line that changes at every
// poll, a face redrawn under it, a focus moved to an earlier row.
TEST(SettingsPicture, DrawnInPartsAsTheWholeDocument) {
  Runtime rt;
  Dialog dialog = rt.dialog();
  dialog.open_menu(7);
  dialog.message = "Device is busy.";
  dialog.runtime.phase = ws::Phase::Running;
  dialog.runtime.actual_sample_rate = 48000;
  // The reference document needs the same fonts as the dialog's own drawing, or the text pixels
  // would differ.
  platform::svg::Options options = zl58_panel::fonts::Fonts::built_in().options();
  // The one dialog is kept for all widths, so parts it kept at an earlier scale must not show up
  // at the next.
  for (const double width : {751.0, 1100.0, 2000.0}) {
    const double scale = width / 3002;
    auto face = platform::raster::Pixmap::make(static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(std::ceil(dialog.panel_height * scale)));
    ASSERT_TRUE(face);
    face->fill(platform::raster::Color::from_rgba8(120, 90, 60));
    // Both pictures start from copies of the same face: one gets the whole document rendered in a
    // single pass, the other the dialog's own draw. The order of the checks matters, since each
    // draw starts from what the one before it kept.
    const auto check = [&](std::string_view what) {
      auto want = face->clone();
      auto document = platform::svg::Document::parse(dialog.svg(), options);
      ASSERT_TRUE(want && document);
      ASSERT_TRUE(document->render(*want, platform::raster::Transform::scale(scale, scale)));
      auto frame = face->clone();
      dialog.draw(*frame, scale);
      EXPECT_TRUE(platform::raster::testing::same_pixels(*frame, *want)) << what << " at " << width;
    };
    for (std::uint32_t frames : {64, 128, 256}) {
      dialog.runtime.actual_buffer_frames = frames;
      check("a new status");
    }
    // Kept parts must not carry pixels of the old face into the new picture.
    face->fill(platform::raster::Color::from_rgba8(30, 160, 200));
    check("another face");
    dialog.focus = 2;
    check("the focus moved");
    // Changes the status line again once the focus has moved, so that parts kept from before the
    // move would show.
    dialog.runtime.actual_buffer_frames = 512;
    check("a new status after it");
  }
}

}  // namespace
}  // namespace zl58_plugin::standalone_settings
