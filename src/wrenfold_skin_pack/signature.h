// Pack signatures: the signing keys a host trusts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace wrenfold_skin_pack::signature {

// One signing key that the host trusts.
struct TrustedKey {
  std::string_view id;  // a static text
  std::array<std::uint8_t, 32> key{};  // an Ed25519 public key, compressed encoding
  bool first_party = false;  // may sign first-party (and marketplace) packs

  bool operator==(const TrustedKey&) const = default;
};

// The instrument's trusted keys: the one key "quellmark-1", first-party,
// whose bytes are the build setting ZL58_TRUSTED_KEY (the makers' public
// signing key; its private half is never part of the source or the build).
std::span<const TrustedKey> instrument_keys() noexcept;

}  // namespace wrenfold_skin_pack::signature
