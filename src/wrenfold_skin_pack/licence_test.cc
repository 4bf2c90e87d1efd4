/*
 * Pins down how licence expressions are read and judged. One table drives the parser: a row with
 * ids must parse to them and to its terms, a row without must fail with its message. Further tests
 * cover joining several terms into one, the stricter rule for fonts, and when two expressions mean
 * the same. Messages are compared whole, so rewording one in the parser means changing it here
 * too.
 */
#include "wrenfold_skin_pack/licence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold_skin_pack::licence {
namespace {

// The ending shared by refusals of an unknown name; each row puts the refused word in backquotes
// before it.
const std::string UNKNOWN_TAIL =
    " is not a licence known here (an SPDX id from the list in the format's documentation, or `LicenseRef-` "
    "and a name for the creator's own)";

// In a refused row `terms` is filler, since the loop compares it for parsed rows only.
struct Case {
  std::string text;
  std::vector<std::string> ids;  // empty: refused with `error`
  Terms terms = Terms::Open;
  std::string error;
};

TEST(LicenceParse, TextsGiveIdsTermsOrTheExactMessage) {
  // 64 characters after the prefix still parse; the 65 of the next line do not.
  const std::string ref64 = "LicenseRef-" + std::string(64, 'a');
  const std::string ref65 = "LicenseRef-" + std::string(65, 'a');
  // 3 + 254 = 257 bytes, one over the limit, though the text would be just `MIT` once trimmed: the
  // length is taken with the blanks.
  const std::string blank257 = "MIT" + std::string(254, ' ');
  // The ids keep the order of writing and their repeats, so `MIT` comes twice in the nested row,
  // and a `WITH` exception is not listed among them.
  const std::vector<Case> cases = {
      {"MIT", {"MIT"}, Terms::Open, ""},
      {"CC-BY-ND-4.0", {"CC-BY-ND-4.0"}, Terms::Restricted, ""},
      {"(MIT)", {"MIT"}, Terms::Open, ""},
      {" ( MIT ) ", {"MIT"}, Terms::Open, ""},
      {"((MIT OR ISC)AND(Apache-2.0 AND MIT))", {"MIT", "ISC", "Apache-2.0", "MIT"}, Terms::Open, ""},
      {"MIT OR CC-BY-NC-4.0", {"MIT", "CC-BY-NC-4.0"}, Terms::Restricted, ""},
      {"CC-BY-NC-4.0 OR LicenseRef-mine AND MIT", {"CC-BY-NC-4.0", "LicenseRef-mine", "MIT"}, Terms::Own, ""},
      {"MIT\tAND\nISC", {"MIT", "ISC"}, Terms::Open, ""},
      {"OFL-1.1 WITH Font-exception-2.0", {"OFL-1.1"}, Terms::Open, ""},
      {"OFL-1.1 WITH Font-exception-2.0 OR MIT", {"OFL-1.1", "MIT"}, Terms::Open, ""},
      {ref64, {ref64}, Terms::Own, ""},
      {"mit", {}, Terms::Open, "`mit`" + UNKNOWN_TAIL},
      {"MIT and ISC", {}, Terms::Open, "`and` unexpected in the licence expression"},
      {"MIT AND", {}, Terms::Open, "the licence expression is incomplete"},
      {"MIT)", {}, Terms::Open, "unbalanced parentheses"},
      {")", {}, Terms::Open, "`)`" + UNKNOWN_TAIL},
      {"AND MIT", {}, Terms::Open, "`AND`" + UNKNOWN_TAIL},
      {"(MIT", {}, Terms::Open, "the licence expression is incomplete"},
      {"MIT ISC", {}, Terms::Open, "`ISC` unexpected in the licence expression"},
      {"OFL-1.1 WITH", {}, Terms::Open, "`WITH` and no exception"},
      {"GPL-3.0-only WITH Classpath-exception-2.0", {}, Terms::Open, "an exception not known: `Classpath-exception-2.0`"},
      {"WITH Font-exception-2.0", {}, Terms::Open, "`WITH`" + UNKNOWN_TAIL},
      {"LicenseRef-", {}, Terms::Open, "`LicenseRef-`" + UNKNOWN_TAIL},
      {ref65, {}, Terms::Open, "`" + ref65 + "`" + UNKNOWN_TAIL},
      {"LicenseRef-my_terms", {}, Terms::Open, "`LicenseRef-my_terms`" + UNKNOWN_TAIL},
      {"licenseref-mine", {}, Terms::Open, "`licenseref-mine`" + UNKNOWN_TAIL},
      {"", {}, Terms::Open, "no licence, or a licence expression too long"},
      {" \t\n", {}, Terms::Open, "no licence, or a licence expression too long"},
      {blank257, {}, Terms::Open, "no licence, or a licence expression too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse(c.text);
    if (c.ids.empty()) {
      // ASSERT leaves the test here, because a parsed result has no error for the next line to
      // read.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->ids, c.ids);
      EXPECT_EQ(result->terms, c.terms);
    }
  }
  // 256 bytes, the most allowed, still reads.
  EXPECT_TRUE(parse("MIT" + std::string(253, ' ')).has_value());
}

TEST(LicenceParse, LeastOpenTakesTheLargestTerms) {
  EXPECT_EQ(least_open({}), Terms::Open);
  // `Own` stands in the middle, so taking the first or the last element would fail.
  const std::vector<Terms> mixed = {Terms::Restricted, Terms::Open, Terms::Own, Terms::Open};
  EXPECT_EQ(least_open(mixed), Terms::Own);
}

TEST(LicenceFont, OnlyFontLicencesThroughout) {
  EXPECT_TRUE(font_licence_ok("OFL-1.1-RFN"));
  EXPECT_TRUE(font_licence_ok("OFL-1.1 WITH Font-exception-2.0"));
  EXPECT_TRUE(font_licence_ok("(MIT OR Apache-2.0) AND Bitstream-Vera"));
  // `OR` does not help: one licence unfit for fonts spoils the expression, even beside a fit one.
  EXPECT_FALSE(font_licence_ok("OFL-1.1 OR GPL-3.0-or-later"));
  EXPECT_FALSE(font_licence_ok("LicenseRef-my-font"));
  EXPECT_FALSE(font_licence_ok("ofl-1.1"));
  EXPECT_FALSE(font_licence_ok(""));
}

TEST(LicenceSameTerms, GplThreeWrittenAnyWayIsOne) {
  EXPECT_TRUE(same_terms("  GPL-3.0+\n", "GPL-3.0-or-later"));
  EXPECT_TRUE(same_terms("GPL-3.0-only", "GPL-3.0-or-later"));
  EXPECT_TRUE(same_terms(" MIT", "MIT "));
  EXPECT_FALSE(same_terms("GPL-2.0-or-later", "GPL-3.0-or-later"));
  // The order of the operands counts, even where the choice offered is the same.
  EXPECT_FALSE(same_terms("MIT OR ISC", "ISC OR MIT"));
  EXPECT_FALSE(same_terms("mit", "MIT"));
}

}  // namespace
}  // namespace wrenfold_skin_pack::licence
