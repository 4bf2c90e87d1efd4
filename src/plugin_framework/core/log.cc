#include "plugin_framework/core/log.h"

#include <memory>

#include <spdlog/sinks/stdout_sinks.h>

namespace plugin_framework {

spdlog::logger& logger() {
  // The sink writes whole lines under its own mutex; safe from any thread.
  static spdlog::logger instance("zl58", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  return instance;
}

void setup_logger() { logger().set_level(spdlog::level::info); }

}  // namespace plugin_framework
