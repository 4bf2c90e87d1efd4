/*
 * Tests reading a manifest and checking it, mostly by comparing whole finding lines. A small valid
 * manifest is the base: tests append to it or replace one line, so a finding can be traced to that
 * change. The helpers read the text first, failing the test if that adds findings, and then check
 * it with a fresh report. Several of them drop the findings the base manifest itself causes,
 * keeping the codes under test. Changing a message, a code or the order of the checks therefore
 * shows up here.
 */
#include "wrenfold_skin_pack/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/digest/sha256.h"

namespace wrenfold_skin_pack::manifest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wrenfold_skin_pack::testing::lines;

// Holds the required keys and no optional ones. It ends in a newline and opens no table, so tests
// can append further top-level keys or tables directly.
const std::string HEAD = R"(format = 1
id = "maker.night-panel"
name = "Night panel"
version = "1.2.3"
plugin = "zl-58"
license = "CC-BY-4.0"
)";

std::vector<std::string_view> codes(const Report& report) {
  std::vector<std::string_view> out;
  for (const Finding& f : report.findings()) out.push_back(f.code);
  return out;
}

// The one finding a refused manifest gives, as "code: message".
std::string refusal(std::string_view text) {
  Report report;
  const auto manifest = read(text, report);
  EXPECT_FALSE(manifest.has_value()) << text;
  EXPECT_EQ(report.size(), 1u) << text;
  // The expectations above do not stop the test, so this keeps the next line from indexing an
  // empty list.
  if (report.empty()) return "";
  const Finding& f = report.findings()[0];
  // Severity and file are the same for every refusal, so they are tested here and left out of the
  // returned text.
  EXPECT_EQ(f.severity, Severity::Rejected);
  EXPECT_EQ(f.file, std::optional<std::string>("skin.toml"));
  return fmt::format("{}: {}", f.code, f.message);
}

// Reading must add no finding at all. After a failure an empty manifest is returned, which lets
// the calling test run on without dereferencing nothing.
Manifest must_read(const std::string& text) {
  Report report;
  auto manifest = read(text, report);
  EXPECT_TRUE(report.empty()) << fmt::format("{}", report);
  return manifest.value_or(Manifest{});
}

// Fails if building the files adds a finding of its own, so a test's later findings come from the
// check and not from its setup.
Files pack(std::vector<std::pair<std::string, std::string>> entries) {
  Report report;
  Files files = Files::from_memory(std::move(entries), Limits{}, report);
  EXPECT_TRUE(report.empty()) << fmt::format("{}", report);
  return files;
}

// The id equals the one in HEAD, so the plug-in test passes unless a test changes a side. The
// version 0.1.2 is what the `requires` tests are measured against.
PackContext host() {
  PackContext context;
  context.plugin_version = "0.1.2";
  context.plugin_id = "zl-58";
  return context;
}

// The findings of checking `text` against `files` as "code file: message".
std::vector<std::string> checked(const std::string& text, const Files& files, const PackContext& context = host(),
                                 bool signed_first_party = false) {
  // Reading has its own report, so the lines returned are those of the check alone.
  const Manifest m = must_read(text);
  Report report;
  check(m, files, context, signed_first_party, report);
  return lines(report);
}

TEST(ManifestRead, RefusalsGiveOneFinding) {
  // The byte 0xFF never occurs in UTF-8. The text is refused for that before it is parsed.
  EXPECT_EQ(refusal("name = \"\xff\""), "manifest.encoding: not UTF-8 text");
  EXPECT_THAT(refusal("format = 1\nid = "), HasSubstr("manifest.syntax: "));
  // The repeated `id` stands on the third line, and the parser's message must say so.
  EXPECT_THAT(refusal("format = 1\nid = \"a\"\nid = \"b\"\n"), HasSubstr("line 3"));
  const std::string store =
      ": a price and its terms of sale are the store's, never a pack's (its licence is independent of them)";
  EXPECT_EQ(refusal(HEAD + "price = 3\n"), "manifest.store: `price`" + store);
  // `drm` comes first in the text, yet `sku` is named: the reader goes by its own list and stops
  // at the first key found.
  EXPECT_EQ(refusal(HEAD + "drm = true\nsku = \"x\"\n"), "manifest.store: `sku`" + store);
  // No other field is given, which shows that the format number is judged before the fields.
  EXPECT_EQ(refusal("format = 2\n"), "manifest.format: format 2: a newer plug-in is needed (this one reads 1)");
  // Zero, a negative number, a string, a float, a missing key and an empty file all count as
  // having no format.
  for (const char* text : {"format = 0\n", "format = -1\n", "format = \"1\"\n", "format = 1.0\n", "id = \"a.b\"\n", ""}) {
    EXPECT_EQ(refusal(text), "manifest.format: no `format = 1`") << text;
  }
  EXPECT_THAT(refusal(HEAD + "author = \"me\"\n"), HasSubstr("manifest.fields: unknown field `author`, expected"));
  // Inside an asset `price` is not a store key but an unknown field, named with its place in the
  // list.
  EXPECT_THAT(refusal(HEAD + "[[assets]]\npath = \"a.png\"\norigin = \"original\"\nprice = 2\n"),
              HasSubstr("manifest.fields: unknown field `assets[0].price`"));
  // The record has a default origin, but the file must still state one.
  EXPECT_THAT(refusal(HEAD + "[[assets]]\npath = \"a.png\"\n"), HasSubstr("manifest.fields: missing field `assets[0].origin`"));
  EXPECT_THAT(refusal(HEAD + "[[assets]]\npath = \"a.png\"\norigin = \"borrowed\"\n"),
              HasSubstr("manifest.fields: unknown variant `borrowed`"));
  EXPECT_THAT(refusal(HEAD + "[[assets]]\npath = \"a.png\"\norigin = { original = true }\n"),
              HasSubstr("manifest.fields: `assets[0].origin` is a table"));
  EXPECT_THAT(refusal("format = 1\nid = \"a.b\"\n"), HasSubstr("manifest.fields: missing field `name`"));
  EXPECT_THAT(refusal(HEAD + "license_files = \"LICENSE.txt\"\n"), HasSubstr("manifest.fields: `license_files` is a string"));
}

TEST(ManifestRead, ReadsEveryFieldAndTheLookAsWritten) {
  // The plain keys stand before the first table header, because in TOML a key belongs to the table
  // opened last. The `price` under `[look]` shows that store keys are refused at the top level
  // only.
  const Manifest m = must_read(HEAD + R"(requires = "zl-58 >= 0.1.0"
summary = "Dark"
license_files = ["LICENSE.txt"]
[[creators]]
name = "Ann"
role = "art"
[[assets]]
path = "knob.png"
origin = "third-party"
license = "MIT"
[[notices]]
name = "Bob"
license = "MIT"
file = "NOTICE.txt"
[declarations]
rights_to_distribute = true
authorizes_customer_licensing = false
declared_by = "Ann"
declared_on = "2024-01-01"
[look]
price = 4
)");
  EXPECT_EQ(m.format, 1u);
  EXPECT_EQ(m.requires_, std::optional<std::string>("zl-58 >= 0.1.0"));
  ASSERT_EQ(m.creators.size(), 1u);
  EXPECT_EQ(m.creators[0].role, std::optional<std::string>("art"));
  EXPECT_EQ(m.creators[0].url, std::nullopt);
  ASSERT_EQ(m.assets.size(), 1u);
  EXPECT_EQ(m.assets[0].origin, Origin::ThirdParty);
  ASSERT_TRUE(m.declarations.has_value());
  EXPECT_FALSE(m.declarations->authorizes_customer_licensing);
  // One ASSERT covers the value, its node and the node's type, since the next line dereferences
  // all three.
  ASSERT_TRUE(m.look.has_value() && m.look->node() != nullptr && m.look->node()->is_table());
  EXPECT_EQ(m.look->node()->as_table()->get_as<std::int64_t>("price")->get(), 4);

  const Manifest bare = must_read(HEAD);
  // Optional fields left out stay unset instead of becoming empty values, which the check treats
  // differently: an empty summary would be refused.
  EXPECT_FALSE(bare.requires_ || bare.summary || bare.declarations || bare.look);
  EXPECT_TRUE(bare.license_files.empty() && bare.creators.empty() && bare.assets.empty() && bare.notices.empty());
}

TEST(ManifestCheck, ABareManifestAsksForCreditsTextsProvenanceAndDeclarations) {
  // The manifest, the signature and README.md need no provenance, while README.txt and knob.png
  // do. Neither text is named in the manifest, so the ending alone makes the difference between
  // the two READMEs.
  const Files files = pack({{"skin.toml", HEAD}, {"signature.toml", ""}, {"README.md", "x"}, {"README.txt", "x"},
                            {"knob.png", "p"}});
  EXPECT_THAT(checked(HEAD, files),
              ElementsAre("licence.terms skin.toml: the pack's own licence, CC-BY-4.0 (open); the plug-in's licence does not "
                          "apply to it, nor its to the plug-in",
                          "licence.text skin.toml: no licence text in the pack (`license_files`)",
                          "credits.missing skin.toml: no creators credited (`[[creators]]`)",
                          "provenance.missing README.txt: no provenance in the manifest (`[[assets]]`)",
                          "provenance.missing knob.png: no provenance in the manifest (`[[assets]]`)",
                          "declaration.missing skin.toml: no seller's declarations: needed before a marketplace lists it, not "
                          "to use it"));
  PackContext makers = host();
  makers.makers_own = true;
  // The same six findings less the one about declarations, which the makers are not asked for.
  EXPECT_EQ(checked(HEAD, files, makers).size(), 5u);
}

// The codes that `check` gives for HEAD with one line replaced.
std::vector<std::string_view> codes_with(std::string_view key, std::string_view value, const PackContext& context = host(),
                                         bool signed_first_party = false) {
  // `value` goes in as written, so strings need their own quotes. `key` must be one that HEAD has:
  // otherwise `at` is npos and replace() throws.
  std::string text = HEAD;
  const std::size_t at = text.find(std::string(key) + " = ");
  const std::size_t end = text.find('\n', at);
  text.replace(at, end - at, fmt::format("{} = {}", key, value));
  const Manifest m = must_read(text);
  Report report;
  check(m, Files{}, context, signed_first_party, report);
  std::vector<std::string_view> out;
  for (std::string_view code : codes(report)) {
    // With no files and no credits, HEAD always yields licence, credit and declaration findings;
    // these are dropped so that a good value gives an empty list.
    if (code.starts_with("manifest.")) out.push_back(code);
  }
  return out;
}

TEST(ManifestCheck, IdentityNameAndVersion) {
  using V = std::vector<std::string_view>;
  for (const char* id : {"\"maker.night-panel\"", "\"a.b\""}) EXPECT_EQ(codes_with("id", id), V{}) << id;
  // Each id breaks one rule: a single part, an empty part, a hyphen at the start, a hyphen at the
  // end, a capital, an underscore, and 2 + 63 = 65 bytes.
  for (const std::string& id : std::vector<std::string>{"panel", "maker..panel", "maker.-panel", "maker.panel-", "Maker.panel", "maker.pa_nel",
                         "a." + std::string(63, 'b')}) {
    EXPECT_EQ(codes_with("id", "\"" + id + "\""), V{"manifest.id"}) << id;
  }
  // 2 + 62 = 64 bytes, the longest id allowed.
  EXPECT_EQ(codes_with("id", "\"a." + std::string(62, 'b') + "\""), V{});
  // The reserved prefix is refused here, then allowed by a first-party signature, and last by the
  // makers' own context without one.
  EXPECT_EQ(codes_with("id", "\"com.quellmark.panel\""), V{"manifest.id"});
  EXPECT_EQ(codes_with("id", "\"com.quellmark.panel\"", host(), true), V{});
  PackContext makers = host();
  makers.makers_own = true;
  EXPECT_EQ(codes_with("id", "\"com.quellmark.panel\"", makers), V{});

  EXPECT_EQ(codes_with("name", "\"" + std::string(64, 'n') + "\""), V{});
  // 3 blanks and 61 letters: the leading blanks count, and the sum of 64 is just allowed.
  EXPECT_EQ(codes_with("name", "\"   " + std::string(61, 'n') + "\""), V{});
  std::string accented;
  // Two bytes each in UTF-8, so 128 bytes in 64 characters; a limit counted in bytes would refuse
  // it.
  for (int i = 0; i < 64; ++i) accented += "é";
  EXPECT_EQ(codes_with("name", "\"" + accented + "\""), V{});
  // The doubled backslashes leave the escapes for the TOML parser to decode. The file itself holds
  // no control character, but the name that is read does: a tab and U+0085.
  for (const std::string& name : std::vector<std::string>{std::string(65, 'n'), std::string("   "), std::string("a\\tb"), std::string("a\\u0085b"),
                           std::string()}) {
    EXPECT_EQ(codes_with("name", "\"" + name + "\""), V{"manifest.name"}) << name;
  }
  // Leading zeros are accepted, and six digits is the longest a part may be; the next list has one
  // of seven.
  for (const char* v : {"1.2.3", "01.002.3", "000001.0.0"}) EXPECT_EQ(codes_with("version", fmt::format("\"{}\"", v)), V{});
  for (const char* v : {"1.2", "1.2.3.4", "1.2.3-beta", "1234567.0.0", "v1.2.3", "1..3"}) {
    EXPECT_EQ(codes_with("version", fmt::format("\"{}\"", v)), V{"manifest.version"}) << v;
  }
}

TEST(ManifestCheck, RequiresAndPlugin) {
  // Keeps whole lines instead of codes, as the wording of `requires` findings is tested too.
  // Findings under other prefixes are dropped.
  const auto one = [](std::string requires_text, PackContext context = host()) {
    const Manifest m = must_read(HEAD + "requires = \"" + requires_text + "\"\n");
    Report report;
    check(m, Files{}, context, false, report);
    std::vector<std::string> out;
    for (const std::string& line : lines(report)) {
      if (line.starts_with("manifest.")) out.push_back(line);
    }
    return out;
  };
  // The host's own version is enough: the pack is refused only if it asks for a newer one.
  EXPECT_THAT(one("zl-58 >= 0.1.2"), ElementsAre());
  EXPECT_THAT(one(" zl-58>=0.1.2 "), ElementsAre());
  // The minor parts differ, 2 against 1, so the host is too old. The message gives the plug-in's
  // id in capitals.
  EXPECT_THAT(one("zl-58 >= 0.2.0"), ElementsAre("manifest.requires skin.toml: it needs ZL-58 0.2.0 or newer: this is 0.1.2"));
  PackContext unversioned = host();
  // With no host version to compare with, even 9.0.0 is accepted.
  unversioned.plugin_version.reset();
  EXPECT_THAT(one("zl-58 >= 9.0.0", unversioned), ElementsAre());
  // A name in the wrong case, `>` in place of `>=`, and a version of two parts all get the message
  // about the form.
  for (const char* bad : {"ZL-58 >= 0.1.0", "zl-58 > 0.1.0", "zl-58 >= 0.1"}) {
    EXPECT_THAT(one(bad), ElementsAre(fmt::format(
                              "manifest.requires skin.toml: `{}`: `requires` is \"zl-58 >= major.minor.patch\"", bad)));
  }
  EXPECT_THAT(codes_with("plugin", "\"zl-59\""), ElementsAre("manifest.plugin"));
}

TEST(ManifestCheck, NewerComparesNumbersPartByPart) {
  EXPECT_TRUE(newer("0.10.0", "0.9.9"));
  EXPECT_FALSE(newer("0.9.9", "0.10.0"));
  EXPECT_FALSE(newer("1.0.0", "1.0.0"));
  EXPECT_TRUE(newer("1.0.0.1", "1.0.0"));
  // "x" reads as 0, so the two versions are equal, and neither is newer whichever comes first.
  EXPECT_FALSE(newer("1.x.0", "1.0.0"));
  EXPECT_FALSE(newer("1.0.0", "1.x.0"));
  // The sign makes the part no number, so it reads as 0 and loses to 1.
  EXPECT_FALSE(newer("+1.0.0", "1.0.0"));
  // The third parts are then 0 and 0, and the longer right side wins the tie. Had the large number
  // been read as such, the result would be true.
  EXPECT_FALSE(newer("1.0.99999999999999999999", "1.0.0.0"));  // too large reads as 0
}

TEST(ManifestCheck, LicencesTextsAndNotices) {
  const Files files = pack({{"LICENSE.txt", "l"}, {"NOTICE.md", "n"}, {"knob.png", "p"}});
  // The prefix must open the line, so `asset.licence` would not be kept. Credit, provenance and
  // declaration findings are left out.
  const auto licence_lines = [&](const std::string& extra) {
    std::vector<std::string> out;
    for (const std::string& line : checked(HEAD + extra, files)) {
      if (line.starts_with("licence.") || line.starts_with("notice.")) out.push_back(line);
    }
    return out;
  };
  const std::string terms = "licence.terms skin.toml: the pack's own licence, ";
  const std::string tail = "; the plug-in's licence does not apply to it, nor its to the plug-in";
  std::string own = HEAD;
  // 9 is the length of "CC-BY-4.0", the text being replaced.
  own.replace(own.find("CC-BY-4.0"), 9, "LicenseRef-mine");
  // Compares as a superset because the check also reports credits, provenance and declarations for
  // this pack.
  EXPECT_THAT(checked(own, files),
              ::testing::IsSupersetOf({terms + "LicenseRef-mine (the creator's own terms)" + tail,
                                       std::string("licence.text skin.toml: the creator's own licence needs its text in the "
                                                   "pack (`license_files`)")}));
  std::string restricted = HEAD;
  // The stricter licence sets the terms although `OR` offers a choice.
  restricted.replace(restricted.find("CC-BY-4.0"), 9, "MIT OR CC-BY-NC-4.0");
  EXPECT_THAT(checked(restricted + "license_files = [\"LICENSE.txt\"]\n", files),
              ::testing::Contains(terms + "MIT OR CC-BY-NC-4.0 (public with restrictions)" + tail));
  std::string bad = HEAD;
  bad.replace(bad.find("CC-BY-4.0"), 9, "MIT AND");
  EXPECT_THAT(checked(bad, files), ::testing::Contains("licence.expression skin.toml: the licence expression is incomplete"));
  // LICENSE.txt is in the pack and gives nothing; the other two names are not. The first notice
  // has a good file and a bad licence, the second the reverse, so each gives one finding.
  EXPECT_THAT(licence_lines("license_files = [\"LICENSE.txt\", \"LICENSE\", \"COPYING.txt\"]\n"
                            "[[notices]]\nname = \"Bob\"\nlicense = \"mit\"\nfile = \"NOTICE.md\"\n"
                            "[[notices]]\nname = \"Eve\"\nlicense = \"MIT\"\nfile = \"knob.png\"\n"),
              ElementsAre(terms + "CC-BY-4.0 (open)" + tail,
                          "licence.text LICENSE: a licence text named in the manifest is not a text file in the pack",
                          "licence.text COPYING.txt: a licence text named in the manifest is not a text file in the pack",
                          "notice.licence NOTICE.md: `mit` is not a licence known here (an SPDX id from the list in the "
                          "format's documentation, or `LicenseRef-` and a name for the creator's own)",
                          "notice.file knob.png: Eve's notice is not a text file in the pack"));
}

TEST(ManifestCheck, AssetsAndProvenance) {
  const std::string png = "picture bytes";
  std::string upper = sha256(png);
  // The hash is turned to capitals to show that case is ignored: a.png must give no hash finding.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Files files = pack({{"a.png", png}, {"b.png", png}, {"c.png", png}, {"d.png", png}, {"e.png", png},
                            {"f.png", png}, {"g.png", png}, {"README.txt", "r"}, {"README.md", "r"}});
  // fmt fills {0} with the full hash and {1} with its first 63 digits, one short, so b.png must
  // fail. A literal brace added to this text would have to be doubled.
  const std::string assets = fmt::format(R"(
[[creators]]
name = "Ann"
[[assets]]
path = "a.png"
origin = "original"
sha256 = "{0}"
[[assets]]
path = "b.png"
origin = "original"
sha256 = "{1}"
[[assets]]
path = "a.png"
origin = "original"
[[assets]]
path = "missing.png"
origin = "original"
[[assets]]
path = "c.png"
origin = "derived"
license = "MIT"
[[assets]]
path = "d.png"
origin = "third-party"
license = "MIT"
source = ""
[[assets]]
path = "e.png"
origin = "generated"
tool = "  "
[[assets]]
path = "f.png"
origin = "generated"
tool = "a renderer"
license = "GPL"
)",
                                         upper, upper.substr(0, 63));
  std::vector<std::string> found;
  for (const std::string& line : checked(HEAD + assets, files)) {
    // Drops what HEAD causes by itself. The creator in the text above already prevents a credits
    // finding.
    if (!line.starts_with("licence.") && !line.starts_with("declaration.")) found.push_back(line);
  }
  // Asset findings follow the manifest's order, and the files without an entry come after them.
  // d.png is absent because its empty `source` counts as given, and README.md because its ending
  // exempts it.
  EXPECT_THAT(found,
              ElementsAre("asset.hash b.png: its SHA-256 is not the manifest's: the file was changed after it was declared",
                          "asset.duplicate a.png: its provenance is given twice",
                          "asset.missing missing.png: named in the manifest, not in the pack",
                          "provenance.source c.png: another's work, its source or its licence not named",
                          "provenance.tool e.png: generated, its tool not named: whether it can be owned and licensed "
                          "depends on how it was made",
                          "asset.licence f.png: `GPL` is not a licence known here (an SPDX id from the list in the "
                          "format's documentation, or `LicenseRef-` and a name for the creator's own)",
                          "provenance.generated f.png: generated with a tool: whether it is protected, and so "
                          "licensable, differs between countries",
                          "provenance.missing README.txt: no provenance in the manifest (`[[assets]]`)",
                          "provenance.missing g.png: no provenance in the manifest (`[[assets]]`)"));
}

TEST(ManifestCheck, Declarations) {
  // Files are empty here, and the table is the last in the text, so the keys passed in belong to
  // it.
  const auto declared = [](const std::string& table, const PackContext& context = host()) {
    std::vector<std::string> out;
    for (const std::string& line : checked(HEAD + "[declarations]\n" + table, Files{}, context)) {
      if (line.starts_with("declaration.")) out.push_back(line);
    }
    return out;
  };
  const std::string both = "rights_to_distribute = true\nauthorizes_customer_licensing = true\n";
  // Month 13 and day 45 pass: the date is tested for its digits and hyphens, not against a
  // calendar.
  EXPECT_THAT(declared(both + "declared_by = \"Ann\"\ndeclared_on = \"2024-13-45\"\n"),
              ElementsAre("declaration.declared skin.toml: declared by Ann on 2024-13-45: declared, not cleared"));
  // The month has one digit, so the date is 9 characters long, not 10. The rejection does not hold
  // back the note, which repeats the date as written and adds the agreement.
  EXPECT_THAT(declared(both + "agreement = \"M-7\"\ndeclared_by = \"Ann\"\ndeclared_on = \"2024-1-01\"\n"),
              ElementsAre("declaration.signed skin.toml: declarations need `declared_by` and `declared_on` (YYYY-MM-DD)",
                          "declaration.declared skin.toml: declared by Ann on 2024-1-01 under agreement M-7: declared, not "
                          "cleared"));
  // One false statement and a blank name: the two faults are reported separately, and the note
  // still follows.
  EXPECT_THAT(declared("rights_to_distribute = true\nauthorizes_customer_licensing = false\n"
                       "declared_by = \" \"\ndeclared_on = \"2024-01-01\"\n"),
              ElementsAre(HasSubstr("declaration.incomplete skin.toml: the seller has not declared both"),
                          HasSubstr("declaration.signed"), HasSubstr("declaration.declared")));
  PackContext makers = host();
  makers.makers_own = true;
  // Every value here would be faulted for a seller. For the makers the check returns before it
  // looks at them.
  EXPECT_THAT(declared("rights_to_distribute = false\nauthorizes_customer_licensing = false\n"
                       "declared_by = \"\"\ndeclared_on = \"\"\n",
                       makers),
              ElementsAre());
}

}  // namespace
}  // namespace wrenfold_skin_pack::manifest
