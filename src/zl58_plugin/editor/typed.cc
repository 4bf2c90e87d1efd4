/*
 * Lets a value be typed for a face control or for a strip slider. A face control opens an `entry`
 * whose kind of scale `scale_of` chooses; `knob_key` edits it and applies it on Enter. A strip
 * slider uses `typing` instead, edited by `type_key` and applied by `set_typed`. Opening a face
 * entry closes the strip readout, so the two do not take keys together.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/unicode.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/entry.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_plugin/editor/compose.h"
#include "zl58_plugin/editor/editing.h"

namespace zl58_plugin::editor {

namespace {

using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::NamedKey;
using ControlKind = zl58_panel::controls::Kind;
using zl58_panel::strip::Slider;

}  // namespace

// ---- The value entry of a face control

std::optional<entry::Scale> Editing::scale_of(std::size_t index) const {
  // Guards the table lookup below; callers may pass any index.
  if (index >= zl58_panel::controls::COUNT) return std::nullopt;
  const ControlKind& kind = zl58_panel::controls::TABLE[index].kind;
  if (const auto* knob = kind.get<ControlKind::Knob>()) {
    if (knob->detent) return entry::Bipolar{};
    return entry::Unipolar{};
  }
  if (kind.get<ControlKind::PlainKnob>()) return entry::Unipolar{};
  if (kind.get<ControlKind::Slide>()) return std::nullopt;  // a switch takes no typed value
  const auto control = operated(index);
  if (!control) return std::nullopt;
  entry::Names names;
  // Asks the control for its text at 0, 0.5 and 1, which gives LOW, LAST and HIGH for a three-way
  // switch of those names.
  for (std::size_t i = 0; i < names.names.size(); ++i) {
    names.names[i] = base::unicode::to_upper(control->text(0.5f * static_cast<float>(i)));
  }
  return names;
}

bool Editing::start_knob_entry(std::size_t index) {
  const std::optional<entry::Scale> chosen = scale_of(index);
  // Refused before anything is closed, so a failed start leaves gestures, held notes and an open
  // entry alone.
  if (!chosen) return false;
  std::string text = entry::initial_text(*chosen, value_of(index));
  end_gestures();
  playing.release();
  typing.reset();
  last_click.reset();  // the next click is never a double click
  // The text starts all selected and not yet edited; that second flag is what lets Enter tell a
  // typed value from the opening text.
  entry = entry::Entry{std::move(text), index, true, false};
  keys_changed = true;
  return true;
}

void Editing::knob_key(const KeyEvent& event) {
  if (!entry) return;
  switch (entry::edit(*entry, event)) {
    case entry::Step::OPEN:
      return;
    case entry::Step::CANCELLED:
      entry.reset();
      return;
    case entry::Step::ENTERED:
      break;
  }
  // Moved out and closed first, so the box goes away even when the text does not read as a value.
  const entry::Entry done = std::move(*entry);
  entry.reset();
  // Enter on the text the entry opened with sets nothing: it may be a
  // rounded form of the value.
  if (!done.edited) return;
  const std::optional<entry::Scale> chosen = scale_of(done.control);
  if (!chosen) return;
  if (const std::optional<double> value = entry::normalized(*chosen, done.text)) set_once(done.control, *value);
}

std::optional<zl58_panel::entry::ValueField> Editing::entry_field() const {
  if (!entry) return std::nullopt;
  const std::optional<entry::Scale> chosen = scale_of(entry->control);
  if (!chosen) return std::nullopt;
  zl58_panel::entry::ValueField field;
  field.text = entry->text;
  field.unit = entry::hint(*chosen);
  field.anchor = zl58_panel::drawing_pixel(zl58_panel::controls::TABLE[entry->control].centre);
  field.size = renderer.text_size() * 1.15;  // the menus' and the value box's size
  field.all_selected = entry->all_selected;
  return field;
}

// ---- The typed readout of a strip slider

void Editing::type_key(const KeyEvent& event) {
  if (!typing) return;
  const Slider slider = typing->first;
  // Tested before the key's state, so even a key release drops the readout once its slider is
  // inert.
  if (!slider_operable(*params, slider)) {
    typing.reset();
    return;
  }
  if (event.state == KeyState::Up) return;
  std::string& text = typing->second;
  if (event.key.is_character()) {
    entry::type_into(text, slider, event.key.text);
  } else if (event.key.is(NamedKey::Enter)) {
    // `text` refers into `typing`, so the string must be moved out before the reset destroys it.
    const std::string typed = std::move(text);
    typing.reset();
    set_typed(slider, typed);
  } else if (event.key.is(NamedKey::Backspace)) {
    if (!text.empty()) text.pop_back();
  } else if (event.key.is(NamedKey::Escape)) {
    typing.reset();
  }
}

void Editing::set_typed(Slider slider, std::string_view text) {
  if (!slider_operable(*params, slider)) return;
  const std::optional<double> number = entry::read_number(text);
  // Leaving before `slider_begin` means an unreadable text sends no empty gesture.
  if (!number) return;
  // VOICES takes whole voices, 2 to 10; the others the parameter's own unit.
  const double plain = slider == Slider::VOICES ? std::clamp(std::round(*number), 2.0, 10.0) : *number;
  // Numbers beyond the range end at its edge: for VOICES 12 becomes 10 and 1 becomes 2.
  const float value = std::clamp(slider_param(*params, slider).preview_normalized(plain), 0.0f, 1.0f);
  slider_begin(slider);
  slider_set(slider, value);
  slider_end(slider);
}

}  // namespace zl58_plugin::editor
