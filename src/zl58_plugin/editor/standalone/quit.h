// The standalone program's quit key. The editor's key handler, which sees
// the keys typed into its own window, and the standalone's top-level window
// both test for it; the request itself travels in the run's
// `plugin_framework::StandaloneRequests`, which the top-level window acts on
// at its next frame. Here, in the editor's library, which the standalone's
// bridge sits above, so that both reach it; the plug-in never acts on it.
#pragma once

#include "platform/window/event.h"

namespace zl58_plugin::standalone_quit {

// Whether the event is the quit key: "q" pressed in any ASCII case with
// Control and without Alt, AltGraph, Meta and Super.
bool quits(const platform::window::Event& event);

}  // namespace zl58_plugin::standalone_quit
