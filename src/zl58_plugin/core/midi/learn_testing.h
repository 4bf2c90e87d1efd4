// Helpers shared by the tests of what MIDI learn offers.
#pragma once

#include <cstddef>
#include <string_view>

#include "wrenfold_learn/midi_map.h"
#include "zl58_plugin/core/midi/learn.h"

namespace zl58_plugin::midi::learn::testing {

// The row of LEARNABLE with `id`, which the test knows is there.
inline std::size_t id_index(std::string_view id) { return *wrenfold_learn::index(LEARNABLE, id); }

}  // namespace zl58_plugin::midi::learn::testing
