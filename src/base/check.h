// Programming errors and broken invariants: print one line and stop.
#pragma once

#include <string_view>

namespace base {

// Writes `message` and a newline to standard error, then aborts. Used where
// continuing would compute garbage (a broken numerical invariant, a queue
// built with an impossible capacity); never for bad outside input.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace base

// Stops the program with `message` when `condition` does not hold. Always
// evaluated, in every build type.
#define BASE_CHECK(condition, message)  \
  do {                                  \
    if (!(condition)) [[unlikely]] {    \
      ::base::fatal(message);           \
    }                                   \
  } while (false)
