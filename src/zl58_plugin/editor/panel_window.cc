#include "zl58_plugin/editor/panel_window.h"

#include <cmath>
#include <limits>
#include <utility>

#include <xcb/xcb.h>

#include "base/index.h"
#include "plugin_framework/log.h"

namespace zl58_plugin::editor {

std::uint32_t physical(double logical, double scale) {
  return static_cast<std::uint32_t>(
      base::saturating_index(std::round(logical * scale), std::numeric_limits<std::uint32_t>::max()));
}

PanelWindow::Sized PanelWindow::sized(const Start& start) {
  const double scale = start.scale.value_or(1.0f);
  const std::uint32_t height =
      height_with_face(start.params->face_height.load(), start.params->lower_tall.load(), start.width);
  return Sized{start.width, height, physical(start.width, scale), physical(height, scale)};
}

PanelWindow::PanelWindow(platform::window::Window& window, Start start) : PanelWindow(window, start, sized(start)) {}

PanelWindow::PanelWindow(platform::window::Window& window, Start& start, Sized s)
    : editing(Opening{std::move(start.context), std::move(start.params), std::move(start.meters),
                      std::move(start.library), s.physical_width, s.width, start.scale.value_or(1.0f),
                      std::move(start.notes)}),
      surface(window, s.physical_width, s.physical_height),
      host_keys(std::move(start.host_keys)),
      physical_width(s.physical_width),
      physical_height(s.physical_height),
      width(s.width),
      height(s.height) {}

// The frame loop and the event handling come with the editor's controller.
void PanelWindow::on_frame(platform::window::Window&) {}

platform::window::EventStatus PanelWindow::on_event(platform::window::Window&, const platform::window::Event&) {
  return platform::window::EventStatus::Ignored;
}

bool PanelWindow::key(platform::window::Window&, const platform::window::KeyEvent&) { return false; }

bool PanelWindow::follow(platform::window::Window&) { return false; }

void PanelWindow::keyboard(platform::window::Window&) {}

void PanelWindow::update_cursor(platform::window::Window&) {}

void PanelWindow::resized(const platform::window::WindowInfo&) {}

void PanelWindow::repaint_height_change(platform::window::Window&, bool) {}

void PanelWindow::present(bool) {}

// ---- Zl58Editor::spawn_within: the window's opening lives here, beside its handler.

namespace {

// Whether the default X display can be opened.
bool display_answers() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

}  // namespace

window::Handle Zl58Editor::spawn_within(const ParentWindow& parent, std::shared_ptr<plugin_framework::GuiContext> context,
                                        std::chrono::milliseconds wait) {
  presets::library::Library library = presets::library::Library::shared();
  params_->lower_tall.store(params_->editor_panel->load());
  const Size logical = size();
  const std::optional<double> host = scale();
  Start start{std::move(library), std::move(context), params_, meters_, host_keys_, notes_, logical.width,
              host ? std::optional<float>(static_cast<float>(*host)) : std::nullopt};
#if defined(__linux__)
  if (parent.kind == ParentWindow::Kind::X11 && parent.handle != 0 && parent.handle <= 0xFFFFFFFFu &&
      display_answers()) {
    platform::window::Options options{"Brackmoor", static_cast<double>(logical.width),
                                      static_cast<double>(logical.height), host.value_or(1.0), false};
    auto window = platform::window::open_parented(
        static_cast<std::uint32_t>(parent.handle), options,
        [start = std::move(start)](platform::window::Window& w) mutable {
          return std::make_unique<PanelWindow>(w, std::move(start));
        },
        wait);
    if (window) {
      open_->store(true);
      return window::Handle(std::move(*window), closing());
    }
    plugin_framework::logger().info("zl58_plugin::editor: The editor window could not be opened: {}", window.error());
  }
#endif
  return window::Handle(std::nullopt, closing());
}

}  // namespace zl58_plugin::editor
