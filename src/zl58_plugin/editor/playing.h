// The editor side's playing state: the notes played inside the instrument
// with the pointer on the on-screen keyboard, with the computer keyboard and
// by agent calls, sent to the audio thread through the local-notes queue.
// Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zl58_plugin/core/midi/local_notes.h"

namespace zl58_plugin::editor::playing {

// The physical code of a key that the window shell could not identify.
inline constexpr std::uint8_t UNIDENTIFIED = 0xAB;
inline constexpr std::size_t TYPING_KEYS = 17;
inline constexpr std::uint8_t TYPED_VELOCITY = 100;

// What the typing layer reads of one key event of the window shell.
struct Key {
  bool pressed = true;      // down, else up
  std::string_view text;    // the key value: a character, or a named key such as "Enter"
  std::uint8_t code = UNIDENTIFIED;  // the physical key
  bool repeat = false;      // an auto-repeated press
  bool control = false;
  bool alt = false;
  bool meta = false;        // command
};

class Playing {
 public:
  // With a new local-notes queue.
  Playing();
  explicit Playing(std::shared_ptr<midi::local_notes::LocalNotes> notes);

  // One local hold (`on`) or release of `note`; only the first hold and the
  // last release reach the audio side.
  void own(std::uint8_t note, bool on, std::uint8_t velocity);
  // An agent call holding or letting go of `note`; a repeat changes nothing.
  void agent(std::uint8_t note, bool on, std::uint8_t velocity);
  // The pointer pressed on (or moved to) `note`, or let go.
  void pointer(bool pressed, std::uint8_t note, std::uint8_t velocity);
  void release_pointer();
  // The pointer dragged while pressed: the note under it (`pressed` false
  // off the keys) sounds in place of the last; nothing sounds once the
  // local notes were let go elsewhere since the last look.
  void drag(bool pressed, std::uint8_t note, std::uint8_t velocity);
  // A key event; `taken` when another part of the editor took it. Gives
  // whether the typing layer took the key.
  bool key(const Key& key, bool taken);
  // The on-screen keyboard's lowest note one octave up or down.
  void shift(bool up);
  // The typing keys one octave up or down.
  void shift_typing(bool up);

  // Forgets every held note and key without telling the audio side.
  void clear();
  // Lets go of everything here and, through a new local-notes generation,
  // on the audio side (focus lost, window closing, typing switched off).
  void release();
  // Lets go of everything here and on the audio side, as a panic.
  void panic();
  // `panic`, awaited by the audio side as the standalone application's
  // panic; gives its tag.
  std::uint64_t panic_standalone();

  // Whether the editor runs in the standalone application, computer-keyboard
  // typing is switched on, and the editor window has the keyboard focus
  // (from the window shell's focus events).
  void set_standalone(bool standalone) { standalone_ = standalone; }
  void set_typing(bool typing) { typing_on_ = typing; }
  void set_focused(bool focused) { focused_ = focused; }
  bool standalone() const { return standalone_; }
  bool typing() const { return typing_on_; }
  bool focused() const { return focused_; }
  // Computer-keyboard typing holds the keys: in the standalone application,
  // with typing on, while the window has the focus.
  bool holds_keys() const { return standalone_ && typing_on_ && focused_; }
  // Whether the on-screen keyboard is shown, its lowest note (at most 84)
  // and the typing keys' root (a multiple of 12, at most 120), as the
  // settings give them when the window opens.
  void set_keyboard(bool shown, std::uint8_t lowest, std::uint8_t typing_root);
  bool keyboard_shown() const { return keyboard_shown_; }

  // The notes held by agent calls, ascending.
  std::vector<std::uint8_t> agent_notes() const;
  // Local holds of `note`.
  std::uint8_t holds(std::uint8_t note) const { return note < 128 ? counts_[note] : 0; }
  // The note the pointer holds, or -1.
  int pointer_note() const { return pointer_held_ ? pointer_note_ : -1; }
  std::uint8_t lowest() const { return lowest_; }
  std::uint8_t typing_base() const { return base_; }
  const std::shared_ptr<midi::local_notes::LocalNotes>& local_notes() const { return notes_; }

 private:
  enum class State : std::uint8_t { Silent = 0, Sounding = 1, Up = 2 };
  struct Typing {
    State state = State::Up;
    std::uint8_t code = UNIDENTIFIED;
    std::uint8_t note = 0;
  };

  // Drops the local state when the generation moved; true when it did.
  bool sync();
  // Pushes a word; on failure bumps the generation and drops the local
  // state. Gives whether it was delivered.
  bool send(std::uint8_t note, bool on, std::uint8_t velocity);
  // `own` after syncing; gives false when the local state was dropped.
  bool hold(std::uint8_t note, bool on, std::uint8_t velocity);
  void release_typing(Typing& typing);

  std::array<bool, 128> agent_{};
  std::shared_ptr<midi::local_notes::LocalNotes> notes_;
  std::array<std::uint8_t, 128> counts_{};
  std::uint64_t seen_ = 0;
  bool pointer_held_ = false;
  std::int8_t pointer_note_ = 0;
  std::array<std::uint8_t, 2> octave_codes_{255, 255};  // "z", "x"; 255 while up
  std::array<Typing, TYPING_KEYS> typing_{};
  bool standalone_ = false;
  bool typing_on_ = false;
  bool focused_ = false;
  bool keyboard_shown_ = false;
  std::uint8_t lowest_ = 41;
  std::uint8_t base_ = 48;
};

}  // namespace zl58_plugin::editor::playing
