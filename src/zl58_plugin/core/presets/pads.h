// The two preset pads, PREVIOUS PRESET and NEXT PRESET, each of which can be
// bound to one MIDI note or controller; the preset actions a press starts
// are in pad_actions.h.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/poison_mutex.h"

namespace zl58_plugin::presets::pads {

inline constexpr std::size_t PREVIOUS = 0;  // PREVIOUS PRESET
inline constexpr std::size_t NEXT = 1;      // NEXT PRESET

// A MIDI message a pad can be bound to.
struct Binding {
  enum class Kind : std::uint8_t { CONTROLLER = 0, NOTE = 1 };

  Kind kind = Kind::NOTE;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t number = 0;   // note or controller number, 0..127

  // Every note on channels 0..15 with a number below 128; a controller
  // likewise, except those that cannot be learned (0, 1, 6, 32, 38, 96 to
  // 101, 120 to 127).
  bool learnable() const;

  // The form stored in a pad: 1 + (kind << 11 | channel << 7 | number), the
  // three masked to 1, 4 and 7 bits; never 0 (0 is an empty pad).
  std::uint32_t code() const;
  // The binding of a code; none for 0 or a kind above 1.
  static std::optional<Binding> of_code(std::uint32_t code);

  // The binding as a 32-bit word: kind in bits 0..7, channel in 8..15,
  // number in 16..23. A kind of 2 stands for no binding.
  std::uint32_t word() const;
  static std::optional<Binding> of_word(std::uint32_t word);
  static constexpr std::uint32_t ABSENT_WORD = 2;

  // "CH 1 · NOTE 60", "CH 16 · CC 74": the channel counted from 1.
  std::string text() const;

  bool operator==(const Binding&) const = default;
};

// A controller value counts as pressed from 64/127 on (finite).
bool controller_pressed(float value);

// The pressed state of every note and controller of every channel, to find
// press edges: kept by the caller of Pads::incoming on the audio thread.
class PressState {
 public:
  // Records whether the message is now pressed; true when it was not before
  // (a press edge).
  bool edge(const Binding& binding, bool pressed);
  void clear() { pressed_.reset(); }
  // Forgets the notes only: controllers keep their positions.
  void clear_notes();

 private:
  // Controllers of the 16 channels first, then notes.
  static constexpr std::size_t NOTES = 16 * 128;
  std::bitset<2 * NOTES> pressed_;
};

// What an assignment did.
struct Assignment {
  bool moved = false;  // the binding was taken from the other pad
  std::size_t other = 0;
  std::size_t pad = 0;
  Binding binding;
  std::optional<Binding> replaced;  // none when the pad was empty or held this binding
};

// The two bindings, read lock-free by the audio thread, the learn
// handshake that captures a binding from incoming MIDI, and the preset rows
// to step through. Shared (std::shared_ptr) by the instrument, the editor
// and the preparer.
// What the pads did with a MIDI event.
struct Taken {
  bool taken = false;               // the event is the pads': it goes no further
  std::optional<std::size_t> step;  // the pad whose preset step a press asks for

  explicit operator bool() const { return taken; }
};

class Pads {
 public:
  Pads() = default;
  Pads(const Pads&) = delete;
  Pads& operator=(const Pads&) = delete;

  // From the settings file: disarms, and when `bindings` is given sets pad 0
  // to its first binding and pad 1 to its second (each when present and
  // learnable; pad 1 stays empty when it would repeat pad 0). Without
  // `bindings` the pads stay as they are.
  void set_all(const std::optional<std::array<std::optional<Binding>, 2>>& bindings);
  // Binds pad `pad`, taking the binding from the other pad when it holds
  // it. None for a pad index above 1 or a binding that cannot be learned.
  std::optional<Assignment> assign(std::size_t pad, const Binding& binding);
  // Empties pad `pad`; gives the binding it held. Another index changes
  // nothing.
  std::optional<Binding> remove(std::size_t pad);

  // The pad bound to `binding`, or none. Lock-free.
  std::optional<std::size_t> target(const Binding& binding) const;
  std::optional<Binding> binding(std::size_t pad) const;
  std::array<std::optional<Binding>, 2> bindings() const;
  // Bumped on every change of the bindings.
  std::uint32_t version() const { return version_.load(std::memory_order_acquire); }

  // Learning: arm a pad (the next learnable press edge is captured), then
  // poll for (pad, binding) and assign it.
  void arm(std::size_t pad);
  // Stops learning: no pad is armed.
  void cancel() { armed_.store(0, std::memory_order_release); }
  std::optional<std::pair<std::size_t, Binding>> poll();
  // The pad being learned + 1, or 0.
  std::uint32_t armed() const { return armed_.load(std::memory_order_acquire); }

  // Audio thread, lock-free: what the pads do with this MIDI event. While
  // armed the first press edge is captured; otherwise a press edge of a
  // bound message asks for that pad's preset step. Events of bound messages
  // are taken either way.
  Taken incoming(const Binding& binding, bool press_edge);

  // The preset browser's rows, which pads step through once published.
  void publish_rows(std::vector<std::string> names);
  std::optional<std::vector<std::string>> rows() const;

 private:
  std::array<std::atomic<std::uint32_t>, 2> codes_{};
  base::PoisonMutex writer_;
  std::atomic<std::uint32_t> armed_{0};
  std::atomic<std::uint32_t> heard_{0};
  std::atomic<std::uint32_t> version_{0};
  mutable base::PoisonMutex rows_lock_;
  std::optional<std::vector<std::string>> rows_;
};

}  // namespace zl58_plugin::presets::pads
