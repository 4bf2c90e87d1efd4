/*
 * Holds the audio and MIDI settings dialog as plain state and turns that state into SVG. key and
 * press change a working copy of the settings or the open list, and finish_or_apply sends the copy
 * to the app once it negotiates against the known devices. frame polls for the answer and for the
 * app's snapshot; the working copy follows the snapshot until the user edits it. Edits, polled
 * changes and answers set dirty, which frame returns once and clears, so its caller knows when to
 * draw again. take_requested decides when a dialog is made at all: on request, or for an alert
 * that earlier starts did not show.
 */
#include "zl58_plugin/editor/standalone/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/unicode.h"
#include "platform/svg/document.h"
#include "wrenfold_standalone/devices/negotiation.h"
#include "wrenfold_standalone/files/persistence/alerts.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_plugin/workers/audio_thread.h"

namespace zl58_plugin::standalone_settings {

namespace ws = wrenfold_standalone;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::NamedKey;

namespace {

// The dialog's box is 2380 wide, so at this zoom it covers 2701.8, nine tenths of the picture's
// 3002.
constexpr double MAX_ZOOM = 2701.8 / 2380;

// Shortest decimal that reads back to the same double, never with exponent.
std::string num(double value) {
  // Also catches negative zero, which would otherwise be written as "-0".
  if (value == 0) return "0";
  // Fixed notation needs 309 digits for the largest double and somewhat more than 320 characters
  // for the smallest, so any finite value fits and the error code need not be read.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// The index is the row number that open_menu, cycle and row_value switch on, so a new order here
// needs the same order there.
constexpr std::array<std::string_view, ROWS> TITLES{"OUTPUT DEVICE", "OUTPUT CHANNELS", "EXTERNAL INPUT",
                                                    "INPUT CHANNELS", "SAMPLE RATE",   "BUFFER REQUEST",
                                                    "MIDI INPUTS",   "MIDI CHANNEL"};

std::string device_label(const DeviceId& id) {
  return fmt::format("{} ({} out / {} in)", id.name, id.output_channels, id.input_channels);
}
// Zero stands for no fixed rate: the device's own is used.
std::string rate_label(std::uint32_t hz) { return hz == 0 ? "Device default" : fmt::format("{} Hz", hz); }
std::string buffer_label(std::uint32_t frames) { return fmt::format("{} frames", frames); }
std::string channel_label(std::optional<std::uint8_t> channel) {
  return channel ? fmt::format("{}", *channel) : "ALL";
}

std::string_view phase_word(ws::Phase phase) {
  switch (phase) {
    case ws::Phase::Stopped: return "STOPPED";
    case ws::Phase::Starting: return "STARTING";
    case ws::Phase::Running: return "RUNNING";
    case ws::Phase::Recovering: return "RECOVERING";
    case ws::Phase::Error: return "ERROR";
  }
  // Reached only by a value outside the named phases.
  return "STOPPED";
}

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// Takes its own copy, so the caller's order is left alone.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The step'th neighbour of `current` in `list`, wrapping; `current` when the
// list is empty.
template <typename T>
T stepped(const std::vector<T>& list, const T& current, int step) {
  if (list.empty()) return current;
  const auto found = std::find(list.begin(), list.end(), current);
  // A value that is not in the list counts as the first entry, so a step of 1 goes to the second.
  const long index = found == list.end() ? 0 : found - list.begin();
  const long size = static_cast<long>(list.size());
  // The remainder keeps the sign of its left side in C++, hence the added size: from index 0 of 3,
  // a step of -1 gives -1, then 2, the last entry.
  return list[static_cast<std::size_t>(((index + step) % size + size) % size)];
}

// The whole snapshot as text. frame compares it with the text of the poll before to see whether
// anything changed.
std::string debug_text(const ws::Snapshot& snapshot) {
  std::string out;
  ws::debug_append(out, snapshot);
  return out;
}

const zl58_panel::fonts::Fonts& typefaces() {
  static const zl58_panel::fonts::Fonts fonts = zl58_panel::fonts::Fonts::built_in();
  return fonts;
}

// The parsed parts of the picture kept: its layers (at most 15) twice over,
// so a part that goes back to an earlier text finds it still parsed.
constexpr std::size_t LAYERS_KEPT = 32;

// MIDI port entries keep the list open so that several can be ticked.
bool keeps_list_open(const Choice& choice) { return std::holds_alternative<Choice::MidiInput>(choice.value); }

// What take_requested remembers between calls. The weak pointer tells for which app the lists were
// read without keeping that app alive.
struct Alerts {
  std::weak_ptr<ws::AppHandle> app;
  Instant next_check;
  // The alert found at the last check, or none. One that merely stays in place is therefore new
  // only once.
  std::optional<std::string> last_alert;
  // Those that opened the dialog at earlier starts, and those with the ones
  // of this start (what the state folder keeps).
  std::vector<std::string> shown_before;
  std::vector<std::string> shown;
};

}  // namespace

std::uint32_t SelectionMenu::visible() const {
  const auto count = static_cast<std::uint32_t>(choices.size());
  // The comparison comes first because the subtraction is unsigned and would wrap with a scroll
  // past the end.
  return scroll >= count ? 0 : std::min(count - scroll, SHOWN);
}

// Each entry takes 64 and the footer 72. The list opens below its row but is moved up to end by
// 1495, above the buttons, and never starts above 345. Ten entries are 712 high: for row 0 the
// list starts at 480, for row 7 at 783 instead of 1110.
SelectionMenu::Box SelectionMenu::rectangle() const {
  const double height = 64.0 * visible() + 72;
  const double y = std::max(std::min(480.0 + 90.0 * row, 1495.0 - height), 345.0);
  return {846, y, 1810, height};
}

void SelectionMenu::move_by(std::int32_t step) {
  // Is -1 for an empty list; the lower bound of 0 in the next step keeps the clamp's range valid.
  const auto last = static_cast<std::int32_t>(choices.size()) - 1;
  const std::int32_t highlight = std::clamp(static_cast<std::int32_t>(selected) + step, 0, std::max(last, 0));
  selected = static_cast<std::uint32_t>(highlight);
  // Scrolls only as far as needed: a highlight above the view becomes its first entry, one below
  // it the last. A step of 0 just brings the highlight into view.
  if (selected < scroll) {
    scroll = selected;
  } else if (selected >= scroll + SHOWN) {
    scroll = selected - (SHOWN - 1);
  }
}

// Channels are counted from 0 inside and from 1 on screen, so {0, 1} reads "Stereo 1 / 2". A pair
// of equal channels is mono.
std::string channels(ChannelPair pair) {
  if (pair[0] == pair[1]) return fmt::format("Mono {}", pair[0] + 1);
  return fmt::format("Stereo {} / {}", pair[0] + 1, pair[1] + 1);
}

// Appends one text element. The label may come from a device or driver, so it is decoded and
// escaped here; the fill is written as it stands and must be a plain colour.
void text(std::string& out, std::string_view label, double x, double y, double size, std::string_view fill) {
  out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" fill=\"{}\">", num(x), num(y), num(size), fill);
  std::size_t at = 0;
  while (at < label.size()) {
    const char32_t c = base::unicode::next(label, at);
    // XML 1.0 does not allow most of these characters, and a single one would make the document
    // unparsable.
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Re-encoded, so that a device name that is no valid UTF-8 shows
      // U+FFFD where it breaks instead of making the whole picture unreadable.
      default: base::unicode::append(out, c);
    }
  }
  out += "</text>";
}

std::string ellipsize(std::string_view label, std::size_t limit) {
  // Leaves room for at least one character before the ellipsis.
  limit = std::max<std::size_t>(limit, 2);
  if (base::unicode::length(label) <= limit) return std::string(label);
  std::size_t at = 0;
  // Steps over limit - 1 whole characters, so the cut never falls inside a UTF-8 sequence. With
  // limit 75, 74 characters and the ellipsis remain.
  for (std::size_t i = 0; i + 1 < limit; ++i) (void)base::unicode::next(label, at);
  return std::string(label.substr(0, at)) + "…";
}

// Compares what the user can set. The order of the MIDI inputs does not count, so ticking A then B
// equals B then A; a plain comparison of two Configs is used only to see whether an edit did
// anything.
bool same_settings(const Config& a, const Config& b) {
  return a.sample_rate == b.sample_rate && a.buffer_frames == b.buffer_frames && a.auto_midi == b.auto_midi &&
         a.output == b.output && a.output_channels == b.output_channels && a.input == b.input &&
         a.input_channels == b.input_channels && a.midi_channel == b.midi_channel &&
         sorted(a.midi_inputs) == sorted(b.midi_inputs);
}

bool available() { return ws::AppHandle::current() != nullptr; }

void request_open(plugin_framework::StandaloneRequests* requests) {
  if (requests != nullptr && available()) requests->request_settings();
}

std::optional<Dialog> take_requested(plugin_framework::StandaloneRequests* requests, Instant now) {
  // Taken before the app is looked up, so a request made while no app runs is used up and does not
  // open a dialog later.
  const bool requested = requests != nullptr && requests->take_settings();
  auto app = ws::AppHandle::current();
  if (!app) return std::nullopt;
  // Shared by all callers in the process, hence the lock around every use.
  static std::mutex mutex;
  static Alerts alerts;
  bool alert_is_new = false;
  {
    const std::lock_guard lock(mutex);
    // True at the first call and whenever another app has taken the place of the old one. The
    // alerts of earlier starts are then read afresh, and the first check is due at once.
    if (alerts.app.lock() != app) {
      alerts = Alerts{app, now, std::nullopt, {}, {}};
      if (!app->state_dir().empty()) alerts.shown_before = ws::persistence::read_alerts(app->state_dir());
      alerts.shown = alerts.shown_before;
    }
    if (now >= alerts.next_check) {
      alerts.next_check = now + POLL;
      const ws::Snapshot snapshot = app->snapshot();
      // An error hides a warning, so the warning is looked at only once the error is gone.
      const std::optional<std::string> alert = snapshot.error ? snapshot.error : snapshot.warning;
      // Compared with the last alert and with those of earlier starts, not with those of this
      // start. So an alert that clears and comes back, or alternates with another, opens the
      // dialog again.
      alert_is_new = alert && alert != alerts.last_alert &&
                     std::find(alerts.shown_before.begin(), alerts.shown_before.end(), *alert) ==
                         alerts.shown_before.end();
      alerts.last_alert = alert;
      if (alert_is_new && !app->state_dir().empty()) {
        // An alert can be new more than once in a start, but the stored list holds it once.
        if (std::find(alerts.shown.begin(), alerts.shown.end(), *alert) == alerts.shown.end()) {
          alerts.shown.push_back(*alert);
        }
        // Not kept: the next start opens the dialog for it once more.
        (void)ws::persistence::write_alerts(app->state_dir(), alerts.shown);
      }
    }
  }
  if (!requested && !alert_is_new) return std::nullopt;
  return Dialog(std::move(app), now);
}

// Members are initialised in the order the class declares them. That order must put runtime before
// working and app, and threads before read_threads: working copies from runtime, and handle and
// read can no longer be used once moved. With next_poll at now, the first frame polls straight
// away.
Dialog::Dialog(std::shared_ptr<ws::AppHandle> handle, Instant now, std::function<Standings()> read)
    : runtime(handle->snapshot()),
      working(runtime.config),
      next_poll(now),
      threads(read()),
      app(std::move(handle)),
      read_threads(std::move(read)) {}

std::function<Standings()> Dialog::default_threads() {
  return [] { return workers::audio_thread::standing(); };
}

void Dialog::set_panel_height(double height) {
  // The zoom keeps 155 above the box and 16 below it, so a height of 171 or less would make it
  // zero or negative. Such heights and those that are not finite fall back to the default.
  panel_height = std::isfinite(height) && height > 171 ? height : DEFAULT_PANEL_HEIGHT;
}

// Fits the box, 1480 high, between those margins. A panel height of 1651 gives exactly 1; from
// about 1851 on the upper limit holds.
double Dialog::zoom() const { return std::min((panel_height - 155 - 16) / 1480, MAX_ZOOM); }

bool Dialog::frame() { return frame(std::chrono::steady_clock::now()); }

bool Dialog::frame(Instant now) {
  if (now >= next_poll) {
    next_poll = now + POLL;
    // The answer is taken before the snapshot. It settles what working and runtime.config are and
    // clears the fingerprint, so the snapshot of this same poll is then taken up against the new
    // state.
    if (receipt) {
      if (auto outcome = receipt->try_result()) complete_application(*outcome);
    }
    // Compared separately because the threads' standing is no part of the snapshot.
    const Standings standing = read_threads();
    if (standing != threads) {
      threads = standing;
      dirty = true;
    }
    ws::Snapshot snapshot = app->snapshot();
    std::string debug = debug_text(snapshot);
    if (debug != fingerprint) {
      fingerprint = std::move(debug);
      update_snapshot(std::move(snapshot));
    }
  }
  // Reports a change once: input handled since the last frame counts as well as what this poll
  // found.
  return std::exchange(dirty, false);
}

void Dialog::update_snapshot(ws::Snapshot snapshot) {
  // Edits not yet sent, and settings on their way to the app, must not be overwritten by what the
  // app still runs.
  if (!edited && !applying) working = snapshot.config;
  std::optional<SelectionMenu> old;
  // The entries of an open list are built from the devices, so a changed device list closes it and
  // it is built again below, after runtime holds the new devices.
  if (snapshot.devices != runtime.devices) old = std::exchange(menu, std::nullopt);
  runtime = std::move(snapshot);
  if (old) {
    open_menu(old->row);
    // The highlight is found again by value, because its index may have moved. If its entry has
    // gone, the one open_menu picked stays.
    if (menu && old->selected < old->choices.size()) {
      const Choice& was = old->choices[old->selected].second;
      const auto found = std::find_if(menu->choices.begin(), menu->choices.end(),
                                      [&](const auto& entry) { return entry.second == was; });
      if (found != menu->choices.end()) {
        menu->selected = static_cast<std::uint32_t>(found - menu->choices.begin());
        // The new list may be shorter, so the old scroll is held to its last entry; the empty step
        // then brings the highlight into view.
        menu->scroll = std::min(old->scroll, static_cast<std::uint32_t>(menu->choices.size()) - 1);
        menu->move_by(0);
      }
    }
  }
  dirty = true;
}

// The empty entry is the system default. A chosen device that is no longer listed is added at the
// end, so that it still shows as chosen and stepping starts from it.
std::vector<std::optional<DeviceId>> Dialog::choices() const {
  std::vector<std::optional<DeviceId>> out{std::nullopt};
  for (const auto& device : runtime.devices.audio) {
    if (device.id.output_channels > 0) out.emplace_back(device.id);
  }
  if (working.output && std::find(out.begin(), out.end(), working.output) == out.end()) out.push_back(working.output);
  return out;
}

// Built like choices, but the empty entry means that the input is disabled.
std::vector<std::optional<DeviceId>> Dialog::input_choices() const {
  std::vector<std::optional<DeviceId>> out{std::nullopt};
  for (const auto& device : runtime.devices.audio) {
    if (device.id.input_channels > 0) out.emplace_back(device.id);
  }
  if (working.input && std::find(out.begin(), out.end(), working.input) == out.end()) out.push_back(working.input);
  return out;
}

// First every channel alone, then every pair of neighbours: three channels give 1, 2, 3, 1 / 2 and
// 2 / 3. Without a chosen output the default output counts; without a device, or with the input
// disabled, the list is empty.
std::vector<ChannelPair> Dialog::channel_choices(bool output) const {
  std::uint32_t n = 0;
  if (output) {
    const auto& device = working.output ? working.output : runtime.devices.default_output;
    n = device ? device->output_channels : 0;
  } else {
    n = working.input ? working.input->input_channels : 0;
  }
  std::vector<ChannelPair> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back({std::uint16_t(i), std::uint16_t(i)});
  if (n != 1) {
    for (std::uint32_t i = 0; i + 1 < n; ++i) out.push_back({std::uint16_t(i), std::uint16_t(i + 1)});
  }
  return out;
}

namespace {
// The listed device the rate and buffer lists follow: the edited output,
// else the default output.
const ws::devices::DeviceInfo* rate_device(const Config& working, const ws::devices::Devices& devices) {
  const auto& id = working.output ? working.output : devices.default_output;
  if (!id) return nullptr;
  for (const auto& device : devices.audio) {
    if (device.id == *id) return &device;
  }
  return nullptr;
}

// unique removes only equal neighbours, so the sort has to come first.
void sort_unique(std::vector<std::uint32_t>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}
}  // namespace

// The device default and the current rate are in the list even when the device does not name them,
// so the current value can always be found and highlighted.
std::vector<std::uint32_t> Dialog::rates() const {
  std::vector<std::uint32_t> out{0};
  if (const auto* device = rate_device(working, runtime.devices)) {
    out.insert(out.end(), device->sample_rates.begin(), device->sample_rates.end());
  }
  out.push_back(working.sample_rate);
  sort_unique(out);
  return out;
}

std::vector<std::uint32_t> Dialog::buffers() const {
  std::vector<std::uint32_t> out{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
  if (const auto* device = rate_device(working, runtime.devices)) {
    for (const auto& config : device->output_configs) {
      if (!config.buffer_range) continue;
      // The ends of the range are offered beside the fixed sizes, held to 16 and 8192: a range of
      // 10 to 20000 adds 16 and 8192.
      out.push_back(std::max<std::uint32_t>((*config.buffer_range)[0], 16));
      out.push_back(std::min<std::uint32_t>((*config.buffer_range)[1], 8192));
    }
  }
  out.push_back(working.buffer_frames);
  // Still needed after the limits above: a range that starts over 8192 or ends under 16, or a
  // current size outside them, would otherwise stay.
  std::erase_if(out, [](std::uint32_t v) { return v < 16 || v > 8192; });
  sort_unique(out);
  return out;
}

// Builds the list in a local first, so that an unknown row returns with the open list and the
// focus untouched.
void Dialog::open_menu(std::uint32_t row) {
  SelectionMenu list;
  list.row = row;
  auto& entries = list.choices;
  switch (row) {
    case 0:
      for (const auto& id : choices()) entries.push_back({id ? device_label(*id) : "System default", {Choice::Output{id}}});
      break;
    case 1:
      for (const auto& pair : channel_choices(true)) entries.push_back({channels(pair), {Choice::OutputChannels{pair}}});
      break;
    case 2:
      for (const auto& id : input_choices()) entries.push_back({id ? device_label(*id) : "DISABLED", {Choice::Input{id}}});
      break;
    case 3:
      for (const auto& pair : channel_choices(false)) entries.push_back({channels(pair), {Choice::InputChannels{pair}}});
      break;
    case 4:
      for (const auto hz : rates()) entries.push_back({rate_label(hz), {Choice::SampleRate{hz}}});
      break;
    case 5:
      for (const auto frames : buffers()) entries.push_back({buffer_label(frames), {Choice::Buffer{frames}}});
      break;
    case 6:
      entries.push_back({"Automatic (first available input)", {Choice::AutoMidi{}}});
      // A MIDI input without a port stands for none at all.
      entries.push_back({"Disable hardware MIDI inputs", {Choice::MidiInput{}}});
      for (const auto& name : runtime.devices.midi_inputs) entries.push_back({name, {Choice::MidiInput{name}}});
      break;
    case 7:
      entries.push_back({"ALL", {Choice::MidiChannel{}}});
      for (std::uint8_t c = 1; c <= 16; ++c) entries.push_back({channel_label(c), {Choice::MidiChannel{c}}});
      break;
    default: return;
  }
  // Comes after the entries are made and before the check for an empty list, so an earlier list
  // closes even when no new one opens.
  menu.reset();
  focus = row;
  dirty = true;
  // An empty list (INPUT CHANNELS while the input is disabled) opens nothing.
  if (entries.empty()) return;
  // Highlights the first entry that holds now. For the MIDI inputs several can.
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return selected(entry.second); });
  list.selected = found == entries.end() ? 0 : static_cast<std::uint32_t>(found - entries.begin());
  // Puts a highlight far down in the tenth place of the view: entry 12 gives a scroll of 3.
  list.scroll = list.selected < 9 ? 0 : list.selected - 9;
  menu = std::move(list);
}

// Whether the entry agrees with the working copy, not with what the app runs. The ticks therefore
// follow edits that have not been applied.
bool Dialog::selected(const Choice& choice) const {
  return std::visit(
      [&](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Choice::Output>) return c.device == working.output;
        if constexpr (std::is_same_v<T, Choice::OutputChannels>) return c.pair == working.output_channels;
        if constexpr (std::is_same_v<T, Choice::Input>) return c.device == working.input;
        if constexpr (std::is_same_v<T, Choice::InputChannels>) return c.pair == working.input_channels;
        if constexpr (std::is_same_v<T, Choice::SampleRate>) return c.hz == working.sample_rate;
        if constexpr (std::is_same_v<T, Choice::Buffer>) return c.frames == working.buffer_frames;
        if constexpr (std::is_same_v<T, Choice::AutoMidi>) return working.auto_midi;
        if constexpr (std::is_same_v<T, Choice::MidiInput>) {
          if (!c.port) return !working.auto_midi && working.midi_inputs.empty();
          // Ports held in automatic mode are ticked as well, beside the Automatic entry.
          return std::find(working.midi_inputs.begin(), working.midi_inputs.end(), *c.port) !=
                 working.midi_inputs.end();
        }
        if constexpr (std::is_same_v<T, Choice::MidiChannel>) return c.channel == working.midi_channel;
        return false;
      },
      choice.value);
}

// Applies one entry to the working copy only; nothing reaches the app before apply. The early
// returns leave just the visitor, so the steps after it run in every case.
void Dialog::choose(const Choice& choice) {
  const Config old = working;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Choice::Output>) {
          if (c.device == working.output) return;
          working.output = c.device;
          // A new output drops the chosen input and its own channel pair: it starts on channels 1
          // and 2 when it has two, else on channel 1 alone.
          working.input.reset();
          const auto& device = c.device ? c.device : runtime.devices.default_output;
          const bool stereo = device && device->output_channels >= 2;
          working.output_channels = stereo ? ChannelPair{0, 1} : ChannelPair{0, 0};
        } else if constexpr (std::is_same_v<T, Choice::Input>) {
          // Picking the same input again keeps its channels; another one starts on its first
          // channel.
          if (c.device == working.input) return;
          working.input = c.device;
          working.input_channels = {0, 0};
        } else if constexpr (std::is_same_v<T, Choice::OutputChannels>) {
          working.output_channels = c.pair;
        } else if constexpr (std::is_same_v<T, Choice::InputChannels>) {
          working.input_channels = c.pair;
        } else if constexpr (std::is_same_v<T, Choice::SampleRate>) {
          working.sample_rate = c.hz;
        } else if constexpr (std::is_same_v<T, Choice::Buffer>) {
          working.buffer_frames = c.frames;
        } else if constexpr (std::is_same_v<T, Choice::MidiChannel>) {
          working.midi_channel = c.channel;
        } else if constexpr (std::is_same_v<T, Choice::AutoMidi>) {
          if (working.auto_midi) return;
          working.auto_midi = true;
          // When the app itself runs in automatic mode its ports are taken back, so leaving that
          // mode and returning compares equal and does not count as a change.
          working.midi_inputs = runtime.config.auto_midi ? runtime.config.midi_inputs : std::vector<std::string>{};
        } else if constexpr (std::is_same_v<T, Choice::MidiInput>) {
          // Leaves automatic mode but keeps the ports it held as the starting point: with A in
          // use, ticking B gives A and B.
          working.auto_midi = false;
          if (!c.port) {
            working.midi_inputs.clear();
            return;
          }
          auto& list = working.midi_inputs;
          // An entry works as a switch: a port already in the list is taken out.
          if (std::find(list.begin(), list.end(), *c.port) != list.end()) {
            std::erase(list, *c.port);
          } else {
            list.push_back(*c.port);
          }
        }
      },
      choice.value);
  record_edit(old);
  message.reset();
  dirty = true;
}

void Dialog::cycle(std::uint32_t row, int step) {
  message.reset();
  const Config old = working;
  switch (row) {
    // The two device rows go through choose, because a new device also resets channels; the others
    // have no such effect and are set directly.
    case 0: choose({Choice::Output{stepped(choices(), working.output, step)}}); break;
    case 1: working.output_channels = stepped(channel_choices(true), working.output_channels, step); break;
    case 2: choose({Choice::Input{stepped(input_choices(), working.input, step)}}); break;
    case 3: working.input_channels = stepped(channel_choices(false), working.input_channels, step); break;
    case 4: working.sample_rate = stepped(rates(), working.sample_rate, step); break;
    case 5: working.buffer_frames = stepped(buffers(), working.buffer_frames, step); break;
    // Several ports can be ticked at once, so there is no next value to step to and the list opens
    // instead.
    case 6: open_menu(6); return;
    case 7: {
      std::vector<std::optional<std::uint8_t>> all{std::nullopt};
      for (std::uint8_t c = 1; c <= 16; ++c) all.emplace_back(c);
      working.midi_channel = stepped(all, working.midi_channel, step);
      break;
    }
    default: return;
  }
  record_edit(old);
  focus = row;
  dirty = true;
}

// While settings are on their way, runtime.config is still the old one, so any change counts as an
// edit. Otherwise the comparison decides, and undoing a change by hand makes the dialog unedited
// again.
void Dialog::record_edit(const Config& old) {
  if (working == old) return;
  edited = applying ? true : !same_settings(working, runtime.config);
}

// Negotiates only to learn whether it would work: the result is dropped and just the error is
// kept.
std::optional<std::string> Dialog::validation() const {
  auto result = ws::devices::negotiate(working, runtime.devices);
  if (result) return std::nullopt;
  return std::move(result.error());
}

bool Dialog::has_changes() const { return applying || !same_settings(working, runtime.config); }

// True means that the dialog may close. That happens only when nothing differs from the running
// settings; sending them returns false, so that the dialog stays to show the outcome.
bool Dialog::finish_or_apply() {
  if (applying) return false;
  if (same_settings(working, runtime.config)) return true;
  if (auto error = validation()) {
    message = std::move(error);
    dirty = true;
    return false;
  }
  apply();
  return false;
}

void Dialog::apply() {
  auto sent = app->apply_tracked(working);
  if (sent) {
    message.reset();
    // Kept as sent. Since edited is cleared here, complete_application can tell changes made while
    // waiting from those that were sent.
    applying = working;
    receipt = std::move(*sent);
    edited = false;
  } else {
    // Nothing is pending after a refusal, so the edits stay and can be sent again.
    message = std::move(sent.error());
  }
  dirty = true;
}

void Dialog::complete_application(const ws::ApplyAnswer& outcome) {
  const std::optional<Config> pending = std::exchange(applying, std::nullopt);
  receipt.reset();
  if (!outcome) {
    message = outcome.error();
  } else {
    // The app's answer replaces the working copy unless the user has changed it in the meantime. A
    // copy changed and then brought back to what was sent counts as unchanged.
    if (!edited || (pending && same_settings(*pending, working))) working = *outcome;
    runtime.config = *outcome;
    message.reset();
  }
  // Compared after runtime.config has taken the answer. After a failure the refused settings still
  // differ, so they count as an edit and the next snapshot does not wipe them.
  edited = !same_settings(working, runtime.config);
  // Makes frame take up the next snapshot even when its text is the same as before.
  fingerprint.clear();
  dirty = true;
}

void Dialog::refresh() {
  auto queued = app->refresh();
  // Success clears an older message; the devices themselves arrive later, with a snapshot.
  message = queued ? std::nullopt : std::optional<std::string>(queued.error());
  dirty = true;
}

// Undoes the zoom that picture puts on the box, whose fixed point is (1501, 155), the middle of
// its top edge. At zoom 0.5, x = 1000 becomes (1000 - 1501) / 0.5 + 1501 = 499.
std::pair<double, double> Dialog::laid_out(double x, double y) const {
  const double z = zoom();
  return {(x - 1501) / z + 1501, (y - 155) / z + 155};
}

bool Dialog::press(double x, double y) {
  const auto [lx, ly] = laid_out(x, y);
  return press_laid_out(lx, ly);
}

// Takes a point in the coordinates the dialog is laid out in, and returns true when the dialog is
// to close.
bool Dialog::press_laid_out(double x, double y) {
  // An open list takes every press: one outside only closes it and does not reach the row or
  // button below.
  if (menu) {
    const auto box = menu->rectangle();
    if (box.x <= x && x < box.x + box.width && box.y <= y && y < box.y + box.height) {
      const auto index = static_cast<std::uint32_t>(std::floor((y - box.y) / 64));
      if (index < menu->visible()) {
        const Choice choice = menu->choices[menu->scroll + index].second;
        choose(choice);
        if (!keeps_list_open(choice)) menu.reset();
      } else {
        // Below the entries lies the footer. 1751 is the middle of the list, so its left half goes
        // back ten entries and its right half forward.
        menu->move_by(x < 1751 ? -10 : 10);
      }
    } else {
      menu.reset();
    }
    dirty = true;
    return false;
  }
  // These spans repeat the places and widths of the buttons in picture, such as 356 + 285 = 641,
  // and must change with them.
  if (1510 <= y && y < 1585) {
    if (356 <= x && x < 641) refresh();
    if (1981 <= x && x < 2286) return true;
    if (2326 <= x && x < 2641) return finish_or_apply();
    return false;
  }
  if (390 <= y && y < 1110 && 311 <= x && x < 2691) {
    // Rows are 90 apart but drawn 78 high, so the gap under a row still belongs to it. Eight rows
    // from 390 end at 1110.
    const auto row = static_cast<std::uint32_t>(std::floor((y - 390) / 90));
    focus = row;
    // A press on the title only moves the focus; the list opens from the value's part of the row.
    if (x >= 841) open_menu(row);
    dirty = true;
  }
  return false;
}

// Returns true when the dialog is to close. An open list takes all keys first, so Escape closes
// the list and only a second one the dialog.
bool Dialog::key(const KeyEvent& event) {
  if (event.state != KeyState::Down) return false;
  const auto& k = event.key;
  const bool space = k.text == " ";
  if (menu) {
    if (k.is(NamedKey::ArrowUp)) menu->move_by(-1);
    else if (k.is(NamedKey::ArrowDown)) menu->move_by(1);
    else if (k.is(NamedKey::PageUp)) menu->move_by(-10);
    else if (k.is(NamedKey::PageDown)) menu->move_by(10);
    else if (k.is(NamedKey::Home)) menu->selected = menu->scroll = 0;
    else if (k.is(NamedKey::End)) {
      // A list that is open has at least one entry, as open_menu keeps no empty one, so this does
      // not wrap.
      menu->selected = static_cast<std::uint32_t>(menu->choices.size()) - 1;
      menu->scroll = menu->selected < 9 ? 0 : menu->selected - 9;
    } else if (k.is(NamedKey::Enter) || space) {
      const Choice choice = menu->choices[menu->selected].second;
      choose(choice);
      if (!keeps_list_open(choice)) menu.reset();
    } else if (k.is(NamedKey::Escape) || k.is(NamedKey::Tab)) {
      menu.reset();
    }
    dirty = true;
    return false;
  }
  const bool shift = event.modifiers.contains(platform::window::Modifier::Shift);
  if (k.is(NamedKey::ArrowDown) || (k.is(NamedKey::Tab) && !shift)) {
    // Eleven stops: the eight rows, then the three buttons.
    focus = (focus + 1) % 11;
    dirty = true;
  } else if (k.is(NamedKey::ArrowUp) || k.is(NamedKey::Tab)) {
    // Ten forward is one back without going below zero: from 0 it reaches 10. A Tab that comes
    // this far has Shift held.
    focus = (focus + 10) % 11;
    dirty = true;
  } else if (k.is(NamedKey::ArrowLeft) || k.is(NamedKey::ArrowRight)) {
    if (focus < ROWS) {
      cycle(focus, k.is(NamedKey::ArrowLeft) ? -1 : 1);
    } else {
      // A button has no value to step, so the arrows only clear the message.
      message.reset();
      dirty = true;
    }
  } else if (space) {
    if (focus < ROWS) open_menu(focus);
  } else if (k.is(NamedKey::Enter)) {
    if (focus < ROWS) open_menu(focus);
    else if (focus == REFRESH) refresh();
    else if (focus == CANCEL) return true;
    else return finish_or_apply();
  } else if (k.is(NamedKey::Escape)) {
    return true;
  }
  return false;
}

std::string Dialog::row_value(std::uint32_t row) const {
  const auto ports = runtime.devices.midi_inputs.size();
  switch (row) {
    case 0:
      if (working.output) return working.output->name;
      return fmt::format("System default ({})",
                         runtime.devices.default_output ? runtime.devices.default_output->name : "unavailable");
    case 1: return channels(working.output_channels);
    case 2: return working.input ? working.input->name : "DISABLED";
    case 3: return working.input ? channels(working.input_channels) : "Input is disabled";
    case 4: return rate_label(working.sample_rate);
    case 5: return buffer_label(working.buffer_frames);
    case 6:
      if (working.auto_midi) {
        return working.midi_inputs.empty() ? fmt::format("Automatic (first available; {} detected)", ports)
                                           : fmt::format("Automatic · {}", joined(working.midi_inputs));
      }
      return working.midi_inputs.empty()
                 ? fmt::format("{} detected; none selected (click to choose)", ports)
                 : fmt::format("{} selected · {}", working.midi_inputs.size(), joined(working.midi_inputs));
    case 7: return channel_label(working.midi_channel);
    default: return {};
  }
}

// The picture as the documents drawn one over the other: the veil over the
// face, the dialog's box, then its parts, each in the groups that place it.
// The parts that change at every poll (the status line) come after the ones
// that seldom do, so a redraw starts from the picture kept before them.
struct Dialog::Picture {
  std::string head;                // the svg element's start tag
  std::string veil;                // at the top level
  std::string placed;              // the start tag of the group that zooms the dialog
  std::string box;                 // in that group
  std::vector<std::string> parts;  // in that group's group of text defaults

  static constexpr std::string_view TEXTS = "<g font-family=\"Nimbus Sans\" fill=\"#ebe6d8\">";

  std::string whole() const {
    std::string out = head + veil + placed + box;
    out += TEXTS;
    for (const std::string& part : parts) out += part;
    out += "</g></g></svg>";
    return out;
  }
  // Each layer is a complete document of the same size, so they can be drawn one over the other in
  // this order and look like whole. As a part is a layer of its own, a change in it leaves the
  // texts of the others equal, and their parsed form is found again.
  std::vector<std::string> layers() const {
    std::vector<std::string> out;
    out.reserve(parts.size() + 2);
    out.push_back(head + veil + "</svg>");
    out.push_back(head + placed + box + "</g></svg>");
    for (const std::string& part : parts) {
      std::string layer = head + placed;
      layer += TEXTS;
      layer += part;
      layer += "</g></g></svg>";
      out.push_back(std::move(layer));
    }
    return out;
  }
};

Dialog::Picture Dialog::picture() const {
  const double z = zoom();
  const std::string h = num(panel_height);
  Picture p;
  p.head = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3002\" height=\"{0}\" viewBox=\"0 0 3002 {0}\">", h);
  p.veil = "<rect width=\"100%\" height=\"100%\" fill=\"#08090b\" opacity=\".72\"/>";
  // Scales about (1501, 155), the middle of the box's top edge; laid_out is the inverse and must
  // change with it.
  p.placed = fmt::format("<g transform=\"translate({} {}) scale({})\">", num(1501 * (1 - z)), num(155 * (1 - z)), num(z));
  p.box = "<rect x=\"311\" y=\"155\" width=\"2380\" height=\"1480\" rx=\"20\" fill=\"#1f2228\" stroke=\"#4a4640\" "
          "stroke-width=\"4\"/>";
  // Adding a part can move the ones before it in memory, so a pointer to an earlier part must not
  // be used after the next call.
  const auto part = [&p]() -> std::string& { return p.parts.emplace_back(); };
  std::string* out = &part();
  text(*out, "AUDIO & MIDI", 366, 240, 52, "#f0a030");
  text(*out,
       fmt::format("{} · Click a value to choose; Tab selects a setting; Enter opens its list", runtime.devices.backend),
       366, 308, 31, "#a6a5a1");
  // A part for each row, so that moving the focus changes only two of them.
  for (std::uint32_t i = 0; i < ROWS; ++i) {
    out = &part();
    const double y = 390 + 90.0 * i;
    *out += fmt::format("<rect x=\"346\" y=\"{}\" width=\"2310\" height=\"78\" rx=\"8\" fill=\"{}\"/>", num(y),
                        focus == i ? "#3a3022" : "#15171b");
    text(*out, TITLES[i], 376, y + 51, 30, "#a6a5a1");
    text(*out, ellipsize(row_value(i), 75), 871, y + 51, 33, "#ebe6d8");
    *out += fmt::format("<path d=\"M2579 {}l24 0l-12 16z\" fill=\"#f0a030\"/>", num(y + 31));
  }
  std::string detail = "Audio has not started";
  // A rate of zero means that nothing has run yet, and the check also guards the division: 480
  // frames at 48000 Hz read as 10.00 ms.
  if (runtime.actual_sample_rate != 0) {
    detail = fmt::format("{} Hz · actual callback {} frames · buffer duration {:.2f} ms{}", runtime.actual_sample_rate,
                         runtime.actual_buffer_frames,
                         runtime.actual_buffer_frames * 1000.0 / runtime.actual_sample_rate,
                         workers::audio_thread::summary(threads.first, threads.second));
  }
  out = &part();
  text(*out, fmt::format("{}   {}", phase_word(runtime.phase), detail), 366, 1160, 34, "#f0a030");
  out = &part();
  // One line for the most pressing matter: the dialog's own message, then the app's error, then
  // what is wrong with the edited settings, then the app's warning.
  std::optional<std::string> line = message ? message : runtime.error;
  if (!line) line = validation();
  if (!line) line = runtime.warning;
  if (line) text(*out, ellipsize(*line, 124), 366, 1227, 30, "#e5b94d");
  const auto warning = workers::audio_thread::warning(threads.first, threads.second);
  if (warning) {
    // With a line above, the two lines of the thread warning move down to 1261 and 1295 and the
    // closing note to 1329. Without one they stand at 1227 and 1261, and the note at 1295.
    const double y = line ? 1261 : 1227;
    text(*out, ellipsize(warning->detail, 124), 366, y, line ? 27 : 30, "#e5b94d");
    text(*out, ellipsize(warning->advice, 124), 366, y + 34, 27, "#e5b94d");
  }
  text(*out, "External input is adapted to the output clock. Changing settings briefly interrupts sound.", 366,
       line && warning ? 1329 : 1295, 27, "#a6a5a1");
  out = &part();
  // Sets only the button's colours; finish_or_apply makes the same checks itself.
  const bool enabled = !applying && (same_settings(working, runtime.config) || !validation());
  struct Button {
    std::string_view label;
    double x, width;
    bool on;
  };
  // The order is that of the focus stops from REFRESH on, which the frame colour below relies on.
  const std::array<Button, 3> buttons{Button{"REFRESH", 356, 285, true}, Button{"CANCEL", 1981, 305, true},
                                      Button{has_changes() ? "APPLY" : "DONE", 2326, 315, enabled}};
  for (std::uint32_t b = 0; b < buttons.size(); ++b) {
    const auto& button = buttons[b];
    *out += fmt::format(
        "<rect x=\"{}\" y=\"1510\" width=\"{}\" height=\"75\" rx=\"8\" fill=\"{}\" stroke=\"{}\" stroke-width=\"3\"/>",
        num(button.x), num(button.width), button.on ? "#3a3022" : "#15171b",
        focus == REFRESH + b ? "#f0a030" : "#4a4640");
    text(*out, button.label, button.x + 44, 1561, 35, button.on ? "#f0a030" : "#707174");
  }
  // The last part, so that the list covers the rows and buttons it overlaps.
  if (menu) {
    out = &part();
    const auto box = menu->rectangle();
    const auto shown = menu->visible();
    *out += fmt::format(
        "<rect x=\"846\" y=\"{}\" width=\"1810\" height=\"{}\" rx=\"8\" fill=\"#1f2228\" stroke=\"#82715c\" "
        "stroke-width=\"4\"/>",
        num(box.y), num(box.height));
    for (std::uint32_t k = 0; k < shown; ++k) {
      const auto& [label, choice] = menu->choices[menu->scroll + k];
      const double top = box.y + 64.0 * k;
      // The bar marks the entry the keys are on, the tick the one that is set; they part as soon
      // as the highlight moves.
      if (menu->scroll + k == menu->selected) {
        *out += fmt::format("<rect x=\"850\" y=\"{}\" width=\"1802\" height=\"64\" fill=\"#3a3022\"/>", num(top));
      }
      if (selected(choice)) {
        *out += fmt::format(
            "<path d=\"M874 {}l11 11l22 -25\" fill=\"none\" stroke=\"#f0a030\" stroke-width=\"5\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>",
            num(top + 31));
      }
      text(*out, ellipsize(label, 95), 931, top + 45, 32, "#ebe6d8");
    }
    std::string_view footer = "↑ ↓ move   ·   Enter selects   ·   Escape closes";
    // Only a list longer than the view offers pages, with the two words over the halves of the
    // footer that press_laid_out tells apart.
    if (menu->choices.size() > SHOWN) {
      footer = "↑ Previous page                                Next page ↓";
    } else if (menu->row == 6) {
      footer = "Click to select inputs; click outside to finish";
    }
    text(*out, footer, 876, box.y + 64.0 * shown + 44, 27, "#a6a5a1");
  }
  return p;
}

std::string Dialog::svg() const { return picture().whole(); }

void Dialog::draw(platform::raster::Pixmap& frame, double scale) const {
  // Made at the first draw and then kept, because the parsed layers are of use only from one frame
  // to the next.
  if (!drawing_) drawing_ = std::make_shared<platform::svg::Layers>(LAYERS_KEPT);
  (void)drawing_->draw(frame, picture().layers(), typefaces().options(),
                       platform::raster::Transform::scale(scale, scale));
}

}  // namespace zl58_plugin::standalone_settings
