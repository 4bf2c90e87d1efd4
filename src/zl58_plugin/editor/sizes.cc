// The window's size as the user chooses it: the SIZE menu, the lower area's
// height following the drawer and the lower panel, and the return to the
// last view the host accepted after a refusal.
#include "zl58_plugin/editor/editing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/index.h"

namespace zl58_plugin::editor {

namespace {

// The label is a view, so it has to point at text that outlives the table, as the string literals
// below do.
struct FixedSize {
  std::string_view label;
  std::uint32_t width;
};

// The fixed entries of the SIZE menu: shares of the default width.
constexpr std::array<FixedSize, STANDARD_WIDTHS.size()> FIXED_SIZES = {{
    {"75%", STANDARD_WIDTHS[0]},
    {"100%", STANDARD_WIDTHS[1]},
    {"125%", STANDARD_WIDTHS[2]},
    {"150%", STANDARD_WIDTHS[3]},
    {"200%", STANDARD_WIDTHS[4]},
}};

}  // namespace

// A fixed size fits when no usable area is known, or when the area holds both its width and the
// height that height_at gives for it; 2200 fails on an area 1920 wide whatever the height. A scale
// that is not finite or not above zero is passed on as unknown. FIT TO SCREEN comes last and is
// marked as fitting in every case.
std::vector<learning::SizeChoice> Editing::sizes() const {
  const std::optional<double> known = std::isfinite(scale) && scale > 0.0 ? std::optional(scale) : std::nullopt;
  const std::optional<screen::Area> area = usable ? usable(known) : std::nullopt;
  std::vector<learning::SizeChoice> list;
  list.reserve(FIXED_SIZES.size() + 1);
  for (const FixedSize& size : FIXED_SIZES) {
    const bool fits = !area || (area->width >= size.width && area->height >= height_at(size.width));
    list.push_back(learning::SizeChoice{std::string(size.label), size.width, fits});
  }
  const std::uint32_t fitted = fitted_width(area, face_height());
  list.push_back(learning::SizeChoice{"FIT TO SCREEN", fitted, true});
  return list;
}

// Hands over the current view first, then takes the view to go back to. With none, or one equal to
// the current view, nothing else changes.
void Editing::reconcile_resize() {
  params->resizing->finish(resize_view());
  const std::optional<resizing::View> back = params->resizing->take_restore();
  if (!back || *back == resize_view()) return;

  // An index outside the list leaves the look as it is, and the size is still restored.
  if (back->look != look && back->look < looks.size()) {
    settings.skin_pack = looks[back->look].second;
    show_look(looks[back->look].first);
    look = back->look;
    keep_settings(settings::Changed::SKIN_PACK);
  }

  // Width times scale, rounded: 750 at 1.5 gives 1125. Saturating keeps a result beyond 32 bits
  // from overflowing the cast.
  const double physical = std::round(static_cast<double>(back->width) * scale);
  fit(scale, back->width,
      static_cast<std::uint32_t>(base::saturating_index(physical, std::numeric_limits<std::uint32_t>::max())));

  params->editor_width->store(back->saved_width);
  const bool was_tall = params->lower_tall.exchange(back->tall);
  // Going from tall to short leaves true here, which marks the tall area as refused, so
  // follow_panel does not ask for it again by itself.
  if (was_tall != back->tall) panel_request = was_tall;
  params->editor_panel->store(back->panel);
  // A short area has no room for the drawer: it closes with its slide.
  if (!back->tall && browser.is_open()) browser.show(*params, false);

  strip.set_compact(!back->tall);
  // A drag or a picked width still waiting would move the window off the restored view.
  grip.reset();
  pending_width.reset();
  follow = true;
}

void Editing::follow_panel() {
  const bool want = browser.is_open() || params->editor_panel->load();
  if (want == expanded()) {
    panel_request.reset();
    return;
  }
  // A wish the host refused is not asked again until it changes.
  if (panel_request == want) return;
  // The flag changes before the question, because ask_resize is given just the width and the
  // height depends on the flag. A refusal puts the old value back.
  const bool was = params->lower_tall.exchange(want);
  if (ask_resize(width)) {
    follow = true;
    strip_picture.reset();
    drawer_offset.reset();
    strip.set_compact(!want);
    hover.reset();
    strip_scene.hover.reset();
  } else {
    params->lower_tall.store(was);
    panel_request = want;
  }
  params->resizing->finish(resize_view());
}

void Editing::toggle_keyboard() {
  // The pointer's hold is released before the keyboard appears or vanishes under it.
  playing.release_pointer();
  const bool shown = !playing.keyboard_shown();
  playing.set_keyboard(shown, playing.lowest(), playing.typing_base());
  browser.bar.keyboard = shown;
  settings.keyboard = shown;
  keep_settings(settings::Changed::KEYBOARD);
  strip_scene.hover.reset();
  strip_picture.reset();
  lower_changed = true;
}

void Editing::shift_keyboard(bool up) {
  playing.shift(up);
  // Read back after the shift, so the saved root is the one the keyboard now has.
  settings.keyboard_root = playing.lowest();
  keep_settings(settings::Changed::KEYBOARD);
}

void Editing::toggle_panel() {
  params->editor_panel->store(!params->editor_panel->load());
  // A press counts as a new wish: clearing the refusal lets follow_panel ask the host again.
  panel_request.reset();
  follow_panel();
}

void Editing::select_lower_view(bool keyboard_view) {
  // Choosing the view already shown must not flip it, so the toggle runs on a difference only.
  if (keyboard_view != playing.keyboard_shown()) toggle_keyboard();
  browser.close_for_page(*params);
  learning.close_menu();
  // Set before follow_panel, so that closing the drawer does not make the area short.
  params->editor_panel->store(true);
  panel_request.reset();
  follow_panel();
  strip_scene.hover.reset();
  strip_picture.reset();
  keyboard_scene.reset();
  lower_changed = true;
}

}  // namespace zl58_plugin::editor
