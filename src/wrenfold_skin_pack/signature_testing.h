// For tests: Ed25519 key pairs made at run time, and "signature.toml" texts
// signed with them.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/signature.h"

namespace wrenfold_skin_pack::testing {

// Holds one generated key pair for its lifetime; it can be moved but not copied, as the private
// half sits in a unique_ptr. Failures throw, so a test stops at the set-up and does not go on with
// an empty key.
class KeyPair {
 public:
  KeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      throw std::runtime_error("no Ed25519 key pair");
    }
    // Ownership passes to key_ before the next call that can fail, so the throw below still frees
    // the key.
    key_.reset(key);
    // Goes in as the room in public_ and comes back as the bytes written, which must be 32.
    std::size_t length = public_.size();
    if (EVP_PKEY_get_raw_public_key(key, public_.data(), &length) != 1 || length != 32) {
      throw std::runtime_error("no Ed25519 public key");
    }
  }

  const std::array<std::uint8_t, 32>& public_key() const { return public_; }

  signature::TrustedKey trusted(std::string_view id, bool first_party) const {
    return signature::TrustedKey{id, public_, first_party};
  }

  // The signature of `text` as 128 lower-case hexadecimal digits.
  std::string sign(std::string_view text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<unsigned char, 64> sig{};
    std::size_t length = sig.size();
    // The digest argument stays null, since Ed25519 does its own hashing; ed25519_verify does the
    // same.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1) {
      throw std::runtime_error("Ed25519 signing failed");
    }
    std::string hex;
    // Padded to two digits, so 10 becomes "0a" and 64 bytes give exactly 128 digits, the length
    // unhex requires.
    for (unsigned char b : sig) hex += fmt::format("{:02x}", b);
    return hex;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  std::array<std::uint8_t, 32> public_{};
};

// The fields of a "signature.toml" for `files` as they stand, signed by
// `keys` under `key_id`.
inline signature::SignatureFile signed_file(const KeyPair& keys, std::string_view key_id, std::string_view pack,
                                            std::string_view version, std::string_view publisher,
                                            std::string_view signed_on, const Files& files) {
  signature::SignatureFile file;
  file.format = 1;
  file.key = key_id;
  file.pack = pack;
  file.version = version;
  file.publisher = publisher;
  file.signed_on = signed_on;
  // Must come before the signature, whose message contains it. A "signature.toml" already in
  // `files` makes no difference, as digest skips it.
  file.digest = signature::digest(files);
  file.signature = keys.sign(signature::message(key_id, pack, version, publisher, signed_on, file.digest));
  return file;
}

// The TOML text of a signature file, keys in their order.
inline std::string toml_text(const signature::SignatureFile& f) {
  // Values go in without escaping, so a backslash sequence in a field is read back as a TOML
  // escape; the tests use this to add a tab and a line break.
  return fmt::format(
      "format = {}\nkey = \"{}\"\npack = \"{}\"\nversion = \"{}\"\npublisher = \"{}\"\nsigned_on = \"{}\"\n"
      "digest = \"{}\"\nsignature = \"{}\"\n",
      f.format, f.key, f.pack, f.version, f.publisher, f.signed_on, f.digest, f.signature);
}

}  // namespace wrenfold_skin_pack::testing
