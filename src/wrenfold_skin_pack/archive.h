// Single-file skin packs: a ZIP archive whose name ends in ".qmskin", read
// in memory into the same Files a pack folder gives. Nothing the archive
// declares is trusted: the entry count is read from the end record before
// the ZIP reader sees the bytes, every entry's data is unpacked by the
// reader itself within its kind's limit, and nothing is written to disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack::archive {

// Whether the extension of the path's last component (the text after its
// last ".", where a name whose only "." leads has none) is exactly "qmskin".
bool is_pack_file(const std::filesystem::path& path);

// Reads the single-file pack at `path` (not following a link; nothing but a
// plain file is read) within max_pack_bytes and unpacks it with `read`.
Files read_file(const std::filesystem::path& path, const Limits& limits, Report& report);

// The pack files held by the ZIP archive `bytes`; problems become findings,
// and the five that give up the whole archive leave the result empty.
Files read(std::string_view bytes, const Limits& limits, Report& report);

// Whether an entry name is operating-system clutter to skip without a
// finding: its last part is clutter by paths::ignored, or any part is
// "__MACOSX".
bool metadata(std::string_view name);

// The top-folder prefix ("night/") that every name shares when a pack was
// zipped together with its folder, or none (also when "skin.toml" lies at
// the top already or the folder's name is not a safe one).
std::optional<std::string> common_folder(const std::vector<std::string_view>& names);

}  // namespace wrenfold_skin_pack::archive
