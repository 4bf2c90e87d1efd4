/*
 * Opens PNG bytes with libpng, refuses pictures that are too large or animated, and decodes the
 * pixels once to find faults in them. Control runs from check to decode to read, which tests the
 * signature, builds a State, reads the header and applies the side and animation rules before it
 * hands out a Decoder. decode then sizes a buffer from that Decoder and fills it. The State is
 * shared with the libpng callbacks as their error and read pointer, so it lives on the heap, where
 * its address stays the same when a Decoder is moved.
 */
#include "wrenfold_skin_pack/picture.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include <fmt/format.h>

namespace wrenfold_skin_pack::picture {

namespace {

constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// Reads four bytes as a big-endian number, the order PNG uses for chunk lengths; the caller makes
// sure that at + 3 is in range. The casts go through unsigned char because a signed char of 0x80
// or more would spread its sign over the higher bits.
std::uint32_t be32(std::string_view bytes, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

}  // namespace

// What libpng works on. libpng reports an error by longjmp to the setjmp of
// the function that called it: those functions below keep only locals
// without destructors, so no destructor is skipped.
struct Decoder::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view bytes;
  // Bytes already handed to libpng; never more than bytes.size(), so the subtraction in on_read
  // cannot wrap.
  std::size_t at = 0;
  char message[256] = {};

  // Runs for a half-built State too: png may be null, which libpng accepts, or info alone may be
  // null.
  ~State() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

namespace {

using State = Decoder::State;

// libpng requires that an error callback does not return. The text is saved in the State, cut to
// fit, before the jump to the setjmp in read_header or read_image.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<State*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "unknown fault");
  png_longjmp(png, 1);
}

// A warning does not refuse a picture; without this callback libpng would print it to stderr.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<State*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to `at`, so a huge length cannot overflow.
  // png_error does not return, so the copy runs only when enough bytes remain.
  if (length > state->bytes.size() - state->at) png_error(png, "the data ends early");
  std::memcpy(out, state->bytes.data() + state->at, length);
  state->at += length;
}

bool read_header(State* state) {
  // setjmp gives 0 on the direct call and nonzero when on_error jumps back, so a fault in any call
  // below becomes false.
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_set_read_fn(state->png, state, on_read);
  png_set_expand(state->png);
  png_read_info(state->png, state->info);
  png_set_interlace_handling(state->png);
  // Must follow the expand and interlace settings: from here on png_get_rowbytes counts expanded
  // samples. A palette picture 5 pixels wide with transparency then has rows of 20 bytes; a buffer
  // sized from the unexpanded row would be too small.
  png_read_update_info(state->png, state->info);
  return true;
}

bool read_image(State* state, png_bytepp rows) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_read_image(state->png, rows);
  return true;
}

}  // namespace

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Leaves the source with a null state_, so a moved-from Decoder may only be assigned to or
// destroyed.
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Size Decoder::size() const noexcept {
  return {png_get_image_width(state_->png, state_->info), png_get_image_height(state_->png, state_->info)};
}

std::size_t Decoder::row_bytes() const noexcept { return png_get_rowbytes(state_->png, state_->info); }

std::optional<std::string> Decoder::read_rows(std::uint8_t* pixels) {
  const Size s = size();
  const std::size_t stride = row_bytes();
  // The vector lives here and not in read_image, because a libpng fault jumps back only as far as
  // read_image and this destructor still runs.
  std::vector<png_bytep> rows(s.height);
  for (std::uint32_t y = 0; y < s.height; ++y) rows[y] = pixels + y * stride;
  if (!read_image(state_.get(), rows.data())) return std::string(state_->message);
  return std::nullopt;
}

bool animated(std::string_view bytes) noexcept {
  if (!bytes.starts_with(SIGNATURE)) return false;
  // `at` never passes the end, so the subtraction cannot wrap; fewer than 8 bytes left cannot hold
  // a length and a type.
  for (std::size_t at = SIGNATURE.size(); bytes.size() - at >= 8;) {
    const std::uint32_t length = be32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IDAT") return false;
    if (type == "acTL") return true;
    // The first test proves that the data fits, which keeps the subtraction in the second from
    // wrapping; the second asks for the 4 checksum bytes.
    if (length > bytes.size() - at - 8 || bytes.size() - at - 8 - length < 4) return false;
    // 12 is length, type and checksum at 4 bytes each: a 13-byte header chunk at 8 moves `at` to
    // 33.
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

base::expected<Decoder, std::string> read(std::string_view bytes, const Limits& limits) {
  if (!bytes.starts_with(SIGNATURE)) return tl::unexpected(std::string("not a PNG"));
  const std::uint32_t side = limits.max_picture_side;
  auto state = std::make_unique<State>();
  state->bytes = bytes;
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
  if (state->png != nullptr) state->info = png_create_info_struct(state->png);
  if (state->png == nullptr || state->info == nullptr) {
    return tl::unexpected(std::string("its header cannot be read: out of memory"));
  }
  // Must be set before the header is read, as that is when chunks are first loaded. A side of 4096
  // gives 128 MiB; the cast comes first so that the product is not computed in 32 bits.
  png_set_chunk_malloc_max(state->png, static_cast<png_alloc_size_t>(side) * side * 8);
  if (!read_header(state.get())) return tl::unexpected(fmt::format("its header cannot be read: {}", state->message));
  // The Decoder owns the State from here, so the refusals below free the libpng structures on
  // return.
  Decoder decoder(std::move(state));
  const Size size = decoder.size();
  if (size.width == 0 || size.height == 0 || size.width > side || size.height > side) {
    return tl::unexpected(
        fmt::format("{} by {} pixels: a picture is at most {} pixels a side", size.width, size.height, side));
  }
  if (animated(bytes)) return tl::unexpected(std::string("an animated PNG: a pack's pictures are still"));
  return decoder;
}

base::expected<Size, std::string> decode(std::string_view bytes, const Limits& limits) {
  auto decoder = read(bytes, limits);
  if (!decoder) return tl::unexpected(std::move(decoder.error()));
  const Size size = decoder->size();
  // Even a picture within the side limit can need a large buffer, so a failed allocation becomes a
  // message like other faults.
  try {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.height) * decoder->row_bytes());
    if (auto fault = decoder->read_rows(pixels.data())) {
      return tl::unexpected(fmt::format("its pixels cannot be read: {}", *fault));
    }
  } catch (const std::bad_alloc&) {
    return tl::unexpected(std::string("its pixels cannot be read: out of memory"));
  }
  return size;
}

std::optional<Size> check(std::string_view file, std::string_view bytes, const Limits& limits, Report& report) {
  auto size = decode(bytes, limits);
  if (!size) {
    report.reject("picture.png", file, std::move(size.error()));
    return std::nullopt;
  }
  return *size;
}

}  // namespace wrenfold_skin_pack::picture
