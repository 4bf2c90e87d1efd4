// How one process call is cut into engine calls: events are handled at
// their frames, and the audio between them is rendered in chunks short
// enough for the engine's buffers and, while parameters glide, short enough
// for the glides to move smoothly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "plugin_framework/core/buffer.h"

namespace zl58_plugin::blocks {

inline constexpr std::size_t CHUNK = 128;        // the most frames of one engine call
inline constexpr std::size_t MOVING_CHUNK = 32;  // the most while parameters glide

// Runs one call of `frames` frames on `block`, which offers:
//   next_event() -> optional event with a `timing`: the call's events in frame order;
//   midi(event) -> bool: handles one event; true when it changed a parameter;
//   moving() -> bool: whether any parameter glides;
//   refollow() -> bool: takes up changed parameters; whether any still glides;
//   render(pos, count): renders frames [pos, pos + count).
// Every event at or before a frame is handled before the chunk that starts
// there; a chunk ends at the next event. Events at or beyond the end are
// handled after the last chunk, so they count from the next call.
template <class Block>
void run(Block& block, std::size_t frames) {
  auto pending = block.next_event();
  std::size_t pos = 0;
  while (pos < frames) {
    bool changed = false;
    while (pending && pending->timing <= pos) {
      if (block.midi(*pending)) changed = true;
      pending = block.next_event();
    }
    bool gliding = false;
    if (changed || block.moving()) gliding = block.refollow();
    std::size_t end = pending ? std::min<std::size_t>(pending->timing, frames) : frames;
    end = std::min(end, pos + (gliding ? MOVING_CHUNK : CHUNK));
    end = std::max(end, pos + 1);
    block.render(pos, end - pos);
    pos = end;
  }
  while (pending) {
    block.midi(*pending);
    pending = block.next_event();
  }
}

// The frames [pos, pos + out.size()) of the first auxiliary input mixed to
// one channel (the mean over its channels; a sample that is not finite, or
// beyond the input's end, counts as 0) into `out`. Empty when there is no
// input or it has no channel.
std::span<const float> mixed_input(const plugin_framework::AuxiliaryBuffers& aux, std::size_t pos,
                                   std::span<float> out);

}  // namespace zl58_plugin::blocks
