// Pack fonts: one OpenType or TrueType face a file, read by FreeType, whose
// embedding permission and licence let a pack carry it. The check compares
// the licence the manifest declares for a font with what the font's own
// tables name, and looks for the licence's text in the pack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/manifest.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack::font {

// What a font says about itself. The first four come from the naming
// table (name IDs 0, 7, 13 and 14; the first usable record of each wins),
// the vendor from the OS/2 table.
struct Names {
  std::optional<std::string> copyright;
  std::optional<std::string> trademark;
  std::optional<std::string> licence;
  std::optional<std::string> licence_url;
  std::optional<std::string> vendor;

  bool operator==(const Names&) const = default;
};

// The embedding permission of the OS/2 table's fsType.
enum class Permission : std::uint8_t { Installable, Restricted, PreviewAndPrint, Editable };

struct Face {
  Names names;
  std::optional<Permission> permission;  // none without OS/2 or a valid fsType

  bool operator==(const Face&) const = default;
};

// Reads face 0 of a font file, or a message.
base::expected<Face, std::string> read(std::string_view bytes);

// Checks the font at `file` against its `[[assets]]` entry (null when the
// manifest has none) and the pack's files, adding findings naming `file`.
void check(std::string_view file, std::string_view bytes, const manifest::Asset* asset, const Files& files,
           Report& report);

// The licence a text (ASCII lower case) names: "OFL-1.1", "Apache-2.0",
// "CC0-1.0", "Bitstream-Vera" or none.
std::optional<std::string_view> named_licence(std::string_view text) noexcept;

// The permission from an OS/2 table's version and fsType, as the OpenType
// specification reads them: before version 3 the least restrictive bit set
// counts, from version 3 on exactly one of the four values is valid.
std::optional<Permission> permission_of(std::uint16_t version, std::uint16_t fs_type) noexcept;

}  // namespace wrenfold_skin_pack::font
