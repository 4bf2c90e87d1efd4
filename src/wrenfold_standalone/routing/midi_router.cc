/*
 * Tracks which source holds which note and turns incoming events into those the block should see.
 * A note sounds when its first source starts it and ends when its last source lets go. held_ has
 * one bit per source and note, and holders_ counts those bits per note, so set and reset must go
 * with a matching change of the count. owner_ remembers the source that started a note, so that
 * its note-off goes out under the same source.
 */
#include "wrenfold_standalone/routing/midi_router.h"

#include <bit>

namespace wrenfold_standalone::routing {
namespace {

constexpr std::uint8_t NOTE_OFF = 0x80;
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint8_t CONTROL_CHANGE = 0xB0;
constexpr std::uint8_t ALL_SOUND_OFF = 120;
constexpr std::uint8_t ALL_NOTES_OFF = 123;

// Undoes the cell formula channel × 128 + note: cell 316 gives status 0x82 and note 60.
MidiEvent note_off(std::uint16_t source, std::size_t cell, std::uint8_t velocity) {
  return MidiEvent{.source = source,
                   .status = static_cast<std::uint8_t>(NOTE_OFF | (cell / 128)),
                   .data1 = static_cast<std::uint8_t>(cell % 128),
                   .data2 = velocity,
                   .len = 3};
}

}  // namespace

// Source 3 and cell 60 give bit 6204, which is bit 60 of word 96. Nothing is range-checked here,
// so callers must do it first.
bool MidiRouter::test(std::uint16_t source, std::size_t cell) const {
  const std::size_t bit = source * CELLS + cell;
  return (held_[bit / 64] >> (bit % 64)) & 1;
}

void MidiRouter::set(std::uint16_t source, std::size_t cell) {
  const std::size_t bit = source * CELLS + cell;
  held_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void MidiRouter::reset(std::uint16_t source, std::size_t cell) {
  const std::size_t bit = source * CELLS + cell;
  held_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
}

// Call only while the source's bit is set: the count is unsigned, and taking one from 0 would wrap
// to 65535.
bool MidiRouter::let_go(std::uint16_t source, std::size_t cell) {
  reset(source, cell);
  return --holders_[cell] == 0;
}

bool MidiRouter::holds(std::uint16_t source, std::uint8_t channel, std::uint8_t note) const {
  return source <= MAX_SOURCE && channel < 16 && note < 128 && test(source, cell(channel, note));
}

// Both tables must go together, or the counts would no longer match the bits. Old owners do no
// harm, as the next first holder overwrites its entry.
void MidiRouter::clear() {
  held_.fill(0);
  holders_.fill(0);
}

std::size_t MidiRouter::route_into(const MidiEvent& event, std::span<MidiEvent> out) {
  if (event.source > MAX_SOURCE || out.empty()) return 0;
  const std::uint8_t channel = event.status & 0x0F;
  // Runs before any bookkeeping, so a filtered note is never recorded as held. The status counts
  // channels from 0, the filter from 1.
  if (filter_ && channel + 1 != *filter_) return 0;
  const std::uint8_t kind = event.status & 0xF0;

  if (kind == CONTROL_CHANGE && (event.data1 == ALL_SOUND_OFF || event.data1 == ALL_NOTES_OFF)) {
    if (scope_ != 0) {
      clear();
      out[0] = event;
      return 1;
    }
    std::size_t written = 0;
    for (std::uint8_t note = 0; note < 128; ++note) {
      const std::size_t c = cell(channel, note);
      if (!test(event.source, c)) continue;
      // let_go stands first so that the hold is dropped even when `out` is full. The event itself
      // is not passed on, only the note-offs for notes no other source holds.
      if (let_go(event.source, c) && written < out.size()) out[written++] = note_off(owner_[c], c, 0);
    }
    return written;
  }

  if (kind == NOTE_OFF || kind == NOTE_ON) {
    // A data1 above 127 would land in the next channel's cells.
    if (event.len != 3 || event.data1 > 127) return 0;
    const std::size_t c = cell(channel, event.data1);
    const bool start = kind == NOTE_ON && event.data2 != 0;
    if (start) {
      // A repeat must not raise the count, since the source will drop its hold only once.
      if (test(event.source, c)) return 0;
      set(event.source, c);
      if (++holders_[c] > 1) return 0;
      owner_[c] = event.source;
      out[0] = event;
      return 1;
    }
    // The order matters: let_go may run only after test has found the hold.
    if (!test(event.source, c) || !let_go(event.source, c)) return 0;
    out[0] = note_off(owner_[c], c, event.data2);
    return 1;
  }

  out[0] = event;
  return 1;
}

MidiRouter::Released MidiRouter::release_source_into(std::uint16_t source, std::span<MidiEvent> out) {
  if (source > MAX_SOURCE) return {.count = 0, .done = true};
  const std::size_t limit = std::min(out.size(), RELEASE_BATCH);
  std::uint32_t& cursor = cursors_[source];
  std::size_t written = 0;
  // Walk the source's bits a word at a time; its 2048 cells are contiguous.
  const std::size_t first_word = source * WORDS_PER_SOURCE;
  while (cursor < CELLS && written < limit) {
    // Shifts out the cells before the cursor, so the lowest set bit is the next held note. With
    // the cursor at 65 and cell 70 held, five zeros follow and c is 65 + 5.
    const std::uint64_t word = held_[first_word + cursor / 64] >> (cursor % 64);
    if (word == 0) {
      cursor = (cursor / 64 + 1) * 64;
      continue;
    }
    const std::size_t c = cursor + std::countr_zero(word);
    cursor = static_cast<std::uint32_t>(c + 1);
    // A note another source still holds gives no event and does not count towards the limit.
    if (let_go(source, c)) out[written++] = note_off(owner_[c], c, 0);
  }
  // When the batch fills before the cursor reaches the end, done stays false even if no note is
  // left; the next call then returns count 0 and done.
  Released released{.count = written, .done = cursor >= CELLS};
  if (released.done) cursor = 0;
  return released;
}

}  // namespace wrenfold_standalone::routing
