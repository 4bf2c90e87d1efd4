#include "wrenfold_skin_pack/signature.h"

#include <string_view>

#ifndef ZL58_TRUSTED_KEY
#error "ZL58_TRUSTED_KEY (64 hexadecimal digits) must be defined by the build"
#endif

namespace wrenfold_skin_pack::signature {
namespace {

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

constexpr TrustedKey kInstrumentKeys[] = {
    {.id = "quellmark-1", .key = key_bytes(ZL58_TRUSTED_KEY), .first_party = true},
};

}  // namespace

std::span<const TrustedKey> instrument_keys() noexcept { return kInstrumentKeys; }

}  // namespace wrenfold_skin_pack::signature
