#include "base/check.h"

#include <unistd.h>

#include <cstdlib>

namespace base {

void fatal(std::string_view message) noexcept {
  // write(2) directly: no allocation, no locale, safe on the audio thread.
  auto put = [](const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(STDERR_FILENO, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  };
  put(message.data(), message.size());
  put("\n", 1);
  std::abort();
}

}  // namespace base
