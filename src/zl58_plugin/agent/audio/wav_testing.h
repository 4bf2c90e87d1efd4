// For tests and fuzz seeds: the strict WAV gate's fixtures, each file with
// the error it must give (empty when the gate lets it through).
#pragma once

#include <string>
#include <vector>

#include "wrenfold_analysis/wav_testing.h"
#include "zl58_plugin/agent/audio/wav.h"

namespace zl58_plugin::agent::audio::testing {

// One fixture of the gate. `file` holds the raw bytes, zero bytes included, and `error` the exact
// text that the gate's error must carry. `name` labels a failure, and wav_test.cc also picks
// single fixtures by it, so a renamed one must be renamed there too.
struct GateCase {
  std::string name;
  std::string file;
  std::string error;
};

// Builds the table anew at each call. Accepted files come first, then those that pass the
// structure checks but fail in the decoder or on a sample that is not finite, and last those with
// a broken structure.
inline std::vector<GateCase> gate_cases() {
  using namespace wrenfold_analysis::wav::testing;
  const std::string fmt = fmt_chunk({});
  // Two 16-bit samples, 16384 and -16384, which decode to 0.5 and -0.5.
  const std::string data = chunk("data", le16(0x4000) + le16(0xC000));
  const std::string good = fmt + data;
  // The 7-byte body takes 8 + 7 + 1 = 16 bytes in the file. A walk that forgot the pad would look
  // for the next chunk one byte early.
  const std::string list = chunk("LIST", "INFOabc");  // odd, with its pad byte
  // The structural failures share this text, so their rows show that the gate refuses the file,
  // not which check did.
  const std::string bad = INVALID_WAV;
  // The right RIFF size is good.size() + 4, for the WAVE id and the chunks, so the rows with + 6
  // and + 2 are off by two either way. The chunk size 0xFFFFFFF8 would wrap to 0 in 32 bits once
  // its 8-byte header is added, which tests the 64-bit sums. 7999 and 192001 Hz lie just outside
  // the accepted rates, and 43 bytes is one less than the smallest header.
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
      {"3 channels", file({.channels = 3}, std::string(6, '\0')), bad},
      {"no channels", file({.channels = 0, .block_align = 0}, std::string(2, '\0')), bad},
      {"12 bits", file({.bits = 12, .block_align = 2}, std::string(2, '\0')), bad},
      {"4000 Hz", file({.rate = 4000}, std::string(2, '\0')), bad},
      {"7999 Hz", file({.rate = 7999}, std::string(2, '\0')), bad},
      {"192001 Hz", file({.rate = 192001}, std::string(2, '\0')), bad},
      {"fmt of 14 bytes", riff(chunk("fmt ", fmt_body({}).substr(0, 14)) + data), bad},
      {"extensible under 40 bytes", file({.tag = 0xFFFE, .bits = 16, .size = 26, .sub_tag = 1}, le16(1)), bad},
      {"block align mismatch", file({.channels = 2, .block_align = 2}, std::string(4, '\0')), bad},
      {"data size 0", riff(fmt + chunk("data", "")), bad},
      {"data not whole frames", file({.channels = 2}, std::string(6, '\0')), bad},
      {"odd data without its pad", riff(fmt_chunk({.bits = 8}) + chunk("data", "abc", false)), bad},
      {"empty", "", bad},
  };
}

}  // namespace zl58_plugin::agent::audio::testing
