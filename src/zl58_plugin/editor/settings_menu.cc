// The preset bar's own buttons and the SETTINGS menu's entries that change
// the editor itself: lettering, QUALITY's indicator, the MIDI assignments
// list, the update check and the releases page.
#include "zl58_plugin/editor/editing.h"

#include <algorithm>

#include "zl58_panel/core/presets.h"
#include "zl58_plugin/editor/skin_folder.h"

namespace zl58_plugin::editor {

namespace {

using zl58_panel::presets::BarTarget;
using Kind = learning::Item::Kind;

// The button text of an idle update check: only then does a pick start one.
constexpr std::string_view CHECK_IDLE = "CHECK FOR UPDATES";
// What the SETTINGS menu says while a real-time warning is stored.
constexpr std::string_view REALTIME_WARNING = "NOT REAL-TIME: SEE AUDIO & MIDI…";
// Menus are drawn at this share above the tips' text.
constexpr double MENU_TEXT = 1.15;

}  // namespace

zl58_panel::Point Editing::settings_anchor() const {
  return {zl58_panel::presets::bar_span(BarTarget::GEAR).second, face_height()};
}

double Editing::menu_text_size() const { return renderer.text_size() * MENU_TEXT; }

void Editing::bar_pressed(BarTarget target) {
  switch (target) {
    case BarTarget::KEYBOARD:
      select_lower_view(true);
      break;
    case BarTarget::SETTINGS:  // the strip's glyph
      select_lower_view(false);
      break;
    case BarTarget::PANEL:
      toggle_panel();
      break;
    case BarTarget::GEAR: {
      const bool standalone = playing.standalone();
      learning::SettingsShown shown;
      shown.look_name = renderer.look().menu_name();
      shown.indicator_shown = settings.ultra_shutter;
      shown.lettering = settings.lettering;
      shown.calibration = static_cast<std::uint32_t>(params->calibration());
      shown.lfo_range = static_cast<std::uint32_t>(params->lfo_range());
      if (realtime.warning) shown.warning = std::string(REALTIME_WARNING);
      shown.wheel_source = params->mod_wheel_code->load();
      // The standalone entries only while a standalone runtime runs.
      shown.standalone = standalone_settings::available();
      // The plug-in never serves agents, so its menu has no entry for them.
      if (standalone) shown.agents = agents_allowed();
      const zl58_panel::Point at = settings_anchor();
      learning.open_settings_menu(renderer.fonts(), shown, at.x, at.y, menu_text_size());
      break;
    }
    default:
      browser.bar_press(*params, watched, target);
      break;
  }
}

void Editing::set_lettering(std::size_t index) {
  settings.lettering = index;
  keep_settings(settings::Changed::LETTERING);
  apply_lettering();
}

void Editing::show_indicator(bool shown) {
  settings.ultra_shutter = shown;
  keep_settings(settings::Changed::ULTRA_SHUTTER);
  if (shown) {
    scene.opening = motion.opening();
    return;
  }
  motion = opening::Motion::at(static_cast<std::uint8_t>(params->quality.index()), motion.level);
  scene.opening = zl58_panel::ultra::Opening{.lo = 0.0, .hi = 0.0, .ultra = 0.0, .hidden = true};
  opening_flags.wanted = false;
}

void Editing::show_midi_list(std::optional<std::size_t> row) {
  learning.show_list(row);
  if (!browser.is_open()) browser.show(*params, true);
}

void Editing::check_for_updates() {
  if (!browser.is_open()) browser.show(*params, true);
  browser.drawer.status.clear();
  if (update.scene().button == CHECK_IDLE) update.press();
}

void Editing::releases_page() {
  if (!browse) return;
  auto opened = browse(update.app().releases());
  if (opened && *opened) children.push_back(**opened);
}

bool Editing::pick_setting(const learning::Item& item, std::optional<std::size_t> target) {
  const zl58_panel::Point at = settings_anchor();
  switch (item.kind) {
    case Kind::Assignments:
      show_midi_list(target);
      return true;
    case Kind::ShowIndicator:
    case Kind::HideIndicator:
      show_indicator(item.kind == Kind::ShowIndicator);
      return true;
    case Kind::CheckForUpdates:
      check_for_updates();
      return true;
    case Kind::ReleasesPage:
      releases_page();
      return true;
    case Kind::SetLettering:
      set_lettering(static_cast<std::size_t>(std::min<std::uint64_t>(item.wide, SIZE_MAX)));
      return true;
    case Kind::Look: {
      installed = editor::installed();
      const auto [entries, position] = look_menu();
      learning.open_look_menu(renderer.fonts(), entries, position, at.x, at.y, menu_text_size());
      return true;
    }
    case Kind::ChooseLook:
      choose_look(item.byte);
      return true;
    case Kind::SkinsFolder:
      skin_folder::open();
      return true;
    case Kind::Size:
      learning.open_size_menu(renderer.fonts(), sizes(), width, at.x, at.y, menu_text_size());
      return true;
    case Kind::SetWidth:
      pending_width = item.word;
      return true;
    case Kind::AudioMidi:
      // The next frame opens the dialog; nothing without a runtime.
      standalone_settings::request_open(watched.standalone_requests());
      return true;
    default:
      return false;
  }
}

}  // namespace zl58_plugin::editor
