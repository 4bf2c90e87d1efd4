/*
 * Builds small packs in memory or in a temporary folder, runs them through the check and compares
 * the findings as lines of code, path and message, with "-" where a finding has no path. The
 * helpers supply a manifest and a host that fit each other, so a test changes just the part it is
 * about. Where the whole list is matched with ElementsAre, an extra finding fails the test;
 * Contains lets other findings stand beside the expected one.
 */
#include "wrenfold_skin_pack/pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/temp_dir.h"
#include "wrenfold_skin_pack/archive_testing.h"
#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/font_testing.h"
#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/signature_testing.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::lines;

// The id and version are repeated in the signed archive's test, and the plugin is the one `host`
// names, so changes here must be made there too. `extra` is appended as it stands after the
// licence line.
std::string manifest_text(std::string_view license = "CC-BY-4.0", std::string_view extra = "") {
  return "format = 1\nid = \"maker.night-panel\"\nname = \"Night panel\"\nversion = \"1.2.3\"\nplugin = \"zl-58\"\n"
         "license = \"" +
         std::string(license) + "\"\n" + std::string(extra);
}

// `own_licence` differs from the default licence of `manifest_text`, which the test of official
// pictures relies on to get both outcomes.
PackContext host() {
  PackContext context;
  context.plugin_version = "0.1.2";
  context.plugin_id = "zl-58";
  context.own_licence = "GPL-3.0-or-later";
  return context;
}

// Takes the same path as Pack::open after reading: the report filled by `from_memory` is handed on
// to the check, so findings of both stages appear in the result.
base::expected<Pack, Report> check_files(std::vector<std::pair<std::string, std::string>> entries,
                                       const PackContext& context = host(), const Limits& limits = Limits{}) {
  Report report;
  Files files = Files::from_memory(std::move(entries), limits, report);
  return Pack::check(std::move(files), std::move(report), limits, context);
}

std::vector<std::string> refusal(const base::expected<Pack, Report>& result) {
  // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value. An accepted
  // pack then gives an empty list instead of reading an error that is not there.
  EXPECT_FALSE(result.has_value());
  return result ? std::vector<std::string>{} : lines(result.error());
}

TEST(Pack, TheManifestComesFirst) {
  base::TempDir dir;
  // The manifest lies one folder too deep, so it is not found at the top. The ELF bytes in
  // knob.png would be a finding of their own if the check went on.
  dir.write("night/sub/skin.toml", manifest_text());
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // escape.
  dir.write("night/knob.png", "\x7f" "ELF rest");
  EXPECT_THAT(refusal(Pack::open(dir.path() / "night", Limits{}, host())),
              ElementsAre("manifest.missing -: no skin.toml at the pack's top"));
  // A manifest that cannot be read stops every later check.
  EXPECT_THAT(refusal(check_files({{"skin.toml", "format = 2\n"}, {"knob.png", "\x7f" "ELF"}, {"a.svg", "<a"}})),
              ElementsAre("manifest.format skin.toml: format 2: a newer plug-in is needed (this one reads 1)"));
}

TEST(Pack, EachFileByItsKind) {
  // Four bad files in one pack show that a finding for one does not keep the next from being
  // checked.
  const auto result = check_files({{"skin.toml", manifest_text()},
                                   {"a.png", "\x7f" "ELF\x02\x01\x01"},
                                   {"b.txt", "\xff\xfe"},
                                   {"c.svg", testing::drawing("<script/>")},
                                   {"d.png", "nope"}});
  const auto found = refusal(result);
  EXPECT_THAT(found, Contains(HasSubstr("file.executable a.png: ")));
  // The program bytes replace the picture check for a.png, while d.png, with no known program
  // bytes, reaches it.
  EXPECT_THAT(found, Not(Contains(HasSubstr("picture.png a.png"))));
  EXPECT_THAT(found, Contains("text.encoding b.txt: not UTF-8 text"));
  EXPECT_THAT(found, Contains("svg.refused c.svg: `script`: code or foreign content: a pack holds no code"));
  EXPECT_THAT(found, Contains("picture.png d.png: not a PNG"));
}

TEST(Pack, TotalsOfFontsAndPixels) {
  std::vector<std::pair<std::string, std::string>> entries{{"skin.toml", manifest_text()}};
  // Five fonts are one over the limit of 4. The licence text "x" also earns each a "font.licence"
  // finding, counted below to show that fonts are still checked one by one beyond the limit.
  for (int i = 1; i <= 5; ++i) entries.emplace_back("f" + std::to_string(i) + ".ttf", testing::font_with_licence("x"));
  const auto fonts = refusal(check_files(entries));
  EXPECT_THAT(fonts, Contains("pack.fonts -: 5 fonts, more than 4"));
  EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(), [](const std::string& l) { return l.starts_with("font.licence"); }),
            5);

  testing::PngSpec big;
  big.width = 4000;
  // One row more than 2000: two pictures of 4000 by 2000 would make exactly 16000000 pixels, which
  // the total allows.
  big.height = 2001;
  big.color_type = PNG_COLOR_TYPE_GRAY;
  const std::string png = testing::png(big);
  EXPECT_THAT(refusal(check_files({{"skin.toml", manifest_text()}, {"a.png", png}, {"b.png", png}})),
              Contains("pack.pixels -: the pictures are 16008000 pixels together, more than 16000000"));
}

TEST(Pack, OfficialPictures) {
  const std::string knob = testing::png(6, 6);
  PackContext context = host();
  context.official_pictures = {{"knob", knob}};
  // The same bytes are packed twice under different licences. This pack's licence is the plug-in's
  // own, which makes the finding a note.
  const auto own = check_files({{"skin.toml", manifest_text("GPL-3.0-or-later")}, {"k.png", knob}}, context);
  // Fatal, because the next line reads the report of an accepted pack.
  ASSERT_TRUE(own) << fmt::format("{}", own.error());
  EXPECT_THAT(lines(own->report), Contains("asset.official k.png: the plug-in's own knob, under its licence "
                                           "(GPL-3.0-or-later)"));
  // With the default CC-BY-4.0 the copy is marked for review, yet the pack is accepted.
  const auto other = check_files({{"skin.toml", manifest_text()}, {"k.png", knob}}, context);
  ASSERT_TRUE(other) << fmt::format("{}", other.error());
  EXPECT_THAT(lines(other->report),
              Contains("asset.official-copy k.png: a copy of the plug-in's own knob (GPL-3.0-or-later) in a pack under "
                       "CC-BY-4.0: it needs the plug-in's makers' additional permission"));
}

TEST(Pack, FoldersFilesAndTheExtension) {
  base::TempDir dir;
  // A folder with the archive's extension is still read as an archive, so the reader complains,
  // and the check then finds no manifest among the files.
  std::filesystem::create_directories(dir.path() / "x.qmskin");
  EXPECT_THAT(refusal(Pack::open(dir.path() / "x.qmskin", Limits{}, host())),
              ElementsAre("pack.file -: the pack file is not a plain file",
                          "manifest.missing -: no skin.toml at the pack's top"));
  // The opposite case: the bytes are a ZIP archive, but neither extension is exactly "qmskin", so
  // each is read as a folder.
  for (const char* name : {"x.zip", "x.QMSKIN"}) {
    dir.write(name, testing::zip({{"skin.toml", manifest_text()}}));
    EXPECT_THAT(refusal(Pack::open(dir.path() / name, Limits{}, host())),
                ElementsAre("pack.folder -: the pack is not a folder", "manifest.missing -: no skin.toml at the pack's top"))
        << name;
  }
}

TEST(Pack, ASignedArchiveIsAccepted) {
  const testing::KeyPair keys;
  const signature::TrustedKey trusted[] = {keys.trusted("market-1", false)};
  PackContext context = host();
  context.trusted_keys = trusted;
  context.test_draw = true;
  const std::string png = testing::png(4, 4);
  const std::string art = testing::drawing("<rect width=\"50\" height=\"50\" fill=\"red\"/>");
  Report ignored;
  // The files to be signed leave out signature.toml, which is made from them and cannot cover
  // itself.
  const Files unsigned_files =
      Files::from_memory({{"skin.toml", manifest_text()}, {"knob.png", png}, {"art.svg", art}}, Limits{}, ignored);
  // The id and version are those of the manifest, which the check passes to the verification.
  const auto file = testing::signed_file(keys, "market-1", "maker.night-panel", "1.2.3", "marketplace", "2024-05-01",
                                         unsigned_files);
  base::TempDir dir;
  // The three signed files go in with the same bytes as above, and the signature is added as a
  // fourth.
  const auto path = dir.write("night.qmskin", testing::zip({{"skin.toml", manifest_text()},
                                                           {"knob.png", png},
                                                           {"art.svg", art},
                                                           {"signature.toml", testing::toml_text(file)}}));
  const auto pack = Pack::open(path, Limits{}, context);
  ASSERT_TRUE(pack) << fmt::format("{}", pack.error());
  ASSERT_TRUE(pack->signed_);
  EXPECT_EQ(pack->signed_->key, "market-1");
  EXPECT_EQ(pack->manifest.id, "maker.night-panel");
  EXPECT_EQ(pack->text("skin.toml"), manifest_text());
  // A PNG begins with the byte 0x89, which cannot start a UTF-8 character, so an accepted picture
  // is still not given as text.
  EXPECT_EQ(pack->text("knob.png"), std::nullopt);
  EXPECT_EQ(pack->text("absent.txt"), std::nullopt);
  EXPECT_THAT(lines(pack->report), Contains(HasSubstr("signature.valid")));
}

}  // namespace
}  // namespace wrenfold_skin_pack
