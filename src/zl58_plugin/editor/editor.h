// The editor object that the plug-in framework holds for an instrument: it
// opens the window, tells the host the window's size, settles the resize
// hand-shake, takes the host's scale factor and forwarded keys. It lives as
// long as the instrument and keeps what must outlast a closed window (the
// host's scale, the cached default width); what the window thread shares it
// reaches through reference-counted objects.
//
// Beside it: `Watched`, the host's GUI context as the editor changes
// parameters through it (it notes DRIVE and AUTO GAIN for the AUTO GAIN
// measurement), and `Closing`, which puts the shared state back into the
// closed state when the framework releases the window.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/window.h"
#include "plugin_framework/core/editor.h"
#include "plugin_framework/core/context.h"
#include "zl58_panel/core/look.h"
#include "zl58_plugin/meters.h"
#include "zl58_plugin/editor/screen.h"
#include "zl58_plugin/editor/host_keys.h"
#include "zl58_plugin/core/midi/local_notes.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/resizing.h"
#include "zl58_plugin/core/settings.h"

namespace zl58_plugin {
class Zl58;
}

namespace zl58_plugin::editor {

// The editor's geometry: the face's width in panel units, which the logical
// width maps onto; the logical width's bounds and default; the share of the
// usable screen that a fitted width may take in each direction.
inline constexpr std::uint32_t FACE_WIDTH = 3002;
inline constexpr std::uint32_t MIN_WIDTH = 600;
inline constexpr std::uint32_t MAX_WIDTH = 3002;
inline constexpr std::uint32_t DEFAULT_WIDTH = 1100;
inline constexpr double FIT_SHARE = 0.8;

// A logical width held within [600, 3002].
inline std::uint32_t clamp_width(std::uint32_t width) { return std::clamp(width, MIN_WIDTH, MAX_WIDTH); }

// The usable screen area for a scale (given only when it is above 0 and
// finite); none when it cannot be told.
using Usable = std::function<std::optional<screen::Area>(std::optional<double>)>;

using Size = plugin_framework::EditorSize;

// The logical width fitted to a usable area `usable_width` by
// `usable_height`: 0.8 of its width, or of its height over the face and the
// tall lower area, whichever allows less, held within [600, 3002].
std::uint32_t fitted_width_with_face(double usable_width, double usable_height, double face_height);
// The same for an area that may be unknown: 1100 without one.
std::uint32_t fitted_width(std::optional<screen::Area> area, double face_height);

// The logical height of a window `width` wide: the face and the lower area
// (tall or compact) scaled to the width.
inline std::uint32_t height_with_face(double face_height, bool tall, std::uint32_t width) {
  return resizing::height_for(face_height, tall, width);
}

// The fixed widths of the SIZE menu, smallest first.
inline constexpr std::array<std::uint32_t, 5> STANDARD_WIDTHS = {825, 1100, 1375, 1650, 2200};

// The width a window saved `saved` wide opens at on `area`: the saved width
// when its window fits (or the area is unknown), else the largest standard
// width below it whose window fits, else the fitted width; so a width chosen
// on a larger screen never opens a window taller or wider than this one.
std::uint32_t opening_width(std::uint32_t saved, std::optional<screen::Area> area, double face_height, bool tall);

// The scale the renderers draw at for a window `physical_width` device
// pixels wide: the largest double strictly below physical_width / 3002, so
// that ceil(3002 × scale) never exceeds the width. A width of 0 counts as
// 1, so the scale stays above 0.
double render_scale(std::uint32_t physical_width);

// The scale factor as a window takes it: the host's when above 0 and finite.
std::optional<double> host_scale(float factor);

// ---- Looks of the installed skin packs ----

// One discovered pack as the LOOK menu lists it.
struct Installed {
  std::string name;                        // the menu's text
  std::optional<zl58_panel::look::Look> look;  // none: the pack cannot be used
};

// The packs of the skins folder in discovery order; an unusable one is
// logged and listed by its path without a look.
std::vector<Installed> installed();

// The look the settings choose: the first installed look whose id is the
// settings' skin pack, else the built-in WORN look.
zl58_panel::look::Look chosen_look(const settings::Settings& settings, const std::vector<Installed>& installed);

// The face height of the look the settings file chooses now.
double chosen_face_height();

// ---- The host's GUI context as the editor changes parameters ----

class Watched final : public plugin_framework::GuiContext {
 public:
  Watched(std::shared_ptr<plugin_framework::GuiContext> inner, const params::Zl58Params& params);

  // Whether DRIVE or AUTO GAIN was set since the last call; clears the note.
  bool take_moved() { return moved_.exchange(false); }
  // DRIVE's plain value and whether AUTO GAIN is on: the values last set
  // through this wrapper, else the parameters' own.
  std::pair<float, bool> drive_and_auto_gain() const;

  const std::shared_ptr<plugin_framework::GuiContext>& inner() const { return inner_; }

  // plugin_framework::GuiContext: each forwards; a set of DRIVE or AUTO
  // GAIN is noted first.
  plugin_framework::PluginApi plugin_api() const override { return inner_->plugin_api(); }
  bool native_window_occlusion_reliable() const override { return inner_->native_window_occlusion_reliable(); }
  bool request_resize() override { return inner_->request_resize(); }
  bool resize_response_will_follow() const override { return inner_->resize_response_will_follow(); }
  void begin_set_parameter(const plugin_framework::Param& param) override { inner_->begin_set_parameter(param); }
  void set_parameter_normalized(const plugin_framework::Param& param, float normalized) override;
  void end_set_parameter(const plugin_framework::Param& param) override { inner_->end_set_parameter(param); }
  nlohmann::json get_state() const override;
  void set_state(const nlohmann::json& state) override { inner_->set_state(state); }
  plugin_framework::StandaloneRequests* standalone_requests() const override { return inner_->standalone_requests(); }

 private:
  const plugin_framework::FloatParam& drive_;
  const plugin_framework::BoolParam& auto_gain_;
  std::shared_ptr<plugin_framework::GuiContext> inner_;
  float drive_value_;
  float auto_gain_value_;
  std::atomic<bool> moved_{false};
};

// ---- Closing ----

// Put back into the closed state when dropped: the editor-open flag false,
// the default-width cache empty, every pending resize request and a waiting
// restore dropped.
class Closing {
 public:
  Closing(std::shared_ptr<std::atomic<bool>> open, std::shared_ptr<std::atomic<std::uint32_t>> default_width,
          std::shared_ptr<resizing::Resizing> resizing);
  ~Closing();
  Closing(Closing&& other) noexcept = default;
  Closing& operator=(Closing&&) = delete;
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> open_;
  std::shared_ptr<std::atomic<std::uint32_t>> default_width_;
  std::shared_ptr<resizing::Resizing> resizing_;
};

namespace window {

// What `spawn` gives the framework: the window (none when none could be
// opened) and the closing. Releasing it closes the window, waiting for the
// window thread to end, and only then runs the closing.
struct Handle final : plugin_framework::EditorWindow {
  std::optional<platform::window::WindowHandle> window;
  Closing closing;

  Handle(std::optional<platform::window::WindowHandle> w, Closing c)
      : window(std::move(w)), closing(std::move(c)) {}
  Handle(Handle&&) noexcept = default;
  ~Handle() override {
    if (window) window->close();
    window.reset();
  }
  bool has_window() const override { return window.has_value(); }
};

}  // namespace window

// ---- The editor object ----

using plugin_framework::ParentWindow;

// How long `spawn` waits for the window thread to report its window: long
// enough for the first face on a heavily loaded machine (5 s was not), and
// still a bound on a window thread that never answers.
inline constexpr std::chrono::seconds SPAWN_WAIT{60};

class Zl58Editor final : public plugin_framework::Editor {
 public:
  // Over the instrument's shared objects; the editor-open flag is the one
  // the meters carry. No scale, no cached width, an empty key queue.
  static std::unique_ptr<Zl58Editor> with_notes(std::shared_ptr<params::Zl58Params> params,
                                                std::shared_ptr<Meters> meters,
                                                std::shared_ptr<midi::local_notes::LocalNotes> notes);

  Zl58Editor(std::shared_ptr<params::Zl58Params> params, std::shared_ptr<Meters> meters,
             std::shared_ptr<midi::local_notes::LocalNotes> notes, Usable usable);

  // Opens the editor window as a child of `parent`, its state built on the
  // window thread over `context` (which must outlive the handle). Without
  // an X display or a usable parent, or when the window cannot be made
  // within SPAWN_WAIT, the handle has no window and the editor stays closed.
  window::Handle spawn(const ParentWindow& parent, std::shared_ptr<plugin_framework::GuiContext> context) {
    return spawn_within(parent, std::move(context), SPAWN_WAIT);
  }
  // `spawn` waiting at most `wait` for the window (tests on a loaded
  // machine give it longer).
  window::Handle spawn_within(const ParentWindow& parent, std::shared_ptr<plugin_framework::GuiContext> context,
                              std::chrono::milliseconds wait);

  // The logical size the window opens at or has now. While closed, the
  // face height follows the look the settings file chooses.
  Size size() override;
  // The newest pending resize request (id, size), else id 0 and `size`.
  plugin_framework::EditorResize resize_request() override;
  // The host's answer to a request; ignored while closed.
  void resize_result(std::uint64_t id, bool accepted) override;
  // Takes the host's scale factor unless a window is open; a new factor
  // empties the width cache.
  bool set_scale_factor(float factor) override;
  // Whether a key forwarded by the host is taken for the panel.
  bool on_host_key(const host_keys::HostKey& key) { return host_keys_->offer(key); }
  bool on_host_key(const plugin_framework::ForwardedKey& key) override {
    return on_host_key(host_keys::HostKey::of(key.character, key.key_code, key.modifiers, key.down));
  }
  // The window thread reads the parameters every frame: nothing to do.
  void param_value_changed(std::string_view /*id*/, float /*normalized*/) override {}
  void param_values_changed() override {}
  // `spawn` for the framework.
  std::unique_ptr<plugin_framework::EditorWindow> open_window(
      const ParentWindow& parent, std::shared_ptr<plugin_framework::GuiContext> context) override {
    return std::make_unique<window::Handle>(spawn(parent, std::move(context)));
  }
  double window_scale() const override { return scale().value_or(1.0); }

  // The closing over this editor's shared state.
  Closing closing() const;

  bool is_open() const { return open_->load(); }
  // The host's scale: above 0 and finite, else none.
  std::optional<double> scale() const;
  const std::shared_ptr<params::Zl58Params>& params() const { return params_; }
  const std::shared_ptr<Meters>& meters() const { return meters_; }
  const std::shared_ptr<host_keys::HostKeys>& host_keys() const { return host_keys_; }
  const std::shared_ptr<midi::local_notes::LocalNotes>& notes() const { return notes_; }
  const std::shared_ptr<std::atomic<bool>>& open_flag() const { return open_; }

 private:
  std::shared_ptr<params::Zl58Params> params_;
  std::shared_ptr<Meters> meters_;
  std::shared_ptr<std::atomic<bool>> open_;
  std::shared_ptr<std::atomic<std::uint32_t>> default_width_;
  Usable usable_;
  std::shared_ptr<host_keys::HostKeys> host_keys_;
  std::shared_ptr<midi::local_notes::LocalNotes> notes_;
  std::atomic<std::uint32_t> scale_{0};
};

// The editor of an instance, over its parameters, meters and local notes:
// the maker that the programs showing an editor hand the instrument
// (zl58_plugin::use_editor).
std::unique_ptr<plugin_framework::Editor> make(Zl58& instrument);

}  // namespace zl58_plugin::editor
