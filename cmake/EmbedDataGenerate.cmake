# Build-time half of zl58_embed_data: writes HEADER and SOURCE for INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 32 bytes to keep compilers and diffs happy.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")

file(WRITE ${HEADER}.tmp
"// Generated from ${INPUT}; do not edit.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace embedded {
extern const unsigned char ${SYMBOL}_bytes[];
inline constexpr std::size_t ${SYMBOL}_size = ${size};
inline std::span<const unsigned char> ${SYMBOL}() { return {${SYMBOL}_bytes, ${SYMBOL}_size}; }
inline std::string_view ${SYMBOL}_text() {
  return {reinterpret_cast<const char*>(${SYMBOL}_bytes), ${SYMBOL}_size};
}
}  // namespace embedded
")
file(WRITE ${SOURCE}.tmp
"// Generated from ${INPUT}; do not edit.
#include \"embedded/${SYMBOL}.h\"

namespace embedded {
alignas(16) const unsigned char ${SYMBOL}_bytes[] = {
${bytes}0x00};
}  // namespace embedded
")
# Only touch the outputs when they change, so dependants are not rebuilt needlessly.
file(COPY_FILE ${HEADER}.tmp ${HEADER} ONLY_IF_DIFFERENT)
file(COPY_FILE ${SOURCE}.tmp ${SOURCE} ONLY_IF_DIFFERENT)
file(REMOVE ${HEADER}.tmp ${SOURCE}.tmp)
