// What a plug-in library does before a host unloads it (CLAP deinit, VST3
// module exit): one process-wide function, set once by the library, so that
// no thread still runs the library's code once it is gone.
#pragma once

namespace plugin_framework {

// Sets the function; a null one does nothing.
void set_unload(void (*unload)());
// Runs it, if set.
void unload();

}  // namespace plugin_framework
