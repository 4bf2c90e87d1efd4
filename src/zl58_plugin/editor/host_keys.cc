/*
 * Turns the key records a VST3 host forwards into the window shell's key events and hands them
 * from the host's thread to the window thread. A record is converted by host_key_event, which
 * needs a key from key_of before it adds the state and modifiers. HostKeys::offer decides whether
 * the plug-in claims the key and queues the event under a lock; take empties that queue under the
 * same lock. KeyTwins stands apart from the queue: it compares events from both routes by time and
 * lets one copy through.
 */
#include "zl58_plugin/editor/host_keys.h"

#include <utility>

#include "base/unicode.h"

namespace zl58_plugin::host_keys {

using platform::window::Key;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::Modifiers;
using platform::window::NamedKey;

namespace {

// Negative, so it cannot collide with a UTF-16 unit, which lies between 0 and 0xFFFF.
constexpr std::int32_t NO_CHARACTER = -1;

// The VST3 virtual key codes that name a key whatever the character.
std::optional<NamedKey> named_by_code(std::uint16_t code) {
  switch (code) {
    case 1: return NamedKey::Backspace;
    case 2: return NamedKey::Tab;
    case 4: return NamedKey::Enter;  // return
    case 6: return NamedKey::Escape;
    case 9: return NamedKey::End;
    case 10: return NamedKey::Home;
    case 11: return NamedKey::ArrowLeft;
    case 12: return NamedKey::ArrowUp;
    case 13: return NamedKey::ArrowRight;
    case 14: return NamedKey::ArrowDown;
    case 15: return NamedKey::PageUp;
    case 16: return NamedKey::PageDown;
    case 19: return NamedKey::Enter;  // the number pad's enter
    case 22: return NamedKey::Delete;
    case 54: return NamedKey::Shift;
    case 55: return NamedKey::Control;
    case 56: return NamedKey::Alt;
    default: return std::nullopt;
  }
}

// A key without a character: the space bar and the number pad's keys.
std::optional<Key> uncharactered(std::uint16_t code) {
  // Asked only when the record has no usable character, so a character always wins over these
  // codes.
  if (code == 7) return Key::character(" ");
  if (code == 37) return Key::character("-");         // subtract
  if (code == 38) return Key::character(".");         // decimal
  // Codes 24 to 33 are the digits 0 to 9 in order: code 30 gives '0' + 6, the character "6".
  if (code >= 24 && code <= 33) return Key::character(std::string(1, static_cast<char>('0' + (code - 24))));
  return std::nullopt;
}

// Tries the named codes, then the character, then the codes that stand for a character. Character
// '7' with code 30 gives "7", while no character with code 30 gives "6".
std::optional<Key> key_of(const HostKey& record) {
  if (const std::optional<NamedKey> named = named_by_code(record.key_code)) return Key::of(*named);
  std::int32_t c = record.character;
  // Anything that is not one UTF-16 unit of a character counts as none.
  if (c < 0 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) c = NO_CHARACTER;
  // These control characters stand for keys of their own and must be caught before the range check
  // below, which rejects the rest.
  switch (c) {
    case NO_CHARACTER: return uncharactered(record.key_code);
    case 8: return Key::of(NamedKey::Backspace);
    case 9: return Key::of(NamedKey::Tab);
    case 10:
    case 13: return Key::of(NamedKey::Enter);
    case 27: return Key::of(NamedKey::Escape);
    case 127: return Key::of(NamedKey::Delete);
    default: break;
  }
  if (c < 32 || (c >= 128 && c <= 159)) return std::nullopt;  // control characters
  std::string text;
  // Surrogate halves were ruled out above, so this single unit is a complete code point.
  base::unicode::append(text, static_cast<char32_t>(c));
  return Key::character(std::move(text));
}

// The command bit becomes Control and the control bit Meta, since VST3's command bit is the Ctrl
// key on a PC. Bits 1 and 4 together give Shift and Control; bits above the four are ignored.
Modifiers modifiers_of(std::uint16_t bits) {
  Modifiers m;
  if ((bits & SHIFT) != 0) m |= Modifier::Shift;
  if ((bits & ALTERNATE) != 0) m |= Modifier::Alt;
  if ((bits & COMMAND) != 0) m |= Modifier::Control;
  if ((bits & CONTROL) != 0) m |= Modifier::Meta;
  return m;
}

}  // namespace

HostKey HostKey::of(char16_t character, std::int16_t key_code, std::int16_t modifiers, bool down) {
  HostKey key;
  const auto unit = static_cast<std::int32_t>(character);
  // VST3 passes 0 for a key without a character. It has to become -1 here, because key_of would
  // reject a 0 as a control character and never try the key code.
  key.character = unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF) ? NO_CHARACTER : unit;
  key.key_code = static_cast<std::uint16_t>(key_code);
  key.modifiers = static_cast<std::uint16_t>(modifiers);
  key.down = down;
  return key;
}

std::optional<KeyEvent> host_key_event(const HostKey& record) {
  std::optional<Key> key = key_of(record);
  if (!key) return std::nullopt;
  KeyEvent event;
  event.state = record.down ? KeyState::Down : KeyState::Up;
  event.key = std::move(*key);
  event.modifiers = modifiers_of(record.modifiers);
  return event;
}

// The answer and the queueing are separate: a claimed key that converts to nothing still returns
// true, so the host leaves it alone.
bool HostKeys::offer(const HostKey& key) {
  std::optional<KeyEvent> event = host_key_event(key);
  // Holds for presses and releases alike; Shift with an arrow is not plain and needs wants_keys.
  const bool plain_arrow = event && event->modifiers.empty() &&
                           (event->key.is(NamedKey::ArrowLeft) || event->key.is(NamedKey::ArrowRight));
  // The acquire load pairs with the release store in the editor's keyboard routine.
  const bool taken = wants_keys.load(std::memory_order_acquire) || plain_arrow;
  if (taken && event) {
    const base::PoisonMutex::Guard guard = lock_.lock();
    // With a poisoned lock or 64 events waiting, the new event is dropped and the older ones stay.
    if (!guard.poisoned() && queue_.size() < CAPACITY) queue_.push_back(std::move(*event));
  }
  return taken;
}

std::vector<KeyEvent> HostKeys::take() {
  const base::PoisonMutex::Guard guard = lock_.lock();
  if (guard.poisoned()) return {};
  std::vector<KeyEvent> taken;
  // The swap leaves an empty queue behind and keeps the lock only briefly; the caller handles the
  // events without it.
  taken.swap(queue_);
  return taken;
}

// The two public methods pass the same lists in opposite order, so one search serves both
// directions.
bool KeyTwins::new_one(std::deque<Seen>& theirs, std::deque<Seen>& mine, const KeyEvent& event, Instant now) {
  const auto fresh = [now](const Seen& seen) {
    // An instant before the entry's gives age zero, not a negative age.
    const auto age = now > seen.at ? now - seen.at : Instant::duration::zero();
    // The bound is strict: an entry exactly 150 ms old no longer counts.
    return age < WINDOW;
  };
  std::erase_if(mine, [&](const Seen& seen) { return !fresh(seen); });
  std::erase_if(theirs, [&](const Seen& seen) { return !fresh(seen); });
  for (auto it = theirs.begin(); it != theirs.end(); ++it) {
    // Modifiers are not compared, so the copies match even when the two routes report different
    // ones.
    if (it->key == event.key && it->state == event.state) {
      // An entry cancels one copy only. Two quick presses from one side therefore cancel two from
      // the other, and a third is new.
      theirs.erase(it);
      return false;
    }
  }
  // Only a new event is recorded. Recording a dropped copy too would make it cancel the next real
  // press from the other side.
  mine.push_back(Seen{now, event.key, event.state});
  return true;
}

}  // namespace zl58_plugin::host_keys
