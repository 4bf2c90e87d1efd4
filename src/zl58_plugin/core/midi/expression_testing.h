// Helpers shared by the tests of the expression state and the mod wheel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plugin_framework/core/events.h"
#include "zl58_plugin/core/engine/event.h"
#include "zl58_plugin/core/midi/expression.h"
#include "zl58_plugin/core/midi/note_mask.h"

namespace zl58_plugin::midi::expression::testing {

// Takes the events in place of the engine.
struct Recorder {
  std::vector<engine::Event> events;

  void operator()(const engine::Event& e) { events.push_back(e); }

  // The last expression sent for `note`; zeros (what the engine starts with)
  // when none was.
  Expression last(std::uint8_t note) const {
    Expression out;
    for (const engine::Event& e : events) {
      if (const auto* x = std::get_if<engine::Event::NoteExpression>(&e.variant);
          x != nullptr && x->note == note) {
        out = {x->pressure, x->timbre, x->bend};
      }
    }
    return out;
  }
};

inline const engine::Event::NoteExpression* note_expression(const engine::Event& e) {
  return std::get_if<engine::Event::NoteExpression>(&e.variant);
}

// A note's expression as sent.
struct Told {
  std::uint8_t note = 0;
  Expression expression;

  bool operator==(const Told&) const = default;
};

inline std::optional<Told> told(const engine::Event& e) {
  const auto* x = note_expression(e);
  if (x == nullptr) return std::nullopt;
  return Told{x->note, {x->pressure, x->timbre, x->bend}};
}

inline plugin_framework::NoteEvent event(plugin_framework::NoteEventKind kind, std::uint8_t channel,
                                         std::uint8_t number, float value) {
  return {.kind = kind, .timing = 0, .channel = channel, .number = number, .value = value};
}

// A control change of 7-bit `value`.
inline plugin_framework::NoteEvent controller(std::uint8_t channel, std::uint8_t number, std::uint8_t value) {
  return event(plugin_framework::NoteEventKind::controller_change, channel, number,
               static_cast<float>(value) / 127.0f);
}

// Selects registered parameter `number` on `channel`.
inline void select_parameter(Expressions& x, std::uint8_t channel, std::uint16_t number, Receiver to) {
  x.event(controller(channel, 101, static_cast<std::uint8_t>(number >> 7)), to);
  x.event(controller(channel, 100, static_cast<std::uint8_t>(number & 0x7F)), to);
}

// An MPE zone configuration on its manager channel (0 lower, 15 upper).
inline void configure_zone(Expressions& x, std::uint8_t manager, std::uint8_t members, Receiver to) {
  select_parameter(x, manager, 6, to);
  x.event(controller(manager, 6, members), to);
}

inline note_mask::Channels all_notes() {
  note_mask::Channels all{};
  for (note_mask::Mask& m : all) m.words = {~std::uint64_t{0}, ~std::uint64_t{0}};
  return all;
}

}  // namespace zl58_plugin::midi::expression::testing
