/*
 * Decides which MIDI messages a pad may take: notes by range, controllers through wrenfold_learn.
 */
#include "zl58_plugin/pads.h"

#include "wrenfold_learn/midi_map.h"

namespace zl58_plugin::pads {

bool Binding::learnable() const {
  if (kind == Kind::NOTE) return channel < 16 && number < 128;
  return wrenfold_learn::Cc::learnable(channel, number);
}

}  // namespace zl58_plugin::pads
