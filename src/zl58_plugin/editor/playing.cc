/*
 * Merges notes from the pointer, the typing keys, an agent and direct calls into one stream to a
 * shared LocalNotes. The sources pass through hold(), which counts holders per note, and send()
 * forwards just the first press and the last release. The shared object carries a generation
 * number; when it differs from the one last seen, sync() drops the local record of held notes, so
 * entry points call it before trusting that record.
 */
#include "zl58_plugin/editor/playing.h"

#include <algorithm>
#include <optional>

#include "zl58_panel/keyboard.h"

namespace zl58_plugin::editor::playing {

namespace {

// The typing key of a character (letters in lower case), if it is one.
std::optional<std::size_t> typing_index(char c) {
  // The position in the string is the semitone offset from base_: 'a' is 0 and 'k' is 12, so with
  // base_ at 60 'k' plays 72.
  static constexpr std::string_view KEYS = "awsedftgyhujkolp;";
  const std::size_t at = KEYS.find(c);
  return at == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(at);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Playing::Playing() : Playing(std::make_shared<midi::local_notes::LocalNotes>()) {}

// Reading the generation here keeps the first sync() from seeing a change. The initializer uses
// notes_, so that member must be declared before seen_, and the pointer must not be null.
Playing::Playing(std::shared_ptr<midi::local_notes::LocalNotes> notes)
    : notes_(std::move(notes)), seen_(notes_->generation()) {}

// Sends no note-offs, so callers must have the sounding notes ended through notes_. The octave and
// keyboard positions survive.
void Playing::clear() {
  agent_ = {};
  counts_ = {};
  pointer_held_ = false;
  octave_codes_ = {255, 255};
  for (Typing& t : typing_) t = Typing{};
}

bool Playing::sync() {
  const std::uint64_t now = notes_->generation();
  if (now == seen_) return false;
  clear();
  seen_ = now;
  return true;
}

bool Playing::send(std::uint8_t note, bool on, std::uint8_t velocity) {
  if (notes_->note_at(note, on, std::min<std::uint8_t>(velocity, 127))) return true;
  notes_->release();
  sync();
  return false;
}

// With two holders on note 60 the count goes 1, 2, 1, 0, and only the steps to 1 and back to 0 are
// sent. False tells the caller not to record the note as held.
bool Playing::hold(std::uint8_t note, bool on, std::uint8_t velocity) {
  if (sync()) return false;
  if (note >= 128) return true;
  std::uint8_t& count = counts_[note];
  if (on) {
    if (count == 255) return true;
    if (++count == 1) return send(note, true, velocity);
    return true;
  }
  if (count == 0) return true;
  if (--count == 0) return send(note, false, velocity);
  return true;
}

void Playing::own(std::uint8_t note, bool on, std::uint8_t velocity) { hold(note, on, velocity); }

// Repeated presses or releases are dropped, so the agent adds at most one to a note's count.
void Playing::agent(std::uint8_t note, bool on, std::uint8_t velocity) {
  sync();
  if (note >= 128 || agent_[note] == on) return;
  if (hold(note, on, velocity)) agent_[note] = on;
}

void Playing::pointer(bool pressed, std::uint8_t note, std::uint8_t velocity) {
  sync();
  if (pointer_held_) {
    if (pressed && note == static_cast<std::uint8_t>(pointer_note_)) return;
    pointer_held_ = false;
    // Moving to another note ends the old one first; the new one starts only if that succeeded and
    // the button is still down.
    if (!hold(static_cast<std::uint8_t>(pointer_note_), false, 0) || !pressed) return;
  }
  if (!pressed || note >= 128) return;
  if (hold(note, true, velocity)) {
    pointer_held_ = true;
    pointer_note_ = static_cast<std::int8_t>(note);
  }
}

// A drag that finds the record dropped starts nothing, whereas pointer() would sound the note
// again.
void Playing::drag(bool pressed, std::uint8_t note, std::uint8_t velocity) {
  if (sync()) return;
  pointer(pressed, note, velocity);
}

void Playing::release_pointer() {
  if (sync() || !pointer_held_) return;
  pointer_held_ = false;
  hold(static_cast<std::uint8_t>(pointer_note_), false, 0);
}

void Playing::release_typing(Typing& typing) {
  const bool sounding = typing.state == State::Sounding;
  typing.state = State::Up;
  typing.code = UNIDENTIFIED;
  if (sounding) hold(typing.note, false, 0);
}

bool Playing::key(const Key& key, bool taken) {
  sync();
  // 1. The key that went down with this physical code.
  if (key.code != UNIDENTIFIED) {
    // The physical code is tried first because the character can change between press and release,
    // for instance with Shift.
    for (Typing& t : typing_) {
      if (t.state == State::Up || t.code != key.code) continue;
      if (key.pressed) return key.repeat;
      release_typing(t);
      return true;
    }
    for (std::uint8_t& code : octave_codes_) {
      if (code == 255 || code != key.code) continue;
      if (key.pressed) return key.repeat;
      code = 255;
      return true;
    }
  }
  // 2. Otherwise its character.
  if (key.text.size() != 1) return false;
  char c = lower(key.text[0]);
  if (!key.pressed && c == ':') c = ';';
  const std::optional<std::size_t> index = typing_index(c);
  const int octave = c == 'z' ? 0 : c == 'x' ? 1 : -1;
  if (!index && octave < 0) return false;

  if (key.pressed) {
    // Modifiers block presses only, so a key already down can still be released while one is held.
    if (taken || key.control || key.alt || key.meta) return false;
    if (index) {
      Typing& t = typing_[*index];
      if (t.state != State::Up) return true;  // auto-repeat of a down key: taken, ignored
      const int note = base_ + static_cast<int>(*index);
      t.code = key.code;
      // The note is kept with the key, so its release ends the same pitch even after base_ moves.
      // With base_ at 120, 'k' gives 132: it stays Silent, but the key is still taken.
      t.note = static_cast<std::uint8_t>(std::min(note, 255));
      t.state = State::Silent;
      if (note < 128 && hold(t.note, true, TYPED_VELOCITY)) t.state = State::Sounding;
      return true;
    }
    std::uint8_t& code = octave_codes_[static_cast<std::size_t>(octave)];
    if (code != 255) return true;
    code = key.code;
    shift_typing(octave == 1);
    return true;
  }
  // A release by character applies when a physical code is missing on
  // either side; otherwise the code decided above.
  if (index) {
    Typing& t = typing_[*index];
    if (t.state == State::Up || (t.code != UNIDENTIFIED && key.code != UNIDENTIFIED)) return false;
    release_typing(t);
    return true;
  }
  std::uint8_t& code = octave_codes_[static_cast<std::size_t>(octave)];
  if (code == 255 || (code != UNIDENTIFIED && key.code != UNIDENTIFIED)) return false;
  code = 255;
  return true;
}

void Playing::shift_typing(bool up) {
  const std::uint8_t next = zl58_panel::keyboard::shifted_typing(base_, up);
  if (next == base_) return;
  for (Typing& t : typing_) {
    if (t.state != State::Sounding) continue;
    // Silent rather than Up, because the key is still physically down: auto-repeat won't retrigger
    // it and its later release sends no second note-off.
    t.state = State::Silent;
    hold(t.note, false, 0);
  }
  base_ = next;
}

void Playing::shift(bool up) {
  release_pointer();
  lowest_ = zl58_panel::keyboard::shifted(lowest_, up);
}

void Playing::release() {
  clear();
  notes_->release();
  // Taking over the generation after the release keeps the next sync() from treating this call's
  // own change as foreign.
  seen_ = notes_->generation();
}

void Playing::panic() {
  clear();
  notes_->panic();
  seen_ = notes_->generation();
}

std::uint64_t Playing::panic_standalone() {
  panic();
  const std::uint64_t tag = notes_->panic_generation();
  notes_->await_standalone_panic(tag);
  return tag;
}

std::vector<std::uint8_t> Playing::agent_notes() const {
  std::vector<std::uint8_t> notes;
  for (std::size_t n = 0; n < agent_.size(); ++n) {
    if (agent_[n]) notes.push_back(static_cast<std::uint8_t>(n));
  }
  return notes;
}

void Playing::set_keyboard(bool shown, std::uint8_t lowest, std::uint8_t typing_root) {
  keyboard_shown_ = shown;
  lowest_ = std::min<std::uint8_t>(lowest, 84);
  // Rounds down to a multiple of 12, so 65 becomes 60 and anything above 120 becomes 120.
  base_ = static_cast<std::uint8_t>(std::min<std::uint8_t>(typing_root, 120) / 12 * 12);
}

}  // namespace zl58_plugin::editor::playing
