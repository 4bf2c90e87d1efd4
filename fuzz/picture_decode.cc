// PNG files over any bytes: decoding gives a size within the side limit or
// a message, and the check agrees with it.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/picture.h"
#include "wrenfold_skin_pack/picture_testing.h"

namespace wsp = wrenfold_skin_pack;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  seeds.add("png-rgba", wsp::testing::png(5, 3));
  wsp::testing::PngSpec palette;
  palette.width = 4;
  palette.height = 4;
  palette.color_type = PNG_COLOR_TYPE_PALETTE;
  palette.palette = {{1, 2, 3}, {4, 5, 6}};
  palette.trns = {7};
  seeds.add("png-palette", wsp::testing::png(palette));
  wsp::testing::PngSpec deep;
  deep.bit_depth = 16;
  deep.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  seeds.add("png-16", wsp::testing::png(deep));
  seeds.add("png-animated", wsp::testing::with_chunk(wsp::testing::png(2, 2), "acTL", wsp::testing::actl()));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small side keeps each run's buffer small.
  wsp::Limits limits;
  limits.max_picture_side = 256;
  const auto decoded = wsp::picture::decode(bytes, limits);
  if (decoded && (decoded->width == 0 || decoded->height == 0 || decoded->width > 256 || decoded->height > 256)) {
    fuzz::broken("a size outside the side limit");
  }
  wsp::Report report;
  const auto checked = wsp::picture::check("p.png", bytes, limits, report);
  if (checked.has_value() != decoded.has_value() || report.size() != (checked ? 0u : 1u)) {
    fuzz::broken("check and decode disagree");
  }
  return 0;
}
