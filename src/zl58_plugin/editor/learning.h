// The editor's pop-up menus and its MIDI-learn state: one record per open
// editor, called on the editor's window thread only. It builds the menus
// (a control's context menu, the settings menu and its submenus, the QUALITY
// menu), reports what a pressed row asks for, runs the learn flow against
// the instrument's MIDI-learn map and pad bindings, and fills the MIDI
// assignments list. The editor carries the requests out; `carry_out` does
// those that touch only the instrument and the settings file.
//
// Learn targets: 0 to 46 the rows of midi::learn::LEARNABLE, 47 the PREVIOUS
// PRESET pad and 48 the NEXT PRESET pad.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

#include "platform/window/key_event.h"
#include "plugin_framework/core/context.h"
#include "wrenfold_learn/midi_map.h"
#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/learn.h"
#include "zl58_panel/core/presets.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/pads.h"
#include "zl58_plugin/core/settings.h"

namespace zl58_plugin::learning {

using wrenfold_learn::MidiMap;

// A time source the tests replace.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The MIDI assignments list's rows: one a learn target.
inline constexpr std::size_t ROW_COUNT = 49;
// The first pad's target; the pads are 47 and 48.
inline constexpr std::size_t FIRST_PAD = 47;
constexpr std::size_t pad_row(std::size_t pad) { return FIRST_PAD + pad; }
// The face's height when no layout is known: the standard face's.
inline constexpr double STANDARD_FACE_HEIGHT = zl58_panel::OFFICIAL_HEIGHT * zl58_panel::PIXELS_PER_UNIT;
// How long a learn's or a removal's report note stays.
inline constexpr std::chrono::seconds SAID_FOR{4};
// The list's rows shown until the editor says how many fit.
inline constexpr std::size_t DEFAULT_VISIBLE_ROWS = 8;

// Where a target sits on the panel.
struct Place {
  enum class Kind : std::uint8_t {
    Face = 0,   // a face control, by its row in the control table (0..30)
    Strip = 1,  // a strip control, by its index (0..11)
    Pad = 2,    // a preset pad, 0 PREVIOUS PRESET or 1 NEXT PRESET
  };
  Kind kind = Kind::Face;
  std::size_t index = 0;

  static constexpr Place face(std::size_t row) { return {Kind::Face, row}; }
  static constexpr Place strip(std::size_t index) { return {Kind::Strip, index}; }
  static constexpr Place pad(std::size_t pad) { return {Kind::Pad, pad}; }
  bool operator==(const Place&) const = default;
};

// What a menu row does: a kind with at most a byte, a 32-bit and a 64-bit
// payload. Which payload a kind uses is said at the kind.
struct Item {
  enum class Kind : std::uint8_t {
    Learn = 0,            // in a target's menu: learn it
    CancelLearn = 1,      // stop whatever is learned
    Remove = 2,           // in a target's menu: remove its assignment
    Assignments = 3,      // show the MIDI assignments list
    ShowIndicator = 4,
    HideIndicator = 5,
    Heading = 6,          // inactive
    Label = 7,            // inactive
    CheckForUpdates = 8,
    ReleasesPage = 9,
    Mpe = 10,             // opens the MPE menu
    MpeAmounts = 11,      // wide: the route; opens its amount list
    SetMpeAmount = 12,    // wide: the route, byte: the step (signed, -8..8)
    SetMpeInput = 13,     // byte: the mode
    SetTimbreRest = 14,   // byte: the rest
    Calibration = 15,     // opens the CALIBRATION menu
    CalibrationDrawn = 16,
    CalibrationMeasured = 17,
    CalibrationTuned = 18,
    LawEven = 19,
    LawAnalog = 20,
    LfoDrawn = 21,
    LfoReference = 22,
    SetLettering = 23,    // wide: the size index
    Look = 24,            // opens the LOOK menu
    ChooseLook = 25,      // byte: the look index
    SkinsFolder = 26,
    Size = 27,            // opens the SIZE menu
    AudioMidi = 28,       // the standalone's AUDIO & MIDI dialog
    SetWidth = 29,        // word: the logical width
    WheelSource = 30,     // opens the MOD WHEEL SOURCE menu
    WheelRanges = 31,     // opens the OTHER CONTROLLERS menu
    WheelRange = 32,      // byte: the range's first controller; opens its list
    SetWheelSource = 33,  // byte: the source code
    SetAgents = 34,       // byte: allow, 0 or 1
    Scrolling = 35,       // opens the KNOB SCROLLING menu
    SetScrolling = 36,    // byte: reversed, 0 or 1
  };
  static constexpr std::size_t KINDS = 37;

  Kind kind = Kind::Learn;
  std::uint8_t byte = 0;
  std::uint32_t word = 0;
  std::uint64_t wide = 0;

  static constexpr Item of(Kind kind) { return {kind, 0, 0, 0}; }
  static constexpr Item with_byte(Kind kind, std::uint8_t byte) { return {kind, byte, 0, 0}; }
  static constexpr Item with_wide(Kind kind, std::uint64_t wide) { return {kind, 0, 0, wide}; }
  static constexpr Item set_mpe_amount(std::uint64_t route, std::int8_t step) {
    return {Kind::SetMpeAmount, static_cast<std::uint8_t>(step), 0, route};
  }
  static constexpr Item set_width(std::uint32_t width) { return {Kind::SetWidth, 0, width, 0}; }
  // SetMpeAmount's step.
  constexpr std::int8_t step() const { return static_cast<std::int8_t>(byte); }

  bool operator==(const Item&) const = default;
};

// What a press did while a menu might be open.
struct Pressed {
  enum class Kind : std::uint8_t {
    NoMenu = 0,   // no menu was open: the editor handles the press as usual
    Done = 1,     // nothing more to do
    Request = 2,  // the editor carries out `item`
  };
  Kind kind = Kind::NoMenu;
  Item item;
  // For Assignments: the menu's learn target (none for a general menu).
  std::optional<std::size_t> target;

  bool operator==(const Pressed&) const = default;
};

// The open menu.
struct Open {
  std::optional<std::size_t> target;  // a target's context menu; none for every other menu
  zl58_panel::learn::Menu menu;
  std::vector<Item> items;  // one a row
  bool operator==(const Open&) const = default;
};

// One row of a general list menu. A marked row carries the group's dot; an
// inactive one is dimmed and cannot be pressed. The two are separate: the
// chosen option of a group is both, but OTHER… and a marked controller range
// stay pressable, and a refused controller is inactive without a mark.
struct Entry {
  Item item;
  std::string text;
  bool marked = false;
  bool active = true;
  bool operator==(const Entry&) const = default;
};

// The chosen option of a group: marked and inactive.
Entry choice(Item item, std::string text, bool chosen);

// The report note of the last learn or removal.
struct Said {
  std::vector<zl58_panel::learn::Line> lines;
  std::size_t target = 0;
  std::chrono::steady_clock::time_point at;
  bool operator==(const Said&) const = default;
};

// What the settings menu shows, read by the editor when the button is
// pressed.
struct SettingsShown {
  std::string look_name;
  std::size_t lettering = 0;           // 0..3
  std::optional<std::string> warning;  // the audio threads' warning (standalone only)
  std::uint32_t calibration = 0;       // 0..2
  std::uint32_t lfo_range = 0;         // 0..1
  bool indicator_shown = true;
  bool standalone = false;
  std::optional<bool> agents;          // none: agents cannot be served; else whether allowed
  std::uint8_t wheel_source = 1;       // the mod-wheel source code
};

// One size the SIZE menu offers.
struct SizeChoice {
  std::string text;
  std::uint32_t width = 0;  // logical pixels
  bool fits = true;         // within the usable screen area
};

// One installed skin pack for the LOOK menu.
struct LookChoice {
  std::string name;
  bool usable = true;
};

// What the face shows of the learn flow this frame.
struct Scene {
  std::optional<std::size_t> ring;        // the face control row to ring
  std::optional<std::size_t> strip_mark;  // the strip control to mark
  std::optional<zl58_panel::learn::Note> note;
  std::optional<zl58_panel::learn::Menu> menu;  // a copy of the open menu
  bool operator==(const Scene&) const = default;
};

// A target's panel label ("VCO 1 FINE", "PREVIOUS PRESET"); empty for an
// index without one.
std::string_view label(std::size_t target);
// The pad of a pad target: 47 gives 0, 48 gives 1, any other none.
std::optional<std::size_t> pad_of(std::size_t target);
// The learn target of a place: a face control's parameter (none for the
// QUALITY control), a strip control's, or a pad.
std::optional<std::size_t> learnable_at(std::optional<Place> place);
// Where a target sits; none for LOCK, the expression amounts and indices
// beyond 48.
std::optional<Place> place(std::size_t target);
// Where a note about a place attaches, in panel pixels; `layout` may be null
// (the built-in control table and the standard face).
zl58_panel::Point note_point(Place place, const zl58_panel::arrangement::Arrangement* layout);

class Learning {
 public:
  // Fresh pad bindings and mod-wheel source, the steady clock.
  Learning();
  // The instrument's own pads and mod-wheel source code; an empty clock is
  // the steady clock.
  Learning(std::shared_ptr<presets::pads::Pads> pads, std::shared_ptr<std::atomic<std::uint8_t>> wheel_source,
           Clock clock = {});

  // ---- the state, which the editor reads and partly writes
  std::optional<Open> open;
  std::string status;  // the MIDI list's status line
  zl58_panel::presets::Tone status_tone = zl58_panel::presets::Tone::PLAIN;
  std::optional<Said> said_note;
  std::shared_ptr<presets::pads::Pads> pads;
  std::shared_ptr<std::atomic<std::uint8_t>> wheel_source;
  std::size_t selected = 0;    // the list's selected row
  std::size_t first_row = 0;   // the list's first shown row
  std::optional<std::size_t> visible_rows;  // set by set_visible_rows
  std::shared_ptr<const zl58_panel::arrangement::Arrangement> layout;
  std::array<bool, 2> pad_changed{};  // taken and cleared by the editor each frame
  bool list_shown = false;            // cleared by the editor when the list closes
  bool asks_keys = false;             // one-shot: the window should take the keyboard focus

  // ---- menus
  // The context menu of a pressed place, its top-left corner wanted at
  // (x, y); nothing (the open menu stays) for a place without a target.
  void open_menu(const zl58_panel::fonts::Fonts& fonts, const MidiMap& map, std::optional<Place> place, double x,
                 double y, double size);
  // A press while a menu may be open.
  Pressed press(const zl58_panel::fonts::Fonts& fonts, MidiMap& map, double x, double y);
  void close_menu() { open.reset(); }
  // The open menu's hovered row follows the pointer.
  void hover(const zl58_panel::fonts::Fonts& fonts, double x, double y);
  // A general menu, its bottom-right corner wanted at (x, y). Entries whose
  // item is a Heading are the menu's headings.
  void open_list(const zl58_panel::fonts::Fonts& fonts, std::string title, const std::vector<Entry>& entries,
                 double x, double y, double size);
  bool menu_open() const { return open.has_value(); }
  // A menu is open or something is being learned.
  bool holds_keys(const MidiMap& map) const;
  // The area of every menu: the panel's width and the face above the strip.
  zl58_panel::Box panel_bounds() const;

  // ---- the settings menu and its submenus
  void open_settings_menu(const zl58_panel::fonts::Fonts& fonts, const SettingsShown& shown, double x, double y,
                          double size);
  // Its top-left corner at (x, y).
  void open_quality_menu(const zl58_panel::fonts::Fonts& fonts, bool shown, double x, double y, double size);
  void open_mpe_menu(const zl58_panel::fonts::Fonts& fonts, const params::Zl58Params& params, double x, double y,
                     double size);
  // Nothing for a route above 3.
  void open_mpe_amount(const zl58_panel::fonts::Fonts& fonts, const params::Zl58Params& params, std::size_t route,
                       double x, double y, double size);
  void open_calibration_menu(const zl58_panel::fonts::Fonts& fonts, std::uint32_t calibration, std::uint32_t law,
                             double x, double y, double size);
  // `chosen`: 0 the built-in look, 1 + a pack's position for a pack.
  void open_look_menu(const zl58_panel::fonts::Fonts& fonts, const std::vector<LookChoice>& looks,
                      std::size_t chosen, double x, double y, double size);
  void open_size_menu(const zl58_panel::fonts::Fonts& fonts, const std::vector<SizeChoice>& sizes,
                      std::uint32_t current, double x, double y, double size);
  void open_scroll_menu(const zl58_panel::fonts::Fonts& fonts, bool reversed, double x, double y, double size);
  void open_wheel_menu(const zl58_panel::fonts::Fonts& fonts, std::uint8_t source, double x, double y, double size);
  void open_wheel_ranges(const zl58_panel::fonts::Fonts& fonts, std::uint8_t source, double x, double y,
                         double size);
  void open_wheel_range(const zl58_panel::fonts::Fonts& fonts, std::uint8_t first, std::uint8_t source, double x,
                        double y, double size);

  // ---- the learn flow
  // The armed target: the map's, else an armed pad's.
  std::optional<std::size_t> armed(const MidiMap& map) const;
  // Starts learning a target (0..48; others do nothing).
  void learn(MidiMap& map, std::size_t target);
  // Stops whatever is learned.
  void cancel(MidiMap& map);
  // Removes a target's assignment or pad binding; nothing when it has none.
  void remove(MidiMap& map, std::size_t target);
  // The target's current assignment text, or none.
  std::optional<std::string> input(const MidiMap& map, std::size_t target) const;
  // Sets the list's status line.
  void say(std::string text, zl58_panel::presets::Tone tone);
  // Once a frame: completes a learn the audio side caught (a controller for
  // the map's current arming, or a pad's message), takes the controller or
  // message from whatever held it and reports it. Anything heard for an
  // older arming, and anything the map or the pads refuse, is dropped.
  void poll(MidiMap& map);
  // Reports a completed learn: the note's lines, the status line and the
  // report note for `target`, said now.
  void said(std::size_t target, std::string_view new_text, std::optional<std::size_t> taken_from,
            std::optional<std::string_view> previous);
  // Why a controller was refused, in capitals: the mod wheel's source, or
  // the reserved controller's reason.
  std::string why_refused(unsigned controller) const;
  // While the map is armed and refused a controller in this arming: the line
  // that says so.
  std::optional<std::string> refused_line(const MidiMap& map) const;
  // What the face shows this frame; drops a report note older than
  // SAID_FOR. `size` is the note's text size.
  Scene scene(const MidiMap& map, double size);
  // The MIDI assignments list of this frame (`selected` is clamped first).
  zl58_panel::presets::MidiList list_scene(const MidiMap& map);
  // A key while the list is shown: whether it was handled; `close` is set
  // when Escape asks to close the list.
  bool list_key(const platform::window::KeyEvent& key, MidiMap& map, bool& close);
  // A press on a list row: selects it, then action 0 learns, 1 cancels and
  // 2 removes; any other action only selects.
  void list_press(MidiMap& map, std::size_t row, std::uint8_t action);
  // Marks the list shown, with `target` selected when given.
  void show_list(std::optional<std::size_t> target);
  // Selects a row (at most 48) and scrolls it into view.
  void choose(std::size_t row);
  // The rows the drawer can show (at least 1); keeps the selection in view.
  void set_visible_rows(std::size_t rows);
  // Scrolls the list by whole wheel steps, positive towards the top.
  void scroll(long steps);
  // When the editor closes, after a last poll: stops any learn and closes
  // the menu.
  void close(MidiMap& map);

 private:
  std::chrono::steady_clock::time_point now() const { return clock_(); }
  std::size_t shown_rows() const { return visible_rows.value_or(DEFAULT_VISIBLE_ROWS); }
  // The last first row that still fills the list.
  std::size_t last_first_row() const { return ROW_COUNT - std::min(shown_rows(), ROW_COUNT); }
  // Opens a general menu with the given entries; its top-left corner at
  // `wanted`, or its bottom-right corner there when `from_bottom_right`.
  void open_general(const zl58_panel::fonts::Fonts& fonts, std::string title, const std::vector<Entry>& entries,
                    zl58_panel::Point wanted, double size, bool from_bottom_right);

  Clock clock_;
  // The pad this record armed and has not heard from yet: a pad's message
  // is bound only for it, so one caught just before a cancel, a close or a
  // parameter's learn is dropped like the map's stale ones.
  std::optional<std::size_t> pad_learn_;
};

// Carries out a request that touches only the instrument and the settings:
// MPE input, timbre rest, an MPE amount (one begin, set, end gesture through
// `gui`), calibration, VCO law, LFO range, mod-wheel source and knob
// scrolling. Settings are written to `file` when there is one. False for any
// other item, which the editor carries out itself. An error means the
// instrument took the change but the settings file could not be written
// (a text for the log).
base::expected<bool, std::string> carry_out(const Item& item, params::Zl58Params& params,
                                          settings::Settings& settings,
                                          const std::optional<std::filesystem::path>& file,
                                          plugin_framework::GuiContext& gui);

}  // namespace zl58_plugin::learning
