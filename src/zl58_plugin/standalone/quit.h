// The standalone program's quit key and quit request. The editor's key
// handler, which sees the keys typed into its own window, and the
// standalone's top-level window both test for the key; the top-level
// window acts on the request at its next frame. Here, below both, so that
// the editor can reach them; the plug-in library never acts on them.
#pragma once

#include <atomic>

#include "platform/window/event.h"

namespace zl58_plugin::standalone_quit {

// A quit has been requested and not yet acted on.
inline std::atomic<bool> QUIT{false};

// Whether the event is the quit key: "q" pressed in any ASCII case with
// Control and without Alt, AltGraph, Meta and Super.
bool quits(const platform::window::Event& event);
// Sets QUIT.
void request_quit();
// Reads and clears QUIT.
bool quit_requested();

}  // namespace zl58_plugin::standalone_quit
