// The standalone program's command line: its options, its help text and the
// state folder it keeps its session in.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace zl58_standalone {

// The application id the runtime stores in and checks against its session.
inline constexpr std::string_view APP_ID = "com.quellmark.brackmoor";

// The help text, written in these two pieces one after the other.
inline constexpr std::string_view HELP_FIRST =
    "Brackmoor standalone\n"
    "\n"
    "Audio and MIDI settings are in the editor's settings menu.\n"
    "--no-devices     Open the editor without accessing audio or MIDI hardware\n"
    "--state-dir DIR  Keep this session in a separate directory\n";
inline constexpr std::string_view HELP_SECOND =
    "--agents         Allow AI agents (MCP, through zl58-mcp) for this session\n";

// The bad command line's messages (a line feed follows each).
inline constexpr std::string_view STATE_DIR_MISSING = "--state-dir requires a directory. Use --help.";
inline constexpr std::string_view STATE_DIR_CONTROL =
    "--state-dir holds the control character U+{:04X}; a directory's name holds none. Use --help.";
inline constexpr std::string_view UNKNOWN_ARGUMENT = "Unknown argument: {}. Use --help.";

struct Args {
  bool help = false;  // the help text was asked for: nothing else counts
  std::optional<std::filesystem::path> state_dir;
  bool devices = true;
  bool agents = false;
};

// The arguments after the program's name, each compared exactly. The error
// is the bad command line's message.
base::expected<Args, std::string> read_args(std::span<const std::string> args);

// The default state folder: the shared data folder's "Brackmoor/Standalone",
// or why there is none.
base::expected<std::filesystem::path, std::string> default_state_dir();

}  // namespace zl58_standalone
