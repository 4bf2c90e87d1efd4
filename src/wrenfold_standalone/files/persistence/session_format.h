// The session file's format: one compact JSON object holding the format
// version, the application id, the audio and MIDI settings and the
// instrument's saved state as an array of byte values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include "base/expected.h"

#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/files/debug_text.h"

namespace wrenfold_standalone::persistence {

inline constexpr std::uint32_t SESSION_FORMAT = 1;

struct SessionFile {
  std::uint32_t format = SESSION_FORMAT;
  std::string app_id;
  Config config;
  std::string plugin_state;  // bytes: the instrument's saved state

  friend bool operator==(const SessionFile&, const SessionFile&) = default;
};

void debug_append(std::string& out, const SessionFile& file);

// The file's text: no white space between tokens, keys in declaration order,
// non-ASCII characters as UTF-8. Fails (with the writer's message) only on a
// string that is not valid UTF-8.
base::expected<std::string, std::string> encode_session(const SessionFile& file);

// Reads one JSON value with optional white space around it. Each record is
// an object (unknown keys skipped at every level, a key given twice refused)
// or an array of its values in field order. Without "auto_midi" the setting
// is off; without "output", "input" or "midi_channel" they are none; every
// other key is required. Types and ranges are checked, nothing more. The
// error is the reader's message followed by " at line L column C".
base::expected<SessionFile, std::string> decode_session(std::string_view text);

}  // namespace wrenfold_standalone::persistence

template <>
struct fmt::formatter<wrenfold_standalone::persistence::SessionFile>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::persistence::SessionFile> {};
