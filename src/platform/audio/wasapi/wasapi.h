// The audio device library on Windows' WASAPI in shared mode: the active
// render and capture endpoints under their friendly names, each offering
// the engine's mix format (converted by the audio engine to any of the
// integer and float formats the runtime asks for), and event-driven streams
// on a thread of their own.
#pragma once

#include <memory>

#include "platform/audio/host.h"

namespace platform::audio::wasapi {

// The WASAPI host; COM is initialised (multi-threaded) on each thread that
// uses it.
std::shared_ptr<Host> host();

}  // namespace platform::audio::wasapi
