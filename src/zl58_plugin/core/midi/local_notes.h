// Notes played inside the instrument (on-screen keyboard, computer keyboard,
// agent calls), carried from the editor side to the audio thread as 64-bit
// words through a lock-free queue, and the audio side's record of which
// sources hold each note.
//
// A word that cannot be delivered bumps the generation; both sides then drop
// their local holds, and the audio side ignores words of older generations,
// so the two sides never disagree for long.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "wrenfold_queue/atomic_queue.h"
#include "zl58_plugin/core/midi/note_mask.h"

namespace zl58_plugin::midi::local_notes {

using note_mask::Mask;

inline constexpr std::size_t QUEUE_WORDS = 256;
// Words carry the low 48 bits of the generation.
inline constexpr std::uint64_t GENERATION_MASK = (std::uint64_t{1} << 48) - 1;

// One decoded note word.
struct Packet {
  std::uint8_t note = 0;  // 0..127
  bool on = false;
  std::uint8_t velocity = 0;  // 0..127
  std::uint64_t generation = 0;  // 48 bits

  float velocity_unit() const { return static_cast<float>(velocity) / 127.0f; }
  bool operator==(const Packet&) const = default;
};

// Shared by reference counting between the editor side (any number of
// senders, each failing instead of waiting) and one audio thread.
class LocalNotes {
 public:
  LocalNotes() : queue_(QUEUE_WORDS) {}
  LocalNotes(const LocalNotes&) = delete;
  LocalNotes& operator=(const LocalNotes&) = delete;

  // The word for a note (0..127) going on or off with `velocity` (above 127
  // becomes 127) in `generation` (its low 48 bits).
  static std::uint64_t packet(std::uint8_t note, bool on, std::uint8_t velocity, std::uint64_t generation);
  // The note word's fields; none for a word that is not a note word.
  static std::optional<Packet> unpack(std::uint64_t word);

  // Pushes a note word of the current generation; false when it was not
  // delivered (queue full or another sender pushing).
  bool note_at(std::uint8_t note, bool on, std::uint8_t velocity);
  // The current generation (48 bits).
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire) & GENERATION_MASK; }
  // A new generation: every note played inside the instrument is let go.
  void release() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  // `release`, then the next panic generation (1 .. 2^63 - 1, cycling).
  void panic();

  // Audio side: the next word, if any.
  std::optional<std::uint64_t> pop() { return queue_.try_pop(); }

  // The notes held by any source, as the audio side last published them.
  void publish(const Mask& held);
  Mask held() const;

  // 0 until the first panic.
  std::uint64_t panic_generation() const { return panic_generation_.load(std::memory_order_acquire); }
  // The standalone application's panic the audio side is to serve (0: none).
  void await_standalone_panic(std::uint64_t token) { standalone_panic_.store(token, std::memory_order_release); }
  bool standalone_panic_pending() const { return standalone_panic_.load(std::memory_order_acquire) != 0; }
  // Clears the awaited panic only if it is still `token`.
  bool finish_standalone_panic(std::uint64_t token);

 private:
  wrenfold_queue::AtomicQueue queue_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> panic_generation_{0};
  std::atomic<std::uint64_t> standalone_panic_{0};
  std::array<std::atomic<std::uint64_t>, 2> held_{};
};

// Audio side: which MIDI channels and the local sources hold each note, so
// that a note sounds while any source holds it and stops only when the last
// one lets go.
class Sources {
 public:
  // A local hold or release; whether the note event is to be passed on.
  // Notes from 128 up and repeats of the recorded state pass nothing.
  bool local(std::size_t note, bool held);
  // A MIDI hold or release on `channel`; whether the event is to be passed
  // on. Channels from 16 and notes from 128 up pass nothing.
  bool physical(std::size_t channel, std::size_t note, bool held);

  // Lets go of every locally held note, calling `off` (note) for those that
  // no MIDI channel still holds.
  template <class F>
  void release_local(F&& off) {
    const Mask released = local_;
    local_.clear();
    released.each([&](std::size_t note) {
      if (!midi_holds(note)) {
        any_.reset(note);
        off(note);
      }
    });
  }
  void clear();

  // The notes held by any source.
  const Mask& held() const { return any_; }

 private:
  bool midi_holds(std::size_t note) const;

  note_mask::Channels channels_{};
  Mask local_{};
  Mask any_{};
};

}  // namespace zl58_plugin::midi::local_notes
