// A set of MIDI note numbers 0..127 as two 64-bit words, and one such set a
// MIDI channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zl58_plugin::midi::note_mask {

inline constexpr std::size_t NOTES = 128;
inline constexpr std::size_t CHANNELS = 16;

struct Mask {
  std::array<std::uint64_t, 2> words{};

  // Notes from 128 up are never members; setting them does nothing.
  bool test(std::size_t note) const { return note < NOTES && ((words[note >> 6] >> (note & 63)) & 1) != 0; }
  void set(std::size_t note, bool on = true) {
    if (note >= NOTES) return;
    const std::uint64_t bit = std::uint64_t{1} << (note & 63);
    if (on) {
      words[note >> 6] |= bit;
    } else {
      words[note >> 6] &= ~bit;
    }
  }
  void reset(std::size_t note) { set(note, false); }
  bool any() const { return (words[0] | words[1]) != 0; }
  void clear() { words = {}; }

  Mask operator&(const Mask& other) const { return Mask{{words[0] & other.words[0], words[1] & other.words[1]}}; }
  Mask& operator|=(const Mask& other) {
    words[0] |= other.words[0];
    words[1] |= other.words[1];
    return *this;
  }
  bool operator==(const Mask&) const = default;

  // Calls `f` (note) for every member, in ascending order.
  template <class F>
  void each(F&& f) const {
    for (std::size_t w = 0; w < 2; ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        f(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      }
    }
  }
};

// One mask a MIDI channel 0..15.
using Channels = std::array<Mask, CHANNELS>;

}  // namespace zl58_plugin::midi::note_mask
