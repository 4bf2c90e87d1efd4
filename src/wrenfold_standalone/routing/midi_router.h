// Turns the MIDI queue's messages into one block's events on the audio
// callback: the channel filter, notes held by several sources turned on
// once and off once, and the release of a source that went away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wrenfold_standalone/midi_event.h"
#include "wrenfold_standalone/routing/midi_queue.h"

namespace wrenfold_standalone::routing {

// Owned by one output stream's callback and used on its thread only. Holds
// about 25 KB of tables; nothing allocates, locks or blocks.
class MidiRouter {
 public:
  static constexpr std::size_t CELLS = 16 * 128;  // (channel, note) pairs
  // Free event slots that route_into may need: a per-source All Notes Off
  // becomes up to 128 note-offs.
  static constexpr std::size_t ROOM = 128;
  // At most this many note-offs per release_source_into call.
  static constexpr std::size_t RELEASE_BATCH = 256;

  struct Released {
    std::size_t count = 0;  // events written
    bool done = false;      // the source holds nothing any more

    friend bool operator==(const Released&, const Released&) = default;
  };

  // `filter`: the one channel 1..16 let through, or none for all.
  // `scope`: 0 resets notes per source; otherwise a reset clears all.
  static MidiRouter with_scope(std::optional<std::uint8_t> filter, std::uint8_t scope) {
    return MidiRouter(filter, scope);
  }

  // Forgets which notes are held (after a reset the processor silences
  // them itself); owners and release cursors stay.
  void clear();

  // Routes one event from the queue into `out` and gives the number of
  // events written: 0, 1, or for a per-source All Sound Off or All Notes
  // Off up to 128 note-offs. `out` should have ROOM slots; events beyond
  // its end are dropped. Events of sources above 64 are dropped.
  std::size_t route_into(const MidiEvent& event, std::span<MidiEvent> out);

  // Writes note-offs for the notes `source` still holds (at most
  // RELEASE_BATCH and at most out.size()), going on where the last call for
  // that source stopped.
  Released release_source_into(std::uint16_t source, std::span<MidiEvent> out);

  // Whether `source` holds `note` on `channel` (0..15).
  bool holds(std::uint16_t source, std::uint8_t channel, std::uint8_t note) const;
  // How many sources hold `note` on `channel` (0..15).
  std::uint16_t holders(std::uint8_t channel, std::uint8_t note) const {
    return channel < 16 && note < 128 ? holders_[cell(channel, note)] : 0;
  }

 private:
  static constexpr std::size_t WORDS_PER_SOURCE = CELLS / 64;

  MidiRouter(std::optional<std::uint8_t> filter, std::uint8_t scope) : filter_(filter), scope_(scope) {}

  static std::size_t cell(std::uint8_t channel, std::uint8_t note) { return std::size_t{channel} * 128 + note; }
  bool test(std::uint16_t source, std::size_t cell) const;
  void set(std::uint16_t source, std::size_t cell);
  void reset(std::uint16_t source, std::size_t cell);
  // Drops `source`'s hold on `cell`; true when that was the last hold.
  bool let_go(std::uint16_t source, std::size_t cell);

  // One bit per (source, channel, note): source × CELLS + channel × 128 +
  // note. Bits rather than bytes, so a reset clears 16 KB.
  std::array<std::uint64_t, SOURCES * WORDS_PER_SOURCE> held_{};
  std::array<std::uint16_t, CELLS> holders_{};
  std::array<std::uint16_t, CELLS> owner_{};
  std::array<std::uint32_t, SOURCES> cursors_{};
  std::optional<std::uint8_t> filter_;
  std::uint8_t scope_;
};

}  // namespace wrenfold_standalone::routing
