// One signing key that the host trusts: what a pack's checks are given to
// verify signatures with, apart from the signature reading itself.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace wrenfold_skin_pack::signature {

struct TrustedKey {
  std::string_view id;  // a static text
  std::array<std::uint8_t, 32> key{};  // an Ed25519 public key, compressed encoding
  bool first_party = false;  // may sign first-party (and marketplace) packs

  bool operator==(const TrustedKey&) const = default;
};

}  // namespace wrenfold_skin_pack::signature
