/*
 * Turns presses, drags and wheel travel on the strip into parameter gestures. A press finds its
 * target and either makes a complete change at once or, on a slider track, opens a gesture that
 * `drag_to` feeds and `release` closes. What must last between events lives in `Editing`:
 * `strip_press` pairs two presses, `slider` marks the drag, `voices_wheel` holds the wheel's
 * remainder and `slider_scroll` a wheel gesture left open.
 */
#include "zl58_plugin/editor/strip_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "zl58_plugin/editor/compose.h"

namespace zl58_plugin::editor::strip_control {

using zl58_panel::strip::Slider;
using zl58_panel::strip::StripTarget;
using Kind = StripTarget::Kind;

namespace {

constexpr std::chrono::milliseconds DOUBLE_PRESS{400};
constexpr double WHEEL_STEP = 40.0;  // pixels to one step, and one line

const plugin_framework::Param& param_of(const Editing& editing, Slider slider) {
  return slider_param(*editing.params, slider);
}

float normalized_of(const Editing& editing, Slider slider) { return param_of(editing, slider).normalized(); }

// A complete change of a parameter through the editor's setter.
void set_once(Editing& editing, const plugin_framework::Param& param, float normalized) {
  editing.watched.begin_set_parameter(param);
  editing.watched.set_parameter_normalized(param, normalized);
  editing.watched.end_set_parameter(param);
}

// Compares the index or the slider, whichever the kind uses; for AUTO_GAIN the kind alone decides.
bool same(const StripTarget& a, const StripTarget& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::VOICING:
    case Kind::STEREO:
    case Kind::PLACEMENT: return a.index == b.index;
    case Kind::SLIDER:
    case Kind::VALUE:
    case Kind::READOUT: return a.slider == b.slider;
    case Kind::AUTO_GAIN: return true;
  }
  return false;
}

}  // namespace

double scroll_travel(const platform::window::ScrollDelta& delta) {
  if (delta.unit == platform::window::ScrollDelta::Unit::Pixels) return static_cast<double>(delta.y);
  if (delta.y > 0.0f) return WHEEL_STEP;
  if (delta.y < 0.0f) return -WHEEL_STEP;
  // A y of 0 (or one that is not a number) travels nowhere.
  return 0.0;
}

void set_switch(Editing& editing, const plugin_framework::BoolParam& param, bool on) {
  if (param.value() == on) return;
  set_once(editing, param, on ? 1.0f : 0.0f);
}

void start_typing(Editing& editing, Slider slider) {
  if (!slider_operable(*editing.params, slider)) return;
  // Replaces a readout that was already open, typed text included.
  editing.typing.emplace(slider, std::string{});
  editing.keys_changed = true;
}

void press(Editing& editing, double x, double y) {
  const zl58_panel::strip::Layout& layout = editing.strip.layout();
  const std::optional<StripTarget> target = zl58_panel::strip::hit(layout, x, y);
  if (!target) return;
  // Returning before `strip_press` is written means a press on an inert track or readout never
  // becomes half of a pair.
  if ((target->kind == Kind::SLIDER || target->kind == Kind::READOUT) &&
      !slider_operable(*editing.params, target->slider))
    return;
  const Instant now = editing.now();
  // The limit is exclusive: 399 ms after the first press still pairs, 400 ms does not.
  const bool twice = editing.strip_press && same(std::get<1>(*editing.strip_press), *target) &&
                     now - std::get<0>(*editing.strip_press) < DOUBLE_PRESS;
  if (twice && target->kind == Kind::VALUE) {
    // The first press switched the amount; the pair puts it back and types.
    const float saved = std::get<2>(*std::exchange(editing.strip_press, std::nullopt));
    editing.slider_begin(target->slider);
    editing.slider_set(target->slider, saved);
    editing.slider_end(target->slider);
    start_typing(editing, target->slider);
    return;
  }
  if (twice && target->kind == Kind::READOUT) {
    editing.strip_press.reset();
    start_typing(editing, target->slider);
    return;
  }
  // Read before the switch below changes the amount: at 0.7 the first press saves 0.7 and sends 0,
  // and a second one can then restore 0.7.
  const float saved = target->kind == Kind::VALUE && target->slider != Slider::VOICES
                          ? normalized_of(editing, target->slider)
                          : 0.0f;
  editing.strip_press.emplace(now, *target, saved);
  params::Zl58Params& params = *editing.params;
  switch (target->kind) {
    case Kind::VOICING:
      // Index 0 and 1 drop unison before choosing poly, so one press may send two gestures; index
      // 2 leaves poly as it is.
      if (target->index < 2 && params.unison.value()) set_once(editing, params.unison, 0.0f);
      if (target->index == 0) set_switch(editing, params.poly, false);
      if (target->index == 1) set_switch(editing, params.poly, true);
      if (target->index == 2) set_switch(editing, params.unison, true);
      return;
    case Kind::STEREO: set_switch(editing, params.doubled, target->index == 1); return;
    case Kind::PLACEMENT:
      set_once(editing, params.placement,
               params.placement.preview_normalized(target->index == 0 ? 0.0 : 1.0));
      return;
    case Kind::AUTO_GAIN: set_once(editing, params.auto_gain, params.auto_gain.value() ? 0.0f : 1.0f); return;
    case Kind::VALUE: {
      if (target->slider == Slider::VOICES) return;
      const auto kind = static_cast<std::size_t>(target->slider);
      const float now_value = normalized_of(editing, target->slider);
      float wanted = editing.switch_amounts[kind];
      // Switches between zero and the remembered amount: 0.7 is stored and 0 sent, then the next
      // press finds 0 and sends 0.7. At zero the stored amount stays untouched.
      if (now_value > 0.0f) {
        editing.switch_amounts[kind] = now_value;
        wanted = 0.0f;
      }
      editing.slider_begin(target->slider);
      editing.slider_set(target->slider, wanted);
      editing.slider_end(target->slider);
      return;
    }
    case Kind::SLIDER:
      // Other sliders skip the reset, and their second press jumps to the pointer like the first.
      if (twice && (target->slider == Slider::DRIVE || target->slider == Slider::LEVEL)) {
        const plugin_framework::Param& param = param_of(editing, target->slider);
        set_once(editing, param, param.default_normalized());
        editing.strip_press.reset();
        return;
      }
      editing.slider_begin(target->slider);
      editing.slider_set(target->slider,
                         static_cast<float>(zl58_panel::strip::slider_value(layout, target->slider, x)));
      // The gesture stays open past this return; `drag_to` and `release` find it through this
      // field.
      editing.slider = target->slider;
      return;
    case Kind::READOUT: return;
  }
}

void drag_to(Editing& editing, double x) {
  if (!editing.slider) return;
  editing.slider_set(*editing.slider, static_cast<float>(zl58_panel::strip::slider_value(
                                          editing.strip.layout(), *editing.slider, x)));
}

void release(Editing& editing) {
  // The field is emptied as it is read, so a second release finds no drag and sends no second end.
  if (const std::optional<Slider> taken = std::exchange(editing.slider, std::nullopt))
    editing.slider_end(*taken);
}

void scroll(Editing& editing, Slider slider, double travel, bool fine) {
  // A travel that is not a number would otherwise stay in the kept remainder or the running value
  // and spoil later events.
  if (travel == 0.0 || !std::isfinite(travel)) return;
  if (!slider_operable(*editing.params, slider)) return;
  editing.end_scroll();
  const Instant now = editing.now();
  if (slider == Slider::VOICES) {
    end_slider_scroll(editing);
    auto& [remainder, last] = editing.voices_wheel;
    // The remainder counts only in the same direction and up to 400 ms later. After 30 pixels up,
    // 30 down gives -30 and no step; 20 more down gives -50, one step down with -10 left.
    const bool keeps =
        (remainder == 0.0 || (remainder > 0.0) == (travel > 0.0)) && now - last <= DOUBLE_PRESS;
    const double total = (keeps ? remainder : 0.0) + travel;
    const double steps = std::trunc(total / WHEEL_STEP);
    remainder = total - WHEEL_STEP * steps;
    last = now;
    if (steps == 0.0) return;
    constexpr double LOW = std::numeric_limits<std::int32_t>::min(),
                     HIGH = std::numeric_limits<std::int32_t>::max();
    // Clamped before the cast, because converting a double outside the 32-bit range is undefined.
    editing.step_voices(static_cast<std::int32_t>(std::clamp(steps, LOW, HIGH)));
    return;
  }
  if (editing.slider_scroll && editing.slider_scroll->slider != slider) end_slider_scroll(editing);
  // The parameter is read only when the gesture opens. Later events add to the double in
  // `slider_scroll`, so fine steps do not pass through the parameter's float each time.
  if (!editing.slider_scroll) {
    const double value = normalized_of(editing, slider);
    editing.slider_begin(slider);
    editing.slider_scroll = SliderScroll{now, value, slider};
  }
  SliderScroll& open = *editing.slider_scroll;
  // Renewed even when the value already rests at 0 or 1 and nothing is sent below.
  open.last = now;
  // Forty pixels move 0.02 of the range, or 0.002 when fine: from 0.5 a fine step gives 0.502, and
  // a plain one after it 0.522.
  const double wanted = std::clamp(open.value + travel / WHEEL_STEP * (fine ? 0.002 : 0.02), 0.0, 1.0);
  if (wanted == open.value) return;
  open.value = wanted;
  editing.slider_set(slider, static_cast<float>(wanted));
}

}  // namespace zl58_plugin::editor::strip_control
