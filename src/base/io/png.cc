/*
 * Checks that the buffer covers the whole image, then has libpng measure and write the PNG into a
 * vector, turning a failure of either step into an error text.
 */
#include "base/io/png.h"

#include <png.h>

#include <cstring>

namespace base::png {

base::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height, Layout layout,
                                                            std::span<const std::uint8_t> pixels) {
  const std::size_t bytes = layout == Layout::RGB ? 3 : 4;
  // Widening before the multiplication keeps the product out of 32-bit arithmetic; 2 x 2 RGB needs
  // 12 bytes, and extra bytes are ignored.
  if (pixels.size() < std::size_t{width} * height * bytes) return tl::unexpected(std::string("too few pixels"));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = layout == Layout::RGB ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  std::vector<std::uint8_t> out;
  // The first call measures the file, the second writes it.
  bool ok = png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
  if (ok) {
    out.resize(size);
    ok = png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  }
  if (!ok) {
    std::string message = image.message;
    // The message lives inside `image`, so it is copied out first.
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  }
  // The write updates `size` to the bytes really written.
  out.resize(size);
  return out;
}

}  // namespace base::png
