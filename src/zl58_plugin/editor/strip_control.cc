/*
 * Sends the strip's slider changes through the `watched` setter as begin, set and end. A set on a
 * slider that cannot be operated is dropped, while begin and end go through unchecked.
 */
#include <cstdint>

#include "zl58_plugin/editor/compose.h"
#include "zl58_plugin/editor/editing.h"

namespace zl58_plugin::editor {

using zl58_panel::strip::Slider;

void Editing::slider_begin(Slider slider) { watched.begin_set_parameter(slider_param(*params, slider)); }

void Editing::slider_end(Slider slider) { watched.end_set_parameter(slider_param(*params, slider)); }

void Editing::slider_set(Slider slider, float value) {
  if (!slider_operable(*params, slider)) return;
  watched.set_parameter_normalized(slider_param(*params, slider), value);
}

void Editing::step_voices(std::int32_t steps) {
  if (!slider_operable(*params, Slider::VOICES)) return;
  const plugin_framework::IntParam& voices = params->voices;
  // In 64 bits: the steps of a huge wheel travel come saturated to 32.
  const std::int64_t wanted = std::int64_t{voices.value()} + steps;
  watched.begin_set_parameter(voices);
  // Nothing is clamped here: 10 voices plus 2147483647 steps goes on as 2147483657 and ends as 10
  // voices.
  watched.set_parameter_normalized(voices, voices.preview_normalized(static_cast<double>(wanted)));
  watched.end_set_parameter(voices);
}

}  // namespace zl58_plugin::editor
