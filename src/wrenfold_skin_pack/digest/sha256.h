// SHA-256 digests as text.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold_skin_pack {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, two
// per byte, most significant digit first.
std::string sha256(std::string_view bytes);

}  // namespace wrenfold_skin_pack
