/*
 * Turns a skin folder or archive into either an accepted Pack or the Report that refuses it.
 * Opening reads the files first and passes them on with the findings of reading, so both entry
 * points share one check. A missing or unreadable manifest ends the check at once, because later
 * steps need its id, version, licence and assets. After that, findings gather in the one Report
 * while the loop adds up pixels and fonts, and the refusal is decided at the end, so a maker sees
 * the problems together.
 */
#include "wrenfold_skin_pack/pack.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "wrenfold_skin_pack/archive.h"
#include "wrenfold_skin_pack/font.h"
#include "wrenfold_skin_pack/licence.h"
#include "wrenfold_skin_pack/paths.h"
#include "wrenfold_skin_pack/picture.h"
#include "wrenfold_skin_pack/svg/check.h"

namespace wrenfold_skin_pack {

namespace {

constexpr std::string_view MANIFEST = "skin.toml";

// Compares paths exactly and gives the first match, or null for a file the manifest does not list.
// The pointer leads into `m.assets`, so it must not outlive the manifest.
const manifest::Asset* asset_of(const manifest::Manifest& m, std::string_view path) {
  for (const manifest::Asset& a : m.assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace

base::expected<Pack, Report> Pack::open(const std::filesystem::path& path, const Limits& limits,
                                      const PackContext& context) {
  Report report;
  Files files = archive::is_pack_file(path) ? archive::read_file(path, limits, report)
                                            : Files::read_dir(path, limits, report);
  // Findings of reading do not stop here: a path that cannot be read goes on with the files it
  // gave, and can be told as "manifest.missing" as well.
  return check(std::move(files), std::move(report), limits, context);
}

base::expected<Pack, Report> Pack::check(Files files, Report report, const Limits& limits, const PackContext& context,
                                       const svg::DrawStep& step) {
  const std::string* manifest_bytes = files.get(MANIFEST);
  if (manifest_bytes == nullptr) {
    report.reject("manifest.missing", std::nullopt, fmt::format("no {} at the pack's top", MANIFEST));
    return tl::unexpected(std::move(report));
  }
  auto manifest = manifest::read(*manifest_bytes, report);
  if (!manifest) return tl::unexpected(std::move(report));
  // The signature goes before the manifest's check, which has to know whether the publisher is
  // first-party. Without a signed record that answer is false.
  auto signed_record = signature::verify(files, manifest->id, manifest->version, context.trusted_keys, report);
  manifest::check(*manifest, files, context,
                  signed_record && signed_record->publisher == signature::Publisher::FirstParty, report);

  std::uint64_t pixels = 0, fonts = 0;
  // One pack's test drawings share one allowance of time.
  svg::TestBudget budget;
  for (const auto& [path, bytes] : files) {
    // The bytes are tested before the extension is believed. A match skips the check by kind and
    // the official pictures, so a.png with ELF bytes gets no second finding for being a bad PNG.
    if (const auto code = paths::executable(bytes)) {
      report.reject("file.executable", path, fmt::format("{}: a pack holds no code", *code));
      continue;
    }
    // A path without a known kind is held to the rule for text.
    switch (paths::kind(path).value_or(paths::FileKind::Text)) {
      case paths::FileKind::Text:
        if (!base::unicode::valid(bytes)) report.reject("text.encoding", path, "not UTF-8 text");
        break;
      case paths::FileKind::Png:
        if (const auto size = picture::check(path, bytes, limits, report)) {
          // The cast makes the product 64-bit. Two pictures of 4000 by 2001 add 8004000 each,
          // 16008000 together. A picture that gives no size adds nothing.
          pixels += static_cast<std::uint64_t>(size->width) * size->height;
        }
        break;
      case paths::FileKind::Svg:
        pixels += svg::check(path, bytes, limits, context.test_draw, report, &budget, step);
        break;
      case paths::FileKind::Font:
        // Counted before the check, so a font with a finding of its own still counts towards the
        // total.
        ++fonts;
        font::check(path, bytes, asset_of(*manifest, path), files, report);
        break;
    }
    for (const OfficialPicture& official : context.official_pictures) {
      // Only identical bytes count as a copy. The `break` at the end of the loop limits a file to
      // one such finding, even when two official pictures are equal.
      if (official.bytes != bytes) continue;
      const manifest::Asset* asset = asset_of(*manifest, path);
      // The asset's own licence goes before the pack's. A file that is not listed, or is listed
      // without a licence, falls back to the pack's.
      const std::string& licence = asset != nullptr && asset->license ? *asset->license : manifest->license;
      if (licence::same_terms(licence, context.own_licence)) {
        report.add(Severity::Note, "asset.official", path,
                   fmt::format("the plug-in's own {}, under its licence ({})", official.name, licence));
      } else {
        // Review is not a refusal: the pack can still be accepted, and the finding stays in its
        // report.
        report.add(Severity::Review, "asset.official-copy", path,
                   fmt::format("a copy of the plug-in's own {} ({}) in a pack under {}: it needs the plug-in's "
                               "makers' additional permission",
                               official.name, context.own_licence, licence));
      }
      break;
    }
  }
  // A total equal to the limit passes, here and for the fonts.
  if (pixels > limits.max_pixels) {
    report.reject("pack.pixels", std::nullopt,
                  fmt::format("the pictures are {} pixels together, more than {}", pixels, limits.max_pixels));
  }
  if (fonts > limits.max_fonts) {
    report.reject("pack.fonts", std::nullopt, fmt::format("{} fonts, more than {}", fonts, limits.max_fonts));
  }
  if (report.rejected() != nullptr) return tl::unexpected(std::move(report));
  return Pack{std::move(*manifest), std::move(report), std::move(signed_record), std::move(files)};
}

std::optional<std::string_view> Pack::text(std::string_view path) const {
  const std::string* bytes = files.get(path);
  // Tested again because the check demands UTF-8 of the text kind only, while any file can be
  // asked for here. The view points into the pack's own bytes and must not outlive them.
  if (bytes == nullptr || !base::unicode::valid(*bytes)) return std::nullopt;
  return std::string_view(*bytes);
}

}  // namespace wrenfold_skin_pack
