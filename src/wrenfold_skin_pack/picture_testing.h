// For tests and fuzz seeds: PNG files written by libpng's own writer, and
// chunks inserted into them.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold_skin_pack::testing {

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  std::vector<png_color> palette{};   // for PNG_COLOR_TYPE_PALETTE
  std::vector<std::uint8_t> trns{};   // palette alphas
  std::uint8_t value = 0x80;          // every sample byte
};

namespace png_detail {

// libpng's errors longjmp here: no local of this function has a destructor.
inline bool write(png_structp write, png_infop info, const PngSpec* spec, std::string* out) {
  if (setjmp(png_jmpbuf(write))) return false;
  png_set_write_fn(
      write, out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(write, info, spec->width, spec->height, spec->bit_depth, spec->color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec->palette.empty()) png_set_PLTE(write, info, spec->palette.data(), static_cast<int>(spec->palette.size()));
  if (!spec->trns.empty()) png_set_tRNS(write, info, spec->trns.data(), static_cast<int>(spec->trns.size()), nullptr);
  png_write_info(write, info);
  const std::size_t row_bytes = png_get_rowbytes(write, info);
  auto* row = static_cast<png_bytep>(png_malloc(write, row_bytes));
  std::memset(row, spec->color_type == PNG_COLOR_TYPE_PALETTE ? 0 : spec->value, row_bytes);
  for (std::uint32_t y = 0; y < spec->height; ++y) png_write_row(write, row);
  png_free(write, row);
  png_write_end(write, nullptr);
  return true;
}

}  // namespace png_detail

// A PNG of `spec` whose sample bytes all hold `spec.value` (palette index 0
// for a palette picture).
inline std::string png(const PngSpec& spec) {
  png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(write);
  std::string out;
  const bool ok = png_detail::write(write, info, &spec, &out);
  png_destroy_write_struct(&write, &info);
  if (!ok) throw std::runtime_error("png writer failed");
  return out;
}

// A small RGBA PNG of one colour.
inline std::string png(std::uint32_t width, std::uint32_t height) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  return png(spec);
}

inline std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  const auto u32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  u32(static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : body) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  u32(~crc);
  return out;
}

// `png` with a chunk inserted right after its header chunk.
inline std::string with_chunk(std::string png, std::string_view type, std::string_view data) {
  constexpr std::size_t AFTER_IHDR = 8 + 8 + 13 + 4;
  png.insert(AFTER_IHDR, chunk(type, data));
  return png;
}

// An animation control chunk: one frame, played once.
inline std::string actl() { return std::string("\0\0\0\1\0\0\0\0", 8); }

}  // namespace wrenfold_skin_pack::testing
