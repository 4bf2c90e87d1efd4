/*
 * Turns the command line's words into options in one pass from left to right, and derives the
 * state folder used when none is given. The first bad word ends the reading with its message.
 */
#include "programs/standalone_args.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "zl58_plugin/core/presets/library.h"

namespace zl58_standalone {

base::expected<Args, std::string> read_args(std::span<const std::string> args) {
  Args read;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      read.help = true;
      // Returns at once, so words after the help option are not checked, while a bad word before
      // it has already failed.
      return read;
    }
    if (arg == "--agents") {
      read.agents = true;
    } else if (arg == "--no-devices") {
      read.devices = false;
    } else if (arg == "--state-dir") {
      // A following option is not a folder; a single "-" or one character is.
      if (i + 1 == args.size() || (args[i + 1].size() >= 2 && args[i + 1].starts_with("--"))) {
        return tl::unexpected(std::string(STATE_DIR_MISSING));
      }
      if (const auto control = base::unicode::first_control(args[i + 1])) {
        return tl::unexpected(fmt::format(STATE_DIR_CONTROL, static_cast<std::uint32_t>(*control)));
      }
      // The increment consumes the folder's word; a repeated option replaces the earlier folder.
      read.state_dir = std::filesystem::path(args[++i]);
    } else {
      return tl::unexpected(fmt::format(UNKNOWN_ARGUMENT, arg));
    }
  }
  return read;
}

base::expected<std::filesystem::path, std::string> default_state_dir() {
  // A failure to find the shared folder passes through map unchanged.
  return zl58_plugin::presets::library::shared_dir().map(
      [](const std::filesystem::path& shared) { return shared / "Brackmoor" / "Standalone"; });
}

}  // namespace zl58_standalone
