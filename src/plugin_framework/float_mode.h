// Flush-to-zero for the length of a process call: denormal floats cost up to
// a hundred times more on some CPUs and are inaudible. The previous mode is
// restored when the guard ends, so the host's own code is unaffected.
#pragma once

#include <cstdint>

namespace plugin_framework {

class ScopedFlushToZero {
 public:
  ScopedFlushToZero();
  ~ScopedFlushToZero();
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

  // Whether denormal results become zero on this thread right now.
  static bool active();

 private:
  std::uint64_t saved_;
};

}  // namespace plugin_framework
