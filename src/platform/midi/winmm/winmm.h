// The MIDI input library on the Windows multimedia MIDI interface: input
// devices by index under their product names (two devices of one name make
// that name ambiguous), short messages delivered on the driver's callback
// thread, system messages dropped. Creating a client never fails there.
#pragma once

#include <memory>

#include "platform/midi/input.h"

namespace platform::midi::winmm {

std::shared_ptr<Library> library();

}  // namespace platform::midi::winmm
