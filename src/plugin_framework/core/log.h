// The framework's logger: lines on standard error with the usual levels.
// It is private to this library (not in spdlog's global registry), so a host
// that uses spdlog itself keeps its own default logger.
#pragma once

#include <spdlog/logger.h>

namespace plugin_framework {

// Makes the logger; called by the entry points. Later calls change nothing.
void setup_logger();

// The logger, made on first use if no entry point did so.
spdlog::logger& logger();

}  // namespace plugin_framework
