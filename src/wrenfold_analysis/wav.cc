/*
 * Reads and writes WAV bytes. The lenient reader walks the chunks, remembers the format and the
 * sample data, and decodes only once both are known, so the chunks may come in either order. The
 * strict reader first walks the same chunks to check their structure, then runs the lenient
 * reader, and last looks for samples that are not finite. The writer lays out a fixed header
 * followed by interleaved floats, in the form that the strict walk accepts.
 */
#include "wrenfold_analysis/wav.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace wrenfold_analysis::wav {

// The position is compared with the size before subtracting, so one past the end gives false
// instead of wrapping round, and fewer than four remaining bytes never match.
bool is_id(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
  return at <= b.size() && b.size() - at >= 4 && std::memcmp(b.data() + at, id, 4) == 0;
}

namespace {

tl::unexpected<std::string> fail(std::string text) { return tl::unexpected(std::move(text)); }

bool supported(std::uint16_t format, std::uint16_t bits) {
  if (format == FORMAT_PCM) return bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (format == FORMAT_FLOAT) return bits == 32 || bits == 64;
  return false;
}

// The caller must have passed the format through supported and must have bits / 8 bytes at p.
// Integer samples are scaled so that the most negative value becomes -1.
float decode(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits) {
  if (format == FORMAT_FLOAT) {
    if (bits == 32) return std::bit_cast<float>(u32({p, 4}, 0));
    const std::uint64_t v = static_cast<std::uint64_t>(u32({p, 8}, 0)) | (static_cast<std::uint64_t>(u32({p, 8}, 4)) << 32);
    // A finite double beyond the range of float can become infinite here, which is why strict_read
    // tests the decoded samples and not the stored ones.
    return static_cast<float>(std::bit_cast<double>(v));
  }
  switch (bits) {
    case 8:
      // 8-bit samples are unsigned with 128 as the zero level: 0 gives -1 and 255 gives 127/128.
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(u16({p, 2}, 0))) * 0x1p-15f;
    case 24: {
      const std::uint32_t raw = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
      // Shifting up puts the sign bit at the top and shifting back copies it down, so 0xFFFFFF
      // becomes -1 and not 16777215.
      const std::int32_t v = static_cast<std::int32_t>(raw << 8) >> 8;
      return static_cast<float>(v) * 0x1p-23f;
    }
    default:
      // A 32-bit integer can need more digits than a float holds, so it is scaled as a double and
      // rounded once at the end.
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32({p, 4}, 0))) * 0x1p-31);
  }
}

// 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header.
constexpr std::uint64_t HEADER = 44;

// The structure checks: none when the file may be handed to the decoder,
// else the strict reader's error (INVALID_WAV, or for a field of the fmt
// chunk that no WAV here may hold, a text naming it).
std::optional<std::string> problem(std::span<const std::uint8_t> b) {
  const auto invalid = [] { return std::optional<std::string>(INVALID_WAV); };
  const auto field = [](std::string what) {
    return std::optional<std::string>(
        fmt::format("an invalid WAV: its fmt chunk gives {}; use a complete mono or stereo PCM or IEEE float WAV",
                    what));
  };
  const std::uint64_t size = b.size();
  if (size < HEADER || !is_id(b, 0, "RIFF") || !is_id(b, 8, "WAVE")) return invalid();
  // The RIFF size leaves out its own first 8 bytes. It is widened before the addition, so a huge
  // value cannot wrap round to match.
  if (std::uint64_t{u32(b, 4)} + 8 != size) return invalid();

  bool have_fmt = false, have_data = false;
  std::uint64_t data_size = 0;
  std::uint16_t block_align = 0;
  std::uint64_t pos = 12;
  while (pos < size) {
    if (size - pos < 8) return invalid();
    const std::uint64_t body = pos + 8;
    const std::uint64_t declared = u32(b, pos + 4);
    if (declared > size - body) return invalid();
    if (is_id(b, pos, "data")) {
      if (have_data) return invalid();
      have_data = true;
      data_size = declared;
    } else if (is_id(b, pos, "fmt ")) {
      if (have_fmt || declared < 16) return invalid();
      have_fmt = true;
      const std::uint16_t tag = u16(b, body);
      const std::uint16_t channels = u16(b, body + 2);
      const std::uint32_t rate = u32(b, body + 4);
      block_align = u16(b, body + 12);
      const std::uint16_t bits = u16(b, body + 14);
      if (channels != 1 && channels != 2) return field(fmt::format("{} channels", channels));
      if (rate < 8000 || rate > 192000) return field(fmt::format("a rate of {} Hz, not 8000 to 192000", rate));
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        return field(fmt::format("{} bits a sample, not 8, 16, 24, 32 or 64", bits));
      }
      if (tag == FORMAT_EXTENSIBLE && declared < 40) return invalid();
      // Stereo at 24 bits must give 2 * 3 = 6. As channels and bits are already checked, a
      // block_align that passes is never 0.
      if (block_align != static_cast<std::uint16_t>(channels * (bits / 8))) return invalid();
    }
    // Chunks start on even offsets, so a body of 5 bytes takes up 6.
    pos = body + declared + (declared & 1);
    if (pos > size) return invalid();
  }
  // The order matters: without a fmt chunk block_align is still 0, and have_fmt ends the test
  // before the remainder is taken.
  if (!have_fmt || !have_data || data_size == 0 || data_size % block_align != 0) return invalid();
  return std::nullopt;
}

}  // namespace

base::expected<Wav, std::string> read(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (!is_id(bytes, 0, "RIFF") || !is_id(bytes, 8, "WAVE")) return fail("not a WAV file");

  bool have_fmt = false, have_data = false;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 12;
  // Together with the break at the loop's end this keeps pos at or below size, which the unsigned
  // size - pos in the loop condition relies on.
  if (pos + 8 > size) return fail("truncated chunk");
  // All positions are 64-bit: a declared size can carry them past the end
  // but never round them back into the file.
  while (size - pos >= 8) {
    const std::uint64_t body = pos + 8;
    const std::uint64_t declared = u32(bytes, pos + 4);
    if (is_id(bytes, pos, "fmt ")) {
      if (body + 16 > size) return fail("short fmt chunk");
      format = u16(bytes, body);
      channels = u16(bytes, body + 2);
      rate = u32(bytes, body + 4);
      bits = u16(bytes, body + 14);
      if (format == FORMAT_EXTENSIBLE) {
        if (body + 26 > size) return fail("short extensible fmt chunk");
        // The extensible form keeps the real sample format in the first two bytes of its subformat
        // field, 24 bytes into the chunk.
        format = u16(bytes, body + 24);
      }
      have_fmt = true;
    } else if (is_id(bytes, pos, "data")) {
      // A declared size beyond the end is cut to the bytes present. If there are several data
      // chunks, the last one wins.
      data = bytes.subspan(body, std::min(declared, size - body));
      have_data = true;
    }
    pos = body + declared + (declared & 1);
    if (pos > size) break;
  }

  if (!have_fmt) return fail("no fmt chunk");
  if (!have_data) return fail("no data chunk");
  if (channels == 0) return fail("no channels");
  if (bits < 8 || !supported(format, bits)) {
    return tl::unexpected(fmt::format("unsupported WAV sample format {} with {} bits", format, bits));
  }

  const std::size_t width = bits / 8;
  const std::size_t frame = width * channels;
  // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
  const std::size_t frames = data.size() / frame;
  Wav out;
  out.sample_rate = rate;
  out.channels.assign(channels, std::vector<float>(frames));
  const std::uint8_t* p = data.data();
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c, p += width) out.channels[c][i] = decode(p, format, bits);
  }
  return out;
}

base::expected<Wav, std::string> strict_read(std::span<const std::uint8_t> bytes) {
  // The structure check lets through pairs such as PCM with 64 bits; read then rejects them with
  // its own text.
  if (auto found = problem(bytes)) return tl::unexpected(std::move(*found));
  auto decoded = read(bytes);
  if (!decoded) return decoded;
  for (const auto& channel : decoded->channels) {
    for (float s : channel) {
      if (!std::isfinite(s)) return fail(NOT_FINITE);
    }
  }
  return decoded;
}

std::vector<std::uint8_t> write(std::uint32_t sample_rate, std::span<const std::vector<float>> channels) {
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  const auto n = static_cast<std::uint16_t>(channels.size());
  const auto data = static_cast<std::uint32_t>(frames * n * 4);
  std::vector<std::uint8_t> out(HEADER + frames * n * 4);
  std::uint8_t* p = out.data();
  const auto put16 = [&](std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
  };
  const auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  const auto id = [&](const char (&text)[5]) {
    std::memcpy(p, text, 4);
    p += 4;
  };
  id("RIFF");
  // The 44 header bytes less the 8 that the RIFF size leaves out. One stereo frame has 8 data
  // bytes, so the field is 44 in a file of 52.
  put32(data + 36);
  id("WAVE");
  id("fmt ");
  put32(16);
  put16(FORMAT_FLOAT);
  put16(n);
  put32(sample_rate);
  put32(sample_rate * n * 4u);
  put16(static_cast<std::uint16_t>(n * 4));
  put16(32);
  id("data");
  put32(data);
  for (std::size_t i = 0; i < frames; ++i) {
    // Copying the bit pattern keeps each sample exact, with no scaling or rounding.
    for (const auto& channel : channels) put32(std::bit_cast<std::uint32_t>(i < channel.size() ? channel[i] : 0.0f));
  }
  return out;
}

}  // namespace wrenfold_analysis::wav
