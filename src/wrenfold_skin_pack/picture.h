// Pack pictures: still PNG files within a side limit whose pixels decode,
// read by libpng under a fixed memory limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack::picture {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// An opened PNG decoder over borrowed bytes, its header read and the
// expanding transformation set: palette pictures become RGB or RGBA, grey
// below 8 bits becomes 8-bit, a transparency chunk becomes alpha; 16-bit
// samples stay 16-bit. The bytes must outlive it.
class Decoder {
 public:
  struct State;
  explicit Decoder(std::unique_ptr<State> state);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  Size size() const noexcept;
  // Bytes of one output row after the transformation.
  std::size_t row_bytes() const noexcept;
  // Decodes every row into `pixels` (height × row_bytes), or gives
  // libpng's description of the fault. Call once.
  std::optional<std::string> read_rows(std::uint8_t* pixels);

 private:
  std::unique_ptr<State> state_;
};

// Opens a decoder positioned at the start of the image data, or a message:
// "not a PNG", "its header cannot be read: {}", "{} by {} pixels: a picture
// is at most {} pixels a side", "an animated PNG: a pack's pictures are
// still". Only max_picture_side of the limits is used.
base::expected<Decoder, std::string> read(std::string_view bytes, const Limits& limits);

// Decodes the whole picture into a buffer that is dropped again, and gives
// its size, or a message (those of read and "its pixels cannot be read: {}").
base::expected<Size, std::string> decode(std::string_view bytes, const Limits& limits);

// decode, as a finding: rejected "picture.png" naming `file` on a message.
std::optional<Size> check(std::string_view file, std::string_view bytes, const Limits& limits, Report& report);

// Whether the chunks before the image data hold an animation control chunk
// ("acTL"); bytes that are not a PNG hold none.
bool animated(std::string_view bytes) noexcept;

}  // namespace wrenfold_skin_pack::picture
