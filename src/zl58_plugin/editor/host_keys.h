// Keys that a VST3 host forwards to the plug-in's view instead of (or as
// well as) the editor window. The host's GUI thread offers them; the editor's
// window thread takes them once a frame and handles them as its own keys. A
// key that arrives both ways is handled once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/poison_mutex.h"
#include "platform/window/key_event.h"
#include "plugin_framework/core/vst3/abi.h"

namespace zl58_plugin::host_keys {

using platform::window::KeyEvent;

// The VST3 modifier bits of a forwarded key.
inline constexpr std::uint16_t SHIFT = 1;
inline constexpr std::uint16_t ALTERNATE = 2;
inline constexpr std::uint16_t COMMAND = 4;
inline constexpr std::uint16_t CONTROL = 8;

// One key as the VST3 view's onKeyDown or onKeyUp received it.
struct HostKey {
  std::int32_t character = -1;  // the UTF-16 unit; -1 for none or half a surrogate pair
  std::uint16_t key_code = 0;   // the VST3 virtual key code; 0 for none
  std::uint16_t modifiers = 0;  // SHIFT, ALTERNATE, COMMAND, CONTROL
  bool down = true;             // key-down, else key-up

  // From the view's arguments as the host passed them.
  static HostKey of(char16_t character, std::int16_t key_code, std::int16_t modifiers, bool down);
  bool operator==(const HostKey&) const = default;
};

// The window shell's event for a forwarded key, or none for a key the panel
// has no use for (control characters, unknown codes without a character).
// Its physical code is unidentified, its location standard, and it neither
// repeats nor composes.
std::optional<KeyEvent> host_key_event(const HostKey& key);

// What the view's onKeyDown and onKeyUp answer: kResultTrue for a key the
// plug-in took (the host then leaves it alone), else kResultFalse.
constexpr plugin_framework::vst3::tresult key_answer(bool taken) {
  return taken ? plugin_framework::vst3::kResultTrue : plugin_framework::vst3::kResultFalse;
}

// The queue between the two threads. Shared by the editor object (which the
// host calls) and the editor window.
class HostKeys {
 public:
  // Events waiting beyond this are dropped.
  static constexpr std::size_t CAPACITY = 64;

  HostKeys() = default;
  HostKeys(const HostKeys&) = delete;
  HostKeys& operator=(const HostKeys&) = delete;

  // The host's GUI thread: whether the plug-in takes the key. It takes the
  // plain left and right arrows always and every key while the panel holds
  // the keyboard; a taken key that converts is queued (unless 64 wait).
  bool offer(const HostKey& key);
  // The window thread, once a frame: every waiting event, oldest first.
  std::vector<KeyEvent> take();

  // The panel holds the keyboard; written by the window thread.
  std::atomic<bool> wants_keys{false};

 private:
  base::PoisonMutex lock_;
  std::vector<KeyEvent> queue_;
};

// Recent keys from the host and from the window, to drop the second copy of
// a key that came both ways. Window thread only.
class KeyTwins {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // A key is the twin of one from the other side within this time.
  static constexpr std::chrono::milliseconds WINDOW{150};

  // Whether a key from the host is new (to be handled) rather than the
  // second copy of one the window delivered.
  bool host_new(const KeyEvent& event, Instant now) { return new_one(own_, host_, event, now); }
  // Whether a key of the window is new rather than the second copy of one
  // the host forwarded.
  bool own_new(const KeyEvent& event, Instant now) { return new_one(host_, own_, event, now); }

 private:
  struct Seen {
    Instant at;
    platform::window::Key key;
    platform::window::KeyState state;
  };
  // Looks for the twin in `theirs`, and records the event in `mine` when
  // it has none.
  static bool new_one(std::deque<Seen>& theirs, std::deque<Seen>& mine, const KeyEvent& event, Instant now);

  std::deque<Seen> host_;
  std::deque<Seen> own_;
};

}  // namespace zl58_plugin::host_keys
