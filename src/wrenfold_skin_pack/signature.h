// Pack signatures: the signing keys a host trusts, the file
// "signature.toml" and its check. A pack is signed over a short message
// naming its id, version, publisher and a digest of every other file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wrenfold_skin_pack/trusted_key.h"

namespace base::record {
class Fields;
}  // namespace base::record

namespace wrenfold_skin_pack {
class Files;
class Report;
}  // namespace wrenfold_skin_pack

namespace wrenfold_skin_pack::signature {

// The instrument's trusted keys: the one key "quellmark-1", first-party,
// whose bytes are the build setting ZL58_TRUSTED_KEY (the makers' public
// signing key; its private half is never part of the source or the build).
std::span<const TrustedKey> instrument_keys() noexcept;

// The content of "signature.toml": every key required, no other allowed.
struct SignatureFile {
  std::uint32_t format = 0;
  std::string key;
  std::string pack;
  std::string version;
  std::string publisher;
  std::string signed_on;
  std::string digest;
  std::string signature;
};

void describe(base::record::Fields& f, SignatureFile& s);

// Who signed a pack.
enum class Publisher : std::uint8_t {
  Marketplace = 0,
  FirstParty = 1,
};

// "the marketplace" or "Quellmark".
std::string_view name(Publisher publisher) noexcept;
// "marketplace" or "first-party", as the file writes it.
std::string_view word(Publisher publisher) noexcept;

// What a valid signature yields.
struct Signed {
  std::string key;
  Publisher publisher = Publisher::Marketplace;
  std::string signed_on;

  bool operator==(const Signed&) const = default;
};

// Checks the pack's "signature.toml" against the manifest's id and
// version and the trusted keys, adding exactly one finding. A result only
// for a valid signature.
std::optional<Signed> verify(const Files& files, std::string_view id, std::string_view version,
                             std::span<const TrustedKey> keys, Report& report);

// The pack digest: SHA-256 over "path NUL sha256-hex LF" of every file but
// the top-level "signature.toml", in path order; 64 lower-case hex digits.
std::string digest(const Files& files);

// The exact text that is signed.
std::string message(std::string_view key, std::string_view pack, std::string_view version,
                    std::string_view publisher, std::string_view signed_on, std::string_view digest);

// 128 hexadecimal digits of either case, white space at both ends
// ignored, as 64 bytes.
std::optional<std::array<std::uint8_t, 64>> unhex(std::string_view text);

// Whether 32 bytes are the encoding of a point of the Ed25519 curve
// (OpenSSL takes any 32 bytes as a key).
bool valid_point(std::span<const std::uint8_t, 32> key);

}  // namespace wrenfold_skin_pack::signature
