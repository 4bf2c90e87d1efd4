// The automatic MIDI input: with no input chosen, the first listed port whose
// name is neither blank nor shared with another port.
#pragma once

#include <span>
#include <string>

#include "wrenfold_standalone/files/config.h"

namespace wrenfold_standalone::runtime {

// With `auto_midi` on and no MIDI input chosen, makes the first usable port
// of `ports` (in listing order, exactly as listed) the only input. Skipped:
// names that are empty or white space only, and names that occur more than
// once (every occurrence, since such a name cannot say which port it means).
// Whether `config` changed. Pure: safe on any thread.
bool resolve_default_midi(Config& config, std::span<const std::string> ports);

}  // namespace wrenfold_standalone::runtime
