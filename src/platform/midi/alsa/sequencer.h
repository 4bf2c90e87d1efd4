// The MIDI input library on the ALSA sequencer. Each client is a sequencer
// client of its own. Input ports are those that can be read and subscribed
// to and are of a MIDI, synth or application type, named "<client>:<port>"
// without numbers, so that a saved name still finds a controller that came
// back with other numbers; the system client is left out and "Midi Through"
// comes last, after every real controller. A connection subscribes the port
// to an own port and reads it on a thread that waits on the sequencer and a
// wake-up descriptor; events become complete channel messages.
#pragma once

#include <alsa/asoundlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/midi/input.h"

namespace platform::midi::alsa {

// The kernel's loop-back client, listed after every other.
inline constexpr std::string_view THROUGH_CLIENT = "Midi Through";

std::shared_ptr<Library> library();

// The channel message that `event` carries, with its status byte: its
// length (1 to 3) in `bytes`, or 0 for events that are dropped (system
// exclusive, clock, tick, time code, active sensing and everything that is
// not a channel message).
std::size_t decode(const snd_seq_event_t& event, std::array<std::uint8_t, 3>& bytes);

}  // namespace platform::midi::alsa
