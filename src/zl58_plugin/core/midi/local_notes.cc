/*
 * Carries locally played notes as tagged 64-bit words and works out which note events pass on.
 * `note_at` stamps each word with the generation current at the push, so a later `release` makes
 * words still queued recognisably old. In `Sources`, `any_` is kept as the union of the local mask
 * and the channel masks: a release updates its own source first, then clears the note there only
 * if no other source has it.
 */
#include "zl58_plugin/core/midi/local_notes.h"

#include <algorithm>
#include <limits>

namespace zl58_plugin::midi::local_notes {

namespace {
constexpr std::uint64_t NOTE_WORD = std::uint64_t{1} << 8;
constexpr std::uint64_t PANIC_LAST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}  // namespace

// Bits 0-6 hold the note, 7 the on flag, 8 the note-word mark, 9-15 the velocity and 16-63 the
// generation. Note 60 on at velocity 100 in generation 0 is 60 + 128 + 256 + 51200 = 51644.
// Capping velocity at 127 keeps it out of the generation bits.
std::uint64_t LocalNotes::packet(std::uint8_t note, bool on, std::uint8_t velocity, std::uint64_t generation) {
  const std::uint64_t v = std::min<std::uint8_t>(velocity, 127);
  return (note & 0x7Fu) | (on ? std::uint64_t{1} << 7 : 0) | NOTE_WORD | (v << 9) | ((generation & GENERATION_MASK) << 16);
}

std::optional<Packet> LocalNotes::unpack(std::uint64_t word) {
  if ((word & NOTE_WORD) == 0) return std::nullopt;
  return Packet{static_cast<std::uint8_t>(word & 0x7F), ((word >> 7) & 1) != 0,
                static_cast<std::uint8_t>((word >> 9) & 0x7F), word >> 16};
}

bool LocalNotes::note_at(std::uint8_t note, bool on, std::uint8_t velocity) {
  if (note > 127) return false;
  return queue_.try_push(packet(note, on, velocity, generation()));
}

void LocalNotes::panic() {
  release();
  std::uint64_t current = panic_generation_.load(std::memory_order_acquire);
  std::uint64_t next;
  do {
    // Wrapping to 1 skips 0, which means no panic yet. A failed exchange reloads `current`, so
    // `next` is worked out again.
    next = current >= PANIC_LAST ? 1 : current + 1;
  } while (!panic_generation_.compare_exchange_weak(current, next, std::memory_order_acq_rel));
}

void LocalNotes::publish(const Mask& held) {
  held_[0].store(held.words[0], std::memory_order_release);
  held_[1].store(held.words[1], std::memory_order_release);
}

Mask LocalNotes::held() const {
  return Mask{{held_[0].load(std::memory_order_acquire), held_[1].load(std::memory_order_acquire)}};
}

bool LocalNotes::finish_standalone_panic(std::uint64_t token) {
  // A failed exchange overwrites only this by-value copy of `token`.
  return standalone_panic_.compare_exchange_strong(token, 0, std::memory_order_acq_rel);
}

bool Sources::midi_holds(std::size_t note) const {
  return std::any_of(channels_.begin(), channels_.end(), [&](const Mask& m) { return m.test(note); });
}

bool Sources::local(std::size_t note, bool held) {
  if (note >= note_mask::NOTES || local_.test(note) == held) return false;
  local_.set(note, held);
  if (held) {
    any_.set(note);
    return true;
  }
  if (midi_holds(note)) return false;
  any_.reset(note);
  return true;
}

bool Sources::physical(std::size_t channel, std::size_t note, bool held) {
  if (channel >= note_mask::CHANNELS || note >= note_mask::NOTES) return false;
  channels_[channel].set(note, held);
  if (held) {
    any_.set(note);
    // Unlike a local repeat, a repeated MIDI hold passes on again.
    return true;
  }
  if (local_.test(note) || midi_holds(note)) return false;
  any_.reset(note);
  return true;
}

void Sources::clear() {
  channels_ = {};
  local_.clear();
  any_.clear();
}

}  // namespace zl58_plugin::midi::local_notes
