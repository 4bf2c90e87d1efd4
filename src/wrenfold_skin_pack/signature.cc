/*
 * Checks the signature file of a pack and builds the two texts a signature rests on: the digest
 * over the pack's other files and the message that is signed. verify reads the file, finds its key
 * among those given, compares the signed id, version and digest with the pack at hand, and then
 * checks the Ed25519 signature over a rebuilt message. A missing file or an unknown key ends in a
 * note and no result, while the other failures end in a rejection.
 */
#include "wrenfold_skin_pack/signature.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/io/record.h"
#include "base/text.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/digest/sha256.h"

#ifndef ZL58_TRUSTED_KEY
#error "ZL58_TRUSTED_KEY (64 hexadecimal digits) must be defined by the build"
#endif

namespace wrenfold_skin_pack::signature {
namespace {

// Reaching the throw is not a constant expression, so a bad digit in the build setting is a
// compile error and cannot become a wrong key at run time.
consteval int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw "not a hexadecimal digit";  // stops the compilation
}

consteval std::array<std::uint8_t, 32> key_bytes(std::string_view hex) {
  if (hex.size() != 64) throw "not 64 hexadecimal digits";
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    bytes[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
  }
  return bytes;
}

constexpr TrustedKey INSTRUMENT_KEYS[] = {
    {.id = "quellmark-1", .key = key_bytes(ZL58_TRUSTED_KEY), .first_party = true},
};

}  // namespace

std::span<const TrustedKey> instrument_keys() noexcept { return INSTRUMENT_KEYS; }

namespace {

// verify looks the file up by this name and digest leaves it out by the same name; the two must
// agree, since a file cannot hold a digest of itself.
constexpr std::string_view FILE_NAME = "signature.toml";
constexpr std::uint32_t FORMAT = 1;

// Gives -1 for a bad digit where hex_digit throws, because this text is read at run time and a bad
// digit has to end in a finding.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct BnFree {
  void operator()(BIGNUM* n) const noexcept { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// False covers a failed set-up as well as a signature that does not match. The digest argument is
// null because Ed25519 hashes the text itself.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, const std::array<std::uint8_t, 64>& sig,
                    std::string_view text) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL can also report errors as negative values, which would count
  // as true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(text.data()),
                          text.size()) == 1;
}

// Ends the check with "signature.invalid" and the reason.
std::optional<Signed> invalid(Report& report, std::string_view reason) {
  report.reject("signature.invalid", FILE_NAME,
                fmt::format("{}: the pack cannot be used; get an unchanged copy from its publisher", reason));
  return std::nullopt;
}

}  // namespace

void describe(base::record::Fields& f, SignatureFile& s) {
  f("format", s.format)("key", s.key)("pack", s.pack)("version", s.version)("publisher", s.publisher)(
      "signed_on", s.signed_on)("digest", s.digest)("signature", s.signature);
}

std::string_view name(Publisher publisher) noexcept {
  return publisher == Publisher::FirstParty ? "Quellmark" : "the marketplace";
}

// verify compares the file's publisher with these words exactly, and that text is also part of the
// signed message, so changing a word refuses files already signed with it.
std::string_view word(Publisher publisher) noexcept {
  return publisher == Publisher::FirstParty ? "first-party" : "marketplace";
}

std::string digest(const Files& files) {
  std::string listing;
  for (const auto& [path, bytes] : files) {
    // The whole path is compared, so "fonts/signature.toml" is still part of the digest.
    if (path == FILE_NAME) continue;
    listing += path;
    listing.push_back('\0');
    listing += sha256(bytes);
    listing.push_back('\n');
  }
  return sha256(listing);
}

// Labels, order and the last line break are all signed bytes: changing one makes existing
// signatures fail. The tests' signer calls this same function.
std::string message(std::string_view key, std::string_view pack, std::string_view version,
                    std::string_view publisher, std::string_view signed_on, std::string_view digest) {
  return fmt::format(
      "quellmark skin pack signature 1\nkey={}\npack={}\nversion={}\npublisher={}\nsigned_on={}\ndigest={}\n", key,
      pack, version, publisher, signed_on, digest);
}

std::optional<std::array<std::uint8_t, 64>> unhex(std::string_view text) {
  const std::string_view digits = base::unicode::trim(text);
  if (digits.size() != 128) return std::nullopt;
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    // Tested before the cast, which would turn a -1 into an ordinary-looking byte.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

bool valid_point(std::span<const std::uint8_t, 32> key) {
  // The encoding is y in little-endian order with the sign of x in the top
  // bit. It is a point when y < p and (y² - 1) / (d·y² + 1) has a square
  // root x, where x = 0 may not carry the sign bit.
  std::array<unsigned char, 32> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  const bool sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_lebin2bn(y_bytes.data(), 32, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()), v(BN_new()),
      x2(BN_new());
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) return false;
  // y = p would stand for the same value as y = 0; refusing it keeps one encoding of y for a
  // value.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // Division becomes multiplication by the inverse: d is first 1 / 121666, then 121665 / 121666,
  // then p minus that, which is the negative mod p.
  if (BN_set_word(t.get(), 121666) != 1 || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
  if (BN_set_word(t.get(), 121665) != 1 || BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) != 1 ||
      BN_sub(d.get(), p.get(), d.get()) != 1) {
    return false;
  }
  // u = y² - 1, v = d·y² + 1.
  if (BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) != 1 || BN_copy(u.get(), t.get()) == nullptr ||
      BN_sub_word(u.get(), 1) != 1 || BN_nnmod(u.get(), u.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) != 1 || BN_add_word(v.get(), 1) != 1 ||
      BN_nnmod(v.get(), v.get(), p.get(), ctx.get()) != 1) {
    return false;
  }
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  if (BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) != 1) return false;
  // For y = 1, u is 0 and so is x²: the key with just its first byte set to 1 passes, and the same
  // key with 0x80 in its last byte does not.
  if (BN_is_zero(x2.get())) return !sign;
  Bn root(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
  if (!root) return false;
  // BN_mod_sqrt does not promise to notice a non-residue: square it back.
  return BN_mod_sqr(t.get(), root.get(), p.get(), ctx.get()) == 1 && BN_cmp(t.get(), x2.get()) == 0;
}

// The order decides the finding. Form comes first, then the key, then what the file claims, and
// the curve arithmetic last; a failing step reports once and returns, so later steps may rely on
// the earlier ones.
std::optional<Signed> verify(const Files& files, std::string_view id, std::string_view version,
                             std::span<const TrustedKey> keys, Report& report) {
  const std::string* bytes = files.get(FILE_NAME);
  if (bytes == nullptr) {
    report.add(Severity::Note, "signature.none", std::nullopt,
               "unsigned: no trusted publisher signature (it loads all the same)");
    return std::nullopt;
  }
  if (!base::unicode::valid(*bytes)) {
    report.reject("signature.format", FILE_NAME, "not UTF-8 text");
    return std::nullopt;
  }
  base::record::Options options;
  options.refuse_unknown = true;
  auto file = base::record::read_text<SignatureFile>(*bytes, options);
  if (!file) {
    report.reject("signature.format", FILE_NAME, std::move(file.error()));
    return std::nullopt;
  }
  if (file->format != FORMAT) {
    report.reject("signature.format", FILE_NAME,
                  fmt::format("signature format {}: a newer plug-in is needed", file->format));
    return std::nullopt;
  }
  Publisher publisher;
  if (file->publisher == word(Publisher::Marketplace)) {
    publisher = Publisher::Marketplace;
  } else if (file->publisher == word(Publisher::FirstParty)) {
    publisher = Publisher::FirstParty;
  } else {
    report.reject("signature.format", FILE_NAME, fmt::format("publisher `{}`", file->publisher));
    return std::nullopt;
  }
  const TrustedKey* trusted = nullptr;
  for (const TrustedKey& key : keys) {
    if (key.id == file->key) {
      trusted = &key;
      break;
    }
  }
  // Comes before the digest comparison, so a file with an unknown key counts as unsigned even if
  // its digest is wrong.
  if (trusted == nullptr) {
    report.add(Severity::Note, "signature.unknown-key", FILE_NAME,
               fmt::format("signed with key `{}`, which this plug-in does not know (perhaps a newer one): treated as "
                           "unsigned",
                           file->key));
    return std::nullopt;
  }
  // Works one way: a first-party key may also sign marketplace packs.
  if (publisher == Publisher::FirstParty && !trusted->first_party) {
    return invalid(report, "this key cannot sign Quellmark packs");
  }
  if (file->pack != id || file->version != version) return invalid(report, "signed for another pack or version");
  const std::string computed = digest(files);
  // Case is ignored but blanks are not trimmed, unlike in the signature field.
  if (!base::equal_ignoring_ascii_case(file->digest, computed)) {
    return invalid(report, "its files have changed since it was signed");
  }
  const auto sig = unhex(file->signature);
  const std::span<const std::uint8_t, 32> key(trusted->key);
  // A key from the list that is no curve point ends with the same reason as a malformed signature.
  if (!sig || !valid_point(key)) return invalid(report, "its signature cannot be read");
  // Uses the computed digest, not the file's text, so a digest written in upper-case digits still
  // gives the lower-case message that was signed. The key id, publisher and date are taken as the
  // file has them.
  if (!ed25519_verify(key, *sig, message(file->key, id, version, file->publisher, file->signed_on, computed))) {
    return invalid(report, "its signature does not match");
  }
  report.add(Severity::Note, "signature.valid", FILE_NAME,
             fmt::format("signed by {} with key `{}` on {} ({})", name(publisher), file->key, file->signed_on,
                         word(publisher)));
  return Signed{file->key, publisher, file->signed_on};
}

}  // namespace wrenfold_skin_pack::signature
