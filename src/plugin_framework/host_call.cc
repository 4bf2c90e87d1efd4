#include "plugin_framework/host_call.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "plugin_framework/core/log.h"

namespace plugin_framework::detail {

void tell_failure(const FailureLog& log, std::string_view call, const char* what) noexcept {
  try {
    const std::string line =
        fmt::format("{}: {} failed ({}); the host was given a failure instead", log.plugin, call, what);
    if (log.write != nullptr) {
      log.write(log.host, line.c_str());
    } else {
      logger().error("{}", line);
    }
  } catch (...) {
    // Not even the line could be made: say the least there is to say.
    std::fputs("A plug-in call failed, and so did telling it.\n", stderr);
  }
}

}  // namespace plugin_framework::detail
