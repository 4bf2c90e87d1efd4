/*
 * Tests the path of a forwarded key from the view's arguments to the window thread, and the
 * dropping of double deliveries. Conversion is checked with a table of records whose events are
 * rendered as short strings. The queue is tested first on one thread, for its claims and its cap,
 * and then with two threads that offer and take at once. The twin tests pass in their own
 * instants, so they depend on no real waiting.
 */
#include "zl58_plugin/editor/host_keys.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"

namespace zl58_plugin::host_keys {
namespace {

using namespace std::chrono_literals;
using platform::window::Code;
using platform::window::Key;
using platform::window::KeyLocation;
using platform::window::KeyState;
using platform::window::NamedKey;

// Fills the record directly and not through HostKey::of, so that a test can hand the converter
// characters that `of` would replace, such as 0 or 0xD800.
HostKey record(std::int32_t character, std::uint16_t code, std::uint16_t modifiers = 0, bool down = true) {
  return HostKey{character, code, modifiers, down};
}

// "down a", "up Enter Shift+Control", or "none".
std::string text(const std::optional<KeyEvent>& event) {
  if (!event) return "none";
  // The space bar's value is a space itself, so its press reads "down" followed by two spaces.
  std::string out = fmt::format("{} {}", event->state == KeyState::Down ? "down" : "up", event->key.value());
  if (!event->modifiers.empty()) out += " " + platform::window::describe(event->modifiers);
  return out;
}

// The rows follow the order in which the converter decides. Character 0xD800 with code 30 shows
// the last stage: half a surrogate pair counts as no character, so the code decides and gives 30 -
// 24 = 6.
TEST(HostKeyEvent, ConvertsCodesCharactersAndModifiers) {
  struct Case {
    HostKey key;
    std::string expected;
  };
  const Case cases[] = {
      // The code names the key whatever the character.
      {record('x', 1), "down Backspace"}, {record('x', 2), "down Tab"}, {record(97, 4), "down Enter"},
      {record('x', 6), "down Escape"}, {record('x', 9), "down End"}, {record('x', 10), "down Home"},
      {record('x', 11), "down ArrowLeft"}, {record('x', 12), "down ArrowUp"}, {record('x', 13), "down ArrowRight"},
      {record('x', 14), "down ArrowDown"}, {record('x', 15), "down PageUp"}, {record('x', 16), "down PageDown"},
      {record(-1, 19), "down Enter"}, {record('x', 22), "down Delete"}, {record(-1, 54), "down Shift"},
      {record(-1, 55), "down Control"}, {record(-1, 56), "down Alt"},
      // Otherwise the character.
      {record(97, 0), "down a"}, {record('Q', 0), "down Q"}, {record(0x20AC, 0), "down \u20AC"},
      {record(0xA0, 0), "down \u00A0"}, {record(8, 0), "down Backspace"}, {record(9, 0), "down Tab"},
      {record(10, 0), "down Enter"}, {record(13, 0), "down Enter"}, {record(27, 0), "down Escape"},
      {record(127, 0), "down Delete"}, {record(5, 0), "none"}, {record(0, 0), "none"}, {record(31, 0), "none"},
      {record(128, 0), "none"}, {record(159, 0), "none"},
      // A code other than the named ones does not override a character.
      {record('7', 30), "down 7"},
      // No character: the space bar and the number pad.
      {record(-1, 7), "down  "}, {record(-1, 37), "down -"}, {record(-1, 38), "down ."}, {record(-1, 24), "down 0"},
      {record(-1, 30), "down 6"}, {record(-1, 33), "down 9"}, {record(-1, 0), "none"}, {record(-1, 34), "none"},
      {record(-1, 23), "none"}, {record(0xD800, 30), "down 6"},
      // The modifier bits and the state.
      {record('a', 0, 1 | 4), "down a Control+Shift"}, {record('a', 0, 2), "down a Alt"},
      {record('a', 0, 8), "down a Meta"}, {record(-1, 11, 15), "down ArrowLeft Alt+Control+Meta+Shift"},
      {record('a', 0, 0, false), "up a"}, {record(-1, 11, 1, false), "up ArrowLeft Shift"},
  };
  for (const Case& c : cases) {
    // The trace prints the raw numbers, because many rows share the result "none" and could not be
    // told apart by it.
    SCOPED_TRACE(fmt::format("character {} code {} modifiers {}", c.key.character, c.key.key_code, c.key.modifiers));
    const std::optional<KeyEvent> event = host_key_event(c.key);
    EXPECT_EQ(text(event), c.expected);
    // Rows that expect "none" have no event to inspect. For the others, these fields are ones the
    // converter never sets, so they must hold the defaults of KeyEvent.
    if (event) {
      EXPECT_EQ(event->code, Code::Unidentified);
      EXPECT_EQ(event->location, KeyLocation::Standard);
      EXPECT_FALSE(event->repeat);
      EXPECT_FALSE(event->composing);
    }
  }
}

TEST(HostKeyEvent, TheViewsArgumentsBecomeARecord) {
  EXPECT_EQ(HostKey::of(u'a', 0, 1, true), record(97, 0, 1, true));
  // 0 and either half of a surrogate pair are no character.
  EXPECT_EQ(HostKey::of(0, 30, 0, false).character, -1);
  // 0xD83D and 0xDE00 are the high and low half of one character beyond 0xFFFF. 0xFFFD lies above
  // the surrogate range and must pass unchanged.
  EXPECT_EQ(HostKey::of(0xD83D, 0, 0, true).character, -1);
  EXPECT_EQ(HostKey::of(0xDE00, 0, 0, true).character, -1);
  EXPECT_EQ(HostKey::of(0xFFFD, 0, 0, true).character, 0xFFFD);
  // The host's signed numbers are taken as their bits.
  EXPECT_EQ(HostKey::of(u'a', -1, -1, true), record(97, 0xFFFF, 0xFFFF, true));
  // Both stages together: character 0 becomes -1, so code 7 is looked up and gives the space.
  EXPECT_EQ(text(host_key_event(HostKey::of(0, 7, 0, true))), "down  ");
}

TEST(HostKeyEvent, TheViewAnswersTakenKeysWithResultTrue) {
  EXPECT_EQ(key_answer(true), plugin_framework::vst3::kResultTrue);
  EXPECT_EQ(key_answer(false), plugin_framework::vst3::kResultFalse);
#if !defined(_WIN32)
  // The numbers run against the usual reading of a bool: taken is 0 and not taken is 1. Returning
  // the bool itself would turn the answer round.
  EXPECT_EQ(key_answer(true), 0);
  EXPECT_EQ(key_answer(false), 1);
#endif
}

// Renders the events in queue order, so one comparison checks content, count and order.
std::vector<std::string> texts(const std::vector<KeyEvent>& events) {
  std::vector<std::string> out;
  for (const KeyEvent& e : events) out.push_back(text(e));
  return out;
}

// Goes through two phases on one queue: first with the wanted flag at its initial false, then with
// it set.
TEST(HostKeysOffer, ClaimsPlainSideArrowsAlwaysAndEveryKeyWhileWanted) {
  HostKeys keys;
  struct Case {
    HostKey key;
    bool taken;
  };
  // Modifier bits 1 and 4 make an arrow no longer plain, and the up arrow is not a side arrow, so
  // all three are refused. The release of a plain arrow is claimed like its press.
  const Case idle[] = {
      {record(-1, 11), true},          {record(-1, 13, 0, false), true}, {record(-1, 11, 1), false},
      {record(-1, 13, 4), false},      {record(-1, 12), false},          {record('a', 0), false},
      {record(5, 0), false},           {record(27, 0), false},
  };
  for (const Case& c : idle) {
    SCOPED_TRACE(text(host_key_event(c.key)));
    EXPECT_EQ(keys.offer(c.key), c.taken);
  }
  // Refused keys must leave nothing behind, so only the two claimed arrows come out. This also
  // empties the queue for the second phase.
  EXPECT_EQ(texts(keys.take()), (std::vector<std::string>{"down ArrowLeft", "up ArrowRight"}));

  keys.wants_keys = true;
  // Shift with the left arrow, refused above, is now claimed.
  for (const HostKey& k : {record(-1, 11, 1), record('a', 0), record(5, 0), record(-1, 99), record(27, 0, 0, false)}) {
    EXPECT_TRUE(keys.offer(k));
  }
  // Character 5 and code 99 are taken, but there is nothing to queue.
  EXPECT_EQ(texts(keys.take()), (std::vector<std::string>{"down ArrowLeft Shift", "down a", "up Escape"}));
  // The take before this one emptied the queue, so no event is delivered twice.
  EXPECT_TRUE(keys.take().empty());
}

TEST(HostKeysOffer, HoldsAtMost64UntilTaken) {
  HostKeys keys;
  keys.wants_keys = true;
  // The 65th key is claimed like the rest although there is no room for its event.
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(keys.offer(record('a' + i % 26, 0)));
  const std::vector<KeyEvent> first = keys.take();
  ASSERT_EQ(first.size(), HostKeys::CAPACITY);
  // The last event kept is number 63, and 63 % 26 = 11 gives 'l'. An 'm' here would mean that the
  // 65th key had pushed out the oldest.
  EXPECT_EQ(first.back().key, Key::character(std::string(1, static_cast<char>('a' + 63 % 26))));
  // Taking the events makes room for a full 64 again.
  for (int i = 0; i < 64; ++i) keys.offer(record('b', 0));
  EXPECT_EQ(keys.take().size(), 64u);
}

// The host's thread offers numbered keys while the window thread takes them
// and flips the wanted flag, until 3000 were taken; staying below the cap,
// every key the offer took arrives once, in order.
TEST(HostKeysThreads, NoTakenKeyIsLostOrTakenTwice) {
  HostKeys keys;
  constexpr std::size_t TAKEN = 3000;
  constexpr std::int32_t FIRST = 0x4E00;  // one character per key, numbered modulo SPAN
  // The characters run from 0x4E00 to 0x9DFF, clear of control characters and surrogates, so each
  // key converts to an event that carries its number.
  constexpr int SPAN = 0x5000;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> received_count{0};
  // Used by the offering thread alone, as `received` is by the window thread until the join. Only
  // the atomics are shared while both run.
  std::vector<int> offered;
  std::vector<int> received;
  bool overran = false;

  std::thread window([&] {
    bool wants = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      // Read before the take: once it is true, every offer has been made, so the take that follows
      // collects the rest. Read afterwards, it could end the loop with events still waiting.
      const bool finished = done.load();
      for (const KeyEvent& e : keys.take()) {
        std::size_t at = 0;
        // Decodes the character and subtracts FIRST to get back the key's number.
        received.push_back(static_cast<int>(base::unicode::next(e.key.text, at)) - FIRST);
      }
      received_count.store(received.size());
      if (finished || std::chrono::steady_clock::now() > deadline) break;
      // Flipping the flag each round lets some offers be refused; those must not turn up in
      // `received`.
      wants = !wants;
      keys.wants_keys.store(wants);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (int i = 0; offered.size() < TAKEN && !overran; ++i) {
    // Stay below the cap: wait for the window thread to catch up.
    while (offered.size() - received_count.load() >= HostKeys::CAPACITY && !overran) {
      // The count is stored after the take, so the difference is never less than what is waiting.
      // Below 64, there is room for one more event.
      std::this_thread::yield();
      overran = std::chrono::steady_clock::now() > deadline;
    }
    overran = overran || std::chrono::steady_clock::now() > deadline;
    // The number moves on after a refusal too, so `offered` has gaps that `received` must
    // reproduce.
    if (keys.offer(record(FIRST + i % SPAN, 0))) offered.push_back(i % SPAN);
  }
  done.store(true);
  window.join();
  // A run that hit the deadline fails here, before the lists are compared.
  ASSERT_FALSE(overran);
  EXPECT_EQ(received, offered);
}

// Leaves the state at its default, so events built here agree in state and differ only by key.
KeyEvent down(Key key) {
  KeyEvent event;
  event.key = std::move(key);
  return event;
}

TEST(KeyTwinsTest, DropsTheSecondCopyFromTheOtherSideWithin150Ms) {
  // A fixed starting point; the tests add offsets to it and never read the clock.
  const KeyTwins::Instant t0{};
  const KeyEvent a_down = *host_key_event(record('a', 0));
  const KeyEvent a_up = *host_key_event(record('a', 0, 0, false));
  const KeyEvent shifted = *host_key_event(record('a', 0, 1));

  {
    KeyTwins twins;
    EXPECT_TRUE(twins.host_new(a_down, t0));
    EXPECT_FALSE(twins.own_new(shifted, t0 + 100ms));  // modifiers do not count
    EXPECT_TRUE(twins.own_new(a_down, t0 + 110ms));    // the twin was used up
    EXPECT_FALSE(twins.host_new(a_down, t0 + 120ms));  // ... and is one itself
  }
  {
    KeyTwins twins;
    EXPECT_TRUE(twins.own_new(a_down, t0));
    // Exactly 150 ms is already too late to be a twin.
    EXPECT_TRUE(twins.host_new(a_down, t0 + 150ms));
  }
  {
    KeyTwins twins;  // opposite states
    EXPECT_TRUE(twins.host_new(a_down, t0));
    EXPECT_TRUE(twins.own_new(a_up, t0 + 5ms));
  }
  {
    KeyTwins twins;  // two from the same side
    EXPECT_TRUE(twins.host_new(a_down, t0));
    EXPECT_TRUE(twins.host_new(a_down, t0 + 10ms));
    // Each window copy uses up one of the two host entries, so the third, at 40 ms, finds none
    // left and is new.
    EXPECT_FALSE(twins.own_new(a_down, t0 + 20ms));
    EXPECT_FALSE(twins.own_new(a_down, t0 + 30ms));
    EXPECT_TRUE(twins.own_new(a_down, t0 + 40ms));
  }
  {
    KeyTwins twins;  // a named key against a character of the same name
    EXPECT_TRUE(twins.host_new(down(Key::of(NamedKey::Enter)), t0));
    // The text "Enter" does not equal the named key, so the host's entry stays and still matches
    // the named key 1 ms later.
    EXPECT_TRUE(twins.own_new(down(Key::character("Enter")), t0));
    EXPECT_FALSE(twins.own_new(down(Key::of(NamedKey::Enter)), t0 + 1ms));
  }
  {
    KeyTwins twins;  // an instant earlier than the entry's counts as age 0
    EXPECT_TRUE(twins.host_new(a_down, t0 + 1s));
    EXPECT_FALSE(twins.own_new(a_down, t0));
  }
}

}  // namespace
}  // namespace zl58_plugin::host_keys
