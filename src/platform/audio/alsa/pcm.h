// The audio device library on alsa-lib's PCM interface. Devices are
// "default" (first, when it opens for playback: the default output) and the
// PCM names of the device hints. A stream has a period of exactly the
// requested buffer frames and a thread of its own that waits on the PCM's
// descriptors and a wake-up descriptor; underruns and overruns are recovered
// and reported as xruns, other failures end the stream through the
// handler's error. alsa-lib's own messages to standard error are silenced.
#pragma once

#include <memory>

#include "platform/audio/host.h"

namespace platform::audio::alsa {

// At most this many channels are probed for each format of a device.
inline constexpr unsigned MAX_PROBED_CHANNELS = 32;

// The ALSA host. Shared: devices and streams may outlive the caller's copy.
std::shared_ptr<Host> host();

}  // namespace platform::audio::alsa
