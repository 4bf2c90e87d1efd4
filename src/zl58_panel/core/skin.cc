/*
 * Turns the built-in PNG pictures, and any pictures a look puts in their place, into pixmaps ready
 * to draw. The encoded built-in bytes sit in one table searched by slot name. A replacement that
 * is absent, or that yields no pixmap, gives way to the built-in picture, so loading still ends
 * with something to draw. Pictures::load_with decodes the full-size pictures once, and the part
 * and screw methods then resize from those and keep results for repeated requests. Both return
 * references into the Pictures object, so that object must outlive their use.
 */
#include "zl58_panel/core/skin.h"

#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "embedded/picture_actuator.h"
#include "embedded/picture_black_key.h"
#include "embedded/picture_coil_bezel_off.h"
#include "embedded/picture_coil_bezel_on.h"
#include "embedded/picture_coil_lens_off.h"
#include "embedded/picture_coil_lens_on.h"
#include "embedded/picture_face.h"
#include "embedded/picture_knob_big.h"
#include "embedded/picture_knob_small.h"
#include "embedded/picture_potato_off.h"
#include "embedded/picture_potato_on.h"
#include "embedded/picture_reactor_bezel_off.h"
#include "embedded/picture_reactor_bezel_on.h"
#include "embedded/picture_reactor_lens_off.h"
#include "embedded/picture_reactor_lens_on.h"
#include "embedded/picture_screw.h"
#include "embedded/picture_strip_button.h"
#include "embedded/picture_strip_glass.h"
#include "embedded/picture_ultra_floor.h"
#include "embedded/picture_white_key.h"
#include "wrenfold_materials/pictures.h"
#include "wrenfold_skin_pack/svg/render.h"

namespace zl58_panel::skin {

namespace {

using platform::raster::Pixmap;

// Only a view over the same memory, as is bytes_of: the address survives the round trip, and
// decode_official depends on that to recognise a built-in picture.
std::string_view text_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A copy of its own of a built-in picture, decoded (and lifted when asked)
// once for the process.
Pixmap decode_official(std::span<const std::uint8_t> bytes, bool lift = false) {
  // Compares address and length, not contents. A separate buffer holding the same PNG therefore
  // does not match and takes the uncached path.
  const auto built_in = [&](const wrenfold_skin_pack::OfficialPicture& p) {
    return reinterpret_cast<const std::uint8_t*>(p.bytes.data()) == bytes.data() && p.bytes.size() == bytes.size();
  };
  if (!std::ranges::any_of(official_pictures(), built_in)) {
    // Bytes of the caller's own: decoded here, and not kept.
    auto decoded = Pixmap::decode_png(bytes);
    BASE_CHECK(decoded.has_value(), "a built-in picture decodes");
    return lift ? lifted(std::move(*decoded)) : std::move(*decoded);
  }
  // The shelf keeps its decoded pixmap for later callers, so this caller gets a clone that it may
  // alter or move from.
  auto copy = PictureShelf::shared().get(bytes, lift).clone();
  BASE_CHECK(copy.has_value(), "a copy of a built-in picture");
  return std::move(*copy);
}

// A pack's PNG replacing `official`, decoded, or none. Bytes equal to the
// built-in picture count as the built-in picture.
std::optional<Pixmap> pack_png(const Source::Png& png, std::span<const std::uint8_t> official) {
  // Here the contents are compared, so a pack that ships an unchanged copy of the built-in PNG
  // still reaches the built-in path in face_picture, where lifting can apply.
  if (png.bytes == nullptr || std::ranges::equal(*png.bytes, official)) return std::nullopt;
  auto decoded = Pixmap::decode_png(*png.bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// One of the face's five pictures by the look's slots: the pack's own,
// never lifted, else the built-in one, lifted when asked.
Pixmap face_picture(const Slots& slots, std::string_view slot, bool lift) {
  // The lookup is dereferenced unchecked, so the slot must be a name in the official table.
  const std::span<const std::uint8_t> official = *official_picture(slot);
  if (const auto found = slots.find(slot); found != slots.end()) {
    std::optional<Pixmap> own;
    if (const auto* png = std::get_if<Source::Png>(&found->second.value)) {
      own = pack_png(*png, official);
    } else {
      // A drawing is rendered at the pixel size of the built-in picture it replaces, read from
      // that PNG's header without decoding it.
      const auto [width, height] = png_size(official);
      own = found->second.picture(width, height);
    }
    if (own) return std::move(*own);
  }
  return decode_official(official, lift);
}

// The picture resized, or none when no pixmap of that size can be made;
// the callers then serve the picture unresized, so something is drawn.
std::optional<Pixmap> resized(const Pixmap& picture, std::uint32_t width, std::uint32_t height) {
  auto out = wrenfold_materials::resample(picture, width, height);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

// The table is built on the first call and holds views, not copies. Slots that show the same
// picture, such as face and strip-face, share one view and so have the same address and length.
// The names must match the slot strings used for lookup exactly.
std::span<const wrenfold_skin_pack::OfficialPicture, SLOT_COUNT> official_pictures() noexcept {
  static const std::array<wrenfold_skin_pack::OfficialPicture, SLOT_COUNT> slots = [] {
    const std::string_view face = text_of(embedded::picture_face());
    const std::string_view actuator = text_of(embedded::picture_actuator());
    const std::string_view button = text_of(embedded::picture_strip_button());
    const std::string_view glass = text_of(embedded::picture_strip_glass());
    return std::array<wrenfold_skin_pack::OfficialPicture, SLOT_COUNT>{{
        {"face", face},
        {"knob-big", text_of(embedded::picture_knob_big())},
        {"knob-small", text_of(embedded::picture_knob_small())},
        {"actuator", actuator},
        {"screw", text_of(embedded::picture_screw())},
        {"strip-face", face},
        {"strip-actuator", actuator},
        {"strip-button", button},
        {"strip-glass", glass},
        {"drawer-button", button},
        {"drawer-glass", glass},
        {"white-key", text_of(embedded::picture_white_key())},
        {"black-key", text_of(embedded::picture_black_key())},
        {"ultra-floor", text_of(embedded::picture_ultra_floor())},
        {"coil-lens-off", text_of(embedded::picture_coil_lens_off())},
        {"coil-lens-on", text_of(embedded::picture_coil_lens_on())},
        {"coil-bezel-off", text_of(embedded::picture_coil_bezel_off())},
        {"coil-bezel-on", text_of(embedded::picture_coil_bezel_on())},
        {"reactor-lens-off", text_of(embedded::picture_reactor_lens_off())},
        {"reactor-lens-on", text_of(embedded::picture_reactor_lens_on())},
        {"reactor-bezel-off", text_of(embedded::picture_reactor_bezel_off())},
        {"reactor-bezel-on", text_of(embedded::picture_reactor_bezel_on())},
        {"potato-off", text_of(embedded::picture_potato_off())},
        {"potato-on", text_of(embedded::picture_potato_on())},
    }};
  }();
  return slots;
}

std::optional<std::span<const std::uint8_t>> official_picture(std::string_view slot) noexcept {
  for (const auto& picture : official_pictures()) {
    if (picture.name == slot) return bytes_of(picture.bytes);
  }
  return std::nullopt;
}

// Reads the big-endian width and height from the IHDR chunk: 8 signature bytes, 4 of length and 4
// of type put them at offsets 16 and 20. Bytes 00 00 01 2C give 300. Each number is bounds-checked
// by itself, so input too short for one gives 0 there. The signature is not verified.
std::pair<std::uint32_t, std::uint32_t> png_size(std::span<const std::uint8_t> bytes) noexcept {
  const auto number = [&](std::size_t at) -> std::uint32_t {
    if (bytes.size() < at + 4) return 0;
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
  };
  return {number(16), number(20)};
}

std::optional<Pixmap> draw_at(const wrenfold_skin_pack::svg::Drawing& drawing, std::uint32_t width,
                              std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  auto pixmap = Pixmap::make(width, height);
  if (!pixmap) return std::nullopt;
  // The axes scale independently, so the drawing fills the whole pixmap and is stretched if the
  // proportions differ: 100 by 50 drawn at 200 by 200 scales by 2 and 4.
  const float sx = static_cast<float>(width) / drawing.width();
  const float sy = static_cast<float>(height) / drawing.height();
  if (!wrenfold_skin_pack::svg::render(drawing, platform::raster::Transform::scale(sx, sy), *pixmap)) {
    return std::nullopt;
  }
  return std::move(*pixmap);
}

// The requested size applies only to drawings; a PNG comes back at its own pixel size, so callers
// must not assume the result has the size they passed.
std::optional<Pixmap> Source::picture(std::uint32_t width, std::uint32_t height) const {
  if (const auto* png = std::get_if<Png>(&value)) {
    if (png->bytes == nullptr) return std::nullopt;
    auto decoded = Pixmap::decode_png(*png->bytes);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  const auto& svg = std::get<Svg>(value);
  if (svg.drawing == nullptr) return std::nullopt;
  return draw_at(*svg.drawing, width, height);
}

// Unlike face_picture, this never lifts. The official bytes serve both as the fallback and as the
// size at which a drawing is rendered.
Pixmap picture(const Slots& slots, std::string_view slot, std::span<const std::uint8_t> official) {
  if (const auto found = slots.find(slot); found != slots.end()) {
    const auto [width, height] = png_size(official);
    if (auto own = found->second.picture(width, height)) return std::move(*own);
  }
  return decode_official(official);
}

// Lightens the colours through a power curve and leaves alpha alone. With an exponent below 1 the
// middle tones rise while the ends stay fixed: 0 stays 0, 64 becomes 104 and 255 stays 255.
Pixmap lifted(Pixmap picture) {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double v = std::round(255.0 * std::pow(i / 255.0, 0.65));
      t[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return t;
  }();
  using namespace platform::raster;
  for (std::uint32_t y = 0; y < picture.height(); ++y) {
    std::uint32_t* row = picture.row(y);
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      const std::uint32_t p = row[x];
      const std::uint8_t a = alpha_of(p);
      // At full alpha the premultiplied and straight values are equal, so the table applies
      // directly.
      if (a == 255) {
        row[x] = pixel(table[red_of(p)], table[green_of(p)], table[blue_of(p)], a);
        continue;
      }
      // The curve is meant for straight colour, so the channel is divided by alpha, looked up and
      // multiplied back. For channel 32 at alpha 128, 63.75 rounds to 64, the table gives 104, and
      // 104 × 128 / 255 gives 52. Alpha 0 skips the division and yields 0; the clamp caps a
      // channel that exceeds its alpha.
      const auto through = [&](std::uint8_t c) -> std::uint8_t {
        std::uint8_t straight = 0;
        if (a != 0) {
          const double v = std::clamp(c / (a / 255.0) + 0.5, 0.0, 255.0);
          straight = static_cast<std::uint8_t>(v);
        }
        return static_cast<std::uint8_t>(mul255(std::uint32_t{table[straight]} * a));
      };
      row[x] = pixel(through(red_of(p)), through(green_of(p)), through(blue_of(p)), a);
    }
  }
  return picture;
}

Pictures Pictures::load_with(const Slots& slots) {
  Pictures out{
      .face = face_picture(slots, "face", false),
      .knob_big = face_picture(slots, "knob-big", true),
      .knob_small = face_picture(slots, "knob-small", true),
      .actuator = face_picture(slots, "actuator", false),
      .plain_screw = face_picture(slots, "screw", false),
      .quality = {},
      .cache = {},
      .sized_screw = std::nullopt,
  };
  // Relies on the enum order: UltraFloor and every part after it are loaded here from the built-in
  // pictures, without consulting the slots. Each one's slot name must be in the official table.
  for (std::size_t i = static_cast<std::size_t>(art::Part::UltraFloor); i < art::PART_COUNT; ++i) {
    const auto part = static_cast<art::Part>(i);
    out.quality.emplace_back(part, decode_official(*official_picture(art::slot(part))));
  }
  return out;
}

// Results are keyed by part and exact size. Do not hold the returned reference across later calls,
// since adding another size can evict the entry behind it.
const Pixmap& Pictures::part(art::Part part, std::uint32_t width, std::uint32_t height) {
  // Raised to 1 before the lookup, so a request for 0 shares the entry for 1.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  for (const Entry& entry : cache) {
    if (entry.part == part && entry.width == width && entry.height == height) return entry.picture;
  }
  const Pixmap* from = nullptr;
  switch (part) {
    case art::Part::KnobBig: from = &knob_big; break;
    case art::Part::KnobSmall: from = &knob_small; break;
    case art::Part::Actuator: from = &actuator; break;
    // Binds to the pictures stored in quality without copying; a part that load_with did not put
    // there fails the check.
    default:
      for (const auto& [which, picture] : quality) {
        if (which == part) from = &picture;
      }
      BASE_CHECK(from != nullptr, "a built-in quality picture");
  }
  std::optional<Pixmap> sized = resized(*from, width, height);
  // The full-size picture may differ from the requested size. It is not cached, so the next call
  // tries the resize again.
  if (!sized) return *from;
  // Evicts the oldest insertion, not the least recently used, because a hit does not move its
  // entry. Dropping one before adding keeps the cache within CACHE_ENTRIES.
  if (cache.size() >= CACHE_ENTRIES) cache.pop_front();
  cache.push_back(Entry{part, width, height, std::move(*sized)});
  return cache.back().picture;
}

// Only one size is kept. Asking for another replaces it and ends references to the former one, so
// alternating between two sizes resizes every time.
const Pixmap& Pictures::screw(std::uint32_t size) {
  size = std::max<std::uint32_t>(size, 1);
  if (sized_screw && sized_screw->size == size) return sized_screw->picture;
  std::optional<Pixmap> sized = resized(plain_screw, size, size);
  // The previously sized screw stays in place when a resize fails.
  if (!sized) return plain_screw;
  sized_screw.emplace(SizedScrew{size, std::move(*sized)});
  return sized_screw->picture;
}

}  // namespace zl58_panel::skin
