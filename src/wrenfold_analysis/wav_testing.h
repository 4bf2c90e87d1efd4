// For tests and fuzz seeds: WAV files built field by field, so that a file
// can be made just wrong enough in one place.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace wrenfold_analysis::wav::testing {

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// A chunk whose header declares `declared` bytes, whatever the body holds.
inline std::string chunk_declaring(std::string_view id, std::uint32_t declared, std::string_view body) {
  return std::string(id) + le32(declared) + std::string(body);
}

// A well-formed chunk: its body's size and, after an odd body, the pad byte
// (unless `pad` is false).
inline std::string chunk(std::string_view id, std::string_view body, bool pad = true) {
  std::string out = chunk_declaring(id, static_cast<std::uint32_t>(body.size()), body);
  if (pad && body.size() % 2 == 1) out.push_back('\0');
  return out;
}

struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::uint16_t bits = 16;
  // 0: channels x bits / 8.
  std::uint16_t block_align = 0;
  // The body's size: 16, or 18 and more (an extension size field, then
  // zeros); 40 makes an extensible body whose SubFormat starts with
  // `sub_tag`.
  std::size_t size = 16;
  std::uint16_t sub_tag = 1;
};

inline std::string fmt_body(const Fmt& f) {
  const std::uint16_t align = f.block_align ? f.block_align : static_cast<std::uint16_t>(f.channels * (f.bits / 8));
  std::string body = le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.rate * align) + le16(align) + le16(f.bits);
  if (f.size >= 18) body += le16(static_cast<std::uint16_t>(f.size - 18));
  if (f.size >= 26) {
    // Valid bits, channel mask, then the SubFormat GUID's first two bytes.
    body += le16(f.bits) + le32(0) + le16(f.sub_tag);
  }
  body.resize(f.size, '\0');
  return body;
}

inline std::string fmt_chunk(const Fmt& f) { return chunk("fmt ", fmt_body(f)); }

// "RIFF", the size that makes the file whole (or `riff_size`), "WAVE", then
// the chunks as given.
inline std::string riff(std::string_view chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + std::string(chunks);
}
inline std::string riff_declaring(std::uint32_t riff_size, std::string_view chunks) {
  return "RIFF" + le32(riff_size) + "WAVE" + std::string(chunks);
}

// A whole file of one fmt and one data chunk.
inline std::string file(const Fmt& f, std::string_view data) { return riff(fmt_chunk(f) + chunk("data", data)); }

inline std::string f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return le32(bits);
}
inline std::string f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
}

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace wrenfold_analysis::wav::testing
