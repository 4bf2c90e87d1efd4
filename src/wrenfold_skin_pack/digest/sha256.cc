#include "wrenfold_skin_pack/digest/sha256.h"

#include <openssl/evp.h>

#include <array>

#include "base/check.h"

namespace wrenfold_skin_pack {

std::string sha256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 of bytes in memory fails only when the library itself is
  // unusable, which nothing here could work around.
  BASE_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 && length == 32,
             "SHA-256 is not available from OpenSSL");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 0x0F]);
  }
  return text;
}

}  // namespace wrenfold_skin_pack
