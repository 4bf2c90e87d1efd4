// Notices for the person at the host: one line, written to a host's log
// when an instance's host offers one (CLAP's clap.log), else to standard
// error. Any thread may write one.
#pragma once

#include <string_view>

namespace plugin_framework {

// Writes `line` (without its line feed) to the log of the oldest listed
// host, or to standard error when none is listed. Never throws.
void notice(std::string_view line) noexcept;

// Lists a host's log under `key` (an instance) until `remove_host_log`:
// `write` puts one line into it as information. The instance removes it
// before it goes; a notice never runs `write` after that returns.
void add_host_log(const void* key, void (*write)(const void* key, const char* line));
void remove_host_log(const void* key) noexcept;

}  // namespace plugin_framework
