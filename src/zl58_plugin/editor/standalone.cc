// The standalone application's parts of the editor: the AUDIO & MIDI dialog
// drawn over the face, the input it takes while open, and the quit key. In
// the plug-in library no runtime is registered, so no dialog ever opens and
// the quit key is never tested.
#include "zl58_plugin/editor/editing.h"

#include <utility>
#include <variant>

#include "zl58_plugin/editor/standalone/quit.h"

namespace zl58_plugin::editor {

namespace w = platform::window;

bool Editing::standalone_frame(Instant now, bool face_redrawn) {
  if (!dialog) {
    if (std::optional<standalone_settings::Dialog> opened = standalone_settings::take_requested(watched.standalone_requests(), now)) {
      end_gestures();
      learning.close_menu();
      dialog = std::move(opened);
      dialog_touched = true;
      keys_changed = true;
    }
  }
  const bool touched = std::exchange(dialog_touched, false);
  if (!dialog) {
    const bool had = dialog_frame.has_value();
    dialog_frame.reset();
    return had;
  }
  const double fitted = dialog->panel_height;
  dialog->set_panel_height(face_height());
  const bool changed = dialog->frame(now);
  if (dialog->panel_height == fitted && !changed && !touched && !face_redrawn && dialog_frame) return false;
  auto copy = renderer.frame().clone();
  if (!copy) {
    // No room for the copy: the face shows this frame, and the next tries again.
    dialog_frame.reset();
    return true;
  }
  dialog->draw(*copy, renderer.scale());
  dialog_frame = std::move(*copy);
  return true;
}

bool Editing::quits(const w::KeyEvent& event) const {
  return playing.standalone() && standalone_quit::quits(w::Event{event});
}

std::optional<bool> Editing::dialog_mouse(const w::MouseEvent& event) {
  if (!dialog) return std::nullopt;
  if (const auto* m = std::get_if<w::MouseMoved>(&event)) {
    pointer = {m->position.x, m->position.y};
    return true;
  }
  if (std::holds_alternative<w::WheelScrolled>(event)) return true;
  const auto* p = std::get_if<w::ButtonPressed>(&event);
  if (p == nullptr || (p->button != w::MouseButton::Left && p->button != w::MouseButton::Right)) return std::nullopt;
  if (p->button == w::MouseButton::Left) {
    const auto [x, y] = in_drawing();
    // The zoom of the press is the one the dialog is drawn with.
    dialog->set_panel_height(face_height());
    if (dialog->press(x, y)) dialog.reset();
    dialog_touched = true;
  }
  return true;
}

bool Editing::dialog_key(const w::KeyEvent& event) {
  if (dialog->key(event)) dialog.reset();
  dialog_touched = true;
  return true;
}

}  // namespace zl58_plugin::editor
