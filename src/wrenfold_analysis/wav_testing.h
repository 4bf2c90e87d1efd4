// For tests and fuzz seeds: WAV files built field by field, so that a file
// can be made just wrong enough in one place, and the strict reader's table
// of such files.
#pragma once

#include <cstdint>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wrenfold_analysis/wav.h"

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

// The strict reader's fixtures: each file with the error it must give
// (empty when it passes).
struct GateCase {
  std::string name;
  std::string file;
  std::string error;
};

inline std::vector<GateCase> gate_cases() {
  const std::string fmt = fmt_chunk({});
  const std::string data = chunk("data", le16(0x4000) + le16(0xC000));
  const std::string good = fmt + data;
  const std::string list = chunk("LIST", "INFOabc");  // odd, with its pad byte
  const std::string bad = INVALID_WAV;
  const auto field = [](std::string_view what) {
    return "an invalid WAV: its fmt chunk gives " + std::string(what) +
           "; use a complete mono or stereo PCM or IEEE float WAV";
  };
  return {
      {"plain", riff(good), ""},
      {"stereo float at 192000 Hz", file({.tag = 3, .channels = 2, .rate = 192000, .bits = 32}, f32(0.5f) + f32(-0.5f)), ""},
      {"8000 Hz", file({.rate = 8000, .bits = 8}, "\x80"), ""},
      {"LIST before data", riff(fmt + list + data), ""},
      {"LIST after data", riff(good + list), ""},
      {"fmt after data", riff(data + fmt), ""},
      {"extensible PCM 24", file({.tag = 0xFFFE, .bits = 24, .size = 40, .sub_tag = 1}, std::string("\x00\x00\x40", 3)), ""},
      {"odd data with its pad", riff(fmt_chunk({.bits = 8}) + chunk("data", "abc")), ""},
      {"fmt with an extension", file({.size = 18}, le16(1)), ""},
      {"PCM 64", file({.bits = 64}, std::string(8, '\0')), "unsupported WAV sample format 1 with 64 bits"},
      {"float 64 beyond float range", file({.tag = 3, .bits = 64}, f64(1e39)), NOT_FINITE},
      {"NaN", file({.tag = 3, .bits = 32}, f32(0.0f) + f32(NAN)), NOT_FINITE},
      {"infinity", file({.tag = 3, .bits = 32}, f32(-INFINITY)), NOT_FINITE},
      {"43 bytes", riff(good).substr(0, 43), bad},
      {"RIFF size 0", riff_declaring(0, good), bad},
      {"RIFF size 0xFFFFFFFF", riff_declaring(0xFFFFFFFF, good), bad},
      {"RIFF size past the end", riff_declaring(static_cast<std::uint32_t>(good.size() + 6), good), bad},
      {"RIFF size short of the end", riff_declaring(static_cast<std::uint32_t>(good.size() + 2), good), bad},
      {"not WAVE", "RIFF" + le32(static_cast<std::uint32_t>(good.size() + 4)) + "WAVX" + good, bad},
      {"odd last chunk without its pad", riff(good + chunk("LIST", "abc", false)), bad},
      {"header cut short", riff(good + "LIST"), bad},
      {"chunk past the end", riff(fmt + chunk_declaring("data", 6, le16(1) + le16(2))), bad},
      {"chunk size near 2^32", riff(good + chunk_declaring("LIST", 0xFFFFFFF8, "abcd")), bad},
      {"two data chunks", riff(good + data), bad},
      {"two fmt chunks", riff(fmt + good), bad},
      {"no fmt", riff(data), bad},
      {"no data", riff(fmt), bad},
      // A field no WAV here may hold is named.
      {"3 channels", file({.channels = 3}, std::string(6, '\0')), field("3 channels")},
      {"no channels", file({.channels = 0, .block_align = 0}, std::string(2, '\0')), field("0 channels")},
      {"65535 channels", file({.channels = 65535}, std::string(2, '\0')), field("65535 channels")},
      {"no bits", file({.bits = 0, .block_align = 0}, std::string(2, '\0')),
       field("0 bits a sample, not 8, 16, 24, 32 or 64")},
      {"12 bits", file({.bits = 12, .block_align = 2}, std::string(2, '\0')),
       field("12 bits a sample, not 8, 16, 24, 32 or 64")},
      {"4000 Hz", file({.rate = 4000}, std::string(2, '\0')), field("a rate of 4000 Hz, not 8000 to 192000")},
      {"7999 Hz", file({.rate = 7999}, std::string(2, '\0')), field("a rate of 7999 Hz, not 8000 to 192000")},
      {"192001 Hz", file({.rate = 192001}, std::string(2, '\0')), field("a rate of 192001 Hz, not 8000 to 192000")},
      {"1e9 Hz", file({.rate = 1000000000}, std::string(2, '\0')),
       field("a rate of 1000000000 Hz, not 8000 to 192000")},
      {"fmt of 14 bytes", riff(chunk("fmt ", fmt_body({}).substr(0, 14)) + data), bad},
      {"extensible under 40 bytes", file({.tag = 0xFFFE, .bits = 16, .size = 26, .sub_tag = 1}, le16(1)), bad},
      {"block align mismatch", file({.channels = 2, .block_align = 2}, std::string(4, '\0')), bad},
      {"data size 0", riff(fmt + chunk("data", "")), bad},
      {"data not whole frames", file({.channels = 2}, std::string(6, '\0')), bad},
      {"odd data without its pad", riff(fmt_chunk({.bits = 8}) + chunk("data", "abc", false)), bad},
      {"empty", "", bad},
  };
}

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace wrenfold_analysis::wav::testing
