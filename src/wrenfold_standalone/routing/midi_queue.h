// The standalone's MIDI between the input connections' reader threads (any
// number of producers) and the output stream's callback (the one consumer).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wrenfold_queue/atomic_queue.h"
#include "wrenfold_standalone/midi_event.h"

namespace wrenfold_standalone::routing {

// Sources 1..64 are the MIDI input connections; 0 is reserved.
inline constexpr std::uint16_t MAX_SOURCE = 64;
inline constexpr std::size_t SOURCES = MAX_SOURCE + 1;
inline constexpr std::size_t MIDI_QUEUE_CAPACITY = 2048;

// What the consumer learns from take_panic.
struct PanicRequest {
  bool requested = false;
  std::optional<std::uint64_t> tag;  // the last tagged panic, if any

  friend bool operator==(const PanicRequest&, const PanicRequest&) = default;
};

// One word taken by pop_raw.
struct Popped {
  enum class Kind { EMPTY, STALE, EVENT };
  Kind kind = Kind::EMPTY;
  MidiEvent event;  // meaningful for EVENT only; event.source is the source
};

// A bounded lock-free queue of packed channel messages with atomic side
// channels: a panic word, per-source releases and generations, and an
// overflow counter. Share one through std::shared_ptr. Nothing allocates
// after construction, and nothing takes a lock.
class MidiQueue {
 public:
  // How often a push tries a producer flag held by another reader thread
  // before it gives the message up.
  static constexpr int PUSH_ATTEMPTS = 1024;

  MidiQueue();
  MidiQueue(const MidiQueue&) = delete;
  MidiQueue& operator=(const MidiQueue&) = delete;

  // Validates and enqueues one channel message of 1 to 3 bytes from
  // `source`. Invalid messages (source above 64, a status outside
  // 0x80..0xEF, a data byte with its top bit set, a length that does not
  // fit the status) are dropped silently. A queue that stays busy or is
  // full drops the message, counts an overflow and requests a reset, so
  // that no note hangs for a lost note-off. Called by reader threads, never
  // by a real-time one: while another producer holds the flag it spins,
  // then yields, then naps, at most PUSH_ATTEMPTS times.
  void push(std::uint16_t source, std::span<const std::uint8_t> message);

  // Requests a reset of every sounding note (keeps a pending tag).
  void panic();
  // For a tag above 0, requests a reset carrying the tag, replacing
  // whatever was pending; otherwise nothing.
  void panic_tagged(std::int64_t tag);
  // Makes queued messages of a source 1..64 stale and asks the consumer to
  // release its notes; other sources are ignored.
  void release_source(std::uint16_t source);
  // The sources to release since the last call, bit s-1 for source s.
  std::uint64_t take_releases();

  // Consumer only. Takes the pending reset request; when there is one,
  // every queued message becomes stale and is discarded.
  PanicRequest take_panic();
  // Consumer only. Takes one word: nothing, a stale message, or an event.
  Popped pop_raw();

  // Messages lost to a full or busy queue since creation.
  std::uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }

 private:
  void overflow();

  wrenfold_queue::AtomicQueue queue_;
  // Bit 0: a reset is requested; bits 1..63: the last panic tag (0: none).
  std::atomic<std::uint64_t> panic_word_{0};
  std::atomic<std::uint64_t> overflows_{0};
  std::atomic<std::uint64_t> releases_{0};
  std::array<std::atomic<std::uint32_t>, SOURCES> generations_{};
};

}  // namespace wrenfold_standalone::routing
