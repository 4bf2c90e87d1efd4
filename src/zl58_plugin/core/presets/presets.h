// Presets seen from the parameter set: the 48 parameters a preset carries,
// each behind one small interface, the capture of the current sound for
// saving, the normalized targets a sound gives the parameters and the
// one-shot gesture that moves a parameter as a user's change would.
//
// sound_params, values_now and targets_of_sound only read the parameters'
// atomics and may run on any thread but the audio thread (they allocate);
// set_once belongs to the editor's window thread, as every GUI-context
// change does.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.h"

#include "plugin_framework/core/context.h"
#include "plugin_framework/core/param.h"
#include "zl58_panel/core/presets/scenes.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/library.h"

namespace zl58_plugin::presets {

// One preset parameter as presets see it.
class SoundParam {
 public:
  // The parameter's current plain value.
  virtual double plain() const = 0;
  // Its current normalized value.
  float normalized() const { return handle().normalized(); }
  // The normalized value of a plain value as a preset gives it.
  virtual float normalized_of(double plain) const = 0;
  // The normalized value of its default.
  virtual float default_normalized() const = 0;
  // The framework's handle of the parameter.
  virtual const plugin_framework::Param& handle() const = 0;

  // A complete gesture: begin, set `normalized`, end, so that the host
  // records the change like a user's.
  void set_once(plugin_framework::GuiContext& gui, float normalized) const;

 protected:
  ~SoundParam() = default;
};

// A float parameter: its plain value and the range's normalization.
class FloatSound final : public SoundParam {
 public:
  explicit FloatSound(const plugin_framework::FloatParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::FloatParam* param_;
};

// An integer parameter: a value rounded half away from zero, limited to
// 32 bits (NaN gives 0), then normalized by the range.
class IntSound final : public SoundParam {
 public:
  explicit IntSound(const plugin_framework::IntParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::IntParam* param_;
};

// A switch: on from 0.5.
class BoolSound final : public SoundParam {
 public:
  explicit BoolSound(const plugin_framework::BoolParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::BoolParam* param_;
};

// A choice of two or three variants: the value rounded half away from zero,
// negatives as the first variant, anything past the last as the last.
class ChoiceSound final : public SoundParam {
 public:
  explicit ChoiceSound(const plugin_framework::EnumParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::EnumParam* param_;
};

inline constexpr std::size_t SOUND_PARAM_COUNT = 48;

// The parameters presets carry, in their fixed order.
inline constexpr std::array<std::string_view, SOUND_PARAM_COUNT> SOUND_IDS = {
    "vco1_frequency", "vco1_modulation", "vco1_source",  "vco1_pulse_width", "vco1_fine",      "vco2_frequency",
    "vco2_modulation", "vco2_source",    "vco2_pulse_width", "vco2_fine",    "sync",           "vcf_frequency",
    "vcf_resonance",  "vcf_modulation",  "vcf_source",   "vcf_mode",         "vcf_bandpass",   "mixer_vco1",
    "mixer_vco2",     "mixer_ext",       "env1_attack",  "env1_decay",       "env1_sustain",   "env2_attack",
    "env2_decay",     "env2_sustain",    "lfo_rate",     "vca",              "midi_bend_range", "poly",
    "voices",         "entropy",         "spread",       "inner",            "lock",           "level",
    "unison",         "double",          "doubled",      "note_priority",    "retrigger",      "drive",
    "auto_gain",      "placement",       "pressure_mod", "pressure_filter",  "timbre_mod",     "timbre_filter",
};

// Listed but never saved nor set by a preset: the bend range stays the
// instance's own.
inline constexpr std::string_view BEND_RANGE_ID = "midi_bend_range";

// The 48 preset parameters of one parameter set, each seen as a SoundParam.
// Holds only references into the set, which must outlive it.
class SoundParams {
 public:
  explicit SoundParams(const params::Zl58Params& params);

  static constexpr std::size_t size() { return SOUND_PARAM_COUNT; }
  std::string_view id(std::size_t index) const { return SOUND_IDS[index]; }
  const SoundParam& param(std::size_t index) const;
  // The parameter of `id` (exact), or null.
  const SoundParam* find(std::string_view id) const;

 private:
  using Any = std::variant<FloatSound, IntSound, BoolSound, ChoiceSound>;
  std::vector<Any> params_;
};

SoundParams sound_params(const params::Zl58Params& params);

// Plain values by parameter id.
using Values = library::Values;
// Normalized targets by parameter id, in list order.
using Targets = std::vector<std::pair<std::string_view, float>>;

// The current sound: (id, plain value) of every listed parameter but the
// bend range, in list order. What a saved preset stores.
Values values_now(const params::Zl58Params& params);

// The targets `sound` gives this instance's parameters (with its
// CALIBRATION and VCO FREQUENCY law), one per listed parameter but the bend
// range: the sound's value when it names the parameter, DOUBLE switched on by
// a detune above zero when the sound does not name the switch, the default
// otherwise.
Targets targets_of_sound(const params::Zl58Params& params, const library::Sound& sound);

// The instance's VCO FREQUENCY law, from its persistent field.
library::Law law_of(const params::Zl58Params& params);

// The AUTO GAIN calibration as presets use it: `load` puts a preset's curve
// in force (no sound key), `saved` gives the four dB values of the curve in
// force. Either left empty is the parameter set's own calibration
// (`drive_curve`).
struct AutoGainCurve {
  std::function<void(const library::Curve& curve)> load;
  std::function<library::Curve()> saved;
};

// A time source the tests replace.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A key event of the editor's window.
struct Key {
  enum class Code : std::uint8_t {
    TEXT,  // typed text in `text`
    ENTER, TAB, UP, DOWN, LEFT, RIGHT, HOME, END, BACKSPACE, DELETE, ESCAPE,
    OTHER,
  };
  Code code = Code::OTHER;
  std::string text;
  bool release = false;
  bool control = false;
  bool meta = false;
};

// The model behind the preset bar and the preset drawer: what they show,
// and the library operations and parameter changes that presses and keys
// make. One per open editor; every call on the editor's window thread. The
// calls that read the current preset's name or move parameters take the
// parameter set; those that move parameters also the framework's GUI
// context, through which every change is a complete gesture.
class Browser {
 public:
  using Entry = library::Entry;
  using Clock = presets::Clock;

  // Edits of a row, as the drawer's soft keys start them.
  enum class EditKind : std::uint8_t { DELETE_OWN = 0, DELETE_FACTORY = 1, RENAME = 2, TAGS = 3 };

  struct Chosen {
    std::string name;
    Targets targets;
  };

  struct Motion {
    std::chrono::steady_clock::time_point start;
    bool opening = false;
  };

  static constexpr std::chrono::milliseconds MOTION{140};
  static constexpr std::chrono::seconds REREAD_EVERY{2};
  static constexpr std::chrono::milliseconds DOUBLE_PRESS{400};

  explicit Browser(library::Library library, AutoGainCurve curve = {}, Clock clock = {});

  // What the bar and the drawer show. The editor writes the bar's keyboard
  // and hover flags and the drawer's hovered target, MIDI list and update
  // notice; the rest is the browser's.
  zl58_panel::presets::BarScene bar;
  zl58_panel::presets::DrawerScene drawer;
  // One-shot: the editor window should take the keyboard focus, because the
  // drawer opened (its search field takes the keys) or a text field took
  // the focus. The editor's keyboard routine reads and clears it.
  bool asks_keys = false;

  // The current preset's name (empty for none), and its replacement.
  static std::string current(const params::Zl58Params& params);
  static void set_current(params::SharedText& preset, std::string name);

  // Once per editor frame.
  void tick(params::Zl58Params& params);

  // The drawer's state and motion.
  void show(params::Zl58Params& params, bool open);
  void close_for_page(params::Zl58Params& params);
  // How far the drawer is out, 0 to 1.
  double reveal() const;
  // A slide has started and less than MOTION has passed since.
  bool sliding() const;
  bool is_open() const { return open_; }

  // Loading a sound.
  void choose(params::Zl58Params& params, plugin_framework::GuiContext& gui, const Entry& entry);
  void step(params::Zl58Params& params, plugin_framework::GuiContext& gui, int direction);
  void init(params::Zl58Params& params, plugin_framework::GuiContext& gui);

  // Rebuilding the lists.
  void reread(params::Zl58Params& params);
  void refilter(params::Zl58Params& params);
  void rows(params::Zl58Params& params);

  // Presses and keys.
  void bar_press(params::Zl58Params& params, plugin_framework::GuiContext& gui, zl58_panel::presets::BarTarget target);
  void drawer_press(params::Zl58Params& params, plugin_framework::GuiContext& gui,
                    const zl58_panel::presets::DrawerTarget& target, double x);
  // Whether the browser took the key.
  bool key(params::Zl58Params& params, plugin_framework::GuiContext& gui, const Key& key);

  // Saving and row edits.
  void save(params::Zl58Params& params);
  base::expected<Entry, std::string> save_sound(params::Zl58Params& params, std::string_view name,
                                              std::optional<library::Tags> tags);
  void saving_says();
  void commit_edit(params::Zl58Params& params);
  base::expected<Entry, std::string> rename_preset(params::Zl58Params& params, std::string_view old_name,
                                                 std::string_view new_name);
  void begin_edit(std::size_t row, const Entry& entry, EditKind kind);
  void end_edit();
  std::optional<Entry> edited_now(params::Zl58Params& params);

  // The wheel over the drawer: the first shown preset row, or tag line,
  // moves by -count (a positive count goes towards the top), held to the
  // rows that exist.
  void scroll(std::int64_t rows);
  void scroll_tags(std::int64_t lines);

  void set_lettering(double text_scale, double row_scale);
  // The shown rows' names when they changed since the last call (the pads
  // step through them).
  std::optional<std::vector<std::string>> list_changed();
  // An operation's failure becomes the status line.
  template <class T>
  void report(const base::expected<T, std::string>& result) {
    if (!result) drawer.status = result.error();
  }

  // The lists and marks behind the scenes.
  const library::Library& library() const { return library_; }
  const std::vector<Entry>& listed() const { return rows_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::optional<Chosen>& chosen() const { return chosen_; }
  std::optional<EditKind> edit_kind() const { return edit_kind_; }

 private:
  std::chrono::steady_clock::time_point now() const { return clock_(); }
  void read_entries();
  void clamp_scrolls();
  // The last first row, and tag line, that still fill the view.
  std::size_t last_row_scroll() const;
  std::size_t last_tag_scroll() const;
  void bring_into_view(std::size_t row);
  void bring_into_view(std::string_view name);
  std::size_t visible_rows() const;
  std::size_t visible_chip_rows() const;
  const Entry* find_entry(std::string_view name) const;
  void set_edit_scene();
  // A text field takes the keys (and the editor the keyboard).
  void focus(std::uint8_t field);
  void toggle_favorite(const Entry& entry, params::Zl58Params& params);
  void load_curve(params::Zl58Params& params, const library::Curve& curve);
  // Moves every parameter whose target differs (by more than `tolerance`)
  // in one landing.
  void move_to(params::Zl58Params& params, plugin_framework::GuiContext& gui, const Targets& targets,
               float tolerance);

  library::Library library_;
  AutoGainCurve curve_;
  Clock clock_;
  std::vector<Entry> rows_;
  std::vector<Entry> entries_;
  std::optional<Chosen> chosen_;
  std::optional<std::vector<std::string>> reported_;
  std::optional<EditKind> edit_kind_;
  std::optional<std::size_t> edit_row_;
  std::optional<std::string> edit_name_;
  library::Origin edit_origin_ = library::Origin::FACTORY;
  std::optional<Motion> motion_;
  std::optional<std::chrono::steady_clock::time_point> last_read_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::size_t>> last_press_;
  bool open_ = false;
};

// The engine's settings of a fresh instance (default parameters and cells)
// playing `sound` at `quality`: for offline work such as measuring a
// preset's AUTO GAIN curves.
engine::Controls controls_of_sound(const library::Sound& sound, engine::QualityMode quality);

}  // namespace zl58_plugin::presets
