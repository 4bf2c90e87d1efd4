// The editor's whole state on the window thread while its window is open:
// the renderers and their scenes, the looks, the preset browser, menus and
// MIDI learn, the playing state, the gestures under way, the settings and
// the agent service. Built when the window opens (on the window thread),
// dropped there when it closes; no other thread touches it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <tuple>
#include <variant>
#include <vector>

#include "base/io/spawn.h"
#include "platform/window/event.h"
#include "plugin_framework/core/context.h"
#include "wrenfold_update/update.h"
#include "zl58_panel/core/interact.h"
#include "zl58_panel/keyboard.h"
#include "zl58_panel/learn.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/presets/drop_renderer.h"
#include "zl58_panel/render.h"
#include "zl58_panel/strip.h"
#include "zl58_panel/strip/renderer.h"
#include "zl58_plugin/editor/agent/agent.h"
#include "zl58_plugin/editor/corner.h"
#include "zl58_plugin/editor/editor.h"
#include "zl58_plugin/editor/entry.h"
#include "zl58_plugin/meters.h"
#include "zl58_plugin/editor/operated.h"
#include "zl58_plugin/editor/playing.h"
#include "zl58_plugin/editor/learning.h"
#include "zl58_plugin/editor/opening.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/presets/presets.h"
#include "zl58_plugin/core/resizing.h"
#include "zl58_plugin/core/settings.h"
#include "zl58_plugin/editor/standalone/settings.h"
#include "zl58_plugin/workers/audio_thread.h"

namespace zl58_plugin::editor {

using Instant = std::chrono::steady_clock::time_point;
// The editor's clock: every time rule of the window thread reads it, so
// that tests can replace it.
using Clock = std::function<Instant()>;

// The presentation rule's spans.
inline constexpr std::chrono::milliseconds FULL_REPAINT{250};

// Whether the next presentation must be whole: none was made yet (since
// opening or a change of size or scale), the whole-repaint window is still
// open, or 250 ms passed since the last one (a clock that runs backwards
// counts as no time).
bool repaint_due(Instant now, std::optional<Instant> last_present, std::optional<Instant> full_repaint_due);

// The print and text factors of a LETTERING index (STANDARD, LARGE, LARGER,
// LARGEST); any other index prints at 1 and 1.
zl58_panel::art::Lettering lettering_of(std::size_t index);

// The status tip's source: the last real-time warning and when a warning
// was first seen (kept while the window is open).
struct Realtime {
  std::optional<workers::audio_thread::Warning> warning;
  std::optional<Instant> first_seen;
};

// What the pointer is over: a face control or one of its legends, or the
// resize grip.
struct Grip {
  bool operator==(const Grip&) const = default;
};
using Hover = std::variant<zl58_panel::interact::Target, Grip>;

// One press on a face control until its release.
struct Drag {
  zl58_panel::interact::Target target;
  std::size_t control = 0;
  std::array<double, 2> press{};  // logical pixels
  double value = 0.0;             // normalized, as last set
  double anchor_value = 0.0;      // where the drag arithmetic starts
  std::array<double, 2> anchor{};
  bool fine = false;   // Shift held at the anchor
  bool moved = false;  // left the press point by more than 3 logical pixels
};

// A wheel gesture on a face control whose parameter change is still open.
struct Scroll {
  Instant last;  // the last wheel event
  std::size_t control = 0;
  double value = 0.0;
  double remainder = 0.0;  // travel not yet turned into steps
  double raw = 0.0;        // the value with the centre detent put back
  bool fine = false;
};

// The same for a strip slider.
struct SliderScroll {
  Instant last;
  double value = 0.0;  // normalized
  zl58_panel::strip::Slider slider{};
};

// The start of the window thread's state, as the window opens.
struct Opening {
  std::shared_ptr<plugin_framework::GuiContext> context;
  std::shared_ptr<params::Zl58Params> params;
  std::shared_ptr<Meters> meters;
  presets::library::Library library;
  std::uint32_t physical_width = 0;
  std::uint32_t width = 0;  // logical
  double scale = 1.0;       // logical to device pixels
  // The instrument's local notes, which the playing state sends into; a
  // queue of its own when none is given.
  std::shared_ptr<midi::local_notes::LocalNotes> notes;
};

class Editing {
 public:
  explicit Editing(Opening opening);
  // Closes MIDI learn and ends every open gesture through the host first.
  ~Editing();
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

  // ---- keys
  // Which part of the editor takes a key, in order: an open value entry or
  // typed readout (every key), computer-keyboard playing, the MIDI-learn
  // menus and the drawer's MIDI list, the VOICES arrows, preset stepping
  // with ArrowLeft and ArrowRight, the preset drawer. Whether it was taken;
  // a key that was not goes back to the host.
  bool keyed(const platform::window::KeyEvent& event);
  // Whether ArrowLeft and ArrowRight step through the presets: no typed
  // readout or value entry, the drawer closed, no menu, nothing armed.
  bool arrows_step() const;

  // ---- typed values
  // How a face control's value is typed (`scale` is the window's scale
  // factor): by its kind in the control table
  // (bipolar knobs about their centre, other knobs and the slide 0 to 1,
  // three-position controls by their positions' names); none for switches,
  // for controls without a parameter and past the table.
  std::optional<entry::Scale> scale_of(std::size_t control) const;
  // Opens a value entry on a face control with its value as text, all
  // selected (ending every gesture, letting every local note go and
  // dropping a typed readout); whether one was opened.
  bool start_knob_entry(std::size_t control);
  // A key for the open value entry; Enter applies an edited text that reads
  // under the control's scale in one gesture, Escape closes it.
  void knob_key(const platform::window::KeyEvent& event);
  // A key for the open typed readout: digits within the readout's room, a
  // point, a leading "-" on LEVEL; Backspace removes the last character,
  // Enter applies the text, Escape drops it. A readout whose slider cannot
  // be operated now is dropped.
  void type_key(const platform::window::KeyEvent& event);
  // Sets a strip slider to a typed number in its parameter's own unit
  // (VOICES: whole voices, 2 to 10) in one gesture; nothing for a slider
  // that cannot be operated or a text that is no number.
  void set_typed(zl58_panel::strip::Slider slider, std::string_view text);

  // ---- the strip's sliders
  // Begins or ends the gesture on a slider's parameter.
  void slider_begin(zl58_panel::strip::Slider slider);
  void slider_end(zl58_panel::strip::Slider slider);
  // Sets a slider's parameter inside its gesture; nothing for a slider that
  // cannot be operated now.
  void slider_set(zl58_panel::strip::Slider slider, float normalized);
  // VOICES by whole voices, held within its range, in one gesture; nothing
  // while VOICES is inert.
  void step_voices(std::int32_t steps);

  // ---- looks (the installed packs are `installed`)
  // Makes every renderer show the look the settings choose.
  void apply_look();
  // The LOOK menu's pack entries (name, whether it can be used) and the
  // 1-based place of the look on screen among them; 0 for the WORN look.
  // (The applied-looks list holds the name `looks`.)
  std::pair<std::vector<learning::LookChoice>, std::size_t> look_menu() const;
  // A LOOK menu pick: 0 WORN, k the k-th installed pack. A pack that cannot
  // be used, or a pick beyond the list, changes nothing. A new face height
  // is asked of the host; a refusal brings the previous look back.
  void choose_look(std::size_t pick);
  // ---- sizes
  // The view the resize state keeps: the look in use, the renderer's face
  // height, the widths, the lower area and the lower panel's choice.
  resizing::View resize_view() const;
  // The SIZE menu: 75% to 200% of the default width, each telling whether
  // it fits the usable screen at the current lower area, then FIT TO SCREEN.
  std::vector<learning::SizeChoice> sizes() const;
  // The lower area shows the on-screen keyboard (true) or the strip: the
  // drawer goes at once, without its slide, and the lower panel is chosen.
  void select_lower_view(bool keyboard);
  // Shows or hides the on-screen keyboard and keeps the choice.
  void toggle_keyboard();
  // Moves the on-screen keyboard one octave up or down (letting go of the
  // pointer's note) and keeps its new lowest key.
  void shift_keyboard(bool up);
  // Flips the lower panel's choice and follows it with the window height.
  void toggle_panel();
  // ---- settings
  // Writes one changed setting (`pad` for the preset actions) when a
  // settings file is known; a failed write is dropped.
  void keep_settings(settings::Changed changed, std::size_t pad = 0);
  // The LETTERING factors of the settings to the face, the strip, the
  // browser and the MIDI list.
  void apply_lettering();
  // A LETTERING choice (0 STANDARD to 3 LARGEST), kept and applied.
  void set_lettering(std::size_t index);
  // QUALITY's indicator shown or hidden, kept.
  void show_indicator(bool shown);
  // Opens the drawer's MIDI assignments list, with `row` selected (at most
  // 48) and scrolled into view when given.
  void show_midi_list(std::optional<std::size_t> row);
  // Opens the drawer and starts the update check unless one runs or has an
  // answer on show.
  void check_for_updates();
  // Opens the product's releases page with the editor's opener.
  void releases_page();
  // A press on a preset bar button: the lower views, the lower-panel toggle
  // and the SETTINGS menu here, the others in the browser.
  void bar_pressed(zl58_panel::presets::BarTarget target);
  // Carries out a picked menu item of the settings, look and size menus
  // that acts on the editor itself (`target`: the learn target the menu
  // was opened for). False for any other item.
  bool pick_setting(const learning::Item& item, std::optional<std::size_t> target);
  // Where the menus of the SETTINGS button open (their bottom-right corner)
  // and their text size.
  zl58_panel::Point settings_anchor() const;
  double menu_text_size() const;
  // ---- agents (agent_gate.cc): only the standalone application serves them
  // The standalone application with AGENTS on or forced for this run.
  bool agents_allowed() const;
  // Starts the endpoint when agents are allowed (and no agent turned them
  // off, and no start failed), stops it when not.
  void sync_agents();
  // The player's AGENTS switch: stored, written, and the endpoint started
  // or stopped; forgets a failed start and an agent's stop.
  void set_agents(bool on);
  // Carries out one agent call; after a call that may have changed
  // something the lower strip is composed anew.
  agent::Outcome agent_call(std::string_view method, const nlohmann::ordered_json& params);
  // Why setting `id` would do nothing now, given the values a call has
  // accepted so far (none: the parameters as they are).
  std::optional<std::string> operable_now(std::string_view id, const agent::Pending* pending = nullptr) const;

  // ---- parameter methods (agent_parameters.cc)
  agent::Outcome get(const nlohmann::ordered_json& params);
  agent::Outcome set(const nlohmann::ordered_json& params);
  agent::Outcome reset(const nlohmann::ordered_json& params);
  // The ids an `ids` argument names: every id when absent.
  base::expected<std::vector<std::string_view>, agent::ApiError> entries_for(const nlohmann::ordered_json& params) const;
  // "UNISON", "POLY" or "MONO".
  std::string_view mode() const;

  // ---- preset methods (agent_presets.cc)
  agent::Outcome list_presets(const nlohmann::ordered_json& params);
  agent::Outcome load_preset(const nlohmann::ordered_json& params);
  agent::Outcome step_preset(const nlohmann::ordered_json& params);
  agent::Outcome init_preset();
  agent::Outcome save_preset(const nlohmann::ordered_json& params);
  agent::Outcome rename_preset(const nlohmann::ordered_json& params);
  agent::Outcome tag_preset(const nlohmann::ordered_json& params);
  agent::Outcome favor_preset(const nlohmann::ordered_json& params);
  agent::Outcome delete_preset(const nlohmann::ordered_json& params);
  agent::Outcome revert_preset(const nlohmann::ordered_json& params);
  agent::Outcome restore_presets();
  // The library entry `name` names (case ignored), or INVALID_PARAMS with up
  // to 8 similar names.
  base::expected<presets::library::Entry, agent::ApiError> find_preset(std::string_view name) const;
  // {"name", "found", "changed", "favorite"} of the current preset.
  nlohmann::ordered_json preset_state();
  // The call's `tags` argument; none when it is not given.
  static base::expected<std::optional<presets::library::Tags>, agent::ApiError> tags_of(
      const nlohmann::ordered_json& params);

  // ---- settings methods (agent_settings.cc)
  nlohmann::ordered_json settings_state() const;
  agent::Outcome set_settings(const nlohmann::ordered_json& params);
  // ---- note methods (agent_notes.cc)
  // The call's `notes` as note numbers (numbers 0 to 127 or note names);
  // none when not given and not `required`.
  static base::expected<std::optional<std::vector<std::uint8_t>>, agent::ApiError> notes_of(
      const nlohmann::ordered_json& params, bool required);
  // Holds the notes for an agent ("notes.on"); with `release` each is let go
  // by the first frame at or after it ("notes.play").
  agent::Outcome notes_on(const nlohmann::ordered_json& params, std::optional<Instant> release = std::nullopt);
  agent::Outcome notes_off(const nlohmann::ordered_json& params);
  agent::Outcome notes_play(const nlohmann::ordered_json& params);
  // "notes.panic": every note played inside the instrument let go, and no
  // timed release left waiting.
  agent::Outcome notes_panic();

  // ---- MIDI-learn methods (agent_learn.cc)
  // The MIDI Learn row the call's `control` names.
  base::expected<std::size_t, agent::ApiError> learnable(const nlohmann::ordered_json& params) const;
  // Why MIDI Learn never takes `controller` (the MOD wheel's source first);
  // none when it may be learned.
  std::optional<std::string_view> never_learned(unsigned controller) const;
  agent::Outcome midi_learn(const nlohmann::ordered_json& params);
  // Every row's assignment, the row waiting for a controller, the
  // controllers never learned and the MOD wheel's source.
  nlohmann::ordered_json midi_list() const;
  agent::Outcome midi_remove(const nlohmann::ordered_json& params);

  // ---- describe, version, view and snapshot methods (agent_describe.cc)
  // "describe": the instance, its parameters, preset, view, settings, MIDI
  // learn, notes and audio in one object. Changes nothing.
  nlohmann::ordered_json describe();
  // "version": the version, the build and what the update notice shows,
  // after pressing CHECK FOR UPDATES when `check` is true.
  agent::Outcome version(const nlohmann::ordered_json& params);
  // What the editor shows: the drawer, the lower panel and area, the
  // on-screen keyboard and its range, the MIDI list, typing and the width.
  nlohmann::ordered_json view_state() const;
  // "view.set": every flag checked first, then applied as the player's
  // clicks would; answers view_state().
  agent::Outcome set_view(const nlohmann::ordered_json& params);
  // "render.snapshot": the sound as offline rendering reproduces it; BUSY
  // while an AUTO GAIN measurement waits.
  agent::Outcome render_snapshot() const;

  // ---- gestures
  // Ends every parameter change still open through the host.
  void end_gestures();
  // Whether a gesture is under way: a knob drag, a strip slider drag, a
  // grip drag, a knob or a strip slider wheel gesture.
  bool dragging() const;
  // One mouse event; whether it was used.
  bool mouse(const platform::window::MouseEvent& event);
  // Stops every note the editor plays. With a standalone runtime running,
  // the runtime also drops the MIDI still queued from devices and silences
  // the instrument: a tagged panic that the audio side awaits.
  void panic();
  // Whether the panel wants the keyboard now: the AUDIO & MIDI dialog, a
  // typed readout or value entry, the preset drawer, a menu or MIDI learn,
  // or computer-keyboard playing.
  bool holds_keys() const;

  // ---- the standalone's AUDIO & MIDI dialog (standalone.cc)
  // The dialog's step of one frame, after the face and the lower area are
  // drawn: opens a requested dialog (or one a runtime alert asks for),
  // drops the dialog frame of a closed one, and draws the dialog over a copy
  // of the face when it, the face or the face height changed. Whether the
  // dialog frame was made anew or dropped: then the whole face is damaged.
  bool standalone_frame(Instant now, bool face_redrawn);
  bool standalone_dialog_open() const { return dialog.has_value(); }
  // The standalone's quit key (Ctrl+Q) in the standalone application.
  bool quits(const platform::window::KeyEvent& event) const;
  // While the dialog is open it takes left presses and swallows moves,
  // right presses and wheel turns: whether the event was consumed. None when
  // the dialog is closed or the event is handled as without it.
  std::optional<bool> dialog_mouse(const platform::window::MouseEvent& event);
  // Every key while the dialog is open, releases too; always consumed.
  bool dialog_key(const platform::window::KeyEvent& event);

  // ---- the frame loop
  // Sends the due agent note-offs and answers queued agent calls; whether
  // anything was served.
  bool serve_agents();
  // Applies a width the grip or an agent asked for (`pending_width`).
  void apply_grip();
  // Asks the host for a logical width; the editor follows when it agrees.
  void resize(std::uint32_t width);
  // Settles the size, then composes the frame; whether anything was drawn.
  bool draw();
  // Composes the frame at `now`; whether anything was drawn.
  bool draw_at(Instant now);
  // Asks a new AUTO GAIN measurement once a DRIVE or AUTO GAIN change has
  // come to rest.
  void measure_when_done();
  // The editor's logical size: its width and the height at that width.
  Size window_size() const;

  // ---- sizes
  // The face height of the look in use, in panel units.
  double face_height() const;
  // The lower area is tall.
  bool expanded() const;
  // The height of a window `width` wide with the current face and lower
  // area.
  std::uint32_t height_at(std::uint32_t width) const;
  // Asks the host for a window `width` wide; whether it agreed.
  bool ask_resize(std::uint32_t width);
  // Returns to the last view the host accepted after a refusal (look,
  // width, lower area, lower panel's choice).
  void reconcile_resize();
  // Brings the lower area's height in line with the drawer and the lower
  // panel's choice, as far as the host agrees; a refused wish is not asked
  // again until it changes.
  void follow_panel();
  // Follows a new window scale and size: the renderers draw at the render
  // scale of `physical_width`, and the composed pictures are dropped.
  void fit(double scale, std::uint32_t width, std::uint32_t physical_width);

  // ---- operated controls
  // The parameter behind face control `control` (0..30), with its
  // operations; none for another index.
  std::optional<OperatedParam> operated(std::size_t control) const;
  // A complete change of a face control: begin, set, end.
  void set_once(std::size_t control, double value);
  // A face control's normalized value; 0 without a parameter.
  double value_of(std::size_t control) const;
  // The setter of every editor change: the `Watched` wrapper.
  plugin_framework::GuiContext& setter() { return watched; }
  // Ends a knob's wheel gesture.
  void end_scroll();
  // The box of the typed value entry as the face shows it: the text, the
  // scale's hint, at the control's centre in drawing pixels, at the menus'
  // text size; none while no entry is open or its control takes no typed
  // value.
  std::optional<zl58_panel::entry::ValueField> entry_field() const;

  // The current instant of the editor's clock.
  Instant now() const { return clock(); }

  // The render scale: the largest double below physical width / 3002.
  double render_scale() const { return render_scale_; }
  // The kept pointer in drawing pixels (the 3002-wide face at scale 1).
  std::array<double, 2> in_drawing() const {
    const double factor = scale / render_scale_;
    return {pointer[0] * factor, pointer[1] * factor};
  }

  // ---- shared objects and outside functions
  std::shared_ptr<plugin_framework::GuiContext> context;
  std::shared_ptr<params::Zl58Params> params;
  std::shared_ptr<Meters> meters;
  Watched watched;
  settings::Settings settings;
  std::optional<std::filesystem::path> settings_file;
  Usable usable;
  std::function<std::pair<zl58_rt::Standing, zl58_rt::Standing>()> standing;
  std::function<base::expected<std::optional<base::spawn::Child>, std::string>(const std::string&)> browse;
  // The clock of every time rule of the window (presentation, the
  // real-time tip); tests replace it.
  Clock clock;

  // ---- drawing
  zl58_panel::render::Renderer renderer;
  zl58_panel::render::Scene scene;
  zl58_panel::strip::StripRenderer strip;
  zl58_panel::strip::StripScene strip_scene;
  zl58_panel::presets::drop::DrawerRenderer drawer;
  zl58_panel::keyboard::Renderer keyboard;
  std::optional<zl58_panel::keyboard::Scene> keyboard_scene;
  corner::CornerUi corner;
  std::vector<zl58_panel::render::Damage> damage;
  std::optional<platform::raster::Pixmap> strip_picture;
  std::optional<std::int32_t> drawer_offset;
  opening::Motion motion;
  std::array<std::optional<Instant>, 2> opening_clock{};
  struct OpeningFlags {
    bool handled = false;    // the ULTRA note handled
    bool displayed = false;  // shown this frame
    bool wanted = false;
  } opening_flags;

  // ---- looks and sizes
  std::vector<std::pair<zl58_panel::look::Look, std::optional<settings::PackId>>> looks;
  std::vector<Installed> installed;
  std::uint64_t look = 0;
  double scale = 1.0;
  std::uint32_t width = 0;
  std::optional<std::pair<double, std::uint32_t>> grip;  // pointer x, width
  std::optional<std::uint32_t> pending_width;
  bool follow = false;
  std::optional<bool> panel_request;
  bool lower_changed = false;

  // ---- preset browser, menus, services
  presets::Browser browser;
  learning::Learning learning;
  wrenfold_update::Update update;
  std::vector<base::spawn::Child> children;
  std::optional<std::pair<zl58_panel::learn::Note, double>> note;  // the ULTRA note and its text size
  Realtime realtime;
  agent::Agents agents;

  // ---- playing and gestures
  playing::Playing playing;
  std::optional<Hover> hover;
  // What the pointer is over on the on-screen keyboard.
  std::optional<zl58_panel::keyboard::Target> keyboard_hover;
  std::optional<Drag> drag;
  std::optional<std::pair<Instant, Hover>> last_click;
  std::array<double, 2> pointer{};
  double wheel = 0.0;
  std::optional<Scroll> scroll;
  std::optional<SliderScroll> slider_scroll;
  std::pair<double, Instant> voices_wheel;
  std::optional<std::tuple<Instant, zl58_panel::strip::StripTarget, float>> strip_press;
  std::optional<zl58_panel::strip::Slider> slider;
  std::array<float, 7> switch_amounts{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  std::optional<entry::Entry> entry;
  std::optional<std::pair<zl58_panel::strip::Slider, std::string>> typing;
  bool keys_changed = false;

  // ---- the AUDIO & MIDI dialog (never opened in the plug-in library)
  std::optional<standalone_settings::Dialog> dialog;
  // A copy of the face with the dialog drawn over it, presented in the
  // face's place while it exists.
  std::optional<platform::raster::Pixmap> dialog_frame;
  // A press or key reached the dialog, or it opened: the next frame draws it.
  bool dialog_touched = false;

 private:
  // Stops the running endpoint and lets go of every note agents hold.
  void stop_serving();

  // Steps before any field is made: the render scale, the settings read,
  // the stale output peak dropped, a new window generation; and the worn
  // strip made and drawn ahead on a thread of its own while the face is
  // made on this one.
  struct Prepared {
    double render_scale;
    settings::Settings settings;
    // Where the helper puts it: on the heap, so that it stays put while
    // this record moves; the helper ends (joined) before it goes.
    std::unique_ptr<std::optional<zl58_panel::strip::StripRenderer>> strip;
    std::jthread making_strip;
    // The strip the helper made (joined first), or one made here when it
    // could not.
    zl58_panel::strip::StripRenderer take_strip();
  };
  static Prepared prepare(const Opening& opening);
  Editing(Opening& opening, Prepared prepared);
  // Every renderer, the shared face height and the learn menus' layout take
  // `shown`; the cached lower pictures are dropped.
  void show_look(const zl58_panel::look::Look& shown);

  double render_scale_;
};

}  // namespace zl58_plugin::editor
