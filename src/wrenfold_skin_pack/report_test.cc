/*
 * Checks how a report is searched and printed, together with some other basics of the pack code:
 * the default limits, the instrument's key list, the text form of sha256 and the capped file read.
 * The report tests compare whole printed texts, which fixes order, punctuation and escapes at
 * once, and look at the stored findings to see that printing changes nothing. The other tests
 * compare mostly with fixed values, so a changed default fails here until the test is changed with
 * it.
 */
#include "wrenfold_skin_pack/report.h"

#include <gtest/gtest.h>

#include <string>

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/digest/sha256.h"
#include "wrenfold_skin_pack/signature.h"

#include "base/temp_dir.h"

namespace wrenfold_skin_pack {
namespace {

// The severities are added mixed, with two Notes and two Rejected apart from each other, so the
// expected text needs both the sort and the kept order within a severity.
TEST(Report, PrintsRejectedThenReviewThenNoteKeepingTheOrderOfAdding) {
  Report report;
  report.add(Severity::Note, "signature.none", std::nullopt, "not signed");
  report.reject("pack.fonts", std::nullopt, "5 fonts, more than 4");
  report.add(Severity::Review, "credits.missing", "skin.toml", "no creators");
  report.add(Severity::Note, "asset.official", "face.png", "the plug-in's own face");
  report.reject("path.link", "a/b.png", "a link: a pack holds no links");

  EXPECT_EQ(to_string(report),
            "rejected [pack.fonts] 5 fonts, more than 4\n"
            "rejected [path.link] a/b.png: a link: a pack holds no links\n"
            "review [credits.missing] skin.toml: no creators\n"
            "note [signature.none] not signed\n"
            "note [asset.official] face.png: the plug-in's own face\n");
  EXPECT_EQ(fmt::format("{}", report), to_string(report));
  // Printing sorts a copy: the findings stay in the order they were added.
  EXPECT_EQ(report.findings().front().code, "signature.none");
  // Index 1, because the finding at 0 is a Note. Comparing addresses shows that the pointer leads
  // into the report and not to a copy.
  EXPECT_EQ(report.rejected(), &report.findings()[1]);
  EXPECT_TRUE(report.has("credits.missing"));
  // Codes are compared whole; the part before the dot does not match.
  EXPECT_FALSE(report.has("credits"));
  EXPECT_EQ(to_string(Report{}), "");
  EXPECT_EQ(Report{}.rejected(), nullptr);
}

TEST(Report, FindingWithoutAFileHasNoColonAfterItsCode) {
  // `file` is left out and stays nullopt, which is what drops the name and its colon.
  const Finding finding{.severity = Severity::Rejected, .code = "pack.fonts", .message = "5 fonts, more than 4"};
  EXPECT_EQ(to_string(finding), "rejected [pack.fonts] 5 fonts, more than 4");
  EXPECT_EQ(fmt::format("{}", finding), "rejected [pack.fonts] 5 fonts, more than 4");
}

TEST(Report, ControlCharactersOfThePacksTextsPrintEscapedOnOneLine) {
  Report report;
  // A line feed and an ESC in the file name, and C1 controls (U+0085, U+009B)
  // and DEL in the message; the stored texts keep them.
  report.reject("path.unsafe", "a\nb.png", "x\x1b[2Jy\u0085z\u009b\x7f \u00e9\u00a0ok\t");
  const std::string printed = to_string(report);
  // The doubled backslashes stand for escapes in the printed text. U+00A0 is the first character
  // after the C1 range and prints as itself, while the tab is escaped like other controls.
  EXPECT_EQ(printed, "rejected [path.unsafe] a\\u{a}b.png: x\\u{1b}[2Jy\\u{85}z\\u{9b}\\u{7f} \u00e9\u00a0ok\\u{9}\n");
  EXPECT_EQ(*report.findings()[0].file, "a\nb.png");
  EXPECT_EQ(report.findings()[0].message, "x\x1b[2Jy\u0085z\u009b\x7f \u00e9\u00a0ok\t");
  // Bytes that are not UTF-8 cannot smuggle a control character either.
  report.reject("manifest.name", std::nullopt, "\xC2\n\xFF");
  // \xC2 announces a two-byte character, but a line feed follows. The lone byte becomes U+FFFD and
  // the line feed is still read by itself and escaped; \xFF can start no character and gives the
  // second U+FFFD.
  EXPECT_EQ(to_string(report.findings()[1]), "rejected [manifest.name] \uFFFD\\u{a}\uFFFD");
}

TEST(Report, DefaultLimits) {
  const Limits limits;
  EXPECT_EQ(limits.max_files, 256u);
  EXPECT_EQ(limits.max_parts, 4u);
  EXPECT_EQ(limits.max_path_bytes, 128u);
  // Byte limits are written as shifts: 8u << 20 is 8 MiB and 256u << 10 is 256 KiB.
  EXPECT_EQ(limits.max_picture_bytes, 8u << 20);
  EXPECT_EQ(limits.max_pack_bytes, 64u << 20);
  EXPECT_EQ(limits.max_text_bytes, 256u << 10);
  EXPECT_EQ(limits.max_pixels, 16'000'000u);
  EXPECT_EQ(limits.max_font_bytes, 4u << 20);
  EXPECT_EQ(limits.max_buffer_bytes, 256u << 20);
  EXPECT_EQ(limits.max_cost, 60e6);
  EXPECT_EQ(limits.test_side, 3000u);
}

TEST(Report, InstrumentTrustsOneFirstPartyKey) {
  const auto keys = signature::instrument_keys();
  // An ASSERT, because the lines below index the first key.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].id, "quellmark-1");
  EXPECT_TRUE(keys[0].first_party);
  EXPECT_NE(keys[0].key, decltype(keys[0].key){});
}

TEST(Report, Sha256IsLowerCaseHex) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length of 2 keeps the NUL as data; without it the string would end there and be hashed as
  // empty.
  EXPECT_EQ(sha256(std::string("\0\xff", 2)), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

TEST(Report, ReadAtMostReadsTheWholeFileUpToItsCap) {
  base::TempDir dir;
  const auto file = dir.write("f.txt", "12345");
  // The cap is inclusive: 5 bytes pass under a cap of 5. Under a cap of 4 the file is refused, not
  // cut to 4 bytes.
  EXPECT_EQ(read_at_most(file, 5).value(), "12345");
  EXPECT_EQ(read_at_most(file, 4).error(), "more than 4 bytes");
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(read_at_most(dir.path() / "none", 4).error().rfind("cannot be read: ", 0), 0u);
  EXPECT_EQ(read_at_most(dir.path(), 4).error(), "cannot be read: not a plain file");
}

}  // namespace
}  // namespace wrenfold_skin_pack
