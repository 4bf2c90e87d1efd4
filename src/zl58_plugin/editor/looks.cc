// The LOOK menu: the installed packs as it lists them, and a pick, which is
// kept in the settings and may change the window's height.
#include "zl58_plugin/editor/editing.h"

namespace zl58_plugin::editor {

void Editing::show_look(const zl58_panel::look::Look& shown) {
  renderer.set_look(shown);
  strip.set_look(shown);
  drawer.set_look(shown);
  keyboard.set_look(shown);
  params->face_height.store(shown.arrangement->height);
  learning.layout = renderer.arrangement();
  keyboard_scene.reset();
  strip_picture.reset();
  drawer_offset.reset();
}

std::pair<std::vector<learning::LookChoice>, std::size_t> Editing::look_menu() const {
  std::vector<learning::LookChoice> entries;
  entries.reserve(installed.size());
  std::optional<std::size_t> shown;
  const std::string& current = renderer.look().id;
  for (std::size_t i = 0; i < installed.size(); ++i) {
    const Installed& entry = installed[i];
    entries.push_back(learning::LookChoice{entry.name, entry.look.has_value()});
    if (!shown && entry.look && entry.look->id == current) shown = i + 1;
  }
  return {std::move(entries), shown.value_or(0)};
}

void Editing::choose_look(std::size_t pick) {
  std::optional<settings::PackId> choice;
  if (pick != 0) {
    if (pick > installed.size() || !installed[pick - 1].look) return;
    choice = settings::PackId::make(installed[pick - 1].look->id);
  }
  settings.skin_pack = choice;

  const double before = face_height();
  apply_look();
  const double after = face_height();
  // Compared by value, so a NaN on either side counts as a change.
  if (!(before == after)) {
    const bool agreed = ask_resize(width);
    params->resizing->finish(resize_view());
    if (agreed) {
      follow = true;
    } else {
      reconcile_resize();
    }
  }
  params->resizing->finish(resize_view());
  keep_settings(settings::Changed::SKIN_PACK);
}

}  // namespace zl58_plugin::editor
