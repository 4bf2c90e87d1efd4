/*
 * Fills an empty MIDI input list from the listed ports. Trimming serves only the blank test:
 * "Keys" and "Keys " count as different names and are stored untrimmed.
 */
#include "wrenfold_standalone/runtime/default_midi.h"

#include <algorithm>

#include "base/unicode.h"

namespace wrenfold_standalone::runtime {

bool resolve_default_midi(Config& config, std::span<const std::string> ports) {
  if (!config.auto_midi || !config.midi_inputs.empty()) return false;
  for (const std::string& port : ports) {
    if (base::unicode::trim(port).empty()) continue;
    if (std::count(ports.begin(), ports.end(), port) > 1) continue;
    config.midi_inputs.push_back(port);
    return true;
  }
  return false;
}

}  // namespace wrenfold_standalone::runtime
