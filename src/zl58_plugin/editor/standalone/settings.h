// The standalone application's AUDIO & MIDI dialog: its model of the audio
// and MIDI settings, the lists it offers, its picture, and what presses and
// keys do in it. It lives on the editor's window thread and reaches the
// running runtime only through its handle; in the plug-in library no runtime
// is ever registered, so no dialog opens there.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/window/key_event.h"
#include "plugin_framework/core/context.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/snapshot.h"
#include "zl58_rt/group.h"

namespace platform::svg {
class Layers;
}

namespace zl58_plugin::standalone_settings {

using Instant = std::chrono::steady_clock::time_point;
using wrenfold_standalone::Config;
using wrenfold_standalone::devices::DeviceId;
using ChannelPair = std::array<std::uint16_t, 2>;
using Standings = std::pair<zl58_rt::Standing, zl58_rt::Standing>;

// How often an open dialog polls the runtime and a closed one checks alerts.
inline constexpr std::chrono::milliseconds POLL{200};
// 671 × 3.8: the standard face's height in panel units.
inline constexpr double DEFAULT_PANEL_HEIGHT = 671 * 3.8;
// At most this many list entries show at once.
inline constexpr std::uint32_t SHOWN = 10;
inline constexpr std::uint32_t ROWS = 8;
inline constexpr std::uint32_t REFRESH = 8, CANCEL = 9, APPLY = 10;

// One selectable value of a row.
struct Choice {
  struct Output {
    std::optional<DeviceId> device;  // none: the system's default output
    bool operator==(const Output&) const = default;
  };
  struct OutputChannels {
    ChannelPair pair;
    bool operator==(const OutputChannels&) const = default;
  };
  struct Input {
    std::optional<DeviceId> device;  // none: input disabled
    bool operator==(const Input&) const = default;
  };
  struct InputChannels {
    ChannelPair pair;
    bool operator==(const InputChannels&) const = default;
  };
  struct SampleRate {
    std::uint32_t hz = 0;  // 0: the device's default
    bool operator==(const SampleRate&) const = default;
  };
  struct Buffer {
    std::uint32_t frames = 0;
    bool operator==(const Buffer&) const = default;
  };
  struct AutoMidi {
    bool operator==(const AutoMidi&) const = default;
  };
  struct MidiInput {
    std::optional<std::string> port;  // none: no hardware MIDI input
    bool operator==(const MidiInput&) const = default;
  };
  struct MidiChannel {
    std::optional<std::uint8_t> channel;  // none: every channel
    bool operator==(const MidiChannel&) const = default;
  };
  std::variant<Output, OutputChannels, Input, InputChannels, SampleRate, Buffer, AutoMidi, MidiInput, MidiChannel>
      value;
  bool operator==(const Choice&) const = default;
};

// The open drop-down list of one row; never empty.
struct SelectionMenu {
  std::vector<std::pair<std::string, Choice>> choices;
  std::uint32_t row = 0;
  std::uint32_t selected = 0;  // the highlighted entry
  std::uint32_t scroll = 0;    // the first shown entry

  // Entries shown: at most SHOWN, none when `scroll` is past the end.
  std::uint32_t visible() const;
  // The list's box in dialog coordinates.
  struct Box {
    double x, y, width, height;
  };
  Box rectangle() const;
  // Moves the highlight by `step`, clamped to the entries, and scrolls as
  // little as needed to show it.
  void move_by(std::int32_t step);
};

// "Mono {}" or "Stereo {} / {}", channels counted from 1.
std::string channels(ChannelPair pair);
// Appends one text element; the label's control characters are dropped, "&",
// "<", ">" escaped and what is no valid UTF-8 written as U+FFFD.
void text(std::string& out, std::string_view label, double x, double y, double size, std::string_view fill);
// At most `limit` characters (Unicode scalar values), the last one "…" when cut.
std::string ellipsize(std::string_view label, std::size_t limit);
// Equal apart from the order of the MIDI inputs.
bool same_settings(const Config& a, const Config& b);

// A standalone runtime is registered.
bool available();
// Asks for the dialog, in the run's `requests`, while a runtime runs;
// nothing otherwise (or without requests: the plug-in).
void request_open(plugin_framework::StandaloneRequests* requests);

class Dialog;
// A new dialog when one was requested or the runtime's alert is new (checked
// at most every POLL); none without a runtime. A request is taken either way.
std::optional<Dialog> take_requested(plugin_framework::StandaloneRequests* requests, Instant now);

class Dialog {
 public:
  Dialog(std::shared_ptr<wrenfold_standalone::AppHandle> app, Instant now,
         std::function<Standings()> read_threads = default_threads());

  static std::function<Standings()> default_threads();

  std::optional<wrenfold_standalone::ApplyReceipt> receipt;
  wrenfold_standalone::Snapshot runtime;
  Config working;
  std::string fingerprint;
  std::optional<SelectionMenu> menu;
  std::optional<std::string> message;
  std::optional<Config> applying;
  Instant next_poll;
  Standings threads;
  std::shared_ptr<wrenfold_standalone::AppHandle> app;
  std::function<Standings()> read_threads;
  double panel_height = DEFAULT_PANEL_HEIGHT;
  std::uint32_t focus = 0;
  bool edited = false;
  bool dirty = true;

  void set_panel_height(double height);
  double zoom() const;
  // Polls the runtime when due; whether the picture must be redrawn.
  bool frame();
  bool frame(Instant now);
  void update_snapshot(wrenfold_standalone::Snapshot snapshot);

  // The lists a row offers, built afresh.
  std::vector<std::optional<DeviceId>> choices() const;
  std::vector<std::optional<DeviceId>> input_choices() const;
  std::vector<ChannelPair> channel_choices(bool output) const;
  std::vector<std::uint32_t> rates() const;
  std::vector<std::uint32_t> buffers() const;

  void open_menu(std::uint32_t row);
  void choose(const Choice& choice);
  void cycle(std::uint32_t row, int step);
  void record_edit(const Config& old);
  bool selected(const Choice& choice) const;
  std::optional<std::string> validation() const;
  bool has_changes() const;
  // True when the dialog may close: nothing to apply.
  bool finish_or_apply();
  void apply();
  void complete_application(const wrenfold_standalone::ApplyAnswer& outcome);

  // Panel point to dialog point.
  std::pair<double, double> laid_out(double x, double y) const;
  bool press(double x, double y);
  bool press_laid_out(double x, double y);
  bool key(const platform::window::KeyEvent& event);

  std::string svg() const;
  // Renders the picture over `frame` at `scale` pixels per panel unit; a
  // picture that fails to parse leaves the frame as it was. The pixels are
  // those of rendering `svg()`; the parts of the picture that did not change
  // since the last draw over the same frame are not drawn again.
  void draw(platform::raster::Pixmap& frame, double scale) const;

 private:
  struct Picture;
  Picture picture() const;
  void refresh();
  std::string row_value(std::uint32_t row) const;

  // The parsed parts and the picture kept between draws; copies of a dialog
  // share it, all on the window thread.
  mutable std::shared_ptr<platform::svg::Layers> drawing_;
};

}  // namespace zl58_plugin::standalone_settings
