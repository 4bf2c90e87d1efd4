/*
 * Tests the pack signature check with key pairs made at run time. The fixture holds a first-party
 * and a marketplace key; sign makes a sound signature file for a set of entries, a test may alter
 * its fields or its text, and check packs that text beside the entries, runs verify and gives back
 * the findings as lines with the result. Since signing and checking share digest and message, the
 * last test compares both with expected values written out there.
 */
#include "wrenfold_skin_pack/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/digest/sha256.h"
#include "wrenfold_skin_pack/signature_testing.h"

namespace wrenfold_skin_pack::signature {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wrenfold_skin_pack::testing::KeyPair;
using wrenfold_skin_pack::testing::lines;
using wrenfold_skin_pack::testing::signed_file;
using wrenfold_skin_pack::testing::toml_text;

using Entries = std::vector<std::pair<std::string, std::string>>;

const Entries CONTENT = {{"skin.toml", "format = 1\n"}, {"knob.png", "png"}, {"fonts/a.otf", "font"}};

// The signature text is added as one more entry. An empty report is expected here so that a pack
// that fails to build is not mistaken for a finding of verify.
Files pack(Entries entries, const std::string& signature_text) {
  entries.emplace_back("signature.toml", signature_text);
  Report report;
  Files files = Files::from_memory(std::move(entries), Limits{}, report);
  EXPECT_TRUE(report.empty()) << fmt::format("{}", report);
  return files;
}

Files unsigned_pack(Entries entries = CONTENT) {
  Report report;
  Files files = Files::from_memory(std::move(entries), Limits{}, report);
  EXPECT_TRUE(report.empty()) << fmt::format("{}", report);
  return files;
}

// GoogleTest makes a new fixture for each test, so the keys differ per test and a test may change
// the trusted list without affecting others.
class SignatureTest : public ::testing::Test {
 protected:
  KeyPair first_party_keys;
  KeyPair marketplace_keys;
  // Declared after the key pairs because its initialiser reads them. Index 1 is the marketplace
  // key, which a later test overwrites.
  std::vector<TrustedKey> trusted{first_party_keys.trusted("maker-1", true),
                                  marketplace_keys.trusted("market-1", false)};

  // Any key id but "maker-1" is signed with the marketplace pair. The digest is taken before a
  // signature file exists, which gives the same value later because digest skips that file.
  SignatureFile sign(std::string_view key_id, std::string_view publisher, const Entries& entries = CONTENT) {
    const KeyPair& keys = key_id == "maker-1" ? first_party_keys : marketplace_keys;
    return signed_file(keys, key_id, "maker.panel", "1.0.0", publisher, "2024-05-01", unsigned_pack(entries));
  }

  // The findings of verifying `text` next to `entries`, and the result.
  std::pair<std::vector<std::string>, std::optional<Signed>> check(const std::string& text,
                                                                   const Entries& entries = CONTENT,
                                                                   std::string_view version = "1.0.0") {
    Report report;
    auto result = verify(pack(entries, text), "maker.panel", version, trusted, report);
    return {lines(report), std::move(result)};
  }
};

std::string invalid(std::string_view reason) {
  return fmt::format("signature.invalid signature.toml: {}: the pack cannot be used; get an unchanged copy from its "
                     "publisher",
                     reason);
}

TEST_F(SignatureTest, ValidSignaturesGiveTheirRecord) {
  const auto [found, result] = check(toml_text(sign("market-1", "marketplace")));
  EXPECT_THAT(found, ElementsAre("signature.valid signature.toml: signed by the marketplace with key `market-1` on "
                                 "2024-05-01 (marketplace)"));
  EXPECT_EQ(result, (Signed{"market-1", Publisher::Marketplace, "2024-05-01"}));

  // The first-party key may sign marketplace packs too.
  EXPECT_TRUE(check(toml_text(sign("maker-1", "marketplace"))).second.has_value());
  const auto [maker, maker_result] = check(toml_text(sign("maker-1", "first-party")));
  EXPECT_THAT(maker, ElementsAre("signature.valid signature.toml: signed by Quellmark with key `maker-1` on "
                                 "2024-05-01 (first-party)"));
  EXPECT_EQ(maker_result, (Signed{"maker-1", Publisher::FirstParty, "2024-05-01"}));

  // Upper-case digits, and blanks and a line break around the signature.
  SignatureFile upper = sign("market-1", "marketplace");
  // Still valid because verify ignores case in the digest and checks the signature over digits it
  // computed itself; unhex takes both cases.
  for (char& c : upper.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : upper.signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The doubled backslashes put TOML escapes into the text; reading turns them into a real tab and
  // line break for unhex to trim.
  upper.signature = " \\t" + upper.signature + "\\n ";
  EXPECT_TRUE(check(toml_text(upper)).second.has_value());
}

TEST_F(SignatureTest, UnsignedAndUnknownKeysLoadUnsigned) {
  Report report;
  EXPECT_FALSE(verify(unsigned_pack(), "maker.panel", "1.0.0", trusted, report).has_value());
  EXPECT_THAT(lines(report), ElementsAre("signature.none -: unsigned: no trusted publisher signature (it loads all "
                                         "the same)"));
  // A file under another folder or in another case is no signature.
  Report folder;
  // verify finds the file by its exact top-level path, so neither entry counts and the result is
  // the note for an unsigned pack.
  EXPECT_FALSE(verify(unsigned_pack({{"a/signature.toml", "x"}, {"Signature.toml", "x"}}), "a.b", "1.0.0", trusted,
                      folder));
  EXPECT_TRUE(folder.has("signature.none"));

  SignatureFile unknown = sign("market-1", "marketplace");
  // The digest and signature set next are wrong too: the finding shows that the key lookup ends
  // the check before either is looked at.
  unknown.key = "market-2";
  unknown.digest = std::string(64, '0');
  unknown.signature = "zz";
  EXPECT_THAT(check(toml_text(unknown)).first,
              ElementsAre("signature.unknown-key signature.toml: signed with key `market-2`, which this plug-in does "
                          "not know (perhaps a newer one): treated as unsigned"));
}

TEST_F(SignatureTest, MalformedFilesAreRefused) {
  const std::string good = toml_text(sign("market-1", "marketplace"));
  // Replaces the first match in a sound file. A `from` that does not occur makes
  // std::string::replace throw, so a misspelt case fails and does not go unnoticed.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return check(text).first;
  };
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_THAT(check("key = \"\xff\"\n").first, ElementsAre("signature.format signature.toml: not UTF-8 text"));
  EXPECT_THAT(replaced("publisher = \"marketplace\"", "publisher = \"Marketplace\""),
              ElementsAre("signature.format signature.toml: publisher `Marketplace`"));
  EXPECT_THAT(replaced("format = 1", "format = 2"),
              ElementsAre("signature.format signature.toml: signature format 2: a newer plug-in is needed"));
  EXPECT_THAT(replaced("format = 1", "format = 0"),
              ElementsAre("signature.format signature.toml: signature format 0: a newer plug-in is needed"));
  // In turn: a negative number, a quoted number, 2^32 (one more than a uint32_t holds), an unknown
  // key, a missing key, a TOML date in place of a string, and a repeated key.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"format = 1", "format = -1"},
           {"format = 1", "format = \"1\""},
           {"format = 1", "format = 4294967296"},
           {"format = 1", "format = 1\nextra = \"x\""},
           {"key = \"market-1\"\n", ""},
           {"signed_on = \"2024-05-01\"", "signed_on = 2024-05-01"},
           {"format = 1", "format = 1\nformat = 1"},
       }) {
    const auto found = replaced(from, to);
    // ASSERT and not EXPECT, as found[0] below needs an element.
    ASSERT_EQ(found.size(), 1u) << to;
    EXPECT_THAT(found[0], HasSubstr("signature.format signature.toml: ")) << to;
  }
}

TEST_F(SignatureTest, ProofsThatFailRefuseThePack) {
  // A first-party file from a key without the flag, though sound.
  EXPECT_THAT(check(toml_text(sign("market-1", "first-party"))).first,
              ElementsAre(invalid("this key cannot sign Quellmark packs")));

  const std::string good = toml_text(sign("market-1", "marketplace"));
  EXPECT_THAT(check(good, CONTENT, "1.0.1").first, ElementsAre(invalid("signed for another pack or version")));
  Report other;
  // Called directly because check fixes the id at "maker.panel".
  verify(pack(CONTENT, good), "maker.other", "1.0.0", trusted, other);
  EXPECT_THAT(lines(other), ElementsAre(invalid("signed for another pack or version")));

  // In turn: changed bytes, an added empty file, a removed file, a renamed file, and a file named
  // like the signature in a folder, which still counts for the digest.
  const std::vector<Entries> changed = {
      {{"skin.toml", "format = 1\n"}, {"knob.png", "png!"}, {"fonts/a.otf", "font"}},
      {{"skin.toml", "format = 1\n"}, {"knob.png", "png"}, {"fonts/a.otf", "font"}, {"extra.png", ""}},
      {{"skin.toml", "format = 1\n"}, {"knob.png", "png"}},
      {{"skin.toml", "format = 1\n"}, {"knob2.png", "png"}, {"fonts/a.otf", "font"}},
      {{"skin.toml", "format = 1\n"}, {"knob.png", "png"}, {"fonts/a.otf", "font"}, {"fonts/signature.toml", ""}},
  };
  for (const Entries& entries : changed) {
    EXPECT_THAT(check(good, entries).first, ElementsAre(invalid("its files have changed since it was signed")));
  }
  std::string spaced = good;
  const SignatureFile f = sign("market-1", "marketplace");
  // A blank after the digest is not trimmed, so the comparison fails although the digits are
  // right.
  spaced.replace(spaced.find(f.digest), f.digest.size(), f.digest + " ");
  EXPECT_THAT(check(spaced).first, ElementsAre(invalid("its files have changed since it was signed")));

  SignatureFile short_sig = f;
  // Leaves 127 digits, for which unhex gives nothing.
  short_sig.signature.pop_back();
  EXPECT_THAT(check(toml_text(short_sig)).first, ElementsAre(invalid("its signature cannot be read")));
  SignatureFile forged = f;
  // Swaps one digit for another valid one, so the signature still reads as 64 bytes and fails in
  // ed25519_verify.
  forged.signature[0] = forged.signature[0] == '0' ? '1' : '0';
  EXPECT_THAT(check(toml_text(forged)).first, ElementsAre(invalid("its signature does not match")));
  SignatureFile dated = f;
  // verify does not compare the date by itself; the change is noticed because the date is part of
  // the signed message.
  dated.signed_on = "2024-05-02";
  EXPECT_THAT(check(toml_text(dated)).first, ElementsAre(invalid("its signature does not match")));

  // A trusted key whose bytes are no point of the curve (y = 2 has no x).
  std::array<std::uint8_t, 32> not_a_point{};
  // Little-endian, so the first byte alone gives y = 2.
  not_a_point[0] = 2;
  ASSERT_FALSE(valid_point(not_a_point));
  // `good` names market-1, so its lookup now finds these bytes. The digest still matches, and the
  // check ends at valid_point.
  trusted[1].key = not_a_point;
  EXPECT_THAT(check(good).first, ElementsAre(invalid("its signature cannot be read")));
}

TEST(SignatureParts, PointsDigestMessageAndUnhex) {
  KeyPair keys;
  EXPECT_TRUE(valid_point(keys.public_key()));
  std::array<std::uint8_t, 32> key{};
  key[0] = 1;  // y = 1: x = 0, the neutral point
  EXPECT_TRUE(valid_point(key));
  key[31] = 0x80;  // x = 0 with the sign bit
  EXPECT_FALSE(valid_point(key));
  std::array<std::uint8_t, 32> p{};  // y = p, not below p
  // p = 2^255 - 19 in little-endian: 2^255 - 1 is 31 bytes of 0xFF and a top byte of 0x7F, and 18
  // less makes the lowest byte 0xFF - 0x12 = 0xED.
  p.fill(0xFF);
  p[0] = 0xED;
  p[31] = 0x7F;
  EXPECT_FALSE(valid_point(p));

  Report report;
  const Files only = Files::from_memory({{"signature.toml", "x"}}, Limits{}, report);
  // The signature file is skipped, so the listing is empty and this is the SHA-256 of no bytes.
  EXPECT_EQ(digest(only), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Given as b, a and expected as a, b: the digest must not depend on the order in which entries
  // arrive.
  const Files two = Files::from_memory({{"b.txt", "B"}, {"a.txt", "A"}}, Limits{}, report);
  EXPECT_EQ(digest(two), sha256("a.txt" + std::string(1, '\0') + sha256("A") + "\nb.txt" + std::string(1, '\0') +
                                sha256("B") + "\n"));

  EXPECT_EQ(message("k", "p", "1.0.0", "marketplace", " d ", "ab"),
            "quellmark skin pack signature 1\nkey=k\npack=p\nversion=1.0.0\npublisher=marketplace\nsigned_on= d \n"
            "digest=ab\n");

  const std::string hex = std::string(126, 'a') + "0F";
  const auto bytes = unhex("\n " + hex + "\t");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ((*bytes)[0], 0xAA);
  EXPECT_EQ((*bytes)[63], 0x0F);
  // 127 digits, then 129, then 128 characters with a letter that is no digit.
  EXPECT_FALSE(unhex(hex.substr(1)));
  EXPECT_FALSE(unhex(hex + "0"));
  EXPECT_FALSE(unhex(std::string(127, 'a') + "g"));

  EXPECT_EQ(name(Publisher::Marketplace), "the marketplace");
  EXPECT_EQ(name(Publisher::FirstParty), "Quellmark");
  const Signed a{"k", Publisher::Marketplace, "2024"};
  Signed b = a;
  EXPECT_EQ(a, b);
  b.signed_on = "2025";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace wrenfold_skin_pack::signature
