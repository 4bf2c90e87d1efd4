// How the engine plays: which held key a mono voice takes, and which model
// renders the voices.
#pragma once

#include <cstdint>

namespace zl58_plugin::engine {

// Which held key a mono or unison voice plays.
enum class NotePriority : std::uint8_t { LOW = 0, LAST = 1, HIGH = 2 };

// LO plays the cheap model; HI and ULTRA the full model at its two accuracies.
enum class QualityMode : std::uint8_t { LO = 0, HI = 1, ULTRA = 2 };

}  // namespace zl58_plugin::engine
