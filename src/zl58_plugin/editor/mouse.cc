// The mouse controller: hover marks, knob and switch gestures on the face,
// the strip, the on-screen keyboard, the standalone corner, the preset bar
// and drawer, the MIDI-learn menus, the resize grip and the wheel. Every
// parameter change is a gesture through the editor's `Watched` setter.
#include "zl58_plugin/editor/mouse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "wrenfold_standalone/app_handle.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/corner.h"
#include "zl58_panel/core/interact.h"
#include "zl58_panel/keyboard.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/core/presets/drop.h"
#include "zl58_plugin/editor/compose.h"
#include "zl58_plugin/editor/strip_controller.h"

namespace zl58_plugin::editor {

namespace {

namespace w = platform::window;
using zl58_panel::interact::Target;
using zl58_panel::strip::StripTarget;

// The limit is strict: a second press exactly 400 ms after the first is a new first click.
constexpr std::chrono::milliseconds DOUBLE_CLICK{400};
constexpr double BAR = 176.0;          // the preset bar's height, and the short lower area's
constexpr double TALL = 624.0;         // the tall lower area's height
constexpr double DRAWER_TOP = 148.0;   // where the drawer starts in the lower area
// DRAWER_TOP plus DRAWER_RISE is 148 + 476 = 624, which is TALL, so a change to one of the three
// has to keep that sum.
constexpr double DRAWER_RISE = 476.0;  // how far the drawer slides
// Compared with the sum of the horizontal and vertical distances: 1 + 2 = 3 still counts as a
// click, 2 + 2 = 4 does not.
constexpr double MOVE_SLOP = 3.0;      // logical pixels a click may wander
constexpr std::uint8_t POINTER_VELOCITY = 100;

bool shift(w::Modifiers modifiers) { return modifiers.contains(w::Modifier::Shift); }

// Where the pointer is, in every coordinate the steps use.
struct At {
  double x = 0, y = 0;  // drawing pixels
  double lower = 0;     // y below the face
  bool face = false;    // above the lower area
  bool bar = false;
  bool below_compact = false;
  // Set where the drawer covers the pointer, in the drawer's own coordinates. The drawer begins at
  // 148 and the bar ends at 176, so between them both `bar` and `drawer` can be set, and the order
  // of the callers' tests decides.
  std::optional<std::array<double, 2>> drawer;
};

// Reads the pointer kept in the editor, not the event, so a press or a wheel turn acts where the
// last MouseMoved put it. `face`, `bar` and `below_compact` divide the height into three bands, at
// face_height() and 176 below it.
At at(const Editing& editing) {
  const auto [x, y] = mouse::in_drawing(editing);
  const double face = editing.face_height();
  At a{x,
       y,
       y - face,
       y < face,
       face <= y && y < face + BAR,
       y - face >= BAR,
       mouse::in_drawer(editing, x, y)};
  return a;
}

// The corner differs with the lower view. In the short area it is 60 by 30 (2942 to 3002, 146 to
// 176 below the face); in the tall one it is 70 by 34 with the keyboard shown and 90 by 60
// without. Points on the edges count.
bool on_grip(const Editing& editing, const At& a) {
  if (!editing.expanded()) return a.x >= 2942.0 && a.x <= 3002.0 && a.lower >= 146.0 && a.lower <= BAR;
  const bool keys = editing.playing.keyboard_shown();
  const double xmin = keys ? 2932.0 : 2912.0, ymin = keys ? 590.0 : 564.0;
  return a.x >= xmin && a.x <= 3002.0 && a.lower >= ymin && a.lower <= TALL;
}

std::optional<zl58_panel::corner::Key> corner_at(const Editing& editing, const At& a) {
  if (!editing.playing.standalone() || a.drawer) return std::nullopt;
  return zl58_panel::corner::hit(*editing.renderer.arrangement(), {a.x, a.y});
}

std::optional<Target> face_hit(const Editing& editing, const At& a) {
  return zl58_panel::interact::hit_among(editing.renderer.arrangement()->controls, a.x, a.y);
}

const zl58_panel::controls::Control& control_of(const Editing& editing, std::size_t index) {
  return editing.renderer.arrangement()->controls[index];
}

bool knob(const Editing& editing, std::size_t index) { return control_of(editing, index).kind.knob(); }

std::optional<zl58_panel::presets::BarTarget> bar_target(const At& a) {
  return a.bar ? zl58_panel::presets::bar_hit(a.x, a.lower) : std::nullopt;
}

// ---- moves

void moved(Editing& e, w::Modifiers modifiers) {
  const At a = at(e);
  // A gesture under way keeps the pointer even across the corner keys. A pointed corner key
  // returns just below, before the drag steps, so without this test a knob would stop turning
  // there.
  const bool gesture = e.drag || e.slider || e.grip || e.playing.pointer_note() >= 0;
  e.corner.pointed = gesture ? std::nullopt : corner_at(e, a);
  if (e.corner.pointed) {
    e.hover.reset();
    return;
  }
  if (e.playing.pointer_note() >= 0) {
    const auto hit = zl58_panel::keyboard::hit(e.playing.lowest(), a.x, a.lower);
    const bool key = hit && hit->kind == zl58_panel::keyboard::Target::Kind::Key;
    e.playing.drag(key, key ? hit->note : 0, POINTER_VELOCITY);
    return;
  }
  end_inactive_slider(e);
  if (e.grip) {
    // Counts from the width and pointer at the press, not from the last move: a press at width 750
    // dragged 50 to the right asks for 800.
    const double wanted = std::round(static_cast<double>(e.grip->second) + e.pointer[0] - e.grip->first);
    // Converting NaN, a negative or a too large double to a 32-bit unsigned integer is undefined,
    // so NaN becomes 0 and the rest is held to the type's range before the cast; clamp_width then
    // brings it to a permitted width.
    const double held = std::clamp(std::isnan(wanted) ? 0.0 : wanted, 0.0, 4294967295.0);
    e.pending_width = clamp_width(static_cast<std::uint32_t>(held));
    return;
  }
  if (e.slider) {
    strip_control::drag_to(e, a.x);
    return;
  }
  if (e.drag) {
    Drag& d = *e.drag;
    d.moved =
        d.moved || std::abs(e.pointer[0] - d.press[0]) + std::abs(e.pointer[1] - d.press[1]) > MOVE_SLOP;
    // Within the slop a switch still waits for its click, while a knob turns from the first pixel.
    if (!d.moved && !knob(e, d.control)) return;
    const bool fine = shift(modifiers);
    if (fine != d.fine) {
      // A change of Shift starts the arithmetic again where the knob is.
      d.anchor_value = d.value;
      d.anchor = e.pointer;
      d.fine = fine;
    }
    // The value comes from the anchor and the whole distance since then, so small moves do not add
    // up rounding errors. Upward travel is negative here, because y grows downwards.
    const std::optional<double> wanted = zl58_panel::interact::drag(
        control_of(e, d.control), d.fine, d.anchor_value, e.pointer[1] - d.anchor[1]);
    if (!wanted || *wanted == d.value) return;
    d.value = *wanted;
    if (const std::optional<OperatedParam> op = e.operated(d.control))
      op->set(e.setter(), static_cast<float>(d.value));
    return;
  }
  // No gesture: the hover marks.
  if (e.learning.open) {
    const auto hit = e.learning.open->menu.hit(e.renderer.fonts(), {a.x, a.y});
    e.learning.open->menu.hover =
        hit.kind == zl58_panel::learn::Hit::Kind::Row ? std::optional<std::size_t>{hit.row} : std::nullopt;
  }
  e.browser.drawer.hovered =
      a.drawer ? zl58_panel::presets::drop::drawer_hit(e.browser.drawer, (*a.drawer)[0], (*a.drawer)[1])
               : std::nullopt;
  e.browser.bar.hover = bar_target(a);
  // Cleared before the returns that follow, so that a mark from the last move cannot stay behind;
  // it is set again only over the keyboard's area.
  e.keyboard_hover.reset();
  if (e.browser.drawer.hovered) {
    e.hover.reset();
    e.strip_scene.hover.reset();
    return;
  }
  if (a.below_compact && editor::keyboard_scene(e))
    e.keyboard_hover = zl58_panel::keyboard::hit(e.playing.lowest(), a.x, a.lower);
  // Tested before the bar: the short area's grip runs from 146 to 176 and so lies within the bar's
  // height, where the next test would clear the mark.
  if (on_grip(e, a)) {
    e.hover = Grip{};
    e.strip_scene.hover.reset();
    return;
  }
  if (a.bar || (a.below_compact && mouse::sections_covered(e))) {
    e.hover.reset();
    e.strip_scene.hover.reset();
    return;
  }
  if (!a.face) {
    e.strip_scene.hover = zl58_panel::strip::hit(e.strip.layout(), a.x, a.lower);
    e.hover.reset();
    return;
  }
  const std::optional<Target> target = face_hit(e, a);
  e.hover = target ? std::optional<Hover>{*target} : std::nullopt;
  e.strip_scene.hover.reset();
}

// ---- presses

// A picked menu item. The settings, looks and sizes items are the settings
// menu's; the rest act here. Sub-menus open below the SETTINGS button.
void picked(Editing& e, const learning::Pressed& pressed) {
  using Kind = learning::Item::Kind;
  const learning::Item& item = pressed.item;
  if (e.pick_setting(item, pressed.target)) return;
  const auto& fonts = e.renderer.fonts();
  const zl58_panel::Point anchor = e.settings_anchor();
  const double x = anchor.x, y = anchor.y;
  const double size = e.menu_text_size();
  params::Zl58Params& params = *e.params;
  switch (item.kind) {
    case Kind::Mpe: e.learning.open_mpe_menu(fonts, params, x, y, size); return;
    case Kind::MpeAmounts:
      // Held to 4 while still 64 bits wide, so a huge number cannot lose its high bits in a
      // narrower size_t and turn into a real route index.
      e.learning.open_mpe_amount(fonts, params,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(item.wide, 4)), x, y, size);
      return;
    case Kind::SetMpeAmount: {
      // Even routes are amounts in percent, odd ones in semitones; a step is
      // an eighth of the range.
      plugin_framework::FloatParam* const routes[] = {&params.pressure_mod, &params.pressure_filter,
                                                      &params.timbre_mod, &params.timbre_filter};
      if (item.wide >= 4) return;
      // Route 0 at step 4 gives 4 × 100 × 0.125 = 50 percent; route 1 at step 2 gives 2 × 4 ×
      // 0.125 = 1 semitone.
      const double full = item.wide % 2 == 0 ? 100.0 : 4.0;
      const plugin_framework::FloatParam& route = *routes[item.wide];
      e.watched.begin_set_parameter(route);
      e.watched.set_parameter_normalized(route, route.preview_normalized(item.step() * full * 0.125));
      e.watched.end_set_parameter(route);
      return;
    }
    case Kind::SetMpeInput:
      params.set_mpe_mode(midi::expression::mpe_mode(item.byte));
      e.settings.mpe = item.byte;
      e.keep_settings(settings::Changed::MPE);
      return;
    case Kind::SetTimbreRest:
      params.set_timbre_rest(midi::expression::timbre_rest(item.byte));
      e.settings.timbre_rest = item.byte;
      e.keep_settings(settings::Changed::TIMBRE_REST);
      return;
    case Kind::Calibration:
      e.learning.open_calibration_menu(fonts, static_cast<std::uint32_t>(params.calibration()),
                                       static_cast<std::uint32_t>(params.vco_law()), x, y, size);
      return;
    case Kind::CalibrationDrawn: params.set_calibration(zl58::calibration::Calibration::DRAWN); return;
    case Kind::CalibrationMeasured: params.set_calibration(zl58::calibration::Calibration::MEASURED); return;
    case Kind::CalibrationTuned:
      params.set_calibration(zl58::calibration::Calibration::PERFECT_TUNING);
      return;
    case Kind::LawEven: params.set_vco_law(zl58::calibration::Law::EVEN); return;
    case Kind::LawAnalog: params.set_vco_law(zl58::calibration::Law::ANALOG); return;
    case Kind::LfoDrawn: params.set_lfo_range(params::LfoRange::DRAWN); return;
    case Kind::LfoReference: params.set_lfo_range(params::LfoRange::REFERENCE); return;
    case Kind::WheelSource:
      e.learning.open_wheel_menu(fonts, params.mod_wheel_code->load(), x, y, size);
      return;
    case Kind::WheelRanges:
      e.learning.open_wheel_ranges(fonts, params.mod_wheel_code->load(), x, y, size);
      return;
    case Kind::WheelRange:
      e.learning.open_wheel_range(fonts, item.byte, params.mod_wheel_code->load(), x, y, size);
      return;
    case Kind::SetWheelSource:
      // Goes through Source and back, so what is stored is the code that Source gives for the
      // byte. The settings copy the stored code, not the menu's byte, so the two agree.
      params.mod_wheel_code->store(midi::mod_wheel::Source::of_code(item.byte).code());
      e.settings.mod_wheel_source = params.mod_wheel_code->load();
      e.keep_settings(settings::Changed::MOD_WHEEL_SOURCE);
      return;
    case Kind::SetAgents: e.set_agents(item.byte != 0); return;
    case Kind::Scrolling: e.learning.open_scroll_menu(fonts, e.settings.reverse_scroll, x, y, size); return;
    case Kind::SetScrolling:
      e.settings.reverse_scroll = item.byte != 0;
      e.keep_settings(settings::Changed::REVERSE_SCROLL);
      return;
    default: return;  // AUDIO & MIDI… is the standalone's; settings, looks and sizes the settings menu's
  }
}

void drawer_press(Editing& e, const At& a) {
  using DrawerKind = zl58_panel::presets::DrawerTarget::Kind;
  const auto [dx, dy] = *a.drawer;
  const std::optional<zl58_panel::presets::DrawerTarget> target =
      zl58_panel::presets::drop::drawer_hit(e.browser.drawer, dx, dy);
  if (!target) {
    // Where the drawer overlaps the bar, the bar's buttons still answer.
    if (const auto button = bar_target(a)) e.bar_pressed(*button);
    return;
  }
  switch (target->kind) {
    case DrawerKind::UPDATE: e.update.press(); return;
    case DrawerKind::MIDI_LEARN: e.learning.list_shown = !e.learning.list_shown; return;
    case DrawerKind::MIDI_ROW: e.learning.choose(std::min<std::size_t>(target->index, 48)); return;
    case DrawerKind::MIDI_KEY:
      e.learning.list_press(*e.params->midi_map, target->index, target->action);
      return;
    default: e.browser.drawer_press(*e.params, e.setter(), *target, dx); return;
  }
}

// Offers the press to one claimant after another, and whoever takes it returns. The order
// therefore settles overlaps: the ULTRA note, corner keys, the two view buttons, an open value
// entry, menus, the drawer, the grip, the keyboard, the bar, the strip and last the face.
void press(Editing& e, w::Modifiers modifiers) {
  const At a = at(e);
  if (e.opening_flags.wanted && e.opening_flags.displayed && !e.learning.open) {
    // The ULTRA note goes for good; the click does nothing else.
    e.end_gestures();
    e.opening_flags.wanted = false;
    e.settings.ultra_note_read = true;
    e.keep_settings(settings::Changed::ULTRA_NOTE_READ);
    return;
  }
  if (const std::optional<zl58_panel::corner::Key> key = corner_at(e, a); key && !e.learning.open) {
    e.end_gestures();
    if (*key == zl58_panel::corner::Key::Panic) {
      e.panic();
      e.corner.pressed = key;
    } else {
      const bool typing = !e.playing.typing();
      e.playing.set_typing(typing);
      if (typing)
        e.keys_changed = true;
      else
        e.playing.release();
    }
    return;
  }
  if (const auto button = bar_target(a); button && (*button == zl58_panel::presets::BarTarget::KEYBOARD ||
                                                    *button == zl58_panel::presets::BarTarget::SETTINGS)) {
    // The lower views change even over an open menu or value entry.
    e.end_gestures();
    e.entry.reset();
    e.learning.close_menu();
    e.bar_pressed(*button);
    return;
  }
  if (e.entry) {
    // A press beside an open value entry drops it; one inside keeps it.
    const std::optional<zl58_panel::entry::ValueField> field = e.entry_field();
    if (!field || !field->contains_in(e.renderer.fonts(), e.face_height(), {a.x, a.y})) e.entry.reset();
    return;
  }
  // The slider being typed into keeps its text when its own value or readout is pressed. This has
  // to come before end_gestures(), which clears `typing`.
  if (e.typing) {
    const std::optional<StripTarget> hit = zl58_panel::strip::hit(e.strip.layout(), a.x, a.lower);
    if (!a.face && hit && hit->slider == e.typing->first &&
        (hit->kind == StripTarget::Kind::VALUE || hit->kind == StripTarget::Kind::READOUT))
      return;
  }
  // Closes whatever is still open before a new gesture can begin, so that begin and end calls stay
  // in pairs.
  e.end_gestures();
  const learning::Pressed pressed = e.learning.press(e.renderer.fonts(), *e.params->midi_map, a.x, a.y);
  if (pressed.kind == learning::Pressed::Kind::Done) return;
  if (pressed.kind == learning::Pressed::Kind::Request) {
    picked(e, pressed);
    return;
  }
  if (a.drawer) {
    drawer_press(e, a);
    return;
  }
  if (on_grip(e, a)) {
    e.grip = std::pair{e.pointer[0], e.width};
    return;
  }
  if (editor::keyboard_scene(e) && a.below_compact) {
    mouse::keyboard_press(e, a.x, a.lower);
    return;
  }
  if (a.bar) {
    if (const auto button = bar_target(a)) e.bar_pressed(*button);
    return;
  }
  if (a.below_compact && mouse::sections_covered(e)) return;
  if (!a.face) {
    const std::optional<StripTarget> hit = zl58_panel::strip::hit(e.strip.layout(), a.x, a.lower);
    if (modifiers.contains(entry::shortcut()) && hit &&
        (hit->kind == StripTarget::Kind::SLIDER || hit->kind == StripTarget::Kind::READOUT)) {
      strip_control::start_typing(e, hit->slider);
      return;
    }
    strip_control::press(e, a.x, a.lower);
    return;
  }
  const std::optional<Target> target = face_hit(e, a);
  if (!target) return;
  if (modifiers.contains(entry::shortcut()) && e.start_knob_entry(target->index)) return;
  const Instant now = e.now();
  const bool twice =
      e.last_click && e.last_click->second == Hover{*target} && now - e.last_click->first < DOUBLE_CLICK;
  e.last_click = std::pair{now, Hover{*target}};
  const bool turns = knob(e, target->index);
  if (twice && turns) {
    if (const std::optional<OperatedParam> op = e.operated(target->index))
      e.set_once(target->index, op->default_value());
    // Without this a third quick press would count as a double click again; now it starts a drag.
    e.last_click.reset();
    return;
  }
  const double value = e.value_of(target->index);
  // A knob's gesture opens at the press and is closed by let_go() or end_gestures(). A switch
  // opens none yet, as its value is not known until the release.
  if (turns)
    if (const std::optional<OperatedParam> op = e.operated(target->index)) op->begin(e.setter());
  e.drag = Drag{*target, target->index, e.pointer, value, value, e.pointer, shift(modifiers), false};
}

// ---- releases

// The end of a press on a face control: a click sets a switch, a drag
// closes the knob's gesture.
void let_go(Editing& e, Drag d) {
  const zl58_panel::controls::Control& control = control_of(e, d.control);
  const double before = e.value_of(d.control);
  std::optional<double> wanted;
  if (d.moved) {
    // A drag is not the first half of a double click.
    e.last_click.reset();
    wanted = d.value;
  } else if (d.target.kind == Target::Kind::LEGEND) {
    wanted = zl58_panel::interact::legend_value(d.target.legend);
  } else {
    // The press against the control's centre, in scan units.
    const double dx = control.offset(d.press[0] * e.scale / e.render_scale());
    if (control.param == "retrigger")
      wanted = dx >= 0.0 ? 1.0 : 0.0;
    else
      wanted = zl58_panel::interact::click(control, before, dx);
  }
  const std::optional<OperatedParam> op = e.operated(d.control);
  if (!op) return;
  if (!control.kind.knob()) {
    if (!wanted || *wanted == static_cast<double>(op->value())) return;
    // Nothing was begun at the press, so the switch sends begin, set and end together.
    op->begin(e.setter());
    op->set(e.setter(), static_cast<float>(*wanted));
    op->end(e.setter());
    return;
  }
  if (wanted && *wanted != before) op->set(e.setter(), static_cast<float>(*wanted));
  // Answers the begin sent at the press, and is needed even when the value did not change.
  op->end(e.setter());
}

void released(Editing& e) {
  if (e.corner.pressed) {
    e.corner.pressed.reset();
    return;
  }
  if (e.playing.pointer_note() >= 0) {
    e.playing.release_pointer();
    return;
  }
  if (e.grip) {
    e.grip.reset();
    return;
  }
  if (e.slider) {
    strip_control::release(e);
    return;
  }
  // Emptied before let_go runs, so the editor no longer holds a drag while the last value is set.
  if (std::optional<Drag> d = std::exchange(e.drag, std::nullopt)) let_go(e, *d);
}

// ---- the wheel

bool steps_by_choice(std::string_view id) {
  return id == "quality" || id == "note_priority" || id == "retrigger";
}

// Two separate sums are kept: `wheel` holds part rows for the drawer, and `scroll` holds the open
// gesture on a face control with its own remainder.
void scrolled(Editing& e, const w::WheelScrolled& wheel) {
  if (e.drag || e.slider || e.entry) return;
  const At a = at(e);
  if (a.drawer) {
    const auto [dx, dy] = *a.drawer;
    const auto target = zl58_panel::presets::drop::drawer_hit(e.browser.drawer, dx, dy);
    if (!target) return;
    // A pixels delta counts in the drawer's rows as they are drawn.
    const double rows = wheel.delta.unit == w::ScrollDelta::Unit::Lines
                            ? static_cast<double>(wheel.delta.y)
                            : static_cast<double>(wheel.delta.y) * e.scale / e.render_scale() /
                                  (48.0 * e.browser.drawer.lettering.print);
    if (!std::isfinite(rows)) return;
    // A reversal drops the part row: after 1.5 rows down the rest is -0.5, and 1.2 rows up then
    // give one whole row, not 0.7.
    if ((e.wheel > 0.0) != (rows > 0.0)) e.wheel = 0.0;
    e.wheel += rows;
    const double steps = std::trunc(e.wheel);
    if (steps == 0.0) return;
    e.wheel -= steps;
    // Rows beyond any list's length all mean "to the end".
    const auto count = static_cast<std::int64_t>(std::clamp(steps, -1e15, 1e15));
    using DrawerKind = zl58_panel::presets::DrawerTarget::Kind;
    if (e.learning.list_shown)
      e.learning.scroll(static_cast<long>(count));
    else if (target->kind == DrawerKind::TAG || target->kind == DrawerKind::TAG_AREA)
      e.browser.scroll_tags(count);
    else
      e.browser.scroll(count);
    return;
  }
  if (a.bar) return;
  double travel = strip_control::scroll_travel(wheel.delta);
  if (e.settings.reverse_scroll) travel = -travel;
  const bool fine = shift(wheel.modifiers);
  if (!a.face) {
    if (a.below_compact && mouse::sections_covered(e)) return;
    const std::optional<StripTarget> hit = zl58_panel::strip::hit(e.strip.layout(), a.x, a.lower);
    if (hit && (hit->kind == StripTarget::Kind::SLIDER || hit->kind == StripTarget::Kind::VALUE ||
                hit->kind == StripTarget::Kind::READOUT))
      strip_control::scroll(e, hit->slider, travel, fine);
    return;
  }
  const std::optional<Target> target = face_hit(e, a);
  if (!target || target->kind != Target::Kind::CONTROL) return;
  const std::size_t index = target->index;
  const zl58_panel::controls::Control& control = control_of(e, index);
  const bool choice = steps_by_choice(control.param);
  if (!choice && !control.kind.knob()) return;
  // Leaves before a gesture is opened, so an empty or unusable event does not send a begin.
  if (travel == 0.0 || !std::isfinite(travel)) return;
  end_slider_scroll(e);
  // One wheel gesture is open at a time: going to another control ends the first, while more turns
  // on the same control join its gesture.
  if (e.scroll && e.scroll->control != index) e.end_scroll();
  const Instant now = e.now();
  const auto raw_of = [&](double value, bool fine_now) {
    return zl58_panel::interact::along(control, value, zl58_panel::interact::notch(fine_now));
  };
  if (!e.scroll) {
    const double value = e.value_of(index);
    // The wheel has no release, so the gesture stays open after this event until end_scroll()
    // closes it.
    if (const std::optional<OperatedParam> op = e.operated(index)) op->begin(e.setter());
    e.scroll = Scroll{now, index, value, 0.0, raw_of(value, fine), fine};
  }
  Scroll& s = *e.scroll;
  s.last = now;
  double steps = 0.0;
  if (choice) {
    // Traced with 15, 15, 15, -30, 30, 15 pixels: 45 makes a step and leaves 5, -30 clears that,
    // 30 clears the -30, and the last 15 make 45 and the second step.
    if (s.remainder != 0.0 && (s.remainder > 0.0) != (travel > 0.0)) s.remainder = 0.0;
    s.remainder += travel;
    steps = std::trunc(s.remainder / 40.0);
    s.remainder -= steps * 40.0;
  } else {
    steps = travel / 40.0;
  }
  if (fine != s.fine) {
    // `raw` belongs to the old notch, so a change of Shift works it out again from the present
    // value.
    s.raw = raw_of(s.value, fine);
    s.fine = fine;
  }
  if (steps == 0.0) return;
  double wanted = s.value;
  if (choice) {
    // One step is the whole range for RETRIGGER and half of it for the others, which so have stops
    // at 0, 0.5 and 1. The clamp stops at the ends instead of going round.
    wanted = std::clamp(s.value + (control.param == "retrigger" ? 1.0 : 0.5) * steps, 0.0, 1.0);
  } else {
    // The widget counts 0.02 a wheel line; the editor's 40-pixel step is
    // half of that.
    const std::optional<double> raw = zl58_panel::interact::scroll_along(control, s.fine, s.raw, steps / 2.0);
    if (!raw) return;
    // Kept even if the value comes out the same. Were it taken from the value each time, small
    // turns could never leave a place where value_along holds the value still.
    s.raw = *raw;
    wanted = zl58_panel::interact::value_along(control, s.raw, zl58_panel::interact::notch(s.fine));
  }
  if (wanted == s.value) return;
  s.value = wanted;
  if (const std::optional<OperatedParam> op = e.operated(index))
    op->set(e.setter(), static_cast<float>(wanted));
}

// ---- the right button

void context_menu(Editing& e) {
  e.end_gestures();
  e.entry.reset();
  const At a = at(e);
  const double size = e.menu_text_size();
  const auto& fonts = e.renderer.fonts();
  const auto& map = *e.params->midi_map;
  using Place = learning::Place;
  // PREVIOUS and NEXT are learnable as pads 0 and 1. The drawer is ruled out, since it may cover
  // part of the bar.
  if (const auto button = bar_target(a); button && !a.drawer &&
                                         (*button == zl58_panel::presets::BarTarget::PREVIOUS ||
                                          *button == zl58_panel::presets::BarTarget::NEXT)) {
    const std::size_t pad = *button == zl58_panel::presets::BarTarget::PREVIOUS ? 0 : 1;
    e.learning.open_menu(fonts, map, Place::pad(pad), a.x, a.y, size);
    return;
  }
  if (a.drawer || a.bar || (a.below_compact && mouse::sections_covered(e))) {
    e.learning.close_menu();
    return;
  }
  if (!a.face) {
    const std::optional<StripTarget> hit = zl58_panel::strip::hit(e.strip.layout(), a.x, a.lower);
    if (!hit) {
      e.learning.close_menu();
      return;
    }
    e.learning.open_menu(fonts, map, Place::strip(static_cast<std::size_t>(hit->control())), a.x, a.y, size);
    return;
  }
  const std::optional<Target> target = face_hit(e, a);
  if (target && control_of(e, target->index).param == "quality") {
    e.learning.open_quality_menu(fonts, e.settings.ultra_shutter, a.x, a.y, size);
    return;
  }
  e.learning.open_menu(fonts, map, target ? std::optional<Place>{Place::face(target->index)} : std::nullopt,
                       a.x, a.y, size);
}

}  // namespace

namespace mouse {

std::array<double, 2> in_drawing(const Editing& editing) { return editing.in_drawing(); }

// While the drawer slides, its layout is shifted by the part not yet out: at reveal 0.5 a point
// 200 below the face is 200 + 0.5 × 476 = 438 in the drawer. Fully out, the two are equal.
std::optional<std::array<double, 2>> in_drawer(const Editing& editing, double x, double y) {
  const double r = editing.browser.reveal();
  const double lower = y - editing.face_height();
  if (!(r > 0.0) || lower < DRAWER_TOP || lower >= TALL) return std::nullopt;
  return std::array<double, 2>{x, lower + (1.0 - r) * DRAWER_RISE};
}

bool sections_covered(const Editing& editing) {
  return !editing.expanded() || editing.playing.keyboard_shown();
}

void keyboard_press(Editing& editing, double x, double y) {
  const auto hit = zl58_panel::keyboard::hit(editing.playing.lowest(), x, y);
  if (!hit) return;
  using Kind = zl58_panel::keyboard::Target::Kind;
  if (hit->kind == Kind::Key) {
    editing.playing.pointer(true, hit->note, POINTER_VELOCITY);
    return;
  }
  if (hit->kind != Kind::OctaveDown && hit->kind != Kind::OctaveUp) return;
  editing.shift_keyboard(hit->kind == Kind::OctaveUp);
}

}  // namespace mouse

bool Editing::mouse(const w::MouseEvent& event) {
  // Comes first because hit tests use the view's size, and the host may have refused the width
  // that was last asked for.
  reconcile_resize();
  // A dialog's answer is final, true or false. It is asked before the pointer is stored, so a move
  // that the dialog takes does not reach `pointer` here.
  if (const std::optional<bool> taken = dialog_mouse(event)) return *taken;
  if (const auto* m = std::get_if<w::MouseMoved>(&event)) {
    pointer = {m->position.x, m->position.y};
    moved(*this, m->modifiers);
    return true;
  }
  if (const auto* p = std::get_if<w::ButtonPressed>(&event)) {
    if (p->button == w::MouseButton::Left)
      press(*this, p->modifiers);
    else if (p->button == w::MouseButton::Right)
      context_menu(*this);
    else
      return false;
    return true;
  }
  if (const auto* r = std::get_if<w::ButtonReleased>(&event)) {
    if (r->button != w::MouseButton::Left) return false;
    released(*this);
    return true;
  }
  if (const auto* wheel_event = std::get_if<w::WheelScrolled>(&event)) {
    scrolled(*this, *wheel_event);
    return true;
  }
  if (std::holds_alternative<w::CursorLeft>(event)) {
    strip_scene.hover.reset();
    corner.pointed.reset();
    // A drag goes on outside the window, so its control keeps its mark.
    if (!drag) hover.reset();
    return true;
  }
  return false;
}

void Editing::panic() {
  const std::shared_ptr<wrenfold_standalone::AppHandle> app = wrenfold_standalone::AppHandle::current();
  if (!app) {
    playing.panic();
    return;
  }
  // The local notes await the tag before the runtime's queue carries it.
  const std::uint64_t tag = playing.panic_standalone();
  // The unsigned tag is passed as a signed number, so it is capped at the largest signed value
  // rather than turning negative.
  app->panic_tagged(
      static_cast<std::int64_t>(std::min<std::uint64_t>(tag, std::numeric_limits<std::int64_t>::max())));
}

// Lets go of what the pointer or the wheel has open, and a second call finds nothing left to end.
// It also drops `typing`, so press() tests for that before calling it.
void Editing::end_gestures() {
  playing.release_pointer();
  typing.reset();
  end_scroll();
  end_slider_scroll(*this);
  grip.reset();
  strip_control::release(*this);
  if (const std::optional<Drag> d = std::exchange(drag, std::nullopt)) {
    if (d->moved) last_click.reset();
    // Knobs alone have sent a begin, so a switch gets no end; its click is simply dropped.
    if (const std::optional<OperatedParam> op = operated(d->control); op && knob(*this, d->control))
      op->end(setter());
  }
}

}  // namespace zl58_plugin::editor
