/*
 * Lets a WAV through to the decoder only once its chunk structure holds, and builds float WAVs in
 * memory. Reading takes three steps, and the first that fails gives the error: well_formed walks
 * the chunks, wav_kit::read decodes, and the samples are then tested for finiteness. The writer
 * allocates the whole file first and fills it through one moving pointer, so the order of its
 * calls is the layout of the file.
 */
#include "zl58_plugin/agent/audio/wav.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zl58_plugin::agent::audio {

namespace wav_kit = wrenfold_analysis::wav;

namespace {

constexpr std::uint64_t HEADER = 44;

// The structure checks: true when the file may be handed to the decoder.
bool well_formed(std::span<const std::uint8_t> b) {
  using wav_kit::is_id;
  using wav_kit::u16;
  using wav_kit::u32;
  const std::uint64_t size = b.size();
  if (size < HEADER || !is_id(b, 0, "RIFF") || !is_id(b, 8, "WAVE")) return false;
  // The RIFF size leaves out its own first 8 bytes: a 48-byte file must declare 40. The sum is
  // taken in 64 bits, since 0xFFFFFFFF + 8 would wrap to 7 in 32.
  if (std::uint64_t{u32(b, 4)} + 8 != size) return false;

  bool have_fmt = false, have_data = false;
  std::uint64_t data_size = 0;
  std::uint16_t block_align = 0;
  std::uint64_t pos = 12;
  while (pos < size) {
    // `pos` is below `size` here, so the subtraction cannot wrap; once 8 bytes are known to be
    // there, `size - body` below cannot wrap either.
    if (size - pos < 8) return false;
    const std::uint64_t body = pos + 8;
    const std::uint64_t declared = u32(b, pos + 4);
    if (declared > size - body) return false;
    if (is_id(b, pos, "data")) {
      if (have_data) return false;
      have_data = true;
      data_size = declared;
    } else if (is_id(b, pos, "fmt ")) {
      // The reads below need 16 bytes: the last field starts at body + 14 and is 2 bytes long.
      if (have_fmt || declared < 16) return false;
      have_fmt = true;
      const std::uint16_t tag = u16(b, body);
      const std::uint16_t channels = u16(b, body + 2);
      const std::uint32_t rate = u32(b, body + 4);
      block_align = u16(b, body + 12);
      const std::uint16_t bits = u16(b, body + 14);
      if (channels != 1 && channels != 2) return false;
      if (rate < 8000 || rate > 192000) return false;
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) return false;
      if (tag == wav_kit::FORMAT_EXTENSIBLE && declared < 40) return false;
      // With at least 1 channel and 8 bits this also keeps block_align above 0, which the
      // remainder at the end divides by. Stereo at 24 bits must give 2 * 3 = 6.
      if (block_align != static_cast<std::uint16_t>(channels * (bits / 8))) return false;
    }
    // A 3-byte body moves on by 4. If that chunk ends the file without its pad byte, `pos` lands
    // at size + 1 and the next line refuses it.
    pos = body + declared + (declared & 1);
    if (pos > size) return false;
  }
  // Whole frames are checked only after the walk, because the fmt chunk may follow the data chunk.
  return have_fmt && have_data && data_size > 0 && data_size % block_align == 0;
}

}  // namespace

tl::expected<wav_kit::Wav, ApiError> strict_wav(std::span<const std::uint8_t> bytes) {
  if (!well_formed(bytes)) return tl::unexpected(ApiError::params(INVALID_WAV));
  auto decoded = wav_kit::read(bytes);
  if (!decoded) return tl::unexpected(ApiError::params(std::move(decoded.error())));
  // The decoded floats are tested, not the stored values: a 64-bit 1e39 is finite in the file but
  // too large for a float.
  for (const auto& channel : decoded->channels) {
    for (float s : channel) {
      if (!std::isfinite(s)) return tl::unexpected(ApiError::params(NOT_FINITE));
    }
  }
  return std::move(*decoded);
}

std::vector<std::uint8_t> wav(std::uint32_t sample_rate, std::span<const std::vector<float>> channels) {
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  const auto n = static_cast<std::uint16_t>(channels.size());
  const auto data = static_cast<std::uint32_t>(frames * n * 4);
  std::vector<std::uint8_t> out(HEADER + frames * n * 4);
  std::uint8_t* p = out.data();
  const auto put16 = [&](std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
  };
  // The low half goes first, and put16 writes the low byte first, so the file is little-endian on
  // any host: 0.5f, 0x3F000000, is written as 00 00 00 3F.
  const auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  const auto id = [&](const char (&text)[5]) {
    std::memcpy(p, text, 4);
    p += 4;
  };
  id("RIFF");
  // 36 is the 44-byte header less the 8 bytes that the RIFF size does not count; 24 bytes of data
  // give 60.
  put32(data + 36);
  id("WAVE");
  id("fmt ");
  put32(16);
  put16(wav_kit::FORMAT_FLOAT);
  put16(n);
  put32(sample_rate);
  put32(sample_rate * n * 4u);
  put16(static_cast<std::uint16_t>(n * 4));
  put16(32);
  id("data");
  put32(data);
  for (std::size_t i = 0; i < frames; ++i) {
    // The sample's bits are copied, so -0.0 keeps its sign. A channel longer than the first loses
    // its extra samples, because `frames` ends the loop.
    for (const auto& channel : channels) put32(std::bit_cast<std::uint32_t>(i < channel.size() ? channel[i] : 0.0f));
  }
  return out;
}

}  // namespace zl58_plugin::agent::audio
