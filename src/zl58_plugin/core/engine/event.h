// The events the engine plays: notes, the controllers it follows and the
// per-note expression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace zl58_plugin::engine {

// One engine event. Built from any of its variants:
// `engine.event(Event::Note{60, true})`.
struct Event {
  struct Note {
    std::uint8_t note = 0;
    bool on = false;
  };
  struct Bend {
    float value = 0.0f;  // -1..1
  };
  struct Wheel {
    float value = 0.0f;  // 0..1
  };
  struct ResetControllers {};
  struct ReleaseAll {};
  struct AllSoundOff {};
  struct NoteExpression {
    std::uint8_t note = 0;
    float pressure = 0.0f;  // 0..1
    float timbre = 0.0f;    // -1..1
    float bend = 0.0f;      // semitones
  };
  struct Pressure {
    float value = 0.0f;  // 0..1
  };
  struct Timbre {
    float value = 0.0f;  // -1..1
  };

  // In tag order, 0 to 8.
  using Variant =
      std::variant<Note, Bend, Wheel, ResetControllers, ReleaseAll, AllSoundOff, NoteExpression, Pressure, Timbre>;

  template <class V>
    requires std::is_constructible_v<Variant, V>
  Event(V v) : variant(std::move(v)) {}  // NOLINT(google-explicit-constructor): a variant stands for its event

  std::size_t tag() const { return variant.index(); }

  Variant variant;
};

}  // namespace zl58_plugin::engine
