// Work split over threads for the length of one call: the calling thread
// runs one part and waits for the others.
#pragma once

#include <span>
#include <string_view>

#include "base/function_ref.h"

namespace base {

// Runs every task, each after the first on a thread of its own named
// `name` (at most 15 bytes on Linux), the first on this thread, and returns
// when all have ended. A task whose thread cannot be started runs on this
// thread after the first. The tasks must not throw.
void side_by_side(std::span<const FunctionRef<void()>> tasks, std::string_view name);

}  // namespace base
