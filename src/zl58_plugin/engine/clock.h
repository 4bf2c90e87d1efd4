// The clock behind the engine's deadlines, its load measurement and the
// spares' wait for settings to stand still; tests replace it.
#pragma once

#include <chrono>

namespace zl58_plugin::engine {

using Clock = std::chrono::steady_clock;
using Now = Clock::time_point (*)();

}  // namespace zl58_plugin::engine
