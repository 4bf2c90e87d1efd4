// The agent module's part in the application's life: hooks the standalone
// program installs on its application window.
#pragma once

namespace zl58_plugin::agent::awake {

// The application window's closing hook, called once when the window starts
// closing. The agent module has nothing to wind down at that moment (the
// endpoint goes with the editor, the files with end_of_app), so it does
// nothing; it is the place where such work would go.
void quitting();

}  // namespace zl58_plugin::agent::awake
