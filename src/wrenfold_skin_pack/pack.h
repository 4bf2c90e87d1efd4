// Opening a skin pack: reading it as a folder or a single-file archive and
// running every check in a fixed order (the manifest, the signature, each
// file by its kind, the official pictures, the totals). The result is an
// accepted Pack or the Report that refused it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/expected.h"

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/manifest.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/signature.h"
#include "wrenfold_skin_pack/svg/test_draw.h"

namespace wrenfold_skin_pack {

// An opened and accepted pack; it does not change after the check.
struct Pack {
  manifest::Manifest manifest;
  Report report;  // holds no finding of severity Rejected
  std::optional<signature::Signed> signed_;  // a valid signature's record
  Files files;

  // Reads the pack at `path` (a single-file pack when its extension is
  // exactly "qmskin", else a folder) and checks it.
  static base::expected<Pack, Report> open(const std::filesystem::path& path, const Limits& limits,
                                         const PackContext& context);

  // Checks files already read, with the findings of reading in `report`.
  // `step` replaces the drawing step of the drawings' test drawings (tests).
  static base::expected<Pack, Report> check(Files files, Report report, const Limits& limits,
                                          const PackContext& context,
                                          const svg::DrawStep& step = svg::default_draw_step());

  // A pack file as text: none when no file has exactly that path or its
  // bytes are not UTF-8.
  std::optional<std::string_view> text(std::string_view path) const;
};

}  // namespace wrenfold_skin_pack
