// Pack paths and file kinds: which names a pack may use (safe on every
// desktop system) and which kinds of file it may hold, the recognition of
// program code and archives by their first bytes, and the operating-system
// clutter that readers skip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack::paths {

enum class FileKind : std::uint8_t {
  Text,  // "toml", "txt", "md"
  Png,   // "png"
  Svg,   // "svg"
  Font,  // "otf", "ttf"
};

// "Text", "Png", "Svg" or "Font".
std::string_view name(FileKind kind) noexcept;
// A list of kinds as "[Png, Svg]".
std::string to_string(std::span<const FileKind> kinds);

// The kind by the extension after the last "." of the whole path, compared
// exactly; none for any other extension or none at all.
std::optional<FileKind> kind(std::string_view path) noexcept;

// The size limit of a file of that kind: max_font_bytes for Font,
// max_text_bytes for Text, max_picture_bytes otherwise (also without a kind).
std::uint64_t size_limit(const Limits& limits, std::optional<FileKind> kind) noexcept;

// Tests the pack path of a file against the path rules: its kind when it
// passes, else none after adding one Rejected finding for the first rule
// broken ("path.length", "path.unsafe", "path.depth" or "file.type").
std::optional<FileKind> check(std::string_view path, const Limits& limits, Report& report);

// Tests the pack path of a folder: the length rule and each part's safety;
// false after adding one Rejected finding.
bool check_dir(std::string_view path, const Limits& limits, Report& report);

// Why one part of a path is refused, or none when it is safe.
std::optional<std::string_view> safe_part(std::string_view part) noexcept;

// A short description of the program or archive the bytes begin with, or none.
std::optional<std::string_view> executable(std::string_view bytes) noexcept;

// Whether a folder entry's name is operating-system clutter to skip.
bool ignored(std::string_view name) noexcept;

}  // namespace wrenfold_skin_pack::paths

template <>
struct fmt::formatter<wrenfold_skin_pack::paths::FileKind> : fmt::formatter<std::string_view> {
  auto format(wrenfold_skin_pack::paths::FileKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(wrenfold_skin_pack::paths::name(kind), ctx);
  }
};
